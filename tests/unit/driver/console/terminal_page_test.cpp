/*
 * Draws a blue 80x25 page into captured bytes and checks them both as exact escape sequences and
 * as the picture a TerminalEmulator shows once fed with them. Two memories last from one drawing
 * to the next: the renderer's, of the cells already sent, and the terminal output's, of cursor and
 * colours. What a later drawing sends depends on both, so Take empties the captured bytes in
 * between.
 */
#include "driver/console/terminal_page.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sent_bytes.h"
#include "support/terminal_emulator.h"

namespace quorvane {
namespace {

using testing::TerminalEmulator;

// A page renderer and the bytes it has sent.
struct Page : testing::SentBytes {
  PageRenderer page;
};

// Blank cells but for two: the A under the cursor, and the Z in the bottom right corner, where a
// write could scroll the terminal.
Screen BluePage() {
  Screen screen;
  screen.cells.fill(Cell{' ', 15, 1});
  screen.At(3, 2) = Cell{'A', 14, 1};
  screen.At(80, 25) = Cell{'Z', 7, 1};
  screen.column = 3;
  screen.row = 2;
  return screen;
}

TEST(PageRenderer, TheFirstDrawingSendsEveryCellWithTheCursorHidden) {
  Page p;
  const Screen screen = BluePage();
  p.terminal.ForgetCursor();
  p.page.Draw(screen, {80, 25}, p.terminal);
  const std::string bytes = p.Take();
  EXPECT_EQ(bytes.substr(0, 6), "\x1b[?25l");
  TerminalEmulator term(80, 25);
  term.Feed(bytes);
  EXPECT_FALSE(term.cursorVisible()) << "the cursor stays hidden on the page";
  EXPECT_EQ(term.scrolls(), 0);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const char32_t expected = c == 3 && r == 2 ? U'A' : c == 80 && r == 25 ? U'Z' : U' ';
      ASSERT_EQ(term.At(c, r).glyph, expected) << c << "," << r;
      // An emulator not yet written to shows blanks too, so only the background tells a blank that
      // was sent from one left out.
      ASSERT_EQ(term.At(c, r).bg, 44) << "every cell shows the page's background";
    }
  }
  // Colour numbers swap red and blue against the terminal's codes: 14 is 8 + 6, the 6 becomes 3,
  // and 90 + 3 is 93. Background 1 becomes 4, hence 44.
  EXPECT_EQ(term.At(3, 2).fg, 93);
  EXPECT_EQ(term.column(), 3);
  EXPECT_EQ(term.row(), 2);
}

TEST(PageRenderer, LaterDrawingsSendOnlyTheCellsThatChanged) {
  Page p;
  Screen screen = BluePage();
  p.terminal.ForgetCursor();
  p.page.Draw(screen, {80, 25}, p.terminal);
  p.Take();

  p.page.Draw(screen, {80, 25}, p.terminal);
  EXPECT_EQ(p.Take(), "") << "nothing changed, the cursor in place";

  // Neighbouring cells need one cursor move, as writing x leaves the cursor at y. Both keep the
  // blue background, so only the foreground codes 97 and 93 are sent.
  screen.At(10, 5) = Cell{'x', 15, 1};
  screen.At(11, 5) = Cell{'y', 14, 1};
  p.page.Draw(screen, {80, 25}, p.terminal);
  // The last cell drawn, bottom right, left the colours at light grey.
  EXPECT_EQ(p.Take(), "\x1b[5;10H\x1b[97mx\x1b[93my\x1b[2;3H");

  screen.column = 1;
  screen.row = 1;
  p.page.Draw(screen, {80, 25}, p.terminal);
  EXPECT_EQ(p.Take(), "\x1b[1;1H") << "only the cursor moved";
}

TEST(PageRenderer, AfterForgetTheNextDrawingIsWholeAgain) {
  Page p;
  const Screen screen = BluePage();
  p.terminal.ForgetCursor();
  p.page.Draw(screen, {80, 25}, p.terminal);
  const std::string first = p.Take();
  // Both memories have to go: with cursor or colours still known, the second drawing could leave
  // out codes that the first one sent.
  p.page.Forget();
  p.terminal.ForgetCursor();
  p.terminal.ResetColours();
  p.Take();
  p.page.Draw(screen, {80, 25}, p.terminal);
  EXPECT_EQ(p.Take(), first);
}

// What the terminal does not show is not sent, and is sent once it does.
TEST(PageRenderer, CellsOutsideTheAreaAreDrawnWhenItGrows) {
  Page p;
  const Screen screen = BluePage();
  p.terminal.ForgetCursor();
  p.page.Draw(screen, {40, 10}, p.terminal);
  TerminalEmulator term(40, 10);
  term.Feed(p.Take());
  EXPECT_EQ(term.scrolls(), 0);
  EXPECT_EQ(term.At(3, 2).glyph, U'A');
  EXPECT_EQ(term.At(40, 10).bg, 44);

  p.page.Draw(screen, {80, 25}, p.terminal);
  const std::string grown = p.Take();
  EXPECT_EQ(grown.find("\x1b[1;1H"), std::string::npos) << "the cells shown before are not sent again";
  EXPECT_NE(grown.find("\x1b[1;41H"), std::string::npos);
  EXPECT_NE(grown.find("Z"), std::string::npos);
}

// A window larger than the grid gets blanks past it, once, in the colours
// the surround is given; the terminal's last column only where a write
// there leaves the cursor in it.
TEST(PageRenderer, ALargerWindowIsFilledPastTheGrid) {
  for (const bool deferredWrap : {true, false}) {
    SCOPED_TRACE(deferredWrap ? "deferred wrap" : "wrapping at once");
    Page p;
    const Screen screen = BluePage();
    p.terminal.ForgetCursor();
    const PageSurround surround = PageSurroundOf({132, 43}, {.deferredWrap = deferredWrap}, Cell{' ', 15, 1});
    p.page.Draw(screen, {80, 25}, p.terminal, surround);
    TerminalEmulator term(132, 43, deferredWrap);
    term.Feed(p.Take());
    EXPECT_EQ(term.scrolls(), 0);
    // Where a write wraps at once, filling the bottom right corner would scroll the window, so
    // column 132 stays unwritten and keeps the default background, 49.
    const int last = deferredWrap ? 132 : 131;
    for (int r = 1; r <= 43; ++r) {
      for (int c = 1; c <= 132; ++c) {
        if (c <= 80 && r <= 25) continue;
        ASSERT_EQ(term.At(c, r).bg, c <= last ? 44 : 49) << c << "," << r;
        ASSERT_EQ(term.At(c, r).glyph, U' ') << c << "," << r;
      }
    }
    EXPECT_EQ(term.column(), 3) << "the cursor back at the model's";
    EXPECT_EQ(term.row(), 2);
    p.page.Draw(screen, {80, 25}, p.terminal, surround);
    EXPECT_EQ(p.Take(), "") << "the surround is on the terminal already";
    p.page.Draw(screen, {80, 25}, p.terminal, PageSurroundOf({132, 43}, {}, Cell{' ', 7, 0}));
    EXPECT_NE(p.Take().find("\x1b[1;81H"), std::string::npos) << "drawn again in other colours";
  }
}

}  // namespace
}  // namespace quorvane
