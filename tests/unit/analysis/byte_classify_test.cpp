#include "analysis/byte_classify.h"

#include <gtest/gtest.h>

#include <array>

namespace quorvane {
namespace {

// The classes the entry fills in are the ones the fast classifier is built
// for: if they drifted apart, every run would fall back to the portable
// path without a word.
TEST(ByteClassifyTest, FilledStandardClassesTakeTheFastPath) {
  struct Case {
    bool extended;
    StandardClasses expected;
  };
  for (const Case c : {Case{false, StandardClasses::Plain}, Case{true, StandardClasses::Extended}}) {
    SCOPED_TRACE(c.extended ? "extended" : "plain");
    AnalysisState state;
    FillCharacterClasses(state, c.extended);
    EXPECT_EQ(RecogniseClasses(state), c.expected);
  }
}

// One byte moved between classes, or taken out of all of them, is a set
// the fast classifier does not know.
TEST(ByteClassifyTest, AnyOtherClassesTakeThePortablePath) {
  struct Case {
    const char* name;
    void (*change)(AnalysisState&);
  };
  const Case cases[] = {
      {"space a word character",
       [](AnalysisState& s) {
         s.separators[' '] = false;
         s.wordChars[' '] = true;
       }},
      {"underscore a word character",
       [](AnalysisState& s) {
         s.punctuation['_'] = false;
         s.wordChars['_'] = true;
       }},
      {"tab neutral", [](AnalysisState& s) { s.separators['\t'] = false; }},
      {"byte 255 a word character", [](AnalysisState& s) { s.wordChars[255] = true; }},
      {"byte 0 punctuation", [](AnalysisState& s) { s.punctuation[0] = true; }},
  };
  for (const bool extended : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (extended ? ", extended" : ", plain"));
      AnalysisState state;
      FillCharacterClasses(state, extended);
      c.change(state);
      EXPECT_EQ(RecogniseClasses(state), StandardClasses::Other);
    }
  }
}

#if QUORVANE_HAVE_SSE2
// The SSE2 classifier's ranges against the table built from the filled
// classes, for every byte value at every position of a window.
TEST(ByteClassifyTest, Sse2MasksEqualPortableMasksForEveryByte) {
  alignas(16) std::array<std::uint8_t, 256 + WindowSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (const bool extended : {false, true}) {
    AnalysisState state;
    FillCharacterClasses(state, extended);
    const ClassTable table = BuildClassTable(state);
    for (std::size_t start = 0; start < 256; ++start) {
      SCOPED_TRACE(std::to_string(start) + (extended ? ", extended" : ", plain"));
      const std::uint8_t* p = bytes.data() + start;
      const WindowMasks fast = extended ? ClassifyWindowSse2<true>(p) : ClassifyWindowSse2<false>(p);
      const WindowMasks portable = ClassifyWindowPortable(table, p);
      EXPECT_EQ(fast.word, portable.word);
      EXPECT_EQ(fast.breaker, portable.breaker);
      EXPECT_EQ(fast.neutral, portable.neutral);
      EXPECT_EQ(fast.terminator, portable.terminator);
      EXPECT_EQ(fast.capital, portable.capital);
      EXPECT_EQ(fast.dot, portable.dot);
    }
  }
}
#endif

}  // namespace
}  // namespace quorvane
