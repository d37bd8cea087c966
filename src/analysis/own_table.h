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
// text. It starts small and grows as words come: a thread that meets few
// words, as in a file of mostly zeros, touches no more memory than they need.
class OwnTable {
 public:
  enum class Added { Counted, New, Full };

  // Room for `words` words, at most MostWords, of hashes as `hasher`'s;
  // memory from `budget`, if any, taken for the whole room at once. Throws
  // std::bad_alloc when it has not enough.
  OwnTable(std::uint64_t words, WordHasher hasher, MemoryBudget* budget);

  static constexpr std::uint64_t MostWords = 65536;
  // What a word of the room takes, on average, in bytes.
  static constexpr std::uint64_t BytesPerWord = 36;
  // How many words it holds at most.
  std::uint64_t room() const { return room_; }
  std::uint64_t words() const { return short_.used + long_.used; }
  MemoryBudget* budget() const { return memory_.budget(); }

  void Prefetch(const KeyWords& k, std::uint64_t h) const { PrefetchFirstSlot(short_, long_, k, h); }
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
    std::uint64_t SlotOf(std::uint64_t h) const { return SlotIn(h, slots.size()); }
  };
  // The top 32 bits of the hash, scaled to `slots`.
  static std::uint64_t SlotIn(std::uint64_t h, std::uint64_t slots) { return ((h >> 32) * slots) >> 32; }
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
    for (std::uint64_t at = table.SlotOf(h);;) {
      const Slot& slot = table.slots[at];
      if (IsFree(slot) || Holds(slot, k)) return at;
      if (++at == table.slots.size()) at = 0;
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
