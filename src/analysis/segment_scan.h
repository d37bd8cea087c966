#pragma once

// A text cut into segments that are scanned apart, each without knowing
// what came before it, and merged in order into exactly the state that one
// scan of the whole text leaves.
//
// A segment owns its bytes, from its start to the next segment's. Its
// scan starts as if just after a word character, with the sentence flag
// up, so that the words it enters itself are the ones nothing before it
// can change: those that start from its first sure start (a word character
// after a separator or punctuation byte) on, up to the last, which it
// leaves open in its buffer. It hands on its edges:
// - for the word that runs in from before: its leading bytes and where
//   its first word start can be;
// - the first byte that is not neutral; when that is a word character it
//   starts a word if the segment before ended on a separator or
//   punctuation byte, and the bytes up to the sure start are that word's
//   span (the head span);
// - its open last word, with where it starts;
// - its first and last sentence events and its last byte's, from which the
//   merge corrects the count and finds the flag after it.
//
// "Hi. Mr. Jo ran" cut as "Hi. M" | "r. Jo r" | "an" (offsets 0, 5, 12):
//
//   segment             Hi. M              r. Jo r            an
//   first (a word char) H at 0             r at 5             a at 12
//   sure start          M at 4             J at 8             none
//   head span, leading  "Hi. ", "Hi. M"    "r. ", "r. Jo r"   "an", "an"
//   entered itself      nothing            jo at 8            nothing
//   open word           "M" at 4           "r" at 11          -
//   sentences, events   2: H, M            1: J               0
//                       first Capital,     first Terminator,
//                       last Terminator,   last Capital,
//                       last byte M open   last byte none
//
//   merge of "Hi. M": the state is at the start, after a separator: H
//     starts a word, the head "hi" at 0 is complete at the sure start;
//     the flag was up as assumed: 2 sentences; M is a capital at the very
//     end, which a "." next would make an initial: held open.
//   merge of "r. Jo r": r is no "."; M stands. The state ended in a word,
//     so r continues "M": its span takes the leading bytes up to the sure start,
//     "Mr. ", and "mr" at 4 is complete. The flag came in down, but the
//     first event is a terminator, so the count stays: 3. The open word
//     is now "r" at 11.
//   merge of "an": no start at all: the open word takes the leading bytes, "ran".
//
// The words complete at the edges (hi at 0, mr at 4) are handed on with
// where they start, like those the segments entered (jo at 8); ordered by
// those places, the rows are those of one scan: hi, mr, jo, and ran when
// the scan finishes. Had the cut fallen between the M and the "." of
// "M. Jo", the next segment's first byte would have made M an initial: the
// merge takes its sentence back and puts the flag back as it was before it.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/byte_classify.h"
#include "analysis/chunk_reader.h"

namespace quorvane {

class WorkerWords;

// The first or last byte of a segment that settles the sentence flag.
enum class SentenceEvent : std::uint8_t {
  None,
  Terminator,
  Capital,      // a capital that starts a sentence if the flag is up
  OpenCapital,  // the same, but only if the next segment does not begin with "."
};

// What a segment hands on to the merge. Offsets of bytes in it count from
// its start. In the order that packs them best.
struct SegmentEdges {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  // The first byte that is not neutral, if any (hasSignificant).
  std::uint64_t firstSignificant = 0;
  // The first word start that nothing before the segment can change.
  std::uint64_t sureStart = 0;
  std::size_t leadingLength = 0;
  std::size_t headSpanLength = 0;
  // The segment's own scan from its sure start: the word starts counted,
  // the word left open, where it starts and how far its span is kept.
  std::uint64_t words = 0;
  std::uint64_t openWordStart = 0;
  int openWordPos = 0;
  // Counted with the sentence flag up at the start.
  std::uint64_t sentences = 0;
  // The first bytes, for the word that runs in from before.
  std::array<std::uint8_t, WordTextLimit - 1> leading{};
  // When the first significant byte turns out to start a word: its span.
  std::array<std::uint8_t, WordTextLimit> headSpan{};
  std::array<std::uint8_t, WordBufferSlots> openWord{};
  // The text ends in this segment: a read came back short.
  bool ended = false;
  bool hasSignificant = false;
  bool significantIsWord = false;
  bool hasSureStart = false;
  // The separator flag after the segment's last byte.
  bool separatorAfter = false;
  // The first and last sentence events before the last byte, and the last byte's.
  SentenceEvent firstEvent = SentenceEvent::None;
  SentenceEvent lastEvent = SentenceEvent::None;
  SentenceEvent lastByteEvent = SentenceEvent::None;
};

// Scans one thread's segments, one after another: their words go to the
// thread's WorkerWords, their byte counts add up here.
class SegmentScanner {
 public:
  SegmentScanner(const AnalysisState& whole, WorkerWords& words);

  void Begin(std::uint64_t start);
  // The segment's next bytes. Every call but a segment's last must end at
  // the end of a block of the whole text.
  void Add(std::span<const std::uint8_t> bytes);
  // The segment's edges; `ended` when the text ends with it.
  SegmentEdges End(bool ended);

  const ByteCounts& byteCounts() const { return scan_.byteFreq; }

 private:
  void TrackWordEdges(std::span<const std::uint8_t> bytes);
  void TrackSentenceEdges(std::span<const std::uint8_t> bytes);
  SentenceEvent EventAt(std::uint8_t b, std::uint64_t offset, std::uint8_t next) const;
  // The first event of `bytes` from `from` on, before their last byte, into
  // `event`; where it is, or bytes.size() - 1 when there is none.
  std::size_t NextEvent(std::span<const std::uint8_t> bytes, std::size_t from, SentenceEvent& event) const;
  // The last event of `bytes` from `low` on, before their last byte, into
  // `event` if there is one.
  void PreviousEvent(std::span<const std::uint8_t> bytes, std::size_t low, SentenceEvent& event) const;

  // The scanner's flags and counts for the segment being scanned, and the
  // byte counts of all of them.
  AnalysisState scan_;
  WorkerWords& words_;
  ClassTable classes_{};
  SegmentEdges out_;
  std::uint64_t offset_ = 0;
  enum class WordEdge { SeekFirst, SeekBreaker, SeekStart, Done } wordEdge_ = WordEdge::SeekFirst;
  // The segment's last byte so far, whose sentence event waits for the next.
  bool hasLastByte_ = false;
  std::uint8_t lastByte_ = 0;
};

// Segments' edges in order into `state`, which starts as StartScan leaves
// it; after the last, the state's flags, counts and open word are those of
// one scan over all their bytes (FinishScan is still to come), but for the
// byte counts and the word table. Each word completed at an edge goes to
// `completed`, with where it starts.
class EdgeMerger {
 public:
  using Completed = std::function<void(const KeyWords& key, std::uint64_t start)>;
  EdgeMerger(AnalysisState& state, Completed completed) : state_(state), completed_(std::move(completed)) {}
  void Merge(const SegmentEdges& segment);

 private:
  void MergeSentences(const SegmentEdges& segment);
  void MergeWords(const SegmentEdges& segment);
  void CompleteOpenWord();

  AnalysisState& state_;
  Completed completed_;
  std::uint64_t openWordStart_ = 0;
  // The last byte merged is a capital followed by no block end: whether it
  // started a sentence depends on the next segment's first byte.
  bool capitalOpen_ = false;
  bool flagBeforeCapital_ = false;
};

// How a text in memory is read as the threads read a file, on one thread:
// the segments start at `starts` (0 first, then rising) and are scanned in
// pieces of up to `pieceBlocks` blocks that end at block ends; segment k by
// worker workerOf[k % workerOf.size()], which counts up to `ownRows` words
// in a table of its own.
struct SegmentedReading {
  std::vector<std::uint64_t> starts{0};
  std::vector<std::size_t> workerOf{0};
  std::size_t pieceBlocks = 64;
  std::uint64_t ownRows = UINT64_MAX;
};

// Reads `text` as `how` says into `state` (as StartScan leaves it), which
// is then what ScanBlocks over the text leaves, byte counts included.
void ScanInSegments(AnalysisState& state, std::span<const std::uint8_t> text, const SegmentedReading& how);

}  // namespace quorvane
