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

}  // namespace quorvane
