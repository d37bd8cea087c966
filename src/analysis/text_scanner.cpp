#include "analysis/text_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "analysis/byte_classify.h"
#include "analysis/shared_words.h"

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
// Where the word in progress starts: in the bytes being scanned, at
// `start`; in the buffer, from the bytes scanned before; or nowhere, before
// the first word.
struct OpenWord {
  enum class In : std::uint8_t { Nowhere, Buffer, Bytes };
  In in;
  std::size_t start;
};

// The flag before each byte of a window, for a flag that `set` bytes raise,
// `clear` bytes lower and all other bytes keep; `flag` holds it before byte
// 0 on entry and after byte 63 on return. A run of keeping bytes after a
// raising byte is one carry chain of `keep + seeds`.
//
// The terminator flag over the first 8 bytes of "A. b Cd?", flag 1 on
// entry; bits in byte order (bit 0 first), so a carry runs to the right:
//
//   byte                    A . _ b _ C d ?
//   set (terminators)       0 1 0 0 0 0 0 1
//   clear (capitals)        1 0 0 0 0 1 0 0
//   keep                    0 0 1 1 1 0 1 0
//   seeds = set << 1 | 1    1 0 1 0 0 0 0 0   the flag raised after each set byte
//   seeds & keep            0 0 1 0 0 0 0 0   chains that start on a keeping byte
//   keep + (seeds & keep)   0 0 0 0 0 1 1 0   the carry runs over " b " to C
//   ... ^ keep              0 0 1 1 1 1 0 0   the bytes the chain reached
//   before = seeds | ...    1 0 1 1 1 1 0 0
//
// so A and C start sentences, and the flag after the last byte is 1, as "?"
// raises it.
inline std::uint64_t FlagBefore(std::uint64_t set, std::uint64_t clear, bool& flag) {
  const std::uint64_t keep = ~(set | clear);
  const std::uint64_t seeds = (set << 1) | static_cast<std::uint64_t>(flag);
  const std::uint64_t before = seeds | ((keep + (seeds & keep)) ^ keep);
  flag = ((set >> 63) | ((keep >> 63) & (before >> 63))) != 0;
  return before;
}

inline std::uint64_t LowBits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

// Bits from `offset` on of the 128-bit mask low | high << 64, as many as
// a 64-bit word holds.
inline std::uint64_t BitsFrom(std::uint64_t low, std::uint64_t high, std::size_t offset) {
  __extension__ using U128 = unsigned __int128;
  const U128 both = static_cast<U128>(low) | (static_cast<U128>(high) << 64);
  return static_cast<std::uint64_t>(both >> offset);
}

// Bits [offset, offset + n) of the same, n < 64.
inline std::uint64_t Extract(std::uint64_t low, std::uint64_t high, std::size_t offset, std::size_t n) {
  return BitsFrom(low, high, offset) & LowBits(n);
}

// A span's key by the literal rule: separators and punctuation dropped,
// everything else kept, A..Z lowered.
template <class IsBreaker>
KeyWords LiteralKey(const std::uint8_t* p, std::size_t n, IsBreaker isBreaker) {
  WordKey key;
  std::size_t length = 0;
  for (std::size_t i = 0; i < std::min(n, SpanLimit); ++i) {
    if (isBreaker(p[i])) continue;
    key.bytes[length++] = LowerCaseAscii(p[i]);
  }
  key.bytes[WordKey::LengthByte] = static_cast<std::uint8_t>(length);
  return KeyWords::Of(key);
}

KeyWords SpanKey(const std::uint8_t* p, std::size_t n, const ClassTable& classes) {
  return LiteralKey(p, n, [&classes](std::uint8_t b) { return (classes[b] & ClassBreaker) != 0; });
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Eight bytes with A..Z lowered; bytes above 127 stay as they are.
inline std::uint64_t LowerCase8(std::uint64_t x) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  const std::uint64_t low7 = x & (0x7F * Ones);
  const std::uint64_t atLeastA = low7 + (0x80 - 'A') * Ones;
  const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * Ones;
  const std::uint64_t upper = atLeastA & ~aboveZ & ~x & (0x80 * Ones);
  return x | (upper >> 2);
}

// Row n keeps the first n of 32 bytes, as 16-byte halves and as 64-bit words.
struct KeepMasks {
  alignas(16) std::uint8_t rows[SpanLimit + 1][32];
  std::uint64_t words[SpanLimit + 1][4];
};
constexpr KeepMasks MakeKeepMasks() {
  KeepMasks m{};
  for (std::size_t n = 0; n <= SpanLimit; ++n) {
    for (std::size_t i = 0; i < 32; ++i) {
      m.rows[n][i] = i < n ? 0xFF : 0;
      if (i < n) m.words[n][i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
    }
  }
  return m;
}
constexpr KeepMasks Keep = MakeKeepMasks();

// How a span of word characters is lowered: by the general rule, or, where
// the word characters are exactly A..Z, a..z and 0..9, by setting bit 5,
// which lowers the letters and leaves the digits as they are.
enum class Lowering { General, AsciiAlnum };

// The key of a span whose first `length` bytes are all word characters,
// built in registers; reads 32 bytes at p.
template <bool Simd, Lowering Lower>
inline KeyWords PlainKey(const std::uint8_t* p, std::size_t length) {
  const std::uint64_t* keepWords = Keep.words[length];
  if constexpr (Lower == Lowering::AsciiAlnum) {
    constexpr std::uint64_t Bit5 = 0x2020202020202020ull;
    const std::uint64_t w0 = (Load64(p) | Bit5) & keepWords[0];
    const std::uint64_t w1 = (Load64(p + 8) | Bit5) & keepWords[1];
    // Hardly a word is longer than 15 bytes: the branch is nearly free.
    if (length <= KeyWords::ShortLimit) return {w0, w1 | (static_cast<std::uint64_t>(length) << 56), 0, 0};
    return {w0, w1, (Load64(p + 16) | Bit5) & keepWords[2],
            ((Load64(p + 24) | Bit5) & keepWords[3]) | (static_cast<std::uint64_t>(length) << 56)};
  }
#if QUORVANE_HAVE_SSE2
  if constexpr (Simd) {
    const auto* keep = reinterpret_cast<const __m128i*>(Keep.rows[length]);
    const __m128i fold = _mm_set1_epi8(32);
    const auto lower = [fold](__m128i v) {
      return _mm_add_epi8(v, _mm_and_si128(sse2::InRange(v, 'A', 26), fold));
    };
    const auto word = [](__m128i v) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)); };
    const auto half = [p, keep](int k) {
      return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k),
                           _mm_load_si128(keep + k));
    };
    const __m128i lo = lower(half(0));
    const std::uint64_t w0 = word(lo);
    const std::uint64_t w1 = word(_mm_unpackhi_epi64(lo, lo));
    if (length <= KeyWords::ShortLimit) return {w0, w1 | (static_cast<std::uint64_t>(length) << 56), 0, 0};
    const __m128i hi = lower(half(1));
    return {w0, w1, word(hi), word(_mm_unpackhi_epi64(hi, hi)) | (static_cast<std::uint64_t>(length) << 56)};
  }
#endif
  WordKey key;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint64_t w = LowerCase8(Load64(p + 8 * k) & keepWords[k]);
    std::memcpy(key.bytes.data() + 8 * k, &w, 8);
  }
  key.bytes[WordKey::LengthByte] = static_cast<std::uint8_t>(length);
  return KeyWords::Of(key);
}

// Bits set in x; the x86-64 baseline has no instruction for it.
inline std::uint64_t CountBits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
}

// The masks of the window at `base` and the two of the window before that
// a span reaching back into it needs.
struct Window {
  std::size_t base = 0;
  WindowMasks m;
  std::uint64_t prevBreaker = 0;
  std::uint64_t prevNeutral = 0;
  // Neither window holds a neutral byte.
  bool clean = true;

  void Advance(std::size_t nextBase, const WindowMasks& next) {
    prevBreaker = m.breaker;
    prevNeutral = m.neutral;
    base = nextBase;
    m = next;
    clean = (m.neutral | prevNeutral) == 0;
  }
};

// The key of the span [q, p), where p is in window `w`: cut and lowered as
// a block when its first 29 bytes hold no neutral byte, by the literal rule
// otherwise.
template <bool Simd, Lowering Lower>
inline KeyWords KeyOfSpan(const std::uint8_t* data, std::size_t q, std::size_t p, const Window& w,
                          const ClassTable& classes) {
  if (q + WindowSize >= w.base) {
    const std::size_t offset = q + WindowSize - w.base;
    if (w.clean || Extract(w.prevNeutral, w.m.neutral, offset, std::min(p - q, SpanLimit)) == 0) {
      // Word characters up to the first separator or punctuation byte,
      // then only those: the key is the bytes before it, which come before
      // p. Bits past the limit do not matter once the limit's own is set.
      const std::uint64_t breaker = BitsFrom(w.prevBreaker, w.m.breaker, offset);
      const auto length =
          static_cast<std::size_t>(std::countr_zero(breaker | (std::uint64_t{1} << SpanLimit)));
      return PlainKey<Simd, Lower>(data + q, length);
    }
  }
  return SpanKey(data + q, std::min(p - q, SpanLimit), classes);
}

// Sentence starts in a window: capitals with the terminator flag before
// them. A capital directly followed by "." in the same block (an initial)
// neither starts a sentence nor lowers the flag. `blockEnd` is the next
// last byte of a block, relative to the window's bytes; `next` is the byte
// after the window.
inline std::uint64_t CountSentenceStarts(const Window& w, std::uint8_t next, std::size_t& blockEnd,
                                         bool& terminatorSeen) {
  std::uint64_t dotNext = (w.m.dot >> 1) | (static_cast<std::uint64_t>(next == '.') << 63);
  if (blockEnd < w.base + WindowSize) {
    dotNext &= ~(std::uint64_t{1} << (blockEnd - w.base));
    blockEnd += BlockSize;
  }
  const std::uint64_t capitals = w.m.capital & ~dotNext;
  return CountBits(capitals & FlagBefore(w.m.terminator, capitals, terminatorSeen));
}

// Word characters with a separator or punctuation byte (or the start of
// the text) before them, as far back as the flag carries.
inline std::uint64_t WordStarts(const Window& w, bool& separatorSeen) {
  return w.m.word & FlagBefore(w.m.breaker, w.m.word, separatorSeen);
}

// Words are entered some words after their key is made and their slot
// asked into the cache, so that a large table's memory latency is hidden
// behind the scan of the words between. `Words` is the table of one scan,
// or a thread's share of a text (WorkerWords), where each word goes with
// where it starts and the word in the buffer with where its word started.
template <class Words>
class EntryQueue {
 public:
  explicit EntryQueue(Words& words) : words_(words), hasher_(words.hasher()) {}

  [[gnu::always_inline]] void Add(const KeyWords& key, std::uint64_t start) {
    const std::uint64_t hash = hasher_(key);
    words_.Prefetch(key, hash);
    ring_[made_ % RingSize] = {key, hash, Start{start}};
    ++made_;
    if (made_ > EnterLag) [[likely]]
      Enter(ring_[(made_ - 1 - EnterLag) % RingSize]);
  }

  // Enters the words still waiting; returns how many of all the words
  // added were in the one scan's table already (none counted for a share).
  std::uint64_t Drain() {
    for (std::size_t i = made_ > EnterLag ? made_ - EnterLag : 0; i < made_; ++i) Enter(ring_[i % RingSize]);
    return known_;
  }
  // The word in the buffer, completed before any word was queued.
  void AddBuffered(AnalysisState& s) {
    if constexpr (Placed) {
      const KeyWords key = BufferedWordKey(s);
      words_.Add(key, hasher_(key), words_.bufferedStart);
    } else {
      StoreWord(s);
    }
  }
  // Where the word left open in the buffer starts.
  void OpenAt(std::uint64_t start) {
    if constexpr (Placed) words_.bufferedStart = start;
  }

 private:
  static constexpr bool Placed = std::is_same_v<Words, WorkerWords>;
  // Where a word starts does not matter to one scan's table: it takes no room.
  struct NoStart {
    NoStart() = default;
    explicit NoStart(std::uint64_t /*start*/) {}
  };
  using Start = std::conditional_t<Placed, std::uint64_t, NoStart>;
  struct Waiting {
    KeyWords key;
    std::uint64_t hash;
    [[no_unique_address]] Start start;
  };
  static_assert(sizeof(Waiting) == (Placed ? 48 : 40));
  static constexpr std::size_t EnterLag = 24;
  static constexpr std::size_t RingSize = 32;
  static_assert(EnterLag < RingSize && (RingSize & (RingSize - 1)) == 0);

  // The one scan's table gets the key built anew, not the ring's own: given
  // that, the scan was compiled otherwise and took 2% more time on English.
  [[gnu::always_inline]] void Enter(const Waiting& w) {
    if constexpr (Placed) {
      words_.Add(w.key, w.hash, w.start);
    } else if (!words_.Enter({w.key.w0, w.key.w1, w.key.w2, w.key.w3}, w.hash)) {
      ++known_;
    }
  }

  Words& words_;
  const WordHasher hasher_;
  std::array<Waiting, RingSize> ring_;
  std::size_t made_ = 0;
  std::uint64_t known_ = 0;
};

// The open word's span at a scan's stop, as the per-byte rules leave it in
// the buffer: the bytes from its start to the stop, cut at the text limit.
void SaveOpenSpan(AnalysisState& s, const std::uint8_t* data, std::size_t size, OpenWord open) {
  if (open.in == OpenWord::In::Buffer) {
    ExtendWordSpan(s, data, size);
  } else if (open.in == OpenWord::In::Bytes) {
    const std::size_t q = open.start;
    const std::size_t n = std::min(size - q, SpanLimit);
    std::memcpy(s.wordBuffer.data() + 1, data + q, n);
    s.wordPos = static_cast<int>(n + 1);
  }
}

// One scan over `size` bytes at `data`, which may be read up to 96 bytes
// past the end: past the end of the text those bytes must be zero. At each
// word start the word before it is keyed and queued, or, for the first
// start, completed in the buffer and stored.
template <bool Simd, Lowering Lower, class Classify, class Words>
void ScanRegion(AnalysisState& s, Words& target, const ClassTable& classes, Classify classify,
                const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  EntryQueue<Words> queue(target);
  OpenWord open{s.wordPos != 0 ? OpenWord::In::Buffer : OpenWord::In::Nowhere, 0};
  bool separatorSeen = s.separatorSeen;
  bool terminatorSeen = s.terminatorSeen;
  std::uint64_t words = 0;
  std::uint64_t sentences = 0;
  auto blockEnd = static_cast<std::size_t>(ToBlockEnd(offset));
  Window w;
  for (std::size_t base = 0; base < size; base += WindowSize) {
    w.Advance(base, classify(data + base));
    sentences += CountSentenceStarts(w, data[base + WindowSize], blockEnd, terminatorSeen);
    for (std::uint64_t starts = WordStarts(w, separatorSeen); starts != 0; starts &= starts - 1) {
      const std::size_t p = base + static_cast<std::size_t>(std::countr_zero(starts));
      ++words;
      if (open.in == OpenWord::In::Bytes) [[likely]] {
        queue.Add(KeyOfSpan<Simd, Lower>(data, open.start, p, w, classes), offset + open.start);
      } else if (open.in == OpenWord::In::Buffer) {
        ExtendWordSpan(s, data, p);
        queue.AddBuffered(s);
      }
      open = {OpenWord::In::Bytes, p};
    }
  }
  const std::uint64_t known = queue.Drain();
  if (open.in == OpenWord::In::Bytes) queue.OpenAt(offset + open.start);
  SaveOpenSpan(s, data, size, open);
  s.separatorSeen = separatorSeen;
  s.terminatorSeen = terminatorSeen;
  s.totalWords += words;
  // Each start added a tentative count; a known word withdraws its own.
  s.differentWords += words - known;
  s.sentences += sentences;
}

template <bool Simd, Lowering Lower, class Classify, class Words>
void ScanWith(AnalysisState& state, Words& target, std::span<const std::uint8_t> bytes, std::uint64_t offset,
              const ClassTable& classes, Classify classify) {
  // Windows read up to 96 bytes past their start (look-ahead, keys): the
  // bulk is scanned in place, the last 64..127 bytes from a zeroed copy.
  const std::size_t size = bytes.size();
  const std::size_t bulk = size >= 2 * WindowSize ? (size - WindowSize) / WindowSize * WindowSize : 0;
  if (bulk != 0) ScanRegion<Simd, Lower>(state, target, classes, classify, bytes.data(), bulk, offset);
  alignas(64) std::uint8_t tail[3 * WindowSize] = {};
  std::memcpy(tail, bytes.data() + bulk, size - bulk);
  ScanRegion<Simd, Lower>(state, target, classes, classify, tail, size - bulk, offset + bulk);
}

// The classifiers as types whose call is always inlined: as lambdas of a
// template, the identical ones of its instances were folded into one
// function, which the scan then called for every window.
#if QUORVANE_HAVE_SSE2
template <bool Extended>
struct Sse2Classify {
  [[gnu::always_inline]] WindowMasks operator()(const std::uint8_t* p) const {
    return ClassifyWindowSse2<Extended>(p);
  }
};
#endif
struct PortableClassify {
  const ClassTable& classes;
  [[gnu::always_inline]] WindowMasks operator()(const std::uint8_t* p) const {
    return ClassifyWindowPortable(classes, p);
  }
};

// The scan into `target`, by the fastest classifier the classes allow.
template <class Words>
void ScanInto(AnalysisState& state, Words& target, std::span<const std::uint8_t> bytes, std::uint64_t offset,
              ScanPath path) {
  if (bytes.empty()) return;
  const ClassTable classes = BuildClassTable(state);
#if QUORVANE_HAVE_SSE2
  if (path == ScanPath::Sse2) {
    switch (RecogniseClasses(state)) {
      case StandardClasses::Plain:
        return ScanWith<true, Lowering::AsciiAlnum>(state, target, bytes, offset, classes,
                                                    Sse2Classify<false>{});
      case StandardClasses::Extended:
        return ScanWith<true, Lowering::General>(state, target, bytes, offset, classes, Sse2Classify<true>{});
      case StandardClasses::Other:
        break;
    }
  }
#else
  (void)path;
#endif
  ScanWith<false, Lowering::General>(state, target, bytes, offset, classes, PortableClassify{classes});
}

}  // namespace

ScanPath BestScanPath() { return QUORVANE_HAVE_SSE2 ? ScanPath::Sse2 : ScanPath::Portable; }

void ScanBlocksAt(AnalysisState& state, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                  ScanPath path) {
  ScanInto(state, state.wordTable, bytes, offset, path);
}

void ScanBlocksAt(AnalysisState& state, WorkerWords& words, std::span<const std::uint8_t> bytes,
                  std::uint64_t offset, ScanPath path) {
  ScanInto(state, words, bytes, offset, path);
}

void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes, ScanPath path) {
  ScanBlocksAt(state, bytes, 0, path);
}

void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes) {
  ScanBlocksAt(state, bytes, 0, BestScanPath());
}

void ScanBlock(AnalysisState& state, std::span<const std::uint8_t> block) { ScanBlocks(state, block); }

void StartScan(AnalysisState& state) {
  state.separatorSeen = true;
  state.terminatorSeen = true;
  state.wordPos = 0;
  state.totalWords = 0;
  state.sentences = 0;
  state.differentWords = 0;
}

void FinishScan(AnalysisState& state) {
  if (state.wordPos != 0) StoreWord(state);
}

KeyWords BufferedWordKey(const AnalysisState& state) {
  const auto n = static_cast<std::size_t>(std::max(state.wordPos - 1, 0));
  return LiteralKey(state.wordBuffer.data() + 1, n,
                    [&state](std::uint8_t b) { return state.separators[b] || state.punctuation[b]; });
}

void ExtendWordSpan(AnalysisState& state, const std::uint8_t* bytes, std::size_t n) {
  const auto pos = static_cast<std::size_t>(state.wordPos);
  // Slots up to 29 take them; the rest would only overwrite slot 30.
  const std::size_t take = std::min(n, WordBufferSlots - 1 - pos);
  std::memcpy(state.wordBuffer.data() + pos, bytes, take);
  state.wordPos += static_cast<int>(take);
}

void StoreWord(AnalysisState& state) {
  const KeyWords key = BufferedWordKey(state);
  const bool added = state.wordsInParts ? state.wordsInParts->Enter(key) : state.wordTable.Enter(key);
  // A known word withdraws the tentative count its start added.
  if (!added) --state.differentWords;
}

}  // namespace quorvane
