// A text cut into segments, each scanned on its own and merged in order,
// against the per-byte rules over the whole text: the same state wherever
// the cuts fall and however many there are.

#include "analysis/segment_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/text_scanner.h"
#include "support/literal_scanner.h"
#include "support/random_text.h"
#include "support/scan_setup.h"
#include "support/segmented_reading.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::Chance;
using testing::Mix;
using testing::PrepareForScan;
using testing::RandomText;
using testing::Rng;
using testing::Uniform;

// The kinds of place where a cut can make a segment's start or end differ.
enum class Place {
  InsideWord,         // between two word characters
  InsideKeyCut,       // within the first 29 bytes of a word's span
  NeutralAfterBreak,  // a neutral byte right after a separator or punctuation
  CapitalThenDot,     // between a capital and a full stop
  BlockEnd,           // at the end of a 1537-byte block
  WindowEdge,         // 64 bytes on from the last cut
  Anywhere,
};
constexpr Place AllPlaces[] = {Place::InsideWord,     Place::InsideKeyCut, Place::NeutralAfterBreak,
                               Place::CapitalThenDot, Place::BlockEnd,     Place::WindowEdge,
                               Place::Anywhere};

bool IsWord(const AnalysisState& s, std::uint8_t b) { return s.wordChars[b]; }
bool IsBreaker(const AnalysisState& s, std::uint8_t b) { return s.separators[b] || s.punctuation[b]; }

// Positions p (0 < p < size) where a cut before byte p is of the kind.
std::vector<std::uint64_t> PlacesOf(const Bytes& text, Place place, const AnalysisState& s,
                                    std::uint64_t lastCut) {
  std::vector<std::uint64_t> out;
  std::uint64_t lastStart = 0;
  bool after = true;
  for (std::uint64_t p = 1; p < text.size(); ++p) {
    const std::uint8_t b = text[p - 1];
    const std::uint8_t c = text[p];
    if (IsBreaker(s, b)) after = true;
    if (IsWord(s, b) && after) {
      lastStart = p - 1;
      after = false;
    }
    bool match = false;
    switch (place) {
      case Place::InsideWord:
        match = IsWord(s, b) && IsWord(s, c);
        break;
      case Place::InsideKeyCut:
        match = p > lastStart && p - lastStart < WordTextLimit;
        break;
      case Place::NeutralAfterBreak:
        match = IsBreaker(s, b) && !IsWord(s, c) && !IsBreaker(s, c);
        break;
      case Place::CapitalThenDot:
        match = b >= 'A' && b <= 'Z' && c == '.';
        break;
      case Place::BlockEnd:
        match = p % BlockSize == 0;
        break;
      case Place::WindowEdge:
        match = p > lastCut && (p - lastCut) % 64 == 0;
        break;
      case Place::Anywhere:
        match = true;
        break;
    }
    if (match) out.push_back(p);
  }
  return out;
}

// Up to `cuts` cuts, each at or one byte around a place of the next kind.
std::vector<std::uint64_t> ChooseStarts(Rng& rng, const Bytes& text, const AnalysisState& s,
                                        std::size_t cuts) {
  std::set<std::uint64_t> chosen;
  std::uint64_t lastCut = 0;
  for (std::size_t i = 0; i < cuts && text.size() > 2; ++i) {
    const Place place = AllPlaces[(i + rng() % 3) % std::size(AllPlaces)];
    std::vector<std::uint64_t> at = PlacesOf(text, place, s, lastCut);
    if (at.empty()) at = PlacesOf(text, Place::Anywhere, s, lastCut);
    const std::uint64_t p = at[Uniform(rng, 0, at.size() - 1)] + Uniform(rng, 0, 2) - 1;
    if (p == 0 || p >= text.size()) continue;
    chosen.insert(p);
    lastCut = p;
  }
  std::vector<std::uint64_t> starts{0};
  starts.insert(starts.end(), chosen.begin(), chosen.end());
  return starts;
}

std::string Describe(const std::vector<std::uint64_t>& starts) {
  std::string out = "segments at";
  for (std::uint64_t s : starts) out += " " + std::to_string(s);
  return out;
}

// How the segments can be shared out among threads: one thread with room
// for every word, or several whose own tables hold few words or none, so
// that most words go to the shared ones; by turns or in runs.
struct Sharing {
  const char* name;
  std::vector<std::size_t> workerOf;
  std::uint64_t ownRows;
};
const Sharing Sharings[] = {
    {"one thread", {0}, UINT64_MAX},
    {"three by turns, two words each", {0, 1, 2}, 2},
    {"two in runs, none of their own", {0, 0, 1}, 0},
};

// Scans `text` in segments at `starts` and compares with the literal rules,
// before and after FinishScan.
void ExpectSameAsOneScan(const Bytes& text, const std::vector<std::uint64_t>& starts, bool extended,
                         std::size_t pieceBlocks) {
  SCOPED_TRACE(Describe(starts));
  literal::LiteralState whole;
  literal::Reset(whole, extended);
  literal::ReadBlocks(whole, text);
  literal::LiteralState finished = whole;
  literal::FinishScan(finished);
  for (const Sharing& sharing : Sharings) {
    SCOPED_TRACE(sharing.name);
    AnalysisState merged;
    PrepareForScan(merged, extended);
    ScanInSegments(merged, text, {starts, sharing.workerOf, pieceBlocks, sharing.ownRows});
    ASSERT_EQ(literal::Differences(whole, merged), "") << "before FinishScan";
    FinishScan(merged);
    ASSERT_EQ(literal::Differences(finished, merged), "") << "after FinishScan";
  }
}

TEST(SegmentScanTest, EqualsOneScanAtEverySegmentCountWhereverTheCutsFall) {
  constexpr std::uint64_t FirstSeed = 7100;
  constexpr std::uint64_t TrialsPerCount = 24;
  for (std::size_t segments = 1; segments <= 17; ++segments) {
    for (std::uint64_t t = 0; t < TrialsPerCount; ++t) {
      Rng rng(FirstSeed + segments * 1000 + t);
      const Mix mix = static_cast<Mix>(rng() % 4);
      const bool extended = Chance(rng, 40);
      const Bytes text = RandomText(rng, mix, Uniform(rng, 2 * BlockSize, 6 * BlockSize));
      SCOPED_TRACE("segments " + std::to_string(segments) + ", trial " + std::to_string(t) + ", mix " +
                   std::to_string(static_cast<int>(mix)) + ", extended " + std::to_string(extended));
      AnalysisState classes;
      FillCharacterClasses(classes, extended);
      const std::vector<std::uint64_t> starts = ChooseStarts(rng, text, classes, segments - 1);
      ExpectSameAsOneScan(text, starts, extended, Chance(rng, 50) ? 1 : 64);
      if (HasFatalFailure()) return;
    }
  }
}

// Cuts that make the edge cases meet: a segment that is all neutral bytes,
// one that is one long word, one of a single byte, a text that starts or
// ends with a cut next to a capital.
TEST(SegmentScanTest, EqualsOneScanAtTheEdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint64_t> starts;
  };
  const std::string longWord(70, 'w');
  const std::string neutral("\x01\x02\x80\x81\x1b\x1b\x1b\x00\x00\x01", 10);
  const Case cases[] = {
      {"neutral segment inside a span", "ab " + neutral + " cd. Ef", {0, 3, 13}},
      {"neutral segment after a word", "ab" + neutral + "cd ef", {0, 2, 12}},
      {"one long word over many segments", "x " + longWord + " y", {0, 5, 9, 30, 31, 60}},
      {"single-byte segments", "Hi. A.B. c,d  e", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"capital before a cut, dot after", "go A.B C. D", {0, 4, 6, 8}},
      {"capital at the end of the text", "one Two. THREE X", {0, 15}},
      {"cut right after a separator", "alpha beta, gamma", {0, 6, 12}},
      {"span cut 29 bytes on", "abcdefghij,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,, k", {0, 29, 30}},
      {"no word at all", " ,.;!? \t\r\n", {0, 3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes text(c.text.begin(), c.text.end());
    for (bool extended : {false, true}) ExpectSameAsOneScan(text, c.starts, extended, 64);
  }
}

// A long text with almost no sentence marks: its segments' first and last
// events are found wherever the few marks stand, first or last in a
// segment or a piece, by a sixteen-byte step or between two.
TEST(SegmentScanTest, AFewSentenceMarksAreFoundWhereverTheyStand) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, char>> marks;
  };
  const std::uint64_t b = BlockSize;
  const Case cases[] = {
      {"none at all", {}},
      {"a capital first", {{0, 'T'}}},
      {"a capital first, a full stop last", {{0, 'T'}, {3 * b - 1, '.'}}},
      {"one in the middle of a segment", {{b + 700, '!'}}},
      {"around sixteen-byte steps", {{b + 15, 'A'}, {b + 16, '?'}, {2 * b + 31, 'Z'}, {2 * b + 33, '.'}}},
      {"at the edges of the pieces", {{b - 2, 'Q'}, {b - 1, '.'}, {b, 'R'}, {2 * b - 2, '.'}}},
      {"capitals that are initials", {{500, 'J'}, {501, '.'}, {b + 9, 'K'}, {b + 10, '.'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes text;
    while (text.size() < 3 * b) {
      for (const char ch : std::string("plain words, no marks "))
        text.push_back(static_cast<std::uint8_t>(ch));
    }
    text.resize(3 * b);
    for (const auto& [at, mark] : c.marks) text[at] = static_cast<std::uint8_t>(mark);
    for (std::size_t pieceBlocks : {std::size_t{1}, std::size_t{64}}) {
      ExpectSameAsOneScan(text, {0, b / 2, b + 16, 2 * b + 1}, false, pieceBlocks);
      ExpectSameAsOneScan(text, {0}, false, pieceBlocks);
    }
  }
}

// A capital that ends a block is followed by nothing, even when the next
// segment begins with a full stop; one byte earlier or later it is not.
TEST(SegmentScanTest, ACapitalAtABlockEndIgnoresTheFullStopAfterTheCut) {
  for (std::uint64_t capitalAt : {BlockSize - 2, BlockSize - 1, BlockSize}) {
    SCOPED_TRACE("capital at " + std::to_string(capitalAt));
    Bytes text(2 * BlockSize, ' ');
    text[0] = '.';
    text[capitalAt] = 'Q';
    text[capitalAt + 1] = '.';
    text[capitalAt + 3] = 'R';
    ExpectSameAsOneScan(text, {0, capitalAt + 1}, false, 64);
  }
}

// Many words with the same count, first seen in different segments: their
// rows, and so their order in the rankings, are those of one scan.
TEST(SegmentScanTest, TiesFirstSeenInDifferentSegmentsKeepTheirOrder) {
  constexpr std::size_t Segments = 9;
  constexpr std::size_t Words = 400;
  std::vector<std::string> parts(Segments);
  for (std::size_t w = 0; w < Words; ++w) {
    // Word w first appears in segment w % Segments, then in the next one;
    // every word twice in all.
    const std::string word = "w" + std::to_string(w * 7919 % 1000);
    parts[w % Segments] += word + " ";
    parts[(w + 1) % Segments] += word + ". ";
  }
  std::string all;
  std::vector<std::uint64_t> starts;
  for (const std::string& part : parts) {
    // Each cut falls one byte into the segment's first word.
    starts.push_back(all.empty() ? 0 : all.size() + 1);
    all += part;
  }
  const Bytes text(all.begin(), all.end());
  ExpectSameAsOneScan(text, starts, false, 64);

  AnalysisState merged;
  PrepareForScan(merged, false);
  ScanInSegments(merged, text, {starts, {0, 1, 2}, 64, 8});
  FinishScan(merged);
  ASSERT_EQ(merged.words().rows(), Words);
  for (std::uint64_t r = 1; r <= merged.words().rows(); ++r) EXPECT_EQ(merged.words().wordCount(r), 2u);
}

}  // namespace
}  // namespace quorvane
