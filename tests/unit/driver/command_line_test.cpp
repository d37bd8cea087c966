#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "support/test_console.h"

namespace quorvane {
namespace {

using Action = CommandLine::Action;

TEST(ParseCommandLine, ChoosesTheActionTheFileAndTheCharacterSet) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool extended;
    std::string fileName;
  };
  const Case cases[] = {
      {{}, Action::Usage, false, ""},
      {{"story.txt"}, Action::Analyse, false, "story.txt"},
      // A lone option is the name of the file.
      {{"-e"}, Action::Analyse, false, "-e"},
      {{""}, Action::Analyse, false, ""},
      {{"-e", "story.txt"}, Action::Analyse, true, "story.txt"},
      // Arguments after the name change nothing.
      {{"-e", "story.txt", "more", "-x"}, Action::Analyse, true, "story.txt"},
      {{"-e", "-e"}, Action::Analyse, true, "-e"},
      // Only the exact two bytes "-e" are the option.
      {{"-E", "story.txt"}, Action::WrongOption, false, ""},
      {{"--e", "story.txt"}, Action::WrongOption, false, ""},
      {{"-e ", "story.txt"}, Action::WrongOption, false, ""},
      {{"-ex", "story.txt"}, Action::WrongOption, false, ""},
      {{"story.txt", "-e"}, Action::WrongOption, false, ""},
      {{"one.txt", "two.txt"}, Action::WrongOption, false, ""},
      // Help and version, only as the single argument and only exactly.
      {{"--help"}, Action::Help, false, ""},
      {{"-h"}, Action::Help, false, ""},
      {{"--version"}, Action::Version, false, ""},
      {{"./--help"}, Action::Analyse, false, "./--help"},
      {{"-e", "--help"}, Action::Analyse, true, "--help"},
      {{"-e", "-h"}, Action::Analyse, true, "-h"},
      {{"-e", "--version"}, Action::Analyse, true, "--version"},
      {{"--help", "story.txt"}, Action::WrongOption, false, ""},
      {{"--version", "story.txt"}, Action::WrongOption, false, ""},
      {{"-H"}, Action::Analyse, false, "-H"},
      {{"-help"}, Action::Analyse, false, "-help"},
      {{"--Help"}, Action::Analyse, false, "--Help"},
      {{"--version "}, Action::Analyse, false, "--version "},
      {{"-v"}, Action::Analyse, false, "-v"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.extendedCharset, c.extended);
    EXPECT_EQ(cl.fileName, c.fileName);
  }
}

TEST(ParseCommandLine, KeepsALongNameWhole) {
  const std::string name(300, 'n');
  EXPECT_EQ(ParseCommandLine({name}).fileName, name);
  EXPECT_EQ(ParseCommandLine({"-e", name}).fileName, name);
}

// Never asked to open anything.
class NoFiles final : public FileOpener {
 public:
  std::unique_ptr<InputFile> Open(const std::string& name) override {
    opened.push_back(name);
    return nullptr;
  }
  std::vector<std::string> opened;
};

TEST(RunQuorvane, UsageScreenLinesAndColours) {
  testing::TestConsole t;
  NoFiles files;
  EXPECT_EQ(RunQuorvane({}, t.console, files), 0);
  const Screen& s = t.console.screen();
  // Row 1 is the opening blank line.
  const struct {
    int row;
    const char* text;
    std::uint8_t fg;
  } rows[] = {
      {2, "Quorvane 1.0.0", DefaultColour},
      {3, "-> will get detailed info about a textfile", DefaultColour},
      {4, "Usage: quorvane [option] <file.txt>", 15},
      {5, "Options: -e Use extended character set (non english);", 7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(testing::RowText(s, r.row), r.text);
    EXPECT_EQ(s.At(1, r.row).fg, r.fg);
  }
  EXPECT_EQ(s.row, 7);
  EXPECT_EQ(s.fg, 7);
  EXPECT_EQ(s.At(1, 4).bg, DefaultColour);
  EXPECT_TRUE(files.opened.empty());
}

// --help is what a user of a Unix tool looks for: the usage lines, then each
// option, the questions and how to run without them, the statuses in brief.
// The screen without arguments stays the usage screen.
TEST(RunQuorvane, HelpNamesTheOptionsTheQuestionsAndTheStatuses) {
  testing::TestConsole plain;
  NoFiles none;
  ASSERT_EQ(RunQuorvane({}, plain.console, none), StatusUsage);
  const std::string usage = plain.Finish();
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    testing::TestConsole t;
    NoFiles files;
    EXPECT_EQ(RunQuorvane({option}, t.console, files), 0);
    const std::string help = t.Finish();
    EXPECT_TRUE(files.opened.empty());
    EXPECT_NE(help, usage);
    EXPECT_EQ(help.substr(0, 1), "\n") << "the opening blank line of every run";
    std::vector<std::string> lines;
    for (std::size_t at = 1, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(help.substr(at, end - at));
      EXPECT_LE(lines.back().size(), 72u) << lines.back();
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Quorvane 1.0.0");
    EXPECT_EQ(lines[1], "Usage: quorvane [-e] FILE");
    EXPECT_EQ(lines[2], "       quorvane --help | -h | --version");
    EXPECT_EQ(lines.back(), "See man quorvane");
    const auto has = [&](std::string_view start) {
      return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
    };
    for (const char* start :
         {"  -e ", "  -h, --help ", "  --version ", "  \"Do you wish to continue (Y/N) ?\"",
          "  \"Do you wish to see the character comparison (Y/N) ?\"", "  quorvane FILE </dev/null",
          "Exit status: 0 "}) {
      EXPECT_TRUE(has(start)) << "no line starts with " << start;
    }
    for (const char* status : {"0 done", "1 file not found", "2 wrong arguments", "12 out of memory",
                               "70 an internal error", "128+n ended by signal n"}) {
      EXPECT_NE(help.find(status), std::string::npos) << status;
    }
  }
}

TEST(RunQuorvane, VersionIsTheOpeningBlankLineAndTheVersion) {
  testing::TestConsole t;
  NoFiles files;
  EXPECT_EQ(RunQuorvane({"--version"}, t.console, files), 0);
  EXPECT_EQ(t.Finish(), "\nQuorvane 1.0.0\n");
  EXPECT_TRUE(files.opened.empty());
}

TEST(RunQuorvane, HelpAfterTheOptionIsAFileName) {
  testing::TestConsole t;
  NoFiles files;
  EXPECT_EQ(RunQuorvane({"-e", "--help"}, t.console, files), 1);
  EXPECT_EQ(t.Finish(), "\nReading file: --help ... Error: File not found !\n");
  EXPECT_EQ(files.opened, std::vector<std::string>{"--help"});
}

TEST(RunQuorvane, WrongOptionOpensNothing) {
  testing::TestConsole t;
  NoFiles files;
  EXPECT_EQ(RunQuorvane({"-E", "story.txt"}, t.console, files), StatusWrongOption);
  EXPECT_EQ(t.Finish(), "\nERROR: Incorrect usage of parameters !\n\n");
  EXPECT_TRUE(files.opened.empty());
}

TEST(RunQuorvane, FileNotFoundEndsWithStatus1) {
  testing::TestConsole t;
  NoFiles files;
  EXPECT_EQ(RunQuorvane({"-e", "gone.txt", "extra"}, t.console, files), 1);
  EXPECT_EQ(t.Finish(), "\nReading file: gone.txt ... Error: File not found !\n");
  EXPECT_EQ(files.opened, std::vector<std::string>{"gone.txt"});
}

// One file in memory, read in whatever pieces are asked for.
class OneFile final : public FileOpener {
  class Bytes final : public InputFile {
   public:
    explicit Bytes(const std::string& text) : text_(text) {}
    std::uint64_t Size() override { return text_.size(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
      const std::size_t n = std::min(capacity, text_.size() - offset_);
      std::memcpy(buffer, text_.data() + offset_, n);
      offset_ += n;
      return n;
    }
    void Close() override {}

   private:
    const std::string& text_;
    std::size_t offset_ = 0;
  };

 public:
  explicit OneFile(std::string text) : text_(std::move(text)) {}
  std::unique_ptr<InputFile> Open(const std::string&) override { return std::make_unique<Bytes>(text_); }

 private:
  std::string text_;
};

// The memory limit reaches the word table: a vocabulary past it
// ends the run during the scan, before any report.
TEST(RunQuorvane, AVocabularyPastTheMemoryLimitEndsTheRunDuringTheScan) {
  std::string text;
  // Letters only, so that the text passes as text.
  for (int i = 0; i < 300000; ++i) {
    text += 'w';
    for (int n = i, k = 0; k < 4; ++k, n /= 26) text += static_cast<char>('a' + n % 26);
    text += ' ';
  }
  OneFile files(text);
  testing::TestConsole limited;
  EXPECT_THROW(RunQuorvane({"words.txt"}, limited.console, files, std::uint64_t{32} << 20), std::bad_alloc);
  EXPECT_EQ(limited.transcript, "\nReading file: words.txt ... ");
  testing::TestConsole unlimited;
  EXPECT_EQ(RunQuorvane({"words.txt"}, unlimited.console, files, std::uint64_t{1} << 30), StatusDone);
  EXPECT_NE(unlimited.Finish().find("Different words: 300000\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
