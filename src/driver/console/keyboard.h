#pragma once

#include "driver/console/console.h"

namespace quorvane {

// Keys from a pipe or a file: each key is the next byte. A line feed is
// Enter; the end of the input, or a failure to read it, is 0 (no).
class StreamKeyboard final : public Keyboard {
 public:
  explicit StreamKeyboard(int fd) : fd_(fd) {}
  Event Wait() override;

 private:
  int fd_;
};

// No keys at all: every question is answered no at once, as at the end
// of the keys from a pipe.
class NoKeys final : public Keyboard {
 public:
  Event Wait() override { return {false, 0}; }
};

}  // namespace quorvane
