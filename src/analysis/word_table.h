#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/placed_table.h"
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
  // An empty table that hashes as this one does, small to begin with.
  WordTable Sibling() const;
  // A table for a state whose words are counted elsewhere: as small as a
  // table can be.
  static WordTable Unused();

  // A table made of 2^partBits parts, each a PlacedTable that holds the
  // words whose hash has its top bits equal to the part's number, so that
  // threads can fill the parts apart. The parts hash as `like` does and
  // draw on its budget; their words get their order as rows from
  // SetRowOrder. Entering a word into it afterwards goes to its part.
  static WordTable InParts(const WordTable& like, unsigned partBits);
  std::size_t parts() const { return parts_.size(); }
  PlacedTable& part(std::size_t p) { return parts_[p]; }
  const PlacedTable& part(std::size_t p) const { return parts_[p]; }
  // The part of a word of hash `h`, and the hash its part keys it by: the
  // top bits name the part, the bits below place it there.
  std::size_t PartOf(std::uint64_t h) const { return static_cast<std::size_t>(h >> (64 - partBits_)); }
  std::uint64_t HashInPart(std::uint64_t h) const { return h << partBits_; }
  // The rows of a table in parts, in order: entry r is PartRow(part, where
  // in that part) for row r + 1. Throws std::bad_alloc when the budget has
  // not room for it and for what is kept back for its rows.
  static std::uint64_t PartRow(std::size_t p, PlacedTable::Ref ref) {
    return std::uint64_t{p} << PartShift | ref;
  }
  void SetRowOrder(std::vector<std::uint64_t> order);

  std::uint64_t rows() const { return order_.size(); }
  std::string_view wordText(std::uint64_t row) const {
    if (!parts_.empty()) return InPart(row).TextAt(RefInPart(row - 1));
    const std::uint64_t at = order_[row - 1];
    if (at & InLongTable) return long_.slots[at & ~InLongTable].key.text();
    const ShortSlot& slot = short_.slots[at];
    return {reinterpret_cast<const char*>(slot.w), static_cast<std::size_t>(slot.w[1] >> 56)};
  }
  std::uint64_t wordCount(std::uint64_t row) const {
    if (!parts_.empty()) return InPart(row).CountAt(RefInPart(row - 1));
    const std::uint64_t at = order_[row - 1];
    return at & InLongTable ? long_.slots[at & ~InLongTable].count : short_.slots[at].count;
  }

  // Each row's text length and count, into lengths[r - 1] and counts[r - 1]
  // for row r where the span is not empty, in one pass that asks for the
  // rows' slots some rows ahead: read a row at a time, a large table waits
  // on memory at every row.
  void ReadRows(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts) const;

  // Counts one occurrence; returns true when the word took a new row.
  bool Enter(const WordKey& key) { return Enter(KeyWords::Of(key)); }
  bool Enter(const KeyWords& k) { return Enter(k, HashOf(k)); }

  // The key of a row, as Enter takes it.
  KeyWords KeyOfRow(std::uint64_t row) const { return KeyAt(order_[row - 1]); }
  // Counts one occurrence of k, of hash h, if it has a row; makes none.
  bool CountIfKnown(const KeyWords& k, std::uint64_t h) {
    if (!k.IsShort()) [[unlikely]]
      return CountIfKnownLong(k, h);
    const Probed p = Probe(short_, k, h);
    if (p.found) ++short_.slots[p.at].count;
    return p.found;
  }
  struct Added {
    std::uint64_t row;
    bool isNew;
  };
  // Counts `count` occurrences of k, of hash h, a new row with that count
  // when it has none.
  Added AddOccurrences(const KeyWords& k, std::uint64_t h, std::uint64_t count);

  // HashOf as a value, so that a loop can keep the seeds in registers.
  using Hasher = WordHasher;
  Hasher hasher() const { return {seeds_[0], seeds_[1], seeds_[2], seeds_[3]}; }
  std::uint64_t HashOf(const KeyWords& k) const { return hasher()(k); }

  // A hint only: a stale or wrong guess costs nothing but the memory traffic.
  void Prefetch(const KeyWords& k, std::uint64_t h) const {
    if (partBits_ != 0) [[unlikely]]
      return parts_[PartOf(h)].Prefetch(k, HashInPart(h));
    const WordTable& in = *this;
    if (k.IsShort()) {
      PrefetchLine(&in.short_.slots[in.short_.SlotOf(h)]);
    } else {
      PrefetchLine(&in.long_.slots[in.long_.SlotOf(h)]);
    }
  }

  // `h` is HashOf(k).
  bool Enter(const KeyWords& k, std::uint64_t h) {
    // Out of line, so that the table of one thread's scan keeps its lookup inlined.
    if (partBits_ != 0) [[unlikely]]
      return EnterInParts(k, h);
    return EnterHere(k, h);
  }

 private:
  bool EnterInParts(const KeyWords& k, std::uint64_t h);
  static constexpr unsigned PartShift = 40;
  const PlacedTable& InPart(std::uint64_t row) const { return parts_[order_[row - 1] >> PartShift]; }
  // Row i + 1 of a table in parts: where its slot is in its part.
  PlacedTable::Ref RefInPart(std::size_t i) const {
    return order_[i] & ((std::uint64_t{1} << PartShift) - 1);
  }
  // The rows of part p find their slots again after it grew.
  void Relocate(std::size_t p, const KeyWords& adding);
  void PrefetchSlotAt(std::uint64_t ref) const {
    if (ref & InLongTable) {
      PrefetchLine(&long_.slots[ref & ~InLongTable]);
    } else {
      PrefetchLine(&short_.slots[ref]);
    }
  }
  std::uint64_t LengthAt(std::uint64_t ref) const {
    return ref & InLongTable ? long_.slots[ref & ~InLongTable].key.length() : short_.slots[ref].w[1] >> 56;
  }
  bool EnterHere(const KeyWords& k, std::uint64_t h) {
    if (!k.IsShort()) return EnterLong(k, h);
    const Probed p = Probe(short_, k, h);
    if (p.found) {
      ++short_.slots[p.at].count;
      return false;
    }
    AddShort(p.at, k.w0, k.w1, h);
    return true;
  }
  bool CountIfKnownLong(const KeyWords& k, std::uint64_t h);

  static constexpr std::uint64_t InLongTable = std::uint64_t{1} << 63;
  // Small to begin with: a short text needs no more, and making the table
  // bigger took a tenth of the whole run on one of a few kilobytes.
  static constexpr unsigned StartShortBits = 10;
  static constexpr unsigned StartLongBits = 6;
  static constexpr unsigned SmallShortBits = 6;
  static constexpr unsigned SmallLongBits = 4;
  // Rows are paid for in steps of at least this many.
  static constexpr std::uint64_t MinReserveRows = 4096;

  WordTable(const std::array<std::uint64_t, 4>& seeds, unsigned shortBits, unsigned longBits);
  // Where k's slot is (as order_ keeps it), made the next row with count 0
  // when k is new.
  std::uint64_t FindOrAdd(const KeyWords& k, std::uint64_t h);
  // The key and hash that the slot at `ref` keeps.
  KeyWords KeyAt(std::uint64_t ref) const;
  std::uint64_t HashAt(std::uint64_t ref) const {
    const std::uint32_t high =
        ref & InLongTable ? long_.slots[ref & ~InLongTable].hashHigh : short_.slots[ref].hashHigh;
    return std::uint64_t{high} << 32;
  }
  std::uint64_t& CountAt(std::uint64_t ref) {
    return ref & InLongTable ? long_.slots[ref & ~InLongTable].count : short_.slots[ref].count;
  }
  std::uint64_t CountAt(std::uint64_t ref) const {
    return ref & InLongTable ? long_.slots[ref & ~InLongTable].count : short_.slots[ref].count;
  }

  // Bytes 0..14 of the text, byte 15 the length; a free slot has row 0.
  struct ShortSlot {
    std::uint64_t w[2];
    std::uint64_t count;
    std::uint32_t row;
    // The hash's top half: a bigger table places the slot from it alone.
    std::uint32_t hashHigh;
  };
  struct alignas(64) LongSlot {
    WordKey key;
    std::uint64_t count;
    std::uint32_t row;
    std::uint32_t hashHigh;
  };
  static_assert(sizeof(ShortSlot) == 32 && sizeof(LongSlot) == 64);

  template <class Slot>
  struct Slots {
    std::vector<Slot, TableAllocator<Slot>> slots;
    std::uint64_t mask = 0;
    // The slot is the top bits of the hash, at most 32 of them.
    unsigned shift = 0;
    std::uint64_t used = 0;
    std::uint64_t SlotOf(std::uint64_t h) const { return h >> shift; }
    void Reset(unsigned bits) {
      slots.assign(std::size_t{1} << bits, Slot{});
      mask = slots.size() - 1;
      shift = 64 - bits;
      used = 0;
    }
  };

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
  void Take(Slots<Slot>& table, std::uint64_t at, std::uint64_t tableFlag, std::uint64_t h);
  // Words by value: a reference would make every lookup store the key.
  void AddShort(std::uint64_t at, std::uint64_t w0, std::uint64_t w1, std::uint64_t h);
  void AddLong(std::uint64_t at, const KeyWords& k, std::uint64_t h);
  bool EnterLong(const KeyWords& k, std::uint64_t h);
  template <class Slot>
  void Grow(Slots<Slot>& table, std::uint64_t tableFlag);
  // Room for more rows, paid for before the next row is made.
  void ReserveRows();
  // Room for one more entry in order_, for a table in parts.
  void ReserveOrder(std::uint64_t entries);
  // An array of `had` bytes moves into one of `bytes`.
  void TakeForMove(std::uint64_t had, std::uint64_t bytes);
  void GiveAfterMove(std::uint64_t had);

  // First, so that it is there for every allocation below.
  MemoryShare memory_;
  // Rows paid for, and what each costs beyond the table's own memory.
  std::uint64_t reservedRows_ = 0;
  std::uint64_t bytesPerRow_ = 0;
  std::uint64_t minReserveRows_ = MinReserveRows;
  Slots<ShortSlot> short_;
  Slots<LongSlot> long_;
  // Where each row's slot is, in the order the rows were made.
  std::vector<std::uint64_t> order_;
  std::array<std::uint64_t, 4> seeds_{};
  // A table in parts keeps its words there; its own slots stay empty.
  // partBits_ is 0 for a table of one part, itself.
  std::vector<PlacedTable> parts_;
  unsigned partBits_ = 0;
};

}  // namespace quorvane
