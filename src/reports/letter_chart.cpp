/*
 * Asks a yes/no question and, on yes, takes over the whole screen to draw the state's counts of
 * the 52 ASCII letters as three bar charts side by side. Labels and captions go first, then the
 * bars, all at absolute positions. The counts are only read; the state keeps just the key that
 * answered the question. A further key press clears the screen.
 */
#include "reports/letter_chart.h"

#include <algorithm>

namespace quorvane {
namespace {

constexpr unsigned char CornerByte = 220;

struct Chart {
  int column;  // of letter A
  std::array<std::uint64_t, 26> counts;
};

void WriteLabels(Console& console, int column, unsigned char first) {
  ConsoleMoveTo(console, column, ScreenRows);
  for (int n = 0; n < 26; ++n) ConsoleWriteByte(console, static_cast<std::uint8_t>(first + n));
}

void WriteCaption(Console& console, int column, std::string_view text) {
  ConsoleMoveTo(console, column, ScreenRows);
  ConsoleWrite(console, text);
}

void DrawBar(Console& console, int column, std::uint64_t c, std::uint64_t scale) {
  if (c == 0) return;
  // A letter that occurs at all shows at least one cell.
  const std::uint64_t h = std::max<std::uint64_t>(BarHeight(c, scale), 1);
  for (std::uint64_t k = 0; k < h; ++k) {
    ConsoleMoveTo(console, column, ChartBaseRow - static_cast<int>(k));
    ConsoleWriteByte(console, LetterBarByte);
  }
}

}  // namespace

// A count of 1 on scale 3 is 33 percent, and 33 * 22 / 100 gives 7 cells. Below one percent the
// result is 0, which DrawBar raises to one cell.
std::uint64_t BarHeight(std::uint64_t c, std::uint64_t scale) {
  if (scale == 0) return 0;
  return ((c * 100) / scale) * ChartHeight / 100;
}

void ShowLetterChart(AnalysisState& state, Console& console) {
  ConsoleWriteLine(console);
  ConsoleWrite(console, "Do you wish to see the character comparison (Y/N) ? ");
  state.lastKey = ConsoleReadKey(console);
  if (!IsYesKey(state.lastKey)) return;

  ConsoleSetBackground(console, ColourBlue);
  ConsoleSetForeground(console, ColourWhite);
  ConsoleClear(console);
  // The last label fills the bottom-right cell and scrolls the page a row.
  WriteLabels(console, CombinedChartColumn, 'a');
  WriteLabels(console, UpperChartColumn, 'A');
  WriteLabels(console, LowerChartColumn, 'a');
  ConsoleSetForeground(console, ColourLightGrey);
  // Captions must follow the scroll: it has lifted the labels a row and left the bottom row free
  // for them.
  WriteCaption(console, 7, "Upcase & Lowcase");
  WriteCaption(console, 34, "Upcase letters");
  WriteCaption(console, 60, "Lowcase letters");
  ConsoleSetForeground(console, ColourYellow);

  const auto& f = state.byteFreq;
  Chart combined{CombinedChartColumn, {}};
  Chart upper{UpperChartColumn, {}};
  Chart lower{LowerChartColumn, {}};
  for (std::size_t n = 0; n < 26; ++n) {
    upper.counts[n] = f['A' + n];
    lower.counts[n] = f['a' + n];
    combined.counts[n] = upper.counts[n] + lower.counts[n];
  }
  // One scale for all three charts keeps their bars comparable. A combined count is never below
  // either of its parts, so no bar passes 22 cells, rows 23 up to 2.
  const std::uint64_t scale = *std::max_element(combined.counts.begin(), combined.counts.end());
  for (const Chart* chart : {&combined, &upper, &lower}) {
    for (int n = 0; n < 26; ++n) {
      DrawBar(console, chart->column + n, chart->counts[static_cast<std::size_t>(n)], scale);
    }
  }

  ConsoleMoveTo(console, 1, 1);
  ConsoleSetForeground(console, ColourBlue);
  ConsoleWriteByte(console, CornerByte);
  ConsoleMoveTo(console, 1, 1);
  ConsoleReadKey(console);
  // Colours go back before the clear, so that later output starts on light grey and black.
  ConsoleSetForeground(console, ColourLightGrey);
  ConsoleSetBackground(console, ColourBlack);
  ConsoleClear(console);
}

}  // namespace quorvane
