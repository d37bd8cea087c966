#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::testing {

// Short value sequences and the row numbers the descending index sort gives
// them, largest first: among equal values, the order of a quicksort with
// Hoare partitioning around the middle value, which the report shows.
// Positions after the last nonzero value are not ranked.
struct SortCase {
  std::vector<std::uint64_t> values;
  std::vector<std::uint32_t> rows;
};

inline const std::vector<SortCase>& ShortSortCases() {
  static const std::vector<SortCase> cases = {
      // Ties only.
      {{3, 3}, {1, 2}},
      {{3, 3, 3}, {1, 2, 3}},
      {{3, 3, 3, 3}, {2, 1, 4, 3}},
      {{2, 2, 2, 2, 2}, {2, 1, 3, 5, 4}},
      {{2, 2, 2, 2, 2, 2}, {3, 2, 1, 6, 5, 4}},
      {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {4, 5, 3, 1, 2, 9, 10, 8, 6, 7}},
      // Mixed values with ties.
      {{5, 3, 5, 2}, {3, 1, 2, 4}},
      {{4, 4, 1, 4}, {2, 1, 4, 3}},
      {{3, 1, 3}, {1, 3, 2}},
      // Unsigned comparison at the top of 16 bits.
      {{1, 65535, 2}, {2, 3, 1}},
      {{5, 1, 4, 1, 5, 9, 2, 6}, {6, 8, 1, 5, 3, 7, 2, 4}},
      {{4, 7, 4, 2, 7, 7, 1, 4}, {5, 2, 6, 3, 8, 1, 4, 7}},
      // Zeros before the last nonzero value are ranked, below it.
      {{0, 0, 0, 0, 0, 7}, {6, 2, 1, 3, 5, 4}},
      {{0, 0, 7}, {3, 1, 2}},
      {{9}, {1}},
      // Zeros after the last nonzero value are left out.
      {{0, 0, 7, 0, 0, 0}, {3, 1, 2}},
      {{9, 0, 0}, {1}},
      // At the top of 32 bits, ranked packed with their places, and past
      // it, ranked wide: ties in the same order either way.
      {{4294967295, 4294967295, 4294967295, 4294967295}, {2, 1, 4, 3}},
      {{4294967296, 4294967296, 4294967296, 4294967296, 4294967296}, {2, 1, 3, 5, 4}},
      {{4294967295, 4294967296, 4294967295, 4294967296, 1}, {2, 4, 1, 3, 5}},
      {{4294967296, 4294967295, 7, 4294967295, 4294967296, 0}, {1, 5, 2, 4, 3}},
      {{1, 4294967295, 1, 4294967295, 1, 4294967295, 2}, {4, 2, 6, 7, 1, 5, 3}},
  };
  return cases;
}

// The row ranked first among n equal values alone, for n = 2 to 15.
struct FirstOfEqual {
  std::size_t n;
  std::uint32_t firstRow;
};

inline const std::vector<FirstOfEqual>& FirstOfEqualValues() {
  static const std::vector<FirstOfEqual> cases = {
      {2, 1}, {3, 1},  {4, 2},  {5, 2},  {6, 3},  {7, 3},  {8, 3},
      {9, 3}, {10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 5}, {15, 5},
  };
  return cases;
}

}  // namespace quorvane::testing
