#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/placed_table.h"
#include "analysis/word_keys.h"
#include "analysis/word_table.h"

namespace quorvane {

// A row of a table in parts: the part that holds its word and where the
// word is in that part, packed into one word of the row order.
struct PartRow {
  std::size_t part;
  PlacedTable::Ref ref;

  static constexpr unsigned RefBits = 40;
  static_assert(PlacedTable::LongRef < (std::uint64_t{1} << RefBits), "a part's Ref fits below the part");
  std::uint64_t Pack() const { return std::uint64_t{part} << RefBits | ref; }
  static PartRow Unpack(std::uint64_t packed) {
    return {static_cast<std::size_t>(packed >> RefBits), packed & ((std::uint64_t{1} << RefBits) - 1)};
  }
};

// The words of a run on threads: 2^partBits parts, each a PlacedTable that
// holds the words whose hash has its top bits equal to the part's number,
// so that threads can fill the parts apart. Its rows are the words in the
// order SetRowOrder gives them, counted from 1, as WordTable's are.
class TableInParts {
 public:
  // Hashes as `like` does, draws on its budget and keeps back as much for
  // each row as it does.
  TableInParts(const WordTable& like, unsigned partBits);

  std::size_t parts() const { return parts_.size(); }
  PlacedTable& part(std::size_t p) { return parts_[p]; }
  const PlacedTable& part(std::size_t p) const { return parts_[p]; }
  // The part of a word of hash `h`, and the hash its part keys it by: the
  // top bits name the part, the bits below place it there.
  std::size_t PartOf(std::uint64_t h) const { return static_cast<std::size_t>(h >> (64 - partBits_)); }
  std::uint64_t HashInPart(std::uint64_t h) const { return h << partBits_; }
  WordHasher hasher() const { return hasher_; }
  MemoryBudget* budget() const { return memory_.budget(); }
  // The bytes the parts, the row order and what is kept back for the rows hold.
  std::uint64_t memoryHeld() const;

  // The rows in order: entry r is PartRow{part, ref}.Pack() for row r + 1.
  // Throws std::bad_alloc when the budget has not room for it and for what
  // is kept back for its rows.
  void SetRowOrder(std::vector<std::uint64_t> order);
  // Each row's text length, entry r for row r + 1, as many as the rows
  // set: ReadRows then reads lengths in order, not from the parts' slots.
  // Throws std::bad_alloc when the budget has not room for them.
  void SetRowLengths(std::vector<std::uint8_t> lengths);
  // Counts one occurrence in its part; returns true when the word took a
  // new row, after the others.
  bool Enter(const KeyWords& k);
  bool Enter(const WordKey& key) { return Enter(KeyWords::Of(key)); }

  std::uint64_t rows() const { return order_.size(); }
  std::string_view wordText(std::uint64_t row) const {
    const PartRow r = PartRow::Unpack(order_[row - 1]);
    return parts_[r.part].TextAt(r.ref);
  }
  std::uint64_t wordCount(std::uint64_t row) const {
    const PartRow r = PartRow::Unpack(order_[row - 1]);
    return parts_[r.part].CountAt(r.ref);
  }
  // As WordTable::ReadRows; a table of many rows is read on the threads
  // that filled it (SetReaders), each a range of rows.
  void ReadRows(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts) const;
  // The threads that filled it, and may read it at once.
  void SetReaders(unsigned threads) { readers_ = threads; }
  unsigned readers() const { return readers_; }
  // The row whose word is at `at` in its part: found by the word's first
  // place, as the rows are in the order of their first places.
  std::uint64_t RowOf(PartRow at) const;

 private:
  // The rows of part p find their slots again after it grew.
  void Relocate(std::size_t p, const KeyWords& adding);
  // How many rows ahead ReadRange asks for their slots.
  static constexpr std::size_t RowsAhead = 16;
  // Rows from..to - 1, as ReadRows reads them.
  void ReadRange(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts, std::size_t from,
                 std::size_t to) const;
  // Room for `entries` entries in order_.
  void ReserveOrder(std::uint64_t entries);

  // First, so that it is there for every allocation below.
  MemoryShare memory_;
  WordHasher hasher_;
  unsigned partBits_;
  // Rows paid for, and what each costs beyond the table's own memory.
  std::uint64_t reservedRows_ = 0;
  std::uint64_t bytesPerRow_;
  std::vector<PlacedTable> parts_;
  // Each row's PartRow, packed.
  std::vector<std::uint64_t> order_;
  // Each row's length, when set for every row.
  std::vector<std::uint8_t> lengths_;
  unsigned readers_ = 1;
};

}  // namespace quorvane
