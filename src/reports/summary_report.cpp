/*
 * Prints the file name and the totals already held in the state, one per line between two blank
 * lines. It computes nothing and leaves the state unchanged, so the counting must be finished
 * before it is called.
 */
#include "reports/summary_report.h"

namespace quorvane {
namespace {

// An empty unit, the default, ends the line right after the number.
void PrintFigure(Console& console, std::string_view label, std::uint64_t value, std::string_view unit = {}) {
  ConsoleWrite(console, label);
  ConsoleWriteNumber(console, value);
  if (!unit.empty()) ConsoleWrite(console, unit);
  ConsoleWriteLine(console);
}

}  // namespace

void ShowSummary(const AnalysisState& state, Console& console) {
  ConsoleWriteLine(console);
  ConsoleWrite(console, "Filename: ");
  ConsoleSetForeground(console, ColourWhite);
  ConsoleWrite(console, state.fileName);
  ConsoleWriteLine(console);
  // Only the file name is white; the figures return to light grey.
  ConsoleSetForeground(console, ColourLightGrey);
  PrintFigure(console, "Size: ", state.fileSize, " bytes");
  PrintFigure(console, "Letters: ", state.letterCount);
  PrintFigure(console, "Numbers: ", state.digitCount);
  PrintFigure(console, "Total words: ", state.totalWords);
  PrintFigure(console, "Different words: ", state.differentWords);
  PrintFigure(console, "Sentences: ", state.sentences);
  ConsoleWriteLine(console);
}

}  // namespace quorvane
