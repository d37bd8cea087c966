#include "analysis/own_table.h"

#include <algorithm>
#include <bit>
#include <new>

namespace quorvane {
namespace {

// The slots a table starts with, at most: 24 KB. It grows eightfold, and
// to the most at once from within a sixteenth of it: every word it holds
// is moved each time, which for the 40000 words of English cost 5 % of the
// run's CPU time while the table only doubled.
constexpr std::uint64_t StartSlots = 1024;
constexpr std::uint64_t GrowBy = 8;

// The short slots that hold `words` words three quarters full, a slot
// free always, and the long slots beside them.
std::uint64_t ShortSlotsFor(std::uint64_t words) {
  return std::bit_ceil(
      std::max<std::uint64_t>((std::clamp<std::uint64_t>(words, 1, OwnTable::MostWords) * 4 + 2) / 3, 2));
}
std::uint64_t LongSlotsFor(std::uint64_t shortSlots) { return std::max<std::uint64_t>(shortSlots / 16, 2); }

}  // namespace

std::uint64_t OwnTable::BytesFor(std::uint64_t words) {
  const std::uint64_t slots = ShortSlotsFor(words);
  return slots * sizeof(ShortSlot) + LongSlotsFor(slots) * sizeof(LongSlot);
}

std::uint64_t OwnTable::WordsWithin(std::uint64_t bytes) {
  for (std::uint64_t slots = MostSlots; slots >= 2; slots /= 2) {
    if (BytesFor(slots / 4 * 3) <= bytes) return slots / 4 * 3;
  }
  return 0;
}

OwnTable::OwnTable(std::uint64_t words, WordHasher hasher, MemoryBudget* budget) : hasher_(hasher) {
  memory_.DrawOn(budget);
  short_.most = ShortSlotsFor(words);
  long_.most = LongSlotsFor(short_.most);
  room_ = short_.most * 3 / 4;
  // The whole room, so that a thread starts only with room for all of it.
  memory_.Take(BytesFor(words));
  Resize(short_, std::min(short_.most, StartSlots));
  Resize(long_, std::min(long_.most, StartSlots / 16));
}

template <class Slot>
void OwnTable::Resize(Slots<Slot>& table, std::uint64_t slots) {
  std::vector<Slot, TableAllocator<Slot>> bigger(slots);
  const auto shift = static_cast<unsigned>(64 - std::countr_zero(slots));
  for (const Slot& slot : table.slots) {
    if (IsFree(slot)) continue;
    std::uint64_t at = hasher_(KeyOf(slot)) >> shift;
    while (!IsFree(bigger[at])) at = (at + 1) & (slots - 1);
    bigger[at] = slot;
  }
  table.slots.swap(bigger);
  table.room = slots * 3 / 4;
  table.mask = slots - 1;
  table.shift = shift;
}

template <class Slot>
bool OwnTable::Grow(Slots<Slot>& table) {
  const std::uint64_t slots = table.slots.size();
  if (slots == table.most) return false;
  // The slots it had are held beside the new ones while the words move.
  try {
    memory_.Take(slots * sizeof(Slot));
  } catch (const std::bad_alloc&) {
    table.most = slots;
    return false;
  }
  try {
    Resize(table, slots * GrowBy * 2 > table.most ? table.most : slots * GrowBy);
  } catch (const std::bad_alloc&) {
    table.most = slots;
  }
  memory_.Give(slots * sizeof(Slot));
  return table.slots.size() != slots;
}

OwnTable::Added OwnTable::AddGrowing(const KeyWords& k, std::uint64_t h) {
  if (!Grow(short_)) return Added::Full;
  short_.slots[Find(short_, k, h)] = {k.w0, k.w1 | Taken, 1};
  ++short_.used;
  return Added::New;
}

bool OwnTable::CountIfKnownLong(const KeyWords& k, std::uint64_t h) {
  LongSlot& s = long_.slots[Find(long_, k, h)];
  if (IsFree(s)) return false;
  ++s.count;
  return true;
}

OwnTable::Added OwnTable::AddLong(const KeyWords& k, std::uint64_t h) {
  LongSlot* s = &long_.slots[Find(long_, k, h)];
  if (!IsFree(*s)) {
    ++s->count;
    return Added::Counted;
  }
  if (long_.used == long_.room) {
    if (!Grow(long_)) return Added::Full;
    s = &long_.slots[Find(long_, k, h)];
  }
  *s = {{k.w0, k.w1, k.w2, k.w3 | Taken}, 1};
  ++long_.used;
  return Added::New;
}

}  // namespace quorvane
