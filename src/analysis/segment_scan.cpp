#include "analysis/segment_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "analysis/shared_words.h"
#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

// The bytes that can be sentence events in every class set: "!", "." and
// "?" end a sentence, A..Z may start one. A text with few of them is
// looked through sixteen bytes at a time where SSE2 is there.
constexpr std::size_t NoMark = SIZE_MAX;

bool IsMark(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || b == '!' || b == '.' || b == '?'; }

#if QUORVANE_HAVE_SSE2
unsigned MarksOf16(const std::uint8_t* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('!')), _mm_cmpeq_epi8(x, _mm_set1_epi8('.'))),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8('?')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ends, sse2::InRange(x, 'A', 26))));
}
#endif

// The first mark of p[from, to), or `to`.
std::size_t FirstMark(const std::uint8_t* p, std::size_t from, std::size_t to) {
#if QUORVANE_HAVE_SSE2
  for (; from + 16 <= to; from += 16) {
    if (const unsigned m = MarksOf16(p + from)) return from + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  while (from < to && !IsMark(p[from])) ++from;
  return from;
}

// The last mark of p[from, to), or NoMark.
std::size_t LastMark(const std::uint8_t* p, std::size_t from, std::size_t to) {
#if QUORVANE_HAVE_SSE2
  for (; to >= from + 16; to -= 16) {
    if (const unsigned m = MarksOf16(p + to - 16))
      return to - 1 - static_cast<std::size_t>(std::countl_zero(m) - 16);
  }
#endif
  while (to > from) {
    if (IsMark(p[--to])) return to;
  }
  return NoMark;
}

}  // namespace

SegmentScanner::SegmentScanner(const AnalysisState& whole, WorkerWords& words)
    : words_(words), classes_(BuildClassTable(whole)) {
  // Its words go to `words`: each thread's table would be memory for nothing.
  scan_.wordTable = WordTable::Unused();
  scan_.wordChars = whole.wordChars;
  scan_.separators = whole.separators;
  scan_.punctuation = whole.punctuation;
  scan_.extendedCharset = whole.extendedCharset;
}

// Clears what the previous segment left, including its last byte: a worker's next segment need not
// adjoin its last one, so that byte must not be settled by this segment's first.
void SegmentScanner::Begin(std::uint64_t start) {
  StartScan(scan_);
  // As after a word character: the first one after a separator is the
  // first word start that the bytes before cannot change.
  scan_.separatorSeen = false;
  out_ = SegmentEdges{.start = start};
  offset_ = start;
  wordEdge_ = WordEdge::SeekFirst;
  hasLastByte_ = false;
}

// Both trackers read offset_ and out_.length as the position of bytes[0], so these advance last.
// Empty input must return early, as the sentence tracker reads the first and last byte.
void SegmentScanner::Add(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t copy = std::min(bytes.size(), out_.leading.size() - out_.leadingLength);
  std::memcpy(out_.leading.data() + out_.leadingLength, bytes.data(), copy);
  out_.leadingLength += copy;
  TrackWordEdges(bytes);
  TrackSentenceEdges(bytes);
  CountBytes(scan_.byteFreq, bytes);
  ScanBlocksAt(scan_, words_, bytes, offset_);
  offset_ += bytes.size();
  out_.length += bytes.size();
}

// Steps through the bytes until the sure start is found, keeping its place between calls. With "r.
// Jo r", r is the first significant byte (0), "." moves on to SeekStart, and J gives sureStart 3,
// counted from the segment's start.
void SegmentScanner::TrackWordEdges(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && wordEdge_ != WordEdge::Done; ++i) {
    const std::uint8_t c = classes_[bytes[i]];
    const std::uint64_t at = out_.length + i;
    switch (wordEdge_) {
      case WordEdge::SeekFirst:
        if ((c & (ClassWord | ClassBreaker)) != 0) {
          out_.hasSignificant = true;
          out_.significantIsWord = (c & ClassWord) != 0;
          out_.firstSignificant = at;
          wordEdge_ = out_.significantIsWord ? WordEdge::SeekBreaker : WordEdge::SeekStart;
        }
        break;
      case WordEdge::SeekBreaker:
        if ((c & ClassBreaker) != 0) wordEdge_ = WordEdge::SeekStart;
        break;
      case WordEdge::SeekStart:
        if ((c & ClassWord) != 0) {
          out_.hasSureStart = true;
          out_.sureStart = at;
          wordEdge_ = WordEdge::Done;
        }
        break;
      case WordEdge::Done:
        break;
    }
    // Checked after the switch, so the head span includes the first word byte but not the sure
    // start: "r. " in that example.
    if (out_.significantIsWord && wordEdge_ != WordEdge::Done && out_.headSpanLength < out_.headSpan.size()) {
      out_.headSpan[out_.headSpanLength++] = bytes[i];
    }
  }
}

SentenceEvent SegmentScanner::EventAt(std::uint8_t b, std::uint64_t offset, std::uint8_t next) const {
  const std::uint8_t c = classes_[b];
  if ((c & ClassTerminator) != 0) return SentenceEvent::Terminator;
  // The look-ahead for "." stops at the end of a block.
  if ((c & ClassCapital) != 0 && (EndsABlock(offset) || next != '.')) return SentenceEvent::Capital;
  return SentenceEvent::None;
}

void SegmentScanner::TrackSentenceEdges(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // The last byte so far is settled now that the next one is known.
  if (hasLastByte_) {
    const SentenceEvent e = EventAt(lastByte_, offset_ - 1, bytes[0]);
    if (e != SentenceEvent::None) {
      if (out_.firstEvent == SentenceEvent::None) out_.firstEvent = e;
      out_.lastEvent = e;
    }
  }
  hasLastByte_ = true;
  lastByte_ = bytes[n - 1];
  // The bytes before the last, whose event waits for the next byte: each is
  // looked at once at most, from the front up to the segment's first event
  // and from the back down to it.
  std::size_t low = 0;
  if (out_.firstEvent == SentenceEvent::None) {
    low = NextEvent(bytes, 0, out_.firstEvent);
    if (low == n - 1) return;
  }
  PreviousEvent(bytes, low, out_.lastEvent);
}

std::size_t SegmentScanner::NextEvent(std::span<const std::uint8_t> bytes, std::size_t from,
                                      SentenceEvent& event) const {
  const std::size_t end = bytes.size() - 1;
  for (std::size_t i = FirstMark(bytes.data(), from, end); i < end; i = FirstMark(bytes.data(), i + 1, end)) {
    event = EventAt(bytes[i], offset_ + i, bytes[i + 1]);
    if (event != SentenceEvent::None) return i;
  }
  return end;
}

void SegmentScanner::PreviousEvent(std::span<const std::uint8_t> bytes, std::size_t low,
                                   SentenceEvent& event) const {
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = LastMark(p, low, bytes.size() - 1); i != NoMark; i = LastMark(p, low, i)) {
    const SentenceEvent e = EventAt(p[i], offset_ + i, p[i + 1]);
    if (e != SentenceEvent::None) {
      event = e;
      return;
    }
  }
}

SegmentEdges SegmentScanner::End(bool ended) {
  if (hasLastByte_) {
    const std::uint8_t c = classes_[lastByte_];
    if ((c & ClassTerminator) != 0) {
      out_.lastByteEvent = SentenceEvent::Terminator;
    } else if ((c & ClassCapital) != 0) {
      // Add has already moved offset_ past the last byte. At a block end a single scan would not
      // look ahead either, so the capital is final there.
      out_.lastByteEvent = EndsABlock(offset_ - 1) ? SentenceEvent::Capital : SentenceEvent::OpenCapital;
    }
  }
  out_.ended = ended;
  out_.words = scan_.totalWords;
  out_.sentences = scan_.sentences;
  out_.separatorAfter = scan_.separatorSeen;
  out_.openWord = scan_.wordBuffer;
  out_.openWordPos = scan_.wordPos;
  out_.openWordStart = words_.bufferedStart;
  return out_;
}

// Segments must come in text order. An empty one returns before capitalOpen_ is cleared, so a
// capital left open waits for the next segment that has bytes.
void EdgeMerger::Merge(const SegmentEdges& segment) {
  if (segment.length == 0) return;
  if (capitalOpen_) {
    capitalOpen_ = false;
    // Must run before MergeSentences, which reads the restored flag. "Hi. M" then ". Jo": the
    // count drops from 2 to 1 and the flag goes up again, then J brings it back to 2.
    if (segment.leading[0] == '.') {
      // That capital was an initial after all.
      if (flagBeforeCapital_) --state_.sentences;
      state_.terminatorSeen = flagBeforeCapital_;
    }
  }
  MergeSentences(segment);
  MergeWords(segment);
}

void EdgeMerger::MergeSentences(const SegmentEdges& segment) {
  // The segment was scanned with the flag up: only its first event can
  // differ, and the flag before its last byte.
  const bool flagIn = state_.terminatorSeen;
  std::uint64_t count = segment.sentences;
  // The segment counted this capital because it assumed the flag was up; with the flag really
  // down, it started no sentence.
  if (segment.firstEvent == SentenceEvent::Capital && !flagIn) --count;
  const bool before =
      segment.lastEvent == SentenceEvent::None ? flagIn : segment.lastEvent == SentenceEvent::Terminator;
  // `before` is the true flag ahead of the last byte, `assumed` the one the segment's scan had.
  // They differ only when no event came earlier and the flag came in down; a capital as last byte
  // was then counted once too often.
  const bool assumed = segment.lastEvent == SentenceEvent::None || before;
  bool flagOut = before;
  switch (segment.lastByteEvent) {
    case SentenceEvent::Terminator:
      flagOut = true;
      break;
    case SentenceEvent::OpenCapital:
      capitalOpen_ = true;
      flagBeforeCapital_ = before;
      [[fallthrough]];
    case SentenceEvent::Capital:
      if (assumed && !before) --count;
      flagOut = false;
      break;
    case SentenceEvent::None:
      break;
  }
  state_.sentences += count;
  state_.terminatorSeen = flagOut;
}

// Reads the key from the state's buffer, so it must run before that buffer is overwritten.
void EdgeMerger::CompleteOpenWord() { completed_(BufferedWordKey(state_), openWordStart_); }

// Settles the open word against the segment: it runs on, ends at the head word, or ends at the
// sure start. A segment of neutral bytes leaves separatorSeen alone.
void EdgeMerger::MergeWords(const SegmentEdges& segment) {
  AnalysisState& s = state_;
  if (!segment.hasSignificant) {
    // Neutral bytes only: they go on the span of the open word.
    if (s.wordPos != 0) ExtendWordSpan(s, segment.leading.data(), segment.leadingLength);
    return;
  }
  const bool headStarts = segment.significantIsWord && s.separatorSeen;
  // Where the open word's span must stop, counted from the segment's start. After "Hi. M", "r. Jo
  // r" has no head start, so this is 3 and "M" takes "r. ".
  const std::uint64_t firstStart = headStarts             ? segment.firstSignificant
                                   : segment.hasSureStart ? segment.sureStart
                                                          : segment.length;
  if (s.wordPos != 0) {
    ExtendWordSpan(s, segment.leading.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(firstStart, segment.leadingLength)));
  }
  if (headStarts) {
    // The segment's scan began with its separator flag down and did not count this word, so it is
    // added here.
    ++s.totalWords;
    if (s.wordPos != 0) CompleteOpenWord();
    std::memcpy(s.wordBuffer.data() + 1, segment.headSpan.data(), segment.headSpanLength);
    // The text starts at slot 1, so wordPos is one past the last byte kept: "Hi. " gives 5.
    s.wordPos = static_cast<int>(segment.headSpanLength + 1);
    openWordStart_ = segment.start + segment.firstSignificant;
    if (segment.hasSureStart) CompleteOpenWord();
  }
  if (segment.hasSureStart) {
    // With a head start, the block above has already completed both the earlier word and the head
    // word; doing it again would count a word twice.
    if (!headStarts && s.wordPos != 0) CompleteOpenWord();
    s.totalWords += segment.words;
    s.wordBuffer = segment.openWord;
    s.wordPos = segment.openWordPos;
    openWordStart_ = segment.openWordStart;
  }
  s.separatorSeen = segment.separatorAfter;
}

void EndSegmentedScan(AnalysisState& state, SharedWords& shared,
                      std::span<const SegmentScanner* const> scanners, const ForEachTask& forEach) {
  state.wordsInParts.emplace(shared.TakeInOrder(forEach));
  // Its rows are the run's: the table of one thread keeps nothing back for them.
  state.wordTable = WordTable::Unused();
  for (const SegmentScanner* scanner : scanners) AddCounts(state.byteFreq, scanner->byteCounts());
  // Rows in use, and the tentative count of the word in progress.
  state.differentWords = state.wordsInParts->rows() + (state.wordPos != 0 ? 1 : 0);
}

}  // namespace quorvane
