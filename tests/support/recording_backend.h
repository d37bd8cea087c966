#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console/console.h"

namespace quorvane::testing {

// A backend that shows nothing and records what the model tells it, one
// word per event, in order: "glyph:a", "control:13", "linebreak", "wrap",
// "clear", "await", "redraw", "resized", "progress:37%", "finish",
// "abandon", and where each glyph and control acted. Flushes are counted
// instead, as a write makes one or none.
// `onFinish`, when set, runs after "finish" is recorded: a test can make
// the final output fail.
class RecordingBackend final : public ConsoleBackend {
 public:
  void Glyph(Position at, std::uint8_t byte, std::uint8_t, std::uint8_t) override {
    events.push_back(std::string("glyph:") + static_cast<char>(byte));
    positions.push_back(at);
  }
  void Control(Position at, std::uint8_t byte) override {
    events.push_back("control:" + std::to_string(byte));
    positions.push_back(at);
  }
  void LineBreak() override { events.emplace_back("linebreak"); }
  void Wrap() override { events.emplace_back("wrap"); }
  void Clear(const Screen&) override { events.emplace_back("clear"); }
  void Flush(const Screen&) override { ++flushes; }
  void AwaitKey(const Screen&) override { events.emplace_back("await"); }
  void Redraw(const Screen&) override { events.emplace_back("redraw"); }
  void Resized(const Screen&) override { events.emplace_back("resized"); }
  void Finish(const Screen&) override {
    events.emplace_back("finish");
    if (onFinish) onFinish();
  }
  void Abandon() noexcept override { events.emplace_back("abandon"); }
  void Progress(const Screen&, std::string_view text) override {
    events.push_back("progress:" + std::string(text));
  }

  std::vector<std::string> events;
  // Where each glyph and control acted, in the order of their events.
  std::vector<Position> positions;
  int flushes = 0;
  std::function<void()> onFinish;
};

}  // namespace quorvane::testing
