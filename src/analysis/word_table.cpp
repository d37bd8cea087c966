#include "analysis/word_table.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvane {
namespace {

std::uint64_t RandomSeed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

// splitmix64: four independent odd multipliers from one seed.
std::uint64_t NextSeed(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return (z ^ (z >> 31)) | 1;
}

constexpr std::size_t HugePage = std::size_t{2} << 20;

// `bytes` in whole small pages.
std::size_t MappedBytes(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateTableMemory(std::size_t bytes, std::size_t alignment) {
  if (bytes >= HugePage) {
    // Mapped a huge page more than it needs, and cut to an aligned start;
    // of its last huge page only the small pages it needs, as a data limit
    // counts every page mapped.
    const std::size_t rounded = MappedBytes(bytes);
    void* mapped =
        ::mmap(nullptr, rounded + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* const at = static_cast<char*>(mapped);
    const std::size_t head = (HugePage - reinterpret_cast<std::uintptr_t>(at) % HugePage) % HugePage;
    char* const start = at + head;
    if (head != 0) ::munmap(at, head);
    ::munmap(start + rounded, HugePage - head);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the table works as it is.
    ::madvise(start, rounded, MADV_HUGEPAGE);
#endif
    return start;
  }
  // aligned_alloc takes a whole number of alignments, and malloc's own
  // alignment is too small for a slot of a cache line.
  const std::size_t align = std::max(alignment, alignof(std::max_align_t));
  void* p = std::aligned_alloc(align, (std::max<std::size_t>(bytes, 1) + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateZeroedTableMemory(std::size_t bytes, std::size_t alignment) {
  void* p = AllocateTableMemory(bytes, alignment);
  // Only what is not mapped on its own.
  if (bytes < HugePage) std::memset(p, 0, bytes);
  return p;
}

void FreeTableMemory(void* p, std::size_t bytes) noexcept {
  if (bytes >= HugePage) {
    ::munmap(p, MappedBytes(bytes));
  } else {
    std::free(p);
  }
}

std::size_t ReleaseTableTail(void* p, std::size_t bytes, std::size_t keep) noexcept {
  const std::size_t from = MappedBytes(keep);
  if (bytes < HugePage || from >= bytes) return 0;
  const std::size_t mapped = MappedBytes(bytes);
  // Dropped and then closed to writes, as a data limit counts every
  // writable page mapped; not unmapped, as another mapping could then take
  // the range that the whole is freed by.
  char* const tail = static_cast<char*>(p) + from;
  if (::madvise(tail, mapped - from, MADV_DONTNEED) != 0 || ::mprotect(tail, mapped - from, PROT_NONE) != 0)
    return 0;
  return bytes - from;
}

WordTable::WordTable() : WordTable(RandomSeed()) {}

WordTable::WordTable(std::uint64_t seed)
    : WordTable({NextSeed(seed), NextSeed(seed), NextSeed(seed), NextSeed(seed)}, StartShortSlots,
                StartLongSlots) {}

std::uint64_t WordTable::memoryHeld() const { return memory_.held(); }

void WordTable::SetBudget(MemoryBudget& budget, std::uint64_t bytesPerRow) {
  memory_.DrawOn(&budget);
  memory_.Take(reservedRows_ * bytesPerRow);
  memory_.Give(reservedRows_ * bytesPerRow_);
  bytesPerRow_ = bytesPerRow;
}

void WordTable::ReserveRows() {
  // In steps of an eighth, so that what is kept back for the rows stays
  // close to what they need.
  const std::uint64_t rows = order_.size() + std::max<std::uint64_t>(order_.size() / 8, MinReserveRows);
  memory_.Take((rows - reservedRows_) * bytesPerRow_);
  reservedRows_ = rows;
  if (order_.capacity() < rows) ReserveOrderFor(std::max<std::uint64_t>(rows, 2 * order_.capacity()));
}

void WordTable::ReserveOrderFor(std::uint64_t rows) {
  const std::uint64_t had = order_.capacity() * sizeof(Ref);
  const std::uint64_t bytes = rows * sizeof(Ref);
  TakeForMove(had, bytes);
  try {
    order_.reserve(rows);
  } catch (...) {
    memory_.Give(bytes - std::min(had, reservedRows_ * bytesPerRow_));
    throw;
  }
  GiveAfterMove(had);
}

// While an array moves into a bigger one both are held, but the old one
// can use the room kept back for the rows, which is not in use before the
// rows are ranked.
void WordTable::TakeForMove(std::uint64_t had, std::uint64_t bytes) {
  memory_.Take(bytes - std::min(had, reservedRows_ * bytesPerRow_));
}

void WordTable::GiveAfterMove(std::uint64_t had) {
  memory_.Give(had - std::min(had, reservedRows_ * bytesPerRow_));
}

WordTable::WordTable(const std::array<std::uint64_t, 4>& seeds, std::uint64_t shortSlots,
                     std::uint64_t longSlots)
    : seeds_(seeds) {
  short_.Reset(shortSlots);
  long_.Reset(longSlots);
  reservedRows_ = order_.capacity();
  memory_.Take(order_.capacity() * sizeof(Ref) + short_.slots.size() * sizeof(ShortSlot) +
               long_.slots.size() * sizeof(LongSlot));
}

WordTable WordTable::Unused() { return WordTable({1, 1, 1, 1}, 2, 2); }

bool WordTable::ReserveWords(std::uint64_t words, std::uint64_t longWords) {
  // As full as a table grows to.
  const auto slotsFor = [](std::uint64_t n) {
    const std::uint64_t dense = std::bit_ceil(n * 4 / 3 + 2);
    return dense >= DenseFrom ? dense : std::bit_ceil(2 * n + 2);
  };
  const std::uint64_t shortSlots = slotsFor(words);
  const std::uint64_t longSlots = slotsFor(longWords);
  if (shortSlots <= short_.slots.size()) return false;
  try {
    Resize(short_, 0, shortSlots);
    if (longSlots > long_.slots.size()) Resize(long_, InLongTable, longSlots);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The rows' order too, with the eighth more that it is kept ahead of
  // them, so that it is not copied into fresh memory again and again as it
  // doubles; without room for it, it grows as it needs.
  const std::uint64_t rows = words + longWords;
  try {
    ReserveOrderFor(rows + std::max<std::uint64_t>(rows / 8, MinReserveRows));
  } catch (const std::bad_alloc&) {
  }
  return true;
}

void WordTable::ReadRows(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts) const {
  const std::size_t n = order_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ReadAhead < n) PrefetchSlotAt(order_[i + ReadAhead]);
    if (!lengths.empty()) lengths[i] = LengthAt(order_[i]);
    if (!counts.empty()) counts[i] = CountAt(order_[i]);
  }
}

KeyWords WordTable::KeyAt(std::uint64_t ref) const {
  if (ref & InLongTable) {
    const LongSlot& slot = long_.slots[ref & ~InLongTable];
    return {slot.key.word(0), slot.key.word(1), slot.key.word(2), slot.key.word(3)};
  }
  return {short_.slots[ref].w[0], short_.slots[ref].w[1], 0, 0};
}

void WordTable::Carry(std::uint32_t row) { ++carries_[row]; }

std::uint64_t WordTable::CarriesOf(std::uint64_t row) const {
  const auto it = carries_.find(static_cast<std::uint32_t>(row));
  return it == carries_.end() ? 0 : it->second;
}

template <class Slot>
void WordTable::Take(Slots<Slot>& table, std::uint64_t at, std::uint64_t tableFlag) {
  // Rows are 32-bit numbers, and a slot's place takes at most 31 bits.
  if (order_.size() >= (std::uint64_t{1} << 31) - 1) throw std::bad_alloc();
  if (order_.size() == reservedRows_) ReserveRows();
  order_.push_back(static_cast<Ref>(at | tableFlag));
  Slot& slot = table.slots[at];
  slot.count = 1;
  // Last, so that a failure above leaves the slot free.
  slot.row = static_cast<std::uint32_t>(order_.size());
  ++table.used;
  if (Full(table)) {
    Resize(table, tableFlag, 2 * table.slots.size());
    ++growths_;
  }
}

void WordTable::AddShort(std::uint64_t at, std::uint64_t w0, std::uint64_t w1) {
  short_.slots[at].w[0] = w0;
  short_.slots[at].w[1] = w1;
  Take(short_, at, 0);
}

void WordTable::AddLong(std::uint64_t at, const KeyWords& k) {
  std::uint8_t* key = long_.slots[at].key.bytes.data();
  std::memcpy(key, &k.w0, 8);
  std::memcpy(key + 8, &k.w1, 8);
  std::memcpy(key + 16, &k.w2, 8);
  std::memcpy(key + 24, &k.w3, 8);
  Take(long_, at, InLongTable);
}

bool WordTable::EnterLong(const KeyWords& k, std::uint64_t h) {
  const Probed p = Probe(long_, k, h);
  if (p.found) {
    Count(long_.slots[p.at]);
    return false;
  }
  AddLong(p.at, k);
  return true;
}

template <class Slot>
void WordTable::Resize(Slots<Slot>& table, std::uint64_t tableFlag, std::uint64_t slots) {
  if (slots > InLongTable) throw std::bad_alloc();
  const std::uint64_t had = table.slots.size() * sizeof(Slot);
  TakeForMove(had, slots * sizeof(Slot));
  {
    Slots<Slot> bigger;
    try {
      bigger.Reset(slots);
    } catch (...) {
      memory_.Give(slots * sizeof(Slot) - std::min(had, reservedRows_ * bytesPerRow_));
      throw;
    }
    // In slot order, so that the new slots come nearly in order too.
    for (const Slot& slot : table.slots) {
      if (slot.row == 0) continue;
      const auto ref = static_cast<std::uint64_t>(&slot - table.slots.data()) | tableFlag;
      std::uint64_t at = bigger.SlotOf(HashOf(KeyAt(ref)));
      while (bigger.slots[at].row != 0) at = (at + 1) & bigger.mask;
      bigger.slots[at] = slot;
      order_[slot.row - 1] = static_cast<Ref>(at | tableFlag);
    }
    bigger.used = table.used;
    std::swap(table, bigger);
  }
  GiveAfterMove(had);
}

}  // namespace quorvane
