#include "analysis/shared_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace quorvane {

SharedWords::SharedWords(const WordTable& like, std::size_t blocks)
    : table_(like, PartBits), parts_(std::make_unique<Part[]>(table_.parts())) {
  MemoryBudget* budget = table_.budget();
  for (std::size_t p = 0; p < table_.parts(); ++p) parts_[p].memory.DrawOn(budget);
  pool_.memory.DrawOn(budget);
  // A quarter of what is left at most, so that the parts' tables have room.
  std::uint64_t bytes = BlockBytes;
  if (budget != nullptr && budget->left() != MemoryBudget::Unlimited)
    bytes = std::min(bytes, budget->left() / 4);
  pool_.most = blocks != 0 ? blocks : std::max<std::size_t>(bytes / sizeof(HandedBlock), 1);
}

SharedWords::~SharedWords() { FreeSlabs(); }

void SharedWords::FreeSlabs() {
  pool_.free = nullptr;
  for (std::size_t p = 0; p < table_.parts(); ++p) parts_[p].pending = nullptr;
  pool_.slabs.clear();
  pool_.memory.Give(pool_.memory.held());
  pool_.slabBlocks = pool_.slabUsed = 0;
}

HandedBlock* SharedWords::NewBlock() {
  if (pool_.slabUsed == pool_.slabBlocks) {
    const std::size_t n = std::min(SlabBlocks, pool_.most - pool_.blocks);
    pool_.memory.Take(n * sizeof(HandedBlock));
    try {
      pool_.slabs.push_back(std::unique_ptr<HandedBlock[]>(new HandedBlock[n]));
    } catch (...) {
      pool_.memory.Give(n * sizeof(HandedBlock));
      throw;
    }
    pool_.slabBlocks = n;
    pool_.slabUsed = 0;
  }
  return &pool_.slabs.back()[pool_.slabUsed++];
}

void SharedWords::Add(const PlacedCount& count) {
  const std::uint64_t h = hasher()(count.key);
  const std::size_t p = PartOf(h);
  const std::lock_guard lock(parts_[p].counting);
  table_.part(p).Add(count.key, table_.HashInPart(h), count.count, count.firstAt);
}

void SharedWords::Join() {
  const std::lock_guard lock(pool_.lock);
  ++pool_.joined;
  pool_.most = std::max(pool_.most, (pool_.joined + 1) * table_.parts());
}

HandedBlock* SharedWords::TakeBlock() {
  for (;;) {
    {
      const std::lock_guard lock(pool_.lock);
      if (pool_.free != nullptr) {
        HandedBlock* b = std::exchange(pool_.free, pool_.free->next);
        b->fill = 0;
        b->next = nullptr;
        return b;
      }
      if (pool_.blocks < pool_.most) {
        HandedBlock* b = NewBlock();
        ++pool_.blocks;
        return b;
      }
    }
    // All the blocks there may be are in use: counting some frees them.
    if (!CountAnyWaiting()) return nullptr;
  }
}

void SharedWords::Return(HandedBlock* block) {
  const std::lock_guard lock(pool_.lock);
  block->next = pool_.free;
  pool_.free = block;
}

void SharedWords::Pass(std::size_t p, HandedBlock* block) {
  Part& part = parts_[p];
  std::size_t waiting = 0;
  {
    const std::lock_guard lock(part.waiting);
    block->next = part.pending;
    part.pending = block;
    waiting = ++part.pendingBlocks;
  }
  if (waiting < CountFrom) return;
  // Another thread counting the part will take these blocks too.
  const std::unique_lock lock(part.counting, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Count(p);
  countedEarly_.fetch_add(1, std::memory_order_relaxed);
}

bool SharedWords::CountAnyWaiting() {
  std::size_t most = 0;
  std::size_t at = 0;
  for (std::size_t p = 0; p < table_.parts(); ++p) {
    const std::lock_guard lock(parts_[p].waiting);
    if (parts_[p].pendingBlocks > most) {
      most = parts_[p].pendingBlocks;
      at = p;
    }
  }
  if (most == 0) return false;
  const std::lock_guard lock(parts_[at].counting);
  Count(at);
  countedEarly_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void SharedWords::Count(std::size_t p) {
  Part& part = parts_[p];
  HandedBlock* list = nullptr;
  std::size_t blocks = 0;
  {
    const std::lock_guard lock(part.waiting);
    list = std::exchange(part.pending, nullptr);
    blocks = std::exchange(part.pendingBlocks, 0);
  }
  if (list == nullptr) return;
  // Back to be filled again, counted or not: a run short of memory counts
  // nothing it has read.
  const auto giveBack = [this, list] {
    HandedBlock* last = list;
    while (last->next != nullptr) last = last->next;
    const std::lock_guard lock(pool_.lock);
    last->next = pool_.free;
    pool_.free = list;
  };
  try {
    PlacedTable& table = table_.part(p);
    // Sized for the words that come, as most of them are new the first time.
    if (table.words() == 0) table.Reserve(blocks * HandedBlock::Records / 2);
    CountBlocks(table, list);
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
}

namespace {

// Each word's slot is asked into the cache this many words ahead, across
// the ends of blocks: a part's table is most often in another core's cache
// (on the vocabulary corpus, 48 took 0.95 x the CPU time of 24).
constexpr std::size_t CountAhead = 48;

void PrefetchSlot(PlacedTable& table, const HandedWord& r) {
  table.Prefetch({r.w0, r.w1, 0, 0}, r.hash << SharedWords::PartBits);
}

}  // namespace

void SharedWords::CountBlocks(PlacedTable& table, const HandedBlock* list) {
  constexpr unsigned Shift = PartBits;
  const HandedBlock* ahead = list;
  std::size_t aheadAt = 0;
  const auto prefetchNext = [&] {
    while (ahead != nullptr && aheadAt >= ahead->fill) {
      ahead = ahead->next;
      aheadAt = 0;
    }
    if (ahead != nullptr) PrefetchSlot(table, ahead->records[aheadAt++]);
  };
  for (std::size_t i = 0; i < CountAhead; ++i) prefetchNext();
  for (const HandedBlock* b = list; b != nullptr; b = b->next) {
    for (std::size_t i = 0; i < b->fill; ++i) {
      prefetchNext();
      const HandedWord& r = b->records[i];
      const std::uint64_t h = (r.hash & ~HandedWord::TagBits) << Shift;
      switch (r.hash & HandedWord::TagBits) {
        case HandedWord::OneAt:
          table.Add({r.w0, r.w1, 0, 0}, h, 1, r.at);
          break;
        case HandedWord::PlaceOnly:
          table.Add({r.w0, r.w1, 0, 0}, h, 0, r.at);
          break;
        case HandedWord::CountOnly:
          table.Add({r.w0, r.w1, 0, 0}, h, r.at, UINT64_MAX);
          break;
        default: {
          const HandedWord& more = b->records[++i];
          table.Add({r.w0, r.w1, more.w0, more.w1}, h, more.hash, r.at);
        }
      }
    }
  }
}

namespace {

// Rows fewer than this are sorted by comparison: a radix pass costs its
// counts whatever the rows.
constexpr std::size_t RadixFrom = 4096;
constexpr unsigned DigitBits = 11;

// `placed` in the order of first places, a digit of DigitBits bits at a
// time from the lowest, each pass stable, as many as the last place has:
// three for a file below 8 GB, where a comparison sort of a part's rows
// took a third of the time after the threads. First places are all
// different, so that this is the one order there is.
void SortByPlace(std::vector<SharedWords::Placed>& placed, MemoryShare& memory) {
  using Placed = SharedWords::Placed;
  if (placed.size() < RadixFrom) {
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
    return;
  }
  std::uint64_t last = 0;
  for (const Placed& row : placed) last = std::max(last, row.at);
  const std::size_t bytes = placed.size() * sizeof(Placed);
  memory.Take(bytes);
  std::vector<Placed> other;
  try {
    other.resize(placed.size());
  } catch (...) {
    memory.Give(bytes);
    throw;
  }
  for (unsigned shift = 0; shift < static_cast<unsigned>(std::bit_width(last)); shift += DigitBits) {
    std::array<std::size_t, std::size_t{1} << DigitBits> starts{};
    constexpr std::uint64_t Mask = (std::uint64_t{1} << DigitBits) - 1;
    for (const Placed& row : placed) ++starts[(row.at >> shift) & Mask];
    std::size_t sum = 0;
    for (std::size_t& start : starts) sum += std::exchange(start, sum);
    for (const Placed& row : placed) other[starts[(row.at >> shift) & Mask]++] = row;
    placed.swap(other);
  }
  std::vector<Placed>().swap(other);
  memory.Give(bytes);
}

}  // namespace

static_assert(PartRow::RefBits + SharedWords::PartBits <= SharedWords::LengthShift,
              "a length rides above every packed PartRow");

std::vector<SharedWords::Placed> SharedWords::PartInOrder(std::size_t p) {
  {
    const std::lock_guard lock(parts_[p].counting);
    Count(p);
  }
  Part& part = parts_[p];
  const PlacedTable& table = table_.part(p);
  std::vector<Placed> placed;
  part.memory.Take(table.words() * sizeof(Placed));
  placed.reserve(table.words());
  table.ForEachWord([&placed, &table, p](PlacedTable::Ref ref, const KeyWords& /*key*/,
                                         std::uint64_t /*count*/, std::uint64_t at) {
    placed.push_back({at, PartRow{p, ref}.Pack() | std::uint64_t{table.LengthAt(ref)} << LengthShift});
  });
  SortByPlace(placed, part.memory);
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
  const std::size_t ranges = std::min<std::size_t>(sample.size() / 8 + 1, 64);
  Ranges r{{0}, {}};
  for (std::size_t j = 1; j < ranges; ++j) r.cuts.push_back(sample[j * sample.size() / ranges].at);
  r.cuts.push_back(UINT64_MAX);
  r.cuts.erase(std::unique(r.cuts.begin(), r.cuts.end()), r.cuts.end());
  r.firstRow.assign(r.cuts.size(), 0);
  for (std::size_t j = 1; j < r.cuts.size(); ++j) {
    for (const auto& part : parts) {
      r.firstRow[j] += static_cast<std::size_t>(
          std::lower_bound(part.begin(), part.end(), r.cuts[j], Before) - part.begin());
    }
  }
  return r;
}

// The rows of range j into their places in `order`: each part's rows of
// the range are in order already, so the range is a merge of theirs.
void OrderRange(const PartsInOrder& parts, const Ranges& r, std::size_t j, std::vector<std::uint64_t>& order,
                std::vector<std::uint8_t>& lengths) {
  struct Run {
    const Placed* next;
    const Placed* end;
  };
  std::vector<Run> runs;
  runs.reserve(parts.size());
  for (const auto& part : parts) {
    const auto from = std::lower_bound(part.begin(), part.end(), r.cuts[j], Before);
    const auto to = std::lower_bound(from, part.end(), r.cuts[j + 1], Before);
    if (from != to) runs.push_back({&*from, &*from + (to - from)});
  }
  // A heap of the runs by their next first place, the earliest on top.
  const auto later = [](const Run& a, const Run& b) { return a.next->at > b.next->at; };
  std::make_heap(runs.begin(), runs.end(), later);
  for (std::size_t i = r.firstRow[j]; !runs.empty(); ++i) {
    std::pop_heap(runs.begin(), runs.end(), later);
    Run& run = runs.back();
    order[i] = run.next->row & ((std::uint64_t{1} << SharedWords::LengthShift) - 1);
    lengths[i] = static_cast<std::uint8_t>(run.next->row >> SharedWords::LengthShift);
    if (++run.next == run.end) {
      runs.pop_back();
    } else {
      std::push_heap(runs.begin(), runs.end(), later);
    }
  }
}

}  // namespace

TableInParts SharedWords::TakeInOrder(const ForEachTask& forEach) {
  PartsInOrder inOrder(table_.parts());
  forEach(inOrder.size(), [this, &inOrder](std::size_t p) { inOrder[p] = PartInOrder(p); });
  // Every block is counted: their memory is free for the order.
  {
    const std::lock_guard lock(pool_.lock);
    FreeSlabs();
    pool_.blocks = 0;
  }
  const Ranges ranges = CutIntoRanges(inOrder);
  const std::size_t rows = ranges.firstRow.back();
  MemoryShare orderMemory;
  orderMemory.DrawOn(table_.budget());
  orderMemory.Take(rows * (sizeof(std::uint64_t) + 1));
  std::vector<std::uint64_t> order(rows);
  std::vector<std::uint8_t> lengths(rows);
  forEach(ranges.cuts.size() - 1, [&](std::size_t j) { OrderRange(inOrder, ranges, j, order, lengths); });
  for (std::size_t p = 0; p < inOrder.size(); ++p) {
    parts_[p].memory.Give(inOrder[p].capacity() * sizeof(Placed));
    std::vector<Placed>().swap(inOrder[p]);
  }
  // The table holds it from here on.
  orderMemory.Give(rows * (sizeof(std::uint64_t) + 1));
  table_.SetRowOrder(std::move(order));
  table_.SetRowLengths(std::move(lengths));
  return std::move(table_);
}

WorkerWords::WorkerWords(const WordTable& like, SharedWords& shared, std::uint64_t ownRows,
                         OwnTableSpace* space)
    : hasher_(like.hasher()),
      own_(ownRows, like.budget(), space),
      ownRows_(std::min(ownRows, own_.room())),
      shared_(shared),
      blocks_(std::size_t{1} << SharedWords::PartBits, nullptr) {
  shared_.Join();
}

WorkerWords::~WorkerWords() {
  for (HandedBlock*& b : blocks_) {
    if (b != nullptr) shared_.Return(std::exchange(b, nullptr));
  }
}

HandedBlock* WorkerWords::NextBlock(std::size_t p) {
  if (blocks_[p] != nullptr) shared_.Pass(p, std::exchange(blocks_[p], nullptr));
  HandedBlock* b = shared_.TakeBlock();
  if (b == nullptr) {
    // The blocks are all in the threads' hands: this one's are counted.
    PassAll();
    b = shared_.TakeBlock();
    if (b == nullptr) throw std::bad_alloc();
  }
  return blocks_[p] = b;
}

void WorkerWords::PassAll() {
  for (std::size_t p = 0; p < blocks_.size(); ++p) {
    HandedBlock* b = std::exchange(blocks_[p], nullptr);
    if (b == nullptr) continue;
    if (b->fill == 0) {
      shared_.Return(b);
    } else {
      shared_.Pass(p, b);
    }
  }
}

void WorkerWords::JudgeOwnTable() {
  if (missed_ * 2 > looked_) bypassLeft_ = BypassFor;
  looked_ = missed_ = 0;
}

void WorkerWords::Flush() {
  // Their first places went on as they came.
  own_.ForEachWord([this](const KeyWords& key, std::uint64_t count) { HandCount(key, hasher_(key), count); });
  PassAll();
  own_ = OwnTable(1, own_.budget());
  ownWords_ = 0;
}

}  // namespace quorvane
