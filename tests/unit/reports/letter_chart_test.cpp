/*
 * Tests the letter chart from the question to the cleared screen, and BarHeight, which scales its
 * bars, by itself. ChartRun plays scripted keys to ShowLetterChart and keeps a copy of the screen
 * each time a key is awaited: first the question, then, if the answer was yes, the chart. The
 * tests read bars back from the second copy with Column and compare them with the strings that Bar
 * builds. What remains after the last key is read from the console itself.
 */
#include "reports/letter_chart.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/console/console_transcript.h"
#include "driver/console/output_sink.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

const std::string Question = "Do you wish to see the character comparison (Y/N) ? ";
const std::string Captions = "      Upcase & Lowcase           Upcase letters            Lowcase letters";

// Runs the chart as the run does: after the reports, in light grey.
struct ChartRun {
  // The chart runs to its end inside the constructor, so the keys may be a view of a temporary
  // string. The hook captures this, so a ChartRun must stay where it was built, and it must be set
  // before the chart starts.
  ChartRun(AnalysisState& state, std::string_view keys) : keyboard(keys) {
    // A copy of the screen as it stands each time a key is awaited.
    keyboard.onWait = [this] { seen.push_back(console.screen()); };
    ConsoleSetForeground(console, 7);
    ShowLetterChart(state, console);
  }
  // The question waits for one key and the chart for a second, so a refused chart leaves a single
  // copy. Assert this before calling page, whose at(1) throws when there is no second copy.
  bool shown() const { return seen.size() == 2; }
  // The chart while it waits for its key.
  const Screen& page() const { return seen.at(1); }

  // The order of the members matters: transcript, sink, backend and keyboard are each handed to a
  // later member's constructor, so they have to be declared first.
  std::string transcript;
  OutputSink sink{transcript};
  TranscriptBackend backend{sink};
  testing::ScriptedKeyboard keyboard;
  Console console{backend, keyboard};
  std::vector<Screen> seen;
};

// Rows 2..23 of a column, top down: '#' for a bar cell, '.' for a blank.
std::string Column(const Screen& page, int col) {
  std::string cells;
  for (int row = 2; row <= 23; ++row) {
    const std::uint8_t b = page.At(col, row).byte;
    // Any other byte becomes a question mark, which matches no string from Bar and so fails the
    // comparison.
    cells.push_back(b == LetterBarByte ? '#' : b == 32 ? '.' : '?');
  }
  return cells;
}

// The column of a bar as Column reads it, blanks above cells. The height must be from 0 to 22:
// above that the number of blanks is negative and the cast makes it a huge length.
std::string Bar(int height) {
  return std::string(static_cast<std::size_t>(22 - height), '.') +
         std::string(static_cast<std::size_t>(height), '#');
}

// Every column of the page against the heights given; all others empty.
void ExpectBars(const Screen& page, const std::map<int, int>& heights) {
  // Going through all columns also checks that 27 and 54, the gaps between the charts, stay empty.
  for (int col = 1; col <= ScreenColumns; ++col) {
    const auto it = heights.find(col);
    EXPECT_EQ(Column(page, col), Bar(it == heights.end() ? 0 : it->second)) << "column " << col;
  }
}

// Column of letter n (0 for A) in each chart.
int Combined(char letter) { return 1 + (letter | 0x20) - 'a'; }
// Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so T and t both give
// 19 columns right of the chart's first.
int Upper(char letter) { return UpperChartColumn + (letter | 0x20) - 'a'; }
int Lower(char letter) { return LowerChartColumn + (letter | 0x20) - 'a'; }

TEST(BarHeight, PercentageFirstThenScaled) {
  struct Case {
    std::uint64_t count, scale, height;
  };
  // Both divisions round down. 299 on 300 is 99 percent, and 99 * 22 div 100 = 21; 14 on 300 is 4
  // percent, and 88 div 100 = 0.
  const Case cases[] = {
      {300, 300, 22},
      {150, 300, 11},
      {299, 300, 21},
      // 2800 div 300 = 9, 9 * 22 div 100 = 1, where 28 * 22 div 300 = 2.
      {28, 300, 1},
      {14, 300, 0},
      {0, 300, 0},
      // Combined counts past 16 bits, counts past 32 bits.
      {131070, 131070, 22},
      {65535, 131070, 11},
      {5000000000, 10000000000, 11},
      {1, 10000000000, 0},
      // No letters at all: no scale, no height.
      {0, 0, 0},
      {5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.scale));
    EXPECT_EQ(BarHeight(c.count, c.scale), c.height);
  }
}

TEST(ShowLetterChart, YesKeysShowTheChart) {
  for (const char key : {'Y', 'y', '\r'}) {
    SCOPED_TRACE(static_cast<int>(key));
    AnalysisState state;
    state.byteFreq['a'] = 3;
    // The first key answers the question and the x ends the chart, which would otherwise still be
    // waiting.
    ChartRun run(state, std::string(1, key) + "x");
    ASSERT_TRUE(run.shown());
    EXPECT_EQ(state.lastKey, static_cast<std::uint8_t>(key));
    EXPECT_EQ(run.page().At(1, 1).byte, 220);
  }
}

TEST(ShowLetterChart, OtherKeysLeaveTheQuestionStanding) {
  // The null key is built with a length of one, since a plain C string would end before it.
  for (const char key : {'N', 'n', '\x1b', '\0', ' ', 'q', '1'}) {
    SCOPED_TRACE(static_cast<int>(key));
    AnalysisState state;
    state.byteFreq['a'] = 3;
    ChartRun run(state, std::string(1, key));
    EXPECT_FALSE(run.shown());
    EXPECT_EQ(state.lastKey, static_cast<std::uint8_t>(key));
    const Screen& s = run.console.screen();
    // A line break, then the question, and nothing after it.
    EXPECT_EQ(testing::RowText(s, 1), "");
    EXPECT_EQ(testing::RowBytes(s, 2), Question + std::string(80 - Question.size(), ' '));
    EXPECT_EQ(s.column, static_cast<int>(Question.size()) + 1);
    EXPECT_EQ(s.row, 2);
    // The screen is the same as when the key was awaited, so the answer is not echoed.
    EXPECT_EQ(s.cells, run.seen.at(0).cells);
    for (int col = 1; col <= static_cast<int>(Question.size()); ++col) {
      EXPECT_EQ(s.At(col, 2).fg, 7) << col;
      EXPECT_EQ(s.At(col, 2).bg, DefaultColour) << col;
    }
    EXPECT_EQ(run.transcript, "\n" + Question);
  }
}

TEST(ShowLetterChart, QuestionIsOnScreenWhenTheKeyIsAwaited) {
  AnalysisState state;
  ChartRun run(state, "n");
  const Screen& asked = run.seen.at(0);
  // The question ends in a blank that the row's text does not show, hence one character less; the
  // cursor in column 53 stands after that blank.
  EXPECT_EQ(testing::RowText(asked, 2), Question.substr(0, Question.size() - 1));
  EXPECT_EQ(asked.column, 53);
  EXPECT_EQ(run.transcript, "\n" + Question);
}

TEST(ShowLetterChart, PageLayoutAndColours) {
  AnalysisState state;
  state.byteFreq['T'] = 2;
  state.byteFreq['t'] = 4;
  state.byteFreq['a'] = 4;
  ChartRun run(state, "y ");
  ASSERT_TRUE(run.shown());
  const Screen& page = run.page();

  // Row 1: the hidden corner with the cursor on it.
  EXPECT_EQ(page.At(1, 1), (Cell{220, 1, 1}));
  EXPECT_EQ(page.column, 1);
  EXPECT_EQ(page.row, 1);

  // Row 24: the labels, white on blue; row 25: the captions, grey on blue.
  EXPECT_EQ(testing::RowBytes(page, 24),
            "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(testing::RowText(page, 25), Captions);
  // Positions count from 0, so the captions begin in columns 7, 34 and 60, each below its own
  // chart of 26 columns.
  EXPECT_EQ(Captions.find("Upcase &"), 6u);
  EXPECT_EQ(Captions.find("Upcase letters"), 33u);
  EXPECT_EQ(Captions.find("Lowcase letters"), 59u);

  for (int row = 1; row <= ScreenRows; ++row) {
    for (int col = 1; col <= ScreenColumns; ++col) {
      SCOPED_TRACE(std::to_string(col) + "," + std::to_string(row));
      const Cell& cell = page.At(col, row);
      EXPECT_EQ(cell.bg, 1);
      // The corner was checked above, and its byte and row would fail the rules for bars below.
      if (row == 1 && col == 1) continue;
      if (cell.byte == 32) continue;  // blank on blue
      if (row == 24) {
        EXPECT_EQ(cell.fg, 15);
      } else if (row == 25) {
        EXPECT_EQ(cell.fg, 7);
      } else {
        EXPECT_GE(row, 2);
        EXPECT_EQ(cell.byte, LetterBarByte);
        EXPECT_EQ(cell.fg, 14);
      }
    }
  }
  // t: 6 of 6, a: 4 of 6 (66 * 22 div 100 = 14), T: 2 (33 -> 7), t: 4.
  ExpectBars(page,
             {{Combined('t'), 22}, {Combined('a'), 14}, {Upper('T'), 7}, {Lower('t'), 14}, {Lower('a'), 14}});
}

// All bars are scaled by the largest combined count of a letter. With E 10 and e 50 that is 60, so
// e alone has 83 percent, and 83 * 22 div 100 = 18 cells. A letter that occurs gets at least one
// cell even where BarHeight gives 0, as C does with 14 on 300.
TEST(ShowLetterChart, HeightsOnOneScaleForAllThreeCharts) {
  struct Case {
    const char* name;
    std::map<unsigned char, std::uint64_t> counts;
    std::map<int, int> heights;
  };
  const Case cases[] = {
      {"most frequent letter fills rows 2 to 23",
       {{'E', 10}, {'e', 50}, {'a', 1}},
       {{Combined('e'), 22}, {Upper('E'), 3}, {Lower('e'), 18}, {Combined('a'), 1}, {Lower('a'), 1}}},
      {"scale 300: 28 gives 1 cell, 14 the single cell, a rare lower-case letter",
       {{'z', 300}, {'b', 28}, {'C', 14}, {'q', 1}},
       {{Combined('z'), 22},
        {Lower('z'), 22},
        {Combined('b'), 1},
        {Lower('b'), 1},
        {Combined('c'), 1},
        {Upper('C'), 1},
        {Combined('q'), 1},
        {Lower('q'), 1}}},
      {"combined counts past 16 bits",
       {{'A', 65535}, {'a', 65535}, {'B', 65535}},
       {{Combined('a'), 22}, {Upper('A'), 11}, {Lower('a'), 11}, {Combined('b'), 11}, {Upper('B'), 11}}},
      {"counts past 32 bits",
       {{'x', 5000000000}, {'y', 2500000000}, {'Y', 1}},
       {{Combined('x'), 22}, {Lower('x'), 22}, {Combined('y'), 11}, {Lower('y'), 11}, {Upper('Y'), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisState state;
    for (const auto& [byte, count] : c.counts) state.byteFreq[byte] = count;
    ChartRun run(state, "y ");
    ASSERT_TRUE(run.shown());
    ExpectBars(run.page(), c.heights);
  }
}

TEST(ShowLetterChart, UpperCaseOnlyTextRepeatsTheCombinedChart) {
  AnalysisState state;
  const std::uint64_t counts[] = {5, 10, 3, 1, 0, 7, 9, 2};
  // Steps of three put the counts on A, D, G, J, M, P, S and V, so empty columns lie between the
  // bars.
  for (std::size_t n = 0; n < std::size(counts); ++n) state.byteFreq['A' + n * 3] = counts[n];
  ChartRun run(state, "y ");
  ASSERT_TRUE(run.shown());
  for (int n = 0; n < 26; ++n) {
    SCOPED_TRACE(n);
    // Without lower-case letters the combined counts equal the upper-case ones, and both charts
    // share one scale.
    EXPECT_EQ(Column(run.page(), 28 + n), Column(run.page(), 1 + n));
    EXPECT_EQ(Column(run.page(), 55 + n), Bar(0));
  }
  EXPECT_EQ(Column(run.page(), Combined('d')), Bar(22));  // 10 of 10
  EXPECT_EQ(Column(run.page(), Combined('a')), Bar(11));  // 5
  EXPECT_EQ(Column(run.page(), Combined('g')), Bar(6));   // 3: 30 * 22 div 100
  EXPECT_EQ(Column(run.page(), Combined('m')), Bar(0));   // 0: nothing
}

TEST(ShowLetterChart, OnlyLettersCount) {
  AnalysisState base;
  base.byteFreq['k'] = 40;
  base.byteFreq['K'] = 10;
  base.byteFreq['w'] = 3;
  ChartRun expected(base, "y ");
  ASSERT_TRUE(expected.shown());
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    AnalysisState state = {};
    state.byteFreq = base.byteFreq;
    state.extendedCharset = extended;
    // Far more digits, punctuation, controls and high bytes than letters.
    for (unsigned char b = '0'; b <= '9'; ++b) state.byteFreq[b] = 1000;
    // The characters @, [, ` and { are the direct neighbours of A, Z, a and z, so a letter range
    // one too wide at either end would change the page.
    for (const char c : std::string(".,;:!?'\"()-@[`{~")) state.byteFreq[static_cast<unsigned char>(c)] = 900;
    for (int b = 128; b <= 255; ++b) state.byteFreq[static_cast<std::size_t>(b)] = 5000;
    for (int b = 0; b < 32; ++b) state.byteFreq[static_cast<std::size_t>(b)] = 70;
    ChartRun run(state, "y ");
    ASSERT_TRUE(run.shown());
    // Comparing whole cells covers the colours and labels as well as the bars.
    EXPECT_EQ(run.page().cells, expected.page().cells);
  }
}

// Without letters there is no largest count to scale the bars by (no
// division by zero): only labels and captions.
TEST(ShowLetterChart, NoLettersShowsLabelsAndCaptionsOnly) {
  for (const bool highBytes : {false, true}) {
    SCOPED_TRACE(highBytes);
    AnalysisState state;
    state.extendedCharset = highBytes;
    for (unsigned char b = '0'; b <= '9'; ++b) state.byteFreq[b] = 31;
    if (highBytes) state.byteFreq[200] = 500;
    ChartRun run(state, "y ");
    ASSERT_TRUE(run.shown());
    // An empty map demands a blank column everywhere, so the single cell for rare letters must not
    // appear for a count of zero.
    ExpectBars(run.page(), {});
    EXPECT_EQ(testing::RowBytes(run.page(), 24),
              "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(testing::RowText(run.page(), 25), Captions);
    EXPECT_EQ(run.page().At(1, 1), (Cell{220, 1, 1}));
  }
}

TEST(ShowLetterChart, AnyKeyClearsToGreyOnBlack) {
  for (const char key : {' ', 'n', '\0', '\x1b'}) {
    SCOPED_TRACE(static_cast<int>(key));
    AnalysisState state;
    state.byteFreq['m'] = 12;
    ChartRun run(state, std::string("y") + key);
    ASSERT_TRUE(run.shown());
    // The answer to the question is kept, not the key that ends the chart.
    EXPECT_EQ(state.lastKey, 'y');
    const Screen& s = run.console.screen();
    // An assertion rather than an expectation, so that a screen left uncleared reports one wrong
    // cell and not all of them.
    for (const Cell& cell : s.cells) ASSERT_EQ(cell, (Cell{32, 7, 0}));
    EXPECT_EQ(s.column, 1);
    EXPECT_EQ(s.row, 1);
    EXPECT_EQ(s.fg, 7);
    EXPECT_EQ(s.bg, 0);
  }
}

}  // namespace
}  // namespace quorvane
