#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/word_keys.h"

namespace quorvane {

// Memory for the own tables of a run's threads, mapped once for all of
// them; each table's pages go back as its thread is through with it
// (GiveBack), and the mapping once the last is. Fresh pages read as zeros, so that the thread that makes the
// tables makes them empty without writing them, and each thread writes
// its own (FaultIn): 15 tables written where they were made held up the
// threads' start by 8 ms, 12 % of the run. It lies on huge pages where
// the system has them, but for the small pages of its last: a run of
// English on 15 threads took 3900 page faults that way, not 10000, in no
// more memory (a table on huge pages of its own took 4 MiB for its 1.66).
class OwnTableSpace {
 public:
  OwnTableSpace() = default;
  ~OwnTableSpace() { Release(); }
  OwnTableSpace(const OwnTableSpace&) = delete;
  OwnTableSpace& operator=(const OwnTableSpace&) = delete;

  // Room for `bytes` in all, in place of what it had; none where the
  // system maps nothing.
  void Map(std::uint64_t bytes);
  // `bytes` of it not taken before, aligned to a cache line; nullptr where
  // too little is left. On one thread at a time.
  void* Take(std::uint64_t bytes);
  // Gives all of it back, at once; the tables in it are not used again.
  void Release();
  // The whole pages of `bytes` at `at`, taken of a space, go back to the
  // system and are closed, as a data limit counts every writable page.
  static void GiveBack(void* at, std::uint64_t bytes);

 private:
  void* start_ = nullptr;
  std::uint64_t mapped_ = 0;
  // What it was asked for, of which `taken_` is taken.
  std::uint64_t size_ = 0;
  std::uint64_t taken_ = 0;
};

// The words one thread counts for itself: a table of a number of slots fixed
// when it is made, for the words the run expects a thread to meet, so that
// its words of up to 15 bytes never move (growing from small, every word
// moved each time, the tables of English were rewritten and faulted in at
// three sizes); in slots of 24 bytes (a word of up to 15 bytes and its
// count), filled to three quarters at most. That is less than half the memory
// of a table that grows at half full in slots of 32 bytes, so that every
// thread's table can hold the vocabulary of ordinary text. Longer words have
// a table of their own, of up to a sixteenth of the slots, which starts small
// and grows as they come: English has a few of them, and their full table on
// every thread was 2.4 MB of the peak on 15. Its slots are a power of two,
// found by the top bits of the hash. A thread that meets more words than it
// was made for hands the others on.
class OwnTable {
 public:
  enum class Added { Counted, New, Full };

  // Room for `words` words or a few more, at most MostWords, of hashes as
  // `hasher`'s, in `space` where it has room (SpaceFor), else in memory of
  // its own; memory from `budget`, if any, taken for the whole room at
  // once. Throws std::bad_alloc when it has not enough.
  OwnTable(std::uint64_t words, WordHasher hasher, MemoryBudget* budget, OwnTableSpace* space = nullptr);
  // Its slots may lie in a space: a copy would share them.
  OwnTable(const OwnTable&) = delete;
  OwnTable& operator=(const OwnTable&) = delete;
  OwnTable(OwnTable&&) noexcept = default;
  OwnTable& operator=(OwnTable&&) noexcept = default;
  ~OwnTable() = default;

  static constexpr std::uint64_t MostSlots = std::uint64_t{1} << 16;
  static constexpr std::uint64_t MostWords = MostSlots / 4 * 3;
  // What a table made for `words` words takes, and the most words a table
  // of at most `bytes` holds (0 where none fits).
  static std::uint64_t BytesFor(std::uint64_t words);
  // What it takes of a space.
  static std::uint64_t SpaceFor(std::uint64_t words);
  static std::uint64_t WordsWithin(std::uint64_t bytes);
  // How many words of up to 15 bytes it holds at most.
  std::uint64_t room() const { return room_; }
  std::uint64_t words() const { return short_.used + long_.used; }
  MemoryBudget* budget() const { return memory_.budget(); }

  // Writes its slots once, on the thread that will use them: a table in a
  // space is otherwise first read, which maps the zero page, and then
  // written, which swaps that page out on every core of the process (on
  // small pages, 15 threads' tables took 0.4 s of system time that way).
  void FaultIn();
  // Of a table in a space: its pages there go back now, not with the whole
  // space once the last thread is through, as the budget has them back
  // once it goes. It is not used again.
  void GiveBackSpace();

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
      return Added::Full;
    s = {k.w0, k.w1 | Taken, 1};
    ++short_.used;
    return Added::New;
  }
  // Each word as f(key, count).
  template <class F>
  void ForEachWord(F f) const {
    for (const ShortSlot& s : short_.All()) {
      if (!IsFree(s)) f(KeyOf(s), s.count);
    }
    for (const LongSlot& s : long_.All()) {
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
    // In the space, or in `own`: a moved vector keeps its memory.
    Slot* slots = nullptr;
    std::vector<Slot, TableAllocator<Slot>> own;
    std::uint64_t used = 0;
    std::uint64_t room = 0;
    // The slots less one, and 64 less the bits that number them.
    std::uint64_t mask = 0;
    unsigned shift = 63;
    std::uint64_t SlotOf(std::uint64_t h) const { return h >> shift; }
    std::span<Slot> All() const { return {slots, mask + 1}; }
    // `n` empty slots, a power of two, at `at` (fresh, so all zeros) or,
    // where that is null, in memory of its own.
    void Make(std::uint64_t n, Slot* at);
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
  bool CountIfKnownLong(const KeyWords& k, std::uint64_t h);
  Added AddLong(const KeyWords& k, std::uint64_t h);

  // The long slots as they grow: the words move.
  bool GrowLong();

  MemoryShare memory_;
  WordHasher hasher_;
  // What it took of a space, if any.
  std::uint64_t spaceBytes_ = 0;
  std::uint64_t room_ = 0;
  // The long slots it may grow to.
  std::uint64_t mostLong_ = 0;
  Slots<ShortSlot> short_;
  Slots<LongSlot> long_;
};

}  // namespace quorvane
