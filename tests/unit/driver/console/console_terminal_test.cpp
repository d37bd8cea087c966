#include "driver/console/console_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/console/cp437.h"
#include "driver/console/exit_status.h"
#include "driver/console/terminal_guard.h"
#include "driver/console/tty_keyboard.h"
#include "driver/console/window_size.h"
#include "support/pipe.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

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
  explicit TerminalConsole(TerminalSize terminalSize = {}, TerminalFeatures features = {})
      : window(terminalSize), backend{sink, window, &hooks, GlyphSet{}, features} {}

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

// Enough of an xterm to replay what the backend writes: the sequences it
// may use and nothing else, so that any other byte fails the test.
class MiniTerminal {
 public:
  struct Cell {
    char32_t glyph = U' ';
    int fg = 39;
    int bg = 49;
  };

  MiniTerminal(int columns, int rows) : columns_(columns), rows_(rows), main_(Blank()), alternate_(Blank()) {}

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = Step(bytes, i);
  }

  const Cell& At(int column, int row) const {
    return Grid()[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
  }
  std::u32string RowText(int row) const {
    std::u32string text;
    for (int c = 1; c <= columns_; ++c) text.push_back(At(c, row).glyph);
    return text;
  }
  bool onAlternate() const { return onAlternate_; }
  bool autoWrap() const { return autoWrap_; }
  bool cursorVisible() const { return cursorVisible_; }
  int column() const { return column_; }
  int row() const { return row_; }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  int bells() const { return bells_; }
  int scrolls() const { return scrolls_; }

 private:
  using Grid_ = std::vector<std::vector<Cell>>;
  Grid_ Blank() const {
    return Grid_(static_cast<std::size_t>(rows_), std::vector<Cell>(static_cast<std::size_t>(columns_)));
  }
  Grid_& Grid() { return onAlternate_ ? alternate_ : main_; }
  const Grid_& Grid() const { return onAlternate_ ? alternate_ : main_; }

  void LineFeed() {
    if (row_ < rows_) {
      ++row_;
      return;
    }
    Grid_& g = Grid();
    g.erase(g.begin());
    g.emplace_back(static_cast<std::size_t>(columns_), Cell{U' ', fg_, bg_});
    ++scrolls_;
  }

  void Print(char32_t glyph) {
    if (wrapPending_) {
      column_ = 1;
      LineFeed();
      wrapPending_ = false;
    }
    Grid()[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = {glyph, fg_, bg_};
    if (column_ < columns_) {
      ++column_;
    } else if (autoWrap_) {
      wrapPending_ = true;
    }
  }

  void Sgr(const std::vector<int>& params) {
    for (int p : params) {
      if (p == 0) {
        fg_ = 39;
        bg_ = 49;
      } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) {
        fg_ = p;
      } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107) || p == 49) {
        bg_ = p;
      } else {
        ADD_FAILURE() << "SGR " << p;
      }
    }
  }

  void Private(int mode, bool set) {
    if (mode == 7) {
      autoWrap_ = set;
    } else if (mode == 25) {
      cursorVisible_ = set;
    } else if (mode == 1049) {
      if (set && !onAlternate_) {
        saved_ = {column_, row_, fg_, bg_};
        onAlternate_ = true;
        alternate_ = Blank();
      } else if (!set && onAlternate_) {
        onAlternate_ = false;
        column_ = saved_[0];
        row_ = saved_[1];
        fg_ = saved_[2];
        bg_ = saved_[3];
      }
    } else {
      ADD_FAILURE() << "private mode " << mode;
    }
    wrapPending_ = false;
  }

  std::size_t Csi(std::string_view b, std::size_t i) {
    bool isPrivate = false;
    if (i < b.size() && b[i] == '?') {
      isPrivate = true;
      ++i;
    }
    std::vector<int> params{0};
    bool any = false;
    for (; i < b.size(); ++i) {
      const char c = b[i];
      if (c >= '0' && c <= '9') {
        params.back() = params.back() * 10 + (c - '0');
        any = true;
      } else if (c == ';') {
        params.push_back(0);
      } else {
        break;
      }
    }
    if (i >= b.size()) {
      ADD_FAILURE() << "CSI cut short";
      return i;
    }
    const char final = b[i];
    if (isPrivate && (final == 'h' || final == 'l')) {
      Private(params[0], final == 'h');
    } else if (!isPrivate && final == 'm') {
      Sgr(any || params.size() > 1 ? params : std::vector<int>{0});
    } else if (!isPrivate && final == 'J' && params[0] == 2) {
      for (auto& line : Grid()) std::fill(line.begin(), line.end(), Cell{U' ', fg_, bg_});
    } else if (!isPrivate && final == 'G') {
      column_ = std::clamp(params[0] == 0 ? 1 : params[0], 1, columns_);
      wrapPending_ = false;
    } else if (!isPrivate && final == 'H') {
      params.resize(2, 0);
      row_ = std::clamp(params[0] == 0 ? 1 : params[0], 1, rows_);
      column_ = std::clamp(params[1] == 0 ? 1 : params[1], 1, columns_);
      wrapPending_ = false;
    } else {
      ADD_FAILURE() << "CSI final " << final;
    }
    return i + 1;
  }

  std::size_t Step(std::string_view b, std::size_t i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0x1b) {
      if (i + 1 < b.size() && b[i + 1] == '[') return Csi(b, i + 2);
      if (i + 1 < b.size() && b[i + 1] == 'D') {
        LineFeed();
        wrapPending_ = false;
        return i + 2;
      }
      ADD_FAILURE() << "ESC " << (i + 1 < b.size() ? b[i + 1] : '?');
      return i + 1;
    }
    switch (c) {
      case '\r':
        column_ = 1;
        wrapPending_ = false;
        return i + 1;
      case '\n':
        LineFeed();
        wrapPending_ = false;
        return i + 1;
      case '\b':
        if (column_ > 1) --column_;
        wrapPending_ = false;
        return i + 1;
      case '\a':
        ++bells_;
        return i + 1;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      ADD_FAILURE() << "control byte " << int{c};
      return i + 1;
    }
    // UTF-8, as the glyph table writes it.
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (int k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]) & 0x3Fu);
    if (cp >= 0x80 && cp < 0xA0) ADD_FAILURE() << "C1 control " << static_cast<unsigned>(cp);
    Print(cp);
    return i + static_cast<std::size_t>(length);
  }

  int columns_;
  int rows_;
  Grid_ main_;
  Grid_ alternate_;
  bool onAlternate_ = false;
  bool autoWrap_ = true;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  int column_ = 1;
  int row_ = 1;
  int fg_ = 39;
  int bg_ = 49;
  std::array<int, 4> saved_{1, 1, 39, 49};
  int bells_ = 0;
  int scrolls_ = 0;
};

char32_t GlyphOf(std::uint8_t byte) {
  // Decode the table's UTF-8 back; 0 shows as a blank.
  const std::string_view g = Cp437Glyph(byte);
  MiniTerminal t(1, 1);
  t.Feed(g);
  return t.At(1, 1).glyph;
}

// The top-left part of the model that a terminal of this size shows.
void ExpectShowsPage(const MiniTerminal& term, const Screen& screen, int columns, int rows) {
  for (int r = 1; r <= std::min(rows, ScreenRows); ++r) {
    for (int c = 1; c <= std::min(columns, ScreenColumns); ++c) {
      const Cell& cell = screen.At(c, r);
      const MiniTerminal::Cell& shown = term.At(c, r);
      ASSERT_EQ(shown.glyph, GlyphOf(cell.byte)) << "column " << c << ", row " << r;
      ASSERT_EQ(shown.fg, SgrForeground(cell.fg)) << "column " << c << ", row " << r;
      ASSERT_EQ(shown.bg, SgrBackground(cell.bg)) << "column " << c << ", row " << r;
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

TEST(TerminalColours, PcColoursMapToAnsiCodes) {
  struct Case {
    std::uint8_t colour;
    int fg;
    int bg;
  };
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
      {"a code only when the colour changes",
       [](Console& c) {
         ConsoleWrite(c, "a");
         ConsoleSetForeground(c, 15);
         ConsoleWrite(c, "b");
         ConsoleSetForeground(c, 15);
         ConsoleWrite(c, "c");
         ConsoleSetForeground(c, 7);
         ConsoleWrite(c, "d");
         ConsoleWriteLine(c);
       },
       "a\x1b[97mbc\x1b[37md\r\n"},
      {"a colour set but never written sends nothing",
       [](Console& c) {
         ConsoleSetForeground(c, 14);
         ConsoleWriteLine(c);
         ConsoleSetForeground(c, 7);
         ConsoleWrite(c, "x");
         ConsoleWriteLine(c);
       },
       "\r\n\x1b[37mx\r\n"},
      {"both colours in one code",
       [](Console& c) {
         ConsoleSetForeground(c, 14);
         ConsoleSetBackground(c, 4);
         ConsoleWrite(c, "x");
         ConsoleSetBackground(c, 0);
         ConsoleWrite(c, "y");
         ConsoleWriteLine(c);
       },
       "\x1b[93;41mx\x1b[40my\r\n"},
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

  MiniTerminal term(80, 25);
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
    MiniTerminal term(size.columns, size.rows);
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
void ExpectShowsNormalRows(const MiniTerminal& term, const Screen& screen, int columns) {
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
    MiniTerminal term(columns, ScreenRows);
    WriteRowsPastTheEdge(t.console);
    ConsoleSetForeground(t.console, 15);
    WriteRowsPastTheEdge(t.console);
    term.Feed(t.Take());
    ExpectShowsNormalRows(term, t.console.screen(), columns);
    EXPECT_EQ(term.column(), t.console.screen().column);
    EXPECT_EQ(term.row(), t.console.screen().row);
  }
}

TEST(TerminalBackend, AWindowChangeCutsTheWritesAfterItAtTheNewWidth) {
  TerminalConsole t({80, ScreenRows});
  // Each terminal is fed the writes made while the window had its width.
  MiniTerminal wide(80, ScreenRows);
  MiniTerminal narrow(60, ScreenRows);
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
  for (const Case& size : {Case{80, 25}, Case{100, 40}, Case{60, 20}, Case{80, 24}, Case{20, 5}}) {
    SCOPED_TRACE(::testing::Message() << size.columns << "x" << size.rows);
    TerminalConsole t({size.columns, size.rows});
    MiniTerminal term(size.columns, size.rows);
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
    EXPECT_TRUE(term.cursorVisible());
    EXPECT_EQ(term.scrolls(), 0);
    ExpectShowsPage(term, t.console.screen(), size.columns, size.rows);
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
    MiniTerminal term(size.columns, ScreenRows);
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
  EXPECT_EQ(t.Take(), "\x1b[?25l\x1b[3;5HHi\x1b[?25h");

  ConsoleMoveTo(t.console, 1, 1);
  ConsoleFlush(t.console);
  EXPECT_EQ(t.Take(), "\x1b[1;1H");
  ConsoleFlush(t.console);
  EXPECT_EQ(t.Take(), "");
}

TEST(TerminalBackend, RedrawShowsThePageWhateverTheTerminalShowsNow) {
  TerminalConsole t;
  MiniTerminal term(80, 25);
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

TEST(TerminalBackend, AfterAStopPutTheTerminalBackItIsSetUpAgain) {
  // On a page: the stop left the alternate screen; the next drawing enters it again.
  {
    TerminalConsole t;
    MiniTerminal term(80, 25);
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
  // On the normal screen: auto-wrap off again, and the colour in force.
  {
    TerminalConsole t;
    MiniTerminal term(80, 25);
    ConsoleSetForeground(t.console, 15);
    ConsoleWrite(t.console, "white ");
    term.Feed(t.Take());
    term.Feed(t.hooks.restore);
    ++t.hooks.suspensions;
    ConsoleWrite(t.console, "still white");
    term.Feed(t.Take());
    EXPECT_TRUE(term.autoWrap());
    EXPECT_EQ(term.At(7, 1).glyph, U's');
    EXPECT_EQ(term.At(7, 1).fg, 97);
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
  MiniTerminal term(80, 25);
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

// A long step's share done shows after the cursor once the step has lasted a
// second, is rewritten in place, and the next output erases it first: the
// terminal ends as it would have without it.
TEST(TerminalBackend, ALongStepShowsItsShareDoneUntilTheNextOutput) {
  using std::chrono::milliseconds;
  const std::string blank = "\x1b[39;49m ";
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

  MiniTerminal with(80, 25);
  with.Feed(t.written);
  MiniTerminal without(80, 25);
  without.Feed(announcement + "Done.");
  EXPECT_EQ(with.RowText(1), without.RowText(1));
  EXPECT_EQ(with.column(), without.column());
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
  const std::string blank = "\x1b[39;49m ";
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
    MiniTerminal term(size.columns, size.rows);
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

// --- The signal guard, in a child process each time: its handlers end or stop the process.

using testing::Pipe;

// Runs `body` in a child process that ends with its result.
pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// For a child that must be able to stop: the kernel discards a stop signal
// sent into an orphaned process group, as the test's own group may be when
// it runs from a script without a terminal. A group of its own, whose parent
// (this test) is in the same session, is not orphaned.
void OwnProcessGroup() { ::setpgid(0, 0); }

int WaitFor(pid_t pid, int options = 0) {
  int status = 0;
  while (::waitpid(pid, &status, options) < 0 && errno == EINTR) {
  }
  return status;
}

bool Disposition(int sig, void (*handler)(int)) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler == handler;
}

TEST(TerminalGuard, AnEndSignalPutsTheTerminalBackAndEndsTheProcessByIt) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    Pipe out;
    const pid_t pid = Spawn([&] {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      TerminalGuard guard(-1, out.write(), true);
      guard.RestoreChanged("old");
      guard.RestoreChanged("\x1b[?1049l\x1b[0m");  // the newest bytes are the ones written
      ::raise(sig);
      return 99;
    });
    out.CloseWrite();
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(out.Read(100), "\x1b[?1049l\x1b[0m");
  }
}

// A pseudo-terminal: the test writes keys to the master, the program reads the slave.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  void Type(std::string_view keys) const {
    EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  tcflag_t LocalFlags() const {
    termios mode{};
    ::tcgetattr(slave, &mode);
    return mode.c_lflag;
  }
  int master = -1;
  int slave = -1;
};

// A crash puts the terminal back too, then takes the default action (the
// core dump, when allowed): sent by kill, or a fault the handler returns to.
TEST(TerminalGuard, ACrashPutsTheTerminalBackAndEndsByTheDefaultAction) {
  struct Crash {
    const char* what;
    int sig;
    void (*crash)();
  };
  const Crash crashes[] = {
      {"SIGSEGV sent", SIGSEGV, [] { ::raise(SIGSEGV); }},
      {"SIGBUS sent", SIGBUS, [] { ::raise(SIGBUS); }},
      {"SIGFPE sent", SIGFPE, [] { ::raise(SIGFPE); }},
      {"SIGILL sent", SIGILL, [] { ::raise(SIGILL); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"a trap instruction", SIGILL, [] { __builtin_trap(); }},
  };
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.what);
    Pty pty;
    Pipe out;
    const pid_t pid = Spawn([&] {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      TerminalGuard guard(pty.slave, out.write(), true);
      termios mode = *guard.savedMode();
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      guard.SetRawActive(true);
      ::tcsetattr(pty.slave, TCSANOW, &mode);
      guard.RestoreChanged("\x1b[?1049l\x1b[?7h");
      c.crash();
      return 99;
    });
    out.CloseWrite();
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(out.Read(100), "\x1b[?1049l\x1b[?7h");
    EXPECT_NE(pty.LocalFlags() & ICANON, 0u);
    EXPECT_NE(pty.LocalFlags() & ECHO, 0u);
  }
}

TEST(TerminalGuard, NothingToRestoreWritesNothing) {
  Pipe out;
  const pid_t pid = Spawn([&] {
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("bytes");
    guard.RestoreChanged({});
    ::raise(SIGTERM);
    return 99;
  });
  out.CloseWrite();
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(out.Read(100), "");
}

TEST(TerminalGuard, ASignalIgnoredAtStartStaysIgnored) {
  const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
  Pipe out;
  const pid_t pid = Spawn([&] {
    for (int sig : signals) ::signal(sig, SIG_IGN);
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("restore");
    int failed = 0;
    for (int sig : signals) {
      ++failed;
      if (!Disposition(sig, SIG_IGN)) return failed;
      ::raise(sig);
    }
    return 0;
  });
  out.CloseWrite();
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "this signal was taken over: " << signals[WEXITSTATUS(status) - 1];
  EXPECT_EQ(out.Read(100), "");
}

TEST(TerminalGuard, AStopPutsTheTerminalBackAndAContinueIsNoticed) {
  Pipe out;
  const pid_t pid = Spawn([&] {
    OwnProcessGroup();
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("R");
    for (std::uint64_t round = 1; round <= 2; ++round) {
      ::raise(SIGTSTP);  // stops here until continued
      if (guard.Suspensions() != round) return 10;
      pollfd p{guard.resumeFd(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return 11;
      guard.DrainResume();
      if (::poll(&p, 1, 0) != 0) return 12;
    }
    return 0;
  });
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const int status = WaitFor(pid, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    EXPECT_EQ(out.Read(1), "R");
    ::kill(pid, SIGCONT);
  }
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalGuard, AStopWaitsWhileHeld) {
  Pipe out;
  const pid_t pid = Spawn([&] {
    OwnProcessGroup();
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("R");
    guard.HoldStops(true);
    ::raise(SIGTSTP);
    // A write the stop must not cut; the stop comes when the hold ends.
    [[maybe_unused]] const ssize_t n = ::write(out.write(), "M", 1);
    guard.HoldStops(false);
    return 0;
  });
  const int status = WaitFor(pid, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(out.Read(2), "MR");
  ::kill(pid, SIGCONT);
  EXPECT_TRUE(WIFEXITED(WaitFor(pid)));
}

TEST(TerminalGuard, TheDispositionsComeBackWhenItGoes) {
  const pid_t pid = Spawn([] {
    // A sanitizer may have its own handlers for the crash signals: each comes back as it was.
    const int signals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT,
                           SIGSEGV, SIGABRT, SIGBUS,  SIGFPE, SIGILL};
    std::vector<void (*)(int)> before;
    for (int sig : signals) {
      struct sigaction current {};
      ::sigaction(sig, nullptr, &current);
      before.push_back(current.sa_handler);
    }
    { TerminalGuard guard(-1, -1, true); }
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      if (!Disposition(signals[i], before[i])) return signals[i];
    }
    return 0;
  });
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "signal left taken over";
}

TEST(TerminalGuard, ASignalInRawModePutsTheModeBack) {
  for (bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw mode active" : "mode changed by someone else");
    Pty pty;
    const pid_t pid = Spawn([&] {
      TerminalGuard guard(pty.slave, -1, true);
      termios mode = *guard.savedMode();
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      guard.SetRawActive(raw);
      ::tcsetattr(pty.slave, TCSANOW, &mode);
      ::raise(SIGTERM);
      return 99;
    });
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const tcflag_t flags = pty.LocalFlags();
    EXPECT_EQ((flags & ICANON) != 0, raw);
    EXPECT_EQ((flags & ECHO) != 0, raw);
  }
}

TEST(TerminalGuard, TheModeIsPutBackAlsoFromTheBackground) {
  // When another process of the job stops first, the shell takes the terminal
  // before this one's handler runs: tcsetattr must still be let through.
  Pty pty;
  const std::string name = ::ptsname(pty.master);
  const pid_t pid = Spawn([&] {
    ::setsid();
    const int tty = ::open(name.c_str(), O_RDWR);  // the controlling terminal from now on
    if (tty < 0) return 20;
    const pid_t shell = ::fork();
    if (shell == 0) {
      ::setpgid(0, 0);
      ::pause();  // ends with the session
      ::_exit(0);
    }
    ::setpgid(shell, shell);
    TerminalGuard guard(tty, -1, true);
    termios mode = *guard.savedMode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    guard.SetRawActive(true);
    ::tcsetattr(tty, TCSANOW, &mode);
    ::signal(SIGTTOU, SIG_IGN);
    if (::tcsetpgrp(tty, shell) != 0) return 21;
    ::signal(SIGTTOU, SIG_DFL);
    ::raise(SIGTERM);
    return 99;
  });
  const int status = WaitFor(pid, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(pid, SIGKILL);
    WaitFor(pid);
    FAIL() << "stopped by signal " << WSTOPSIG(status);
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(pty.LocalFlags() & ICANON, 0u);
  EXPECT_NE(pty.LocalFlags() & ECHO, 0u);
}

// --- The window's size.

TEST(WindowSize, AChangeIsNoticedAndTheNewSizeReadWhenAskedNext) {
  Pty pty;
  auto setSize = [&](int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  };
  setSize(60, 20);
  {
    WindowSize window(pty.slave);
    EXPECT_EQ(window.Read(), (TerminalSize{60, 20}));
    EXPECT_FALSE(window.Changed());
    setSize(100, 30);
    ::raise(SIGWINCH);  // what the kernel sends the terminal's foreground group
    EXPECT_TRUE(window.Changed());
    EXPECT_EQ(window.Read(), (TerminalSize{100, 30}));
    EXPECT_FALSE(window.Changed());
  }
  EXPECT_TRUE(Disposition(SIGWINCH, SIG_DFL)) << "the handler stayed";
  // A terminal that gives no size, and a descriptor that is no terminal: the model's 80x25.
  setSize(0, 0);
  EXPECT_EQ(ReadTerminalSize(pty.slave), TerminalSize{});
  Pipe pipe;
  EXPECT_EQ(ReadTerminalSize(pipe.read()), TerminalSize{});
}

// --- The keyboard on a pseudo-terminal.

TEST(TtyKeyboard, KeysTypedAheadAreReadOneAtATimeAndTheModeComesBack) {
  Pty pty;
  const tcflag_t cooked = pty.LocalFlags();
  ASSERT_NE(cooked & ICANON, 0u);
  TerminalGuard guard(pty.slave, -1, true);
  TtyKeyboard keyboard(pty.slave, guard);
  pty.Type("y\x1b[A\x1bOP\r\xc3\xa9n");
  for (int expected : {int{'y'}, 0, 0, 13, 130, int{'n'}}) {
    SCOPED_TRACE(expected);
    const Keyboard::Event e = keyboard.Wait();
    EXPECT_FALSE(e.resumed);
    EXPECT_EQ(e.key, expected);
    EXPECT_EQ(pty.LocalFlags(), cooked);
  }
}

TEST(TtyKeyboard, AnEscapeWithNothingAfterItIsEscape) {
  Pty pty;
  TerminalGuard guard(pty.slave, -1, true);
  TtyKeyboard keyboard(pty.slave, guard);
  pty.Type("\x1b");
  EXPECT_EQ(keyboard.Wait().key, 27);
  pty.Type("\x1b[");  // a sequence that never ends is still one key
  EXPECT_EQ(keyboard.Wait().key, 0);
  pty.Type("k");
  EXPECT_EQ(keyboard.Wait().key, 'k');
}

TEST(TtyKeyboard, AContinueEndsTheWaitAsResumed) {
  Pty pty;
  TerminalGuard guard(pty.slave, -1, true);
  TtyKeyboard keyboard(pty.slave, guard);
  pty.Type("k");
  ::raise(SIGCONT);  // what a continue after a stop delivers
  const Keyboard::Event resumed = keyboard.Wait();
  EXPECT_TRUE(resumed.resumed);
  const Keyboard::Event key = keyboard.Wait();
  EXPECT_FALSE(key.resumed);
  EXPECT_EQ(key.key, 'k');
}

termios ModeOf(int fd) {
  termios mode{};
  EXPECT_EQ(::tcgetattr(fd, &mode), 0);
  return mode;
}

void SetModeOf(int fd, const termios& mode) { EXPECT_EQ(::tcsetattr(fd, TCSANOW, &mode), 0); }

::testing::AssertionResult SameMode(const termios& got, const termios& expected) {
  if (got.c_iflag == expected.c_iflag && got.c_oflag == expected.c_oflag && got.c_cflag == expected.c_cflag &&
      got.c_lflag == expected.c_lflag &&
      std::equal(std::begin(got.c_cc), std::end(got.c_cc), expected.c_cc)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::hex << "iflag " << got.c_iflag << " lflag " << got.c_lflag << ", expected iflag "
         << expected.c_iflag << " lflag " << expected.c_lflag;
}

// Polls until `ready`, for a process that another one changes; false after ten seconds.
bool Eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 10000; ++i) {
    if (ready()) return true;
    ::usleep(1000);
  }
  return false;
}

// Whatever a user's stty left, a key is read the same way; the rest of the mode stays theirs.
TEST(TtyKeyboard, TheKeyModeIsTheSameWhateverTheModeFound) {
  Pty pty;
  const termios cooked = ModeOf(pty.slave);
  const auto with = [&](const std::function<void(termios&)>& change) {
    termios mode = cooked;
    change(mode);
    return mode;
  };
  const struct {
    const char* what;
    termios found;
  } cases[] = {
      {"cooked", cooked},
      {"stty raw", with([](termios& m) { ::cfmakeraw(&m); })},
      {"stty -isig", with([](termios& m) { m.c_lflag &= ~static_cast<tcflag_t>(ISIG); })},
      {"stty igncr", with([](termios& m) { m.c_iflag |= IGNCR; })},
      {"stty inlcr -icrnl",
       with([](termios& m) { m.c_iflag = (m.c_iflag | INLCR) & ~static_cast<tcflag_t>(ICRNL); })},
      {"stty istrip parmrk", with([](termios& m) { m.c_iflag |= ISTRIP | PARMRK; })},
      {"stty min 0 time 5", with([](termios& m) { m.c_cc[VMIN] = 0, m.c_cc[VTIME] = 5; })},
      {"stty echonl iexten", with([](termios& m) { m.c_lflag |= ECHONL | IEXTEN; })},
      {"stty ixon -opost intr ^X", with([](termios& m) {
         m.c_iflag |= IXON;
         m.c_oflag &= ~static_cast<tcflag_t>(OPOST);
         m.c_cc[VINTR] = 0x18;
       })},
  };
  const tcflag_t keyInput = IGNCR | INLCR | ICRNL | ISTRIP | PARMRK;
  const tcflag_t keyLocal = ICANON | ECHO | ECHONL | IEXTEN | ISIG;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const termios key = KeyMode(c.found);
    EXPECT_EQ(key.c_lflag & keyLocal, static_cast<tcflag_t>(ISIG));
    EXPECT_EQ(key.c_iflag & keyInput, 0u);
    EXPECT_EQ(key.c_cc[VMIN], 1);
    EXPECT_EQ(key.c_cc[VTIME], 0);
    // The rest as found.
    EXPECT_EQ(key.c_lflag & ~keyLocal, c.found.c_lflag & ~keyLocal);
    EXPECT_EQ(key.c_iflag & ~keyInput, c.found.c_iflag & ~keyInput);
    EXPECT_EQ(key.c_oflag, c.found.c_oflag);
    EXPECT_EQ(key.c_cflag, c.found.c_cflag);
    EXPECT_EQ(key.c_cc[VINTR], c.found.c_cc[VINTR]);
    EXPECT_EQ(key.c_cc[VSUSP], c.found.c_cc[VSUSP]);
  }
}

// After `stty raw` Ctrl-C at a key wait is still SIGINT, and the raw mode is back after it.
TEST(TtyKeyboard, CtrlCEndsTheRunAlsoAfterSttyRaw) {
  Pty pty;
  termios raw = ModeOf(pty.slave);
  ::cfmakeraw(&raw);
  SetModeOf(pty.slave, raw);
  const std::string name = ::ptsname(pty.master);
  const pid_t pid = Spawn([&] {
    ::setsid();
    const int tty = ::open(name.c_str(), O_RDWR);  // the controlling terminal from now on
    if (tty < 0) return 20;
    TerminalGuard guard(tty, -1, true);
    TtyKeyboard keyboard(tty, guard);
    return 100 + keyboard.Wait().key;
  });
  const bool waiting = Eventually([&] { return (pty.LocalFlags() & ISIG) != 0; });
  if (waiting) pty.Type("\x03");
  if (!waiting) ::kill(pid, SIGKILL);
  const int status = WaitFor(pid);
  ASSERT_TRUE(waiting) << "the key wait never turned signals on";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(SameMode(ModeOf(pty.slave), raw));
}

// Each byte as typed: a carriage return that the mode found drops or turns
// into a line feed is Enter all the same, and a Latin-1 key is not read
// with its eighth bit stripped (0xF9 would read as "y"). The terminal
// treats a byte by the mode in force when it arrives, so each key is typed
// once the wait is on.
TEST(TtyKeyboard, KeysComeAsTypedWhateverTheInputModeFound) {
  const struct {
    const char* what;
    tcflag_t set;
    tcflag_t clear;
    std::string_view typed;
    int key;
  } cases[] = {
      {"stty igncr", IGNCR, 0, "\r", 13},
      {"stty inlcr -icrnl, CR", INLCR, ICRNL, "\r", 13},
      {"stty inlcr -icrnl, LF", INLCR, ICRNL, "\n", 13},
      {"stty istrip", ISTRIP, 0, "\xf9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    termios found = ModeOf(pty.slave);
    found.c_iflag = (found.c_iflag | c.set) & ~c.clear;
    SetModeOf(pty.slave, found);
    TerminalGuard guard(pty.slave, -1, true);
    TtyKeyboard keyboard(pty.slave, guard);
    std::thread typist([&] {
      if (!Eventually([&] { return (pty.LocalFlags() & ICANON) == 0; })) return;
      pty.Type(c.typed);
      // A key that went missing fails the test instead of hanging it.
      if (!Eventually([&] { return (pty.LocalFlags() & ICANON) != 0; })) pty.Type("z");
    });
    EXPECT_EQ(keyboard.Wait().key, c.key);
    typist.join();
    EXPECT_TRUE(SameMode(ModeOf(pty.slave), found));
  }
}

// A terminal that refuses the key mode, or the mode found afterwards (here:
// it hung up), ends the run as an input/output failure.
TEST(TtyKeyboard, ATerminalThatRefusesTheModeIsAnInputOutputFailure) {
  for (bool duringTheWait : {false, true}) {
    SCOPED_TRACE(duringTheWait ? "hung up during the wait" : "hung up before it");
    Pty pty;
    TerminalGuard guard(pty.slave, -1, true);
    TtyKeyboard keyboard(pty.slave, guard);
    std::thread hangUp([&] {
      if (duringTheWait) Eventually([&] { return (pty.LocalFlags() & ICANON) == 0; });
      ::close(pty.master);
    });
    if (!duringTheWait) hangUp.join();
    try {
      keyboard.Wait();
      ADD_FAILURE() << "no failure";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.error, EIO);
    }
    if (duringTheWait) hangUp.join();
    pty.master = -1;
  }
}

}  // namespace
}  // namespace quorvane
