#include "reports/word_ranking_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "reports/index_sort.h"

#include "support/filled_parts.h"
#include "support/state_with_words.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using testing::StateWith;
using testing::Word;

// Runs the report as the run does: after the summary, in light grey.
struct Ranked {
  explicit Ranked(const std::vector<Word>& words) : state(StateWith(words)) {
    ConsoleSetForeground(t.console, 7);
    ShowWordRanking(state, t.console);
  }
  const Screen& screen() const { return t.console.screen(); }
  AnalysisState state;
  testing::TestConsole t;
};

// The transcript form of a bar.
std::string Bars(std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += "\u2261";
  return s;
}

// The screen rows that hold anything, top down.
std::vector<std::string> NonEmptyRows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int r = 1; r <= ScreenRows; ++r) {
    const std::string text = testing::RowText(screen, r);
    if (!text.empty()) rows.push_back(text);
  }
  return rows;
}

std::string ChartRow(const std::string& aligned, std::size_t bars, const std::string& count) {
  return aligned + " " + std::string(bars, static_cast<char>(RankingBarByte)) + " " + count;
}

TEST(ShowWordRanking, WorkedExample) {
  Ranked r({{"house", 3}, {"cat", 7}, {"table", 3}, {"on", 2}});
  EXPECT_EQ(r.t.Finish(),
            "The longest word: table (5 char)\n"
            "  cat " +
                Bars(68) +
                " 7\n"
                "house " +
                Bars(28) +
                " 3\n"
                "table " +
                Bars(28) +
                " 3\n"
                "   on " +
                Bars(19) + " 2\n");
  // The rows' widths on the screen: 76, 36, 36 and 27 columns.
  EXPECT_EQ(testing::RowText(r.screen(), 2), ChartRow("  cat", 68, "7"));
  EXPECT_EQ(testing::RowText(r.screen(), 3), ChartRow("house", 28, "3"));
  EXPECT_EQ(testing::RowText(r.screen(), 4), ChartRow("table", 28, "3"));
  EXPECT_EQ(testing::RowText(r.screen(), 5), ChartRow("   on", 19, "2"));
  const std::size_t widths[] = {76, 36, 36, 27};
  for (int row = 2; row <= 5; ++row) {
    EXPECT_EQ(testing::RowText(r.screen(), row).size(), widths[row - 2]) << row;
  }
  // Nothing follows the last row; the cursor waits at the start of the next.
  EXPECT_EQ(testing::RowText(r.screen(), 6), "");
  EXPECT_EQ(r.screen().column, 1);
  EXPECT_EQ(r.screen().row, 6);
}

TEST(ShowWordRanking, WordsInGreyBarsInYellow) {
  Ranked r({{"house", 3}, {"cat", 7}, {"table", 3}, {"on", 2}});
  const Screen& s = r.screen();
  struct Case {
    int row;
    int bars;
    int countDigits;
  };
  for (const Case c : {Case{2, 68, 1}, Case{3, 28, 1}, Case{4, 28, 1}, Case{5, 19, 1}}) {
    SCOPED_TRACE(c.row);
    // Aligned word and the blank after it.
    for (int col = 1; col <= 6; ++col) EXPECT_EQ(s.At(col, c.row).fg, 7) << col;
    for (int col = 7; col < 7 + c.bars; ++col) {
      EXPECT_EQ(s.At(col, c.row).byte, 240) << col;
      EXPECT_EQ(s.At(col, c.row).fg, 14) << col;
    }
    // The blank before the count and the count.
    for (int col = 7 + c.bars; col <= 7 + c.bars + c.countDigits; ++col)
      EXPECT_EQ(s.At(col, c.row).fg, 7) << col;
  }
  for (int col = 1; col <= 32; ++col) EXPECT_EQ(s.At(col, 1).fg, 7) << col;
  EXPECT_EQ(s.fg, 7);
  EXPECT_EQ(s.bg, DefaultColour);
}

TEST(ShowWordRanking, BarIsPercentageFirstThenScaled) {
  // topCount 3, widest 5: q = 66, then 66 * 68 / 100 = 44, where 2 * 68 / 3
  // would give 45.
  Ranked r({{"abcde", 3}, {"fg", 2}});
  EXPECT_EQ(NonEmptyRows(r.screen()),
            (std::vector<std::string>{"The longest word: abcde (5 char)", ChartRow("abcde", 68, "3"),
                                      ChartRow("   fg", 44, "2")}));
}

TEST(ShowWordRanking, TenEqualWordsFollowTheSortsOrder) {
  const std::vector<std::string> texts = {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"};
  std::vector<Word> words;
  for (const auto& t : texts) words.push_back({t, 4});
  Ranked r(words);
  EXPECT_EQ(testing::RowText(r.screen(), 1), "The longest word: dd (2 char)");
  const int order[] = {4, 5, 3, 1, 2, 9, 10, 8, 6, 7};
  for (int j = 0; j < 10; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(testing::RowText(r.screen(), 2 + j),
              ChartRow(texts[static_cast<std::size_t>(order[j] - 1)], 71, "4"));
  }
}

TEST(ShowWordRanking, LongestAndChartDisagreeOnTies) {
  // Equally long: table before house; equally frequent: house before table.
  Ranked r({{"house", 3}, {"cat", 7}, {"table", 3}, {"on", 2}});
  EXPECT_EQ(testing::RowText(r.screen(), 1).substr(18, 5), "table");
  EXPECT_EQ(testing::RowText(r.screen(), 3).substr(0, 5), "house");
  EXPECT_EQ(testing::RowText(r.screen(), 4).substr(0, 5), "table");
}

TEST(ShowWordRanking, ChartRowsPerNumberOfWords) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 9u, 10u, 11u, 40u}) {
    SCOPED_TRACE(n);
    std::vector<Word> words;
    // Distinct counts, so that each row's place is known: the last is first.
    for (std::size_t k = 0; k < n; ++k) words.push_back({"w" + std::to_string(k), k + 1});
    Ranked r(words);
    const std::vector<std::string> rows = NonEmptyRows(r.screen());
    const std::size_t shown = std::min<std::size_t>(n, 10);
    ASSERT_EQ(rows.size(), 1 + shown);
    for (std::size_t j = 0; j < shown; ++j) {
      SCOPED_TRACE(j);
      const std::string word = "w" + std::to_string(n - 1 - j);
      EXPECT_EQ(rows[1 + j].substr(0, rows[1 + j].find(' ', 1)), PadLeft(word, n > 10 ? 3 : 2))
          << rows[1 + j];
      EXPECT_EQ(rows[1 + j].substr(rows[1 + j].rfind(' ') + 1), std::to_string(n - j));
    }
  }
}

// The rows a full sort of every row's length or count ranks first, as the
// ranking was before it looked at the largest values alone.
std::vector<std::uint32_t> FullSortRows(const WordRows& table, bool byLength, std::size_t n) {
  const auto rows = static_cast<std::size_t>(table.rows());
  std::vector<std::uint64_t> values(rows);
  for (std::size_t r = 1; r <= rows; ++r)
    values[r - 1] = byLength ? table.wordText(r).size() : table.wordCount(r);
  std::vector<std::uint32_t> order(std::max<std::size_t>(rows, 1), 0);
  SortIndicesDescending(values, order);
  order.resize(std::min(n, std::max<std::size_t>(rows, 1)));
  return order;
}

// The longest word and the chart's rows are the full sort's, on tables in
// parts read on threads and on tables of one thread, whether or not ties
// reach them: the shapes a chart of distinct counts, ties at its tenth
// row, among its rows, every count equal; one longest word, many.
TEST(ShowWordRanking, LongestAndChartRowsAreTheFullSortsWhateverTheTies) {
  struct Shape {
    const char* name;
    std::function<testing::PartWord(std::size_t)> word;
  };
  const auto text = [](std::size_t i, std::size_t length) {
    std::string t = "w" + std::to_string(i);
    return t + std::string(length > t.size() ? length - t.size() : 0, 'q');
  };
  const std::vector<Shape> shapes = {
      {"distinct top counts, one longest",
       [&](std::size_t i) {
         return testing::PartWord{text(i, i == 777 ? 20 : 8), i % 50 == 1 && i < 1000 ? 1000 + i : 2};
       }},
      {"the tenth count ties the eleventh",
       [&](std::size_t i) {
         return testing::PartWord{text(i, 9),
                                  i % 50 == 1 && i < 550 ? 1000 + std::max<std::size_t>(i, 51) : 3};
       }},
      {"ties among the ten, many longest",
       [&](std::size_t i) {
         return testing::PartWord{text(i, i % 3 == 0 ? 12 : 7), i % 40 == 0 && i < 800 ? 500 + i % 3 : 1};
       }},
      {"every count equal, every length equal",
       [&](std::size_t i) {
         return testing::PartWord{text(i, 8), 4};
       }},
  };
  for (const Shape& shape : shapes) {
    for (std::size_t n : {3u, 11u, 200000u}) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n) + " rows");
      std::vector<testing::PartWord> words;
      for (std::size_t i = 0; i < n; ++i) words.push_back(shape.word(i));
      AnalysisState inParts;
      inParts.wordsInParts.emplace(testing::FilledParts(words, 8));
      std::vector<Word> oneThread;
      for (const testing::PartWord& w : words) oneThread.push_back({w.text, w.count});
      AnalysisState one = StateWith(oneThread);
      for (AnalysisState* state : {&inParts, &one}) {
        EXPECT_EQ(std::vector<std::uint32_t>{LongestWordRow(*state)}, FullSortRows(state->words(), true, 1));
        EXPECT_EQ(ChartRows(*state), FullSortRows(state->words(), false, ChartRowLimit));
      }
    }
  }
}

// An empty table writes nothing at all, not even the longest-word line.
TEST(ShowWordRanking, NoWordsNoLineAndNoChart) {
  Ranked r({});
  EXPECT_EQ(r.t.Finish(), "");
  EXPECT_EQ(r.screen().row, 1);
  EXPECT_EQ(r.screen().column, 1);
  EXPECT_EQ(r.screen().fg, 7);
}

TEST(ShowWordRanking, OneWordGetsTheFullBar) {
  for (const std::string& word : {std::string("a"), std::string("seventeen"), std::string(29, 'q')}) {
    SCOPED_TRACE(word);
    Ranked r({{word, 5}});
    const std::size_t full = 73 - word.size();
    EXPECT_EQ(r.t.Finish(), "The longest word: " + word + " (" + std::to_string(word.size()) + " char)\n" +
                                word + " " + Bars(full) + " 5\n");
  }
}

TEST(ShowWordRanking, ATopCountOf10000FillsTheRowAndWraps) {
  struct Case {
    std::uint64_t topCount;
    int secondRow;  // screen row of the second chart row
  };
  for (const Case c : {Case{9999, 3}, Case{10000, 4}, Case{70000, 4}}) {
    SCOPED_TRACE(c.topCount);
    Ranked r({{"a", c.topCount}, {"bb", 1}});
    const std::string first = ChartRow(" a", 71, std::to_string(c.topCount));
    EXPECT_EQ(testing::RowText(r.screen(), 2), first);
    EXPECT_EQ(first.size(), c.topCount >= 10000 ? 80u : 79u);
    EXPECT_EQ(testing::RowText(r.screen(), 3), c.secondRow == 3 ? ChartRow("bb", 0, "1") : "");
    EXPECT_EQ(testing::RowText(r.screen(), c.secondRow), ChartRow("bb", 0, "1"));
  }
}

// Counts are 64-bit: past 16 bits they are shown and scaled exactly.
TEST(ShowWordRanking, CountsPast16BitsAreExact) {
  Ranked r({{"many", 70000}, {"half", 35000}, {"one", 1}});
  EXPECT_EQ(NonEmptyRows(r.screen()),
            (std::vector<std::string>{"The longest word: many (4 char)", ChartRow("many", 69, "70000"),
                                      ChartRow("half", 34, "35000"), ChartRow(" one", 0, "1")}));
}

// Rows past 26000, the size of a fixed table, are ranked like the others.
TEST(ShowWordRanking, RowsPastTheFirst26000AreRanked) {
  std::vector<Word> words;
  for (int k = 0; k < 29999; ++k) words.push_back({"w" + std::to_string(k), 1});
  words.push_back({"zzzzzzzzzz", 3});
  Ranked r(words);
  EXPECT_EQ(testing::RowText(r.screen(), 1), "The longest word: zzzzzzzzzz (10 char)");
  EXPECT_EQ(testing::RowText(r.screen(), 2), ChartRow("zzzzzzzzzz", 63, "3"));
  EXPECT_EQ(NonEmptyRows(r.screen()).size(), 11u);
}

TEST(ShowWordRanking, ControlBytesInAWordCountAsBytes) {
  // "ab\bc" is 4 bytes wide for the alignment but takes 2 columns: its row
  // shifts left, and "xy" is padded to 4.
  Ranked r({{"ab\bc", 2}, {"xy", 1}});
  EXPECT_EQ(testing::RowText(r.screen(), 2), ChartRow("ac", 69, "2"));
  EXPECT_EQ(testing::RowText(r.screen(), 3), ChartRow("  xy", 34, "1"));
}

TEST(PadLeft, RightAlignsByBytes) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string padded;
  };
  const Case cases[] = {
      {"on", 5, "   on"},
      {"house", 5, "house"},
      {"house", 3, "house"},
      {"x", 0, "x"},
      {"", 3, "   "},
      {"", 0, ""},
      {"a\bc", 4, " a\bc"},
      // A result is at most 255 bytes: its first 255 are kept.
      {"abc", 255, std::string(252, ' ') + "abc"},
      {"abc", 256, std::string(253, ' ') + "ab"},
      {"abc", 1000, std::string(255, ' ')},
      {std::string(300, 'w'), 2, std::string(255, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    EXPECT_EQ(PadLeft(c.text, c.width), c.padded);
  }
}

// What the table kept back ranks counts of 32 bits; only words enough for
// a count past them ask for the rest of the wide way, for every row.
TEST(WideRankingBytes, AskedOnlyWhereACountCanPass32Bits) {
  AnalysisState state = testing::StateWith({{"alpha", 2}, {"beta", 1}, {"gamma", 1}});
  struct Case {
    std::uint64_t totalWords;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {4, 0},
      {4294967295u, 0},
      {4294967296u, 3 * (WideRankingBytesPerRow - RankingBytesPerRow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalWords);
    state.totalWords = c.totalWords;
    EXPECT_EQ(WideRankingBytes(state), c.bytes);
  }
}

}  // namespace
}  // namespace quorvane
