#pragma once

// A large regular file read and scanned in segments on several threads at
// once, merged in file order into exactly what the one-thread intake gives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/input_file.h"

namespace quorvane {

// The cores this process may run on: its CPU affinity, and a CPU limit of
// its control group where one is set. At least 1.
unsigned UsableCores();

// The tightest quota/period of cpu.max (cgroup v2) from the group named in
// `cgroupList` (the text of /proc/self/cgroup) up to the root mounted at
// `root`, in whole cores rounded up; 0 when none is set.
unsigned ControlGroupCores(const std::string& cgroupList, const std::string& root);

// Whether a file of `size` bytes is worth the threads on `cores` cores.
bool WorthThreads(std::uint64_t size, unsigned cores);

// Where the segments of a file of `size` bytes start, for `workers`
// threads: at 0 and at whole chunks of blocks after it. The last segment
// runs on to the end of the file, wherever that turns out to be.
std::vector<std::uint64_t> PlanSegments(std::uint64_t size, unsigned workers);

// Reads `file` from its start in the segments that start at `starts`, on
// up to `workers` threads, and merges them into `state` (as StartScan
// leaves it), which is then what ScanBlocks over the file's bytes leaves,
// byte counts included. The text ends at the first short read, as one
// reader's would. A failed read throws, in file order. Returns the bytes
// analysed, or nothing, with nothing read, when no thread could be started.
// `progress` hears, on the calling thread, how many bytes are merged so far.
std::optional<std::uint64_t> AnalyseInParallel(AnalysisState& state, InputFile& file,
                                               const std::vector<std::uint64_t>& starts, unsigned workers,
                                               const std::function<void(std::uint64_t)>& progress = {});

}  // namespace quorvane
