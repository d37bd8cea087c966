#include "analysis/row_leaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "analysis/word_rows.h"
#include "support/filled_parts.h"

namespace quorvane {
namespace {

using testing::PartWord;

// The values LargestRows must give: the k largest of every row's, read row
// by row.
std::vector<std::uint64_t> ExpectedLargest(const WordRows& table, RowField field, std::size_t k) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t r = 1; r <= table.rows(); ++r)
    values.push_back(field == RowField::Length ? table.wordText(r).size() : table.wordCount(r));
  std::sort(values.begin(), values.end(), std::greater<>());
  values.resize(std::min(k, values.size()));
  return values;
}

// From the parts where there are parts, else from every row's value read.
std::vector<RowValue> Largest(const WordRows& table, RowField field, std::size_t k) {
  if (table.inParts() != nullptr) return LargestRows(*table.inParts(), field, k);
  std::vector<std::uint64_t> values(static_cast<std::size_t>(table.rows()));
  if (field == RowField::Length) {
    table.ReadRows(values, {});
  } else {
    table.ReadRows({}, values);
  }
  return LargestOf(values, k);
}

void ExpectLargest(const WordRows& table) {
  for (const RowField field : {RowField::Length, RowField::Count}) {
    for (std::size_t k : {1u, 2u, 11u, 1000u}) {
      SCOPED_TRACE(std::string(field == RowField::Length ? "lengths, " : "counts, ") + std::to_string(k));
      const std::vector<RowValue> largest = Largest(table, field, k);
      std::vector<std::uint64_t> values;
      std::vector<std::uint64_t> rows;
      for (const RowValue& v : largest) {
        values.push_back(v.value);
        rows.push_back(v.row);
        ASSERT_GE(v.row, 1u);
        ASSERT_LE(v.row, table.rows());
        // Each row named holds its value.
        EXPECT_EQ(field == RowField::Length ? table.wordText(v.row).size() : table.wordCount(v.row), v.value);
      }
      EXPECT_EQ(values, ExpectedLargest(table, field, k));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << "a row named twice";
    }
  }
}

// Words of lengths 2 to 29 and counts that repeat, a few of them larger
// than all the rest; row r first at place r.
std::vector<PartWord> Words(std::size_t n) {
  std::vector<PartWord> words;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = "w" + std::to_string(i);
    if (i % 5 == 0) text += std::string(i % 27, 'x');
    words.push_back({text, i % 97 == 3 ? 1000 + i / 97 : i % 13 + 1});
  }
  return words;
}

// In parts, on one thread, on a few and on more than there are parts,
// small and past the size that is read on threads; and a table of one
// thread, and empty tables.
TEST(LargestRowsTest, GivesTheLargestValuesWithRowsThatHoldThem) {
  for (std::size_t n : {0u, 1u, 12u, 5000u, 140000u}) {
    for (unsigned readers : {1u, 3u, 64u}) {
      SCOPED_TRACE(std::to_string(n) + " rows on " + std::to_string(readers));
      ExpectLargest(testing::FilledParts(Words(n), readers));
    }
    if (n > 5000) continue;
    WordTable one(7);
    for (const PartWord& w : Words(n)) {
      for (std::uint64_t c = 0; c < w.count; ++c) one.Enter(WordKey::FromText(w.text));
    }
    SCOPED_TRACE(std::to_string(n) + " rows in a table of one thread");
    ExpectLargest(one);
  }
}

}  // namespace
}  // namespace quorvane
