/*
 * Collects codes and glyphs in one pending string and tracks the colours and cursor the terminal
 * will have once it has received them. What goes into that string passes through Append, which
 * notes the colours in force before the first pending byte. ShownColours maps a colour change and
 * AppendSgr writes only its difference from the tracked colours. HandTo empties the string but
 * keeps the tracked state, so that later bytes build on it.
 */
#include "driver/console/terminal_output.h"

namespace quorvane {
namespace {

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

bool TerminalsOwnBackground(std::uint8_t bg) { return bg == DefaultColour || bg == ColourBlack; }

// One colour's parameter: the terminal's own, a palette one, or the PC's RGB.
void AppendColour(std::string& out, std::uint8_t colour, bool rgb, bool background) {
  // PcRgb has entries for 0 to 15 only, so DefaultColour and higher numbers take the palette
  // parameter even in RGB. Blue (1) as an RGB background gives 48;2;0;0;170.
  if (!rgb || colour == DefaultColour || colour > 15) {
    AppendNumber(out, background ? SgrBackground(colour) : SgrForeground(colour));
    return;
  }
  const std::uint32_t value = PcRgb[colour];
  out += background ? "48;2;" : "38;2;";
  AppendNumber(out, static_cast<int>(value >> 16));
  out += ';';
  AppendNumber(out, static_cast<int>((value >> 8) & 0xff));
  out += ';';
  AppendNumber(out, static_cast<int>(value & 0xff));
}

}  // namespace

SgrColours ShownColours(std::uint8_t fg, std::uint8_t bg, ColourMode mode) {
  if (mode == ColourMode::None) return {};
  if (!TerminalsOwnBackground(bg)) return {fg, bg, false, mode == ColourMode::TrueColour};
  if (fg == ColourLightGrey) return {};
  if (fg == ColourWhite) return {DefaultColour, DefaultColour, true};
  return {fg, DefaultColour};
}

void AppendSgr(std::string& bytes, SgrColours from, SgrColours to) {
  if (to == from) return;
  std::string parameters;
  const auto next = [&] {
    if (!parameters.empty()) parameters += ';';
  };
  // The reset makes the default set a known start: from unknown colours to bold in the terminal's
  // own, the code is "\x1b[0;1m".
  if (from == UnknownColours) {
    parameters = "0";
    from = {};
  }
  if (to.bold != from.bold) {
    next();
    parameters += to.bold ? "1" : "22";
  }
  // A colour given from the palette is given again as RGB, and back.
  const auto differs = [&](std::uint8_t was, std::uint8_t is) {
    return is != was || (to.rgb != from.rgb && is != DefaultColour);
  };
  if (differs(from.fg, to.fg)) {
    next();
    AppendColour(parameters, to.fg, to.rgb, false);
  }
  if (differs(from.bg, to.bg)) {
    next();
    AppendColour(parameters, to.bg, to.rgb, true);
  }
  // Sets that differ only in `rgb`, with both colours the terminal's own, need no code; an empty
  // one would reset the attributes, bold included.
  if (parameters.empty()) return;
  bytes += "\x1b[";
  bytes += parameters;
  bytes += 'm';
}

void TerminalOutput::Append(std::string_view bytes) {
  if (bytes_.empty()) coloursBefore_ = colours_;
  bytes_.append(bytes);
}

void TerminalOutput::SetColours(std::uint8_t fg, std::uint8_t bg) {
  // Worked out before the early return: without colour every pair maps to the same set, so the
  // lines after it would not be reached.
  invisible_ = mode_ == ColourMode::None && fg == bg && fg != DefaultColour;
  const SgrColours to = ShownColours(fg, bg, mode_);
  if (to == colours_) return;
  std::string code;
  AppendSgr(code, colours_, to);
  // Must come before colours_ changes, since Append may keep colours_ as those before the first
  // pending byte.
  Append(code);
  colours_ = to;
}

void TerminalOutput::ResetColours() {
  if (mode_ != ColourMode::None) Append(ResetAttributes);
  colours_ = {};
  invisible_ = false;
}

void TerminalOutput::AppendFromUnknown(std::string& bytes, std::uint8_t fg, std::uint8_t bg) const {
  if (mode_ == ColourMode::None) return;
  AppendSgr(bytes, UnknownColours, ShownColours(fg, bg, ColourMode::Palette));
}

void TerminalOutput::PutGlyph(std::uint8_t byte, int lastColumn) {
  Append(glyphs_[invisible_ ? std::uint8_t{' '} : byte]);
  // With 80 as the last column, a glyph at 79 leaves the cursor at 80, and one at 80 leaves it
  // unknown, so that a page moves it explicitly before the next cell.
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
  // The code takes the row first: column 5, row 3 is "\x1b[3;5H".
  AppendNumber(code, to.row);
  code += ';';
  AppendNumber(code, to.column);
  code += 'H';
  Append(code);
  cursor_ = to;
}

void TerminalOutput::KeepCursorHidden() {
  if (cursorHidden_) return;
  Append(HideCursor);
  cursorHidden_ = true;
}

void TerminalOutput::HandTo(OutputSink& sink) {
  sink.Append(bytes_);
  bytes_.clear();
}

void TerminalOutput::StartAfresh() noexcept {
  bytes_.clear();
  colours_ = {};
  invisible_ = false;
  ForgetCursor();
}

}  // namespace quorvane
