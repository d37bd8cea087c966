#include "support/literal_sort.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "reports/index_sort.h"

namespace quorvane {
namespace {

constexpr std::uint32_t Untouched = 0xDEADBEEF;

// The reference the fuzz target checks the program's sort against must
// itself give the documented orders, ties included.
TEST(LiteralSortTest, GivesTheDocumentedOrders) {
  struct Row {
    std::vector<std::uint64_t> values;
    std::vector<std::uint32_t> ranked;
  };
  const Row rows[] = {
      {{3, 3}, {1, 2}},
      {{3, 3, 3}, {1, 2, 3}},
      {{3, 3, 3, 3}, {2, 1, 4, 3}},
      {{2, 2, 2, 2, 2}, {2, 1, 3, 5, 4}},
      {{2, 2, 2, 2, 2, 2}, {3, 2, 1, 6, 5, 4}},
      {std::vector<std::uint64_t>(10, 7), {4, 5, 3, 1, 2, 9, 10, 8, 6, 7}},
      {{5, 3, 5, 2}, {3, 1, 2, 4}},
      {{4, 4, 1, 4}, {2, 1, 4, 3}},
      {{3, 1, 3}, {1, 3, 2}},
      {{1, 65535, 2}, {2, 3, 1}},
      {{5, 1, 4, 1, 5, 9, 2, 6}, {6, 8, 1, 5, 3, 7, 2, 4}},
      {{4, 7, 4, 2, 7, 7, 1, 4}, {5, 2, 6, 3, 8, 1, 4, 7}},
      {{0, 0, 0, 0, 0, 7}, {6, 2, 1, 3, 5, 4}},
      // Zeros after the last nonzero value are not ranked.
      {{0, 0, 7, 0, 0}, {3, 1, 2}},
      {{9, 0}, {1}},
      {{0, 0, 0}, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.values));
    std::vector<std::uint32_t> result(row.values.size() + 2, Untouched);
    literal::SortIndicesDescending(row.values, result);
    std::vector<std::uint32_t> expected = row.ranked;
    expected.resize(result.size(), Untouched);
    EXPECT_EQ(result, expected);
  }
}

// For n equal values alone, the first ranked row is 1, 1, 2, 2, 3, 3, 3, 3,
// 4, 4, 4, 4, 5, 5 for n = 2 to 15; the program's sort agrees throughout.
TEST(LiteralSortTest, FirstOfEqualValuesAndTheProgramAgrees) {
  const std::uint32_t first[] = {1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5};
  for (std::size_t n = 2; n <= 15; ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::uint64_t> values(n, 3);
    std::vector<std::uint32_t> literal(n, Untouched);
    std::vector<std::uint32_t> fast(n, Untouched);
    literal::SortIndicesDescending(values, literal);
    SortIndicesDescending(values, fast);
    EXPECT_EQ(literal[0], first[n - 2]);
    EXPECT_EQ(fast, literal);
  }
}

}  // namespace
}  // namespace quorvane
