/*
 * Checks the block that ShowSummary prints, once as transcript text and then on the screen for
 * colours and row breaks. StoryState supplies a filled state, which single tests alter before the
 * call.
 */
#include "reports/summary_report.h"

#include <gtest/gtest.h>

#include "support/test_console.h"

namespace quorvane {
namespace {

// The figures all differ, so a line that printed the wrong field would show.
AnalysisState StoryState() {
  AnalysisState s;
  s.fileName = "story.txt";
  s.fileSize = 1234;
  s.letterCount = 950;
  s.digitCount = 12;
  s.totalWords = 201;
  s.differentWords = 120;
  s.sentences = 15;
  return s;
}

TEST(ShowSummary, PrintsTheBlock) {
  testing::TestConsole t;
  ShowSummary(StoryState(), t.console);
  EXPECT_EQ(t.Finish(),
            "\n"
            "Filename: story.txt\n"
            "Size: 1234 bytes\n"
            "Letters: 950\n"
            "Numbers: 12\n"
            "Total words: 201\n"
            "Different words: 120\n"
            "Sentences: 15\n"
            "\n");
}

TEST(ShowSummary, LabelInStartColoursNameInWhiteRestInLightGrey) {
  testing::TestConsole t;
  ShowSummary(StoryState(), t.console);
  const Screen& s = t.console.screen();
  // Row 1 is the empty line, and the ten characters of the label put the name in column 11.
  EXPECT_EQ(s.At(1, 2).fg, DefaultColour);  // "Filename: "
  EXPECT_EQ(s.At(10, 2).fg, DefaultColour);
  EXPECT_EQ(s.At(11, 2).fg, 15);  // the name
  for (int row = 3; row <= 8; ++row) EXPECT_EQ(s.At(1, row).fg, 7) << row;
  EXPECT_EQ(s.fg, 7);
}

TEST(ShowSummary, FiguresAreExactPast16And32Bits) {
  AnalysisState s = StoryState();
  s.totalWords = 70000;
  s.sentences = 65536;
  // Five times 2 to the 30th: cut to 32 bits it would print as 1073741824, as 65536 cut to 16 bits
  // would print as 0.
  s.fileSize = 5368709120;
  s.differentWords = 0;
  testing::TestConsole t;
  ShowSummary(s, t.console);
  const std::string out = t.Finish();
  EXPECT_NE(out.find("Total words: 70000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Sentences: 65536\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Size: 5368709120 bytes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Different words: 0\n"), std::string::npos) << out;
}

TEST(ShowSummary, ANameThatFillsTheRowLeavesAnEmptyRowBeforeTheSize) {
  AnalysisState s = StoryState();
  // The label's 10 columns and the name's 70 fill all 80, so the cursor wraps to row 3 and the
  // line's own break moves it on to row 4.
  s.fileName = std::string(66, 'n') + ".txt";
  testing::TestConsole t;
  ShowSummary(s, t.console);
  EXPECT_EQ(testing::RowText(t.console.screen(), 3), "");
  EXPECT_EQ(testing::RowText(t.console.screen(), 4), "Size: 1234 bytes");
}

}  // namespace
}  // namespace quorvane
