#include "driver/console/glyph_set.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "driver/console/cp437.h"

namespace quorvane {
namespace {

TEST(GlyphSet, InUtf8EveryGlyphIsTheCodePageGlyph) {
  // Letter case and the separator do not matter in the name, but a mere prefix does: utf and
  // UTF-16 are refused below.
  for (const char* name : {"UTF-8", "utf8", "utf-8", "UTF_8"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsUtf8Codeset(name));
    const GlyphSet set = GlyphSet::ForCodeset(name);
    for (int b = 0; b < 256; ++b)
      EXPECT_EQ(set[static_cast<std::uint8_t>(b)], Cp437Glyph(static_cast<std::uint8_t>(b)));
  }
  for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "UTF-16", "utf", ""})
    EXPECT_FALSE(IsUtf8Codeset(name));
}

// Whatever the set, each glyph is one printable byte: one cell, and never a
// control, 0x80..0x9F included (CSI, OSC, ST to a terminal in an 8-bit locale).
TEST(GlyphSet, OutsideUtf8NoGlyphIsAControlByte) {
  // Multibyte sets and a name that no system knows are included on purpose: they too must give
  // exactly one byte per glyph, as each glyph fills one cell.
  for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "ISO-8859-5", "KOI8-R", "CP1252",
                           "IBM437", "EUC-JP", "ISO-2022-JP", "GB18030", "NO-SUCH-SET"}) {
    SCOPED_TRACE(name);
    const GlyphSet set = GlyphSet::ForCodeset(name);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const std::string_view glyph = set[static_cast<std::uint8_t>(b)];
      ASSERT_EQ(glyph.size(), 1u);
      const auto c = static_cast<unsigned char>(glyph[0]);
      EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c >= 0xA0) << int{c};
      if (b >= 32 && b < 127) {
        EXPECT_EQ(c, b) << "ASCII is itself";
      }
    }
  }
}

TEST(GlyphSet, AGlyphIsTheSetsOwnCharacterOrAStandIn) {
  struct Case {
    const char* codeset;
    std::uint8_t byte;
    std::string_view shown;
  };
  const Case cases[] = {
      // The C locale: ASCII look-alikes, '?' where there is none.
      {"ANSI_X3.4-1968", 240, "="},
      {"ANSI_X3.4-1968", 186, "|"},
      {"ANSI_X3.4-1968", 220, "_"},
      {"ANSI_X3.4-1968", 130, "e"},
      {"ANSI_X3.4-1968", 205, "="},
      {"ANSI_X3.4-1968", 196, "-"},
      {"ANSI_X3.4-1968", 201, "+"},
      {"ANSI_X3.4-1968", 1, "?"},
      {"ANSI_X3.4-1968", 0, " "},
      {"ANSI_X3.4-1968", 255, " "},
      {"ANSI_X3.4-1968", 127, "?"},
      {"ANSI_X3.4-1968", 'A', "A"},
      // Latin-1 has some glyphs of its own, not the drawing ones.
      {"ISO-8859-1", 130, "\xe9"},
      {"ISO-8859-1", 225, "\xdf"},
      {"ISO-8859-1", 248, "\xb0"},
      {"ISO-8859-1", 255, "\xa0"},
      {"ISO-8859-1", 21, "\xa7"},
      {"ISO-8859-1", 240, "="},
      {"ISO-8859-1", 186, "|"},
      {"ISO-8859-1", 220, "_"},
      // KOI8-R draws boxes, but its single line lies in 0x80..0x9F: a stand-in.
      {"KOI8-R", 186, "\xa1"},
      {"KOI8-R", 205, "\xa0"},
      {"KOI8-R", 196, "-"},
      // A set the system does not know: stand-ins only.
      {"NO-SUCH-SET", 130, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codeset << ", byte " << int{c.byte});
    EXPECT_EQ(GlyphSet::ForCodeset(c.codeset)[c.byte], c.shown);
  }
}

TEST(GlyphSet, EveryByteHasAnAsciiStandIn) {
  for (int b = 0; b < 256; ++b) {
    const char c = AsciiStandIn(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;
    // Printable ASCII stands in for itself; for other bytes only the printable range is checked
    // here.
    if (b > 32 && b < 127) {
      EXPECT_EQ(c, b);
    }
  }
}

// The environment's LC_ALL, LC_CTYPE and LANG, put back after each case.
class LocaleEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < Names.size(); ++i) {
      const char* value = std::getenv(Names[i]);
      // Copies the text, because the pointer from getenv may not survive a later setenv. A
      // variable that was not set stays empty in saved_, which differs from one set to an empty
      // string.
      if (value != nullptr) saved_[i] = value;
    }
  }
  void TearDown() override {
    // A variable that was unset before the test is passed as null and so removed again, not left
    // behind as an empty string.
    for (std::size_t i = 0; i < Names.size(); ++i) Set(Names[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  // The order is shared with saved_: the value at an index belongs to the name at the same index.
  static constexpr std::array<const char*, 3> Names = {"LC_ALL", "LC_CTYPE", "LANG"};

 private:
  std::array<std::optional<std::string>, 3> saved_;
};

TEST_F(LocaleEnvironment, TheCodesetIsTheLocalesOrTheOneItsNameEndsIn) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* codeset;
  };
  // LC_ALL outranks LC_CTYPE, which outranks LANG, so POSIX in LC_ALL wins over C.UTF-8 in LANG.
  // For a locale that is not installed, the set is the part of the name after the dot and before
  // any @, spelled as given; without such a part the result is the C locale's set.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "ANSI_X3.4-1968"},
      {"C", nullptr, nullptr, "ANSI_X3.4-1968"},
      {"POSIX", nullptr, "C.UTF-8", "ANSI_X3.4-1968"},
      {"C.UTF-8", nullptr, nullptr, "UTF-8"},
      {nullptr, "C.UTF-8", "C", "UTF-8"},
      {nullptr, nullptr, "C.UTF-8", "UTF-8"},
      // Not installed here: the name says the set.
      {"xx_YY.ISO-8859-15@euro", nullptr, nullptr, "ISO-8859-15"},
      {nullptr, nullptr, "xx_YY.utf8", "utf8"},
      {nullptr, nullptr, "xx_YY", "ANSI_X3.4-1968"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-")
                                    << " " << (c.lang ? c.lang : "-"));
    // Sets or removes all three each time, so nothing from the previous case or the real
    // environment shows through.
    Set("LC_ALL", c.lcAll);
    Set("LC_CTYPE", c.lcCtype);
    Set("LANG", c.lang);
    EXPECT_EQ(EnvironmentCodeset(), c.codeset);
  }
}

}  // namespace
}  // namespace quorvane
