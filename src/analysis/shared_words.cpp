/*
 * Merges the word counts of many threads into one table and gives its rows the order of first
 * occurrence. A worker counts in its own table or hands counts to per-part batches, which
 * AddLocked merges under that part's lock, keeping the smallest start for each row. Every worker
 * must have flushed before TakeInOrder runs, as that reads the parts without locking. It sorts
 * each part, cuts the places into ranges, sorts these apart and passes the resulting order to the
 * table.
 */
#include "analysis/shared_words.h"

#include <algorithm>
#include <array>

namespace quorvane {

// table_ is declared before parts_ and so is built first, which lets parts_ take its size from it.
SharedWords::SharedWords(const WordTable& like)
    : table_(WordTable::InParts(like, PartBits)), parts_(std::make_unique<Part[]>(table_.parts())) {
  if (MemoryBudget* budget = table_.budget()) {
    for (std::size_t p = 0; p < table_.parts(); ++p) parts_[p].memory.DrawOn(budget);
  }
}

void SharedWords::Add(const PlacedCount& count) { Add(PartOf(hasher()(count.key)), {&count, 1}); }

void SharedWords::Add(std::size_t p, std::span<const PlacedCount> counts) {
  const std::lock_guard lock(parts_[p].lock);
  AddLocked(p, counts);
}

bool SharedWords::TryAdd(std::size_t p, std::span<const PlacedCount> counts) {
  const std::unique_lock lock(parts_[p].lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  AddLocked(p, counts);
  return true;
}

// The caller holds the part's lock, and all the counts hash to part p. Row r of the part has its
// first place in firstAt[r - 1], so both must grow together.
void SharedWords::AddLocked(std::size_t p, std::span<const PlacedCount> counts) {
  WordTable& table = table_.part(p);
  Part& part = parts_[p];
  // Each word's slot is asked into the cache some words ahead, and the
  // first places of known words are settled some words later, so that
  // their misses overlap.
  constexpr std::size_t Ahead = 16;
  const WordTable::Hasher hasher = table_.hasher();
  // Each count's hash, made once when its slot is asked for.
  std::array<std::uint64_t, Ahead> hashes;
  const auto prefetch = [&](std::size_t i) {
    hashes[i % Ahead] = table_.HashInPart(hasher(counts[i].key));
    table.Prefetch(counts[i].key, hashes[i % Ahead]);
  };
  struct Known {
    std::uint64_t row;
    std::uint64_t at;
  };
  std::array<Known, SettleAtOnce> known;
  std::size_t unsettled = 0;
  const auto settle = [&] {
    for (std::size_t k = 0; k < unsettled; ++k) {
      // A smaller place can arrive late: a worker passing its own table by hands over a word at
      // 900, and its Flush later brings the same word with 40. The minimum keeps 40 in either
      // order.
      std::uint64_t& first = part.firstAt[known[k].row - 1];
      first = std::min(first, known[k].at);
    }
    unsettled = 0;
  };
  for (std::size_t i = 0; i < std::min(Ahead, counts.size()); ++i) prefetch(i);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Read before the prefetch below, which writes the hash of count i + 16 into this same slot.
    const std::uint64_t hash = hashes[i % Ahead];
    if (i + Ahead < counts.size()) prefetch(i + Ahead);
    const PlacedCount& c = counts[i];
    // Room is made before the table gains a row, so the push_back below cannot fail and leave a
    // row without a place. Capacity goes 64, 128, 256. Waiting entries hold row numbers, not
    // pointers, so they survive the move.
    if (part.firstAt.size() == part.firstAt.capacity()) {
      const std::size_t more = std::max<std::size_t>(part.firstAt.capacity(), 64);
      part.memory.Take(more * sizeof(std::uint64_t));
      part.firstAt.reserve(part.firstAt.capacity() + more);
    }
    const WordTable::Added added = table.AddOccurrences(c.key, hash, c.count);
    if (added.isNew) {
      part.firstAt.push_back(c.firstAt);
      continue;
    }
    __builtin_prefetch(&part.firstAt[added.row - 1], 1);
    known[unsettled++] = {added.row, c.firstAt};
    if (unsettled == known.size()) settle();
  }
  // The last few, still under the lock: 100 known words settle as three lots of 32, then 4 here.
  settle();
}

std::vector<SharedWords::Placed> SharedWords::PartInOrder(std::size_t p) {
  Part& part = parts_[p];
  std::vector<Placed> placed;
  part.memory.Take(part.firstAt.size() * sizeof(Placed));
  placed.reserve(part.firstAt.size());
  for (std::size_t r = 0; r < part.firstAt.size(); ++r)
    placed.push_back({part.firstAt[r], WordTable::PartRow(p, r + 1)});
  // Given back by capacity, as that is what AddLocked took while growing.
  part.memory.Give(part.firstAt.capacity() * sizeof(std::uint64_t));
  std::vector<std::uint64_t>().swap(part.firstAt);
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
  return placed;
}

namespace {

using Placed = SharedWords::Placed;
using PartsInOrder = std::vector<std::vector<Placed>>;

bool Before(const Placed& a, std::uint64_t at) { return a.at < at; }

// Where the rows of `parts` are cut into ranges to be put in order apart,
// and the row each range begins with. Every part holds the words of a
// range of hashes, as good as a sample drawn at random: the first places
// of the first part's rows cut all the rows into ranges of about the same
// size.
struct Ranges {
  std::vector<std::uint64_t> cuts;
  std::vector<std::size_t> firstRow;
};

Ranges CutIntoRanges(const PartsInOrder& parts) {
  const std::vector<Placed>& sample = parts[0];
  // 100 sample rows make 13 ranges, the first cut at sample[7]; 504 rows or more make 64. An empty
  // sample makes one range and is never indexed.
  const std::size_t ranges = std::min<std::size_t>(sample.size() / 8 + 1, 64);
  Ranges r{{0}, {}};
  for (std::size_t j = 1; j < ranges; ++j) r.cuts.push_back(sample[j * sample.size() / ranges].at);
  r.cuts.push_back(UINT64_MAX);
  r.cuts.erase(std::unique(r.cuts.begin(), r.cuts.end()), r.cuts.end());
  // firstRow[j] counts the rows of all parts placed before cuts[j]. With places {0, 10, 20} and
  // {5, 15}, a cut at 10 gives 1 + 1 = 2. The last entry is the total number of rows.
  r.firstRow.assign(r.cuts.size(), 0);
  for (std::size_t j = 1; j < r.cuts.size(); ++j) {
    for (const auto& part : parts) {
      r.firstRow[j] += static_cast<std::size_t>(
          std::lower_bound(part.begin(), part.end(), r.cuts[j], Before) - part.begin());
    }
  }
  return r;
}

// The rows of range j into their places in `order`.
void OrderRange(const PartsInOrder& parts, const Ranges& r, std::size_t j, MemoryBudget* budget,
                std::vector<std::uint64_t>& order) {
  const std::size_t rows = r.firstRow[j + 1] - r.firstRow[j];
  MemoryShare memory;
  memory.DrawOn(budget);
  memory.Take(rows * sizeof(Placed));
  std::vector<Placed> range;
  range.reserve(rows);
  for (const auto& part : parts) {
    const auto from = std::lower_bound(part.begin(), part.end(), r.cuts[j], Before);
    range.insert(range.end(), from, std::lower_bound(from, part.end(), r.cuts[j + 1], Before));
  }
  std::sort(range.begin(), range.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
  // Ranges are half-open and do not overlap, so each task writes its own stretch of `order` and
  // needs no lock.
  for (std::size_t i = 0; i < range.size(); ++i) order[r.firstRow[j] + i] = range[i].row;
}

}  // namespace

WordTable SharedWords::TakeInOrder(const ForEachTask& forEach) {
  PartsInOrder inOrder(table_.parts());
  forEach(inOrder.size(), [this, &inOrder](std::size_t p) { inOrder[p] = PartInOrder(p); });
  const Ranges ranges = CutIntoRanges(inOrder);
  const std::size_t rows = ranges.firstRow.back();
  MemoryShare orderMemory;
  orderMemory.DrawOn(table_.budget());
  orderMemory.Take(rows * sizeof(std::uint64_t));
  std::vector<std::uint64_t> order(rows);
  forEach(ranges.cuts.size() - 1,
          [&](std::size_t j) { OrderRange(inOrder, ranges, j, table_.budget(), order); });
  for (std::size_t p = 0; p < inOrder.size(); ++p) {
    parts_[p].memory.Give(inOrder[p].capacity() * sizeof(Placed));
    std::vector<Placed>().swap(inOrder[p]);
  }
  // The table holds it from here on.
  orderMemory.Give(rows * sizeof(std::uint64_t));
  table_.SetRowOrder(std::move(order));
  return std::move(table_);
}

WorkerWords::WorkerWords(const WordTable& like, SharedWords& shared, std::uint64_t ownRows)
    : own_(like.Sibling()), ownRows_(ownRows), shared_(shared) {
  if (MemoryBudget* budget = like.budget()) {
    own_.SetBudget(*budget, 0);
    memory_.DrawOn(budget);
  }
  const std::size_t parts = std::size_t{1} << SharedWords::PartBits;
  memory_.Take(parts * BatchRoom * sizeof(PlacedCount) + parts);
  batches_.resize(parts * BatchRoom);
  batchFill_.assign(parts, 0);
}

void WorkerWords::MakeRoomForRows() {
  const std::size_t more = std::max<std::size_t>(firstAt_.capacity(), 1024);
  memory_.Take(more * sizeof(std::uint64_t));
  firstAt_.reserve(firstAt_.capacity() + more);
}

// From 128 counts on, every further count tries the part again; at 160 the batch is full and Add
// waits for the lock, so the next write never runs past its room.
void WorkerWords::Hand(const PlacedCount& count, std::uint64_t hash) {
  const std::size_t p = shared_.PartOf(hash);
  batches_[p * BatchRoom + batchFill_[p]] = count;
  const std::size_t fill = ++batchFill_[p];
  if (fill < BatchSize) return;
  const std::span<const PlacedCount> batch(batches_.data() + p * BatchRoom, fill);
  if (fill == BatchRoom) {
    shared_.Add(p, batch);
  } else if (!shared_.TryAdd(p, batch)) {
    return;
  }
  batchFill_[p] = 0;
}

void WorkerWords::JudgeOwnTable() {
  // Of 65536 words looked up, 32769 misses start the bypass; exactly half do not.
  if (missed_ * 2 > looked_) bypassLeft_ = BypassFor;
  looked_ = missed_ = 0;
}

void WorkerWords::Send(std::size_t p) {
  shared_.Add(p, {batches_.data() + p * BatchRoom, batchFill_[p]});
  batchFill_[p] = 0;
}

// The own rows go through the same batches, so these are emptied only after the last row has been
// handed over.
void WorkerWords::Flush() {
  const WordTable::Hasher hash = own_.hasher();
  for (std::uint64_t r = 1; r <= own_.rows(); ++r) {
    const KeyWords key = own_.KeyOfRow(r);
    Hand({key, own_.wordCount(r), firstAt_[r - 1]}, hash(key));
  }
  for (std::size_t p = 0; p < batchFill_.size(); ++p) {
    if (batchFill_[p] != 0) Send(p);
  }
  own_ = own_.Sibling();
  memory_.Give(firstAt_.capacity() * sizeof(std::uint64_t));
  std::vector<std::uint64_t>().swap(firstAt_);
}

}  // namespace quorvane
