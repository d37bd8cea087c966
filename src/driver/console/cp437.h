#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane {

// The code page 437 glyph of a byte, as UTF-8. Byte 0 is a blank and byte
// 255 a no-break space, so no byte maps to a control character.
std::string_view Cp437Glyph(std::uint8_t byte);
// The most bytes a glyph takes: all of them are in the Basic Multilingual Plane.
constexpr std::size_t Cp437LongestGlyph = 3;

// The byte whose glyph is this Unicode code point, or 0 if none is.
std::uint8_t Cp437FromCodePoint(char32_t codePoint);

// Whether `bytes` are well-formed UTF-8: no stray continuation byte, no
// sequence cut short or longer than it needs to be, no surrogate and
// nothing past U+10FFFF.
bool IsWellFormedUtf8(std::string_view bytes);

// The code point that starts `utf8` and the bytes it takes, for text that
// IsWellFormedUtf8 accepts.
struct Utf8Character {
  char32_t codePoint;
  std::size_t length;
};
Utf8Character FirstCharacter(std::string_view utf8);

// Whether `bytes` are well-formed UTF-8 text: no control character in
// them (C0, DEL, C1; U+009B is a terminal's CSI) but those in `controls`.
bool IsUtf8Text(std::string_view bytes, std::string_view controls = {});

}  // namespace quorvane
