#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

// Ranks the positions of `values` by descending value and writes them to
// `result` as row numbers (position + 1), largest first. Positions after
// the last nonzero value are left out and their result entries untouched;
// when every value is zero, result[0] becomes 0 and nothing else changes.
// The order among equal values is that of the quicksort below, and it is
// part of the program's output. Returns the number of ranked positions;
// `result` must have room for that many entries (one at least).
//
// A caller that reads only the first `wanted` entries may say so: ranges
// lying wholly behind them are then not sorted, which leaves those entries
// exactly as a full sort would and the later ones in no fixed order. On
// counts arranged against the middle pivot, this is what keeps the report's
// time near linear.
std::size_t SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result,
                                  std::size_t wanted = SIZE_MAX);

// The same, sorting `values` itself instead of a copy of them, for a
// caller that has no more use for them: what the sort holds besides is at
// most 4 bytes a value.
std::size_t SortIndicesDescendingTaking(std::vector<std::uint64_t>&& values, std::span<std::uint32_t> result,
                                        std::size_t wanted = SIZE_MAX);

// Whether the first min(wanted, count) entries that the sort gives for
// `count` values follow from the values alone, so that no tie can move
// them: `largest` holds the wanted + 1 largest values (all of them where
// there are fewer), largest first, and each of those entries' values is
// nonzero and larger than the one after it. They are then the positions
// of the first values of `largest`, in that order.
bool LeadersWithoutTies(std::span<const std::uint64_t> largest, std::size_t count, std::size_t wanted);

// The same, with the partition scans jumping through a tree of extremes
// once the plain scans have passed over `plainWork` entries (the function
// above picks a limit no ordinary input reaches). Both ways give the same
// result; tests use this to check that.
std::size_t SortIndicesDescendingWithin(std::span<const std::uint64_t> values,
                                        std::span<std::uint32_t> result, std::size_t wanted,
                                        std::uint64_t plainWork);

}  // namespace quorvane
