#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/console/cp437.h"

namespace quorvane {

// The bytes that show each byte's code page 437 glyph on a terminal whose
// locale uses a given character set. In UTF-8 they are the glyphs as
// they are. In any other set a glyph is that set's own character where it
// has one of a single byte, and an ASCII stand-in otherwise, so that no
// byte 0x80..0x9F, which a terminal in an 8-bit locale may take for a
// control (CSI, OSC), and no other control byte is ever sent.
class GlyphSet {
 public:
  // UTF-8.
  GlyphSet();
  // `codeset` as nl_langinfo(CODESET) names it ("UTF-8", "ISO-8859-1",
  // "ANSI_X3.4-1968" for the C locale, ...).
  static GlyphSet ForCodeset(std::string_view codeset);

  std::string_view operator[](std::uint8_t byte) const {
    return {glyphs_[byte].data(), static_cast<std::size_t>(glyphs_[byte][LongestGlyph])};
  }
  // The most bytes a glyph takes: in UTF-8 as many as code page 437's
  // take, in any other set one.
  static constexpr std::size_t LongestGlyph = Cp437LongestGlyph;

 private:
  void Set(std::uint8_t byte, std::string_view glyph);

  // Each glyph's bytes, with their count in the last: every backend and
  // prompt holds a copy, which as 256 strings was 8 KiB to build, copy
  // and clear at each start.
  std::array<std::array<char, LongestGlyph + 1>, 256> glyphs_{};
};

// The ASCII character that stands in for a byte's glyph where a character
// set has no character for it: a look-alike ('=' for 240, '|' for 186, '_'
// for 220, the bare letter for an accented one) or '?'.
char AsciiStandIn(std::uint8_t byte);

// Whether a character set's name is UTF-8, however it is spelt.
bool IsUtf8Codeset(std::string_view codeset);

// The character set of the locale the environment names for LC_CTYPE, as
// setlocale(LC_CTYPE, "") chooses it; the process's locale is put back
// after. A locale that is not installed is taken by the character set its
// name ends in ("xx_YY.UTF-8"), and without one it is the C locale's. Not
// safe while other threads run.
std::string EnvironmentCodeset();

}  // namespace quorvane
