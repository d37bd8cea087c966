#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// The most memory this process can count on, in bytes: the least of the
// machine's physical memory, the process's address-space and data limits
// and the memory limit of its control group. What cannot be read sets no
// limit.
std::uint64_t MemoryLimit();

// The memory limit of the process's control group and of the groups above
// it (memory.max in version 2, memory.limit_in_bytes in version 1), read
// from the files under `root`, "/" on the running system; none when no
// group sets one.
std::uint64_t ControlGroupMemoryLimit(const std::string& root);

}  // namespace quorvane
