#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "driver/console/console.h"
#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"

namespace quorvane {

// ANSI colour order differs from the PC's: PC 1 is blue, ANSI 1 red.
inline constexpr std::array<int, 8> AnsiFromPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC palette's own colours, as 0xRRGGBB, by PC colour number.
inline constexpr std::array<std::uint32_t, 16> PcRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The SGR parameter that shows a PC colour from the terminal's palette, as
// foreground or background; DefaultColour gives the terminal's own colour
// (39, 49).
constexpr int SgrForeground(std::uint8_t colour) {
  if (colour == DefaultColour) return 39;
  const int a = AnsiFromPc[colour % 8u];
  return colour >= 8 ? 90 + a : 30 + a;
}
constexpr int SgrBackground(std::uint8_t colour) {
  if (colour == DefaultColour) return 49;
  const int a = AnsiFromPc[colour % 8u];
  return colour >= 8 ? 100 + a : 40 + a;
}

// How the PC's colours reach a terminal.
enum class ColourMode {
  None,        // not at all: the glyphs alone
  Palette,     // from the terminal's palette
  TrueColour,  // on a background of the PC's, as the PC palette's own RGB
};

// Colours as a terminal is told them: PC colour numbers shown from its
// palette, or as the PC's own RGB (`rgb`), or DefaultColour for the
// terminal's own; and whether the text is bold.
struct SgrColours {
  std::uint8_t fg = DefaultColour;
  std::uint8_t bg = DefaultColour;
  bool bold = false;
  bool rgb = false;
  friend bool operator==(const SgrColours&, const SgrColours&) = default;
};

// Colours not known to the terminal: a code from them resets its
// attributes first.
inline constexpr SgrColours UnknownColours{254, 254};

// How a cell in these PC colours is shown. The PC's black background is
// the terminal's own, whatever that is, light or dark; on it the PC's
// normal text (light grey) is the terminal's own text colour, and its
// bright text (white) that colour in bold, so that both can be read on
// either. Other colours are the palette's, or with TrueColour, on a
// background of the PC's, its own RGB: a terminal's blue may be a pale one
// that captions cannot be read on. With None, nothing is ever told.
SgrColours ShownColours(std::uint8_t fg, std::uint8_t bg, ColourMode mode);

// The SGR code that takes the terminal from one set of colours to another;
// nothing when they are the same.
void AppendSgr(std::string& bytes, SgrColours from, SgrColours to);

// The longest code AppendSgr writes from unknown colours to palette ones:
// the reset, then both colours, each with its longest parameter (each is
// one of 30..107; a bold text has the terminal's own colours).
inline constexpr std::size_t LongestSgrCode = [] {
  const auto digits = [](int parameter) { return parameter >= 100 ? std::size_t{3} : std::size_t{2}; };
  std::size_t fg = 0;
  std::size_t bg = 0;
  for (int colour = 0; colour <= 255; ++colour) {
    fg = std::max(fg, digits(SgrForeground(static_cast<std::uint8_t>(colour))));
    bg = std::max(bg, digits(SgrBackground(static_cast<std::uint8_t>(colour))));
  }
  return std::string_view("\x1b[0;;m").size() + fg + bg;
}();

// The bytes on their way to a terminal, and what the terminal shows once it
// has them: its colours and its cursor. A coordinate of the cursor is 0
// where it is not known: the row on the normal screen, which the stream of
// writes never needs, and both after a glyph in the last column shown, where
// a terminal's cursor stays or waits to wrap, by its mode.
class TerminalOutput {
 public:
  static constexpr std::string_view EnterAlternate = "\x1b[?1049h";
  static constexpr std::string_view LeaveAlternate = "\x1b[?1049l";
  static constexpr std::string_view HideCursor = "\x1b[?25l";
  static constexpr std::string_view ShowCursor = "\x1b[?25h";
  static constexpr std::string_view ResetAttributes = "\x1b[0m";
  // Home and erase the screen.
  static constexpr std::string_view ClearScreen = "\x1b[H\x1b[2J";
  // Down one row, same column, scrolling at the bottom: ONLCR would turn a
  // plain line feed into a carriage return as well.
  static constexpr std::string_view Index = "\033D";

  // `glyphs` are in the terminal's character set.
  explicit TerminalOutput(const GlyphSet& glyphs, ColourMode mode = ColourMode::Palette)
      : glyphs_(glyphs), mode_(mode) {}

  const GlyphSet& glyphs() const { return glyphs_; }
  ColourMode mode() const { return mode_; }
  Position cursor() const { return cursor_; }
  SgrColours colours() const { return colours_; }
  // The colours the pending bytes were written for: those in force before
  // the first of them.
  SgrColours coloursBefore() const { return bytes_.empty() ? colours_ : coloursBefore_; }

  // Bytes that leave the cursor where it is, or where nobody asks for it.
  void Append(std::string_view bytes);
  // The PC colours of the glyphs that follow. Without colour, a glyph in
  // its own background colour is a blank, as it looks.
  void SetColours(std::uint8_t fg, std::uint8_t bg);
  // The terminal's own colours from here on.
  void ResetColours();
  // The code that shows these PC colours from unknown ones, palette ones
  // wherever there are colours, so that it is never longer than
  // LongestSgrCode.
  void AppendFromUnknown(std::string& bytes, std::uint8_t fg, std::uint8_t bg) const;
  // The glyph of `byte` at the cursor, `lastColumn` being the last column shown.
  void PutGlyph(std::uint8_t byte, int lastColumn);
  void CarriageReturn();
  // Carriage return and line feed.
  void LineBreak();
  void Backspace();
  void MoveToColumn(int column);
  void MoveTo(Position to);
  // Where the cursor is and whether it shows are not known any more.
  void ForgetCursor() {
    cursor_ = {0, 0};
    cursorHidden_ = false;
  }
  // Hides the cursor, unless it is known to be hidden.
  void KeepCursorHidden();

  // The pending bytes go to `sink`.
  void HandTo(OutputSink& sink);
  void DropPending() noexcept { bytes_.clear(); }
  // A stop has put the terminal back, its attributes reset: nothing pending
  // is to go out, the colours are the terminal's own, the cursor unknown.
  void StartAfresh() noexcept;

 private:
  GlyphSet glyphs_;
  ColourMode mode_;
  std::string bytes_;
  SgrColours colours_;
  SgrColours coloursBefore_;
  Position cursor_{1, 0};
  bool cursorHidden_ = false;
  // Without colour, the glyphs are drawn in their own background colour.
  bool invisible_ = false;
};

}  // namespace quorvane
