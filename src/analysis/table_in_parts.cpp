/*
 * Keeps a word table split by hash into parts, with one list of packed part-and-slot entries that
 * gives the words their row numbers. A word's hash picks its part, and a new word's slot there is
 * appended to the row list. Reads go the other way, from row to entry to slot, so entries must be
 * renewed whenever a part moves its words. Memory for the lists and for each row's reserve is
 * charged to the shared budget before it is used.
 */
#include "analysis/table_in_parts.h"

#include <algorithm>
#include <new>
#include <utility>

#include "analysis/worker_pool.h"

namespace quorvane {

TableInParts::TableInParts(const WordTable& like, unsigned partBits)
    : hasher_(like.hasher()), partBits_(partBits), bytesPerRow_(like.bytesPerRow()) {
  MemoryBudget* budget = like.budget();
  memory_.DrawOn(budget);
  parts_.reserve(std::size_t{1} << partBits);
  for (std::size_t p = 0; p < (std::size_t{1} << partBits); ++p)
    parts_.emplace_back(hasher_, partBits, 0, budget);
}

std::uint64_t TableInParts::memoryHeld() const {
  std::uint64_t held = memory_.held();
  for (const PlacedTable& p : parts_) held += p.memoryHeld();
  return held;
}

void TableInParts::SetRowOrder(std::vector<std::uint64_t> order) {
  const std::uint64_t rows = std::max<std::uint64_t>(order.size(), reservedRows_);
  // The new list is charged before the old one is given back, as both exist until the move. Only
  // rows beyond those already paid for cost more: with 1000 paid and 1500 set, 500 are charged.
  memory_.Take(order.capacity() * sizeof(std::uint64_t) + (rows - reservedRows_) * bytesPerRow_);
  memory_.Give(order_.capacity() * sizeof(std::uint64_t));
  reservedRows_ = rows;
  order_ = std::move(order);
}

void TableInParts::SetRowLengths(std::vector<std::uint8_t> lengths) {
  memory_.Take(lengths.capacity());
  memory_.Give(lengths_.capacity());
  lengths_ = std::move(lengths);
}

void TableInParts::ReserveOrder(std::uint64_t entries) {
  const std::uint64_t had = order_.capacity();
  if (had >= entries) return;
  // At least doubles, so that adding rows one by one seldom copies the list: a capacity of 1000
  // asked for 1001 becomes 2000, and 1000 more entries are charged.
  const std::uint64_t capacity = std::max(entries, 2 * had);
  memory_.Take((capacity - had) * sizeof(std::uint64_t));
  order_.reserve(capacity);
}

// Keys are read out through the old refs before the part grows, since those refs mean nothing
// afterwards. Each key is then looked up anew and its row entry rewritten in place, so row numbers
// stay the same.
void TableInParts::Relocate(std::size_t p, const KeyWords& adding) {
  PlacedTable& part = parts_[p];
  std::vector<std::pair<std::size_t, KeyWords>> rows;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const PartRow r = PartRow::Unpack(order_[i]);
    if (r.part == p) rows.emplace_back(i, part.KeyAt(r.ref));
  }
  part.GrowFor(adding);
  for (const auto& [i, key] : rows) order_[i] = PartRow{p, part.Locate(key, HashInPart(hasher_(key)))}.Pack();
}

bool TableInParts::Enter(const KeyWords& k) {
  const std::uint64_t h = hasher_(k);
  const std::size_t p = PartOf(h);
  PlacedTable& part = parts_[p];
  const std::uint64_t hp = HashInPart(h);
  // A part in order is looked through slot by slot: only the word in
  // progress at the end of a run comes after that.
  if (part.inOrder() ? part.CountInOrder(k) : part.CountIfKnown(k, hp)) return false;
  if (order_.size() >= (std::uint64_t{1} << 31) - 1) throw std::bad_alloc();
  // Done before the part takes the word, so that the push_back at the end needs no allocation.
  ReserveOrder(order_.size() + 1);
  if (order_.size() == reservedRows_) {
    memory_.Take(WordTable::MinReserveRows * bytesPerRow_);
    reservedRows_ += WordTable::MinReserveRows;
  }
  PlacedTable::Ref ref = 0;
  if (part.inOrder()) {
    ref = part.AppendInOrder(k, 1, UINT64_MAX);
  } else {
    // A part that grew has moved its words: the rows find theirs again first.
    if (part.GrowsWith(k)) Relocate(p, k);
    part.Add(k, hp, 1, UINT64_MAX);
    ref = part.Locate(k, hp);
  }
  // Must run before order_ grows: equal sizes here mean that every earlier row has a length, and
  // the new row keeps it so. An empty list stays empty.
  if (lengths_.size() == order_.size() && !lengths_.empty()) {
    if (lengths_.size() == lengths_.capacity()) {
      memory_.Take(lengths_.capacity());
      lengths_.reserve(2 * lengths_.capacity());
    }
    lengths_.push_back(static_cast<std::uint8_t>(part.LengthAt(ref)));
  }
  order_.push_back(PartRow{p, ref}.Pack());
  return true;
}

void TableInParts::ReadRows(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts) const {
  const std::size_t n = order_.size();
  // Fewer rows than this a thread are read on one: a thread costs more.
  constexpr std::size_t RowsAThread = std::size_t{1} << 18;
  // With 600,000 rows the quotient is 2, so two threads at most read them, however many readers
  // are set.
  const std::size_t threads = std::min<std::size_t>(readers_, n / RowsAThread);
  if (threads < 2) {
    ReadRange(lengths, counts, 0, n);
    return;
  }
  // Each range ends where the next begins, so no two threads write the same entry: 10 units over 3
  // threads would split as 0..3, 3..6 and 6..10.
  RunApart(threads,
           [&](std::size_t t) { ReadRange(lengths, counts, n * t / threads, n * (t + 1) / threads); });
}

// With first places 5, 9 and 20, a search for 9 stops at index 1 and returns row 2. Where several
// rows share a first place it stops at the first of them, so the packed entry is compared before
// the result is trusted. An entry in no row gives rows() + 1.
std::uint64_t TableInParts::RowOf(PartRow at) const {
  const std::uint64_t packed = at.Pack();
  const std::uint64_t first = parts_[at.part].FirstAt(at.ref);
  const auto firstAt = [this](std::uint64_t i) {
    const PartRow r = PartRow::Unpack(order_[i]);
    return parts_[r.part].FirstAt(r.ref);
  };
  std::uint64_t lo = 0;
  std::uint64_t hi = order_.size();
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (firstAt(mid) < first) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < order_.size() && order_[lo] == packed) return lo + 1;
  // Rows put in another order are looked through one by one.
  return static_cast<std::uint64_t>(std::find(order_.begin(), order_.end(), packed) - order_.begin()) + 1;
}

void TableInParts::ReadRange(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts,
                             std::size_t from, std::size_t to) const {
  const bool inOrder = !lengths_.empty() && lengths_.size() == order_.size();
  if (inOrder && !lengths.empty()) {
    for (std::size_t i = from; i < to; ++i) lengths[i] = lengths_[i];
    if (counts.empty()) return;
    // Emptied so that the loop below reads only counts from the slots.
    lengths = {};
  }
  for (std::size_t i = from; i < to; ++i) {
    if (i + RowsAhead < to) {
      const PartRow ahead = PartRow::Unpack(order_[i + RowsAhead]);
      parts_[ahead.part].PrefetchRef(ahead.ref);
    }
    const PartRow r = PartRow::Unpack(order_[i]);
    const PlacedTable& part = parts_[r.part];
    if (!lengths.empty()) lengths[i] = part.LengthAt(r.ref);
    if (!counts.empty()) counts[i] = part.CountAt(r.ref);
  }
}

}  // namespace quorvane
