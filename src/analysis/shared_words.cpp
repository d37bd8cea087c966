#include "analysis/shared_words.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane {

SharedWords::SharedWords(const WordTable& like, std::size_t blocks, WordsExpected expected)
    : table_(like, PartBits), parts_(std::make_unique<Part[]>(table_.parts())) {
  MemoryBudget* budget = table_.budget();
  for (std::size_t p = 0; p < table_.parts(); ++p) parts_[p].memory.DrawOn(budget);
  pool_.memory.DrawOn(budget);
  const bool limited = budget != nullptr && budget->left() != MemoryBudget::Unlimited;
  // A quarter of what is left at most, so that the parts' tables have room.
  std::uint64_t bytes = BlockBytes;
  if (limited) bytes = std::min(bytes, budget->left() / 4);
  pool_.most = blocks != 0 ? blocks : std::max<std::size_t>(bytes / sizeof(HandedBlock), 1);
  // Slots of words to come, at most as full as the tables grow to: an
  // estimate that would take more than half of what is left is not trusted.
  if (!limited || expected.words * SlotBytesAWord <= budget->left() / 2)
    expectedInPart_ = {expected.words >> PartBits, expected.longWords >> PartBits};
}

void SharedWords::Size(PlacedTable& table, std::size_t blocks) const {
  // As most words are new the first time, at least the words that come.
  const std::uint64_t coming = blocks * HandedBlock::Records / 2;
  if (expectedInPart_.words > coming) {
    try {
      table.Reserve(expectedInPart_);
      return;
    } catch (const std::bad_alloc&) {
      // No room for what was expected: the table grows as it needs.
    }
  }
  table.Reserve(coming);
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

HandedBlock* SharedWords::TakeBlocks(std::size_t wanted) {
  for (;;) {
    {
      const std::lock_guard lock(pool_.lock);
      // More than one only where the blocks are many beside what the
      // threads can hold at once, so that blocks held spare never leave
      // another thread none.
      if (pool_.most < (pool_.joined + 1) * (table_.parts() + wanted)) wanted = 1;
      HandedBlock* list = nullptr;
      for (std::size_t got = 0; got < wanted; ++got) {
        HandedBlock* b = nullptr;
        if (pool_.free != nullptr) {
          b = std::exchange(pool_.free, pool_.free->next);
        } else if (pool_.blocks < pool_.most) {
          try {
            b = NewBlock();
          } catch (const std::bad_alloc&) {
            if (list == nullptr) throw;
            break;
          }
          ++pool_.blocks;
        } else {
          break;
        }
        b->fill = 0;
        b->next = std::exchange(list, b);
      }
      if (list != nullptr) return list;
    }
    // All the blocks there may be are in use: counting some frees them.
    if (!CountAnyWaiting()) return nullptr;
  }
}

void SharedWords::Return(HandedBlock* list) {
  HandedBlock* last = list;
  while (last->next != nullptr) last = last->next;
  const std::lock_guard lock(pool_.lock);
  last->next = pool_.free;
  pool_.free = list;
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
  try {
    PlacedTable& table = table_.part(p);
    if (table.words() == 0) Size(table, blocks);
    CountBlocks(table, list);
  } catch (...) {
    Return(list);
    throw;
  }
  Return(list);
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

// A part's words of one kind (short or long), in the order of their first
// places: refs base | 0 ... base | (words - 1).
struct Run {
  const PlacedTable* table;
  std::size_t part;
  PlacedTable::Ref base;
  std::uint64_t words;
  std::uint64_t FirstAt(std::uint64_t i) const { return table->FirstAt(base | i); }
  // The first of its words placed at `at` or after.
  std::uint64_t From(std::uint64_t at) const {
    std::uint64_t lo = 0;
    std::uint64_t hi = words;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (FirstAt(mid) < at) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
};

std::vector<Run> RunsOf(const TableInParts& table) {
  std::vector<Run> runs;
  for (std::size_t p = 0; p < table.parts(); ++p) {
    const PlacedTable& part = table.part(p);
    runs.push_back({&part, p, 0, part.shortWords()});
    if (part.longWords() != 0) runs.push_back({&part, p, PlacedTable::LongRef, part.longWords()});
  }
  return runs;
}

// Where the rows of `runs` are cut into ranges to be put in order apart,
// and the row each range begins with. Every part holds the words of a
// range of hashes, as good as a sample drawn at random: the first places
// of the longest run cut all the rows into ranges of about the same size.
struct Ranges {
  std::vector<std::uint64_t> cuts;
  std::vector<std::uint64_t> firstRow;
};

Ranges CutIntoRanges(const std::vector<Run>& runs) {
  const Run& sample = *std::max_element(runs.begin(), runs.end(),
                                        [](const Run& a, const Run& b) { return a.words < b.words; });
  const std::uint64_t ranges = std::min<std::uint64_t>(sample.words / 8 + 1, 64);
  Ranges r{{0}, {}};
  for (std::uint64_t j = 1; j < ranges; ++j) r.cuts.push_back(sample.FirstAt(j * sample.words / ranges));
  r.cuts.push_back(UINT64_MAX);
  r.cuts.erase(std::unique(r.cuts.begin(), r.cuts.end()), r.cuts.end());
  r.firstRow.assign(r.cuts.size(), 0);
  for (std::size_t j = 1; j < r.cuts.size(); ++j) {
    for (const Run& run : runs) r.firstRow[j] += run.From(r.cuts[j]);
  }
  return r;
}

// The rows of range j into their places in `order`: each run's rows of
// the range are in order already, so the range is a merge of theirs.
void OrderRange(const std::vector<Run>& runs, const Ranges& r, std::size_t j,
                std::vector<std::uint64_t>& order, std::vector<std::uint8_t>& lengths) {
  struct Next {
    const Run* run;
    std::uint64_t i;
    std::uint64_t end;
    std::uint64_t at;
  };
  std::vector<Next> heap;
  heap.reserve(runs.size());
  for (const Run& run : runs) {
    const std::uint64_t from = run.From(r.cuts[j]);
    const std::uint64_t to = run.From(r.cuts[j + 1]);
    if (from != to) heap.push_back({&run, from, to, run.FirstAt(from)});
  }
  // A heap of the runs by their next first place, the earliest on top.
  const auto later = [](const Next& a, const Next& b) { return a.at > b.at; };
  std::make_heap(heap.begin(), heap.end(), later);
  for (std::uint64_t row = r.firstRow[j]; !heap.empty(); ++row) {
    std::pop_heap(heap.begin(), heap.end(), later);
    Next& next = heap.back();
    const PlacedTable::Ref ref = next.run->base | next.i;
    order[row] = PartRow{next.run->part, ref}.Pack();
    lengths[row] = static_cast<std::uint8_t>(next.run->table->LengthAt(ref));
    if (++next.i == next.end) {
      heap.pop_back();
    } else {
      next.at = next.run->FirstAt(next.i);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
}

}  // namespace

TableInParts SharedWords::TakeInOrder(const ForEachTask& forEach) {
  // Each part in order in its own slots, whose memory beyond its words goes
  // back before the order takes its own.
  forEach(table_.parts(), [this](std::size_t p) {
    const std::lock_guard lock(parts_[p].counting);
    Count(p);
    table_.part(p).PutInOrder();
  });
  // Every block is counted: their memory is free for the order.
  {
    const std::lock_guard lock(pool_.lock);
    FreeSlabs();
    pool_.blocks = 0;
  }
  const std::vector<Run> runs = RunsOf(table_);
  const Ranges ranges = CutIntoRanges(runs);
  const std::uint64_t rows = ranges.firstRow.back();
  MemoryShare orderMemory;
  orderMemory.DrawOn(table_.budget());
  orderMemory.Take(rows * (sizeof(std::uint64_t) + 1));
  std::vector<std::uint64_t> order(rows);
  std::vector<std::uint8_t> lengths(rows);
  forEach(ranges.cuts.size() - 1, [&](std::size_t j) { OrderRange(runs, ranges, j, order, lengths); });
  // The table holds it from here on.
  orderMemory.Give(rows * (sizeof(std::uint64_t) + 1));
  table_.SetRowOrder(std::move(order));
  table_.SetRowLengths(std::move(lengths));
  return std::move(table_);
}

WorkerWords::WorkerWords(const WordTable& like, SharedWords& shared, std::uint64_t ownRows,
                         OwnTableSpace* space)
    : hasher_(like.hasher()),
      own_(ownRows, like.hasher(), like.budget(), space),
      ownRows_(std::min(ownRows, own_.room())),
      shared_(shared),
      blocks_(std::size_t{1} << SharedWords::PartBits, nullptr) {
  shared_.Join();
}

WorkerWords::~WorkerWords() {
  for (HandedBlock*& b : blocks_) {
    if (b != nullptr) shared_.Return(std::exchange(b, nullptr));
  }
  ReturnSpare();
}

void WorkerWords::ReturnSpare() {
  if (spare_ != nullptr) shared_.Return(std::exchange(spare_, nullptr));
}

HandedBlock* WorkerWords::NextBlock(std::size_t p) {
  if (blocks_[p] != nullptr) shared_.Pass(p, std::exchange(blocks_[p], nullptr));
  if (spare_ == nullptr) spare_ = shared_.TakeBlocks(SpareBlocks);
  if (spare_ == nullptr) {
    // The blocks are all in the threads' hands: this one's are counted.
    PassAll();
    spare_ = shared_.TakeBlocks(SpareBlocks);
    if (spare_ == nullptr) throw std::bad_alloc();
  }
  HandedBlock* b = std::exchange(spare_, spare_->next);
  b->next = nullptr;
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
  // Of 65536 words looked up, 32769 misses start the bypass; exactly half do not.
  if (missed_ * 2 > looked_) bypassLeft_ = BypassFor;
  looked_ = missed_ = 0;
}

void WorkerWords::Flush() {
  // Their first places went on as they came.
  own_.ForEachWord([this](const KeyWords& key, std::uint64_t count) { HandCount(key, hasher_(key), count); });
  PassAll();
  // Before the blocks are freed, with the shared words put in order.
  ReturnSpare();
  own_.GiveBackSpace();
  own_ = OwnTable(1, hasher_, own_.budget());
  ownWords_ = 0;
}

}  // namespace quorvane
