#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_state.h"
#include "driver/console/console.h"

namespace quorvane {

// Most chart rows shown.
constexpr std::size_t ChartRowLimit = 10;
// An aligned word and a full bar take this many columns together.
constexpr std::uint64_t ChartSpan = 73;
// A bar's cell: the identical-to sign.
constexpr unsigned char RankingBarByte = 240;

// Memory a ranking takes for each row of the word table at most, kept back
// from the budget while the table grows: the rows' order (4 bytes, the
// sort ranking them in place), the values ranked and the sort's copy of
// them or, for the chart, the lengths kept for the longest word and the
// counts the sort works on (8 + 8) and, on the worst orders, the sort's
// tree of extremes (4).
constexpr std::uint64_t RankingBytesPerRow = 24;

// The longest word with its length, then a bar chart of the most frequent
// words. Fills the state's working arrays; leaves the foreground at 7.
void ShowWordRanking(AnalysisState& state, Console& console);

// The two rankings of that report, for any other report of its rows:
// called in this order, as the report calls them, they give its rows.
// The table row of the longest word, 0 when there are no words; may fill
// the state's working array.
std::uint32_t LongestWordRow(AnalysisState& state);
// The table rows of the chart, most frequent first, as many as it shows.
std::vector<std::uint32_t> ChartRows(AnalysisState& state);
// The ranking by count that the chart's rows are the first of: the rows
// into the state's rankOrder, of which at least the first `wanted` stand
// where ranking them all puts them. Returns the counts it ranked, position
// m for row m + 1 (one entry at least).
std::vector<std::uint64_t> RankByCount(AnalysisState& state, std::size_t wanted);

// Longest byte string a text operation gives.
constexpr std::size_t ByteStringLimit = 255;

// `text` right-aligned in `width` bytes with leading blanks, cut to its
// first 255 bytes like every byte string.
std::string PadLeft(std::string_view text, std::size_t width);

}  // namespace quorvane
