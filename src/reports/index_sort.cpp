#include "reports/index_sort.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t None = std::numeric_limits<std::size_t>::max();

// Smallest and largest value of every power-of-two stretch of leaves, a
// leaf being LeafSize positions, so that a partition's scans can jump to
// the leaf that stops them and walk it: a sixteenth of the memory of a tree
// over single positions (at most 4 bytes a position), for a few more reads.
class ExtremaTree {
 public:
  static constexpr std::size_t LeafSize = 16;

  explicit ExtremaTree(const std::vector<std::uint64_t>& v)
      : v_(v),
        leaves_(std::bit_ceil((v.size() + LeafSize - 1) / LeafSize)),
        min_(2 * leaves_, std::numeric_limits<std::uint64_t>::max()),
        max_(2 * leaves_, 0) {
    for (std::size_t leaf = 0; leaf * LeafSize < v.size(); ++leaf) Gather(leaf);
    for (std::size_t node = leaves_ - 1; node > 0; --node) Pull(node);
  }

  // The value at `p` changed.
  void Changed(std::size_t p) {
    Gather(p / LeafSize);
    for (std::size_t node = (leaves_ + p / LeafSize) / 2; node > 0; node /= 2) Pull(node);
  }

  // The first position from `from` on whose value is at least x.
  std::size_t FirstAtLeast(std::size_t from, std::uint64_t x) const {
    return First(1, 0, leaves_ * LeafSize, from, x);
  }

  // The last position up to `to` whose value is at most x.
  std::size_t LastAtMost(std::size_t to, std::uint64_t x) const {
    return Last(1, 0, leaves_ * LeafSize, to, x);
  }

 private:
  void Gather(std::size_t leaf) {
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hi = 0;
    for (std::size_t p = leaf * LeafSize; p < std::min(v_.size(), (leaf + 1) * LeafSize); ++p) {
      lo = std::min(lo, v_[p]);
      hi = std::max(hi, v_[p]);
    }
    min_[leaves_ + leaf] = lo;
    max_[leaves_ + leaf] = hi;
  }
  void Pull(std::size_t node) {
    min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
    max_[node] = std::max(max_[2 * node], max_[2 * node + 1]);
  }
  // Node `node` covers the positions lo..hi - 1.
  std::size_t First(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from,
                    std::uint64_t x) const {
    if (hi <= from || max_[node] < x) return None;
    if (hi - lo == LeafSize) {
      for (std::size_t p = std::max(lo, from); p < std::min(hi, v_.size()); ++p) {
        if (v_[p] >= x) return p;
      }
      return None;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = First(2 * node, lo, mid, from, x);
    return left != None ? left : First(2 * node + 1, mid, hi, from, x);
  }
  std::size_t Last(std::size_t node, std::size_t lo, std::size_t hi, std::size_t to, std::uint64_t x) const {
    if (lo > to || min_[node] > x) return None;
    if (hi - lo == LeafSize) {
      for (std::size_t p = std::min({hi - 1, to, v_.size() - 1}) + 1; p-- > lo;) {
        if (v_[p] <= x) return p;
      }
      return None;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t right = Last(2 * node + 1, mid, hi, to, x);
    return right != None ? right : Last(2 * node, lo, mid, to, x);
  }

  const std::vector<std::uint64_t>& v_;
  std::size_t leaves_;
  std::vector<std::uint64_t> min_;
  std::vector<std::uint64_t> max_;
};

struct Scratch {
  std::vector<std::uint64_t> values;
  // The rows, 0-based, kept in the result's own entries.
  std::span<std::uint32_t> rows;
  // Ascending positions below this one are never read.
  std::ptrdiff_t cutoff = 0;
  // Entries the plain scans may still pass over before the tree takes over.
  std::uint64_t plainWork = 0;
  std::unique_ptr<ExtremaTree> tree;
};

void Exchange(Scratch& s, std::ptrdiff_t i, std::ptrdiff_t j) {
  const auto a = static_cast<std::size_t>(i);
  const auto b = static_cast<std::size_t>(j);
  std::swap(s.values[a], s.values[b]);
  std::swap(s.rows[a], s.rows[b]);
  if (s.tree) {
    s.tree->Changed(a);
    s.tree->Changed(b);
  }
}

// One Hoare partition of [lo, hi] around the value in the middle; i and j
// come back as the starts of the right part and the end of the left part.
// The scans stop where the plain walk would stop; with the tree they jump
// there, so a partition costs its exchanges, not the length of its range,
// and values arranged against the middle pivot cannot make the sort
// quadratic.
void Partition(Scratch& s, std::ptrdiff_t lo, std::ptrdiff_t hi, std::ptrdiff_t& i, std::ptrdiff_t& j) {
  auto& v = s.values;
  i = lo;
  j = hi;
  const std::uint64_t pivot = v[static_cast<std::size_t>((lo + hi) / 2)];
  const auto length = static_cast<std::uint64_t>(hi - lo + 1);
  if (!s.tree && s.plainWork < length) s.tree = std::make_unique<ExtremaTree>(v);
  if (!s.tree) s.plainWork -= length;
  do {
    if (s.tree) {
      i = static_cast<std::ptrdiff_t>(s.tree->FirstAtLeast(static_cast<std::size_t>(i), pivot));
      j = static_cast<std::ptrdiff_t>(s.tree->LastAtMost(static_cast<std::size_t>(j), pivot));
    } else {
      while (v[static_cast<std::size_t>(i)] < pivot) ++i;
      while (v[static_cast<std::size_t>(j)] > pivot) --j;
    }
    if (i <= j) {
      Exchange(s, i, j);
      ++i;
      --j;
    }
  } while (i <= j);
}

// Ascending. The two parts are independent, so sorting the smaller one
// first and looping on the larger gives the same order as left-then-right,
// with a stack depth of log n. A range only ever permutes its own
// positions, so one wholly below the cutoff can be left alone without
// changing anything above it.
void SortRange(Scratch& s, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  while (lo < hi && hi >= s.cutoff) {
    std::ptrdiff_t i = 0;
    std::ptrdiff_t j = 0;
    Partition(s, lo, hi, i, j);
    if (j - lo < hi - i) {
      if (lo < j) SortRange(s, lo, j);
      lo = i;
    } else {
      if (i < hi) SortRange(s, i, hi);
      hi = j;
    }
  }
}

// The plain scans are quicker on every ordinary input. Their partitions
// pass over about 1.4 n log2 n entries in all on values in random order
// (2 n ln n, a quicksort's mean), n log2 n when every pivot is a median,
// and ties split at the middle: eight times n (log2 n + 1) is well past
// all of these and only an input arranged against the middle pivot gets
// there. The tree then costs n to build and keeps the whole sort within
// n log n. The 4096 keeps small inputs, whose log is small, clear of it.
std::uint64_t PlainWorkFor(std::uint64_t n) { return 8 * n * (std::bit_width(n) + 1) + 4096; }

// The sort itself, on `values` as its own scratch.
std::size_t SortOwned(std::vector<std::uint64_t> values, std::span<std::uint32_t> result, std::size_t wanted,
                      std::uint64_t plainWork) {
  std::size_t rankedCount = values.size();
  while (rankedCount > 0 && values[rankedCount - 1] == 0) --rankedCount;
  if (rankedCount == 0) {
    if (!result.empty()) result[0] = 0;
    return 0;
  }
  Scratch s;
  values.resize(rankedCount);
  s.values = std::move(values);
  s.rows = result.first(rankedCount);
  for (std::size_t m = 0; m < rankedCount; ++m) s.rows[m] = static_cast<std::uint32_t>(m);
  s.cutoff = wanted < rankedCount ? static_cast<std::ptrdiff_t>(rankedCount - wanted) : 0;
  s.plainWork = plainWork;
  SortRange(s, 0, static_cast<std::ptrdiff_t>(rankedCount) - 1);
  // Ascending rows from 0 become descending rows from 1.
  std::reverse(s.rows.begin(), s.rows.end());
  for (std::uint32_t& row : s.rows) ++row;
  return rankedCount;
}

}  // namespace

std::size_t SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result,
                                  std::size_t wanted) {
  return SortIndicesDescendingWithin(values, result, wanted, PlainWorkFor(values.size()));
}

std::size_t SortIndicesDescendingTaking(std::vector<std::uint64_t>&& values, std::span<std::uint32_t> result,
                                        std::size_t wanted) {
  const std::uint64_t plainWork = PlainWorkFor(values.size());
  return SortOwned(std::move(values), result, wanted, plainWork);
}

bool LeadersWithoutTies(std::span<const std::uint64_t> largest, std::size_t count, std::size_t wanted) {
  const std::size_t shown = std::min(wanted, count);
  if (largest.size() < std::min(shown + 1, count)) return false;
  for (std::size_t m = 0; m < shown; ++m) {
    if (largest[m] == 0) return false;
    if (m + 1 < std::min(shown + 1, count) && largest[m] <= largest[m + 1]) return false;
  }
  return true;
}

std::size_t SortIndicesDescendingWithin(std::span<const std::uint64_t> values,
                                        std::span<std::uint32_t> result, std::size_t wanted,
                                        std::uint64_t plainWork) {
  // Only the ranked values are copied.
  std::size_t ranked = values.size();
  while (ranked > 0 && values[ranked - 1] == 0) --ranked;
  const auto end = values.begin() + static_cast<std::ptrdiff_t>(ranked);
  return SortOwned(std::vector<std::uint64_t>(values.begin(), end), result, wanted, plainWork);
}

}  // namespace quorvane
