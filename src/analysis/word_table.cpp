#include "analysis/word_table.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "analysis/analysis_state.h"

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

}  // namespace

void* AllocateTableMemory(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= HugePage) {
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    p = std::aligned_alloc(HugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the table works as it is.
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeTableMemory(void* p) noexcept { std::free(p); }

WordTable::WordTable() : WordTable(RandomSeed()) {}

namespace {
template <class Slot>
void Size(std::vector<Slot, TableAllocator<Slot>>& slots, std::uint64_t& mask, unsigned& shift,
          unsigned bits) {
  slots.assign(std::size_t{1} << bits, Slot{});
  mask = slots.size() - 1;
  shift = 64 - bits;
}
}  // namespace

WordTable::WordTable(std::uint64_t seed) {
  for (auto& s : seeds_) s = NextSeed(seed);
  order_.reserve(WordCapacity);
  Size(short_.slots, short_.mask, short_.shift, 16);
  Size(long_.slots, long_.mask, long_.shift, 8);
}

std::uint32_t WordTable::NextRow() {
  // Rows are 32-bit numbers, and a slot's place takes at most 32 bits.
  if (order_.size() >= (std::uint64_t{1} << 31) - 1) throw std::bad_alloc();
  return static_cast<std::uint32_t>(order_.size() + 1);
}

void WordTable::AddShort(std::uint64_t at, std::uint64_t w0, std::uint64_t w1, std::uint64_t h) {
  const std::uint32_t row = NextRow();
  order_.push_back(at);
  ShortSlot& slot = short_.slots[at];
  slot.w[0] = w0;
  slot.w[1] = w1;
  slot.count = 1;
  slot.row = row;
  slot.hashHigh = static_cast<std::uint32_t>(h >> 32);
  if (++short_.used * 2 > short_.slots.size()) Grow(short_, 0);
}

bool WordTable::EnterLong(const KeyWords& k, std::uint64_t h) {
  std::uint64_t at = long_.SlotOf(h);
  for (;; at = (at + 1) & long_.mask) {
    LongSlot& slot = long_.slots[at];
    if (slot.row == 0) break;
    if (((slot.key.word(0) ^ k.w0) | (slot.key.word(1) ^ k.w1) | (slot.key.word(2) ^ k.w2) |
         (slot.key.word(3) ^ k.w3)) == 0) {
      ++slot.count;
      return false;
    }
  }
  const std::uint32_t row = NextRow();
  order_.push_back(at | InLongTable);
  LongSlot& slot = long_.slots[at];
  std::memcpy(slot.key.bytes.data(), &k.w0, 8);
  std::memcpy(slot.key.bytes.data() + 8, &k.w1, 8);
  std::memcpy(slot.key.bytes.data() + 16, &k.w2, 8);
  std::memcpy(slot.key.bytes.data() + 24, &k.w3, 8);
  slot.count = 1;
  slot.row = row;
  slot.hashHigh = static_cast<std::uint32_t>(h >> 32);
  if (++long_.used * 2 > long_.slots.size()) Grow(long_, InLongTable);
  return true;
}

template <class Slot>
void WordTable::Grow(Slots<Slot>& table, std::uint64_t tableFlag) {
  std::vector<Slot, TableAllocator<Slot>> bigger(table.slots.size() * 2, Slot{});
  const std::uint64_t mask = bigger.size() - 1;
  const unsigned shift = table.shift - 1;
  // In slot order, so that the new slots come nearly in order too.
  for (const Slot& slot : table.slots) {
    if (slot.row == 0) continue;
    std::uint64_t at = slot.hashHigh >> (shift - 32);
    while (bigger[at].row != 0) at = (at + 1) & mask;
    bigger[at] = slot;
    order_[slot.row - 1] = at | tableFlag;
  }
  table.slots.swap(bigger);
  table.mask = mask;
  table.shift = shift;
}

}  // namespace quorvane
