/*
 * Builds pseudo-random byte buffers for tests from a generator the caller owns. RandomText picks a
 * recipe and lets the append helpers fill one buffer, while Prose composes its words itself.
 * Numbers come from plain remainders of the generator, not from library distributions, so a seed
 * gives the same bytes with any standard library. Adding or reordering a draw therefore changes
 * what follows it for a given seed.
 */
#include "support/random_text.h"

#include <algorithm>
#include <string>

namespace quorvane::testing {
namespace {

std::uint8_t Pick(Rng& rng, std::string_view from) {
  return static_cast<std::uint8_t>(from[Uniform(rng, 0, from.size() - 1)]);
}

// Every byte value equally likely.
void AppendUniform(Rng& rng, Bytes& out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
}

std::uint8_t NeutralOrHigh(Rng& rng) {
  // The length is given because the string starts with a zero byte, at which a plain literal would
  // end.
  static constexpr std::string_view low{"\x00\x01\x02\x07\x0b\x0c\x1a\x1b\x1f", 9};
  return Chance(rng, 50) ? Pick(rng, low) : static_cast<std::uint8_t>(Uniform(rng, 128, 255));
}

// Words, separators, punctuation and sentence ends, with neutral and high
// bytes sprinkled in, words longer than a row holds, and runs of
// separators longer than a window.
void AppendTexty(Rng& rng, Bytes& out, std::size_t n, unsigned neutralPercent) {
  static constexpr std::string_view lower = "etaoinshrdlucmfwypvbgkjqxz";
  static constexpr std::string_view upper = "ETAOINSHRDLUCMFWYPVBGKJQXZ";
  static constexpr std::string_view breakers = " \t\r\n.,;:!?'-\"()/.";
  // An absolute end, since a mixed text calls this with bytes already in the buffer.
  const std::size_t end = out.size() + n;
  while (out.size() < end) {
    const unsigned kind = static_cast<unsigned>(rng() % 100);
    if (kind < 55) {
      std::size_t length = Chance(rng, 8) ? Uniform(rng, 25, 45) : Uniform(rng, 1, 8);
      for (std::size_t i = 0; i < length; ++i) {
        if (Chance(rng, neutralPercent)) {
          out.push_back(NeutralOrHigh(rng));
        } else if (Chance(rng, 10)) {
          out.push_back(static_cast<std::uint8_t>(Uniform(rng, '0', '9')));
        } else {
          out.push_back(Chance(rng, i == 0 ? 30 : 5) ? Pick(rng, upper) : Pick(rng, lower));
        }
      }
    } else if (kind < 85) {
      std::size_t length = Chance(rng, 3) ? Uniform(rng, 60, 140) : Uniform(rng, 1, 3);
      for (std::size_t i = 0; i < length; ++i) {
        out.push_back(Chance(rng, neutralPercent) ? NeutralOrHigh(rng) : Pick(rng, breakers));
      }
    } else if (kind < 95) {
      // Initials and sentence ends: "A.", ". B", "!X", "?."
      out.push_back(Pick(rng, upper));
      if (Chance(rng, 60)) out.push_back('.');
      out.push_back(Pick(rng, ".!? "));
    } else {
      out.push_back(NeutralOrHigh(rng));
    }
  }
  // A run may overshoot: a 45-byte word begun with one byte left adds 44 too many, cut off here.
  out.resize(end);
}

}  // namespace

std::size_t Uniform(Rng& rng, std::size_t lo, std::size_t hi) {
  // Both ends are included: 25 to 45 takes the remainder by 21, so 0 to 20 is added. hi must not
  // be below lo.
  return lo + static_cast<std::size_t>(rng() % (hi - lo + 1));
}

// The remainder is 0 to 99, so 0 percent never holds and 100 always does; a number is drawn either
// way.
bool Chance(Rng& rng, unsigned percent) { return rng() % 100 < percent; }

Bytes RandomText(Rng& rng, Mix mix, std::size_t n) {
  Bytes out;
  out.reserve(n);
  switch (mix) {
    case Mix::Uniform:
      AppendUniform(rng, out, n);
      break;
    case Mix::Texty:
      AppendTexty(rng, out, n, 0);
      break;
    case Mix::TextyNeutral:
      AppendTexty(rng, out, n, 6);
      break;
    case Mix::Mixed:
      while (out.size() < n) {
        const std::size_t part = std::min(n - out.size(), Uniform(rng, 1, 700));
        if (Chance(rng, 30)) {
          AppendUniform(rng, out, part);
        } else {
          AppendTexty(rng, out, part, Chance(rng, 50) ? 0 : 10);
        }
      }
      break;
  }
  return out;
}

Bytes Prose(Rng& rng, std::size_t words, std::size_t size) {
  Bytes text;
  while (text.size() < size) {
    // Letters only, so that the prose passes as text.
    std::string word = "w";
    // Writes the number in base 26, lowest digit first, so different numbers give different words:
    // 0 stays "w", 27 becomes "wbb". words must not be 0.
    for (std::uint64_t n = rng() % words; n != 0; n /= 26) word += static_cast<char>('a' + n % 26);
    if (rng() % 9 == 0) word += ". T";
    word += rng() % 13 == 0 ? "\r\n" : " ";
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(size);
  return text;
}

}  // namespace quorvane::testing
