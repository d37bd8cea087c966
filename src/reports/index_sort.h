#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

// A descending ranking of values by position, as the sort leaves it: the
// k-th entry, from 0, is the row (position + 1) ranked k-th and its value.
// Values of 32 bits are kept each with its position in one 64-bit entry,
// 8 bytes a value; wider ones take 8 bytes and 4 for the position.
class Ranking {
 public:
  // The ranked positions: those up to the last nonzero value.
  std::size_t size() const { return ranked_; }
  std::uint32_t row(std::size_t k) const {
    const std::size_t at = ranked_ - 1 - k;
    return (positions_.empty() ? static_cast<std::uint32_t>(keys_[at]) : positions_[at]) + 1;
  }
  std::uint64_t value(std::size_t k) const {
    const std::size_t at = ranked_ - 1 - k;
    return positions_.empty() ? keys_[at] >> 32 : keys_[at];
  }
  // Every ranked row, into out[k] for the k-th.
  void CopyRows(std::span<std::uint32_t> out) const {
    if (positions_.empty()) {
      for (std::size_t k = 0; k < ranked_; ++k)
        out[k] = static_cast<std::uint32_t>(keys_[ranked_ - 1 - k]) + 1;
    } else {
      for (std::size_t k = 0; k < ranked_; ++k) out[k] = positions_[ranked_ - 1 - k] + 1;
    }
  }
  // Whether the values took the wide way.
  bool wide() const { return !positions_.empty(); }

 private:
  friend Ranking RankWithin(std::vector<std::uint64_t>&& values, std::size_t wanted, std::uint64_t plainWork);
  // Ascending: value << 32 | position, or the values alone beside positions_.
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> positions_;
  std::size_t ranked_ = 0;
};

// Ranks the positions of `values` by descending value, sorting `values`
// themselves: besides them the sort holds at most 2 bytes a value where
// every value fits in 32 bits, 8 where one does not. Positions after the
// last nonzero value are left out. The order among equal values is that of
// the quicksort below, and it is part of the program's output.
//
// A caller that reads only the first `wanted` entries may say so: ranges
// lying wholly behind them are then not sorted, which leaves those entries
// exactly as a full sort would and the later ones in no fixed order. On
// counts arranged against the middle pivot, this is what keeps the report's
// time near linear.
Ranking RankDescending(std::vector<std::uint64_t>&& values, std::size_t wanted = SIZE_MAX);

// The same, with the partition scans jumping through a tree of extremes
// once the plain scans have passed over `plainWork` entries (the function
// above picks a limit no ordinary input reaches). Both ways give the same
// result; tests use this to check that.
Ranking RankWithin(std::vector<std::uint64_t>&& values, std::size_t wanted, std::uint64_t plainWork);

// The ranking's rows, written to `result`, largest first; its entries past
// the ranked ones are left untouched, and when every value is zero
// result[0] becomes 0 and nothing else changes. Returns the number of
// ranked positions; `result` must have room for that many entries (one at
// least).
std::size_t SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result,
                                  std::size_t wanted = SIZE_MAX);

// The same, sorting `values` itself instead of a copy of them.
std::size_t SortIndicesDescendingTaking(std::vector<std::uint64_t>&& values, std::span<std::uint32_t> result,
                                        std::size_t wanted = SIZE_MAX);

// Whether the first min(wanted, count) entries that the sort gives for
// `count` values follow from the values alone, so that no tie can move
// them: `largest` holds the wanted + 1 largest values (all of them where
// there are fewer), largest first, and each of those entries' values is
// nonzero and larger than the one after it. They are then the positions
// of the first values of `largest`, in that order.
bool LeadersWithoutTies(std::span<const std::uint64_t> largest, std::size_t count, std::size_t wanted);

// SortIndicesDescending by way of RankWithin.
std::size_t SortIndicesDescendingWithin(std::span<const std::uint64_t> values,
                                        std::span<std::uint32_t> result, std::size_t wanted,
                                        std::uint64_t plainWork);

}  // namespace quorvane
