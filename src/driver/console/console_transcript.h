#pragma once

#include <utility>

#include "driver/console/console.h"
#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"

namespace quorvane {

// Plain text for pipes, files and dumb terminals: glyphs only, no control
// sequences; a full-screen page is written as its 25 rows when a key is
// awaited on it. The glyphs are UTF-8 unless a terminal in another
// character set reads them (`glyphs`, as GlyphSet::ForCodeset gives them).
// Nothing reads a transcript while the program writes it but at a question
// or once the run is over, so it is written whole then, when a long step
// has lasted a second and before a message on another output: each write
// call cost about as much as the analysis of a small file.
class TranscriptBackend final : public ConsoleBackend {
 public:
  explicit TranscriptBackend(OutputSink& out, const GlyphSet& glyphs = {}) : out_(out), glyphs_(glyphs) {}

  void Glyph(Position at, std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) override;
  void Control(Position at, std::uint8_t byte) override;
  void LineBreak() override;
  void Wrap() override;
  void Clear(const Screen& screen) override;
  void Flush(const Screen& screen) override;
  void Push(const Screen& screen) override;
  void AwaitKey(const Screen& screen) override;
  void Redraw(const Screen& screen) override;
  void Finish(const Screen& screen) override;
  void Abandon() noexcept override;
  void Progress(const Screen& screen, std::string_view text) override;

 private:
  void Emit(std::string_view bytes);
  void WritePage(const Screen& screen);
  // Writes what is pending.
  void WriteOut();

  OutputSink& out_;
  GlyphSet glyphs_;
  bool page_ = false;
  bool midLine_ = false;
  // Where the last whole write ended, and whether it ended mid-line.
  std::size_t settled_ = 0;
  bool settledMidLine_ = false;
};

}  // namespace quorvane
