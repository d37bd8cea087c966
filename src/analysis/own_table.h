#pragma once

#include <cstdint>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/word_keys.h"

namespace quorvane {

// The words one thread counts for itself: a table of any number of slots
// up to a size fixed when it is made; in slots of 24 bytes (a word of up to
// 15 bytes and its count; longer words have a table of their own, a
// sixteenth of the size), filled to three quarters at most. That is less
// than half the memory of a table that grows at half full in slots of 32
// bytes, so that every thread's table can hold the vocabulary of ordinary
// text. Its slots are a power of two, found by the top bits of the hash,
// and the largest table stays below a huge page: one past it is mapped on
// huge pages, and two of them counted 4 MiB for a table of 2.1 MiB. It
// starts small and grows as words come: a thread that meets few words, as
// in a file of mostly zeros, touches no more memory than they need.
class OwnTable {
 public:
  enum class Added { Counted, New, Full };

  // Room for `words` words or a few more, at most MostWords, of hashes as
  // `hasher`'s; memory from `budget`, if any, taken for the whole room at
  // once. Throws std::bad_alloc when it has not enough.
  OwnTable(std::uint64_t words, WordHasher hasher, MemoryBudget* budget);

  static constexpr std::uint64_t MostSlots = std::uint64_t{1} << 16;
  static constexpr std::uint64_t MostWords = MostSlots / 4 * 3;
  // What a table made for `words` words takes, and the most words a table
  // of at most `bytes` holds (0 where none fits).
  static std::uint64_t BytesFor(std::uint64_t words);
  static std::uint64_t WordsWithin(std::uint64_t bytes);
  // How many words of up to 15 bytes it holds at most.
  std::uint64_t room() const { return room_; }
  std::uint64_t words() const { return short_.used + long_.used; }
  MemoryBudget* budget() const { return memory_.budget(); }

  void Prefetch(const KeyWords& k, std::uint64_t h) const { PrefetchProbe<ProbeLines>(short_, long_, k, h); }
  // One more occurrence of k, of hash h, if it is here.
  bool CountIfKnown(const KeyWords& k, std::uint64_t h) {
    if (!k.IsShort()) [[unlikely]]
      return CountIfKnownLong(k, h);
    ShortSlot& s = short_.slots[Find(short_, k, h)];
    if (IsFree(s)) return false;
    ++s.count;
    return true;
  }
  // One occurrence of k, of hash h: counted, a new word, or neither when
  // its slots are full.
  Added Add(const KeyWords& k, std::uint64_t h) {
    if (!k.IsShort()) [[unlikely]]
      return AddLong(k, h);
    ShortSlot& s = short_.slots[Find(short_, k, h)];
    if (!IsFree(s)) {
      ++s.count;
      return Added::Counted;
    }
    if (short_.used == short_.room) [[unlikely]]
      return AddGrowing(k, h);
    s = {k.w0, k.w1 | Taken, 1};
    ++short_.used;
    return Added::New;
  }
  // Each word as f(key, count).
  template <class F>
  void ForEachWord(F f) const {
    for (const ShortSlot& s : short_.slots) {
      if (!IsFree(s)) f(KeyOf(s), s.count);
    }
    for (const LongSlot& s : long_.slots) {
      if (!IsFree(s)) f(KeyOf(s), s.count);
    }
  }

 private:
  static constexpr std::uintptr_t ProbeLines = 2;
  // As in PlacedTable: a slot in use has the top bit of its length byte set.
  static constexpr std::uint64_t Taken = std::uint64_t{1} << 63;
  struct ShortSlot {
    std::uint64_t w0, w1;
    std::uint64_t count;
  };
  struct LongSlot {
    std::uint64_t w[4];
    std::uint64_t count;
  };
  static_assert(sizeof(ShortSlot) == 24 && sizeof(LongSlot) == 40);
  template <class Slot>
  struct Slots {
    std::vector<Slot, TableAllocator<Slot>> slots;
    std::uint64_t used = 0;
    std::uint64_t room = 0;
    // The slots it may grow to.
    std::uint64_t most = 0;
    // The slots less one, and 64 less the bits that number them.
    std::uint64_t mask = 0;
    unsigned shift = 63;
    std::uint64_t SlotOf(std::uint64_t h) const { return h >> shift; }
  };
  static bool IsFree(const ShortSlot& s) { return s.w1 == 0; }
  static bool IsFree(const LongSlot& s) { return s.w[3] == 0; }
  static bool Holds(const ShortSlot& s, const KeyWords& k) {
    return ((s.w0 ^ k.w0) | (s.w1 ^ (k.w1 | Taken))) == 0;
  }
  static bool Holds(const LongSlot& s, const KeyWords& k) {
    return ((s.w[0] ^ k.w0) | (s.w[1] ^ k.w1) | (s.w[2] ^ k.w2) | (s.w[3] ^ (k.w3 | Taken))) == 0;
  }
  template <class Slot>
  static std::uint64_t Find(const Slots<Slot>& table, const KeyWords& k, std::uint64_t h) {
    for (std::uint64_t at = table.SlotOf(h);; at = (at + 1) & table.mask) {
      const Slot& slot = table.slots[at];
      if (IsFree(slot) || Holds(slot, k)) return at;
    }
  }
  static KeyWords KeyOf(const ShortSlot& s) { return {s.w0, s.w1 & ~Taken, 0, 0}; }
  static KeyWords KeyOf(const LongSlot& s) { return {s.w[0], s.w[1], s.w[2], s.w[3] & ~Taken}; }
  template <class Slot>
  void Resize(Slots<Slot>& table, std::uint64_t slots);
  // More slots, up to the most; false, and no more growing, where they are
  // the most already or the memory runs short.
  template <class Slot>
  bool Grow(Slots<Slot>& table);
  // A new short word where its slots are full as they are.
  Added AddGrowing(const KeyWords& k, std::uint64_t h);
  bool CountIfKnownLong(const KeyWords& k, std::uint64_t h);
  Added AddLong(const KeyWords& k, std::uint64_t h);

  MemoryShare memory_;
  WordHasher hasher_;
  std::uint64_t room_ = 0;
  Slots<ShortSlot> short_;
  Slots<LongSlot> long_;
};

}  // namespace quorvane
