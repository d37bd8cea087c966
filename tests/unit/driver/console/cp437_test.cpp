/*
 * Checks the mapping between the 256 console bytes and their UTF-8 glyphs, and the UTF-8 helpers
 * beside it. The glyph tests pin chosen bytes, then sweep the byte range for control characters
 * and duplicates, and the reverse lookup is tried from code points. The remaining tests feed byte
 * strings to the validators and the decoder. No state is shared, so the tests can run in any
 * order.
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
  // Bytes 7, 8, 10 and 13 have glyphs here, although ConsoleWrite passes them to a transcript as
  // controls: the lookup makes no exception for them.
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
    // This has to stop the test, since reading g[0] of an empty view is undefined.
    ASSERT_FALSE(g.empty());
    const auto first = static_cast<unsigned char>(g[0]);
    // The first byte is enough here, because every byte of a multi-byte UTF-8 character is 0x80 or
    // above.
    EXPECT_FALSE(first < 0x20 || first == 0x7F) << "C0 or DEL";
    // U+0080..U+009F (C1) encode as C2 80..C2 9F.
    EXPECT_FALSE(g.size() == 2 && first == 0xC2 && static_cast<unsigned char>(g[1]) < 0xA0) << "C1";
  }
}

TEST(Cp437, GlyphsAreDistinctButForTheTwoBlanks) {
  std::set<std::string_view> seen;
  // Starts at 1 because bytes 0 and 32 both show as a space. The set compares contents, so a
  // repeated glyph would leave fewer than 255 entries; byte 255, U+00A0, differs from the space
  // and counts.
  for (int b = 1; b < 256; ++b) seen.insert(Cp437Glyph(static_cast<std::uint8_t>(b)));
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, CodePointsMapBack) {
  EXPECT_EQ(Cp437FromCodePoint(U'\u00E9'), 130);
  EXPECT_EQ(Cp437FromCodePoint(U'\u2551'), 186);
  // The space comes back as 32, not 0, which leaves 0 free to mean that no byte has the glyph, as
  // for U+4E00 below.
  EXPECT_EQ(Cp437FromCodePoint(U' '), 32);
  EXPECT_EQ(Cp437FromCodePoint(U'\u4E00'), 0);
}

// Well-formed UTF-8 at each edge of the encoding, and every way of not
// being it; then text, which holds no control but those allowed.
TEST(Utf8, WellFormedAndText) {
  struct Case {
    const char* label;
    std::string bytes;
    bool wellFormed;
    bool text;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\xAF"
  // followed directly by "c" would be read as one escape. The NUL case passes its length, or the
  // string would end at "a".
  const Case cases[] = {
      {"empty", "", true, true},
      {"ASCII", "plain.txt", true, true},
      {"two bytes, lowest and highest", "\xC2\x80 \xDF\xBF", true, false},
      {"U+00A0 is past C1", "\xC2\xA0", true, true},
      {"three bytes", "\xE0\xA0\x80\xEF\xBF\xBF", true, true},
      {"four bytes, up to U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, true},
      {"a name in UTF-8",
       "\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB8"
       "d\xC3\xA9.txt",
       true, true},
      {"stray continuation", "a\x80", false, false},
      {"Latin-1", "r\xE9sum\xE9", false, false},
      {"overlong two", "\xC0\xAF", false, false},
      {"overlong two, C1", "\xC1\xBF", false, false},
      {"overlong three", "\xE0\x9F\xBF", false, false},
      {"overlong four", "\xF0\x8F\xBF\xBF", false, false},
      {"surrogate", "\xED\xA0\x80", false, false},
      {"last before the surrogates", "\xED\x9F\xBF", true, true},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"F5 and on", "\xF5\x80\x80\x80", false, false},
      {"cut short", "caf\xC3", false, false},
      {"cut short in three", "\xE2\x82", false, false},
      {"a lead where a continuation belongs", "\xE2\xC3\xA9", false, false},
      {"FF", "\xFF", false, false},
      {"C0 control", "tab\there", true, false},
      {"NUL", std::string("a\0b", 3), true, false},
      {"DEL", "a\x7F", true, false},
      {"CSI as C1",
       "a\xC2\x9B"
       "2J",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.wellFormed);
    EXPECT_EQ(IsUtf8Text(c.bytes), c.text);
  }
  // The controls let in are those asked for, and no other.
  EXPECT_TRUE(IsUtf8Text("a\ab\bc\nd\r", "\a\b\n\r"));
  // Tab fails because a caller's list replaces no rule but only adds exceptions: it is still a
  // control, and not one of the four listed.
  EXPECT_FALSE(IsUtf8Text("a\tb", "\a\b\n\r"));
  EXPECT_FALSE(IsUtf8Text("a\x1b", "\a\b\n\r"));
}

TEST(Utf8, FirstCharacterDecodes) {
  const struct {
    std::string utf8;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x89\xA1", U'\u2261', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const Utf8Character got = FirstCharacter(c.utf8);
    EXPECT_EQ(got.codePoint, c.codePoint);
    EXPECT_EQ(got.length, c.length);
  }
}

}  // namespace
}  // namespace quorvane
