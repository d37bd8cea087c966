#include "driver/console/console.h"

#include <charconv>

namespace quorvane {
namespace {

void ScrollUp(Screen& s) {
  for (int r = 1; r < ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) s.At(c, r) = s.At(c, r + 1);
  }
  for (int c = 1; c <= ScreenColumns; ++c) s.At(c, ScreenRows) = Cell{32, s.fg, s.bg};
}

// Applies one byte to the model and tells the backend what happened.
void Put(Console& console, unsigned char b) {
  Screen& s = console.screen();
  ConsoleBackend& out = console.backend();
  switch (b) {
    case 13:
      s.column = 1;
      out.Control(b);
      break;
    case 10:
      ++s.row;
      out.Control(b);
      break;
    case 8:
      if (s.column > 1) --s.column;
      out.Control(b);
      break;
    case 7:
      out.Control(b);
      break;
    default:
      s.At(s.column, s.row) = Cell{b, s.fg, s.bg};
      out.Glyph(b, s.fg, s.bg);
      ++s.column;
      break;
  }
  if (s.column > ScreenColumns) {
    s.column = 1;
    ++s.row;
    out.Wrap();
  }
  if (s.row > ScreenRows) {
    ScrollUp(s);
    s.row = ScreenRows;
  }
}

}  // namespace

void ConsoleSetForeground(Console& console, int colour) {
  if (colour >= 0 && colour <= 15) console.screen().fg = static_cast<std::uint8_t>(colour);
}

void ConsoleSetBackground(Console& console, int colour) {
  if (colour >= 0 && colour <= 7) console.screen().bg = static_cast<std::uint8_t>(colour);
}

void ConsoleClear(Console& console) {
  Screen& s = console.screen();
  s.cells.fill(Cell{32, s.fg, s.bg});
  s.column = 1;
  s.row = 1;
  console.backend().Clear(s);
  console.backend().Flush(s);
}

void ConsoleMoveTo(Console& console, int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  console.screen().column = column;
  console.screen().row = row;
}

void ConsoleWrite(Console& console, std::string_view text) {
  for (char c : text) Put(console, static_cast<unsigned char>(c));
  console.backend().Flush(console.screen());
}

// Single bytes are the bar and chart cells: written in runs, so no flush here.
void ConsoleWriteByte(Console& console, std::uint8_t byte) { Put(console, byte); }

void ConsoleWriteNumber(Console& console, std::uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  ConsoleWrite(console, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void ConsoleWriteLine(Console& console) {
  Screen& s = console.screen();
  s.column = 1;
  ++s.row;
  if (s.row > ScreenRows) {
    ScrollUp(s);
    s.row = ScreenRows;
  }
  console.backend().LineBreak();
  console.backend().Flush(s);
}

void ConsolePrintLine(Console& console, std::string_view text) {
  ConsoleWrite(console, text);
  ConsoleWriteLine(console);
}

std::uint8_t ConsoleReadKey(Console& console) {
  console.backend().AwaitKey(console.screen());
  for (;;) {
    Keyboard::Event e = console.keyboard().Wait();
    if (!e.resumed) return e.key;
    console.backend().Redraw(console.screen());
  }
}

void ConsoleFlush(Console& console) { console.backend().Flush(console.screen()); }

void ConsoleFinish(Console& console) { console.backend().Finish(console.screen()); }

void ConsoleAbandon(Console& console) noexcept { console.backend().Abandon(); }

}  // namespace quorvane
