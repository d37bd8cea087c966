#include "driver/command_line.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <stdexcept>

#include "analysis/analysis_state.h"
#include "analysis/file_intake.h"
#include "driver/console/cp437.h"
#include "driver/process_limits.h"
#include "reports/json_report.h"
#include "reports/letter_chart.h"
#include "reports/summary_report.h"
#include "reports/word_ranking_report.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "0.0.0"
#endif

namespace quorvane {
namespace {

constexpr std::string_view ExtendedOption = "-e";
constexpr std::string_view JsonOption = "--json";
constexpr std::string_view HelpOptions[] = {"--help", "-h"};
constexpr std::string_view VersionOption = "--version";
constexpr std::string_view VersionLine = "Quorvane " QUORVANE_VERSION;
constexpr std::string_view WrongOptionMessage = "ERROR: Incorrect usage of parameters !";

// The file's arguments: its name alone, or "-e", the name and anything.
CommandLine ParseFileArguments(std::span<const std::string> args) {
  CommandLine cl;
  cl.action = CommandLine::Action::Analyse;
  if (args.size() == 1) {
    cl.fileName = args[0];
    return cl;
  }
  if (args[0] != ExtendedOption) {
    cl.action = CommandLine::Action::WrongOption;
    return cl;
  }
  cl.extendedCharset = true;
  cl.fileName = args[1];
  return cl;
}

// The bytes the analysis's tables may take of the run's memory limit. The
// word table keeps back room for the ranking, so that the run ends during
// the scan rather than with the reports half shown.
std::uint64_t TableBudget(std::uint64_t memoryLimit) {
  return memoryLimit == MemoryBudget::Unlimited ? memoryLimit
                                                : memoryLimit - std::min(memoryLimit, RunMemoryBesideTables);
}

void SetUpState(AnalysisState& state, MemoryBudget& budget, const CommandLine& cl) {
  state.memoryBudget = &budget;
  state.wordTable.SetBudget(budget, RankingBytesPerRow);
  state.extendedCharset = cl.extendedCharset;
  state.fileName = cl.fileName;
  FillCharacterClasses(state, cl.extendedCharset);
}

// The intake of a JSON run writes to this console, which shows nothing. It
// keeps, from the open on, what the intake says after its announcement:
// the message for standard error when the run ends there.
class MessageKeeper final : public ConsoleBackend {
 public:
  void Glyph(Position /*at*/, std::uint8_t byte, std::uint8_t /*fg*/, std::uint8_t /*bg*/) override {
    if (keeping_) message_ += Cp437Glyph(byte);
  }
  void Control(Position /*at*/, std::uint8_t byte) override {
    if (keeping_) message_ += static_cast<char>(byte);
  }
  void LineBreak() override {
    // The line break that ends the announcement is no part of the message.
    if (keeping_ && !message_.empty()) message_ += '\n';
  }
  // A message is no screen: nothing breaks it at the screen's width.
  void Wrap() override {}
  void Clear(const Screen& /*screen*/) override {}
  void Flush(const Screen& /*screen*/) override {}
  void AwaitKey(const Screen& /*screen*/) override {}
  void Redraw(const Screen& /*screen*/) override {}
  void Finish(const Screen& /*screen*/) override {}

  void StartKeeping() { keeping_ = true; }
  const std::string& message() const { return message_; }

 private:
  bool keeping_ = false;
  std::string message_;
};

// The intake asks its one question, whether to go on with a file that does
// not look like text, exactly when the file does not: a JSON run goes on.
class GoOnKeyboard final : public Keyboard {
 public:
  Event Wait() override {
    asked_ = true;
    return {false, 'y'};
  }
  bool asked() const { return asked_; }

 private:
  bool asked_ = false;
};

// Opens through `files`, once the intake has written its announcement.
class OpenerAfterAnnouncement final : public FileOpener {
 public:
  OpenerAfterAnnouncement(FileOpener& files, MessageKeeper& keeper) : files_(files), keeper_(keeper) {}
  std::unique_ptr<InputFile> Open(const std::string& name) override {
    keeper_.StartKeeping();
    return files_.Open(name);
  }

 private:
  FileOpener& files_;
  MessageKeeper& keeper_;
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.empty()) return cl;
  if (args.size() == 1) {
    if (std::ranges::find(HelpOptions, args[0]) != std::end(HelpOptions)) {
      cl.action = CommandLine::Action::Help;
      return cl;
    }
    if (args[0] == VersionOption) {
      cl.action = CommandLine::Action::Version;
      return cl;
    }
  }
  if (args.size() >= 2 && args[0] == JsonOption) {
    cl = ParseFileArguments(std::span(args).subspan(1));
    cl.json = true;
    return cl;
  }
  return ParseFileArguments(args);
}

void ShowUsage(Console& console) {
  ConsolePrintLine(console, VersionLine);
  ConsolePrintLine(console, "-> will get detailed info about a textfile");
  ConsoleSetForeground(console, ColourWhite);
  ConsolePrintLine(console, "Usage: quorvane [option] <file.txt>");
  ConsoleSetForeground(console, ColourLightGrey);
  ConsolePrintLine(console, "Options: -e Use extended character set (non english);");
  ConsoleWriteLine(console);
}

void ShowHelp(Console& console) {
  // At most 72 columns: no line wraps on the screen, nor in the man page,
  // which quotes it indented.
  constexpr std::string_view Lines[] = {
      "Usage: quorvane [-e] FILE",
      "       quorvane --json [-e] FILE",
      "       quorvane --help | -h | --version",
      "",
      "Reads FILE as raw bytes and reports its size, letters, digits, words,",
      "different words and sentences, its longest word and its ten most",
      "frequent words, and on request a chart of the letters A to Z.",
      "",
      "Options:",
      "  -e          count the bytes 128..254 as letters too, for texts in",
      "              an 8-bit encoding (Latin-1, code page 437); only as",
      "              the first argument, or the first after --json",
      "  --json      write every figure, the exact count of each letter",
      "              among them, as one JSON object on standard output;",
      "              ask nothing; only as the first argument",
      "  -h, --help  show this help and end",
      "  --version   show the version and end",
      "",
      "Questions, each answered by one key: Y, y or Enter is yes, any other no.",
      "  \"Do you wish to continue (Y/N) ?\"",
      "      when FILE does not look like text;",
      "  \"Do you wish to see the character comparison (Y/N) ?\"",
      "      after the reports.",
      "When standard input is not a terminal, each key is its next byte, and",
      "its end answers no. To answer no to every question:",
      "  quorvane FILE </dev/null",
      "",
      "Exit status: 0 done; 1 file not found, too small, or not text and",
      "declined; 2 wrong arguments; an error number (errno) on an",
      "input/output failure, such as 12 out of memory; 70 an internal error;",
      "128+n ended by signal n.",
      "",
      "See man quorvane",
  };
  ConsolePrintLine(console, VersionLine);
  for (std::string_view line : Lines) ConsolePrintLine(console, line);
}

int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files,
                std::uint64_t memoryLimit) {
  const CommandLine cl = ParseCommandLine(args);
  if (cl.json) throw std::logic_error("a JSON run was given a console");
  ConsoleWriteLine(console);
  switch (cl.action) {
    case CommandLine::Action::Usage:
      ShowUsage(console);
      return StatusUsage;
    case CommandLine::Action::Help:
      ShowHelp(console);
      return StatusUsage;
    case CommandLine::Action::Version:
      ConsolePrintLine(console, VersionLine);
      return StatusVersion;
    case CommandLine::Action::WrongOption:
      ConsolePrintLine(console, WrongOptionMessage);
      ConsoleWriteLine(console);
      return StatusWrongOption;
    case CommandLine::Action::Analyse:
      break;
  }

  MemoryBudget budget(TableBudget(memoryLimit));
  AnalysisState state;
  SetUpState(state, budget, cl);
  IntakeOptions intake;
  intake.cores = UsableCores;
  if (auto status = ReadInputFile(state, console, files, intake)) return *status;
  ShowSummary(state, console);
  ShowWordRanking(state, console);
  ShowLetterChart(state, console);
  return StatusDone;
}

JsonRun RunJsonReport(const CommandLine& cl, FileOpener& files, JsonCharacters characters,
                      std::uint64_t memoryLimit) {
  JsonRun run;
  if (cl.action == CommandLine::Action::WrongOption) {
    run.status = StatusWrongOption;
    run.message = std::string(WrongOptionMessage) + "\n";
    return run;
  }
  if (!cl.json || cl.action != CommandLine::Action::Analyse) {
    throw std::logic_error("a JSON run was given a command line without a file to analyse");
  }

  MessageKeeper keeper;
  GoOnKeyboard keys;
  Console console(keeper, keys);
  OpenerAfterAnnouncement opener(files, keeper);
  MemoryBudget budget(TableBudget(memoryLimit));
  AnalysisState state;
  SetUpState(state, budget, cl);
  IntakeOptions intake;
  intake.cores = UsableCores;
  if (auto status = ReadInputFile(state, console, opener, intake)) {
    run.status = *status;
    run.message = keeper.message();
    return run;
  }
  run.json = JsonReport(state, !keys.asked(), characters);
  return run;
}

}  // namespace quorvane
