#include "driver/command_line.h"

#include <algorithm>
#include <iterator>

#include "analysis/analysis_state.h"
#include "analysis/file_intake.h"
#include "reports/letter_chart.h"
#include "reports/summary_report.h"
#include "reports/word_ranking_report.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "0.0.0"
#endif

namespace quorvane {
namespace {

constexpr std::string_view ExtendedOption = "-e";
constexpr std::string_view HelpOptions[] = {"--help", "-h"};
constexpr std::string_view VersionOption = "--version";
constexpr std::string_view VersionLine = "Quorvane " QUORVANE_VERSION;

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
    cl.action = CommandLine::Action::Analyse;
    cl.fileName = args[0];
    return cl;
  }
  cl.action = CommandLine::Action::Analyse;
  if (args[0] != ExtendedOption) {
    cl.action = CommandLine::Action::WrongOption;
    return cl;
  }
  cl.extendedCharset = true;
  cl.fileName = args[1];
  return cl;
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
      "       quorvane --help | -h | --version",
      "",
      "Reads FILE as raw bytes and reports its size, letters, digits, words,",
      "different words and sentences, its longest word and its ten most",
      "frequent words, and on request a chart of the letters A to Z.",
      "",
      "Options:",
      "  -e          count the bytes 128..254 as letters too, for texts in",
      "              an 8-bit encoding (Latin-1, code page 437); only as",
      "              the first argument",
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
  ConsoleWriteLine(console);
  const CommandLine cl = ParseCommandLine(args);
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
      ConsolePrintLine(console, "ERROR: Incorrect usage of parameters !");
      ConsoleWriteLine(console);
      return StatusWrongOption;
    case CommandLine::Action::Analyse:
      break;
  }

  // The word table keeps back room for the ranking, so that the run ends
  // during the scan rather than with the reports half shown.
  MemoryBudget budget(memoryLimit == MemoryBudget::Unlimited
                          ? memoryLimit
                          : memoryLimit - std::min(memoryLimit, RunMemoryBesideTables));
  AnalysisState state;
  state.memoryBudget = &budget;
  state.wordTable.SetBudget(budget, RankingBytesPerRow);
  state.extendedCharset = cl.extendedCharset;
  state.fileName = cl.fileName;
  FillCharacterClasses(state, cl.extendedCharset);

  if (auto status = ReadInputFile(state, console, files)) return *status;
  ShowSummary(state, console);
  ShowWordRanking(state, console);
  ShowLetterChart(state, console);
  return StatusDone;
}

}  // namespace quorvane
