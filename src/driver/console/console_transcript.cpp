#include "driver/console/console_transcript.h"

#include <string>

namespace quorvane {

void TranscriptBackend::Emit(std::string_view bytes) {
  if (bytes.empty()) return;
  out_.Append(bytes);
  midLine_ = bytes.back() != '\n';
}

void TranscriptBackend::Glyph(Position, std::uint8_t byte, std::uint8_t, std::uint8_t) {
  if (!page_) Emit(glyphs_[byte]);
}

void TranscriptBackend::Control(Position, std::uint8_t byte) {
  if (page_) return;
  const char c = static_cast<char>(byte);
  Emit(std::string_view(&c, 1));
}

void TranscriptBackend::LineBreak() {
  if (!page_) Emit("\n");
}

void TranscriptBackend::Wrap() {
  if (!page_) Emit("\n");
}

void TranscriptBackend::Clear(const Screen&) {
  if (midLine_) Emit("\n");
  page_ = true;
}

// Held until a key is awaited or the run ends.
void TranscriptBackend::Flush(const Screen&) {
  settled_ = out_.pending();
  settledMidLine_ = midLine_;
}

void TranscriptBackend::Push(const Screen& /*screen*/) { WriteOut(); }

void TranscriptBackend::WritePage(const Screen& screen) {
  std::string row;
  for (int r = 1; r <= ScreenRows; ++r) {
    row.clear();
    std::size_t kept = 0;  // length up to the last non-blank cell
    for (int c = 1; c <= ScreenColumns; ++c) {
      const Cell& cell = screen.At(c, r);
      // A cell drawn in its own background colour shows nothing.
      const bool hidden = cell.fg == cell.bg;
      const std::uint8_t byte = hidden ? std::uint8_t{32} : cell.byte;
      row.append(glyphs_[byte]);
      if (byte != 32 && byte != 0) kept = row.size();
    }
    row.resize(kept);
    row.push_back('\n');
    Emit(row);
  }
}

void TranscriptBackend::AwaitKey(const Screen& screen) {
  if (page_) WritePage(screen);
  WriteOut();
}

void TranscriptBackend::WriteOut() {
  out_.Flush();
  settled_ = 0;
  settledMidLine_ = midLine_;
}

// A transcript cannot be redrawn; what it holds stands.
void TranscriptBackend::Redraw(const Screen&) {}

void TranscriptBackend::Finish(const Screen&) {
  if (midLine_) Emit("\n");
  WriteOut();
}

// What the run wrote whole goes out before the failure report, and a
// transcript ends with a line break however the run ends, so that the
// report and the shell's prompt start on lines of their own.
void TranscriptBackend::Abandon() noexcept {
  out_.DiscardFrom(settled_);
  midLine_ = settledMidLine_;
  if (out_.failed()) return;
  try {
    if (midLine_) Emit("\n");
    out_.Flush();
  } catch (...) {
    // The output no longer works: the report still goes to standard error.
  }
}

// A step that shows its progress has lasted a second: what came before it
// is written, as a reader of the transcript would wait for it.
void TranscriptBackend::Progress(const Screen& /*screen*/, std::string_view text) {
  if (text.empty() || page_) return;
  WriteOut();
}

}  // namespace quorvane
