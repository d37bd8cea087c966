#include "analysis/text_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "analysis/byte_classify.h"

// The word pass and the sentence pass are one pass over windows of 64 bytes.
// A byte's class becomes a bit in a mask, and the two flags that the passes
// carry from byte to byte (a separator seen, a terminator seen) become masks
// too: each flag is set by one kind of byte, cleared by another, and carried
// unchanged over every other byte, which an addition can propagate over a
// whole window at once. What the per-byte rules leave in the word buffer is
// rebuilt from the bytes whenever a scan stops, so every call ends in the
// same state as the per-byte walk.

namespace quorvane {
namespace {

constexpr std::size_t SpanLimit = WordTextLimit;
// The pending word's start when it is not in the bytes being scanned.
constexpr std::ptrdiff_t NoWord = -2;
constexpr std::ptrdiff_t WordInBuffer = -1;

// The flag before each byte of a window, for a flag that `set` bytes raise,
// `clear` bytes lower and all other bytes keep; `flag` holds it before byte
// 0 on entry and after byte 63 on return. A run of keeping bytes after a
// raising byte is one carry chain of `keep + seeds`.
inline std::uint64_t FlagBefore(std::uint64_t set, std::uint64_t clear, bool& flag) {
  const std::uint64_t keep = ~(set | clear);
  const std::uint64_t seeds = (set << 1) | static_cast<std::uint64_t>(flag);
  const std::uint64_t before = seeds | ((keep + (seeds & keep)) ^ keep);
  flag = ((set >> 63) | ((keep >> 63) & (before >> 63))) != 0;
  return before;
}

inline std::uint64_t LowBits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

// Bits [offset, offset + n) of the 128-bit mask low | high << 64, n < 64.
inline std::uint64_t Extract(std::uint64_t low, std::uint64_t high, std::size_t offset,
                             std::size_t n) {
  __extension__ using U128 = unsigned __int128;
  const U128 both = static_cast<U128>(low) | (static_cast<U128>(high) << 64);
  return static_cast<std::uint64_t>(both >> offset) & LowBits(n);
}

// A span's key by the literal rule: separators and punctuation dropped,
// everything else kept, A..Z lowered.
WordKey SpanKey(const std::uint8_t* p, std::size_t n, const ClassTable& classes) {
  WordKey key;
  std::size_t length = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (classes[p[i]] & ClassBreaker) continue;
    key.bytes[length++] = LowerCaseAscii(p[i]);
  }
  key.bytes[31] = static_cast<std::uint8_t>(length);
  return key;
}

// The key of a span whose first `length` bytes are all word characters;
// reads 32 bytes at p.
template <bool Simd>
inline void PlainKey(const std::uint8_t* p, std::size_t length, WordKey& key) {
#if QUORVANE_HAVE_SSE2
  if constexpr (Simd) {
    const __m128i n = _mm_set1_epi8(static_cast<char>(length));
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i sixteen = _mm_set1_epi8(16);
    const __m128i fold = _mm_set1_epi8(32);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    lo = _mm_and_si128(lo, _mm_cmpgt_epi8(n, iota));
    hi = _mm_and_si128(hi, _mm_cmpgt_epi8(n, _mm_add_epi8(iota, sixteen)));
    lo = _mm_add_epi8(lo, _mm_and_si128(sse2::InRange(lo, 'A', 26), fold));
    hi = _mm_add_epi8(hi, _mm_and_si128(sse2::InRange(hi, 'A', 26), fold));
    hi = _mm_or_si128(hi, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(length)), 15));
    _mm_store_si128(reinterpret_cast<__m128i*>(key.bytes.data()), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(key.bytes.data() + 16), hi);
    return;
  }
#endif
  key = WordKey{};
  for (std::size_t i = 0; i < length; ++i) key.bytes[i] = LowerCaseAscii(p[i]);
  key.bytes[31] = static_cast<std::uint8_t>(length);
}

// Bytes that continue the word in the buffer: slots up to 29 take them,
// the rest would only overwrite slot 30.
void AppendToBuffer(AnalysisState& s, const std::uint8_t* p, std::size_t n) {
  const std::size_t pos = static_cast<std::size_t>(s.wordPos);
  const std::size_t take = std::min(n, WordBufferSlots - 1 - pos);
  std::memcpy(s.wordBuffer.data() + pos, p, take);
  s.wordPos += static_cast<int>(take);
}

// One scan over `size` bytes at `data`, which may be read up to 64 bytes
// past the end: past the end of the text those bytes must be zero.
template <bool Simd, class Classify>
class RegionScan {
 public:
  RegionScan(AnalysisState& s, const ClassTable& classes, Classify classify)
      : s_(s), classes_(classes), classify_(classify) {}

  void Run(const std::uint8_t* data, std::size_t size, std::size_t chunkOffset) {
    data_ = data;
    pending_ = s_.wordPos != 0 ? WordInBuffer : NoWord;
    prevBreaker_ = 0;
    prevNeutral_ = 0;
    bool separatorSeen = s_.separatorSeen;
    bool terminatorSeen = s_.terminatorSeen;
    // The next last byte of a block, relative to `data`.
    std::size_t blockEnd = (chunkOffset / BlockSize + 1) * BlockSize - 1 - chunkOffset;
    for (std::size_t base = 0; base < size; base += WindowSize) {
      const WindowMasks m = classify_(data + base);

      std::uint64_t dotNext = (m.dot >> 1) | (static_cast<std::uint64_t>(data[base + 64] == '.') << 63);
      if (blockEnd < base + WindowSize) {
        // The look-ahead for "." stops at the end of a block.
        dotNext &= ~(std::uint64_t{1} << (blockEnd - base));
        blockEnd += BlockSize;
      }
      const std::uint64_t capitals = m.capital & ~dotNext;
      const std::uint64_t terminated = FlagBefore(m.terminator, capitals, terminatorSeen);
      s_.sentences += static_cast<std::uint64_t>(std::popcount(capitals & terminated));

      std::uint64_t starts = m.word & FlagBefore(m.breaker, m.word, separatorSeen);
      if (starts != 0) {
        const auto n = static_cast<std::uint64_t>(std::popcount(starts));
        s_.totalWords += n;
        s_.differentWords += n;
        do {
          const std::size_t p = base + static_cast<std::size_t>(std::countr_zero(starts));
          EndWord(p, base, m);
          pending_ = static_cast<std::ptrdiff_t>(p);
          starts &= starts - 1;
        } while (starts != 0);
      }
      prevBreaker_ = m.breaker;
      prevNeutral_ = m.neutral;
    }
    LeaveInBuffer(size);
    s_.separatorSeen = separatorSeen;
    s_.terminatorSeen = terminatorSeen;
  }

 private:
  // The pending word's span ends at p, where the next word starts.
  void EndWord(std::size_t p, std::size_t base, const WindowMasks& m) {
    if (pending_ == WordInBuffer) {
      AppendToBuffer(s_, data_, p);
      StoreWord(s_);
      return;
    }
    if (pending_ == NoWord) return;
    const auto q = static_cast<std::size_t>(pending_);
    const std::size_t limit = std::min(p - q, SpanLimit);
    const std::uint8_t* span = data_ + q;
    WordKey key;
    if (q + WindowSize >= base) {
      // The span lies within this window and the one before.
      const std::size_t offset = q + WindowSize - base;
      const std::uint64_t neutral = Extract(prevNeutral_, m.neutral, offset, limit);
      if (neutral == 0) {
        // Word characters up to the first separator or punctuation byte,
        // then only those: the key is the bytes before it.
        const std::uint64_t breaker = Extract(prevBreaker_, m.breaker, offset, limit);
        const auto length = static_cast<std::size_t>(std::countr_zero(breaker | (std::uint64_t{1} << limit)));
        PlainKey<Simd>(span, length, key);
      } else {
        key = SpanKey(span, limit, classes_);
      }
    } else {
      key = SpanKey(span, limit, classes_);
    }
    // A known word withdraws the tentative count its start added.
    if (!s_.wordTable.Enter(key)) --s_.differentWords;
  }

  // What the per-byte rules leave in the buffer at the end of the bytes.
  void LeaveInBuffer(std::size_t size) {
    if (pending_ == WordInBuffer) {
      AppendToBuffer(s_, data_, size);
    } else if (pending_ != NoWord) {
      const auto q = static_cast<std::size_t>(pending_);
      const std::size_t n = std::min(size - q, SpanLimit);
      std::memcpy(s_.wordBuffer.data() + 1, data_ + q, n);
      s_.wordPos = static_cast<int>(n + 1);
    }
  }

  AnalysisState& s_;
  const ClassTable& classes_;
  Classify classify_;
  const std::uint8_t* data_ = nullptr;
  std::ptrdiff_t pending_ = NoWord;
  std::uint64_t prevBreaker_ = 0;
  std::uint64_t prevNeutral_ = 0;
};

template <bool Simd, class Classify>
void ScanWith(AnalysisState& state, std::span<const std::uint8_t> bytes, const ClassTable& classes,
              Classify classify) {
  RegionScan<Simd, Classify> scan(state, classes, classify);
  // Windows read up to 96 bytes past their start (look-ahead, keys): the
  // bulk is scanned in place, the last 64..127 bytes from a zeroed copy.
  const std::size_t size = bytes.size();
  const std::size_t bulk = size >= 2 * WindowSize ? (size - WindowSize) / WindowSize * WindowSize : 0;
  if (bulk != 0) scan.Run(bytes.data(), bulk, 0);
  alignas(64) std::uint8_t tail[3 * WindowSize] = {};
  std::memcpy(tail, bytes.data() + bulk, size - bulk);
  scan.Run(tail, size - bulk, bulk);
}

}  // namespace

ScanPath BestScanPath() { return QUORVANE_HAVE_SSE2 ? ScanPath::Sse2 : ScanPath::Portable; }

void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes, ScanPath path) {
  if (bytes.empty()) return;
  const ClassTable classes = BuildClassTable(state);
#if QUORVANE_HAVE_SSE2
  if (path == ScanPath::Sse2) {
    switch (RecogniseClasses(state)) {
      case StandardClasses::Plain:
        return ScanWith<true>(state, bytes, classes,
                              [](const std::uint8_t* p) { return ClassifyWindowSse2<false>(p); });
      case StandardClasses::Extended:
        return ScanWith<true>(state, bytes, classes,
                              [](const std::uint8_t* p) { return ClassifyWindowSse2<true>(p); });
      case StandardClasses::Other:
        break;
    }
  }
#else
  (void)path;
#endif
  ScanWith<false>(state, bytes, classes,
                  [&classes](const std::uint8_t* p) { return ClassifyWindowPortable(classes, p); });
}

void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes) {
  ScanBlocks(state, bytes, BestScanPath());
}

void ScanBlock(AnalysisState& state, std::span<const std::uint8_t> block) { ScanBlocks(state, block); }

void FinishScan(AnalysisState& state) {
  if (state.wordPos == 0) return;
  ++state.differentWords;
  StoreWord(state);
  --state.differentWords;
}

void StoreWord(AnalysisState& state) {
  std::array<char, WordTextLimit> text{};
  std::size_t length = 0;
  for (int j = 1; j < state.wordPos; ++j) {
    const std::uint8_t b = state.wordBuffer[static_cast<std::size_t>(j)];
    if (state.separators[b] || state.punctuation[b]) continue;
    text[length++] = static_cast<char>(LowerCaseAscii(b));
  }
  // A known word withdraws the tentative count its start added.
  if (!state.wordTable.Enter(WordKey::FromText({text.data(), length}))) --state.differentWords;
}

}  // namespace quorvane
