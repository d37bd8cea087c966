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

void PrintLine(Console& console, std::string_view text) {
  ConsoleWrite(console, text);
  ConsoleWriteLine(console);
}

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
  PrintLine(console, "Quorvane " QUORVANE_VERSION);
  PrintLine(console, "-> will get detailed info about a textfile");
  ConsoleSetForeground(console, 15);
  PrintLine(console, "Usage: quorvane [option] <file.txt>");
  ConsoleSetForeground(console, 7);
  PrintLine(console, "Options: -e Use extended character set (non english);");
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
      PrintLine(console, "ERROR: Incorrect usage of parameters !");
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
