#pragma once

// A large word table for the ranking benchmarks.

#include <cstdint>
#include <memory>

#include "analysis/analysis_state.h"

namespace quorvane::bench {

// Row i: i in base 16 written with a..p, padded with z to a length of 1..29,
// so that every length occurs and no two rows are alike. Counts fall off as
// 1 / rank, with the ranks scattered over the rows.
std::unique_ptr<AnalysisState> MakeRankingTable(std::uint64_t rows);

}  // namespace quorvane::bench
