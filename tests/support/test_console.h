#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console/console.h"
#include "driver/console/console_transcript.h"
#include "driver/console/output_sink.h"

namespace quorvane::testing {

// Key events handed out in order; key 0 (no) once they run out. Every wait
// is counted, and `onWait`, when set, runs first: a test can look at the
// screen as it stands when a key is awaited.
class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::string_view keys = {}) { Type(keys); }
  explicit ScriptedKeyboard(std::initializer_list<Event> script) : events(script) {}

  void Type(std::string_view keys) {
    for (char c : keys) events.push_back({false, static_cast<std::uint8_t>(c)});
  }
  Event Wait() override {
    ++waits;
    if (onWait) onWait();
    if (events.empty()) return {false, 0};
    const Event e = events.front();
    events.pop_front();
    return e;
  }

  std::deque<Event> events;
  int waits = 0;
  std::function<void()> onWait;
};

// A console whose output is a transcript in memory.
struct TestConsole {
  explicit TestConsole(std::string_view keys = {}) : keyboard(keys) {}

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
