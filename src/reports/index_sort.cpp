#include "reports/index_sort.h"

#include <utility>
#include <vector>

namespace quorvane {
namespace {

struct Scratch {
  std::vector<std::uint64_t> values;
  std::vector<std::uint32_t> rows;
  // Ascending positions below this one are never read.
  std::ptrdiff_t cutoff = 0;
};

// Hoare partitioning around the middle value, ascending. The two parts are
// independent, so sorting the smaller one first and looping on the larger
// gives the same order as left-then-right, with a stack depth of log n. A
// range only ever permutes its own positions, so one wholly below the
// cutoff can be left alone without changing anything above it.
void SortRange(Scratch& s, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  auto& v = s.values;
  auto& rows = s.rows;
  while (lo < hi && hi >= s.cutoff) {
    std::ptrdiff_t i = lo;
    std::ptrdiff_t j = hi;
    const std::uint64_t pivot = v[static_cast<std::size_t>((lo + hi) / 2)];
    do {
      while (v[static_cast<std::size_t>(i)] < pivot) ++i;
      while (v[static_cast<std::size_t>(j)] > pivot) --j;
      if (i <= j) {
        std::swap(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)]);
        std::swap(rows[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - lo < hi - i) {
      if (lo < j) SortRange(s, lo, j);
      lo = i;
    } else {
      if (i < hi) SortRange(s, i, hi);
      hi = j;
    }
  }
}

}  // namespace

std::size_t SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result,
                                  std::size_t wanted) {
  std::size_t rankedCount = 0;
  for (std::size_t m = values.size(); m > 0; --m) {
    if (values[m - 1] != 0) {
      rankedCount = m;
      break;
    }
  }
  if (rankedCount == 0) {
    if (!result.empty()) result[0] = 0;
    return 0;
  }
  Scratch s;
  s.values.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rankedCount));
  s.rows.resize(rankedCount);
  for (std::size_t m = 0; m < rankedCount; ++m) s.rows[m] = static_cast<std::uint32_t>(m);
  s.cutoff = wanted < rankedCount ? static_cast<std::ptrdiff_t>(rankedCount - wanted) : 0;
  SortRange(s, 0, static_cast<std::ptrdiff_t>(rankedCount) - 1);
  for (std::size_t m = 0; m < rankedCount; ++m) result[m] = s.rows[rankedCount - 1 - m] + 1;
  return rankedCount;
}

}  // namespace quorvane
