#pragma once

// A large regular file read and scanned in segments on several threads at
// once, merged into exactly what the one-thread intake gives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/input_file.h"
#include "analysis/placed_table.h"

namespace quorvane {

// How many words a thread counts in a table of its own when `threads`
// threads run: together their tables stay within a few megabytes.
std::uint64_t OwnRowsFor(unsigned threads);
// The fewest words an own table is made for, however few a sample shows:
// 24 KB, which a text that changes past its start soon fills.
constexpr std::uint64_t LeastOwnRows = 768;

struct ParallelOutcome {
  enum class Kind {
    Done,
    // Nothing is analysed; the file is to be read in step. `why` says why.
    NoThread,
    ShortOfMemory,
    FileShrank,
  };
  Kind kind = Kind::Done;
  std::uint64_t bytes = 0;  // analysed, when Done
  unsigned threads = 0;     // that were started
  std::string_view why;
};

// Reads `file` from its start in the segments that start at `starts`, on
// up to `threads` threads (at most one a segment), and merges them into
// `state` (as StartScan leaves it), which is then what ScanBlocks over the
// file's bytes leaves, byte counts included. The text ends at the first
// short read, as one reader's would. A failed read throws, in file order.
//
// Any other outcome leaves `state` as it was and every byte of memory
// the threads took given back, so that reading in step from the start
// needs no more than it would have needed alone: no thread could be
// started, the memory ran short, or the file was cut short while it was
// read. `progress` hears, on the calling thread, how many bytes are read
// so far. Each thread counts up to `ownRows` words in a table of its own
// (by default OwnRowsFor the threads), and the words they hand on take up
// to `handBlocks` blocks before they are counted (by default as many as
// their share of the memory holds). The shared table is sized for the
// words `expected` once, where the memory allows: an estimate too small
// or too large changes only how it grows.
ParallelOutcome AnalyseInParallel(AnalysisState& state, InputFile& file,
                                  const std::vector<std::uint64_t>& starts, unsigned threads,
                                  const std::function<void(std::uint64_t)>& progress = {},
                                  std::optional<std::uint64_t> ownRows = std::nullopt,
                                  std::size_t handBlocks = 0, WordsExpected expected = {});

}  // namespace quorvane
