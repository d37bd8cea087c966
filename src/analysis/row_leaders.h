#pragma once

// The few rows of largest length or count. A table in parts gives them
// without an array of every row: it is read in slot order, a part at a
// time on the threads that filled it.

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/table_in_parts.h"

namespace quorvane {

enum class RowField { Length, Count };

// A row and its length or count.
struct RowValue {
  std::uint64_t value;
  std::uint64_t row;
};

// The `k` largest values of `field` among the table's rows (all of them
// when it has fewer), largest first, each with a row that holds it. Which
// of several rows of the same value stands here is not fixed.
std::vector<RowValue> LargestRows(const TableInParts& table, RowField field, std::size_t k);
// The same of values already read, row m + 1 at position m.
std::vector<RowValue> LargestOf(std::span<const std::uint64_t> values, std::size_t k);

}  // namespace quorvane
