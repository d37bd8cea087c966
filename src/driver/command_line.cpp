#include "driver/command_line.h"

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

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.empty()) return cl;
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

void ShowUsage(Console& console) {
  ConsolePrintLine(console, "Quorvane " QUORVANE_VERSION);
  ConsolePrintLine(console, "-> will get detailed info about a textfile");
  ConsoleSetForeground(console, ColourWhite);
  ConsolePrintLine(console, "Usage: quorvane [option] <file.txt>");
  ConsoleSetForeground(console, ColourLightGrey);
  ConsolePrintLine(console, "Options: -e Use extended character set (non english);");
  ConsoleWriteLine(console);
}

int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files) {
  ConsoleWriteLine(console);
  const CommandLine cl = ParseCommandLine(args);
  switch (cl.action) {
    case CommandLine::Action::Usage:
      ShowUsage(console);
      return StatusUsage;
    case CommandLine::Action::WrongOption:
      ConsolePrintLine(console, "ERROR: Incorrect usage of parameters !");
      ConsoleWriteLine(console);
      return StatusWrongOption;
    case CommandLine::Action::Analyse:
      break;
  }

  AnalysisState state;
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
