#include "support/literal_sort.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "reports/index_sort.h"
#include "support/sort_cases.h"

namespace quorvane {
namespace {

constexpr std::uint32_t Untouched = 0xDEADBEEF;

// The reference the fuzz target checks the program's sort against must
// itself rank the short sequences as tabled, ties included.
TEST(LiteralSortTest, RanksTheShortSequencesAsTabled) {
  std::vector<testing::SortCase> cases = testing::ShortSortCases();
  cases.push_back({{0, 0, 0}, {0}});  // all zero: only the no-row mark
  for (const testing::SortCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    std::vector<std::uint32_t> result(c.values.size() + 2, Untouched);
    literal::SortIndicesDescending(c.values, result);
    std::vector<std::uint32_t> expected = c.rows;
    expected.resize(result.size(), Untouched);
    EXPECT_EQ(result, expected);
  }
}

// For n equal values alone, the first ranked row as tabled; the program's
// sort agrees throughout.
TEST(LiteralSortTest, FirstOfEqualValuesAndTheProgramAgrees) {
  for (const testing::FirstOfEqual& c : testing::FirstOfEqualValues()) {
    const std::size_t n = c.n;
    SCOPED_TRACE(n);
    const std::vector<std::uint64_t> values(n, 3);
    std::vector<std::uint32_t> literal(n, Untouched);
    std::vector<std::uint32_t> fast(n, Untouched);
    literal::SortIndicesDescending(values, literal);
    SortIndicesDescending(values, fast);
    EXPECT_EQ(literal[0], c.firstRow);
    EXPECT_EQ(fast, literal);
  }
}

}  // namespace
}  // namespace quorvane
