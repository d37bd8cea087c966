/*
 * Keeps a model of a fixed-size character screen and passes each change on to a backend that shows
 * it. Text goes byte by byte through one routine that updates cells and cursor, reports the byte
 * to the backend, then wraps and scrolls. Writing, moving, clearing or reading a key first ends a
 * running progress display, so its figure does not mix with the output. The cursor is back within
 * the screen when each of these calls returns, which the cell accesses rely on.
 */
#include "driver/console/console.h"

#include <charconv>
#include <string>

#include "driver/console/control_bytes.h"

namespace quorvane {
namespace {

void ScrollUp(Screen& s) {
  // Rows are copied from the top down, so each is read before it is overwritten.
  for (int r = 1; r < ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) s.At(c, r) = s.At(c, r + 1);
  }
  for (int c = 1; c <= ScreenColumns; ++c) s.At(c, ScreenRows) = Cell{32, s.fg, s.bg};
}

// Applies one byte to the model and tells the backend what happened where.
void Put(Console& console, unsigned char b) {
  Screen& s = console.screen();
  ConsoleBackend& out = console.backend();
  // Taken before the cursor moves, so the backend learns where the byte acted, not where the
  // cursor ended up.
  const Position at{s.column, s.row};
  switch (b) {
    case ControlByte::CarriageReturn:
      s.column = 1;
      out.Control(at, b);
      break;
    case ControlByte::LineFeed:
      // Only the row changes; a return to column 1 needs a carriage return or ConsoleWriteLine.
      ++s.row;
      out.Control(at, b);
      break;
    case ControlByte::Backspace:
      if (s.column > 1) --s.column;
      out.Control(at, b);
      break;
    case ControlByte::Bell:
      out.Control(at, b);
      break;
    default:
      s.At(s.column, s.row) = Cell{b, s.fg, s.bg};
      out.Glyph(at, b, s.fg, s.bg);
      ++s.column;
      break;
  }
  // Wraps as soon as the last column is filled, without waiting for the next byte, so the next
  // cell access is in range.
  if (s.column > ScreenColumns) {
    s.column = 1;
    ++s.row;
    out.Wrap();
  }
  // One byte moves the cursor down by at most one row, so a single scroll is enough.
  if (s.row > ScreenRows) {
    ScrollUp(s);
    s.row = ScreenRows;
  }
}

// Any output ends a step's progress: its figure goes before the output comes.
void EndProgress(Console& console) {
  Console::Progress& p = console.progress();
  if (!p.pacer.started()) return;
  // Reset even if no figure was shown, so that the next step is timed from its own start.
  p.pacer = ProgressPacer{};
  if (!p.shown) return;
  p.shown = false;
  console.backend().Progress(console.screen(), {});
}

}  // namespace

void ConsoleSetForeground(Console& console, int colour) {
  // A colour out of range is ignored and the previous one stays.
  if (colour >= 0 && colour <= 15) console.screen().fg = static_cast<std::uint8_t>(colour);
}

void ConsoleSetBackground(Console& console, int colour) {
  if (colour >= 0 && colour <= 7) console.screen().bg = static_cast<std::uint8_t>(colour);
}

void ConsoleClear(Console& console) {
  EndProgress(console);
  Screen& s = console.screen();
  // Called while the cells still hold the old contents; Clear below gets the blank screen.
  console.backend().Clearing(s);
  s.cells.fill(Cell{32, s.fg, s.bg});
  s.column = 1;
  s.row = 1;
  console.StartPage();
  console.backend().Clear(s);
  console.backend().Flush(s);
}

void ConsoleMoveTo(Console& console, int column, int row) {
  EndProgress(console);
  // A position off the screen leaves the cursor where it was, though the progress display has
  // already ended.
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  console.screen().column = column;
  console.screen().row = row;
}

void ConsoleWrite(Console& console, std::string_view text) {
  EndProgress(console);
  for (char c : text) Put(console, static_cast<unsigned char>(c));
  console.backend().Flush(console.screen());
}

// Single bytes are the bar and chart cells: written in runs, so no flush here.
void ConsoleWriteByte(Console& console, std::uint8_t byte) {
  EndProgress(console);
  Put(console, byte);
}

void ConsoleWriteNumber(Console& console, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code need
  // not be read.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  ConsoleWrite(console, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void ConsoleWriteLine(Console& console) {
  EndProgress(console);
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
  EndProgress(console);
  console.backend().AwaitKey(console.screen());
  KeyPrompt* prompt = console.keyPrompt();
  // Answered however the wait ends, a failure included.
  struct Asked {
    KeyPrompt* prompt;
    ~Asked() {
      if (prompt != nullptr) prompt->Answered();
    }
  } asked{prompt};
  if (prompt != nullptr) prompt->Ask(console.screen(), console.paging());
  for (;;) {
    Keyboard::Event e = console.keyboard().Wait();
    // A resize is no answer: the backend is told and the wait goes on.
    if (e.resized) {
      console.backend().Resized(console.screen());
      continue;
    }
    if (!e.resumed) return e.key;
    // After a resume the screen is drawn anew and the prompt asked again before the next wait.
    console.backend().Redraw(console.screen());
    if (prompt != nullptr) prompt->Ask(console.screen(), console.paging());
  }
}

void ConsoleFlush(Console& console) { console.backend().Push(console.screen()); }

void ConsoleProgress(Console& console, std::uint64_t done, std::uint64_t total) {
  Console::Progress& p = console.progress();
  const SteadyTime now = console.Now();
  // The first call of a step only starts the clock and shows nothing.
  if (!p.pacer.started()) {
    p.pacer.Start(now);
    return;
  }
  if (total == UnknownTotal) {
    if (p.pacer.Due(now, done / 1000)) {
      console.backend().Progress(console.screen(), AmountDone(done));
      p.shown = true;
    }
    return;
  }
  if (const auto percent = p.pacer.Update(now, done, total)) {
    console.backend().Progress(console.screen(), std::to_string(*percent) + "%");
    // Tells EndProgress that there is a figure to take away.
    p.shown = true;
  }
}

void ConsoleFinish(Console& console) {
  EndProgress(console);
  console.backend().Finish(console.screen());
}

// Unlike ConsoleFinish, this leaves progress and the screen model alone; being noexcept, it ends
// the program if the backend throws.
void ConsoleAbandon(Console& console) noexcept { console.backend().Abandon(); }

}  // namespace quorvane
