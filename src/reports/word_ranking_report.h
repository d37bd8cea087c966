#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_state.h"
#include "driver/console/console.h"
#include "reports/index_sort.h"

namespace quorvane {

// Most chart rows shown.
constexpr std::size_t ChartRowLimit = 10;
// An aligned word and a full bar take this many columns together.
constexpr std::uint64_t ChartSpan = 73;
// A bar's cell: the identical-to sign.
constexpr unsigned char RankingBarByte = 240;

// Memory a ranking takes for each row of the word table at most, kept back
// from the budget while the table grows: the lengths or counts read, each
// with its row's place in the 4 bytes beside it, which the sort ranks in
// place (8), and, on the worst orders, the sort's tree of their extremes
// (2). Nothing else of a row is held: one ranking's array goes before the
// next is read, and the word list writes from its ranking.
constexpr std::uint64_t RankingBytesPerRow = 10;
// The same where a count may pass 32 bits, in a file of over 8 GB: the
// counts (8), their places beside them (4) and the tree (4). The rest is
// taken from the budget once the scan has ended (WideRankingBytes).
constexpr std::uint64_t WideRankingBytesPerRow = 16;
// What the state's ranking needs beyond what its table kept back: none
// unless its words are so many that a count may pass 32 bits.
std::uint64_t WideRankingBytes(const AnalysisState& state);

// The longest word with its length, then a bar chart of the most frequent
// words. Leaves the foreground at 7.
void ShowWordRanking(AnalysisState& state, Console& console);

// The two rankings of that report, for any other report of its rows:
// called in this order, as the report calls them, they give its rows.
// The table row of the longest word, 0 when there are no words.
std::uint32_t LongestWordRow(AnalysisState& state);
// The table rows of the chart, most frequent first, as many as it shows.
std::vector<std::uint32_t> ChartRows(AnalysisState& state);
// The ranking by count that the chart's rows are the first of, of which
// at least the first `wanted` entries stand where ranking them all puts them.
Ranking RankByCount(AnalysisState& state, std::size_t wanted);

// Longest byte string a text operation gives.
constexpr std::size_t ByteStringLimit = 255;

// `text` right-aligned in `width` bytes with leading blanks, cut to its
// first 255 bytes like every byte string.
std::string PadLeft(std::string_view text, std::size_t width);

}  // namespace quorvane
