#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/table_in_parts.h"
#include "analysis/word_table.h"

namespace quorvane {

// The rows of a run, the different words in order of first occurrence with
// their counts, counted from 1, whichever table holds them: what the
// reports read. It only looks at the table, which must outlive it.
class WordRows {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): either table is its rows.
  WordRows(const WordTable& table) : table_(&table) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  WordRows(const TableInParts& table) : parts_(&table) {}

  std::uint64_t rows() const { return parts_ != nullptr ? parts_->rows() : table_->rows(); }
  std::string_view wordText(std::uint64_t row) const {
    return parts_ != nullptr ? parts_->wordText(row) : table_->wordText(row);
  }
  std::uint64_t wordCount(std::uint64_t row) const {
    return parts_ != nullptr ? parts_->wordCount(row) : table_->wordCount(row);
  }
  // Each row's text length and count, into lengths[r - 1] and counts[r - 1]
  // for row r where the span is not empty: far faster than a row at a time
  // for a large table, and on threads for a large table in parts.
  void ReadRows(std::span<std::uint64_t> lengths, std::span<std::uint64_t> counts) const {
    if (parts_ != nullptr) {
      parts_->ReadRows(lengths, counts);
    } else {
      table_->ReadRows(lengths, counts);
    }
  }
  // The table in parts, if the rows are one's.
  const TableInParts* inParts() const { return parts_; }

 private:
  const WordTable* table_ = nullptr;
  const TableInParts* parts_ = nullptr;
};

}  // namespace quorvane
