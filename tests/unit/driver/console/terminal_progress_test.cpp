#include "driver/console/terminal_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sent_bytes.h"

namespace quorvane {
namespace {

// A progress overlay on a normal screen whose cursor stands in column 11,
// after ten cells of text, and the bytes it sends.
struct Overlay : testing::SentBytes {
  Overlay() {
    for (int c = 1; c <= 20; ++c) screen.At(c, 1) = Cell{static_cast<std::uint8_t>('a' + c - 1), 7, 0};
    screen.column = 11;
    screen.fg = 7;
    screen.bg = 0;
    terminal.MoveToColumn(11);
    terminal.SetColours(7, 0);
    Take();
  }
  std::string Erase() const {
    std::string bytes;
    overlay.AppendErase(bytes, terminal);
    return bytes;
  }

  ProgressOverlay overlay;
  Screen screen;
};

TEST(ProgressOverlay, ATextShowsAfterTheCursorWhichStaysBeforeIt) {
  Overlay o;
  EXPECT_TRUE(o.overlay.Show(o.screen, "37%", {80, 25}, o.terminal));
  EXPECT_EQ(o.Take(), "37%\b\b\b");
  EXPECT_EQ(o.terminal.cursor().column, 11);
  // What puts the model's cells back, from colours not known: light grey
  // on black is the terminal's own.
  EXPECT_EQ(o.Erase(), "\x1b[0mk\x1b[0ml\x1b[0mm\b\b\b");
  // Without colour, no code at all.
  o.terminal = TerminalOutput(GlyphSet{}, ColourMode::None);
  EXPECT_EQ(o.Erase(), "klm\b\b\b");
}

TEST(ProgressOverlay, AShorterTextOrNoneShowsTheModelsCellsWhereTheOldOneWas) {
  Overlay o;
  o.overlay.Show(o.screen, "100%", {80, 25}, o.terminal);
  o.Take();
  EXPECT_TRUE(o.overlay.Show(o.screen, "0%", {80, 25}, o.terminal));
  EXPECT_EQ(o.Take(), "0%mn\b\b\b\b");
  EXPECT_TRUE(o.overlay.Show(o.screen, "", {80, 25}, o.terminal));
  EXPECT_EQ(o.Take(), "kl\b\b");
  EXPECT_EQ(o.Erase(), "");
  EXPECT_FALSE(o.overlay.Show(o.screen, "", {80, 25}, o.terminal)) << "nothing left to erase";
  EXPECT_EQ(o.Take(), "");
}

TEST(ProgressOverlay, ATextShowsOnlyWhereItFits) {
  struct Case {
    const char* name;
    std::string text;
    int lastColumn;
    int terminalColumn;
    bool shown;
  };
  const Case cases[] = {
      {"before the last column", "50%", 14, 11, true},
      {"up to the last column", "50%", 13, 11, false},
      {"the terminal's cursor elsewhere", "50%", 80, 0, false},
      {"the most cells", "12345678", 80, 11, true},
      {"more than that", "123456789", 80, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlay o;
    if (c.terminalColumn != 11) o.terminal.ForgetCursor();
    EXPECT_EQ(o.overlay.Show(o.screen, c.text, {c.lastColumn, 25}, o.terminal), c.shown);
    EXPECT_EQ(o.Take(), c.shown ? c.text + std::string(c.text.size(), '\b') : "");
  }
}

// A window made narrower meanwhile: the old text is erased as far as the
// terminal still has its cells, and no further, lest it fold onto the next row.
TEST(ProgressOverlay, TheOldTextIsErasedWithinANarrowedArea) {
  Overlay o;
  o.overlay.Show(o.screen, "100%", {80, 25}, o.terminal);
  o.Take();
  EXPECT_TRUE(o.overlay.Show(o.screen, "", {13, 25}, o.terminal));
  EXPECT_EQ(o.Take(), "kl\b\b");
}

TEST(ProgressOverlay, TheLongestEraseIsThatOfTheMostCellsInTheLongestCodesAndGlyphs) {
  Overlay o;
  for (int c = 11; c <= 18; ++c) o.screen.At(c, 1) = Cell{186, 15, 15};
  ASSERT_TRUE(o.overlay.Show(o.screen, "12345678", {80, 25}, o.terminal));
  EXPECT_EQ(o.Erase().size(), ProgressOverlay::LongestErase);
}

}  // namespace
}  // namespace quorvane
