#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/analysis_state.h"
#include "driver/console/console.h"

namespace quorvane {

// Most chart rows shown.
constexpr std::size_t ChartRowLimit = 10;
// An aligned word and a full bar take this many columns together.
constexpr std::uint64_t ChartSpan = 73;

// Memory the ranking takes for each row of the word table at most: its
// two working arrays (8 + 4 bytes), the counts (8), and the sort's copy of
// the values and rows (8 + 4) with, on the worst orders, its tree of
// extremes (two arrays of 8 bytes for twice the next power of two: 64).
constexpr std::uint64_t RankingBytesPerRow = 96;

// The longest word with its length, then a bar chart of the most frequent
// words. Fills the state's working arrays; leaves the foreground at 7.
void ShowWordRanking(AnalysisState& state, Console& console);

// Longest byte string a text operation gives.
constexpr std::size_t ByteStringLimit = 255;

// `text` right-aligned in `width` bytes with leading blanks, cut to its
// first 255 bytes like every byte string.
std::string PadLeft(std::string_view text, std::size_t width);

}  // namespace quorvane
