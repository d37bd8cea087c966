#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/word_keys.h"

namespace quorvane {

// The different words a table is to hold, and the long ones among them
// (of more than 15 bytes); none when not known.
struct WordsExpected {
  std::uint64_t words = 0;
  std::uint64_t longWords = 0;
};

// Words with their counts and the first place each starts at, kept in the
// slot itself: counting a word is one access to memory, wherever its
// occurrences come from and in whatever order. It has no rows; the slots
// are read in slot order, and a word is named by where its slot is (a
// Ref), which stays put until the table grows.
//
// Words of up to 15 bytes, nearly all of them, take 32-byte slots, two to
// a cache line; longer ones take 48 bytes in a table of their own.
class PlacedTable {
 public:
  using Ref = std::uint64_t;
  static constexpr Ref LongRef = std::uint64_t{1} << 39;
  // Long words are few in any text: unless told, a sixteenth of the room.
  static constexpr unsigned LongShare = 4;

  // Hashes are those of `hasher`, moved up by `shift` bits (the bits above
  // them name the table among others). Room for `words` words before it
  // grows; its memory comes from `budget`, if any. Throws std::bad_alloc
  // when that has not enough left.
  PlacedTable(WordHasher hasher, unsigned shift, std::uint64_t words, MemoryBudget* budget);

  std::uint64_t words() const { return short_.used + long_.used; }
  static constexpr std::uint64_t DenseFrom = std::uint64_t{1} << 18;
  static bool Full(std::uint64_t used, std::uint64_t slots) {
    return slots < DenseFrom ? used * 2 > slots : used * 4 > slots * 3;
  }
  std::uint64_t memoryHeld() const { return memory_.held(); }
  void DrawOn(MemoryBudget* budget) { memory_.DrawOn(budget); }
  MemoryBudget* budget() const { return memory_.budget(); }
  // Room for `words` words, and a sixteenth as many long ones, before it grows.
  void Reserve(std::uint64_t words) { Reserve(words, words >> LongShare); }
  // Room for the words expected, short and long, before it grows.
  void Reserve(WordsExpected words) {
    Reserve(words.words - std::min(words.words, words.longWords), words.longWords);
  }

  // Two 32-byte slots to a line, and a part's table is most often in
  // another core's cache: with the line after the first, 15 threads took
  // 0.92 x the CPU time on the vocabulary corpus.
  void Prefetch(const KeyWords& k, std::uint64_t h) const { PrefetchProbe<2>(short_, long_, k, h); }
  // One more occurrence of k, of hash h, if it is here; adds nothing if not.
  bool CountIfKnown(const KeyWords& k, std::uint64_t h) {
    if (!k.IsShort()) [[unlikely]]
      return CountIfKnownLong(k, h);
    ShortSlot* s = Find(short_, k, h);
    if (IsFree(*s)) return false;
    ++s->count;
    return true;
  }
  // `count` occurrences of k, of hash h, the first of them at `at`: a new
  // word when k is not here (true). Grows at half full while small, at
  // three quarters once memory counts.
  bool Add(const KeyWords& k, std::uint64_t h, std::uint64_t count, std::uint64_t at) {
    if (!k.IsShort()) [[unlikely]]
      return AddLong(k, h, count, at);
    ShortSlot* s = Find(short_, k, h);
    if (!IsFree(*s)) {
      s->count += count;
      if (at < s->firstAt) s->firstAt = at;
      return false;
    }
    *s = {k.w0, k.w1 | Taken, count, at};
    if (Full(++short_.used, short_.slots.size())) [[unlikely]]
      Grow(short_);
    return true;
  }
  // Where k is; NotHere when it is not.
  static constexpr Ref NotHere = ~Ref{0};
  Ref Locate(const KeyWords& k, std::uint64_t h) const;
  KeyWords KeyAt(Ref ref) const;
  // Whether adding k, were it new, would make the table grow and so move
  // its words.
  bool GrowsWith(const KeyWords& k) const {
    return k.IsShort() ? Full(short_.used + 1, short_.slots.size())
                       : Full(long_.used + 1, long_.slots.size());
  }
  // Grows the slots that k would go to.
  void GrowFor(const KeyWords& k) {
    if (k.IsShort()) {
      Grow(short_);
    } else {
      Grow(long_);
    }
  }

  // Each word as f(ref, key, count, firstAt), in slot order.
  template <class F>
  void ForEachWord(F f) const {
    for (std::size_t i = 0; i < SlotsInUse(short_); ++i) {
      const ShortSlot& s = short_.slots[i];
      if (!IsFree(s)) f(Ref{i}, KeyOf(s), s.count, s.firstAt);
    }
    for (std::size_t i = 0; i < SlotsInUse(long_); ++i) {
      const LongSlot& s = long_.slots[i];
      if (!IsFree(s)) f(Ref{i} | LongRef, KeyOf(s), s.count, s.firstAt);
    }
  }

  // Puts the words in the order of their first places, the short ones in
  // refs 0, 1, ... and the long ones in LongRef, LongRef + 1, ..., and gives
  // back the memory of the slots after them: a table in order is read by
  // those refs, and finds a word only slot by slot. The places must all
  // differ but for words of none (UINT64_MAX).
  void PutInOrder();
  bool inOrder() const { return inOrder_; }
  // Of a table in order: one more occurrence of k, if it is here.
  bool CountInOrder(const KeyWords& k);
  // Of a table in order: k, not here, with `count` occurrences from `at`
  // on, after the others, which must have come before `at`.
  Ref AppendInOrder(const KeyWords& k, std::uint64_t count, std::uint64_t at);
  // The short and the long words of a table in order.
  std::uint64_t shortWords() const { return short_.used; }
  std::uint64_t longWords() const { return long_.used; }

  std::string_view TextAt(Ref ref) const {
    const auto* w = ref & LongRef ? long_.slots[ref & ~LongRef].w : &short_.slots[ref].w0;
    return {reinterpret_cast<const char*>(w), LengthAt(ref)};
  }
  std::size_t LengthAt(Ref ref) const {
    return (ref & LongRef ? long_.slots[ref & ~LongRef].w[3] >> 56 : short_.slots[ref].w1 >> 56) & 0x7F;
  }
  std::uint64_t CountAt(Ref ref) const {
    return ref & LongRef ? long_.slots[ref & ~LongRef].count : short_.slots[ref].count;
  }
  std::uint64_t FirstAt(Ref ref) const {
    return ref & LongRef ? long_.slots[ref & ~LongRef].firstAt : short_.slots[ref].firstAt;
  }
  void PrefetchRef(Ref ref) const {
    if (ref & LongRef) {
      PrefetchLine(&long_.slots[ref & ~LongRef]);
    } else {
      PrefetchLine(&short_.slots[ref]);
    }
  }

 private:
  // A slot in use has the top bit of its key's length byte set (w1 or
  // w[3]), which no key has: a length is at most 29.
  static constexpr std::uint64_t Taken = std::uint64_t{1} << 63;
  struct ShortSlot {
    std::uint64_t w0, w1;
    std::uint64_t count;
    std::uint64_t firstAt;
  };
  struct LongSlot {
    std::uint64_t w[4];
    std::uint64_t count;
    std::uint64_t firstAt;
  };
  static_assert(sizeof(ShortSlot) == 32 && sizeof(LongSlot) == 48);

  template <class Slot>
  // Mapped memory reads as zero, and a free slot is zero bytes: the slots
  // of a large part are not cleared again before use.
  using Slots = HashSlots<Slot, ZeroedTableAllocator<Slot>>;

  static bool Holds(const ShortSlot& s, const KeyWords& k) {
    return ((s.w0 ^ k.w0) | (s.w1 ^ (k.w1 | Taken))) == 0;
  }
  static bool Holds(const LongSlot& s, const KeyWords& k) {
    return ((s.w[0] ^ k.w0) | (s.w[1] ^ k.w1) | (s.w[2] ^ k.w2) | (s.w[3] ^ (k.w3 | Taken))) == 0;
  }
  static KeyWords KeyOf(const ShortSlot& s) { return {s.w0, s.w1 & ~Taken, 0, 0}; }
  static KeyWords KeyOf(const LongSlot& s) { return {s.w[0], s.w[1], s.w[2], s.w[3] & ~Taken}; }
  static bool IsFree(const ShortSlot& s) { return s.w1 == 0; }
  static bool IsFree(const LongSlot& s) { return s.w[3] == 0; }
  // The slot that holds k, or the free one where it would go.
  template <class Slot>
  static Slot* Find(Slots<Slot>& table, const KeyWords& k, std::uint64_t h) {
    for (std::uint64_t at = table.SlotOf(h);; at = (at + 1) & table.mask) {
      Slot& slot = table.slots[at];
      if (IsFree(slot) || Holds(slot, k)) return &slot;
    }
  }
  template <class Slot>
  static const Slot* Find(const Slots<Slot>& table, const KeyWords& k, std::uint64_t h) {
    return Find(const_cast<Slots<Slot>&>(table), k, h);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }
  void Reserve(std::uint64_t shortWords, std::uint64_t longWords);
  bool CountIfKnownLong(const KeyWords& k, std::uint64_t h);
  bool AddLong(const KeyWords& k, std::uint64_t h, std::uint64_t count, std::uint64_t at);
  template <class Slot>
  void Resize(Slots<Slot>& table, unsigned bits);
  template <class Slot>
  void Grow(Slots<Slot>& table) {
    Resize(table, 65 - table.shift);
  }
  std::uint64_t HashOf(const KeyWords& k) const { return hasher_(k) << shift_; }
  // The slots that may hold a word: those before the free ones once in order.
  template <class Slot>
  std::size_t SlotsInUse(const Slots<Slot>& table) const {
    return inOrder_ ? table.used : table.slots.size();
  }
  template <class Slot>
  void PutInOrder(Slots<Slot>& table, std::uint64_t& kept);
  template <class Slot>
  Slot* FindInOrder(Slots<Slot>& table, const KeyWords& k);
  template <class Slot>
  Slot& Append(Slots<Slot>& table, std::uint64_t& kept);

  MemoryShare memory_;
  WordHasher hasher_;
  unsigned shift_;
  Slots<ShortSlot> short_;
  Slots<LongSlot> long_;
  bool inOrder_ = false;
  // Once in order, the bytes of each kind's slots still held.
  std::uint64_t shortKept_ = 0;
  std::uint64_t longKept_ = 0;
};

}  // namespace quorvane
