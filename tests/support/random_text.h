#pragma once

// Random texts for the scanner's tests: uniform bytes, and text-like runs of
// words, separators, punctuation and sentence ends with neutral and high
// bytes sprinkled in.

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace quorvane::testing {

using Bytes = std::vector<std::uint8_t>;
using Rng = std::mt19937_64;

std::size_t Uniform(Rng& rng, std::size_t lo, std::size_t hi);
bool Chance(Rng& rng, unsigned percent);

enum class Mix { Uniform, Texty, TextyNeutral, Mixed };

Bytes RandomText(Rng& rng, Mix mix, std::size_t n);

// `size` bytes of prose over `words` different words drawn at random, so
// that most occur many times, with capitals, full stops and line ends.
Bytes Prose(Rng& rng, std::size_t words, std::size_t size);

}  // namespace quorvane::testing
