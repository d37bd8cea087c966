/*
 * Checks the table that gives each code page 437 byte its UTF-8 glyph, and the lookup from a code
 * point back to a byte. Known bytes are compared one by one, and loops over the byte range then
 * check that glyphs are not controls and do not repeat.
 */
#include "driver/console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvane {
namespace {

TEST(Cp437, GlyphsOfLandmarkBytes) {
  struct Case {
    int byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0, " "},        {1, "\u263A"},   {7, "\u2022"},   {8, "\u25D8"},   {10, "\u25D9"},  {13, "\u266A"},
      {27, "\u2190"},  {31, "\u25BC"},  {32, " "},       {65, "A"},       {126, "~"},      {127, "\u2302"},
      {128, "\u00C7"}, {155, "\u00A2"}, {176, "\u2591"}, {186, "\u2551"}, {220, "\u2584"}, {224, "\u03B1"},
      {240, "\u2261"}, {254, "\u25A0"}, {255, "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(c.byte)), c.utf8);
  }
}

TEST(Cp437, NoGlyphIsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string_view g = Cp437Glyph(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(g.empty());
    const auto first = static_cast<unsigned char>(g[0]);
    EXPECT_FALSE(first < 0x20 || first == 0x7F) << "C0 or DEL";
    // U+0080..U+009F (C1) encode as C2 80..C2 9F.
    EXPECT_FALSE(g.size() == 2 && first == 0xC2 && static_cast<unsigned char>(g[1]) < 0xA0) << "C1";
  }
}

TEST(Cp437, GlyphsAreDistinctButForTheTwoBlanks) {
  // Starts at 1 because bytes 0 and 32 share the plain space. The no-break space of byte 255 is a
  // different character, so 255 distinct glyphs remain.
  std::set<std::string_view> seen;
  for (int b = 1; b < 256; ++b) seen.insert(Cp437Glyph(static_cast<std::uint8_t>(b)));
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, CodePointsMapBack) {
  EXPECT_EQ(Cp437FromCodePoint(U'\u00E9'), 130);
  EXPECT_EQ(Cp437FromCodePoint(U'\u2551'), 186);
  EXPECT_EQ(Cp437FromCodePoint(U' '), 32);
  // A character that the code page lacks gives 0, which is therefore not a usable byte in the
  // result.
  EXPECT_EQ(Cp437FromCodePoint(U'\u4E00'), 0);
}

}  // namespace
}  // namespace quorvane
