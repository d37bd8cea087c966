#include "driver/console/console_terminal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/console/cp437.h"
#include "driver/console/io_failure.h"
#include "support/pipe.h"
#include "support/terminal_emulator.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using testing::TerminalEmulator;

constexpr std::string_view RestoreMain = "\x1b[0m\x1b[?25h";
constexpr std::string_view RestorePage = "\x1b[?1049l\x1b[0m\x1b[?25h";

// A stand-in for the signal guard: keeps what it is told and counts stops.
// Output must only reach the terminal while stops are held.
class RecordingHooks final : public TerminalHooks {
 public:
  explicit RecordingHooks(const std::string& written) : written_(written) {}
  void RestoreChanged(std::string_view bytes) override { restore = std::string(bytes); }
  std::uint64_t Suspensions() const override { return suspensions; }
  void HoldStops(bool hold) override {
    if (hold) {
      if (depth == 0) {
        EXPECT_EQ(written_.size(), sizeAtRelease) << "bytes written outside a hold";
      }
      ++depth;
    } else {
      ASSERT_GT(depth, 0);
      if (--depth == 0) sizeAtRelease = written_.size();
    }
  }

  std::string restore;
  std::uint64_t suspensions = 0;
  int depth = 0;
  std::size_t sizeAtRelease = 0;

 private:
  const std::string& written_;
};

// A window whose size the test sets; a change is noticed as a SIGWINCH would make it.
class FakeWindow final : public TerminalWindow {
 public:
  explicit FakeWindow(TerminalSize size) : size_(size) {}
  TerminalSize Read() override {
    changed_ = false;
    ++reads;
    return size_;
  }
  bool Changed() const override { return changed_; }
  void Resize(TerminalSize size) {
    size_ = size;
    changed_ = true;
  }
  int reads = 0;

 private:
  TerminalSize size_;
  bool changed_ = false;
};

// A terminal backend writing into memory, on a terminal of a given size.
struct TerminalConsole {
  explicit TerminalConsole(TerminalSize terminalSize = {}, TerminalFeatures features = {},
                           ColourMode colours = ColourMode::Palette)
      : window(terminalSize), backend{sink, window, &hooks, GlyphSet{}, features, colours} {}

  // The bytes written since the last call.
  std::string Take() {
    std::string bytes = written.substr(taken);
    taken = written.size();
    return bytes;
  }

  FakeWindow window;
  std::string written;
  std::size_t taken = 0;
  OutputSink sink{written};
  RecordingHooks hooks{written};
  TerminalBackend backend;
  testing::ScriptedKeyboard keys;
  SteadyTime now{};  // the console's clock, moved by the test
  Console console{backend, keys, [this] { return now; }};
};

char32_t GlyphOf(std::uint8_t byte) {
  // Decode the table's UTF-8 back; 0 shows as a blank.
  const std::string_view g = Cp437Glyph(byte);
  TerminalEmulator t(1, 1);
  t.Feed(g);
  return t.At(1, 1).glyph;
}

// How the emulator shows a model cell's colours in `mode`.
TerminalEmulator::Cell Shown(const Cell& cell, ColourMode mode) {
  const SgrColours c = ShownColours(cell.fg, cell.bg, mode);
  const auto code = [&](std::uint8_t colour, bool background) {
    if (c.rgb && colour != DefaultColour) return TerminalEmulator::Rgb(PcRgb[colour]);
    return background ? SgrBackground(colour) : SgrForeground(colour);
  };
  return {GlyphOf(cell.byte), code(c.fg, false), code(c.bg, true), c.bold};
}

// The top-left part of the model that a terminal of this size shows.
void ExpectShowsPage(const TerminalEmulator& term, const Screen& screen, int columns, int rows,
                     ColourMode mode = ColourMode::Palette) {
  for (int r = 1; r <= std::min(rows, ScreenRows); ++r) {
    for (int c = 1; c <= std::min(columns, ScreenColumns); ++c) {
      const TerminalEmulator::Cell expected = Shown(screen.At(c, r), mode);
      const TerminalEmulator::Cell& shown = term.At(c, r);
      ASSERT_EQ(shown.glyph, expected.glyph) << "column " << c << ", row " << r;
      ASSERT_EQ(shown.fg, expected.fg) << "column " << c << ", row " << r;
      ASSERT_EQ(shown.bg, expected.bg) << "column " << c << ", row " << r;
      ASSERT_EQ(shown.bold, expected.bold) << "column " << c << ", row " << r;
    }
  }
}

// Past the model's grid, a larger window shows blanks on this background.
void ExpectSurround(const TerminalEmulator& term, int columns, int rows, int bg) {
  for (int r = 1; r <= rows; ++r) {
    for (int c = r <= ScreenRows ? ScreenColumns + 1 : 1; c <= columns; ++c) {
      ASSERT_EQ(term.At(c, r).glyph, U' ') << "column " << c << ", row " << r;
      ASSERT_EQ(term.At(c, r).bg, bg) << "column " << c << ", row " << r;
    }
  }
}

// The letter chart's kind of page: labels that scroll it a row, captions,
// a bar, and the corner cell the cursor stands on.
void DrawChartLikePage(Console& console) {
  ConsoleSetBackground(console, 1);
  ConsoleSetForeground(console, 15);
  ConsoleClear(console);
  ConsoleMoveTo(console, 1, 25);
  for (int k = 0; k < 80; ++k) ConsoleWriteByte(console, static_cast<unsigned char>('a' + k % 26));
  ConsoleSetForeground(console, 7);
  ConsoleMoveTo(console, 7, 25);
  ConsoleWrite(console, "Upcase & Lowcase");
  ConsoleSetForeground(console, 14);
  for (int r = 23; r >= 2; --r) {
    ConsoleMoveTo(console, 3, r);
    ConsoleWriteByte(console, static_cast<unsigned char>(186));
  }
  ConsoleMoveTo(console, 1, 1);
  ConsoleSetForeground(console, 1);
  ConsoleWriteByte(console, static_cast<unsigned char>(220));
  ConsoleMoveTo(console, 1, 1);
}

TEST(TerminalBackend, StreamBytes) {
  struct Case {
    const char* name;
    std::function<void(Console&)> run;
    std::string bytes;  // between the set-up and the end of the run
  };
  const Case cases[] = {
      {"default colours need no code",
       [](Console& c) {
         ConsoleWrite(c, "ab");
         ConsoleWriteLine(c);
       },
       "ab\r\n"},
      // On the terminal's own background, white is its own text colour in
      // bold, and light grey its own text colour.
      {"a code only when the colour changes",
       [](Console& c) {
         ConsoleWrite(c, "a");
         ConsoleSetForeground(c, 15);
         ConsoleWrite(c, "b");
         ConsoleSetForeground(c, 15);
         ConsoleWrite(c, "c");
         ConsoleSetForeground(c, 7);
         ConsoleWrite(c, "d");
         ConsoleSetForeground(c, 14);
         ConsoleWrite(c, "e");
         ConsoleWriteLine(c);
       },
       "a\x1b[1mbc\x1b[22md\x1b[93me\r\n"},
      {"a colour set but never written sends nothing",
       [](Console& c) {
         ConsoleSetForeground(c, 14);
         ConsoleWriteLine(c);
         ConsoleSetForeground(c, 15);
         ConsoleWrite(c, "x");
         ConsoleWriteLine(c);
       },
       "\r\n\x1b[1mx\r\n"},
      {"both colours in one code",
       [](Console& c) {
         ConsoleSetForeground(c, 14);
         ConsoleSetBackground(c, 4);
         ConsoleWrite(c, "x");
         ConsoleSetBackground(c, 0);
         ConsoleWrite(c, "y");
         ConsoleWriteLine(c);
       },
       "\x1b[93;41mx\x1b[49my\r\n"},
      {"the PC's black background is the terminal's own, never 40",
       [](Console& c) {
         ConsoleSetBackground(c, 0);
         ConsoleSetForeground(c, 7);
         ConsoleWrite(c, "g");
         ConsoleSetForeground(c, 15);
         ConsoleWrite(c, "w");
         ConsoleSetBackground(c, 1);
         ConsoleWrite(c, "b");
         ConsoleSetBackground(c, 0);
         ConsoleWrite(c, "w");
         ConsoleWriteLine(c);
       },
       "g\x1b[1mw\x1b[22;97;44mb\x1b[1;39;49mw\r\n"},
      {"the four controls act",
       [](Console& c) {
         ConsoleWrite(c, "bell\a cr\r bs\b lf\nend");
         ConsoleWriteLine(c);
       },
       "bell\a cr\r bs\b lf\033Dend\r\n"},
      {"control and high bytes are glyphs",
       [](Console& c) {
         ConsoleWrite(c, std::string("\x00\x1b]0;t\x1b[31m\x9b\x7f\xff", 14));
         ConsoleWriteLine(c);
       },
       " \u2190]0;t\u2190[31m\u00A2\u2302\u00A0\r\n"},
      {"a write past column 80 breaks the line there",
       [](Console& c) {
         ConsoleWrite(c, std::string(83, 'x'));
         ConsoleWriteLine(c);
       },
       std::string(80, 'x') + "\r\nxxx\r\n"},
      {"exactly 80 columns and a line break leave a blank row",
       [](Console& c) {
         ConsoleWrite(c, std::string(80, 'y'));
         ConsoleWriteLine(c);
         ConsoleWrite(c, "z");
         ConsoleWriteLine(c);
       },
       std::string(80, 'y') + "\r\n\r\nz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalConsole t;
    c.run(t.console);
    ConsoleFinish(t.console);
    EXPECT_EQ(t.Take(), c.bytes + std::string(RestoreMain));
  }
}

TEST(TerminalBackend, NoByteOfTheTextReachesTheTerminalAsAControl) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != 7 && b != 8 && b != 10 && b != 13) all.push_back(static_cast<char>(b));
  }
  TerminalConsole t;
  ConsoleWrite(t.console, all);
  ConsoleFinish(t.console);
  const std::string bytes = t.Take();
  const std::string body = bytes.substr(0, bytes.size() - RestoreMain.size() - 2);
  ASSERT_EQ(bytes.substr(bytes.size() - RestoreMain.size() - 2), std::string(RestoreMain) + "\r\n");
  // The only controls are the breaks at column 80 (252 glyphs: three of them).
  std::string expected;
  for (std::size_t i = 0; i < all.size(); ++i) {
    expected += Cp437Glyph(static_cast<std::uint8_t>(all[i]));
    if ((i + 1) % 80 == 0) expected += "\r\n";
  }
  EXPECT_EQ(body, expected);

  TerminalEmulator term(80, 25);
  term.Feed(bytes);  // fails on any control byte or sequence it does not know
  EXPECT_EQ(term.At(1, 1).glyph, U' ');
  EXPECT_EQ(term.At(24, 1).glyph, U'\u2190');  // byte 27 (four controls left out before it)
  EXPECT_EQ(term.bells(), 0);
}

// In an 8-bit locale every byte, on the normal screen and on the page, goes
// out as one byte of the terminal's set, and none in 0x80..0x9F.
TEST(TerminalBackend, GlyphsGoOutInTheTerminalsCharacterSet) {
  struct Case {
    const char* codeset;
    unsigned char highest;  // the highest byte the set may send
  };
  for (const Case& c : {Case{"ANSI_X3.4-1968", 0x7E}, Case{"ISO-8859-1", 0xFF}}) {
    const char* codeset = c.codeset;
    SCOPED_TRACE(codeset);
    FakeWindow window({80, 25});
    std::string written;
    OutputSink sink(written);
    const GlyphSet glyphs = GlyphSet::ForCodeset(codeset);
    TerminalBackend backend(sink, window, nullptr, glyphs);
    testing::ScriptedKeyboard keys;
    Console console(backend, keys);
    std::string all;
    for (int b = 0; b < 256; ++b) {
      if (b != 7 && b != 8 && b != 10 && b != 13) all.push_back(static_cast<char>(b));
    }
    ConsoleWrite(console, all);
    const std::size_t normal = written.size();
    ConsoleClear(console);
    ConsoleMoveTo(console, 1, 1);
    ConsoleWrite(console, all.substr(all.size() - 128));  // 128..255
    ConsoleFinish(console);
    std::string expected;
    for (char b : all) expected += glyphs[static_cast<std::uint8_t>(b)];
    std::string shown;
    for (char b : written.substr(0, normal)) {
      if (b != '\r' && b != '\n') shown.push_back(b);
    }
    EXPECT_EQ(shown, expected);
    for (std::size_t i = 0; i < written.size(); ++i) {
      const auto b = static_cast<unsigned char>(written[i]);
      ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "byte " << int{b} << " at " << i;
      ASSERT_LE(b, c.highest) << "at " << i;
    }
    std::string page;
    for (int b = 128; b < 208; ++b) page += glyphs[static_cast<std::uint8_t>(b)];
    EXPECT_NE(written.find(page, normal), std::string::npos) << "the page's first row";
  }
}

TEST(TerminalBackend, TheLayoutIsTheModelsAndANarrowTerminalCutsRowsShort) {
  struct Case {
    int columns;
    int rows;
  };
  for (const Case& size : {Case{80, 25}, Case{120, 30}, Case{60, 25}, Case{40, 10}}) {
    SCOPED_TRACE(::testing::Message() << size.columns << "x" << size.rows);
    TerminalConsole t({size.columns, size.rows});
    ConsoleWrite(t.console, "Filename: " + std::string(70, 'n'));
    ConsoleWriteLine(t.console);
    ConsoleWrite(t.console, "Size: 38 bytes");
    ConsoleWriteLine(t.console);
    ConsoleWrite(t.console, "ab\ncd");
    ConsoleWriteLine(t.console);
    TerminalEmulator term(size.columns, size.rows);
    term.Feed(t.Take());
    const int shown = std::min(size.columns, 80);
    std::u32string first = U"Filename: " + std::u32string(static_cast<std::size_t>(shown - 10), U'n');
    first += std::u32string(static_cast<std::size_t>(size.columns - shown), U' ');
    EXPECT_TRUE(term.RowText(1) == first);
    EXPECT_EQ(term.At(1, 2).glyph, U' ');  // the row the break at column 80 leaves
    EXPECT_EQ(term.At(1, 3).glyph, U'S');
    if (size.rows > 5) {
      // A text's line feed keeps the column.
      EXPECT_EQ(term.At(2, 4).glyph, U'b');
      EXPECT_EQ(term.At(3, 5).glyph, U'c');
      EXPECT_EQ(term.At(4, 5).glyph, U'd');
      EXPECT_EQ(term.row(), 6);
    }
    EXPECT_EQ(term.column(), 1);
  }
}

// The normal screen's rows as a terminal of this width shows them: the
// model's cells that fit, then blanks. The terminal has the model's 25 rows,
// so that both scroll alike.
void ExpectShowsNormalRows(const TerminalEmulator& term, const Screen& screen, int columns) {
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const char32_t expected = c <= ScreenColumns ? GlyphOf(screen.At(c, r).byte) : U' ';
      ASSERT_EQ(term.At(c, r).glyph, expected) << "column " << c << ", row " << r;
    }
  }
}

// Rows that pass a narrow terminal's edge in every way a write can: a long
// run of different glyphs, the ranking's bar with its count after the edge,
// bar cells written one by one, and a return, backspaces and a line feed
// taken while the cursor is past the edge.
void WriteRowsPastTheEdge(Console& console) {
  std::string distinct;
  for (int k = 0; k < 83; ++k) distinct.push_back(static_cast<char>('!' + k));
  ConsoleWrite(console, distinct);
  ConsoleWriteLine(console);
  ConsoleWrite(console, "        the " + std::string(64, '\xf0') + " 345");
  ConsoleWriteLine(console);
  for (int k = 0; k < 78; ++k) ConsoleWriteByte(console, static_cast<unsigned char>(k % 2 == 0 ? 240 : 186));
  ConsoleWrite(console, "12");
  ConsoleWriteLine(console);
  ConsoleWrite(console, std::string(70, 'r') + "\rR");
  ConsoleWriteLine(console);
  ConsoleWrite(console, std::string(65, 'b') + "\b\b\b\b\b\b\b\b\b\bXYZ");
  ConsoleWriteLine(console);
  ConsoleWrite(console, std::string(45, 'f') + "\b\bBC");
  ConsoleWriteLine(console);
  ConsoleWrite(console, std::string(70, 'l') + "\n\b\b\b\b\b\b\b\b\b\b\b\b\bdown");
  ConsoleWriteLine(console);
}

TEST(TerminalBackend, ANarrowTerminalShowsTheCellsThatFitAndNothingPastItsEdge) {
  for (const int columns : {80, 60, 59, 40, 100}) {
    SCOPED_TRACE(::testing::Message() << columns << " columns");
    TerminalConsole t({columns, ScreenRows});
    TerminalEmulator term(columns, ScreenRows);
    WriteRowsPastTheEdge(t.console);
    ConsoleSetForeground(t.console, 15);
    WriteRowsPastTheEdge(t.console);
    term.Feed(t.Take());
    ExpectShowsNormalRows(term, t.console.screen(), columns);
    EXPECT_EQ(term.column(), t.console.screen().column);
    EXPECT_EQ(term.row(), t.console.screen().row);
  }
}

// A terminal that wraps as soon as its last column is written (no xenl):
// that column stays unwritten, so that no row folds and no page scrolls.
TEST(TerminalBackend, WhereTheWrapIsNotDeferredTheLastColumnIsLeftUnwritten) {
  for (const int columns : {80, 60}) {
    SCOPED_TRACE(::testing::Message() << columns << " columns");
    TerminalConsole t({columns, ScreenRows}, TerminalFeatures{.deferredWrap = false});
    TerminalEmulator term(columns, ScreenRows, false);
    WriteRowsPastTheEdge(t.console);
    term.Feed(t.Take());
    Screen cut = t.console.screen();
    for (int r = 1; r <= ScreenRows; ++r) cut.At(columns, r).byte = ' ';
    ExpectShowsNormalRows(term, cut, columns);
    EXPECT_EQ(term.row(), t.console.screen().row);

    DrawChartLikePage(t.console);
    ConsoleReadKey(t.console);
    term.Feed(t.Take());
    EXPECT_EQ(term.scrolls(), 0);
    EXPECT_EQ(term.At(1, 1).glyph, U'\u2584');
    EXPECT_EQ(term.At(columns, ScreenRows).glyph, U' ');
  }
}

TEST(TerminalBackend, AWindowChangeCutsTheWritesAfterItAtTheNewWidth) {
  TerminalConsole t({80, ScreenRows});
  // Each terminal is fed the writes made while the window had its width.
  TerminalEmulator wide(80, ScreenRows);
  TerminalEmulator narrow(60, ScreenRows);
  const std::string row = "the " + std::string(70, '\xf0') + " 345";
  ConsoleWrite(t.console, row);
  ConsoleWriteLine(t.console);
  wide.Feed(t.Take());
  EXPECT_TRUE(wide.RowText(1) == U"the " + std::u32string(70, U'\u2261') + U" 345  ");

  t.window.Resize({60, ScreenRows});
  ConsoleWrite(t.console, row);
  ConsoleWriteLine(t.console);
  narrow.Feed(t.Take());
  EXPECT_TRUE(narrow.RowText(1) == U"the " + std::u32string(56, U'\u2261'));

  // Wider again: the whole row shows once more.
  t.window.Resize({80, ScreenRows});
  ConsoleWrite(t.console, row);
  ConsoleWriteLine(t.console);
  wide.Feed(t.Take());
  EXPECT_TRUE(wide.RowText(2) == U"the " + std::u32string(70, U'\u2261') + U" 345  ");
  // Asked once at the start and once per change, not per write.
  EXPECT_EQ(t.window.reads, 3);
}

TEST(TerminalBackend, APageIsTheModelsGridOnTheAlternateScreen) {
  struct Case {
    int columns;
    int rows;
  };
  for (const Case& size :
       {Case{80, 25}, Case{100, 40}, Case{132, 43}, Case{60, 20}, Case{60, 30}, Case{80, 24}, Case{20, 5}}) {
    SCOPED_TRACE(::testing::Message() << size.columns << "x" << size.rows);
    TerminalConsole t({size.columns, size.rows});
    TerminalEmulator term(size.columns, size.rows);
    ConsoleWrite(t.console, "Report line");
    ConsoleWriteLine(t.console);
    ConsoleWrite(t.console, "Question ? ");
    t.keys.events.push_back({false, 'y'});
    ASSERT_EQ(ConsoleReadKey(t.console), 'y');
    DrawChartLikePage(t.console);
    t.keys.events.push_back({false, 'k'});
    ConsoleReadKey(t.console);
    term.Feed(t.Take());

    EXPECT_TRUE(term.onAlternate());
    EXPECT_TRUE(term.autoWrap());
    EXPECT_FALSE(term.cursorVisible()) << "a block cursor would stand on the page's corner";
    EXPECT_EQ(term.scrolls(), 0);
    ExpectShowsPage(term, t.console.screen(), size.columns, size.rows);
    ExpectSurround(term, size.columns, size.rows, 44);
    EXPECT_EQ(term.column(), 1);
    EXPECT_EQ(term.row(), 1);

    // The page ends blank, grey on black; the end of the run shows the reports again.
    ConsoleSetForeground(t.console, 7);
    ConsoleSetBackground(t.console, 0);
    ConsoleClear(t.console);
    ConsoleFinish(t.console);
    term.Feed(t.Take());
    EXPECT_FALSE(term.onAlternate());
    EXPECT_TRUE(term.autoWrap());
    EXPECT_TRUE(term.cursorVisible());
    EXPECT_EQ(term.fg(), 39);
    EXPECT_EQ(term.bg(), 49);
    EXPECT_EQ(term.At(1, 1).glyph, U'R');
    EXPECT_EQ(term.At(1, 2).glyph, U'Q');
    // A line of its own for the shell's prompt, after the question.
    EXPECT_EQ(term.row(), 3);
    EXPECT_EQ(term.column(), 1);
  }
}

// A terminal without an alternate screen (the Linux console): the page is
// drawn over the reports, and after it the reports are drawn again as the
// model held them, colours and cursor included.
TEST(TerminalBackend, WithoutAnAlternateScreenTheReportsAreDrawnAgainAfterThePage) {
  for (const TerminalSize size : {TerminalSize{80, 25}, TerminalSize{60, 20}}) {
    SCOPED_TRACE(::testing::Message() << size.columns << "x" << size.rows);
    TerminalConsole t(size, TerminalFeatures{.alternateScreen = false});
    TerminalEmulator term(size.columns, ScreenRows);
    ConsoleSetForeground(t.console, 15);
    WriteRowsPastTheEdge(t.console);
    ConsoleSetForeground(t.console, 7);
    ConsoleWrite(t.console, "Question ? ");
    const Screen reports = t.console.screen();
    t.keys.events.push_back({false, 'y'});
    ConsoleReadKey(t.console);
    DrawChartLikePage(t.console);
    t.keys.events.push_back({false, 'k'});
    ConsoleReadKey(t.console);
    term.Feed(t.Take());
    EXPECT_FALSE(term.onAlternate());
    ExpectShowsPage(term, t.console.screen(), size.columns, size.rows);
    EXPECT_EQ(t.hooks.restore, "\x1b[0m\x1b[H\x1b[2J\x1b[?25h") << "a signal on the page wipes it";

    ConsoleSetForeground(t.console, 7);
    ConsoleSetBackground(t.console, 0);
    ConsoleClear(t.console);
    ConsoleFinish(t.console);
    const std::string end = t.Take();
    EXPECT_EQ(end.find("\x1b[?1049"), std::string::npos);
    term.Feed(end);
    ExpectShowsPage(term, reports, size.columns, size.rows);
    // A line of its own for the shell's prompt, after the question.
    EXPECT_EQ(term.row(), std::min(reports.row, size.rows) + 1);
    EXPECT_EQ(term.column(), 1);
    EXPECT_EQ(term.fg(), 39);
    EXPECT_EQ(term.bg(), 49);
  }
}

// The reports, the letter chart's kind of page and its end, as a run has them.
void ReportsAndPage(TerminalConsole& t) {
  ConsoleWrite(t.console, "Filename: ");
  ConsoleSetForeground(t.console, 15);
  ConsoleWrite(t.console, "cat.txt");
  ConsoleSetForeground(t.console, 7);
  ConsoleWriteLine(t.console);
  ConsoleWrite(t.console, "the ");
  ConsoleSetForeground(t.console, 14);
  ConsoleWrite(t.console, "\xf0\xf0");
  ConsoleSetForeground(t.console, 7);
  ConsoleWrite(t.console, " 3");
  ConsoleWriteLine(t.console);
  ConsoleWrite(t.console, "Question ? ");
  ConsoleReadKey(t.console);
  DrawChartLikePage(t.console);
  ConsoleReadKey(t.console);
  ConsoleSetForeground(t.console, 7);
  ConsoleSetBackground(t.console, 0);
  ConsoleClear(t.console);
  ConsoleFinish(t.console);
}

// Without colour (NO_COLOR, a terminal of fewer than 8), the same screens
// with no SGR code at all: the page's corner, blue on blue, is the blank it
// looks, and its cursor is hidden all the same.
TEST(TerminalBackend, WithoutColourTheScreensAreTheGlyphsAlone) {
  for (const bool alternate : {true, false}) {
    SCOPED_TRACE(alternate ? "alternate screen" : "no alternate screen");
    TerminalConsole t({80, 25}, TerminalFeatures{.alternateScreen = alternate}, ColourMode::None);
    EXPECT_EQ(t.hooks.restore, "\x1b[?25h");
    TerminalEmulator term(80, 25);
    t.keys.onWait = [&] {
      term.Feed(t.Take());
      if (!t.console.paging()) return;
      EXPECT_EQ(term.At(1, 1).glyph, U' ');
      EXPECT_EQ(term.At(3, 23).glyph, U'\u2551');
      EXPECT_EQ(term.At(1, 24).glyph, U'a');
      EXPECT_EQ(term.At(7, 25).glyph, U'U');
      EXPECT_FALSE(term.cursorVisible());
    };
    ReportsAndPage(t);
    term.Feed(t.Take());
    for (std::size_t at = t.written.find("\x1b["); at != std::string::npos;
         at = t.written.find("\x1b[", at + 1)) {
      const std::size_t end = t.written.find_first_of("ABCDGHJKlhm", at + 2);
      ASSERT_NE(end, std::string::npos);
      EXPECT_NE(t.written[end], 'm') << "an SGR code at " << at;
    }
    EXPECT_EQ(term.At(11, 1).glyph, U'c');
    EXPECT_TRUE(term.cursorVisible());
  }
}

// A terminal that shows 24-bit colour gets the page in the PC palette's own
// RGB; the normal screen keeps the terminal's own colours and palette.
TEST(TerminalBackend, WithTrueColourThePageIsInThePcsOwnColours) {
  TerminalConsole t({80, 25}, {}, ColourMode::TrueColour);
  TerminalEmulator term(80, 25);
  Screen page;
  t.keys.onWait = [&] {
    term.Feed(t.Take());
    if (t.console.paging()) page = t.console.screen();
    if (t.console.paging()) ExpectShowsPage(term, page, 80, 25, ColourMode::TrueColour);
  };
  ReportsAndPage(t);
  EXPECT_EQ(page.At(3, 23).byte, 186);
  const std::string bytes = t.written;
  EXPECT_NE(bytes.find("\x1b[1;1H\x1b[38;2;0;0;170m\u2584"), std::string::npos) << "the corner";
  EXPECT_NE(bytes.find("\x1b[38;2;170;170;170mUpcase"), std::string::npos) << "the caption";
  EXPECT_NE(bytes.find("\x1b[38;2;255;255;85m\u2551"), std::string::npos) << "a bar";
  EXPECT_NE(bytes.find("Filename: \x1b[1mcat.txt\r\n\x1b[22mthe "), std::string::npos) << "the name";
  EXPECT_NE(bytes.find("the \x1b[93m\u2261\u2261\x1b[39m 3"), std::string::npos) << "the ranking's bar";
}

// What is sent on the terminal's own background: no light grey, white or
// black of the palette (37, 97, 40), which vanish on a light or dark one;
// on the page the palette's blue (44).
TEST(TerminalBackend, TheTerminalsOwnBackgroundGetsItsOwnColours) {
  TerminalConsole t;
  ReportsAndPage(t);
  const std::string bytes = t.written;
  const std::size_t page = bytes.find(TerminalOutput::EnterAlternate);
  ASSERT_NE(page, std::string::npos);
  for (const std::string_view code : {"37", "97", "40"}) {
    SCOPED_TRACE(code);
    // The reports, and the page cleared to grey on black at its end.
    for (const std::string& part :
         {bytes.substr(0, page), bytes.substr(bytes.rfind(TerminalOutput::HideCursor))}) {
      EXPECT_EQ(part.find("\x1b[" + std::string(code) + "m"), std::string::npos);
      EXPECT_EQ(part.find(";" + std::string(code) + "m"), std::string::npos);
      EXPECT_EQ(part.find("\x1b[" + std::string(code) + ";"), std::string::npos);
    }
  }
  EXPECT_NE(bytes.find("44m", page), std::string::npos);
}

TEST(TerminalBackend, ThePageSequencesAreSentOnce) {
  TerminalConsole t;
  DrawChartLikePage(t.console);
  ConsoleReadKey(t.console);
  ConsoleSetBackground(t.console, 0);
  ConsoleClear(t.console);
  ConsoleFinish(t.console);
  const std::string bytes = t.Take();
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto p = bytes.find(what); p != std::string::npos; p = bytes.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\x1b[?1049h"), 1u);
  EXPECT_EQ(count("\x1b[?1049l"), 1u);
  EXPECT_LT(bytes.find("\x1b[?1049h"), bytes.find("\x1b[?1049l"));
}

TEST(TerminalBackend, AfterTheFirstDrawingOnlyChangesAreSent) {
  TerminalConsole t;
  ConsoleSetBackground(t.console, 1);
  ConsoleSetForeground(t.console, 15);
  ConsoleClear(t.console);
  const std::string first = t.Take();
  // Every cell is written, so cleared cells show their colour on any terminal.
  EXPECT_NE(first.find(std::string(80, ' ')), std::string::npos);

  ConsoleMoveTo(t.console, 5, 3);
  ConsoleWrite(t.console, "Hi");
  EXPECT_EQ(t.Take(), "\x1b[3;5HHi") << "the cursor stays hidden on the page";

  ConsoleMoveTo(t.console, 1, 1);
  ConsoleFlush(t.console);
  EXPECT_EQ(t.Take(), "\x1b[1;1H");
  ConsoleFlush(t.console);
  EXPECT_EQ(t.Take(), "");
}

TEST(TerminalBackend, RedrawShowsThePageWhateverTheTerminalShowsNow) {
  TerminalConsole t;
  TerminalEmulator term(80, 25);
  DrawChartLikePage(t.console);
  t.keys.events.push_back({true, 0});  // continued after a stop
  t.keys.events.push_back({false, 'k'});
  ConsoleReadKey(t.console);
  const std::string bytes = t.Take();
  // Garble the alternate screen between the first drawing and the redraw.
  const std::size_t redraw = bytes.rfind("\x1b[0m");
  ASSERT_NE(redraw, std::string::npos);
  term.Feed(bytes.substr(0, redraw));
  term.Feed("\x1b[31;42m\x1b[5;5Hgarbage\x1b[?7l");
  term.Feed(bytes.substr(redraw));
  ExpectShowsPage(term, t.console.screen(), 80, 25);
  EXPECT_FALSE(term.autoWrap()) << "a mode the page does not need was changed";
}

// The window shrunk while the page waits for its key, then grown back: the
// terminal lost what did not fit, so the page is drawn whole again each
// time, clipped to the size of the moment.
TEST(TerminalBackend, AResizeWhileAKeyIsAwaitedDrawsThePageAgainWithinTheNewSize) {
  TerminalConsole t;
  TerminalEmulator term(80, 25);
  DrawChartLikePage(t.console);
  ConsoleFlush(t.console);
  term.Feed(t.Take());
  ExpectShowsPage(term, t.console.screen(), 80, 25);
  const TerminalSize sizes[] = {{40, 12}, {80, 25}, {60, 30}, {80, 25}};
  for (std::size_t i = 0; i < std::size(sizes); ++i) t.keys.events.push_back({false, 0, true});
  t.keys.events.push_back({false, 'k'});
  std::size_t waits = 0;
  t.keys.onWait = [&] {
    // What came since the last wait was drawn for the size before it.
    if (waits > 0) {
      const TerminalSize& size = sizes[waits - 1];
      SCOPED_TRACE(::testing::Message() << size.columns << "x" << size.rows);
      term.Feed(t.Take());
      ExpectShowsPage(term, t.console.screen(), size.columns, size.rows);
      ExpectSurround(term, size.columns, size.rows, 44);
      EXPECT_EQ(term.column(), 1);
      EXPECT_EQ(term.row(), 1);
      EXPECT_FALSE(term.cursorVisible());
    }
    if (waits < std::size(sizes)) {
      term.Resize(sizes[waits].columns, sizes[waits].rows);
      t.window.Resize(sizes[waits]);
    }
    ++waits;
  };
  EXPECT_EQ(ConsoleReadKey(t.console), 'k');
  EXPECT_EQ(waits, std::size(sizes) + 1);
}

// Continued after a stop at a question (Ctrl-Z, then fg; or SIGSTOP and
// SIGCONT, which the guard does not see), the question's row is written
// again up to the cursor, over what the shell wrote meanwhile, in its
// colours; the key is read after it.
TEST(TerminalBackend, AfterAStopAQuestionIsShownAgain) {
  for (const bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "a stop the guard saw" : "SIGSTOP");
    TerminalConsole t;
    TerminalEmulator term(80, 25);
    ConsoleWrite(t.console, "Report");
    ConsoleWriteLine(t.console);
    ConsoleSetForeground(t.console, 15);
    ConsoleWrite(t.console, "Go on");
    ConsoleSetForeground(t.console, 7);
    ConsoleWrite(t.console, " (Y/N) ? ");
    term.Feed(t.Take());
    t.keys.events.push_back({true, 0});
    t.keys.events.push_back({false, 'y'});
    int waits = 0;
    t.keys.onWait = [&] {
      if (waits++ == 0) {
        if (guarded) {
          term.Feed(t.hooks.restore);
          ++t.hooks.suspensions;
        }
        term.Feed("\r\n[1] + Stopped\r\n$ fg\r\n");
        return;
      }
      term.Feed(t.Take());
      EXPECT_EQ(term.RowText(5).substr(0, 16), U"Go on (Y/N) ?   ");
      EXPECT_TRUE(term.At(1, 5).bold);
      EXPECT_FALSE(term.At(6, 5).bold);
      EXPECT_EQ(term.column(), 15);
      EXPECT_EQ(term.row(), 5);
    };
    EXPECT_EQ(ConsoleReadKey(t.console), 'y');
    EXPECT_EQ(waits, 2);
  }
}

// On the normal screen a resize leaves what was written as it is.
TEST(TerminalBackend, AResizeAtAQuestionSendsNothing) {
  TerminalConsole t;
  ConsoleWrite(t.console, "Go on ? ");
  t.Take();
  t.keys.events.push_back({false, 0, true});
  t.keys.events.push_back({false, 'y'});
  t.keys.onWait = [&] { t.window.Resize({40, 12}); };
  EXPECT_EQ(ConsoleReadKey(t.console), 'y');
  EXPECT_EQ(t.Take(), "");
}

TEST(TerminalBackend, AfterAStopPutTheTerminalBackItIsSetUpAgain) {
  // On a page: the stop left the alternate screen; the next drawing enters it again.
  {
    TerminalConsole t;
    TerminalEmulator term(80, 25);
    DrawChartLikePage(t.console);
    ConsoleFlush(t.console);
    term.Feed(t.Take());
    term.Feed(t.hooks.restore);  // what the stop handler writes
    ++t.hooks.suspensions;
    term.Feed("$ fg\r\n");
    ASSERT_FALSE(term.onAlternate());
    ConsoleMoveTo(t.console, 40, 12);
    ConsoleWriteByte(t.console, static_cast<unsigned char>('*'));
    ConsoleFlush(t.console);
    term.Feed(t.Take());
    EXPECT_TRUE(term.onAlternate());
    EXPECT_TRUE(term.autoWrap());
    ExpectShowsPage(term, t.console.screen(), 80, 25);
    ConsoleFinish(t.console);
    term.Feed(t.Take());
    EXPECT_FALSE(term.onAlternate());
  }
  // On the normal screen: the colour in force is set again, and auto-wrap
  // stays on.
  {
    TerminalConsole t;
    TerminalEmulator term(80, 25);
    ConsoleSetForeground(t.console, 15);
    ConsoleWrite(t.console, "white ");
    term.Feed(t.Take());
    term.Feed(t.hooks.restore);
    ++t.hooks.suspensions;
    ConsoleWrite(t.console, "still white");
    term.Feed(t.Take());
    EXPECT_TRUE(term.autoWrap());
    EXPECT_EQ(term.At(7, 1).glyph, U's');
    EXPECT_TRUE(term.At(7, 1).bold);
  }
}

TEST(TerminalBackend, TheRestoreBytesFollowWhatWasChanged) {
  TerminalConsole t;
  EXPECT_EQ(t.hooks.restore, RestoreMain);
  ConsoleWrite(t.console, "text");
  EXPECT_EQ(t.hooks.restore, RestoreMain);
  DrawChartLikePage(t.console);
  EXPECT_EQ(t.hooks.restore, RestorePage);
  EXPECT_EQ(t.backend.RestoreSequence(), RestorePage);
  ConsoleFinish(t.console);
  EXPECT_EQ(t.hooks.restore, "");
  EXPECT_EQ(t.hooks.depth, 0);

  // Replayed on the page, they give back the normal screen as it was.
  TerminalConsole u;
  TerminalEmulator term(80, 25);
  ConsoleWrite(u.console, "report");
  DrawChartLikePage(u.console);
  ConsoleFlush(u.console);
  term.Feed(u.Take());
  term.Feed(u.hooks.restore);
  EXPECT_FALSE(term.onAlternate());
  EXPECT_TRUE(term.autoWrap());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.fg(), 39);
  EXPECT_EQ(term.At(1, 1).glyph, U'r');
}

// What was not sent is dropped; a line in progress is ended, so that the
// failure report (on standard error, often the same terminal) is not glued to it.
TEST(TerminalBackend, AbandonPutsTheTerminalBackAndShowsNothingMore) {
  struct Case {
    const char* name;
    std::string_view shown;
    bool page;
    std::string restore;
  };
  const Case cases[] = {
      {"line in progress", "shown", false, std::string(RestoreMain) + "\r\n"},
      {"line ended", "shown\r\n", false, std::string(RestoreMain)},
      {"page over a line in progress", "shown", true, std::string(RestorePage) + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalConsole t;
    ConsoleWrite(t.console, c.shown);
    if (c.page) DrawChartLikePage(t.console);
    ConsoleFlush(t.console);
    t.Take();
    ConsoleWriteByte(t.console, static_cast<unsigned char>('X'));  // pending, never flushed
    ConsoleAbandon(t.console);
    EXPECT_EQ(t.Take(), c.restore);
    EXPECT_EQ(t.hooks.restore, "");
    ConsoleAbandon(t.console);
    ConsoleFinish(t.console);
    EXPECT_EQ(t.Take(), "");
  }
}

// The sink gave up on a failed write, but its descriptor may take bytes
// again (a terminal after a passing failure): the restore bytes go to it
// directly, with the line ended, and nothing of what was pending.
TEST(TerminalBackend, AbandonAfterTheOutputFailedStillPutsTheTerminalBack) {
  struct Case {
    const char* name;
    bool page;
    bool takesBytesAgain;
    std::string written;
  };
  const Case cases[] = {
      {"on the normal screen", false, true, std::string(RestoreMain) + "\r\n"},
      {"on a page", true, true, std::string(RestorePage) + "\r\n"},
      {"an output that stays broken", false, false, ""},
  };
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Pipe broken;
    broken.CloseRead();
    const int fd = ::dup(broken.write());
    ASSERT_GE(fd, 0);
    OutputSink sink(fd);
    FakeWindow window({80, 25});
    const std::string unused;
    RecordingHooks hooks(unused);
    TerminalBackend backend(sink, window, &hooks);
    testing::ScriptedKeyboard keys;
    Console console(backend, keys);
    EXPECT_THROW(ConsoleWrite(console, "Reading file: a.txt ... "), IoFailure);
    ASSERT_TRUE(sink.failed());
    if (c.page) DrawChartLikePage(console);
    ConsoleWriteByte(console, static_cast<unsigned char>('X'));  // pending, never sent

    testing::Pipe working;
    if (c.takesBytesAgain) {
      ASSERT_EQ(::dup2(working.write(), fd), fd);
    }
    EXPECT_NO_THROW(ConsoleAbandon(console));
    EXPECT_EQ(hooks.restore, "");
    EXPECT_NO_THROW(ConsoleAbandon(console));
    ::close(fd);
    working.CloseWrite();
    EXPECT_EQ(working.Read(200), c.written);
  }
  std::signal(SIGPIPE, previous);
}

// The guard keeps the restore bytes in a buffer of fixed size, for its
// handlers: the build checks that the longest the backend can publish fits
// (TerminalBackend::LongestRestore), and here that they are that long: a
// progress text of the most cells, each in the longest colour code and glyph.
TEST(TerminalBackend, TheLongestRestoreBytesAreAProgressTextOfTheMostCells) {
  TerminalConsole t;
  Screen screen = t.console.screen();
  for (int c = 1; c <= static_cast<int>(ProgressOverlay::Capacity); ++c) screen.At(c, 1) = Cell{186, 15, 15};
  t.backend.Progress(screen, std::string(ProgressOverlay::Capacity, '9'));
  EXPECT_EQ(t.hooks.restore.size(), TerminalBackend::LongestRestore);
  EXPECT_EQ(t.hooks.restore, t.backend.RestoreSequence());
}

// A long step's share done shows after the cursor once the step has lasted a
// second, is rewritten in place, and the next output erases it first: the
// terminal ends as it would have without it.
TEST(TerminalBackend, ALongStepShowsItsShareDoneUntilTheNextOutput) {
  using std::chrono::milliseconds;
  const std::string blank = "\x1b[0m ";
  TerminalConsole t;
  ConsoleWrite(t.console, "Reading file: x ... ");
  const std::string announcement = t.Take();
  ConsoleProgress(t.console, 0, 200);
  t.now += milliseconds(500);
  ConsoleProgress(t.console, 30, 200);
  EXPECT_EQ(t.Take(), "") << "shown in the first second";
  t.now += milliseconds(500);
  ConsoleProgress(t.console, 74, 200);
  EXPECT_EQ(t.Take(), "37%\b\b\b");
  // A signal now would erase it before putting the terminal back.
  EXPECT_EQ(t.hooks.restore, blank + blank + blank + "\b\b\b" + std::string(RestoreMain));
  t.now += milliseconds(300);
  ConsoleProgress(t.console, 200, 200);
  EXPECT_EQ(t.Take(), "100%\b\b\b\b");
  t.now += milliseconds(300);
  ConsoleProgress(t.console, 10, 2000);
  EXPECT_EQ(t.Take(), "0%  \b\b\b\b") << "a shorter figure leaves no digits of the longer one";
  ConsoleWrite(t.console, "Done.");
  EXPECT_EQ(t.Take(), "  \b\bDone.");
  EXPECT_EQ(t.hooks.restore, RestoreMain);

  TerminalEmulator with(80, 25);
  with.Feed(t.written);
  TerminalEmulator without(80, 25);
  without.Feed(announcement + "Done.");
  EXPECT_EQ(with.RowText(1), without.RowText(1));
  EXPECT_EQ(with.column(), without.column());
}

// A file whose size is not known (a pipe) shows the bytes read so far.
TEST(TerminalBackend, ALongStepOfUnknownTotalShowsTheAmountDone) {
  using std::chrono::milliseconds;
  TerminalConsole t;
  ConsoleWrite(t.console, "Reading file: - ... ");
  t.Take();
  ConsoleProgress(t.console, 0, UnknownTotal);
  t.now += milliseconds(1000);
  ConsoleProgress(t.console, 640000, UnknownTotal);
  EXPECT_EQ(t.Take(), "640 kB\b\b\b\b\b\b");
  t.now += milliseconds(300);
  ConsoleProgress(t.console, 12000000, UnknownTotal);
  EXPECT_EQ(t.Take(), "12 MB \b\b\b\b\b\b");
  ConsoleWrite(t.console, "Done.");
  EXPECT_EQ(t.Take(), "     \b\b\b\b\bDone.");
}

TEST(TerminalBackend, TheShareDoneShowsOnlyWhereItEndsBeforeTheLastColumn) {
  using std::chrono::milliseconds;
  const struct {
    int columns;
    int written;  // cells before the cursor
    bool shown;
  } cases[] = {
      {80, 76, true},                                      // "50%" in 77..79
      {80, 77, false},                                     // would reach column 80
      {30, 26, true},  {30, 27, false}, {100, 77, false},  // the model's 80 columns bound it too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns, " << c.written << " written");
    TerminalConsole t({c.columns, 25});
    ConsoleWrite(t.console, std::string(static_cast<std::size_t>(c.written), 'x'));
    t.Take();
    ConsoleProgress(t.console, 0, 2);
    t.now += milliseconds(2000);
    ConsoleProgress(t.console, 1, 2);
    EXPECT_EQ(t.Take(), c.shown ? "50%\b\b\b" : "");
    ConsoleWriteLine(t.console);
    EXPECT_EQ(t.Take(), c.shown ? "   \b\b\b\r\n" : "\r\n");
  }
}

// Cells a narrowed window no longer has are not written: with auto-wrap on,
// they would fold onto the next row.
TEST(TerminalBackend, TheShareDoneIsErasedWithinANarrowedWindow) {
  TerminalConsole t({30, 25});
  ConsoleWrite(t.console, std::string(20, 'x'));
  t.Take();
  ConsoleProgress(t.console, 0, 2);
  t.now += std::chrono::seconds(2);
  ConsoleProgress(t.console, 1, 2);
  EXPECT_EQ(t.Take(), "50%\b\b\b");
  t.window.Resize({22, 25});
  ConsoleWriteLine(t.console);
  EXPECT_EQ(t.Take(), " \b\r\n");
}

TEST(TerminalBackend, AFailureWhileTheShareDoneShowsErasesIt) {
  TerminalConsole t;
  ConsoleWrite(t.console, "Reading file: x ... ");
  ConsoleProgress(t.console, 0, 4);
  t.now += std::chrono::seconds(2);
  ConsoleProgress(t.console, 1, 4);
  t.Take();
  ConsoleAbandon(t.console);
  const std::string blank = "\x1b[0m ";
  EXPECT_EQ(t.Take(), blank + blank + blank + "\b\b\b" + std::string(RestoreMain) + "\r\n");
}

TEST(TerminalBackend, OutputGoesOutOnFlushesNotPerByte) {
  TerminalConsole t;
  ConsoleWrite(t.console, "a");
  const std::string afterText = t.Take();
  EXPECT_EQ(afterText, "a");
  for (int k = 0; k < 10; ++k) ConsoleWriteByte(t.console, static_cast<unsigned char>('b'));
  EXPECT_EQ(t.Take(), "");
  ConsoleFlush(t.console);
  EXPECT_EQ(t.Take(), std::string(10, 'b'));
  ConsoleWrite(t.console, "q ? ");
  t.Take();
  ConsoleWriteByte(t.console, static_cast<unsigned char>('c'));
  ConsoleReadKey(t.console);  // the question shows before the wait
  EXPECT_EQ(t.Take(), "c");
}

// Rows are cut by the backend, and a terminal's deferred wrap at its last
// column is ended by the line break that follows: auto-wrap stays as the
// user has it for the whole run, so that no end of the process, not even
// SIGKILL, can leave it changed.
TEST(TerminalBackend, AutoWrapIsNeverChanged) {
  for (const TerminalSize size : {TerminalSize{80, 25}, TerminalSize{60, 20}}) {
    SCOPED_TRACE(::testing::Message() << size.columns << "x" << size.rows);
    TerminalConsole t(size);
    TerminalEmulator term(size.columns, size.rows);
    WriteRowsPastTheEdge(t.console);
    ConsoleWrite(t.console, std::string(80, 'x'));
    ConsoleWrite(t.console, "q ? ");
    t.keys.events.push_back({true, 0});  // continued after a stop
    t.keys.events.push_back({false, 'y'});
    ConsoleReadKey(t.console);
    ++t.hooks.suspensions;
    DrawChartLikePage(t.console);
    t.keys.events.push_back({true, 0});
    t.keys.events.push_back({false, 'k'});
    ConsoleReadKey(t.console);
    ConsoleClear(t.console);
    ConsoleFinish(t.console);
    const std::string bytes = t.Take();
    EXPECT_EQ(bytes.find("\x1b[?7"), std::string::npos);
    term.Feed(bytes);
    EXPECT_TRUE(term.autoWrap());
  }
}

}  // namespace
}  // namespace quorvane
