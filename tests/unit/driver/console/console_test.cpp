/*
 * Calls the console's free functions and checks two results: the screen model, 80 columns by 25
 * rows counted from 1, and the log of calls the backend recorded. The model tests share a fixture
 * whose keyboard has no script, and they read the cells directly or as text through RowText. The
 * key-reading tests build their own console, since each needs a keyboard loaded with its own
 * events. Where a prompt is involved, it is attached after construction and before the first key
 * is read.
 */
#include "driver/console/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "driver/console/io_failure.h"
#include "support/recording_backend.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using testing::RecordingBackend;
using testing::RowText;

struct ModelFixture : ::testing::Test {
  // Declaration order matters here: members initialise from top to bottom, the console is built
  // from the backend and the keyboard, and the screen is taken from the console. The screen is a
  // reference, so a test that assigns screen.fg or screen.column changes the console's own state.
  RecordingBackend backend;
  testing::ScriptedKeyboard keys;
  Console console{backend, keys};
  Screen& screen = console.screen();
};

TEST_F(ModelFixture, StartsAtTopLeftInTheTerminalsColours) {
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(screen.fg, DefaultColour);
  EXPECT_EQ(screen.bg, DefaultColour);
}

TEST_F(ModelFixture, TextGoesIntoCellsInTheCurrentColours) {
  ConsoleSetForeground(console, 14);
  ConsoleSetBackground(console, 1);
  ConsoleWrite(console, "ab");
  EXPECT_EQ(screen.At(1, 1), (Cell{'a', 14, 1}));
  EXPECT_EQ(screen.At(2, 1), (Cell{'b', 14, 1}));
  EXPECT_EQ(screen.column, 3);
  EXPECT_EQ(backend.events, (std::vector<std::string>{"glyph:a", "glyph:b"}));
}

// Each glyph and control comes with the position it acted at: the cell a
// glyph went into, the cursor a control found.
TEST_F(ModelFixture, TheBackendIsToldWhereEachByteActs) {
  // Starting at column 79 puts a in column 79 and b in column 80, which wraps to (1, 4). The
  // backspace finds column 1 and stays there, the line feed goes from (1, 4) to (1, 5), and the
  // last backspace takes the cursor from (2, 5) back to column 1, so d lands on c. The wrap has no
  // position of its own, hence ten events but nine positions.
  ConsoleMoveTo(console, 79, 3);
  ConsoleWrite(console, std::string_view("ab\b\r\n\ac\bd"));
  EXPECT_EQ(backend.events,
            (std::vector<std::string>{"glyph:a", "glyph:b", "wrap", "control:8", "control:13", "control:10",
                                      "control:7", "glyph:c", "control:8", "glyph:d"}));
  EXPECT_EQ(
      backend.positions,
      (std::vector<Position>{{79, 3}, {80, 3}, {1, 4}, {1, 4}, {1, 4}, {1, 5}, {1, 5}, {2, 5}, {1, 5}}));
}

TEST_F(ModelFixture, ColoursOutsideThePaletteAreIgnored) {
  // The two limits differ: a foreground may be 0 to 15, a background only 0 to 7. Thus 8 is taken
  // as a foreground and ignored as a background.
  struct Case {
    int colour;
    bool takenAsForeground;
    bool takenAsBackground;
  };
  const Case cases[] = {{0, true, true},   {7, true, true},    {8, true, false},
                        {15, true, false}, {16, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    // Both colours go back to 3 before each case. No case uses 3, so finding it afterwards proves
    // that the call changed nothing.
    screen.fg = 3;
    screen.bg = 3;
    ConsoleSetForeground(console, c.colour);
    ConsoleSetBackground(console, c.colour);
    EXPECT_EQ(screen.fg, c.takenAsForeground ? c.colour : 3);
    EXPECT_EQ(screen.bg, c.takenAsBackground ? c.colour : 3);
  }
}

TEST_F(ModelFixture, ControlBytesMoveTheCursorAndShowNothing) {
  struct Case {
    const char* name;
    int startColumn, startRow;
    unsigned char byte;
    int column, row;
  };
  const Case cases[] = {
      {"carriage return", 40, 5, 13, 1, 5},
      {"line feed keeps the column", 40, 5, 10, 40, 6},
      {"backspace", 40, 5, 8, 39, 5},
      {"backspace in column 1 stays", 1, 5, 8, 1, 5},
      {"bell", 40, 5, 7, 40, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one console, so the cells are blanked and the cursor is placed by hand to
    // keep one case from affecting the next.
    screen.cells.fill(Cell{});
    screen.column = c.startColumn;
    screen.row = c.startRow;
    ConsoleWriteByte(console, c.byte);
    EXPECT_EQ(screen.column, c.column);
    EXPECT_EQ(screen.row, c.row);
    // A row of blank cells reads as an empty string, so any glyph left by the control byte would
    // show here.
    EXPECT_EQ(RowText(screen, c.startRow), "");
  }
}

TEST_F(ModelFixture, BackspaceErasesNothing) {
  // After ab the cursor is in column 3. The backspace moves it to column 2 and leaves b in place
  // until c overwrites it.
  ConsoleWrite(console, std::string_view("ab\bc"));
  EXPECT_EQ(RowText(screen, 1), "ac");
}

TEST_F(ModelFixture, WritingColumn80WrapsToTheNextRow) {
  // The wrap comes with the byte that fills column 80, not with the one after it: 79 bytes leave
  // the cursor in column 80, and the next one moves it to (1, 2).
  ConsoleWrite(console, std::string(79, 'x'));
  EXPECT_EQ(screen.column, 80);
  ConsoleWrite(console, "y");
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 2);
  EXPECT_EQ(backend.events.back(), "wrap");
  EXPECT_EQ(screen.At(80, 1).byte, 'y');
}

TEST_F(ModelFixture, ALineBreakAfterAFullRowLeavesAnEmptyRow) {
  // The 80th byte has already moved the cursor to row 2, so the line break goes on to row 3 and
  // row 2 stays empty.
  ConsoleWrite(console, std::string(80, 'x'));
  ConsoleWriteLine(console);
  EXPECT_EQ(screen.row, 3);
  EXPECT_EQ(screen.column, 1);
}

TEST_F(ModelFixture, ByteInTheLastCellScrollsAtOnce) {
  // The row that scrolling brings in takes the current colours, so these are set to values that a
  // default cell would not have.
  screen.fg = 7;
  screen.bg = 1;
  ConsoleMoveTo(console, 1, 25);
  ConsoleWrite(console, std::string(79, 'a'));
  // This byte fills cell (80, 25). The screen scrolls at once, without waiting for another byte,
  // so the full row is now row 24 and the cursor is at (1, 25).
  ConsoleWrite(console, "z");
  EXPECT_EQ(RowText(screen, 24), std::string(79, 'a') + "z");
  EXPECT_EQ(RowText(screen, 25), "");
  EXPECT_EQ(screen.At(1, 25), (Cell{32, 7, 1}));
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 25);
}

TEST_F(ModelFixture, ScrollingLosesTheTopRow) {
  // Marks rows 1 to 25 with the letters A to Y, so that a row's letter tells where it came from.
  for (int r = 1; r <= 25; ++r) {
    ConsoleMoveTo(console, 1, r);
    ConsoleWrite(console, std::string(1, static_cast<char>('A' + r - 1)));
  }
  // A bare line feed scrolls but keeps the column: the cursor was in column 2 after the Y and is
  // still there. ConsoleWriteLine, by contrast, also returns to column 1.
  ConsoleWriteByte(console, static_cast<unsigned char>(10));
  EXPECT_EQ(RowText(screen, 1), "B");
  EXPECT_EQ(RowText(screen, 24), "Y");
  EXPECT_EQ(RowText(screen, 25), "");
  EXPECT_EQ(screen.row, 25);
  EXPECT_EQ(screen.column, 2);
}

TEST_F(ModelFixture, LineBreakInTheLastRowScrolls) {
  // Starting in column 5 leaves four blank cells before the text, which RowText keeps, as they are
  // not trailing ones.
  ConsoleMoveTo(console, 5, 25);
  ConsoleWrite(console, "end");
  ConsoleWriteLine(console);
  EXPECT_EQ(RowText(screen, 24), "    end");
  EXPECT_EQ(screen.row, 25);
  EXPECT_EQ(screen.column, 1);
  // The backend gets a line break as one event of its own, not as control bytes 13 and 10.
  EXPECT_EQ(backend.events.back(), "linebreak");
}

TEST_F(ModelFixture, ClearBlanksInTheCurrentColoursAndHomesTheCursor) {
  ConsoleWrite(console, "text");
  ConsoleSetForeground(console, 15);
  ConsoleSetBackground(console, 1);
  ConsoleClear(console);
  // Stops at the first wrong cell, since a failed clear would otherwise report up to 2000 of them.
  for (const Cell& cell : screen.cells) ASSERT_EQ(cell, (Cell{32, 15, 1}));
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(backend.events.back(), "clear");
}

TEST_F(ModelFixture, MoveToOffTheScreenLeavesTheCursor) {
  ConsoleMoveTo(console, 10, 12);
  // Each pair has at least one coordinate outside 1 to 80 or 1 to 25. A move is taken whole or not
  // at all: for (0, 5) the valid row 5 is not applied either.
  const int off[][2] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-3, -3}};
  for (const auto& p : off) {
    SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
    ConsoleMoveTo(console, p[0], p[1]);
    EXPECT_EQ(screen.column, 10);
    EXPECT_EQ(screen.row, 12);
  }
  // The far corner is still on the screen, and moving there does not scroll.
  ConsoleMoveTo(console, 80, 25);
  EXPECT_EQ(screen.column, 80);
  EXPECT_EQ(screen.row, 25);
}

TEST_F(ModelFixture, NumbersArePlainDecimal) {
  struct Case {
    std::string expected;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"70000", 70000},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    screen.cells.fill(Cell{});
    ConsoleMoveTo(console, 1, 1);
    ConsoleWriteNumber(console, c.value);
    EXPECT_EQ(RowText(screen, 1), c.expected);
  }
}

// A flush belongs to a whole write or line break. Single bytes, moves and colour changes leave the
// count at 0, so a caller that uses only those gets no flush from them.
TEST_F(ModelFixture, WholeWritesFlushButSingleBytesDoNot) {
  ConsoleWriteByte(console, static_cast<unsigned char>('x'));
  ConsoleMoveTo(console, 3, 3);
  ConsoleSetForeground(console, 2);
  EXPECT_EQ(backend.flushes, 0);
  ConsoleWrite(console, "text");
  EXPECT_EQ(backend.flushes, 1);
  ConsoleWriteLine(console);
  EXPECT_EQ(backend.flushes, 2);
}

TEST(ConsoleReadKey, RedrawsAfterAResumeAndWaitsOn) {
  RecordingBackend backend;
  // An event whose first field is true makes the console redraw, and its key value 0 is not
  // returned as a key. One read therefore uses up all three events: two redraws, then y.
  testing::ScriptedKeyboard keys{{true, 0}, {true, 0}, {false, 'y'}};
  Console console{backend, keys};
  EXPECT_EQ(ConsoleReadKey(console), 'y');
  EXPECT_EQ(keys.waits, 3);
  // The wait is announced once for the whole read, not again after each redraw.
  EXPECT_EQ(backend.events, (std::vector<std::string>{"await", "redraw", "redraw"}));
}

TEST(ConsoleReadKey, ShowsThePageAnewAfterAResizeAndWaitsOn) {
  RecordingBackend backend;
  // The third field marks a resize. It is reported to the backend as a different event from a
  // resume, but the read carries on in the same way.
  testing::ScriptedKeyboard keys{{false, 0, true}, {false, 0, true}, {false, 'k'}};
  Console console{backend, keys};
  EXPECT_EQ(ConsoleReadKey(console), 'k');
  EXPECT_EQ(keys.waits, 3);
  EXPECT_EQ(backend.events, (std::vector<std::string>{"await", "resized", "resized"}));
}

// Records what it is asked to show.
class RecordingPrompt final : public KeyPrompt {
 public:
  // Takes the text of the cursor's row at the time of the call, so later writes to the screen do
  // not alter what was recorded.
  void Ask(const Screen& screen, bool page) override {
    events.push_back((page ? "page:" : "ask:") + RowText(screen, screen.row));
  }
  void Answered() noexcept override { events.emplace_back("answered"); }
  std::vector<std::string> events;
};

TEST(ConsoleReadKey, ThePromptIsAskedForEachWaitAndAnsweredOnceItEnds) {
  RecordingBackend backend;
  // The first read takes y. The second takes the resume and then n, so its question is asked twice
  // but answered once. The third takes k after the clear, when the prompt is told it is on a page
  // and the cursor's row is blank.
  testing::ScriptedKeyboard keys{{false, 'y'}, {true, 0}, {false, 'n'}, {false, 'k'}};
  Console console{backend, keys};
  RecordingPrompt prompt;
  console.SetKeyPrompt(&prompt);
  ConsoleWrite(console, "Go on ? ");
  EXPECT_EQ(ConsoleReadKey(console), 'y');
  EXPECT_EQ(ConsoleReadKey(console), 'n');
  ConsoleClear(console);
  EXPECT_EQ(ConsoleReadKey(console), 'k');
  EXPECT_EQ(prompt.events, (std::vector<std::string>{"ask:Go on ?", "answered", "ask:Go on ?", "ask:Go on ?",
                                                     "answered", "page:", "answered"}));
}

TEST(ConsoleReadKey, AWaitThatFailsIsAnsweredToo) {
  class FailingKeyboard final : public Keyboard {
   public:
    // Fails before any key arrives, so the read can only end through the exception.
    Event Wait() override { throw IoFailure{EIO, "reading a key"}; }
  };
  RecordingBackend backend;
  FailingKeyboard keys;
  Console console{backend, keys};
  RecordingPrompt prompt;
  console.SetKeyPrompt(&prompt);
  ConsoleWrite(console, "Go on ? ");
  EXPECT_THROW(ConsoleReadKey(console), IoFailure);
  // The prompt is told that the wait ended even though the failure still reaches the caller.
  EXPECT_EQ(prompt.events, (std::vector<std::string>{"ask:Go on ?", "answered"}));
}

}  // namespace
}  // namespace quorvane
