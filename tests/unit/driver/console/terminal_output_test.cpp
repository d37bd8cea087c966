#include "driver/console/terminal_output.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(TerminalColours, PcColoursMapToAnsiCodes) {
  struct Case {
    std::uint8_t colour;
    int fg;
    int bg;
  };
  // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round, so these two bits
  // swap. Colour 11 is 8 + 3: 3 becomes 6, and the bright base of 90 gives 96. A background is 10
  // more than its foreground.
  const Case cases[] = {
      {0, 30, 40},
      {1, 34, 44},
      {2, 32, 42},
      {3, 36, 46},
      {4, 31, 41},
      {5, 35, 45},
      {6, 33, 43},
      {7, 37, 47},
      {8, 90, 100},
      {9, 94, 104},
      {10, 92, 102},
      {11, 96, 106},
      {12, 91, 101},
      {13, 95, 105},
      {14, 93, 103},
      {15, 97, 107},
      {DefaultColour, 39, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.colour});
    EXPECT_EQ(SgrForeground(c.colour), c.fg);
    EXPECT_EQ(SgrBackground(c.colour), c.bg);
  }
}

TEST(TerminalOutput, AColourCodeSaysOnlyWhatChanges) {
  struct Case {
    const char* name;
    SgrColours from;
    SgrColours to;
    std::string code;
  };
  const Case cases[] = {
      {"the same colours", {7, 0}, {7, 0}, ""},
      {"the foreground", {7, 0}, {15, 0}, "\x1b[97m"},
      {"the background", {7, 0}, {7, 1}, "\x1b[44m"},
      {"both in one code", {7, 0}, {14, 4}, "\x1b[93;41m"},
      {"back to the terminal's own", {7, 1}, {DefaultColour, DefaultColour}, "\x1b[39;49m"},
      {"from unknown colours: the reset first", UnknownColours, {14, DefaultColour}, "\x1b[0;93m"},
      {"from unknown to the terminal's own", UnknownColours, {}, "\x1b[0m"},
      {"bold on", {}, {DefaultColour, DefaultColour, true}, "\x1b[1m"},
      {"bold off with a colour", {DefaultColour, DefaultColour, true}, {14, DefaultColour}, "\x1b[22;93m"},
      {"the PC's own RGB", {15, 1}, {15, 1, false, true}, "\x1b[38;2;255;255;255;48;2;0;0;170m"},
      {"back from RGB to the palette", {7, 1, false, true}, {7, DefaultColour}, "\x1b[37;49m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    AppendSgr(bytes, c.from, c.to);
    EXPECT_EQ(bytes, c.code);
  }
}

TEST(TerminalOutput, ColoursAreSentOnlyWhenTheyChange) {
  TerminalOutput terminal{GlyphSet{}};
  terminal.SetColours(DefaultColour, DefaultColour);
  terminal.SetColours(15, DefaultColour);
  terminal.SetColours(15, DefaultColour);
  terminal.ResetColours();
  EXPECT_EQ(terminal.colours(), SgrColours{});
  std::string sent;
  OutputSink sink(sent);
  terminal.HandTo(sink);
  sink.Flush();
  EXPECT_EQ(sent, "\x1b[1m\x1b[0m");
}

// The PC's black background is the terminal's own, light or dark: on it the
// PC's normal text is the terminal's own text colour, its bright text that
// colour in bold, and the rest the palette's. On a background of the PC's,
// the palette's colours, or the PC's own RGB where the terminal shows it.
TEST(TerminalOutput, ThePcsNormalColoursAreTheTerminalsOwn) {
  struct Case {
    std::uint8_t fg;
    std::uint8_t bg;
    ColourMode mode;
    SgrColours shown;
  };
  const Case cases[] = {
      {7, 0, ColourMode::Palette, {}},
      {7, DefaultColour, ColourMode::Palette, {}},
      {DefaultColour, 0, ColourMode::Palette, {}},
      {15, 0, ColourMode::Palette, {DefaultColour, DefaultColour, true}},
      {15, DefaultColour, ColourMode::TrueColour, {DefaultColour, DefaultColour, true}},
      {14, 0, ColourMode::Palette, {14, DefaultColour}},
      {14, DefaultColour, ColourMode::TrueColour, {14, DefaultColour}},
      {15, 1, ColourMode::Palette, {15, 1}},
      {7, 1, ColourMode::Palette, {7, 1}},
      {1, 1, ColourMode::TrueColour, {1, 1, false, true}},
      {7, 4, ColourMode::TrueColour, {7, 4, false, true}},
      {15, 1, ColourMode::None, {}},
      {14, 0, ColourMode::None, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int{c.fg} << " on " << int{c.bg} << ", mode " << static_cast<int>(c.mode));
    EXPECT_EQ(ShownColours(c.fg, c.bg, c.mode), c.shown);
  }
}

// Without colour nothing but the glyphs goes out, and a glyph in its own
// background colour (the letter chart's corner) is the blank it looks.
TEST(TerminalOutput, WithoutColourOnlyTheGlyphsGoOut) {
  TerminalOutput terminal{GlyphSet{}, ColourMode::None};
  terminal.SetColours(15, 1);
  terminal.PutGlyph('a', 80);
  terminal.SetColours(1, 1);
  terminal.PutGlyph(220, 80);
  terminal.SetColours(14, 1);
  terminal.PutGlyph(186, 80);
  terminal.ResetColours();
  EXPECT_EQ(terminal.colours(), SgrColours{});
  std::string sent;
  OutputSink sink(sent);
  terminal.HandTo(sink);
  sink.Flush();
  EXPECT_EQ(sent, "a \u2551");
}

// The colours the pending bytes were written for are those before the
// first of them, so that they can be set again after a stop.
TEST(TerminalOutput, ThePendingBytesKnowTheColoursTheyStartFrom) {
  TerminalOutput terminal{GlyphSet{}};
  std::string sent;
  OutputSink sink(sent);
  terminal.SetColours(14, DefaultColour);
  EXPECT_EQ(terminal.coloursBefore(), SgrColours{});
  terminal.SetColours(15, 1);
  EXPECT_EQ(terminal.coloursBefore(), SgrColours{});
  // Handing over empties the pending bytes, so the next byte appended starts from {15, 1}, and the
  // change to 7 after it does not alter that.
  terminal.HandTo(sink);
  EXPECT_EQ(terminal.coloursBefore(), (SgrColours{15, 1})) << "nothing pending: the colours now";
  terminal.Append("x");
  terminal.SetColours(7, 1);
  EXPECT_EQ(terminal.coloursBefore(), (SgrColours{15, 1}));
  EXPECT_EQ(terminal.colours(), (SgrColours{7, 1}));
}

// Where the cursor is not known, a coordinate is 0: the row on the normal
// screen, and both after a glyph in the last column shown.
TEST(TerminalOutput, TheCursorFollowsTheBytes) {
  TerminalOutput terminal{GlyphSet{}};
  EXPECT_EQ(terminal.cursor(), (Position{1, 0}));
  // The second argument is the last column shown. 'a' in column 1 moves the cursor on to 2, while
  // 'b' in column 3 of 3 leaves it unknown.
  terminal.PutGlyph('a', 3);
  EXPECT_EQ(terminal.cursor(), (Position{2, 0}));
  terminal.MoveToColumn(3);
  EXPECT_EQ(terminal.cursor(), (Position{3, 0}));
  terminal.PutGlyph('b', 3);
  EXPECT_EQ(terminal.cursor(), (Position{0, 0})) << "in its last column a terminal stays or waits to wrap";
  terminal.CarriageReturn();
  EXPECT_EQ(terminal.cursor().column, 1);
  terminal.MoveTo({5, 7});
  EXPECT_EQ(terminal.cursor(), (Position{5, 7}));
  terminal.Backspace();
  EXPECT_EQ(terminal.cursor(), (Position{4, 7}));
  terminal.LineBreak();
  EXPECT_EQ(terminal.cursor().column, 1);
  terminal.ForgetCursor();
  EXPECT_EQ(terminal.cursor(), (Position{0, 0}));

  std::string sent;
  OutputSink sink(sent);
  terminal.HandTo(sink);
  sink.Flush();
  // The sequence takes the row before the column, so the position {5, 7} goes out as 7;5.
  // ForgetCursor changes only what is tracked and adds no bytes.
  EXPECT_EQ(sent, "a\x1b[3Gb\r\x1b[7;5H\b\r\n");
}

TEST(TerminalOutput, GlyphsGoOutInTheTerminalsCharacterSet) {
  TerminalOutput terminal{GlyphSet::ForCodeset("ISO-8859-1")};
  terminal.PutGlyph(130, 80);  // e acute
  terminal.PutGlyph(186, 80);  // a double line, which Latin-1 lacks
  std::string sent;
  OutputSink sink(sent);
  terminal.HandTo(sink);
  sink.Flush();
  // Glyph numbers go in and bytes of the codeset come out: 130 becomes the single byte e9, and 186
  // is replaced by a plain bar.
  EXPECT_EQ(sent, "\xe9|");
}

TEST(TerminalOutput, AfterAStopNothingPendingGoesOutAndNothingIsAssumed) {
  TerminalOutput terminal{GlyphSet{}};
  terminal.SetColours(15, 1);
  terminal.MoveTo({3, 3});
  terminal.StartAfresh();
  EXPECT_EQ(terminal.colours(), SgrColours{});
  // A new object assumes column 1, but after a stop another program may have moved the cursor, so
  // here the column is unknown as well.
  EXPECT_EQ(terminal.cursor(), (Position{0, 0}));
  std::string sent;
  OutputSink sink(sent);
  terminal.HandTo(sink);
  sink.Flush();
  EXPECT_EQ(sent, "");
}

}  // namespace
}  // namespace quorvane
