#include "analysis/own_table.h"

#include <algorithm>

namespace quorvane {

OwnTable::OwnTable(std::uint64_t words, MemoryBudget* budget) {
  memory_.DrawOn(budget);
  room_ = std::clamp<std::uint64_t>(words, 1, MostWords);
  // Three quarters full at most, and a slot free always.
  const std::uint64_t slots = room_ * 4 / 3 + 1;
  Make(short_, slots);
  Make(long_, slots / 16 + 4);
}

template <class Slot>
void OwnTable::Make(Slots<Slot>& table, std::uint64_t slots) {
  memory_.Take(slots * sizeof(Slot));
  table.slots.assign(slots, Slot{});
  table.room = slots * 3 / 4;
}

bool OwnTable::CountIfKnownLong(const KeyWords& k, std::uint64_t h) {
  LongSlot& s = long_.slots[Find(long_, k, h)];
  if (IsFree(s)) return false;
  ++s.count;
  return true;
}

OwnTable::Added OwnTable::AddLong(const KeyWords& k, std::uint64_t h) {
  LongSlot& s = long_.slots[Find(long_, k, h)];
  if (!IsFree(s)) {
    ++s.count;
    return Added::Counted;
  }
  if (long_.used == long_.room) return Added::Full;
  s = {{k.w0, k.w1, k.w2, k.w3 | Taken}, 1};
  ++long_.used;
  return Added::New;
}

}  // namespace quorvane
