#include "reports/index_sort.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/literal_sort.h"
#include "support/sort_cases.h"

namespace quorvane {
namespace {

// Marks result entries that the sort must not write.
constexpr std::uint32_t Untouched = 0xDEADBEEF;

std::vector<std::uint32_t> Rank(const std::vector<std::uint64_t>& values, std::size_t* ranked = nullptr) {
  std::vector<std::uint32_t> result(values.size() + 4, Untouched);
  const std::size_t n = SortIndicesDescending(values, result);
  if (ranked != nullptr) *ranked = n;
  return result;
}

// The plain recursive quicksort's ranking, in a result laid out as Rank's.
std::vector<std::uint32_t> LiteralRank(const std::vector<std::uint64_t>& values) {
  std::vector<std::uint32_t> result(values.size() + 4, Untouched);
  literal::SortIndicesDescending(values, result);
  return result;
}

std::string Show(const std::vector<std::uint64_t>& values) {
  std::string s;
  for (std::uint64_t v : values) s += std::to_string(v) + ",";
  return s;
}

// Runs `body` on a thread with a small stack, so that recursion as deep as
// the input is long would crash the test.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

// Every position ranked exactly once, by non-increasing value; nothing
// written past the ranked entries.
void ExpectRanking(const std::vector<std::uint64_t>& values, const std::vector<std::uint32_t>& result,
                   std::size_t ranked) {
  std::vector<bool> seen(ranked + 1, false);
  for (std::size_t m = 0; m < ranked; ++m) {
    const std::uint32_t row = result[m];
    const bool fits =
        row >= 1 && row <= ranked && !seen[row] && (m == 0 || values[result[m - 1] - 1] >= values[row - 1]);
    if (!fits) {
      ADD_FAILURE() << "entry " << m << " names row " << row;
      return;
    }
    seen[row] = true;
  }
  for (std::size_t m = ranked; m < result.size(); ++m) {
    if (result[m] != Untouched) {
      ADD_FAILURE() << "entry " << m << " written";
      return;
    }
  }
}

TEST(SortIndicesDescending, ShortSequencesGiveTheTabledOrder) {
  for (const testing::SortCase& c : testing::ShortSortCases()) {
    SCOPED_TRACE(Show(c.values));
    std::size_t ranked = 0;
    const std::vector<std::uint32_t> result = Rank(c.values, &ranked);
    EXPECT_EQ(ranked, c.rows.size());
    EXPECT_EQ(std::vector<std::uint32_t>(result.begin(),
                                         result.begin() + static_cast<std::ptrdiff_t>(c.rows.size())),
              c.rows);
    for (std::size_t m = c.rows.size(); m < result.size(); ++m) EXPECT_EQ(result[m], Untouched) << m;
  }
}

TEST(SortIndicesDescending, FirstOfNEqualValues) {
  for (const testing::FirstOfEqual& c : testing::FirstOfEqualValues()) {
    const std::size_t n = c.n;
    SCOPED_TRACE(n);
    const std::vector<std::uint64_t> values(n, 42);
    std::size_t ranked = 0;
    const std::vector<std::uint32_t> result = Rank(values, &ranked);
    EXPECT_EQ(ranked, n);
    EXPECT_EQ(result[0], c.firstRow);
    ExpectRanking(values, result, ranked);
  }
}

TEST(SortIndicesDescending, AllZeroWritesOnlyANoRowMark) {
  for (std::size_t n : {1u, 2u, 26000u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint64_t> values(n, 0);
    std::size_t ranked = 99;
    const std::vector<std::uint32_t> result = Rank(values, &ranked);
    EXPECT_EQ(ranked, 0u);
    EXPECT_EQ(result[0], 0u);
    for (std::size_t m = 1; m < result.size(); ++m) ASSERT_EQ(result[m], Untouched) << m;
  }
}

TEST(SortIndicesDescending, EmptyInputWritesOnlyANoRowMark) {
  std::vector<std::uint32_t> result(3, Untouched);
  EXPECT_EQ(SortIndicesDescending({}, result), 0u);
  EXPECT_EQ(result[0], 0u);
  EXPECT_EQ(result[1], Untouched);
}

TEST(SortIndicesDescending, RankedCountEndsAtTheLastNonzeroValue) {
  struct Case {
    std::vector<std::uint64_t> values;
    std::size_t ranked;
  };
  const Case cases[] = {
      {{1}, 1},
      {{1, 0}, 1},
      {{0, 1}, 2},
      {{0, 0, 0, 5, 0, 3, 0, 0}, 6},
      {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.values));
    std::size_t ranked = 0;
    const std::vector<std::uint32_t> result = Rank(c.values, &ranked);
    EXPECT_EQ(ranked, c.ranked);
    ExpectRanking(c.values, result, ranked);
  }
}

// Counts are 64-bit: values past 16 and 32 bits, and the top
// of 64 bits, rank by their unsigned size.
TEST(SortIndicesDescending, ComparesWideValuesUnsigned) {
  constexpr std::uint64_t Top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<std::uint64_t> values;
    std::vector<std::uint32_t> rows;
  };
  const Case cases[] = {
      {{65535, 65536, 1}, {2, 1, 3}},
      {{70000, 65535, 4294967296u, 4294967295u}, {3, 4, 1, 2}},
      {{1, Top, 2, std::uint64_t{1} << 63}, {2, 4, 3, 1}},
      {{Top, Top - 1, 0, Top}, {1, 4, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.values));
    const std::vector<std::uint32_t> result = Rank(c.values);
    EXPECT_EQ(std::vector<std::uint32_t>(result.begin(),
                                         result.begin() + static_cast<std::ptrdiff_t>(c.rows.size())),
              c.rows);
  }
}

TEST(SortIndicesDescending, LeavesNothingOfAnEarlierCall) {
  std::vector<std::uint32_t> result(8, Untouched);
  SortIndicesDescending(std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}, result);
  const std::vector<std::uint64_t> values{3, 3, 3, 3};
  EXPECT_EQ(SortIndicesDescending(values, result), 4u);
  EXPECT_EQ(result, (std::vector<std::uint32_t>{2, 1, 4, 3, 2, 1, Untouched, Untouched}));
}

// Values from just below the top of 32 bits: those that stay within it are
// ranked packed with their places, those that pass it wide.
constexpr std::uint64_t NearTop = 4294967293u;

// Random sequences of many sizes and few distinct values, so that ties are
// everywhere; the order must be the literal quicksort's, also past 5001,
// both ways of ranking them.
TEST(SortIndicesDescending, MatchesTheLiteralQuicksort) {
  std::mt19937_64 random(20240604);
  for (std::size_t n : {1u, 2u, 3u, 7u, 16u, 17u, 100u, 1000u, 5000u, 5001u, 5002u, 26000u, 40000u}) {
    for (const std::uint64_t spread : std::initializer_list<std::uint64_t>{
             1, 2, 3, 10, 1000, 1000000, NearTop + 1, NearTop + 2, NearTop + 3}) {
      // Past the small spreads: values from NearTop on, that many apart.
      const std::uint64_t from = spread > NearTop ? NearTop : 0;
      const std::uint64_t to = spread > NearTop ? NearTop + (spread - NearTop) : spread;
      SCOPED_TRACE(std::to_string(n) + " values in " + std::to_string(from) + ".." + std::to_string(to));
      std::uniform_int_distribution<std::uint64_t> pick(from, to);
      std::vector<std::uint64_t> values(n);
      for (auto& v : values) v = pick(random);
      ASSERT_EQ(Rank(values), LiteralRank(values));
    }
  }
}

// The report reads one entry of the length ranking and ten of the count
// ranking; what it reads must be the full sort's, whatever is skipped.
TEST(SortIndicesDescending, AWantedPrefixIsTheFullSortsPrefix) {
  std::mt19937_64 random(7);
  for (std::size_t n : {1u, 2u, 9u, 10u, 11u, 100u, 5001u, 30000u}) {
    for (std::uint64_t spread : {1u, 3u, 1000u}) {
      for (std::size_t wanted : {std::size_t{0}, std::size_t{1}, std::size_t{10}, n / 2, n}) {
        SCOPED_TRACE(std::to_string(n) + " values in 0.." + std::to_string(spread) + ", wanted " +
                     std::to_string(wanted));
        std::uniform_int_distribution<std::uint64_t> pick(1, spread);
        std::vector<std::uint64_t> values(n);
        for (auto& v : values) v = pick(random);
        std::vector<std::uint32_t> result(n + 4, Untouched);
        ASSERT_EQ(SortIndicesDescending(values, result, wanted), n);
        const std::vector<std::uint32_t> full = LiteralRank(values);
        const auto k = static_cast<std::ptrdiff_t>(std::min(wanted, n));
        ASSERT_TRUE(std::equal(result.begin(), result.begin() + k, full.begin()));
        // The rest are the remaining rows, once each, and nothing past them is written.
        std::vector<std::uint32_t> rest(result.begin() + k, result.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<std::uint32_t> expected(full.begin() + k, full.begin() + static_cast<std::ptrdiff_t>(n));
        std::sort(rest.begin(), rest.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(rest, expected);
        ASSERT_EQ(result[n], Untouched);
      }
    }
  }
}

// Past a limit of plain work the scans jump through a tree instead; from the
// start, from the middle of a sort, or never, the order must not change.
TEST(SortIndicesDescending, JumpingScansGiveTheSameOrder) {
  for (std::uint64_t plainWork : {std::uint64_t{0}, std::uint64_t{50}, std::uint64_t{5000}}) {
    SCOPED_TRACE("plain work " + std::to_string(plainWork));
    for (const testing::SortCase& c : testing::ShortSortCases()) {
      SCOPED_TRACE(Show(c.values));
      std::vector<std::uint32_t> result(c.values.size() + 4, Untouched);
      ASSERT_EQ(SortIndicesDescendingWithin(c.values, result, SIZE_MAX, plainWork), c.rows.size());
      ASSERT_TRUE(std::equal(c.rows.begin(), c.rows.end(), result.begin()));
      ASSERT_EQ(result[c.rows.size()], Untouched);
    }
    std::mt19937_64 random(plainWork + 11);
    for (std::size_t n : {2u, 3u, 17u, 100u, 1000u, 5001u, 20000u}) {
      for (const std::uint64_t spread :
           std::initializer_list<std::uint64_t>{1, 2, 10, 1000000, NearTop + 2, NearTop + 10}) {
        for (std::size_t wanted : {std::size_t{1}, std::size_t{10}, SIZE_MAX}) {
          const std::uint64_t from = spread > NearTop ? NearTop : 0;
          const std::uint64_t to = spread > NearTop ? NearTop + (spread - NearTop) : spread;
          SCOPED_TRACE(std::to_string(n) + " values in " + std::to_string(from) + ".." + std::to_string(to) +
                       ", wanted " + std::to_string(wanted));
          std::uniform_int_distribution<std::uint64_t> pick(from, to);
          std::vector<std::uint64_t> values(n);
          for (auto& v : values) v = pick(random);
          const std::vector<std::uint32_t> literal = LiteralRank(values);
          std::vector<std::uint32_t> result(n + 4, Untouched);
          const std::size_t ranked = SortIndicesDescendingWithin(values, result, wanted, plainWork);
          const std::size_t read = std::min(wanted, ranked);
          ASSERT_TRUE(std::equal(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(read),
                                 literal.begin()));
        }
      }
    }
  }
}

// Sorting the caller's values themselves ranks as sorting a copy does.
TEST(SortIndicesDescending, TakingTheValuesRanksAsACopyDoes) {
  std::mt19937_64 random(29);
  for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 1000u, 5001u}) {
    for (std::uint64_t spread : {0u, 1u, 3u, 1000000u}) {
      for (std::size_t wanted : {std::size_t{1}, std::size_t{10}, SIZE_MAX}) {
        SCOPED_TRACE(std::to_string(n) + " values in 0.." + std::to_string(spread) + ", wanted " +
                     std::to_string(wanted));
        std::uniform_int_distribution<std::uint64_t> pick(0, spread);
        std::vector<std::uint64_t> values(n);
        for (auto& v : values) v = pick(random);
        std::vector<std::uint32_t> copied(n + 4, Untouched);
        std::vector<std::uint32_t> taken(n + 4, Untouched);
        const std::size_t ranked = SortIndicesDescending(values, copied, wanted);
        ASSERT_EQ(SortIndicesDescendingTaking(std::vector<std::uint64_t>(values), taken, wanted), ranked);
        const std::size_t read = std::max<std::size_t>(std::min(wanted, ranked), 1);
        ASSERT_TRUE(
            std::equal(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(read), copied.begin()));
        ASSERT_TRUE(std::all_of(taken.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(ranked, 1)),
                                taken.end(), [](std::uint32_t e) { return e == Untouched; }));
      }
    }
  }
}

// A ranking gives each entry's row and value; values within 32 bits are
// kept with their places, one past it takes the wide way for all of them.
TEST(RankDescending, GivesRowsAndValuesEitherWay) {
  struct Case {
    std::vector<std::uint64_t> values;
    bool wide;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint64_t> ranked;
  };
  const std::vector<Case> cases = {
      {{}, false, {}, {}},
      {{0, 0}, false, {}, {}},
      {{3, 9, 0, 4, 0}, false, {2, 4, 1, 3}, {9, 4, 3, 0}},
      {{1, 4294967295, 2}, false, {2, 3, 1}, {4294967295, 2, 1}},
      {{1, 4294967296, 2}, true, {2, 3, 1}, {4294967296, 2, 1}},
      {{std::numeric_limits<std::uint64_t>::max(), 0, 5}, true, {1, 3, 2}, {18446744073709551615u, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.values));
    const Ranking ranking = RankDescending(std::vector<std::uint64_t>(c.values));
    ASSERT_EQ(ranking.size(), c.rows.size());
    if (ranking.size() > 0) {
      EXPECT_EQ(ranking.wide(), c.wide);
    }
    for (std::size_t k = 0; k < ranking.size(); ++k) {
      EXPECT_EQ(ranking.row(k), c.rows[k]) << k;
      EXPECT_EQ(ranking.value(k), c.ranked[k]) << k;
    }
  }
}

TEST(SortIndicesDescending, RanksExactly5001Values) {
  std::vector<std::uint64_t> values(5001);
  for (std::size_t m = 0; m < values.size(); ++m) values[m] = (m * 7919) % 13 + 1;
  std::size_t ranked = 0;
  const std::vector<std::uint32_t> result = Rank(values, &ranked);
  EXPECT_EQ(ranked, 5001u);
  ExpectRanking(values, result, ranked);
  EXPECT_EQ(result, LiteralRank(values));
}

// Values chosen so that every pivot is the smallest value of its range: the
// literal recursion then goes one level deeper per value. The sort must stay
// shallow and still give the literal order.
TEST(SortIndicesDescending, SmallestPivotEveryTimeDoesNotRecurseDeep) {
  constexpr std::size_t n = 20000;
  std::vector<std::size_t> slots(n);
  for (std::size_t m = 0; m < n; ++m) slots[m] = m;
  std::vector<std::uint64_t> values(n);
  // Follow the sort: the pivot gets the next smallest value, moves to the
  // low end and drops out; what remains is the next range.
  for (std::size_t lo = 0; lo < n; ++lo) {
    const std::size_t mid = (lo + n - 1) / 2;
    values[slots[mid]] = lo + 1;
    std::swap(slots[lo], slots[mid]);
  }
  std::vector<std::uint32_t> result;
  std::size_t ranked = 0;
  OnSmallStack([&] { result = Rank(values, &ranked); });
  EXPECT_EQ(ranked, n);
  ExpectRanking(values, result, ranked);
  // Distinct values: the order is fixed by the values alone.
  for (std::size_t m = 0; m < n; ++m) ASSERT_EQ(values[result[m] - 1], n - m) << m;
}

TEST(SortIndicesDescending, AMillionValuesOfManyShapes) {
  constexpr std::size_t n = 1000000;
  struct Shape {
    const char* name;
    std::uint64_t (*value)(std::size_t m);
  };
  const Shape shapes[] = {
      {"ascending runs", [](std::size_t m) -> std::uint64_t { return m / 1000 + 1; }},
      {"descending runs", [](std::size_t m) -> std::uint64_t { return (n - m) / 1000 + 1; }},
      {"organ pipe", [](std::size_t m) -> std::uint64_t { return std::min(m, n - 1 - m) / 10000 + 1; }},
      {"saw tooth", [](std::size_t m) -> std::uint64_t { return m % 7 + 1; }},
      {"all equal", [](std::size_t) -> std::uint64_t { return 5; }},
      {"ascending distinct", [](std::size_t m) -> std::uint64_t { return m + 1; }},
      {"zeros then a one", [](std::size_t m) -> std::uint64_t { return m == n - 1 ? 1 : 0; }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::uint64_t> values(n);
    for (std::size_t m = 0; m < n; ++m) values[m] = shape.value(m);
    std::vector<std::uint32_t> result;
    std::size_t ranked = 0;
    OnSmallStack([&] { result = Rank(values, &ranked); });
    EXPECT_EQ(ranked, n);
    ExpectRanking(values, result, ranked);
  }
}

// The `k` largest values, largest first.
std::vector<std::uint64_t> Largest(std::vector<std::uint64_t> values, std::size_t k) {
  std::sort(values.begin(), values.end(), std::greater<>());
  values.resize(std::min(k, values.size()));
  return values;
}

// Where LeadersWithoutTies says the largest values decide the first
// entries, they are the full sort's; and it says so exactly where no tie
// reaches them. Ties at the edge of the wanted entries, among them, below
// them only, zeros among them and fewer values than wanted.
TEST(LeadersWithoutTies, DecidesExactlyWhereNoTieReachesTheWantedEntries) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> values;
    std::size_t wanted;
    bool decided;
  };
  const std::vector<Case> cases = {
      {"distinct, one wanted", {3, 9, 4, 1}, 1, true},
      {"a tie for the first", {3, 9, 9, 1}, 1, false},
      {"a tie just below the first", {3, 9, 4, 4, 4}, 1, true},
      {"a single value", {5}, 1, true},
      {"a single zero", {0}, 1, false},
      {"all equal", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 10, false},
      {"ten distinct above ties", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 2, 2, 2, 2}, 10, true},
      {"the tenth ties the eleventh", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 11, 2}, 10, false},
      {"a tie among the ten", {20, 19, 18, 18, 16, 15, 14, 13, 12, 11, 2}, 10, false},
      {"a tie for the first of ten", {20, 20, 18, 17, 16, 15, 14, 13, 12, 11, 2}, 10, false},
      {"fewer than ten, distinct", {4, 8, 1, 6}, 10, true},
      {"fewer than ten, a tie", {4, 8, 1, 4}, 10, false},
      {"exactly ten, distinct", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10, true},
      {"a zero among the ranked", {5, 0, 3}, 10, false},
      {"zeros below the wanted", {5, 0, 3, 0}, 1, true},
      {"wide values", {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1, 1}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shuffled the same way each time: the full sort's ties depend on places.
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      std::vector<std::uint64_t> values = c.values;
      std::shuffle(values.begin(), values.end(), std::mt19937_64(seed));
      const std::vector<std::uint64_t> largest = Largest(values, c.wanted + 1);
      ASSERT_EQ(LeadersWithoutTies(largest, values.size(), c.wanted), c.decided);
      if (!c.decided) continue;
      const std::vector<std::uint32_t> full = LiteralRank(values);
      for (std::size_t m = 0; m < std::min(c.wanted, values.size()); ++m)
        EXPECT_EQ(values[full[m] - 1], largest[m]) << "entry " << m;
    }
  }
}

// Many values of few kinds, against the full sort: wherever it says
// decided, the values of the full sort's first entries are the largest in
// order, so that their rows, distinct values, are the same.
TEST(LeadersWithoutTies, AgreesWithTheFullSortOnManyShapes) {
  std::mt19937_64 random(11);
  std::size_t decided = 0;
  for (std::size_t n : {1u, 2u, 10u, 11u, 12u, 1000u, 30000u}) {
    for (std::uint64_t spread : {1u, 2u, 30u, 1000000u}) {
      for (std::size_t wanted : {1u, 10u}) {
        std::uniform_int_distribution<std::uint64_t> pick(1, spread);
        std::vector<std::uint64_t> values(n);
        for (auto& v : values) v = pick(random);
        const std::vector<std::uint64_t> largest = Largest(values, wanted + 1);
        if (!LeadersWithoutTies(largest, n, wanted)) continue;
        ++decided;
        const std::vector<std::uint32_t> full = LiteralRank(values);
        for (std::size_t m = 0; m < std::min(wanted, n); ++m) ASSERT_EQ(values[full[m] - 1], largest[m]);
      }
    }
  }
  EXPECT_GT(decided, 0u) << "the wide spreads decide";
}

}  // namespace
}  // namespace quorvane
