#include "reports/word_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reports/word_ranking_report.h"
#include "support/state_with_words.h"

namespace quorvane {
namespace {

using testing::StateWith;
using testing::Word;

std::string WordList(AnalysisState& state, const GlyphSet* glyphs = nullptr) {
  std::string written;
  OutputSink out(written);
  WriteWordList(state, out, glyphs);
  return written;
}

struct Line {
  std::uint64_t count;
  std::string word;
};

std::vector<Line> Lines(const std::string& list) {
  std::vector<Line> lines;
  for (std::size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::size_t tab = list.find('\t', at);
    lines.push_back({std::stoull(list.substr(at, tab - at)), list.substr(tab + 1, end - tab - 1)});
  }
  return lines;
}

TEST(WordList, EveryRowInTheChartsOrder) {
  struct Case {
    const char* label;
    std::vector<Word> words;
    std::string list;
  };
  std::vector<Word> ten;
  for (const char* t : {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"}) ten.push_back({t, 4});
  const Case cases[] = {
      {"no words", {}, ""},
      {"one", {{"w", 1}}, "1\tw\n"},
      // Equally frequent: house before table, as in the chart.
      {"the worked example",
       {{"house", 3}, {"cat", 7}, {"table", 3}, {"on", 2}},
       "7\tcat\n3\thouse\n3\ttable\n2\ton\n"},
      {"ten of one count", ten, "4\tdd\n4\tee\n4\tcc\n4\taa\n4\tbb\n4\tii\n4\tjj\n4\thh\n4\tff\n4\tgg\n"},
      // The bytes as the table holds them: controls and high bytes as they are.
      {"raw bytes", {{"caf\xC3\xA9", 2}, {"an\x1b[1m", 1}}, "2\tcaf\xC3\xA9\n1\tan\x1b[1m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AnalysisState state = StateWith(c.words);
    EXPECT_EQ(WordList(state), c.list);
  }
}

// Many rows, written in several pieces: one line a row, the counts add up,
// the order is by count, and the first ten are the chart's rows.
TEST(WordList, ALargeTableAgainstTheChart) {
  std::vector<Word> words;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < 30000; ++i) {
    std::string text = "w";
    for (std::uint64_t v = i; v != 0; v /= 26) text += static_cast<char>('a' + v % 26);
    // Many ties, and a few words far ahead.
    const std::uint64_t count = i % 997 == 5 ? 50 + i % 13 : 1 + (i * 7919) % 5;
    words.push_back({text, count});
    total += count;
  }
  AnalysisState state = StateWith(words);
  const std::string list = WordList(state);
  ASSERT_GT(list.size(), 2 * WordListPiece);
  const std::vector<Line> lines = Lines(list);
  ASSERT_EQ(lines.size(), words.size());
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    sum += lines[j].count;
    if (j > 0) {
      EXPECT_LE(lines[j].count, lines[j - 1].count) << j;
    }
  }
  EXPECT_EQ(sum, total);
  AnalysisState again = StateWith(words);
  LongestWordRow(again);
  const std::vector<std::uint32_t> chart = ChartRows(again);
  ASSERT_EQ(chart.size(), ChartRowLimit);
  for (std::size_t j = 0; j < chart.size(); ++j) {
    EXPECT_EQ(lines[j].word, again.words().wordText(chart[j])) << j;
    EXPECT_EQ(lines[j].count, again.words().wordCount(chart[j])) << j;
  }
}

// On a terminal each byte of a word is its glyph there: no control byte
// but the tab and line break of the layout, and in ASCII nothing past it.
TEST(WordList, GlyphsForATerminal) {
  AnalysisState state = StateWith({{"caf\xC3\xA9", 2},
                                   {"an\x1b[1m", 1},
                                   {"a\xC2\x9B"
                                    "2j",
                                    1},
                                   {"b\x07\x7F", 1}});
  const GlyphSet utf8;
  EXPECT_EQ(WordList(state, &utf8),
            "2\tcaf\u251C\u2310\n1\tan\u2190[1m\n1\tb\u2022\u2302\n1\ta\u252C\u00A2"
            "2j\n");
  const GlyphSet ascii = GlyphSet::ForCodeset("ANSI_X3.4-1968");
  const std::string list = WordList(state, &ascii);
  EXPECT_EQ(Lines(list).size(), 4u);
  for (const char ch : list) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_TRUE(byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);
  }
}

}  // namespace
}  // namespace quorvane
