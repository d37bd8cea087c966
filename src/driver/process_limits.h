#pragma once

// What the process may use of the machine: its cores and its memory, from
// its own limits and those of its control group. What cannot be read sets
// no limit.

#include <cstdint>
#include <string>

namespace quorvane {

// The most memory this process can count on, in bytes, as far as it is
// quickly learnt: the least of the machine's physical memory and the
// process's address-space and data limits. The limit of its control group
// (below) costs more to learn, and a run asks for it only when its tables
// grow large.
std::uint64_t MemoryLimit();

// The memory limit of the process's control group and of the groups above
// it (memory.max in version 2, memory.limit_in_bytes in version 1), read
// from the files under `root`, "/" on the running system; none when no
// group sets one.
std::uint64_t ControlGroupMemoryLimit(const std::string& root);

// The cores this process may run on: its CPU affinity, and the CPU limit
// of its control group where one is set. At least 1.
unsigned UsableCores();

// The tightest quota/period of cpu.max (version 2) of the process's group
// and the groups above it, under `root` as above, in whole cores rounded
// up; 0 when none is set.
unsigned ControlGroupCores(const std::string& root);

}  // namespace quorvane
