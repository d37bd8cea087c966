#pragma once

#include <termios.h>

#include "driver/console/console.h"
#include "driver/console/key_decoder.h"
#include "driver/console/terminal_guard.h"
#include "driver/console/window_size.h"

namespace quorvane {

// The mode a key is awaited in, made from the mode found whatever it holds:
// keys one at a time (no canonical input, VMIN 1, VTIME 0), unechoed, with
// signals (Ctrl-C is SIGINT even after `stty raw`), and each byte as typed:
// no carriage return dropped or turned into a line feed or back, and no
// eighth bit stripped (that would make a Latin-1 key read as another), no
// byte 255 doubled. Output and line settings, flow control (Ctrl-S and
// Ctrl-Q keep their meaning, as Ctrl-C and Ctrl-Z do) and the control
// characters stay as the user has them.
termios KeyMode(const termios& found);

// Keys from a terminal, one at a time and unechoed. The terminal is in key
// mode only while a key is awaited, entered without discarding what was
// typed ahead. A continue after a stop ends the wait with `resumed`, and a
// change of `window` (when given) with `resized`, so the console can show
// its screen again; the next wait enters key mode anew. A terminal that
// refuses to enter key mode or to go back to the mode found is an
// input/output failure (IoFailure).
class TtyKeyboard final : public Keyboard {
 public:
  TtyKeyboard(int fd, TerminalGuard& guard, WindowSize* window = nullptr)
      : fd_(fd), guard_(guard), window_(window) {}
  ~TtyKeyboard() override { LeaveRaw(); }
  TtyKeyboard(const TtyKeyboard&) = delete;
  TtyKeyboard& operator=(const TtyKeyboard&) = delete;

  Event Wait() override;

 private:
  // Throws IoFailure when the terminal refuses the key mode, put back as found.
  void EnterRaw();
  // The error number when the terminal refused the mode found, else 0.
  int LeaveRaw() noexcept;
  // Leaves key mode before `event` is handed out; throws IoFailure if the
  // mode found cannot be put back.
  Event Done(Event event);

  int fd_;
  TerminalGuard& guard_;
  WindowSize* window_;
  KeyDecoder decoder_;
  bool raw_ = false;
};

}  // namespace quorvane
