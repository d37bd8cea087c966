#pragma once

// Byte classes of the scanner as bit masks over windows of 64 bytes: bit i
// of a mask stands for byte i of the window. Two classifiers give the same
// masks: a portable one that looks each byte up in a table built from the
// state's classes, and an SSE2 one for the two standard class sets.

#include <array>
#include <cstdint>

#include "analysis/analysis_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUORVANE_HAVE_SSE2 1
#else
#define QUORVANE_HAVE_SSE2 0
#endif

namespace quorvane {

constexpr std::size_t WindowSize = 64;

struct WindowMasks {
  std::uint64_t word = 0;        // word characters
  std::uint64_t breaker = 0;     // separators and punctuation: they end a word
  std::uint64_t neutral = 0;     // in no class
  std::uint64_t terminator = 0;  // "!", "." and "?"
  std::uint64_t capital = 0;     // A..Z
  std::uint64_t dot = 0;         // "."
};

// Class bits of one byte value.
enum ByteClassBit : std::uint8_t {
  ClassWord = 1,
  ClassBreaker = 2,
  ClassTerminator = 4,
  ClassCapital = 8,
  ClassDot = 16,
};

using ClassTable = std::array<std::uint8_t, 256>;

// The class bits of every byte value under the state's three classes, which
// must be disjoint (as FillCharacterClasses makes them): the masks cannot
// hold a byte that both starts a word and ends one.
ClassTable BuildClassTable(const AnalysisState& state);

// Which of the two standard class sets the state holds, if either: the
// SSE2 classifier has them built in, as ranges of byte values that must
// give the masks the portable one gives from StandardClassOf.
enum class StandardClasses { Plain, Extended, Other };
StandardClasses RecogniseClasses(const AnalysisState& state);

inline WindowMasks ClassifyWindowPortable(const ClassTable& table, const std::uint8_t* p) {
  WindowMasks m;
  for (unsigned i = 0; i < WindowSize; ++i) {
    const std::uint64_t c = table[p[i]];
    m.word |= (c & 1) << i;
    m.breaker |= ((c >> 1) & 1) << i;
    m.terminator |= ((c >> 2) & 1) << i;
    m.capital |= ((c >> 3) & 1) << i;
    m.dot |= ((c >> 4) & 1) << i;
  }
  m.neutral = ~(m.word | m.breaker);
  return m;
}

#if QUORVANE_HAVE_SSE2

namespace sse2 {

inline std::uint64_t Bits16(__m128i v) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
}

// Bytes b with lo <= b < lo + n (unsigned), by the signed compare that SSE2 has.
inline __m128i InRange(__m128i x, int lo, int n) {
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(-128 + n)), shifted);
}

struct Masks16 {
  __m128i word, neutral, terminator, capital, dot;
};

inline Masks16 Classify16(__m128i x, bool extended) {
  const __m128i upper = InRange(x, 'A', 26);
  const __m128i lower = InRange(x, 'a', 26);
  const __m128i digit = InRange(x, '0', 10);
  const __m128i high = _mm_cmplt_epi8(x, _mm_setzero_si128());
  const __m128i ff = _mm_cmpeq_epi8(x, _mm_set1_epi8(-1));
  const __m128i control = InRange(x, 0, 32);
  const __m128i controlSeparator =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(9)), _mm_cmpeq_epi8(x, _mm_set1_epi8(10))),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8(13)));
  const __m128i dot = _mm_cmpeq_epi8(x, _mm_set1_epi8('.'));
  Masks16 m;
  m.word = _mm_or_si128(_mm_or_si128(upper, lower), digit);
  m.neutral = _mm_andnot_si128(controlSeparator, control);
  if (extended) {
    m.word = _mm_or_si128(m.word, _mm_andnot_si128(ff, high));
    m.neutral = _mm_or_si128(m.neutral, ff);
  } else {
    m.neutral = _mm_or_si128(m.neutral, high);
  }
  m.terminator = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('!')), dot),
                              _mm_cmpeq_epi8(x, _mm_set1_epi8('?')));
  m.capital = upper;
  m.dot = dot;
  return m;
}

}  // namespace sse2

// Written out for the four quarters: the compiler keeps a loop here, and
// does not inline it unasked.
template <bool Extended>
[[gnu::always_inline]] inline WindowMasks ClassifyWindowSse2(const std::uint8_t* p) {
  const auto quarter = [p](int k) {
    return sse2::Classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), Extended);
  };
  const sse2::Masks16 a = quarter(0);
  const sse2::Masks16 b = quarter(1);
  const sse2::Masks16 c = quarter(2);
  const sse2::Masks16 d = quarter(3);
  const auto join = [](__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    return sse2::Bits16(x0) | sse2::Bits16(x1) << 16 | sse2::Bits16(x2) << 32 | sse2::Bits16(x3) << 48;
  };
  WindowMasks m;
  m.word = join(a.word, b.word, c.word, d.word);
  m.neutral = join(a.neutral, b.neutral, c.neutral, d.neutral);
  m.terminator = join(a.terminator, b.terminator, c.terminator, d.terminator);
  m.capital = join(a.capital, b.capital, c.capital, d.capital);
  m.dot = join(a.dot, b.dot, c.dot, d.dot);
  m.breaker = ~(m.word | m.neutral);
  return m;
}

#endif  // QUORVANE_HAVE_SSE2

}  // namespace quorvane
