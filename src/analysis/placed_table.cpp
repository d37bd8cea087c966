#include "analysis/placed_table.h"

#include <algorithm>
#include <bit>

namespace quorvane {
namespace {

// The fewest bits of a table that holds `words` as full as it grows to, and
// never fewer than `least`.
unsigned BitsFor(std::uint64_t words, unsigned least) {
  auto bits = static_cast<unsigned>(std::bit_width(std::max<std::uint64_t>(words * 2, 1) - 1));
  while (bits > least && !PlacedTable::Full(words, std::uint64_t{1} << (bits - 1))) --bits;
  return std::max(least, bits);
}

constexpr unsigned LeastShortBits = 4;
constexpr unsigned LeastLongBits = 2;
// Long words are few in any text: a sixteenth of the room.
constexpr unsigned LongShare = 4;

}  // namespace

PlacedTable::PlacedTable(WordHasher hasher, unsigned shift, std::uint64_t words, MemoryBudget* budget)
    : hasher_(hasher), shift_(shift) {
  memory_.DrawOn(budget);
  Resize(short_, BitsFor(words, LeastShortBits));
  Resize(long_, BitsFor(words >> LongShare, LeastLongBits));
}

void PlacedTable::Reserve(std::uint64_t words) {
  const unsigned shortBits = BitsFor(words, LeastShortBits);
  if (shortBits > 64 - short_.shift) Resize(short_, shortBits);
  const unsigned longBits = BitsFor(words >> LongShare, LeastLongBits);
  if (longBits > 64 - long_.shift) Resize(long_, longBits);
}

bool PlacedTable::CountIfKnownLong(const KeyWords& k, std::uint64_t h) {
  LongSlot* s = Find(long_, k, h);
  if (IsFree(*s)) return false;
  ++s->count;
  return true;
}

bool PlacedTable::AddLong(const KeyWords& k, std::uint64_t h, std::uint64_t count, std::uint64_t at) {
  LongSlot* s = Find(long_, k, h);
  if (!IsFree(*s)) {
    s->count += count;
    s->firstAt = std::min(s->firstAt, at);
    return false;
  }
  *s = {{k.w0, k.w1, k.w2, k.w3 | Taken}, count, at};
  if (Full(++long_.used, long_.slots.size())) Grow(long_);
  return true;
}

PlacedTable::Ref PlacedTable::Locate(const KeyWords& k, std::uint64_t h) const {
  if (k.IsShort()) {
    const ShortSlot* s = Find(short_, k, h);
    return IsFree(*s) ? NotHere : Ref(s - short_.slots.data());
  }
  const LongSlot* s = Find(long_, k, h);
  return IsFree(*s) ? NotHere : Ref(s - long_.slots.data()) | LongRef;
}

KeyWords PlacedTable::KeyAt(Ref ref) const {
  return ref & LongRef ? KeyOf(long_.slots[ref & ~LongRef]) : KeyOf(short_.slots[ref]);
}

template <class Slot>
void PlacedTable::Resize(Slots<Slot>& table, unsigned bits) {
  const std::uint64_t bytes = (std::uint64_t{1} << bits) * sizeof(Slot);
  const std::uint64_t had = table.slots.size() * sizeof(Slot);
  memory_.Take(bytes);
  std::vector<Slot, TableAllocator<Slot>> bigger;
  try {
    bigger.assign(std::size_t{1} << bits, Slot{});
  } catch (...) {
    memory_.Give(bytes);
    throw;
  }
  const std::uint64_t mask = bigger.size() - 1;
  const unsigned shift = 64 - bits;
  // In slot order, so that the new slots come nearly in order too.
  for (const Slot& slot : table.slots) {
    if (IsFree(slot)) continue;
    std::uint64_t at = HashOf(KeyOf(slot)) >> shift;
    while (!IsFree(bigger[at])) at = (at + 1) & mask;
    bigger[at] = slot;
  }
  table.slots.swap(bigger);
  table.mask = mask;
  table.shift = shift;
  memory_.Give(had);
}

}  // namespace quorvane
