#pragma once

#include <deque>
#include <string>
#include <vector>

#include "driver/console/console.h"
#include "driver/console/console_transcript.h"
#include "driver/console/output_sink.h"

namespace quorvane::testing {

// Keys handed out in order; 0 (no) once they run out.
class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::string keys = {}) : keys_(keys.begin(), keys.end()) {}
  Event Wait() override {
    ++waits;
    if (keys_.empty()) return {false, 0};
    const auto key = static_cast<std::uint8_t>(keys_.front());
    keys_.pop_front();
    return {false, key};
  }
  int waits = 0;

 private:
  std::deque<char> keys_;
};

// A console whose output is a transcript in memory.
struct TestConsole {
  explicit TestConsole(std::string keys = {}) : keyboard(std::move(keys)) {}

  // The transcript so far, ended as at the end of a run.
  std::string Finish() {
    ConsoleFinish(console);
    return transcript;
  }

  std::string transcript;
  OutputSink sink{transcript};
  TranscriptBackend backend{sink};
  ScriptedKeyboard keyboard;
  Console console{backend, keyboard};
};

// Row `row` of the screen as its raw bytes.
inline std::string RowBytes(const Screen& screen, int row) {
  std::string bytes;
  for (int c = 1; c <= ScreenColumns; ++c) bytes.push_back(static_cast<char>(screen.At(c, row).byte));
  return bytes;
}

// The same with trailing blanks removed.
inline std::string RowText(const Screen& screen, int row) {
  std::string bytes = RowBytes(screen, row);
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

}  // namespace quorvane::testing
