#include "analysis/segment_scan.h"

#include <algorithm>
#include <cstring>

#include "analysis/chunk_reader.h"
#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

AnalysisState SegmentState(const AnalysisState& whole, const WordTable* base) {
  AnalysisState s{.wordTable = base != nullptr ? WordTable::Over(*base) : whole.wordTable.Sibling()};
  s.wordChars = whole.wordChars;
  s.separators = whole.separators;
  s.punctuation = whole.punctuation;
  s.extendedCharset = whole.extendedCharset;
  // A segment's rows are never ranked: nothing to keep back for them.
  if (whole.memoryBudget != nullptr) s.wordTable.SetBudget(*whole.memoryBudget, 0);
  StartScan(s);
  // As after a word character: the first one after a separator is the
  // first word start that the bytes before cannot change.
  s.separatorSeen = false;
  return s;
}

}  // namespace

SegmentScanner::SegmentScanner(const AnalysisState& whole, std::uint64_t start, const WordTable* base)
    : out_{.scan = SegmentState(whole, base)}, classes_(BuildClassTable(whole)), offset_(start) {}

void SegmentScanner::Add(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t copy = std::min(bytes.size(), out_.prefix.size() - out_.prefixLength);
  std::memcpy(out_.prefix.data() + out_.prefixLength, bytes.data(), copy);
  out_.prefixLength += copy;
  TrackWordEdges(bytes);
  TrackSentenceEdges(bytes);
  CountBytes(out_.scan.byteFreq, bytes);
  ScanBlocksAt(out_.scan, bytes, offset_);
  offset_ += bytes.size();
  out_.length += bytes.size();
}

void SegmentScanner::TrackWordEdges(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && wordEdge_ != WordEdge::Done; ++i) {
    const std::uint8_t c = classes_[bytes[i]];
    const std::uint64_t at = out_.length + i;
    switch (wordEdge_) {
      case WordEdge::SeekFirst:
        if ((c & (ClassWord | ClassBreaker)) != 0) {
          out_.hasFirst = true;
          out_.firstIsWord = (c & ClassWord) != 0;
          out_.first = at;
          wordEdge_ = out_.firstIsWord ? WordEdge::SeekBreaker : WordEdge::SeekStart;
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
    if (out_.firstIsWord && wordEdge_ != WordEdge::Done && out_.headLength < out_.head.size()) {
      out_.head[out_.headLength++] = bytes[i];
    }
  }
}

SentenceEvent SegmentScanner::EventAt(std::uint8_t b, std::uint64_t offset, std::uint8_t next) const {
  const std::uint8_t c = classes_[b];
  if ((c & ClassTerminator) != 0) return SentenceEvent::Terminator;
  // The look-ahead for "." stops at the end of a block.
  if ((c & ClassCapital) != 0 && ((offset + 1) % BlockSize == 0 || next != '.'))
    return SentenceEvent::Capital;
  return SentenceEvent::None;
}

void SegmentScanner::TrackSentenceEdges(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // The last byte so far is settled now that the next one is known.
  if (hasLast_) {
    const SentenceEvent e = EventAt(last_, offset_ - 1, bytes[0]);
    if (e != SentenceEvent::None) {
      if (out_.firstEvent == SentenceEvent::None) out_.firstEvent = e;
      out_.lastEvent = e;
    }
  }
  for (std::size_t i = 0; out_.firstEvent == SentenceEvent::None && i + 1 < n; ++i) {
    out_.firstEvent = EventAt(bytes[i], offset_ + i, bytes[i + 1]);
  }
  for (std::size_t i = n - 1; i-- > 0;) {
    const SentenceEvent e = EventAt(bytes[i], offset_ + i, bytes[i + 1]);
    if (e != SentenceEvent::None) {
      out_.lastEvent = e;
      break;
    }
  }
  hasLast_ = true;
  last_ = bytes[n - 1];
}

SegmentScan SegmentScanner::Finish(bool ended) {
  if (hasLast_) {
    const std::uint8_t c = classes_[last_];
    if ((c & ClassTerminator) != 0) {
      out_.lastByte = SentenceEvent::Terminator;
    } else if ((c & ClassCapital) != 0) {
      out_.lastByte = offset_ % BlockSize == 0 ? SentenceEvent::Capital : SentenceEvent::OpenCapital;
    }
  }
  out_.ended = ended;
  return std::move(out_);
}

void SegmentMerger::Merge(const SegmentScan& segment) {
  if (segment.length == 0) return;
  if (capitalOpen_) {
    capitalOpen_ = false;
    if (segment.prefix[0] == '.') {
      // That capital was an initial after all.
      if (flagBeforeCapital_) --state_.sentences;
      state_.terminatorSeen = flagBeforeCapital_;
    }
  }
  for (std::size_t b = 0; b < 256; ++b) state_.byteFreq[b] += segment.scan.byteFreq[b];
  MergeSentences(segment);
  MergeWords(segment);
  // Rows in use, and the tentative count of the word in progress.
  state_.differentWords = state_.wordTable.rows() + (state_.wordPos != 0 ? 1 : 0);
}

void SegmentMerger::UseBase(const WordTable& base) {
  baseRows_ = state_.wordTable.RowsOf(base);
  baseCounts_.assign(baseRows_.size(), 0);
}

void SegmentMerger::Finish() {
  for (std::size_t r = 0; r < baseRows_.size(); ++r) {
    if (baseCounts_[r] != 0) state_.wordTable.AddToRow(baseRows_[r], baseCounts_[r]);
  }
  baseCounts_.assign(baseCounts_.size(), 0);
}

void SegmentMerger::MergeSentences(const SegmentScan& segment) {
  // The segment was scanned with the flag up: only its first event can
  // differ, and the flag before its last byte.
  const bool flagIn = state_.terminatorSeen;
  std::uint64_t count = segment.scan.sentences;
  if (segment.firstEvent == SentenceEvent::Capital && !flagIn) --count;
  const bool before =
      segment.lastEvent == SentenceEvent::None ? flagIn : segment.lastEvent == SentenceEvent::Terminator;
  const bool assumed = segment.lastEvent == SentenceEvent::None || before;
  bool flagOut = before;
  switch (segment.lastByte) {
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

void SegmentMerger::Continue(const std::uint8_t* bytes, std::size_t n) {
  const auto pos = static_cast<std::size_t>(state_.wordPos);
  const std::size_t take = std::min(n, WordBufferSlots - 1 - pos);
  std::memcpy(state_.wordBuffer.data() + pos, bytes, take);
  state_.wordPos += static_cast<int>(take);
}

void SegmentMerger::MergeWords(const SegmentScan& segment) {
  AnalysisState& s = state_;
  if (!segment.hasFirst) {
    // Neutral bytes only: they go on the span of the word in progress.
    if (s.wordPos != 0) Continue(segment.prefix.data(), segment.prefixLength);
    return;
  }
  const bool headStarts = segment.firstIsWord && s.separatorSeen;
  const std::uint64_t firstStart = headStarts             ? segment.first
                                   : segment.hasSureStart ? segment.sureStart
                                                          : segment.length;
  if (s.wordPos != 0) {
    Continue(segment.prefix.data(),
             static_cast<std::size_t>(std::min<std::uint64_t>(firstStart, segment.prefixLength)));
  }
  if (headStarts) {
    ++s.totalWords;
    if (s.wordPos != 0) StoreWord(s);
    std::memcpy(s.wordBuffer.data() + 1, segment.head.data(), segment.headLength);
    s.wordPos = static_cast<int>(segment.headLength + 1);
    if (segment.hasSureStart) StoreWord(s);
  }
  if (segment.hasSureStart) {
    if (!headStarts && s.wordPos != 0) StoreWord(s);
    const std::vector<std::uint32_t>& counts = segment.scan.wordTable.baseCounts();
    for (std::size_t r = 0; r < counts.size(); ++r) baseCounts_[r] += counts[r];
    s.wordTable.Absorb(segment.scan.wordTable);
    s.totalWords += segment.scan.totalWords;
    s.wordBuffer = segment.scan.wordBuffer;
    s.wordPos = segment.scan.wordPos;
  }
  s.separatorSeen = segment.scan.separatorSeen;
}

void ScanInSegments(AnalysisState& state, std::span<const std::uint8_t> text,
                    std::span<const std::uint64_t> starts, std::size_t pieceBlocks, bool overFirst) {
  SegmentMerger merger(state);
  SegmentScan first;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    SegmentScanner scanner(state, starts[k], overFirst && k > 0 ? &first.scan.wordTable : nullptr);
    for (std::uint64_t at = starts[k]; at < end;) {
      const std::uint64_t blockEnd = (at / BlockSize + pieceBlocks) * BlockSize;
      const std::uint64_t to = std::min(end, blockEnd);
      scanner.Add(text.subspan(at, to - at));
      at = to;
    }
    SegmentScan segment = scanner.Finish(k + 1 == starts.size());
    merger.Merge(segment);
    if (k == 0 && overFirst) {
      first = std::move(segment);
      merger.UseBase(first.scan.wordTable);
    }
  }
  merger.Finish();
}

}  // namespace quorvane
