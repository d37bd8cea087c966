/*
 * Runs small texts through the scanner and compares the counters and the word table in
 * AnalysisState with values worked out by hand. A typical test prepares a fresh state, sends the
 * bytes through ScanBlocks or ScanBlock and ends with FinishScan, since the last word waits in the
 * state's buffer until then. Most texts go in by three routes that must agree, so a difference
 * between the fast and the portable path, or between one large call and many small ones, shows up
 * as a failure. Other tests stop before FinishScan to pin down what the state holds between calls.
 */
#include "analysis/text_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scan_setup.h"

namespace quorvane {
namespace {

using testing::PrepareForScan;

using Rows = std::vector<std::pair<std::string, std::uint64_t>>;

// The span only views the string, so the string must outlive the call that reads it. A temporary
// in the same full expression lives long enough, as in the ScanBlocks calls below.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the table into plain pairs so that one comparison checks words, counts and order
// together. Rows are numbered from 1, hence the inclusive upper bound.
Rows TableRows(const AnalysisState& state) {
  Rows rows;
  for (std::uint64_t r = 1; r <= state.words().rows(); ++r) {
    rows.emplace_back(std::string(state.words().wordText(r)), state.words().wordCount(r));
  }
  return rows;
}

// How a text reaches the scanner: in one call (as a large read does), one
// block per call, or by the portable classifier.
enum class Feed { OneCall, BlockByBlock, Portable };

// Feeds the whole text and then finishes the scan. Without FinishScan the word still in the buffer
// would be missing from the table. An empty text makes no ScanBlock call at all in the
// BlockByBlock case, while the other two pass an empty span; the expected result is the same.
void Scan(AnalysisState& state, const std::string& text, Feed feed) {
  const auto bytes = AsBytes(text);
  switch (feed) {
    case Feed::OneCall:
      ScanBlocks(state, bytes);
      break;
    case Feed::Portable:
      ScanBlocks(state, bytes, ScanPath::Portable);
      break;
    case Feed::BlockByBlock:
      for (std::size_t i = 0; i < bytes.size(); i += BlockSize) {
        // The last piece is cut to the bytes that remain, because subspan must not be asked for
        // more than the span holds.
        ScanBlock(state, bytes.subspan(i, std::min(BlockSize, bytes.size() - i)));
      }
      break;
  }
  FinishScan(state);
}

const char* FeedName(Feed feed) {
  return feed == Feed::OneCall ? "one call" : feed == Feed::Portable ? "portable" : "block by block";
}

struct ScanCase {
  const char* name;
  std::string text;
  // Decides what high bytes are. Without it 233 is neutral, with it 233 is a word character; 255
  // is neutral either way.
  bool extended;
  std::uint64_t totalWords;
  std::uint64_t sentences;
  Rows rows;  // in order; differentWords is their number
};

// Builds text from byte values, including 0, which would end a C string literal early. Values
// above 127 may turn negative as char, but AsBytes reads them back as the same unsigned byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The alphabet and its first 14 letters again, 40 in all. The first 29 end in "abc", so a word cut
// one byte too early or too late differs from the expected one.
const std::string Letters40 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";

// A span is a word with everything up to the next word. Its first 29 bytes are kept, and
// separators and punctuation then drop out while neutral bytes stay. So "ab", 26 spaces and byte 1
// give "ab\x01", as byte 1 is the 29th; with 27 spaces it is the 30th and is lost. Some expected
// words use octal escapes because a hex escape takes in every hex digit after it: "\x01cd" would
// not be byte 1 followed by "cd".
std::vector<ScanCase> WordCases() {
  return {
      {"two words", "Hello world", false, 2, 1, {{"hello", 1}, {"world", 1}}},
      {"apostrophe splits", "don't stop", false, 3, 0, {{"don", 1}, {"t", 1}, {"stop", 1}}},
      {"hyphen splits", "well-known fact", false, 3, 0, {{"well", 1}, {"known", 1}, {"fact", 1}}},
      {"case folds", "Hello hello HELLO", false, 3, 1, {{"hello", 3}}},
      {"first-occurrence order", "b a b c a", false, 5, 0, {{"b", 2}, {"a", 2}, {"c", 1}}},
      {"digits are word characters",
       "In 42 and 7 and 42",
       false,
       6,
       1,
       {{"in", 1}, {"42", 2}, {"and", 2}, {"7", 1}}},
      {"only word", "hello", false, 1, 0, {{"hello", 1}}},
      // Two sentences, a word three times: 9 words, 7 different.
      {"cat and dog",
       "The cat sat on the mat. The dog ran!\r\n",
       false,
       9,
       2,
       {{"the", 3}, {"cat", 1}, {"sat", 1}, {"on", 1}, {"mat", 1}, {"dog", 1}, {"ran", 1}}},
      // Neutral bytes: inside a word they join it, after its separator they
      // stay in its span, ahead of the first word they are lost.
      {"neutral inside a word", "ab" + Bytes({1}) + "cd ef", false, 2, 0, {{"ab\001cd", 1}, {"ef", 1}}},
      {"neutral after a separator",
       "ab " + Bytes({1, 2}) + " cd",
       false,
       2,
       0,
       {{"ab\x01\x02", 1}, {"cd", 1}}},
      {"neutral at the end of the text", "end.\r\n" + Bytes({26}), false, 1, 0, {{"end\x1a", 1}}},
      {"neutral word apart", "ab" + Bytes({1}) + "cd abcd", false, 2, 0, {{"ab\001cd", 1}, {"abcd", 1}}},
      {"neutral before the first word",
       Bytes({144}) + "cole " + Bytes({130}) + "cole",
       false,
       2,
       0,
       {{"cole\x82", 1}, {"cole", 1}}},
      {"latin-1 without the extended set",
       "caf" + Bytes({233}) + " " + Bytes({233}) + "cole",
       false,
       2,
       0,
       {{"caf\xe9\xe9", 1}, {"cole", 1}}},
      {"latin-1 with the extended set",
       "caf" + Bytes({233}) + " " + Bytes({233}) + "cole",
       true,
       2,
       0,
       {{"caf\xe9", 1}, {"\351cole", 1}}},
      {"high bytes are not folded",
       Bytes({144}) + "cole " + Bytes({130}) + "cole",
       true,
       2,
       0,
       {{"\220cole", 1}, {"\202cole", 1}}},
      {"byte 255 is neutral with the extended set",
       "a" + Bytes({255}) + "b " + Bytes({254}),
       true,
       2,
       0,
       {{"a\377b", 1}, {"\xfe", 1}}},
      {"byte 127 is punctuation", "a" + Bytes({127}) + "b", false, 2, 0, {{"a", 1}, {"b", 1}}},
      {"form feed is neutral", "a" + Bytes({12}) + "b", false, 1, 0, {{"a\014b", 1}}},
      // The first 29 bytes of a span make the word.
      {"40-letter word", Letters40, false, 1, 0, {{Letters40.substr(0, 29), 1}}},
      {"30 letters and their first 29",
       Letters40.substr(0, 30) + " " + Letters40.substr(0, 29),
       false,
       2,
       0,
       {{Letters40.substr(0, 29), 2}}},
      {"neutral as the span's 29th byte",
       "ab" + std::string(26, ' ') + Bytes({1}) + " cd",
       false,
       2,
       0,
       {{"ab\x01", 1}, {"cd", 1}}},
      {"neutral as the span's 30th byte",
       "ab" + std::string(27, ' ') + Bytes({1}) + " cd",
       false,
       2,
       0,
       {{"ab", 1}, {"cd", 1}}},
      {"neutral beyond the next word's start",
       "ab cd" + Bytes({1}) + "e",
       false,
       2,
       0,
       {{"ab", 1}, {"cd\001e", 1}}},
      {"long separator run",
       "ab" + std::string(200, ' ') + "cd" + std::string(70, '-') + Bytes({3}),
       false,
       2,
       0,
       {{"ab", 1}, {"cd", 1}}},
      {"spaces only", std::string(40, ' '), false, 0, 0, {}},
      {"separators and punctuation only", " \t\r\n.,;:!?-()[]{}<>/\\\"'`~@#$%^&*_+=|", false, 0, 0, {}},
      {"no word character", Bytes({1, 2, 3, 200, 201, 255, 0}), false, 0, 0, {}},
      {"empty text", "", false, 0, 0, {}},
  };
}

// A capital starts a sentence when a terminator has been seen and the next byte is not a full
// stop. The start of a text counts as after a terminator. In "Mr. J. Smith went home. He slept."
// the M, the S and the H of "He" count, while J is passed over as an initial, which gives 3.
// Lower-case words neither count nor use up the terminator.
std::vector<ScanCase> SentenceCases() {
  return {
      {"two sentences", "Hello. World.", false, 2, 2, {{"hello", 1}, {"world", 1}}},
      {"initials",
       "Mr. J. Smith went home. He slept.",
       false,
       7,
       3,
       {{"mr", 1}, {"j", 1}, {"smith", 1}, {"went", 1}, {"home", 1}, {"he", 1}, {"slept", 1}}},
      {"lower-case starts",
       "i am here. i am there. OK",
       false,
       7,
       1,
       {{"i", 2}, {"am", 2}, {"here", 1}, {"there", 1}, {"ok", 1}}},
      {"no capitals",
       "no capitals here at all. none.",
       false,
       6,
       0,
       {{"no", 1}, {"capitals", 1}, {"here", 1}, {"at", 1}, {"all", 1}, {"none", 1}}},
      {"abbreviation", "U.S.A. is big", false, 5, 0, {{"u", 1}, {"s", 1}, {"a", 1}, {"is", 1}, {"big", 1}}},
      {"capitals throughout", "I AM. HERE", false, 3, 2, {{"i", 1}, {"am", 1}, {"here", 1}}},
      {"three terminators", "Why? Because! Yes", false, 3, 3, {{"why", 1}, {"because", 1}, {"yes", 1}}},
      {"initial then capital", "A. B", false, 2, 1, {{"a", 1}, {"b", 1}}},
      {"high bytes start nothing",
       Bytes({201}) + "a. " + Bytes({201}),
       true,
       2,
       0,
       {{"\311a", 1}, {"\xc9", 1}}},
  };
}

// Checks one case on a fresh state, as counters and rows would otherwise carry over from the case
// before. The blanks in front must not change any expected value, so the same case serves for
// every prefix.
void ExpectCase(const ScanCase& c, std::size_t prefix, Feed feed) {
  AnalysisState state;
  PrepareForScan(state, c.extended);
  Scan(state, std::string(prefix, ' ') + c.text, feed);
  EXPECT_EQ(state.totalWords, c.totalWords);
  EXPECT_EQ(state.sentences, c.sentences);
  EXPECT_EQ(state.differentWords, c.rows.size());
  EXPECT_EQ(TableRows(state), c.rows);
}

// Leading blanks move the text across the 64-byte windows of the fast path
// and change nothing else; none of these texts reaches a block boundary.
// The sentence cases are moved to either side of a window's last byte.
TEST(TextScannerTest, CasesAtEveryWindowOffset) {
  struct Family {
    const char* name;
    std::vector<ScanCase> cases;
    std::vector<std::size_t> prefixes;
  };
  // The prefixes place particular bytes at a window's edge. With 35, the 29th byte of a span that
  // opens the text is byte 63, the last of the first window. With 63, the "A" of "A. B" is in the
  // first window and its full stop in the second, so the look-ahead has to cross over.
  const Family families[] = {
      {"words", WordCases(), {0, 1, 31, 35, 63, 64, 100, 1000}},
      {"sentences", SentenceCases(), {0, 1, 50, 62, 63, 64, 1000}},
  };
  for (const Family& family : families) {
    for (const ScanCase& c : family.cases) {
      for (std::size_t prefix : family.prefixes) {
        for (Feed feed : {Feed::OneCall, Feed::BlockByBlock, Feed::Portable}) {
          SCOPED_TRACE(std::string(family.name) + ": " + c.name + ", prefix " + std::to_string(prefix) +
                       ", " + FeedName(feed));
          ExpectCase(c, prefix, feed);
        }
      }
    }
  }
}

// Texts placed so that `at` falls on the first byte of the second block.
struct BoundaryCase {
  const char* name;
  std::string before;  // ends the first block
  std::string after;   // starts the second
  std::uint64_t totalWords;
  std::uint64_t sentences;
  Rows rows;
};

TEST(TextScannerTest, BlockBoundaries) {
  // One full block of blanks, cut below so that `before` ends exactly at the block's end. For
  // "wonder" that leaves BlockSize - 6 blanks. `before` must not be longer than a block, or the
  // subtraction would wrap around.
  const std::string blank(BlockSize, ' ');
  // Words and spans carry on across the boundary, but the look-ahead for a full stop does not. In
  // "x A" then ". x" the A is the last byte of its block, so it counts as a sentence start; inside
  // one block "x A. x" gives none. Likewise "J" cut from its full stop counts, and Smith after the
  // later full stop makes 2, against 1 for the uncut "J.x".
  const BoundaryCase cases[] = {
      {"a word straddling", "wonder", "ful", 1, 0, {{"wonderful", 1}}},
      {"a known word straddling", "wonderful wonder", "ful", 2, 0, {{"wonderful", 2}}},
      {"a separator starts the block", "wonder", " ful", 2, 0, {{"wonder", 1}, {"ful", 1}}},
      {"a span straddling past 29 bytes",
       "ab" + std::string(20, ' '),
       std::string(20, '.') + "cd",
       2,
       0,
       {{"ab", 1}, {"cd", 1}}},
      {"a neutral span byte straddling", "ab ", Bytes({1}) + " cd", 2, 0, {{"ab\x01", 1}, {"cd", 1}}},
      // The look-ahead for "." stays inside the block.
      {"a capital ends the block, a full stop starts the next", "x A", ". x", 3, 1, {{"x", 2}, {"a", 1}}},
      {"the same capital inside a block", "x A. x", " ", 3, 0, {{"x", 2}, {"a", 1}}},
      {"a sentence start straddling", "end. H", "ello", 2, 1, {{"end", 1}, {"hello", 1}}},
      {"a terminator ends the block", "end.", "Hello", 2, 1, {{"end", 1}, {"hello", 1}}},
      {"an initial cut from its full stop", "J", ".x Smith", 3, 2, {{"j", 1}, {"x", 1}, {"smith", 1}}},
      {"the same initial inside a block", "J.x", " Smith", 3, 1, {{"j", 1}, {"x", 1}, {"smith", 1}}},
  };
  for (const BoundaryCase& c : cases) {
    // The first block holds only blanks ahead of `before`: a sentence start
    // in it would be counted, so `before` must start with a lower-case
    // word or blanks for the expectations to hold.
    const std::string text = blank.substr(0, BlockSize - c.before.size()) + c.before + c.after;
    // OneCall has both blocks in memory and must still give the counts of BlockByBlock, so
    // ScanBlocks may not look past a block's end either.
    for (Feed feed : {Feed::OneCall, Feed::BlockByBlock, Feed::Portable}) {
      SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed));
      AnalysisState state;
      PrepareForScan(state, false);
      Scan(state, text, feed);
      EXPECT_EQ(state.totalWords, c.totalWords);
      EXPECT_EQ(state.sentences, c.sentences);
      EXPECT_EQ(state.differentWords, c.rows.size());
      EXPECT_EQ(TableRows(state), c.rows);
    }
  }
}

TEST(TextScannerTest, AFirstBlockWithoutWordsChangesNothing) {
  std::string first;
  // Repeats nine bytes of separators, punctuation and neutral bytes until the block is exactly
  // full. The modulus of 9 keeps the index off the literal's closing zero. The neutral bytes come
  // ahead of the first word, so they must not end up in "hello".
  for (std::size_t i = 0; first.size() < BlockSize; ++i) first += " \r\n\t.,\x01\x02\xe9"[i % 9];
  for (Feed feed : {Feed::OneCall, Feed::BlockByBlock, Feed::Portable}) {
    SCOPED_TRACE(FeedName(feed));
    AnalysisState state;
    PrepareForScan(state, false);
    Scan(state, first + "hello world hello", feed);
    EXPECT_EQ(state.totalWords, 3u);
    EXPECT_EQ(TableRows(state), (Rows{{"hello", 2}, {"world", 1}}));
  }
}

// The state between calls is the per-byte walk's: the word in progress
// sits in the buffer and counts once in differentWords.
TEST(TextScannerTest, StateBetweenCalls) {
  struct Case {
    const char* name;
    std::string text;
    // The next free slot of the buffer: 0 before the first word, 6 after the five letters of
    // "words". It stops at 30, when slots 1 to 29 are full, and later bytes of the span are
    // dropped.
    int wordPos;
    std::string buffered;  // slots 1..wordPos-1
    // Stays true through neutral bytes: "words.\r\n\x01" ends in one and still expects true.
    bool separatorSeen;
    // Cleared by a capital that starts a sentence, not by a lower-case word. That is why "Some
    // words" leaves it false but "a " and a long word leave it true.
    bool terminatorSeen;
    std::uint64_t differentWords;
  };
  // The buffer holds the span as read, line ends and punctuation included; they are gone only from
  // the stored word. "words.\r\n\x01" is 9 bytes, so wordPos is 10. differentWords is one more
  // than the rows here, for the word in progress.
  const Case cases[] = {
      {"before the first word", "  \x01.", 0, "", true, true, 0},
      {"in a word", "Some words", 6, "words", false, false, 2},
      {"after a word", "Some words.\r\n\x01", 10, "words.\r\n\x01", true, true, 2},
      {"a long span", "a " + Letters40, 30, Letters40.substr(0, 29), false, true, 2},
      {"a long span of separators", "x" + std::string(64, ' '), 30, "x" + std::string(28, ' '), true, true,
       1},
  };
  for (const Case& c : cases) {
    for (std::size_t prefix : {0u, 40u, 100u}) {
      // Names both paths outright instead of relying on the default, and leaves out FinishScan,
      // which would store the word that is being looked at.
      for (ScanPath path : {ScanPath::Portable, ScanPath::Sse2}) {
        SCOPED_TRACE(std::string(c.name) + ", prefix " + std::to_string(prefix) +
                     (path == ScanPath::Sse2 ? ", sse2" : ", portable"));
        AnalysisState state;
        PrepareForScan(state, false);
        ScanBlocks(state, AsBytes(std::string(prefix, ' ') + c.text), path);
        EXPECT_EQ(state.wordPos, c.wordPos);
        // Before the first word wordPos is 0. Raising it to 1 makes the range empty instead of
        // letting its end come before its beginning.
        const std::string buffered(state.wordBuffer.begin() + 1,
                                   state.wordBuffer.begin() + std::max(state.wordPos, 1));
        EXPECT_EQ(buffered, c.buffered);
        EXPECT_EQ(state.separatorSeen, c.separatorSeen);
        EXPECT_EQ(state.terminatorSeen, c.terminatorSeen);
        EXPECT_EQ(state.differentWords, c.differentWords);
      }
    }
  }
}

// Counters are 64-bit and the table has no row limit.
TEST(TextScannerTest, CountsPastSixteenBitsAndRowsPastCapacity) {
  struct Case {
    const char* name;
    std::size_t words;
    // The numbered words repeat after this many, so w0 occurs words / distinct times; the
    // expectations need that division to be exact.
    std::size_t distinct;
  };
  const Case cases[] = {
      {"70000 words", 70000, 7},
      {"30000 different words", 30000, 30000},
      {"70000 different words", 70000, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t i = 0; i < c.words; ++i) {
      // Every tenth word is followed by ". Next ", which adds one word and one sentence start.
      // 70000 words thus become 77000 with 7000 sentences, a total that 16 bits could not hold.
      // The numbered words are lower-case, so they start no sentence themselves.
      text += "w" + std::to_string(i % c.distinct) + (i % 10 == 9 ? ". Next " : " ");
    }
    AnalysisState state;
    PrepareForScan(state, false);
    Scan(state, text, Feed::OneCall);
    EXPECT_EQ(state.totalWords, c.words + c.words / 10);
    EXPECT_EQ(state.sentences, c.words / 10);
    EXPECT_EQ(state.differentWords, c.distinct + 1);  // and "next"
    // Stops the test on a wrong row count, so that the reads below stay within the table.
    ASSERT_EQ(state.words().rows(), c.distinct + 1);
    const WordRows table = state.words();
    EXPECT_EQ(table.wordText(1), "w0");
    EXPECT_EQ(table.wordCount(1), c.words / c.distinct);
    // "next" first follows the tenth word.
    const std::uint64_t nextRow = std::min<std::uint64_t>(c.distinct, 10) + 1;
    EXPECT_EQ(table.wordText(nextRow), "next");
    EXPECT_EQ(table.wordCount(nextRow), c.words / 10);
    // The last row is the last new word: w29999 for 30000 different words, but "next" when only 7
    // numbered words come before it.
    EXPECT_EQ(table.wordText(table.rows()), c.distinct > 10 ? "w" + std::to_string(c.distinct - 1) : "next");
  }
}

TEST(TextScannerTest, FinishScanStoresTheLastWordOnce) {
  AnalysisState state;
  PrepareForScan(state, false);
  ScanBlocks(state, AsBytes("one two one"));
  EXPECT_EQ(state.differentWords, 3u);  // two rows and the word in progress
  EXPECT_EQ(state.words().rows(), 2u);
  // The buffered "one" already has a row, so storing it raises that row's count to 2 and takes the
  // provisional word back out of differentWords, from 3 to 2.
  FinishScan(state);
  EXPECT_EQ(state.differentWords, 2u);
  EXPECT_EQ(TableRows(state), (Rows{{"one", 2}, {"two", 1}}));
}

TEST(TextScannerTest, FinishScanWithoutAWordChangesNothing) {
  AnalysisState state;
  PrepareForScan(state, false);
  ScanBlocks(state, AsBytes("  ..  "));
  // The buffer holds no word here, so finishing must not enter an empty one: no row appears and
  // both word counters stay at 0.
  FinishScan(state);
  EXPECT_EQ(state.totalWords, 0u);
  EXPECT_EQ(state.differentWords, 0u);
  EXPECT_EQ(state.words().rows(), 0u);
}

TEST(TextScannerTest, LowerCaseAsciiFoldsOnlyCapitals) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto byte = static_cast<std::uint8_t>(b);
    // 65 to 90 are 'A' to 'Z', so 65 becomes 97 and 90 becomes 122, while their neighbours 64 and
    // 91 stay. Bytes from 128 up also stay, which keeps 144 and 130 apart in the high-byte case
    // above.
    const int expected = b >= 65 && b <= 90 ? b + 32 : b;
    EXPECT_EQ(LowerCaseAscii(byte), expected);
  }
}

}  // namespace
}  // namespace quorvane
