#pragma once

// A text cut into segments that are scanned apart, each without knowing
// what came before it, and merged in order into exactly the state that one
// scan of the whole text leaves.
//
// What a segment's start does depend on is little: whether its first word
// character starts a word (the last byte before it that is not neutral),
// whether its first capital starts a sentence (the last terminator or
// capital before it), and, for the word that runs into it from before, the
// bytes up to its first word start. A segment is scanned from fixed
// starting flags, and keeps what its edges hold, so that the merge can put
// each of these right once the segments before it are known.

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/byte_classify.h"

namespace quorvane {

// The first or last byte of a segment that settles the sentence flag.
enum class SentenceEvent : std::uint8_t {
  None,
  Terminator,
  Capital,      // a capital that starts a sentence if the flag is up
  OpenCapital,  // the same, but only if the next segment does not begin with "."
};

struct SegmentScan {
  // The scan from a word character and a terminator as if just seen: the
  // words from the first sure word start on (all but the last in the word
  // table, the last one's span in wordBuffer), the sentences, the byte counts.
  AnalysisState scan;
  std::uint64_t length = 0;
  // A read failed; nothing of the segment counts.
  std::exception_ptr failure{};
  // The first byte that is not neutral, if any (hasFirst), and whether it
  // is a word character.
  std::uint64_t first = 0;
  // The first word start that nothing before the segment can change: a
  // word character after a separator or punctuation byte (hasSureStart).
  std::uint64_t sureStart = 0;
  // The first bytes, for a word that runs in from before.
  std::size_t prefixLength = 0;
  std::array<std::uint8_t, WordTextLimit - 1> prefix{};
  // When the first byte that is not neutral is a word character that turns
  // out to start a word: the beginning of its span.
  std::array<std::uint8_t, WordTextLimit> head{};
  std::size_t headLength = 0;
  bool hasFirst = false;
  bool firstIsWord = false;
  bool hasSureStart = false;
  // The text ends in this segment: a read came back short.
  bool ended = false;
  // The first and last sentence events before the last byte, and the last byte's.
  SentenceEvent firstEvent = SentenceEvent::None;
  SentenceEvent lastEvent = SentenceEvent::None;
  SentenceEvent lastByte = SentenceEvent::None;
};

// Scans one segment, fed its bytes in order. Every call but the last must
// end at the end of a block of the whole text.
class SegmentScanner {
 public:
  // `whole` gives the classes and the word table's hash; `start` is the
  // segment's offset in the text. With a `base`, an earlier segment's
  // table, words found there are only counted (WordTable::Over).
  SegmentScanner(const AnalysisState& whole, std::uint64_t start, const WordTable* base = nullptr);

  void Add(std::span<const std::uint8_t> bytes);
  // The result; `ended` when the text ends with these bytes.
  SegmentScan Finish(bool ended);

 private:
  void TrackWordEdges(std::span<const std::uint8_t> bytes);
  void TrackSentenceEdges(std::span<const std::uint8_t> bytes);
  SentenceEvent EventAt(std::uint8_t b, std::uint64_t offset, std::uint8_t next) const;

  SegmentScan out_;
  ClassTable classes_{};
  std::uint64_t offset_;
  enum class WordEdge { SeekFirst, SeekBreaker, SeekStart, Done } wordEdge_ = WordEdge::SeekFirst;
  bool hasLast_ = false;
  std::uint8_t last_ = 0;
};

// Segment scans in order into `state`, which starts as StartScan leaves
// it; after the last, the state is what ScanBlocks over all their bytes
// leaves (FinishScan is still to come).
class SegmentMerger {
 public:
  explicit SegmentMerger(AnalysisState& state) : state_(state) {}
  void Merge(const SegmentScan& segment);
  // The later segments were scanned over `base`, the table of a segment
  // merged already; it must outlive Finish.
  void UseBase(const WordTable& base);
  // After the last segment: the counts kept by the base's rows go to theirs.
  void Finish();

 private:
  void MergeSentences(const SegmentScan& segment);
  void MergeWords(const SegmentScan& segment);
  void Continue(const std::uint8_t* bytes, std::size_t n);

  AnalysisState& state_;
  // The last byte merged is a capital followed by no block end: whether it
  // started a sentence depends on the next segment's first byte.
  bool capitalOpen_ = false;
  bool flagBeforeCapital_ = false;
  // The state's row of each base row, and the base rows' counts so far.
  std::vector<std::uint64_t> baseRows_;
  std::vector<std::uint64_t> baseCounts_;
};

// A text in memory cut into segments at `starts` (0 first, then rising),
// each scanned in pieces of up to `pieceBlocks` blocks that end at block
// ends, the later ones over the first one's table when `overFirst`, and
// merged in order into `state` as SegmentMerger does.
void ScanInSegments(AnalysisState& state, std::span<const std::uint8_t> text,
                    std::span<const std::uint64_t> starts, std::size_t pieceBlocks = 64,
                    bool overFirst = true);

}  // namespace quorvane
