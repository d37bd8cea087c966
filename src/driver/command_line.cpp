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
    if (std::ranges::find(HelpOptions, args[0]) != std::end(HelpOptions)) return cl;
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

int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files,
                std::uint64_t memoryLimit) {
  ConsoleWriteLine(console);
  const CommandLine cl = ParseCommandLine(args);
  switch (cl.action) {
    case CommandLine::Action::Usage:
      ShowUsage(console);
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
