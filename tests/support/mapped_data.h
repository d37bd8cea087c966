#pragma once

// The data the test's process has mapped, as a data limit counts it.

#include <cstdint>
#include <fstream>
#include <string>

namespace quorvane::testing {

// In bytes; 0 where the system does not tell.
inline std::uint64_t MappedData() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    if (field == "VmData:") {
      std::uint64_t kb = 0;
      status >> kb;
      return kb << 10;
    }
  }
  return 0;
}

}  // namespace quorvane::testing
