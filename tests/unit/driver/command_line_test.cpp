#include "driver/command_line.h"
#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "driver/console/console_transcript.h"
#include "driver/console/output_sink.h"
#include "support/memory_file.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using Action = CommandLine::Action;

void ExpectParsed(const std::vector<std::string>& args, Action action, bool json, bool extended,
                  const std::string& fileName) {
  std::string trace;
  for (const auto& a : args) trace += "[" + a + "]";
  SCOPED_TRACE(trace);
  const CommandLine cl = ParseCommandLine(args);
  EXPECT_EQ(cl.action, action);
  EXPECT_EQ(cl.json, json);
  EXPECT_EQ(cl.extendedCharset, extended);
  EXPECT_EQ(cl.fileName, fileName);
}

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
  for (const Case& c : cases) ExpectParsed(c.args, c.action, false, c.extended, c.fileName);
}

// "--json" first, then "-e" if more follow, and the names, every one of
// them. A lone "--json" is a name like any lone argument, and after it
// "--help" is a name too.
TEST(ParseCommandLine, JsonFirstThenTheOptionAndTheNames) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool json;
    bool extended;
    std::vector<std::string> fileNames;
  };
  const Case cases[] = {
      {{"--json", "story.txt"}, Action::Analyse, true, false, {"story.txt"}},
      {{"--json", "-e", "story.txt"}, Action::Analyse, true, true, {"story.txt"}},
      {{"--json", "-e", "story.txt", "more"}, Action::Analyse, true, true, {"story.txt", "more"}},
      {{"--json", "one.txt", "two.txt"}, Action::Analyse, true, false, {"one.txt", "two.txt"}},
      // Only first is "-e" the option, and only exactly.
      {{"--json", "one.txt", "-e", "two.txt"}, Action::Analyse, true, false, {"one.txt", "-e", "two.txt"}},
      {{"--json", "-e", "-e", "x"}, Action::Analyse, true, true, {"-e", "x"}},
      {{"--json", "-E", "story.txt"}, Action::Analyse, true, false, {"-E", "story.txt"}},
      {{"--json", "-e"}, Action::Analyse, true, false, {"-e"}},
      {{"--json", "--json"}, Action::Analyse, true, false, {"--json"}},
      {{"--json", "--help"}, Action::Analyse, true, false, {"--help"}},
      {{"--json", "--version"}, Action::Analyse, true, false, {"--version"}},
      {{"--json", ""}, Action::Analyse, true, false, {""}},
      {{"--json"}, Action::Analyse, false, false, {"--json"}},
      // Only first, and only exactly.
      {{"-e", "--json", "story.txt"}, Action::Analyse, false, true, {"--json"}},
      {{"story.txt", "--json"}, Action::WrongOption, false, false, {}},
      {{"--JSON", "story.txt"}, Action::WrongOption, false, false, {}},
      {{"-json", "story.txt"}, Action::WrongOption, false, false, {}},
      {{"--json=1", "story.txt"}, Action::WrongOption, false, false, {}},
  };
  for (const Case& c : cases) {
    const std::string first = c.fileNames.empty() ? "" : c.fileNames.front();
    ExpectParsed(c.args, c.action, c.json, c.extended, first);
    EXPECT_EQ(ParseCommandLine(c.args).fileNames, c.fileNames);
  }
}

// "--words" first, then the file's arguments as they are without it: one
// file, so two names are the parameter error, and after "-e" and the name
// the rest is ignored.
TEST(ParseCommandLine, WordsFirstThenTheFileArguments) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool words;
    bool extended;
    std::string fileName;
  };
  const Case cases[] = {
      {{"--words", "story.txt"}, Action::Analyse, true, false, "story.txt"},
      {{"--words", "-e", "story.txt"}, Action::Analyse, true, true, "story.txt"},
      {{"--words", "-e", "story.txt", "more"}, Action::Analyse, true, true, "story.txt"},
      {{"--words", "one.txt", "two.txt"}, Action::WrongOption, true, false, ""},
      {{"--words", "-e"}, Action::Analyse, true, false, "-e"},
      {{"--words", "--help"}, Action::Analyse, true, false, "--help"},
      {{"--words", "--json", "story.txt"}, Action::WrongOption, true, false, ""},
      {{"--words"}, Action::Analyse, false, false, "--words"},
      {{"--json", "--words"}, Action::Analyse, false, false, "--words"},
      {{"-e", "--words"}, Action::Analyse, false, true, "--words"},
      {{"--Words", "story.txt"}, Action::WrongOption, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.words, c.words);
    EXPECT_EQ(cl.extendedCharset, c.extended);
    EXPECT_EQ(cl.fileName, c.fileName);
    if (cl.action == Action::Analyse) {
      EXPECT_EQ(cl.fileNames, std::vector<std::string>{c.fileName});
    }
  }
}

TEST(ParseCommandLine, KeepsALongNameWhole) {
  const std::string name(300, 'n');
  EXPECT_EQ(ParseCommandLine({name}).fileName, name);
  EXPECT_EQ(ParseCommandLine({"-e", name}).fileName, name);
}

TEST(RunQuorvane, UsageScreenLinesAndColours) {
  testing::TestConsole t;
  testing::MemoryFiles files;
  EXPECT_EQ(RunQuorvane(ParseCommandLine({}), t.console, files), 0);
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
  testing::MemoryFiles none;
  ASSERT_EQ(RunQuorvane(ParseCommandLine({}), plain.console, none), StatusUsage);
  const std::string usage = plain.Finish();
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    testing::TestConsole t;
    testing::MemoryFiles files;
    EXPECT_EQ(RunQuorvane(ParseCommandLine({option}), t.console, files), 0);
    const std::string help = t.Finish();
    EXPECT_TRUE(files.opened.empty());
    EXPECT_NE(help, usage);
    EXPECT_EQ(help.substr(0, 1), "\n") << "the opening blank line of every run";
    std::vector<std::string> lines;
    for (std::size_t at = 1, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(help.substr(at, end - at));
      EXPECT_LE(lines.back().size(), 72u) << lines.back();
    }
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Quorvane 1.0.0");
    EXPECT_EQ(lines[1], "Usage: quorvane [-e] FILE");
    EXPECT_EQ(lines[2], "       quorvane --json [-e] FILE...");
    EXPECT_EQ(lines[3], "       quorvane --words [-e] FILE");
    EXPECT_EQ(lines[4], "       quorvane --help | -h | --version");
    EXPECT_EQ(lines.back(), "See man quorvane");
    const auto has = [&](std::string_view start) {
      return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
    };
    for (const char* start : {"  -e ", "  --json ", "  --words ", "  -h, --help ", "  --version ",
                              "  \"Do you wish to continue (Y/N) ?\"",
                              "  \"Do you wish to see the character comparison (Y/N) ?\"",
                              "  quorvane FILE </dev/null", "Exit status: 0 "}) {
      EXPECT_TRUE(has(start)) << "no line starts with " << start;
    }
    for (const char* status : {"0 done", "1 file not found", "2 wrong arguments", "12 out of memory",
                               "70 an internal error", "128+n ended by signal n"}) {
      EXPECT_NE(help.find(status), std::string::npos) << status;
    }
  }
}

// Runs that end before or at the open: what they show, their status, and
// the one name they try to open, if any.
TEST(RunQuorvane, RunsThatEndEarlyShowTheirLinesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string transcript;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {{"--version"}, StatusVersion, "\nQuorvane 1.0.0\n", {}},
      // After the option, --help is the name of a file.
      {{"-e", "--help"},
       StatusCannotOpen,
       "\nReading file: --help ... Error: File not found !\n",
       {"--help"}},
      {{"-E", "story.txt"}, StatusWrongOption, "\nERROR: Incorrect usage of parameters !\n\n", {}},
      {{"-e", "gone.txt", "extra"},
       StatusCannotOpen,
       "\nReading file: gone.txt ... Error: File not found !\n",
       {"gone.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transcript);
    testing::TestConsole t;
    testing::MemoryFiles files;
    EXPECT_EQ(RunQuorvane(ParseCommandLine(c.args), t.console, files), c.status);
    EXPECT_EQ(t.Finish(), c.transcript);
    EXPECT_EQ(files.opened, c.opened);
  }
}

// The reason goes with the name that was tried, after the screen's line.
TEST(RunQuorvane, AFileThatCannotBeOpenedIsToldWithItsReason) {
  testing::TestConsole t;
  testing::MemoryFiles files;
  std::vector<std::pair<std::string, int>> told;
  const CannotOpenNote note = [&](const std::string& name, int error) { told.emplace_back(name, error); };
  EXPECT_EQ(RunQuorvane(ParseCommandLine({"gone.txt"}), t.console, files, UINT64_MAX, note),
            StatusCannotOpen);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, int>>{{"gone.txt", ENOENT}}));
  files.everyName.emplace().bytes = std::string(40, 'a');
  EXPECT_EQ(RunQuorvane(ParseCommandLine({"there.txt"}), t.console, files, UINT64_MAX, note), StatusDone);
  EXPECT_EQ(told.size(), 1U);
}

// A name is shown as itself only where it is UTF-8 text that cannot
// act on a terminal; else as the screens show its bytes.
TEST(CannotOpenLine, ShowsTheNameAsTextOnlyWhereItIsSafe) {
  const GlyphSet utf8;
  const GlyphSet ascii = GlyphSet::ForCodeset("ANSI_X3.4-1968");
  const struct {
    std::string name;
    const GlyphSet& glyphs;
    bool readAsUtf8;
    std::string line;
  } cases[] = {
      {"notes.txt", utf8, true, "quorvane: notes.txt: No such file or directory\n"},
      {"\xC3\x9Cn\xC3\xAF.txt", utf8, true, "quorvane: \xC3\x9Cn\xC3\xAF.txt: No such file or directory\n"},
      // Read in another character set: the screens' stand-ins.
      {"\xC3\x9Cn.txt", ascii, false, "quorvane: +Ln.txt: No such file or directory\n"},
      // Latin-1, no UTF-8: each byte its code page 437 glyph.
      {"caf\xE9.txt", utf8, true, "quorvane: caf\xCE\x98.txt: No such file or directory\n"},
      // Controls, C1 (CSI) and DEL among UTF-8 text: glyphs too.
      {"a\x1B[2J", utf8, true, "quorvane: a\xE2\x86\x90[2J: No such file or directory\n"},
      {"a\xC2\x9B"
       "2J",
       utf8, true,
       "quorvane: a\xE2\x94\xAC\xC2\xA2"
       "2J: No such file or directory\n"},
      {"a\x7F", utf8, true, "quorvane: a\xE2\x8C\x82: No such file or directory\n"},
      // An overlong form and a surrogate are no UTF-8.
      {"\xC0\xAF", utf8, true, "quorvane: \xE2\x94\x94\xC2\xBB: No such file or directory\n"},
      {"\xED\xA0\x80", utf8, true, "quorvane: \xCF\x86\xC3\xA1\xC3\x87: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CannotOpenLine(c.name, ENOENT, c.glyphs, c.readAsUtf8), c.line);
  }
  EXPECT_EQ(CannotOpenLine("d", EISDIR, utf8, true), "quorvane: d: Is a directory\n");
}

// Files of any name holding `text`.
testing::MemoryFiles OneFile(const std::string& text) {
  testing::MemoryFiles files;
  files.everyName.emplace().bytes = text;
  return files;
}

constexpr std::string_view WorkedExample = "The cat sat on the mat. The dog ran!\r\n";

// `n` different words of letters only, so that the text passes as text.
std::string Vocabulary(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += 'w';
    for (int k = 0, rest = i; k < 4; ++k, rest /= 26) text += static_cast<char>('a' + rest % 26);
    text += ' ';
  }
  return text;
}

// The memory limit reaches the word table: a vocabulary past it
// ends the run during the scan, before any report.
TEST(RunQuorvane, AVocabularyPastTheMemoryLimitEndsTheRunDuringTheScan) {
  testing::MemoryFiles files = OneFile(Vocabulary(300000));
  testing::TestConsole limited;
  EXPECT_THROW(RunQuorvane(ParseCommandLine({"words.txt"}), limited.console, files, std::uint64_t{32} << 20),
               std::bad_alloc);
  ConsoleAbandon(limited.console);
  EXPECT_EQ(limited.transcript, "\nReading file: words.txt ... \n");
  testing::TestConsole unlimited;
  EXPECT_EQ(RunQuorvane(ParseCommandLine({"words.txt"}), unlimited.console, files, std::uint64_t{1} << 30),
            StatusDone);
  EXPECT_NE(unlimited.Finish().find("Different words: 300000\n"), std::string::npos);
}

// A run into a pipe or a file is written in a handful of calls: whole before
// each question and at the end, each part at once in one call, and
// together exactly the transcript.
TEST(RunQuorvane, WritesATranscriptWholeBeforeEachQuestionAndAtTheEnd) {
  constexpr std::string_view GoOn = "Do you wish to continue (Y/N) ? ";
  constexpr std::string_view Chart = "Do you wish to see the character comparison (Y/N) ? ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string text;
    std::string keys;
    // How each write ends, in order.
    std::vector<std::string_view> ends;
  };
  const std::string text(WorkedExample);
  const std::string nonText = std::string(40, '7') + "words.";
  const Case cases[] = {
      {"the usage screen", {}, "", "", {"\n"}},
      {"a missing file", {"gone.txt"}, "", "", {"Error: File not found !\n"}},
      {"the chart declined", {"a.txt"}, text, "n", {Chart, "\n"}},
      {"the chart shown", {"a.txt"}, text, "yk", {Chart, "\n"}},
      {"non-text, then the chart declined", {"a.txt"}, nonText, "yn", {GoOn, Chart, "\n"}},
      {"non-text declined", {"a.txt"}, nonText, "n", {GoOn, "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryFiles files = c.text.empty() ? testing::MemoryFiles{} : OneFile(c.text);
    std::vector<std::string> writes;
    OutputSink sink(writes);
    TranscriptBackend backend(sink);
    testing::ScriptedKeyboard keys(c.keys);
    Console console(backend, keys);
    RunQuorvane(ParseCommandLine(c.args), console, files);
    ConsoleFinish(console);

    testing::MemoryFiles again = c.text.empty() ? testing::MemoryFiles{} : OneFile(c.text);
    testing::TestConsole whole(c.keys);
    RunQuorvane(ParseCommandLine(c.args), whole.console, again);
    std::string joined;
    for (const std::string& w : writes) joined += w;
    EXPECT_EQ(joined, whole.Finish());
    ASSERT_EQ(writes.size(), c.ends.size());
    for (std::size_t w = 0; w < writes.size(); ++w) {
      EXPECT_TRUE(writes[w].ends_with(c.ends[w])) << "write " << w << ": " << writes[w];
    }
    // The letter chart's page is written when its key is awaited.
    EXPECT_EQ(writes.back().find("Upcase letters") != std::string::npos, c.keys == "yk");
  }
}

// The console runs only: a JSON run has no screen to be drawn on.
TEST(RunQuorvane, ACommandLineForJsonIsNoConsoleRun) {
  testing::TestConsole t;
  testing::MemoryFiles files;
  EXPECT_THROW(RunQuorvane(ParseCommandLine({"--json", "story.txt"}), t.console, files), std::logic_error);
  EXPECT_EQ(t.Finish(), "");
  EXPECT_TRUE(files.opened.empty());
}

TEST(RunJsonReport, TheWorkedExample) {
  testing::MemoryFiles files = OneFile(std::string(WorkedExample));
  const JsonRun run = RunJsonReport(ParseCommandLine({"--json", "text.txt"}), files);
  EXPECT_EQ(run.status, StatusDone);
  EXPECT_EQ(run.message, "");
  EXPECT_EQ(run.json,
            R"({"file": "text.txt", "extended": false, "size": 38, "letters": 26, "numbers": 0, "words": 9, )"
            R"("different_words": 7, "sentences": 2, "text_like": true, )"
            R"("longest_word": {"word": "the", "length": 3}, )"
            R"("top_words": [{"word": "the", "count": 3}, {"word": "sat", "count": 1}, )"
            R"({"word": "cat", "count": 1}, {"word": "on", "count": 1}, {"word": "ran", "count": 1}, )"
            R"({"word": "dog", "count": 1}, {"word": "mat", "count": 1}], )"
            R"("letter_counts": {"A": 0, "B": 0, "C": 0, "D": 0, "E": 0, "F": 0, "G": 0, "H": 0, "I": 0, )"
            R"("J": 0, "K": 0, "L": 0, "M": 0, "N": 0, "O": 0, "P": 0, "Q": 0, "R": 0, "S": 0, "T": 2, )"
            R"("U": 0, "V": 0, "W": 0, "X": 0, "Y": 0, "Z": 0, "a": 4, "b": 0, "c": 1, "d": 1, "e": 3, )"
            R"("f": 0, "g": 1, "h": 3, "i": 0, "j": 0, "k": 0, "l": 0, "m": 1, "n": 2, "o": 2, "p": 0, )"
            R"("q": 0, "r": 1, "s": 1, "t": 4, "u": 0, "v": 0, "w": 0, "x": 0, "y": 0, "z": 0}})"
            "\n");
}

// The failures of the user's making: the program's own message for standard
// error, the status of a run on the console, and no object.
TEST(RunJsonReport, FailuresGiveTheMessageAndTheStatus) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> content;  // none: no such file
    int status;
    std::string message;
  };
  const std::string tooSmall = "ERROR: This file is too small !\n     - Are you sure this is a text file ?\n";
  const Case cases[] = {
      {{"--json", "gone.txt"}, std::nullopt, StatusCannotOpen, "Error: File not found !\n"},
      {{"--json", "-e", "gone.txt", "more"}, std::nullopt, StatusCannotOpen, "Error: File not found !\n"},
      // A name the transcript would wrap and shows with glyphs is no part of it.
      {{"--json", std::string(100, 'n') + "\n\x01"},
       std::nullopt,
       StatusCannotOpen,
       "Error: File not found !\n"},
      {{"--json", "tiny.txt"}, std::string(29, 'a'), StatusTooSmall, tooSmall},
      {{"--json", "empty.txt"}, std::string(), StatusTooSmall, tooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    testing::MemoryFiles files;
    if (c.content) files = OneFile(*c.content);
    const JsonRun run = RunJsonReport(ParseCommandLine(c.args), files);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.json, "");
  }
}

// No question: a file that does not look like text is analysed, and says
// so exactly when the console run would have asked.
TEST(RunJsonReport, TextLikeIsWhatTheQuestionWouldHaveAsked) {
  struct Case {
    const char* label;
    std::string content;
    bool textLike;
  };
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const Case cases[] = {
      {"prose", std::string(WorkedExample), true},
      // Half and half passes; one byte fewer on the text side does not.
      {"20 letters, 20 digits", std::string(20, 'a') + std::string(20, '7'), true},
      {"19 letters, 21 digits", std::string(19, 'a') + std::string(21, '7'), false},
      {"every byte", allBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::MemoryFiles files = OneFile(c.content);
    const JsonRun run = RunJsonReport(ParseCommandLine({"--json", "f.txt"}), files);
    EXPECT_EQ(run.status, StatusDone);
    EXPECT_EQ(run.message, "");
    EXPECT_NE(run.json.find(c.textLike ? "\"text_like\": true," : "\"text_like\": false,"), std::string::npos)
        << run.json;
    testing::TestConsole t("nn");
    RunQuorvane(ParseCommandLine({"f.txt"}), t.console, files);
    EXPECT_EQ(t.Finish().find("Do you wish to continue (Y/N) ? ") == std::string::npos, c.textLike);
  }
}

// A run without screens: its arguments, what it writes on standard output
// and on standard error, and its status.
struct RunCase {
  std::vector<std::string> args;
  std::string out;
  std::vector<std::string> messages;
  int status;
};

// What a run without screens wrote: standard output, and each message.
struct Written {
  std::string out;
  std::vector<std::string> messages;
  ErrorOutput Messages() {
    return {[this](std::string_view m) { messages.emplace_back(m); }, {}, true};
  }
};

// One object a line, in the order given; a file that fails gets its
// message with its name, and the status is that of the first failure.
TEST(RunJsonLines, OneObjectALineAndTheFirstFailuresStatus) {
  testing::MemoryFiles files;
  files.scripts["a.txt"].bytes = std::string(WorkedExample);
  files.scripts["b.txt"].bytes = "Another text, of more than thirty bytes.\n";
  files.scripts["tiny.txt"].bytes = "tiny";
  const std::string a = RunJsonReport(ParseCommandLine({"--json", "a.txt"}), files).json;
  const std::string b = RunJsonReport(ParseCommandLine({"--json", "b.txt"}), files).json;
  const std::string tooSmall = "ERROR: This file is too small !\n     - Are you sure this is a text file ?\n";
  const std::string gone = "quorvane: gone.txt: No such file or directory\n";
  const RunCase cases[] = {
      {{"--json", "a.txt", "b.txt"}, a + b, {}, StatusDone},
      {{"--json", "b.txt", "a.txt", "b.txt"}, b + a + b, {}, StatusDone},
      // One file alone: its message as ever, without the name, and the reason.
      {{"--json", "gone.txt"}, "", {"Error: File not found !\n", gone}, StatusCannotOpen},
      {{"--json", "a.txt", "gone.txt", "b.txt"},
       a + b,
       {"quorvane: gone.txt: Error: File not found !\n", gone},
       StatusCannotOpen},
      {{"--json", "tiny.txt", "a.txt", "gone.txt"},
       a,
       {"quorvane: tiny.txt: " + tooSmall, "quorvane: gone.txt: Error: File not found !\n", gone},
       StatusTooSmall},
      // A name that is no UTF-8 text is shown by its glyphs.
      {{"--json", "a\x1b[2J\xE9", "a.txt"},
       a,
       {"quorvane: a\u2190[2J\u0398: Error: File not found !\n",
        "quorvane: a\u2190[2J\u0398: No such file or directory\n"},
       1},
      {{"--json", "caf\u00e9", "a.txt"},
       a,
       {"quorvane: caf\u00e9: Error: File not found !\n", "quorvane: caf\u00e9: No such file or directory\n"},
       1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    Written w;
    OutputSink out(w.out);
    EXPECT_EQ(RunJsonLines(ParseCommandLine(c.args), files, out, w.Messages()), c.status);
    EXPECT_EQ(w.out, c.out);
    EXPECT_EQ(w.messages, c.messages);
  }
  // With -e first, every file is read with it.
  Written w;
  OutputSink out(w.out);
  EXPECT_EQ(RunJsonLines(ParseCommandLine({"--json", "-e", "a.txt", "b.txt"}), files, out, w.Messages()), 0);
  EXPECT_EQ(w.out, RunJsonReport(ParseCommandLine({"--json", "-e", "a.txt"}), files).json +
                       RunJsonReport(ParseCommandLine({"--json", "-e", "b.txt"}), files).json);
}

// A failure of input or output ends the whole run at once: what was
// written stays, no later file is opened.
TEST(RunJsonLines, AnInputOutputFailureEndsTheRunAtOnce) {
  testing::MemoryFiles files;
  files.scripts["a.txt"].bytes = std::string(WorkedExample);
  files.scripts["bad.txt"].bytes = std::string(WorkedExample);
  files.scripts["bad.txt"].failFrom = 10;
  Written w;
  OutputSink out(w.out);
  try {
    RunJsonLines(ParseCommandLine({"--json", "a.txt", "bad.txt", "a.txt"}), files, out, w.Messages());
    ADD_FAILURE() << "the failing read went unnoticed";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.error, EIO);
  }
  EXPECT_EQ(w.out, RunJsonReport(ParseCommandLine({"--json", "a.txt"}), files).json);
  EXPECT_TRUE(w.messages.empty());
  EXPECT_EQ(files.opened, (std::vector<std::string>{"a.txt", "bad.txt", "a.txt"}));
}

// The chart's order, every row; the failures as in a JSON run.
TEST(RunWordList, EveryWordInTheChartsOrderOrTheMessage) {
  testing::MemoryFiles files;
  files.scripts["a.txt"].bytes = std::string(WorkedExample);
  files.scripts["tiny.txt"].bytes = "tiny";
  files.scripts["marks.txt"].bytes = std::string(40, '.');
  const RunCase cases[] = {
      {{"--words", "a.txt"}, "3\tthe\n1\tsat\n1\tcat\n1\ton\n1\tran\n1\tdog\n1\tmat\n", {}, StatusDone},
      {{"--words", "-e", "a.txt", "ignored"},
       "3\tthe\n1\tsat\n1\tcat\n1\ton\n1\tran\n1\tdog\n1\tmat\n",
       {},
       0},
      {{"--words", "marks.txt"}, "", {}, StatusDone},
      {{"--words", "gone.txt"},
       "",
       {"Error: File not found !\n", "quorvane: gone.txt: No such file or directory\n"},
       StatusCannotOpen},
      {{"--words", "tiny.txt"},
       "",
       {"ERROR: This file is too small !\n     - Are you sure this is a text file ?\n"},
       StatusTooSmall},
      {{"--words", "a.txt", "a.txt"}, "", {"ERROR: Incorrect usage of parameters !\n"}, StatusWrongOption},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Written w;
    OutputSink out(w.out);
    EXPECT_EQ(RunWordList(ParseCommandLine(c.args), files, out, w.Messages()), c.status);
    EXPECT_EQ(w.out, c.out);
    EXPECT_EQ(w.messages, c.messages);
  }
}

TEST(RunJsonReport, AVocabularyPastTheMemoryLimitEndsTheRunDuringTheScan) {
  testing::MemoryFiles files = OneFile(Vocabulary(300000));
  const CommandLine cl = ParseCommandLine({"--json", "words.txt"});
  EXPECT_THROW(RunJsonReport(cl, files, JsonCharacters::Utf8, std::uint64_t{32} << 20), std::bad_alloc);
  const JsonRun run = RunJsonReport(cl, files, JsonCharacters::Utf8, std::uint64_t{1} << 30);
  EXPECT_EQ(run.status, StatusDone);
  EXPECT_NE(run.json.find("\"different_words\": 300000,"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
