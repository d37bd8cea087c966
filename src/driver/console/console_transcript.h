#pragma once

#include "driver/console/console.h"
#include "driver/console/output_sink.h"

namespace quorvane {

// Plain UTF-8 text for pipes, files and dumb terminals: glyphs only, no
// control sequences; a full-screen page is written as its 25 rows when a
// key is awaited on it.
class TranscriptBackend final : public ConsoleBackend {
 public:
  explicit TranscriptBackend(OutputSink& out) : out_(out) {}

  void Glyph(std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) override;
  void Control(std::uint8_t byte) override;
  void LineBreak() override;
  void Wrap() override;
  void Clear(const Screen& screen) override;
  void Flush(const Screen& screen) override;
  void AwaitKey(const Screen& screen) override;
  void Redraw(const Screen& screen) override;
  void Finish(const Screen& screen) override;
  void Abandon() noexcept override;

 private:
  void Emit(std::string_view bytes);
  void WritePage(const Screen& screen);

  OutputSink& out_;
  bool page_ = false;
  bool midLine_ = false;
};

}  // namespace quorvane
