#pragma once

// The descending index sort in its plainest form: a recursive quicksort
// with Hoare partitioning around the middle value, left part first, and no
// speed-up. The reference for the program's sort.

#include <cstdint>
#include <span>

namespace quorvane::literal {

// Same contract as quorvane::SortIndicesDescending.
void SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result);

}  // namespace quorvane::literal
