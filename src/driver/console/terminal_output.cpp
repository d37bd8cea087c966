/*
 * Queues glyphs and escape codes in one pending string while tracking the colours and cursor the
 * terminal will have after receiving them. Colour and cursor methods queue their bytes through
 * Append, then update that tracked state for later calls to compare with. HandTo empties the
 * string but keeps the state; StartAfresh resets both.
 */
#include "driver/console/terminal_output.h"

namespace quorvane {
namespace {

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

// Only what differs is sent: {7, 0} to {12, 1} gives ESC[91;44m, while {7, 0} to {12, 0} gives
// ESC[91m.
void AppendSgr(std::string& bytes, SgrColours from, SgrColours to) {
  if (to == from) return;
  bytes += "\x1b[";
  if (to.fg != from.fg) AppendNumber(bytes, SgrForeground(to.fg));
  if (to.bg != from.bg) {
    if (to.fg != from.fg) bytes += ';';
    AppendNumber(bytes, SgrBackground(to.bg));
  }
  bytes += 'm';
}

void TerminalOutput::Append(std::string_view bytes) {
  if (bytes_.empty()) coloursBefore_ = colours_;
  bytes_.append(bytes);
}

void TerminalOutput::SetColours(std::uint8_t fg, std::uint8_t bg) {
  const SgrColours to{fg, bg};
  if (to == colours_) return;
  std::string code;
  AppendSgr(code, colours_, to);
  // Must come before colours_ changes: on an empty buffer, Append saves the old colours for
  // coloursBefore.
  Append(code);
  colours_ = to;
}

void TerminalOutput::ResetColours() {
  Append(ResetAttributes);
  colours_ = {};
}

void TerminalOutput::PutGlyph(std::uint8_t byte, int lastColumn) {
  Append(glyphs_[byte]);
  cursor_ = cursor_.column < lastColumn ? Position{cursor_.column + 1, cursor_.row} : Position{0, 0};
}

void TerminalOutput::CarriageReturn() {
  Append("\r");
  cursor_.column = 1;
}

void TerminalOutput::LineBreak() {
  Append("\r\n");
  cursor_.column = 1;
}

void TerminalOutput::Backspace() {
  Append("\b");
  --cursor_.column;
}

void TerminalOutput::MoveToColumn(int column) {
  std::string code = "\x1b[";
  AppendNumber(code, column);
  code += 'G';
  Append(code);
  cursor_.column = column;
}

void TerminalOutput::MoveTo(Position to) {
  std::string code = "\x1b[";
  AppendNumber(code, to.row);
  code += ';';
  AppendNumber(code, to.column);
  code += 'H';
  Append(code);
  cursor_ = to;
}

void TerminalOutput::HandTo(OutputSink& sink) {
  sink.Append(bytes_);
  bytes_.clear();
}

void TerminalOutput::StartAfresh() noexcept {
  bytes_.clear();
  colours_ = {};
  ForgetCursor();
}

}  // namespace quorvane
