#pragma once

#include <array>
#include <cstdint>

#include "analysis/analysis_state.h"
#include "driver/console/console.h"

namespace quorvane {

// Bars stand on this row and grow upwards.
constexpr int ChartBaseRow = 23;
constexpr std::uint64_t ChartHeight = 22;

// Height in cells of a bar for count `c` on scale `scale`: the percentage
// first, then the scaling, both truncated. 0 when the scale is 0.
std::uint64_t BarHeight(std::uint64_t c, std::uint64_t scale);

// Ask for the letter chart and, on yes, show it full-screen until a key.
void ShowLetterChart(AnalysisState& state, Console& console);

}  // namespace quorvane
