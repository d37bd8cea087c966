#include "analysis/placed_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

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

// A range of slots of fewer words than this is sorted by comparison: a
// pass by digit costs its counts whatever the words.
constexpr std::size_t ByDigitFrom = 64;
constexpr unsigned DigitBits = 8;

// Slots first..last - 1, all in use, in the order of their first places: a
// digit of DigitBits bits at a time from the top of their span, each slot
// swapped straight into its digit's range, and each range so again. In
// place, so that putting the parts in order takes no memory beyond their
// slots (two arrays of every row took 160 MB on 5 million words, a peak of
// the run). The places are all different, so there is one order; words of
// no place, alike, go last.
template <class Slot>
void SortByFirst(Slot* first, Slot* last) {
  if (static_cast<std::size_t>(last - first) < ByDigitFrom) {
    std::sort(first, last, [](const Slot& a, const Slot& b) { return a.firstAt < b.firstAt; });
    return;
  }
  std::uint64_t lo = UINT64_MAX;
  std::uint64_t hi = 0;
  for (const Slot* s = first; s != last; ++s) {
    lo = std::min(lo, s->firstAt);
    hi = std::max(hi, s->firstAt);
  }
  if (lo == hi) return;
  const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
  const unsigned shift = width > DigitBits ? width - DigitBits : 0;
  const auto digit = [lo, shift](const Slot& s) {
    return static_cast<std::size_t>((s.firstAt - lo) >> shift);
  };
  constexpr std::size_t Digits = std::size_t{1} << DigitBits;
  std::array<std::size_t, Digits + 1> starts{};
  for (const Slot* s = first; s != last; ++s) ++starts[digit(*s) + 1];
  for (std::size_t d = 0; d < Digits; ++d) starts[d + 1] += starts[d];
  std::array<std::size_t, Digits> next{};
  std::copy_n(starts.begin(), Digits, next.begin());
  for (std::size_t d = 0; d < Digits; ++d) {
    while (next[d] < starts[d + 1]) {
      Slot& s = first[next[d]];
      const std::size_t to = digit(s);
      if (to == d) {
        ++next[d];
      } else {
        std::swap(s, first[next[to]++]);
      }
    }
  }
  if (shift == 0) return;
  for (std::size_t d = 0; d < Digits; ++d) SortByFirst(first + starts[d], first + starts[d + 1]);
}

}  // namespace

PlacedTable::PlacedTable(WordHasher hasher, unsigned shift, std::uint64_t words, MemoryBudget* budget)
    : hasher_(hasher), shift_(shift) {
  memory_.DrawOn(budget);
  Resize(short_, BitsFor(words, LeastShortBits));
  Resize(long_, BitsFor(words >> LongShare, LeastLongBits));
}

void PlacedTable::Reserve(std::uint64_t shortWords, std::uint64_t longWords) {
  const unsigned shortBits = BitsFor(shortWords, LeastShortBits);
  if (shortBits > 64 - short_.shift) Resize(short_, shortBits);
  const unsigned longBits = BitsFor(longWords, LeastLongBits);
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
  decltype(table.slots) bigger;
  try {
    bigger.resize(std::size_t{1} << bits);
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

template <class Slot>
void PlacedTable::PutInOrder(Slots<Slot>& table, std::uint64_t& kept) {
  Slot* const first = table.slots.data();
  Slot* to = first;
  for (const Slot& slot : table.slots) {
    if (!IsFree(slot)) *to++ = slot;
  }
  SortByFirst(first, to);
  const std::uint64_t bytes = table.slots.size() * sizeof(Slot);
  const std::uint64_t released = ReleaseTableTail(first, bytes, table.used * sizeof(Slot));
  memory_.Give(released);
  kept = bytes - released;
}

void PlacedTable::PutInOrder() {
  if (inOrder_) return;
  PutInOrder(short_, shortKept_);
  PutInOrder(long_, longKept_);
  inOrder_ = true;
}

template <class Slot>
Slot* PlacedTable::FindInOrder(Slots<Slot>& table, const KeyWords& k) {
  for (std::size_t i = 0; i < table.used; ++i) {
    if (Holds(table.slots[i], k)) return &table.slots[i];
  }
  return nullptr;
}

bool PlacedTable::CountInOrder(const KeyWords& k) {
  const auto count = [this, &k](auto& table) {
    auto* s = FindInOrder(table, k);
    if (s == nullptr) return false;
    ++s->count;
    return true;
  };
  return k.IsShort() ? count(short_) : count(long_);
}

template <class Slot>
Slot& PlacedTable::Append(Slots<Slot>& table, std::uint64_t& kept) {
  // Past the slots that are still mapped (those in order, since the rest
  // went back): the words move to slots of their own, an eighth more.
  if ((table.used + 1) * sizeof(Slot) > kept) {
    const std::size_t slots = table.used + std::max<std::size_t>(table.used / 8, 64);
    const std::uint64_t bytes = slots * sizeof(Slot);
    memory_.Take(bytes);
    decltype(table.slots) bigger;
    try {
      bigger.resize(slots);
    } catch (...) {
      memory_.Give(bytes);
      throw;
    }
    std::copy_n(table.slots.begin(), table.used, bigger.begin());
    table.slots.swap(bigger);
    memory_.Give(kept);
    kept = bytes;
  }
  return table.slots[table.used++];
}

PlacedTable::Ref PlacedTable::AppendInOrder(const KeyWords& k, std::uint64_t count, std::uint64_t at) {
  if (k.IsShort()) {
    Append(short_, shortKept_) = {k.w0, k.w1 | Taken, count, at};
    return short_.used - 1;
  }
  Append(long_, longKept_) = {{k.w0, k.w1, k.w2, k.w3 | Taken}, count, at};
  return (long_.used - 1) | LongRef;
}

}  // namespace quorvane
