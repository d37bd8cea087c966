#pragma once

#include <array>
#include <cstdint>

#include "analysis/analysis_state.h"
#include "driver/console/console.h"

namespace quorvane {

// Bars stand on this row and grow upwards.
constexpr int ChartBaseRow = 23;
constexpr std::uint64_t ChartHeight = 22;
// The column of letter A (or a) in each of the three charts: both cases
// together, upper case, lower case.
constexpr int CombinedChartColumn = 1;
constexpr int UpperChartColumn = 28;
constexpr int LowerChartColumn = 55;
// A bar's cell: the double vertical line.
constexpr unsigned char LetterBarByte = 186;

// Height in cells of a bar for count `c` on scale `scale`: the percentage
// first, then the scaling, both truncated. 0 when the scale is 0.
std::uint64_t BarHeight(std::uint64_t c, std::uint64_t scale);

// Ask for the letter chart and, on yes, show it full-screen until a key.
void ShowLetterChart(AnalysisState& state, Console& console);

}  // namespace quorvane
