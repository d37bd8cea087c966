#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "driver/console/progress.h"

namespace quorvane {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// Colours are PC palette numbers 0..15; this one stands for the terminal's
// own colour, in force until the program sets one.
constexpr std::uint8_t DefaultColour = 255;

// The palette colours the screens use.
constexpr int ColourBlack = 0;
constexpr int ColourBlue = 1;
constexpr int ColourLightGrey = 7;
constexpr int ColourYellow = 14;
constexpr int ColourWhite = 15;

// A cell of the screen, or where the cursor stands.
struct Position {
  int column = 1;
  int row = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Cell {
  std::uint8_t byte = 32;
  std::uint8_t fg = DefaultColour;
  std::uint8_t bg = DefaultColour;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The 80x25 grid the program writes to: cells, cursor and current colours.
// Columns and rows count from 1, as the layouts do.
struct Screen {
  std::array<Cell, ScreenColumns * ScreenRows> cells{};
  int column = 1;
  int row = 1;
  std::uint8_t fg = DefaultColour;
  std::uint8_t bg = DefaultColour;

  Cell& At(int col, int r) { return cells[static_cast<std::size_t>((r - 1) * ScreenColumns + (col - 1))]; }
  const Cell& At(int col, int r) const {
    return cells[static_cast<std::size_t>((r - 1) * ScreenColumns + (col - 1))];
  }
};

// Shows what the model does. Stream events describe writes as they happen;
// after the first Clear the grid itself is the page to show.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // A byte went into the cell at `at` in these colours; the model's cursor
  // has moved on from there.
  virtual void Glyph(Position at, std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) = 0;
  // A ControlByte inside a text, written with the model's cursor at
  // `at`, and already applied to the model.
  virtual void Control(Position at, std::uint8_t byte) = 0;
  // ConsoleWriteLine.
  virtual void LineBreak() = 0;
  // A write moved the cursor past column 80.
  virtual void Wrap() = 0;
  // The screen is about to be cleared; this is what it shows until then.
  virtual void Clearing(const Screen&) {}
  // The screen was cleared: a full-screen page begins.
  virtual void Clear(const Screen& screen) = 0;
  // A write is whole: a terminal shows it now; a transcript may hold it
  // until a key is awaited, a long step has lasted a second or the run ends.
  virtual void Flush(const Screen& screen) = 0;
  // Everything so far goes out now, held or not: a long computation or a
  // message on another output follows.
  virtual void Push(const Screen& screen) { Flush(screen); }
  // The program is about to wait for a key.
  virtual void AwaitKey(const Screen& screen) = 0;
  // The page must be drawn anew (the terminal came back from a suspension).
  virtual void Redraw(const Screen& screen) = 0;
  // The terminal's window changed size while a key was awaited: what it
  // shows of a page may be gone.
  virtual void Resized(const Screen& /*screen*/) {}
  // End of run: last output and restoring whatever was changed.
  virtual void Finish(const Screen& screen) = 0;
  // The run ends on a failure: put back what was changed, show nothing more.
  virtual void Abandon() noexcept {}
  // Shows `text` right after the cursor, outside the model, in place of what
  // the last call showed; an empty text erases it (the cells show what the
  // model holds again). Only a terminal shows it.
  virtual void Progress(const Screen& /*screen*/, std::string_view /*text*/) {}
};

// Where keys come from.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  struct Event {
    bool resumed = false;  // the process was stopped and continued: redraw, then wait on
    std::uint8_t key = 0;
    bool resized = false;  // the terminal's window changed size: show the page anew, then wait on
  };
  virtual Event Wait() = 0;
};

// Shows, where the keys are typed, what a key is awaited for, when the
// output goes elsewhere (a file, a pipe): typed at a terminal,
// `quorvane notes.txt > report.txt` would otherwise wait unseen.
class KeyPrompt {
 public:
  virtual ~KeyPrompt() = default;
  // A key is about to be awaited on `screen`: its cursor stands after the
  // question, or on a page (`page`, after a Clear). Again after a stop.
  virtual void Ask(const Screen& screen, bool page) = 0;
  // The wait is over, by a key or a failure.
  virtual void Answered() noexcept = 0;
};

class Console {
 public:
  using Clock = std::function<SteadyTime()>;
  // `clock` times the progress of long steps; tests give one of their own.
  Console(ConsoleBackend& backend, Keyboard& keyboard, Clock clock = std::chrono::steady_clock::now)
      : backend_(backend), keyboard_(keyboard), clock_(std::move(clock)) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  ConsoleBackend& backend() { return backend_; }
  Keyboard& keyboard() { return keyboard_; }
  SteadyTime Now() const { return clock_(); }
  struct Progress {
    ProgressPacer pacer;
    bool shown = false;  // the backend shows a figure now
  };
  Progress& progress() { return progress_; }
  // Where each key wait is shown besides the screen; none by default.
  KeyPrompt* keyPrompt() const { return keyPrompt_; }
  void SetKeyPrompt(KeyPrompt* prompt) { keyPrompt_ = prompt; }
  // A page is up: the screen was cleared.
  bool paging() const { return paging_; }
  void StartPage() { paging_ = true; }

 private:
  Screen screen_;
  ConsoleBackend& backend_;
  Keyboard& keyboard_;
  Clock clock_;
  Progress progress_;
  KeyPrompt* keyPrompt_ = nullptr;
  bool paging_ = false;
};

// Set one colour; the other stays. Values outside the palette are ignored.
void ConsoleSetForeground(Console& console, int colour);
void ConsoleSetBackground(Console& console, int colour);
// Blank every cell in the current colours; cursor to column 1, row 1.
void ConsoleClear(Console& console);
// Move the cursor; a position off the screen leaves it where it is.
void ConsoleMoveTo(Console& console, int column, int row);
// Write bytes at the cursor by the wrap and scroll rules.
void ConsoleWrite(Console& console, std::string_view text);
void ConsoleWriteByte(Console& console, std::uint8_t byte);
// Write a number as plain decimal.
void ConsoleWriteNumber(Console& console, std::uint64_t value);
// Line break: byte 13, then byte 10.
void ConsoleWriteLine(Console& console);
// Print a line: the text, then the line break.
void ConsolePrintLine(Console& console, std::string_view text);
// The key ConsoleReadKey returns for Enter, however the keyboard sends it.
constexpr std::uint8_t EnterKey = 13;
// Wait for one key, unechoed: EnterKey for Enter, 0 for a key without a character.
std::uint8_t ConsoleReadKey(Console& console);
// A yes/no question takes Y, y and Enter as yes, every other key as no.
constexpr bool IsYesKey(std::uint8_t key) { return key == 'Y' || key == 'y' || key == EnterKey; }
// Make all output so far visible, ahead of a long computation or of a
// message on another output.
void ConsoleFlush(Console& console);
// A long step has done `done` of `total`. The first call after any output
// starts the step's clock; once the step has lasted a second, a terminal
// shows the share done ("37%") right after the cursor, rewritten in place
// a few times a second, until the next output erases it; for a total of
// UnknownTotal, the amount done ("640 kB", "12 MB"). The model, and so a
// transcript, never holds it.
constexpr std::uint64_t UnknownTotal = 0;
void ConsoleProgress(Console& console, std::uint64_t done, std::uint64_t total);
// End of run: final output and the terminal put back as it was.
void ConsoleFinish(Console& console);
// End of run on a failure: the terminal put back, no further output.
void ConsoleAbandon(Console& console) noexcept;

}  // namespace quorvane
