/*
 * Sizes, places and grows the slot arrays of a hash table that counts words, and manages the one
 * mapping that many such tables can share. Map comes first; each table's constructor then takes
 * one block, short slots first and long slots right behind them, or falls back to vectors of its
 * own. Short slots keep their place for good, while the long ones are rebuilt larger when a new
 * word finds them full. GiveBackSpace closes one table's pages early; Release unmaps them all.
 */
#include "analysis/own_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <new>

namespace quorvane {
namespace {

constexpr std::uint64_t LineBytes = 64;
constexpr std::uint64_t SmallPage = 4096;
constexpr std::uint64_t HugePage = std::uint64_t{2} << 20;

// The short slots that hold `words` words three quarters full, a slot
// free always, and the long slots beside them.
std::uint64_t ShortSlotsFor(std::uint64_t words) {
  // 768 words need 1024 slots, whose room is exactly 768; 769 words already need 2048. At least 2,
  // as a single slot would make the hash shift 64, which is undefined for a 64-bit value.
  return std::bit_ceil(
      std::max<std::uint64_t>((std::clamp<std::uint64_t>(words, 1, OwnTable::MostWords) * 4 + 2) / 3, 2));
}
std::uint64_t LongSlotsFor(std::uint64_t shortSlots) { return std::max<std::uint64_t>(shortSlots / 16, 2); }
// The long slots it starts with, and how they grow: 2.5 KB, eightfold.
constexpr std::uint64_t LongStartSlots = 64;
constexpr std::uint64_t LongGrowBy = 8;
std::uint64_t LongStartFor(std::uint64_t shortSlots) {
  return std::min(LongSlotsFor(shortSlots), LongStartSlots);
}

}  // namespace

void OwnTableSpace::Map(std::uint64_t bytes) {
  Release();
  if (bytes == 0) return;
  // Mapped a huge page more than it needs, from an aligned start; of its
  // last huge page only the small pages it needs.
  const std::uint64_t length = (bytes + SmallPage - 1) / SmallPage * SmallPage;
  void* mapped =
      ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // start_ stays null, so Take returns nullptr and the tables use memory of their own.
  if (mapped == MAP_FAILED) return;
  auto* const at = static_cast<char*>(mapped);
  // The outer remainder makes this 0, not a whole huge page, for a start that is already aligned.
  const std::uint64_t head = (HugePage - reinterpret_cast<std::uintptr_t>(at) % HugePage) % HugePage;
  if (head != 0) ::munmap(at, head);
  ::munmap(at + head + length, HugePage - head);
#ifdef MADV_HUGEPAGE
  // Only advice: on small pages the tables work as they are.
  ::madvise(at + head, length, MADV_HUGEPAGE);
#endif
  start_ = at + head;
  mapped_ = length;
  size_ = bytes;
}

void* OwnTableSpace::Take(std::uint64_t bytes) {
  const std::uint64_t rounded = (bytes + LineBytes - 1) / LineBytes * LineBytes;
  if (start_ == nullptr || size_ < taken_ + rounded) return nullptr;
  void* at = static_cast<char*>(start_) + taken_;
  taken_ += rounded;
  return at;
}

void OwnTableSpace::Release() {
  if (start_ != nullptr) ::munmap(start_, mapped_);
  start_ = nullptr;
  mapped_ = size_ = taken_ = 0;
}

void OwnTableSpace::GiveBack(void* at, std::uint64_t bytes) {
  auto* const first = static_cast<char*>(at);
  // Rounded inward, as the pages at either end may hold a neighbour's slots: 27136 bytes at offset
  // 27136 give back only 28672 to 53248, six pages.
  char* const from = first + (SmallPage - reinterpret_cast<std::uintptr_t>(first) % SmallPage) % SmallPage;
  char* const to = first + bytes - reinterpret_cast<std::uintptr_t>(first + bytes) % SmallPage;
  if (to <= from) return;
  // Where either fails, the pages stay until the space is unmapped.
  const auto length = static_cast<std::size_t>(to - from);
  if (::madvise(from, length, MADV_DONTNEED) == 0) ::mprotect(from, length, PROT_NONE);
}

void OwnTable::GiveBackSpace() {
  if (spaceBytes_ != 0) OwnTableSpace::GiveBack(short_.slots, spaceBytes_);
  spaceBytes_ = 0;
}

template <class Slot>
void OwnTable::Slots<Slot>::Make(std::uint64_t n, Slot* at) {
  if (at == nullptr) {
    own.assign(n, Slot{});
    at = own.data();
  }
  slots = at;
  // Find stops only at a match or a free slot, so the quarter left free is what ends a search for
  // an absent word.
  room = n * 3 / 4;
  mask = n - 1;
  shift = static_cast<unsigned>(64 - std::countr_zero(n));
}

std::uint64_t OwnTable::BytesFor(std::uint64_t words) {
  const std::uint64_t slots = ShortSlotsFor(words);
  return slots * sizeof(ShortSlot) + LongSlotsFor(slots) * sizeof(LongSlot);
}

std::uint64_t OwnTable::WordsWithin(std::uint64_t bytes) {
  for (std::uint64_t slots = MostSlots; slots >= 2; slots /= 2) {
    // With 1000000 bytes, 65536 slots (1736704 bytes) are too many, and 32768 (868352 bytes) give
    // 24576 words.
    if (BytesFor(slots / 4 * 3) <= bytes) return slots / 4 * 3;
  }
  return 0;
}

OwnTable::OwnTable(std::uint64_t words, WordHasher hasher, MemoryBudget* budget, OwnTableSpace* space)
    : hasher_(hasher) {
  memory_.DrawOn(budget);
  const std::uint64_t shortSlots = ShortSlotsFor(words);
  mostLong_ = LongSlotsFor(shortSlots);
  memory_.Take(BytesFor(words));
  auto* const at = static_cast<char*>(space != nullptr ? space->Take(SpaceFor(words)) : nullptr);
  if (at != nullptr) spaceBytes_ = SpaceFor(words);
  short_.Make(shortSlots, reinterpret_cast<ShortSlot*>(at));
  long_.Make(LongStartFor(shortSlots),
             at != nullptr ? reinterpret_cast<LongSlot*>(at + shortSlots * sizeof(ShortSlot)) : nullptr);
  room_ = short_.room;
}

std::uint64_t OwnTable::SpaceFor(std::uint64_t words) {
  const std::uint64_t slots = ShortSlotsFor(words);
  return slots * sizeof(ShortSlot) + LongStartFor(slots) * sizeof(LongSlot);
}

bool OwnTable::GrowLong() {
  const std::uint64_t slots = long_.mask + 1;
  if (slots >= mostLong_) return false;
  // Its room is paid for already; a system short of memory leaves it as it is.
  try {
    Slots<LongSlot> bigger;
    bigger.Make(std::min(slots * LongGrowBy, mostLong_), nullptr);
    for (const LongSlot& slot : long_.All()) {
      if (IsFree(slot)) continue;
      // Slots keep no hash, so it is worked out again, from the key without its Taken bit.
      bigger.slots[Find(bigger, KeyOf(slot), hasher_(KeyOf(slot)))] = slot;
    }
    bigger.used = long_.used;
    long_ = std::move(bigger);
  } catch (const std::bad_alloc&) {
    // No later call tries again; new long words get Full once the room is used.
    mostLong_ = slots;
    return false;
  }
  return true;
}

void OwnTable::FaultIn() {
  // Make has already written these. In a space, call this before the first word is added: the fill
  // empties the slots but leaves `used` as it was.
  if (!short_.own.empty()) return;
  std::ranges::fill(short_.All(), ShortSlot{});
  std::ranges::fill(long_.All(), LongSlot{});
}

bool OwnTable::CountIfKnownLong(const KeyWords& k, std::uint64_t h) {
  LongSlot& s = long_.slots[Find(long_, k, h)];
  if (IsFree(s)) return false;
  ++s.count;
  return true;
}

OwnTable::Added OwnTable::AddLong(const KeyWords& k, std::uint64_t h) {
  LongSlot& s = long_.slots[Find(long_, k, h)];
  // Tested before the room, so known words still count in a full table.
  if (!IsFree(s)) {
    ++s.count;
    return Added::Counted;
  }
  if (long_.used == long_.room) {
    if (!GrowLong()) return Added::Full;
    // `s` refers to the replaced slots, so k is looked up afresh; the larger room ends this after
    // one repeat.
    return AddLong(k, h);
  }
  // Taken keeps w[3] from being zero, which would mark the slot free.
  s = {{k.w0, k.w1, k.w2, k.w3 | Taken}, 1};
  ++long_.used;
  return Added::New;
}

}  // namespace quorvane
