#pragma once

#include "driver/console/console.h"
#include "driver/console/key_decoder.h"
#include "driver/console/terminal_guard.h"

namespace quorvane {

// Keys from a terminal, one at a time and unechoed. The terminal is in raw
// mode only while a key is awaited: no canonical input, no echo, signals
// still on (Ctrl-C is SIGINT), entered without discarding what was typed
// ahead. A continue after a stop ends the wait with `resumed`, so the
// console can show its screen again; the next wait enters raw mode anew.
class TtyKeyboard final : public Keyboard {
 public:
  TtyKeyboard(int fd, TerminalGuard& guard) : fd_(fd), guard_(guard) {}
  ~TtyKeyboard() override { LeaveRaw(); }
  TtyKeyboard(const TtyKeyboard&) = delete;
  TtyKeyboard& operator=(const TtyKeyboard&) = delete;

  Event Wait() override;

 private:
  void EnterRaw();
  void LeaveRaw();

  int fd_;
  TerminalGuard& guard_;
  KeyDecoder decoder_;
  bool raw_ = false;
};

}  // namespace quorvane
