/*
 * Ranks positions by value, largest first, by sorting a copy in ascending order and reading it
 * backwards. Row numbers move along with their values and come out counted from 1.
 */
#include "support/literal_sort.h"

#include <utility>
#include <vector>

namespace quorvane::literal {
namespace {

struct Scratch {
  std::vector<std::uint64_t> values;
  std::vector<std::uint32_t> rows;
};

void SortRange(Scratch& s, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  auto at = [](auto& v, std::ptrdiff_t k) -> auto& { return v[static_cast<std::size_t>(k)]; };
  std::ptrdiff_t i = lo;
  std::ptrdiff_t j = hi;
  // Copied, since the swaps may move the middle element.
  const std::uint64_t pivot = at(s.values, (lo + hi) / 2);
  do {
    while (at(s.values, i) < pivot) i = i + 1;
    while (at(s.values, j) > pivot) j = j - 1;
    if (i <= j) {
      std::swap(at(s.values, i), at(s.values, j));
      std::swap(at(s.rows, i), at(s.rows, j));
      i = i + 1;
      j = j - 1;
    }
  } while (!(i > j));
  if (lo < j) SortRange(s, lo, j);
  if (i < hi) SortRange(s, i, hi);
}

}  // namespace

// Trailing zeros are left out, inner ones are ranked: 3, 0, 5, 0 gives 3, 1, 2 and leaves the
// fourth result untouched. With no nonzero value, result still needs one element for the 0.
void SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result) {
  std::size_t rankedCount = 0;
  for (std::size_t m = 0; m < values.size(); ++m) {
    if (values[m] != 0) rankedCount = m + 1;
  }
  if (rankedCount == 0) {
    result[0] = 0;
    return;
  }
  Scratch s;
  s.values.resize(rankedCount);
  s.rows.resize(rankedCount);
  for (std::size_t m = 0; m < rankedCount; ++m) {
    s.values[m] = values[m];
    s.rows[m] = static_cast<std::uint32_t>(m);
  }
  SortRange(s, 0, static_cast<std::ptrdiff_t>(rankedCount) - 1);
  for (std::size_t m = 0; m < rankedCount; ++m) result[m] = s.rows[rankedCount - 1 - m] + 1;
}

}  // namespace quorvane::literal
