#include "analysis/shared_words.h"

#include <algorithm>
#include <array>

namespace quorvane {

SharedWords::SharedWords(const WordTable& like)
    : table_(WordTable::InParts(like, PartBits)), parts_(std::make_unique<Part[]>(table_.parts())) {
  if (MemoryBudget* budget = table_.budget()) {
    for (std::size_t p = 0; p < table_.parts(); ++p) parts_[p].memory.DrawOn(budget);
  }
}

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

void SharedWords::AddLocked(std::size_t p, std::span<const PlacedCount> counts) {
  WordTable& table = table_.part(p);
  Part& part = parts_[p];
  // Each word's slot is asked into the cache some words ahead, and the
  // first places of known words are settled some words later, so that
  // their misses overlap.
  constexpr std::size_t Ahead = 16;
  const auto prefetch = [&](std::size_t i) { table.Prefetch(counts[i].key, table_.HashInPart(counts[i].hash)); };
  struct Known {
    std::uint64_t row;
    std::uint64_t at;
  };
  std::array<Known, SettleAtOnce> known;
  std::size_t unsettled = 0;
  const auto settle = [&] {
    for (std::size_t k = 0; k < unsettled; ++k) {
      std::uint64_t& first = part.firstAt[known[k].row - 1];
      first = std::min(first, known[k].at);
    }
    unsettled = 0;
  };
  for (std::size_t i = 0; i < std::min(Ahead, counts.size()); ++i) prefetch(i);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i + Ahead < counts.size()) prefetch(i + Ahead);
    const PlacedCount& c = counts[i];
    if (part.firstAt.size() == part.firstAt.capacity()) {
      const std::size_t more = std::max<std::size_t>(part.firstAt.capacity(), 64);
      part.memory.Take(more * sizeof(std::uint64_t));
      part.firstAt.reserve(part.firstAt.capacity() + more);
    }
    const WordTable::Added added = table.AddOccurrences(c.key, table_.HashInPart(c.hash), c.count);
    if (added.isNew) {
      part.firstAt.push_back(c.firstAt);
      continue;
    }
    __builtin_prefetch(&part.firstAt[added.row - 1], 1);
    known[unsettled++] = {added.row, c.firstAt};
    if (unsettled == known.size()) settle();
  }
  settle();
}

std::vector<SharedWords::Placed> SharedWords::PartInOrder(std::size_t p) {
  Part& part = parts_[p];
  std::vector<Placed> placed;
  part.memory.Take(part.firstAt.size() * sizeof(Placed));
  placed.reserve(part.firstAt.size());
  for (std::size_t r = 0; r < part.firstAt.size(); ++r) placed.push_back({part.firstAt[r], WordTable::PartRow(p, r + 1)});
  part.memory.Give(part.firstAt.capacity() * sizeof(std::uint64_t));
  std::vector<std::uint64_t>().swap(part.firstAt);
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
  return placed;
}

WordTable SharedWords::TakeInOrder(const ForEachTask& forEach) {
  const std::size_t parts = table_.parts();
  std::vector<std::vector<Placed>> inOrder(parts);
  forEach(parts, [this, &inOrder](std::size_t p) { inOrder[p] = PartInOrder(p); });

  // Every part holds the words of a range of hashes, as good as a sample
  // drawn at random: the first places of the first part's rows cut all the
  // rows into ranges of about the same size, which are put in order apart.
  std::size_t rows = 0;
  for (const auto& part : inOrder) rows += part.size();
  const std::vector<Placed>& sample = inOrder[0];
  const std::size_t ranges = std::min<std::size_t>(sample.size() / 8 + 1, 64);
  std::vector<std::uint64_t> cuts{0};
  for (std::size_t j = 1; j < ranges; ++j) cuts.push_back(sample[j * sample.size() / ranges].at);
  cuts.push_back(UINT64_MAX);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // The row that each range begins with.
  std::vector<std::size_t> firstRow(cuts.size(), 0);
  for (std::size_t j = 1; j + 1 < cuts.size(); ++j) {
    for (const auto& part : inOrder) {
      firstRow[j] += static_cast<std::size_t>(
          std::lower_bound(part.begin(), part.end(), cuts[j], [](const Placed& a, std::uint64_t at) { return a.at < at; }) -
          part.begin());
    }
  }
  firstRow.back() = rows;

  MemoryShare orderMemory;
  orderMemory.DrawOn(table_.budget());
  orderMemory.Take(rows * sizeof(std::uint64_t));
  std::vector<std::uint64_t> order(rows);
  forEach(cuts.size() - 1, [&](std::size_t j) {
    std::vector<Placed> range;
    MemoryShare rangeMemory;
    rangeMemory.DrawOn(table_.budget());
    rangeMemory.Take((firstRow[j + 1] - firstRow[j]) * sizeof(Placed));
    range.reserve(firstRow[j + 1] - firstRow[j]);
    const auto before = [](const Placed& a, std::uint64_t at) { return a.at < at; };
    for (const auto& part : inOrder) {
      const auto from = std::lower_bound(part.begin(), part.end(), cuts[j], before);
      const auto to = std::lower_bound(from, part.end(), cuts[j + 1], before);
      range.insert(range.end(), from, to);
    }
    std::sort(range.begin(), range.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
    for (std::size_t i = 0; i < range.size(); ++i) order[firstRow[j] + i] = range[i].row;
  });
  for (std::size_t p = 0; p < parts; ++p) {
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

void WorkerWords::Hand(const PlacedCount& count) {
  const std::size_t p = shared_.PartOf(count.hash);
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

void WorkerWords::Send(std::size_t p) {
  shared_.Add(p, {batches_.data() + p * BatchRoom, batchFill_[p]});
  batchFill_[p] = 0;
}

void WorkerWords::Flush() {
  const WordTable::Hasher hash = own_.hasher();
  for (std::uint64_t r = 1; r <= own_.rows(); ++r) {
    const KeyWords key = own_.KeyOfRow(r);
    Hand({key, hash(key), own_.wordCount(r), firstAt_[r - 1]});
  }
  for (std::size_t p = 0; p < batchFill_.size(); ++p) {
    if (batchFill_[p] != 0) Send(p);
  }
  own_ = own_.Sibling();
  memory_.Give(firstAt_.capacity() * sizeof(std::uint64_t));
  std::vector<std::uint64_t>().swap(firstAt_);
}

}  // namespace quorvane
