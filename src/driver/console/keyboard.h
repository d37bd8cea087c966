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

}  // namespace quorvane
