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
constexpr std::uint64_t LowBits = 0xFFFFFFFF;

// Values of 32 bits, each entry value << 32 | position: a comparison of
// whole entries against a pivot's lowest or highest entry is one of the
// values, and an exchange moves a value and its position at once.
struct Packed {
  using Extreme = std::uint32_t;
  static constexpr bool Positions = false;
  static Extreme ValueOf(std::uint64_t key) { return static_cast<Extreme>(key >> 32); }
  static std::uint64_t Lowest(std::uint64_t value) { return value << 32; }
  static std::uint64_t Highest(std::uint64_t value) { return value << 32 | LowBits; }
};

// Wider values, with their positions in an array beside.
struct Wide {
  using Extreme = std::uint64_t;
  static constexpr bool Positions = true;
  static Extreme ValueOf(std::uint64_t key) { return key; }
  static std::uint64_t Lowest(std::uint64_t value) { return value; }
  static std::uint64_t Highest(std::uint64_t value) { return value; }
};

// Smallest and largest value of every power-of-two stretch of leaves, a
// leaf being LeafSize positions, so that a partition's scans can jump to
// the leaf that stops them and walk it: a sixteenth of the memory of a tree
// over single positions (2 bytes a position for 32-bit values, 4 for
// wider), for a few more reads.
template <class Layout>
class ExtremaTree {
 public:
  using Extreme = typename Layout::Extreme;
  static constexpr std::size_t LeafSize = 16;

  explicit ExtremaTree(const std::vector<std::uint64_t>& v)
      : v_(v),
        leaves_(std::bit_ceil((v.size() + LeafSize - 1) / LeafSize)),
        min_(2 * leaves_, std::numeric_limits<Extreme>::max()),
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
  std::size_t FirstAtLeast(std::size_t from, Extreme x) const {
    return First(1, 0, leaves_ * LeafSize, from, x);
  }

  // The last position up to `to` whose value is at most x.
  std::size_t LastAtMost(std::size_t to, Extreme x) const { return Last(1, 0, leaves_ * LeafSize, to, x); }

 private:
  Extreme At(std::size_t p) const { return Layout::ValueOf(v_[p]); }
  void Gather(std::size_t leaf) {
    Extreme lo = std::numeric_limits<Extreme>::max();
    Extreme hi = 0;
    for (std::size_t p = leaf * LeafSize; p < std::min(v_.size(), (leaf + 1) * LeafSize); ++p) {
      lo = std::min(lo, At(p));
      hi = std::max(hi, At(p));
    }
    min_[leaves_ + leaf] = lo;
    max_[leaves_ + leaf] = hi;
  }
  void Pull(std::size_t node) {
    min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
    max_[node] = std::max(max_[2 * node], max_[2 * node + 1]);
  }
  // Node `node` covers the positions lo..hi - 1.
  std::size_t First(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, Extreme x) const {
    if (hi <= from || max_[node] < x) return None;
    if (hi - lo == LeafSize) {
      for (std::size_t p = std::max(lo, from); p < std::min(hi, v_.size()); ++p) {
        if (At(p) >= x) return p;
      }
      return None;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = First(2 * node, lo, mid, from, x);
    return left != None ? left : First(2 * node + 1, mid, hi, from, x);
  }
  std::size_t Last(std::size_t node, std::size_t lo, std::size_t hi, std::size_t to, Extreme x) const {
    if (lo > to || min_[node] > x) return None;
    if (hi - lo == LeafSize) {
      for (std::size_t p = std::min({hi - 1, to, v_.size() - 1}) + 1; p-- > lo;) {
        if (At(p) <= x) return p;
      }
      return None;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t right = Last(2 * node + 1, mid, hi, to, x);
    return right != None ? right : Last(2 * node, lo, mid, to, x);
  }

  const std::vector<std::uint64_t>& v_;
  std::size_t leaves_;
  std::vector<Extreme> min_;
  std::vector<Extreme> max_;
};

template <class Layout>
struct Scratch {
  std::vector<std::uint64_t>& keys;
  // The positions, for wide values only.
  std::vector<std::uint32_t>& positions;
  // Ascending positions below this one are never read.
  std::ptrdiff_t cutoff = 0;
  // Entries the plain scans may still pass over before the tree takes over.
  std::uint64_t plainWork = 0;
  std::unique_ptr<ExtremaTree<Layout>> tree;
};

template <class Layout>
void Exchange(Scratch<Layout>& s, std::ptrdiff_t i, std::ptrdiff_t j) {
  const auto a = static_cast<std::size_t>(i);
  const auto b = static_cast<std::size_t>(j);
  std::swap(s.keys[a], s.keys[b]);
  if constexpr (Layout::Positions) std::swap(s.positions[a], s.positions[b]);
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
template <class Layout>
void Partition(Scratch<Layout>& s, std::ptrdiff_t lo, std::ptrdiff_t hi, std::ptrdiff_t& i,
               std::ptrdiff_t& j) {
  const auto& v = s.keys;
  i = lo;
  j = hi;
  const auto pivot = Layout::ValueOf(v[static_cast<std::size_t>((lo + hi) / 2)]);
  const std::uint64_t lowest = Layout::Lowest(pivot);
  const std::uint64_t highest = Layout::Highest(pivot);
  const auto length = static_cast<std::uint64_t>(hi - lo + 1);
  if (!s.tree && s.plainWork < length) s.tree = std::make_unique<ExtremaTree<Layout>>(v);
  if (!s.tree) s.plainWork -= length;
  do {
    if (s.tree) {
      i = static_cast<std::ptrdiff_t>(s.tree->FirstAtLeast(static_cast<std::size_t>(i), pivot));
      j = static_cast<std::ptrdiff_t>(s.tree->LastAtMost(static_cast<std::size_t>(j), pivot));
    } else {
      while (v[static_cast<std::size_t>(i)] < lowest) ++i;
      while (v[static_cast<std::size_t>(j)] > highest) --j;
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
template <class Layout>
void SortRange(Scratch<Layout>& s, std::ptrdiff_t lo, std::ptrdiff_t hi) {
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

template <class Layout>
void Sort(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& positions, std::size_t wanted,
          std::uint64_t plainWork) {
  Scratch<Layout> s{keys, positions, 0, plainWork, nullptr};
  const std::size_t n = keys.size();
  s.cutoff = wanted < n ? static_cast<std::ptrdiff_t>(n - wanted) : 0;
  SortRange(s, 0, static_cast<std::ptrdiff_t>(n) - 1);
}

std::size_t WriteRows(const Ranking& ranking, std::span<std::uint32_t> result) {
  if (ranking.size() == 0) {
    if (!result.empty()) result[0] = 0;
    return 0;
  }
  ranking.CopyRows(result);
  return ranking.size();
}

}  // namespace

Ranking RankWithin(std::vector<std::uint64_t>&& values, std::size_t wanted, std::uint64_t plainWork) {
  Ranking ranking;
  std::size_t ranked = values.size();
  while (ranked > 0 && values[ranked - 1] == 0) --ranked;
  ranking.ranked_ = ranked;
  if (ranked == 0) return ranking;
  values.resize(ranked);
  ranking.keys_ = std::move(values);
  std::vector<std::uint64_t>& keys = ranking.keys_;
  // Packed in the same pass that finds whether they fit: rotated, a value
  // of 32 bits is its packed entry, and a wider one can be rotated back.
  std::uint64_t high = ranked > LowBits + 1 ? 1 : 0;
  for (std::size_t m = 0; m < ranked; ++m) {
    high |= keys[m] >> 32;
    keys[m] = std::rotl(keys[m], 32) ^ m;
  }
  if (high == 0) {
    Sort<Packed>(keys, ranking.positions_, wanted, plainWork);
  } else {
    for (std::size_t m = 0; m < ranked; ++m) keys[m] = std::rotr(keys[m] ^ m, 32);
    ranking.positions_.resize(ranked);
    for (std::size_t m = 0; m < ranked; ++m) ranking.positions_[m] = static_cast<std::uint32_t>(m);
    Sort<Wide>(keys, ranking.positions_, wanted, plainWork);
  }
  return ranking;
}

Ranking RankDescending(std::vector<std::uint64_t>&& values, std::size_t wanted) {
  const std::uint64_t plainWork = PlainWorkFor(values.size());
  return RankWithin(std::move(values), wanted, plainWork);
}

std::size_t SortIndicesDescending(std::span<const std::uint64_t> values, std::span<std::uint32_t> result,
                                  std::size_t wanted) {
  return SortIndicesDescendingWithin(values, result, wanted, PlainWorkFor(values.size()));
}

std::size_t SortIndicesDescendingTaking(std::vector<std::uint64_t>&& values, std::span<std::uint32_t> result,
                                        std::size_t wanted) {
  return WriteRows(RankDescending(std::move(values), wanted), result);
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
  return WriteRows(RankWithin(std::vector<std::uint64_t>(values.begin(), end), wanted, plainWork), result);
}

}  // namespace quorvane
