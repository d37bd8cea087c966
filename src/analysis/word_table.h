#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/word_keys.h"

namespace quorvane {

// The distinct words in order of first occurrence, with their counts. Rows
// count from 1. Open addressing finds a word where its count is kept, in
// one memory access, so that the cost of entering a word grows neither
// with the number of rows nor with the distance between its occurrences.
// Words of up to 15 bytes, nearly all of them, take 32-byte slots, two to
// a cache line; longer ones take a line each in a table of their own.
//
// A scanner that knows its next words ahead can hide the memory latency of
// a large table: HashOf and Prefetch first, Enter later, in the words' order.
class WordTable {
 public:
  // Seeded at random, so that a file cannot be made to collide on purpose.
  WordTable();
  // A fixed seed, for runs that must repeat exactly.
  explicit WordTable(std::uint64_t seed);

  // From here on the table's memory comes out of `budget`, with
  // `bytesPerRow` more for each row kept back for what its caller builds
  // from the rows later; a growth that the budget cannot pay for throws
  // std::bad_alloc. Throws too when what the table holds already passes it.
  void SetBudget(MemoryBudget& budget, std::uint64_t bytesPerRow);
  // The bytes the table holds, its slots, rows and what is kept back.
  std::uint64_t memoryHeld() const;
  // The budget the table draws on, if any.
  MemoryBudget* budget() const { return memory_.budget(); }
  // Room for `words` rows of words of up to 15 bytes and `longWords` of
  // longer ones without growing, if the budget has it; false, changing
  // nothing, if not.
  bool ReserveWords(std::uint64_t words, std::uint64_t longWords);
  // The rows of words longer than 15 bytes.
  std::uint64_t longRows() const { return long_.used; }
  // How often the slots have grown as they filled.
  std::uint64_t growths() const { return growths_; }
  // A table for a state whose words are counted elsewhere: as small as a
  // table can be.
  static WordTable Unused();

  std::uint64_t rows() const { return order_.size(); }
  std::string_view wordText(std::uint64_t row) const {
    const std::uint64_t at = order_[row - 1];
    if (at & InLongTable) return long_.slots[at & ~InLongTable].key.text();
    const ShortSlot& slot = short_.slots[at];
    return {reinterpret_cast<const char*>(slot.w), static_cast<std::size_t>(slot.w[1] >> 56)};
  }
  std::uint64_t wordCount(std::uint64_t row) const { return CountAt(order_[row - 1]); }

  // Each row's text length and count, into lengths[r - 1] and counts[r - 1]
  // for row r where the span is not empty, in one pass that asks for the
  // rows' slots some rows ahead: read a row at a time, a large table waits
  // on memory at every row.
  void ReadRows(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts) const;
  // How many rows ahead ReadRows asks for their slots: on 5 million
  // different words, 16 left the reads waiting.
  static constexpr std::size_t ReadAhead = 64;

  // Counts one occurrence; returns true when the word took a new row.
  bool Enter(const WordKey& key) { return Enter(KeyWords::Of(key)); }
  bool Enter(const KeyWords& k) { return Enter(k, HashOf(k)); }

  // HashOf as a value, so that a loop can keep the seeds in registers.
  using Hasher = WordHasher;
  Hasher hasher() const { return {seeds_[0], seeds_[1], seeds_[2], seeds_[3]}; }
  std::uint64_t HashOf(const KeyWords& k) const { return hasher()(k); }

  // A hint only: a stale or wrong guess costs nothing but the memory
  // traffic. Asked for a short word's first line only, half the lookups of
  // 5 million different words waited on a second.
  void Prefetch(const KeyWords& k, std::uint64_t h) const { PrefetchProbe<ProbeLines>(short_, long_, k, h); }

  // `h` is HashOf(k).
  bool Enter(const KeyWords& k, std::uint64_t h) {
    if (!k.IsShort()) return EnterLong(k, h);
    const Probed p = Probe(short_, k, h);
    if (p.found) {
      Count(short_.slots[p.at]);
      return false;
    }
    AddShort(p.at, k.w0, k.w1);
    return true;
  }

  // What the table keeps back for each row (SetBudget).
  std::uint64_t bytesPerRow() const { return bytesPerRow_; }
  // Rows are paid for in steps of at least this many.
  static constexpr std::uint64_t MinReserveRows = 4096;

 private:
  void PrefetchSlotAt(std::uint64_t ref) const {
    if (ref & InLongTable) {
      PrefetchLine(&long_.slots[ref & ~InLongTable]);
    } else {
      // Both lines of a slot that crosses into the next.
      const auto* slot = reinterpret_cast<const char*>(&short_.slots[ref]);
      PrefetchLine(slot);
      PrefetchLine(slot + sizeof(ShortSlot) - 1);
    }
  }
  std::uint64_t LengthAt(std::uint64_t ref) const {
    return ref & InLongTable ? long_.slots[ref & ~InLongTable].key.length() : short_.slots[ref].w[1] >> 56;
  }
  // One more occurrence in a slot's 32-bit count; what passes it is kept
  // by row in carries_, which hardly any text ever needs.
  template <class Slot>
  void Count(Slot& slot) {
    if (++slot.count == 0) [[unlikely]]
      Carry(slot.row);
  }
  void Carry(std::uint32_t row);

  // A ref, where a row's word is: its slot, with InLongTable set for a long
  // word's; 4 bytes a row rather than 8 (20 MB of 5 million words).
  using Ref = std::uint32_t;
  static constexpr Ref InLongTable = Ref{1} << 31;
  // The lines asked for ahead of a short word's lookup: with fewer, the
  // longer probes of a large table still waited on memory (on 5 million
  // different words, against one line: two took 0.71 x the time, three
  // 0.64 x, four 0.62 x).
  static constexpr std::uintptr_t ProbeLines = 4;
  // Small to begin with: a short text needs no more, and making the table
  // bigger took a tenth of the whole run on one of a few kilobytes.
  static constexpr std::uint64_t StartShortSlots = 1024;
  static constexpr std::uint64_t StartLongSlots = 64;

  WordTable(const std::array<std::uint64_t, 4>& seeds, std::uint64_t shortSlots, std::uint64_t longSlots);
  // The key that the slot at `ref` keeps.
  KeyWords KeyAt(std::uint64_t ref) const;
  std::uint64_t CountAt(std::uint64_t ref) const {
    const std::uint64_t row = ref & InLongTable ? long_.slots[ref & ~InLongTable].row : short_.slots[ref].row;
    const std::uint64_t low =
        ref & InLongTable ? long_.slots[ref & ~InLongTable].count : short_.slots[ref].count;
    return carries_.empty() ? low : low + (CarriesOf(row) << 32);
  }
  std::uint64_t CarriesOf(std::uint64_t row) const;

  // Bytes 0..14 of the text, byte 15 the length; a free slot has row 0.
  // Slots of 24 and 40 bytes, filled to three quarters in a large table:
  // at most 64 bytes a word there, and for most texts far less.
  struct ShortSlot {
    std::uint64_t w[2];
    std::uint32_t count;
    std::uint32_t row;
  };
  struct LongSlot {
    WordKey key;
    std::uint32_t count;
    std::uint32_t row;
  };
  static_assert(sizeof(ShortSlot) == 24 && sizeof(LongSlot) == 40);

  static constexpr std::uint64_t DenseFrom = std::uint64_t{1} << 20;
  // The slot is the top bits of the hash, at most 31 of them.
  template <class Slot>
  using Slots = HashSlots<Slot, ZeroedTableAllocator<Slot>>;
  // Half full while the slots are few, where fewer probes pay; three
  // quarters once memory counts.
  template <class Slot>
  static bool Full(const Slots<Slot>& table) {
    const std::uint64_t n = table.slots.size();
    return n < DenseFrom ? table.used * 2 > n : table.used * 4 > n * 3;
  }

  static bool Holds(const ShortSlot& slot, const KeyWords& k) {
    return ((slot.w[0] ^ k.w0) | (slot.w[1] ^ k.w1)) == 0;
  }
  static bool Holds(const LongSlot& slot, const KeyWords& k) {
    return ((slot.key.word(0) ^ k.w0) | (slot.key.word(1) ^ k.w1) | (slot.key.word(2) ^ k.w2) |
            (slot.key.word(3) ^ k.w3)) == 0;
  }
  // Where k's probe ends: at the slot that holds k (found), or at the free
  // slot where k would go.
  struct Probed {
    std::uint64_t at;
    bool found;
  };
  template <class Slot>
  static Probed Probe(const Slots<Slot>& table, const KeyWords& k, std::uint64_t h) {
    for (std::uint64_t at = table.SlotOf(h);; at = (at + 1) & table.mask) {
      const Slot& slot = table.slots[at];
      if (slot.row == 0) return {at, false};
      if (Holds(slot, k)) return {at, true};
    }
  }

  // Makes the slot at `at`, whose key is written, the next row.
  template <class Slot>
  void Take(Slots<Slot>& table, std::uint64_t at, std::uint64_t tableFlag);
  // Words by value: a reference would make every lookup store the key.
  void AddShort(std::uint64_t at, std::uint64_t w0, std::uint64_t w1);
  void AddLong(std::uint64_t at, const KeyWords& k);
  bool EnterLong(const KeyWords& k, std::uint64_t h);
  template <class Slot>
  void Resize(Slots<Slot>& table, std::uint64_t tableFlag, std::uint64_t slots);
  // Room for more rows, paid for before the next row is made.
  void ReserveRows();
  // Room in order_ for `rows` rows, so that it does not move while they come.
  void ReserveOrderFor(std::uint64_t rows);
  // An array of `had` bytes moves into one of `bytes`.
  void TakeForMove(std::uint64_t had, std::uint64_t bytes);
  void GiveAfterMove(std::uint64_t had);

  // First, so that it is there for every allocation below.
  MemoryShare memory_;
  // Rows paid for, and what each costs beyond the table's own memory.
  std::uint64_t reservedRows_ = 0;
  std::uint64_t bytesPerRow_ = 0;
  std::uint64_t growths_ = 0;
  Slots<ShortSlot> short_;
  Slots<LongSlot> long_;
  // Where each row's slot is, in the order the rows were made: on huge
  // pages once large, as the slots are, so that the system hands it over in
  // a few faults rather than one for every 4 KiB.
  std::vector<Ref, TableAllocator<Ref>> order_;
  // The counts past 2^32 - 1, by row: 4 bytes in each slot rather than 8.
  std::unordered_map<std::uint32_t, std::uint64_t> carries_;
  std::array<std::uint64_t, 4> seeds_{};
};

}  // namespace quorvane
