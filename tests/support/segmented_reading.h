#pragma once

// The segmented scan on one thread, for the tests, the fuzzer and the
// benchmarks: the segments as the threads would read them, in any order of
// workers, without the threads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analysis_state.h"

namespace quorvane {

// How a text in memory is read as the threads read a file, on one thread:
// the segments start at `starts` (0 first, then rising) and are scanned in
// pieces of up to `pieceBlocks` blocks that end at block ends; segment k by
// worker workerOf[k % workerOf.size()], which counts up to `ownRows` words
// in a table of its own.
struct SegmentedReading {
  std::vector<std::uint64_t> starts{0};
  std::vector<std::size_t> workerOf{0};
  std::size_t pieceBlocks = 64;
  std::uint64_t ownRows = UINT64_MAX;
};

// Reads `text` as `how` says into `state` (as StartScan leaves it), which
// is then what ScanBlocks over the text leaves, byte counts included.
void ScanInSegments(AnalysisState& state, std::span<const std::uint8_t> text, const SegmentedReading& how);

}  // namespace quorvane
