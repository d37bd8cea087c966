#pragma once

// How the intake reads a file: the one place that chooses, from the file's
// size, its kind and the cores the process may use.

#include <cstdint>
#include <string_view>

#include "analysis/chunk_reader.h"

namespace quorvane {

enum class IntakePath {
  InStep,     // read and scanned in turn on this thread
  ReadAhead,  // read and counted ahead on a second thread, scanned here
  Threads,    // read and scanned in segments on several threads
};

struct IntakePlan {
  IntakePath path;
  unsigned threads;  // that scan: 1 but on the threaded path
  std::string_view why;
};

// From this size on a second thread can pay; below it the cores do not
// matter, so a small file never asks how many there are.
constexpr std::uint64_t ReadAheadFrom = 4 * ChunkSize;
// From this size on threads scanning in segments pay: measured on English
// text, 8 MB took 0.8 times as long on 15 cores as on one, 4 MB as long.
constexpr std::uint64_t ThreadsFrom = std::uint64_t{8} << 20;

// The size of a file that is not known before it is read (a pipe, a
// terminal): planned as a large file that is not regular.
constexpr std::uint64_t UnknownSize = UINT64_MAX;

// `readsAtOffsets`: a regular file, whose parts threads can read at once.
IntakePlan PlanIntake(std::uint64_t size, bool readsAtOffsets, unsigned cores);

// Where each segment of a file of `size` bytes starts, for `threads`
// threads: at 0 and at whole chunks after it. The last runs on to the end
// of the file, wherever that turns out to be.
std::vector<std::uint64_t> PlanSegments(std::uint64_t size, unsigned threads);

}  // namespace quorvane
