// A table of placed words put in the order of their first places, in its
// own slots: every word kept with its count and place, short ones and long
// ones each in order, the memory after them given back; and found, counted
// and added to slot by slot after that.

#include "analysis/placed_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/word_table.h"
#include "support/mapped_data.h"
#include "support/random_text.h"

namespace quorvane {
namespace {

using Word = std::tuple<std::uint64_t, std::string, std::uint64_t>;  // first place, text, count

KeyWords KeyOf(const std::string& text) { return KeyWords::Of(WordKey::FromText(text)); }

// Word i's text: every `longEvery`-th past 15 bytes (none when 0).
std::string TextOf(std::size_t i, std::size_t longEvery) {
  if (longEvery != 0 && i % longEvery == 0) return "a-longer-word-" + std::to_string(i);
  return "w" + std::to_string(i);
}

// The words of a table in order, read by their refs: each kind's refs from
// 0 up, their places rising.
std::vector<Word> ReadInOrder(const PlacedTable& table) {
  std::vector<Word> words;
  for (const PlacedTable::Ref base : {PlacedTable::Ref{0}, PlacedTable::LongRef}) {
    const std::uint64_t n = base == 0 ? table.shortWords() : table.longWords();
    for (std::uint64_t i = 0; i < n; ++i) {
      const PlacedTable::Ref ref = base | i;
      if (i != 0) {
        EXPECT_LT(table.FirstAt(ref - 1), table.FirstAt(ref)) << "ref " << ref;
      }
      words.emplace_back(table.FirstAt(ref), std::string(table.TextAt(ref)), table.CountAt(ref));
    }
  }
  std::sort(words.begin(), words.end());
  return words;
}

// Places spread over 40 bits, packed one after another, or nearly all in
// the first bytes with a few far on, as a text whose vocabulary comes
// early places them; with and without long words; from a few words to
// more than a table of its own mapping holds.
TEST(PlacedTableTest, PutInOrderKeepsEveryWordInTheOrderOfItsFirstPlace) {
  enum class Places { Spread, Packed, Early };
  struct Case {
    const char* name;
    std::size_t words;
    Places places;
    std::size_t longEvery;
  };
  const Case cases[] = {
      {"none", 0, Places::Spread, 0},
      {"one", 1, Places::Spread, 0},
      {"one long", 1, Places::Spread, 1},
      {"63, spread", 63, Places::Spread, 5},
      {"64, packed", 64, Places::Packed, 0},
      {"65, early", 65, Places::Early, 3},
      {"5000, spread", 5000, Places::Spread, 7},
      {"5000, packed", 5000, Places::Packed, 0},
      {"5000, early", 5000, Places::Early, 0},
      {"all long", 3000, Places::Spread, 1},
      {"200000, spread", 200000, Places::Spread, 11},
      {"200000, early", 200000, Places::Early, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Rng rng(c.words + 3);
    MemoryBudget budget(std::uint64_t{1} << 32);
    const WordHasher hasher = WordTable(11).hasher();
    PlacedTable table(hasher, 0, 0, &budget);
    std::vector<Word> want;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < c.words; ++i) {
      switch (c.places) {
        case Places::Spread:
          at += 1 + rng() % (std::uint64_t{1} << 24);
          break;
        case Places::Packed:
          at += 3;
          break;
        case Places::Early:
          at += i % 500 == 499 ? std::uint64_t{1} << 30 : 1;
          break;
      }
      const std::string text = TextOf(i, c.longEvery);
      const std::uint64_t count = 1 + rng() % 5;
      // Counted in two steps, the later place first, as threads may hand them on.
      ASSERT_TRUE(table.Add(KeyOf(text), hasher(KeyOf(text)), count, at + 1));
      ASSERT_FALSE(table.Add(KeyOf(text), hasher(KeyOf(text)), 0, at));
      want.emplace_back(at, text, count);
    }
    std::sort(want.begin(), want.end());
    const std::uint64_t held = table.memoryHeld();
    const std::uint64_t left = budget.left();
    table.PutInOrder();
    ASSERT_TRUE(table.inOrder());
    EXPECT_EQ(table.shortWords() + table.longWords(), c.words);
    EXPECT_EQ(ReadInOrder(table), want);
    std::vector<Word> visited;
    table.ForEachWord(
        [&](PlacedTable::Ref ref, const KeyWords& /*key*/, std::uint64_t count, std::uint64_t first) {
          visited.emplace_back(first, std::string(table.TextAt(ref)), count);
        });
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, want) << "each word visited once";
    EXPECT_LE(table.memoryHeld(), held);
    EXPECT_EQ(budget.left() - left, held - table.memoryHeld()) << "what it gave back, the budget has";
    if (c.words >= 200000) {
      EXPECT_LT(table.memoryHeld(), held * 3 / 4) << "the free slots given back";
    }
  }
}

// In order, a table finds a word slot by slot and puts a new one after the
// others, also past the slots it has, which it then grows, its words in
// their order.
TEST(PlacedTableTest, InOrderAWordIsCountedOrPutAfterTheOthers) {
  for (const std::size_t longEvery : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(longEvery);
    MemoryBudget budget(std::uint64_t{1} << 30);
    const WordHasher hasher = WordTable(5).hasher();
    PlacedTable table(hasher, 0, 0, &budget);
    std::vector<Word> want;
    for (std::size_t i = 0; i < 6; ++i) {
      ASSERT_TRUE(table.Add(KeyOf(TextOf(i, longEvery)), hasher(KeyOf(TextOf(i, longEvery))), 1, 10 * i));
      want.emplace_back(10 * i, TextOf(i, longEvery), 1);
    }
    table.PutInOrder();
    EXPECT_TRUE(table.CountInOrder(KeyOf(TextOf(3, longEvery))));
    std::get<2>(want[3]) = 2;
    EXPECT_FALSE(table.CountInOrder(KeyOf("not there")));
    // Far more than its slots, each after the last.
    for (std::size_t i = 6; i < 300; ++i) {
      const std::string text = TextOf(i, longEvery);
      const PlacedTable::Ref ref = table.AppendInOrder(KeyOf(text), 1, 10 * i);
      EXPECT_EQ(table.TextAt(ref), text);
      want.emplace_back(10 * i, text, 1);
    }
    EXPECT_TRUE(table.CountInOrder(KeyOf(TextOf(299, longEvery))));
    std::get<2>(want.back()) = 2;
    EXPECT_EQ(ReadInOrder(table), want);
    const std::uint64_t held = table.memoryHeld();
    EXPECT_EQ(budget.left(), (std::uint64_t{1} << 30) - held) << "its memory on the budget";
  }
}

// A table of its own mapping put in order gives back and closes its free
// slots, so that a data limit no longer counts what the budget has back; words put after
// the others then go past the slots still mapped, into slots of their own.
TEST(PlacedTableTest, InOrderTheFreeSlotsAreGivenBackAndWordsGoPastThem) {
  MemoryBudget budget(std::uint64_t{1} << 32);
  const WordHasher hasher = WordTable(7).hasher();
  PlacedTable table(hasher, 0, 0, &budget);
  std::vector<Word> want;
  constexpr std::size_t Words = 200000;
  for (std::size_t i = 0; i < Words; ++i) {
    const std::string text = TextOf(i, 11);
    ASSERT_TRUE(table.Add(KeyOf(text), hasher(KeyOf(text)), 1, 10 * i));
    want.emplace_back(10 * i, text, 1);
  }
  const std::uint64_t held = table.memoryHeld();
  const std::uint64_t mapped = testing::MappedData();
  table.PutInOrder();
  const std::uint64_t released = held - table.memoryHeld();
  ASSERT_GT(released, held / 4);
  EXPECT_GE(mapped - std::min(mapped, testing::MappedData()), released)
      << "the slots given back are no longer counted as data";
  for (std::size_t i = Words; i < Words + 5000; ++i) {
    const std::string text = TextOf(i, 11);
    const PlacedTable::Ref ref = table.AppendInOrder(KeyOf(text), 1, 10 * i);
    ASSERT_EQ(table.TextAt(ref), text);
    want.emplace_back(10 * i, text, 1);
  }
  EXPECT_TRUE(table.CountInOrder(KeyOf(TextOf(Words + 4999, 11))));
  std::get<2>(want.back()) = 2;
  EXPECT_EQ(ReadInOrder(table), want);
  EXPECT_EQ(budget.left(), (std::uint64_t{1} << 32) - table.memoryHeld()) << "its memory on the budget";
}

}  // namespace
}  // namespace quorvane
