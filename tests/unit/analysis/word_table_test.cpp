#include "analysis/word_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/table_in_parts.h"
#include "analysis/word_rows.h"

namespace quorvane {
namespace {

std::string Key(std::size_t i) { return "k" + std::to_string(i); }
// Every third key past 15 bytes, so that both kinds of slot fill and grow.
std::string MixedKey(std::size_t i) {
  return i % 3 == 0 ? "long-key-" + std::string(8, 'x') + std::to_string(i) : Key(i);
}

// ReadRows, with either span or both, gives what the rows give one at a time.
void ExpectRowsReadAsOneByOne(WordRows table) {
  const auto rows = static_cast<std::size_t>(table.rows());
  std::vector<std::uint64_t> lengths(rows, 99);
  std::vector<std::uint64_t> counts(rows, 99);
  table.ReadRows(lengths, counts);
  std::vector<std::uint64_t> lengthsAlone(rows, 99);
  table.ReadRows(lengthsAlone, {});
  std::vector<std::uint64_t> countsAlone(rows, 99);
  table.ReadRows({}, countsAlone);
  for (std::size_t r = 1; r <= rows; ++r) {
    ASSERT_EQ(lengths[r - 1], table.wordText(r).size()) << "row " << r;
    ASSERT_EQ(counts[r - 1], table.wordCount(r)) << "row " << r;
  }
  EXPECT_EQ(lengthsAlone, lengths);
  EXPECT_EQ(countsAlone, counts);
}

TEST(WordKeyTest, LaysOutTextZeroesAndLength) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "abc", "abc"},
      {"with a zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"29 bytes", std::string(29, 'x'), std::string(29, 'x')},
      {"30 bytes keep 29", std::string(29, 'x') + "y", std::string(29, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WordKey key = WordKey::FromText(c.text);
    EXPECT_EQ(key.length(), c.kept.size());
    EXPECT_EQ(key.text(), c.kept);
    for (std::size_t i = c.kept.size(); i < 31; ++i) EXPECT_EQ(key.bytes[i], 0) << i;
  }
}

TEST(WordKeyTest, EqualOnlyForTheSameBytesAndLength) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"a", std::string("a\0", 2), false},  // trailing zero byte: another length
      {std::string(28, 'q') + "a", std::string(28, 'q') + "b", false},
      {std::string(29, 'q') + "a", std::string(29, 'q') + "b", true},  // both cut to 29
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(WordKey::FromText(c.a) == WordKey::FromText(c.b), c.equal);
  }
}

// Slot types of the alignments the table uses, and a wider one.
template <std::size_t Align>
struct alignas(Align) AlignedSlot {
  std::uint8_t bytes[Align];
};

template <class Slot>
void ExpectEveryTableAligned() {
  // Sizes on both sides of the 2 MiB from which tables go on huge pages;
  // several held at once, as one aligned by chance proves nothing.
  for (std::size_t bytes :
       {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{16384}, std::size_t{1} << 20,
        (std::size_t{2} << 20) - 64, std::size_t{2} << 20, std::size_t{5} << 20}) {
    const std::size_t n = (bytes + sizeof(Slot) - 1) / sizeof(Slot);
    TableAllocator<Slot> allocator;
    std::vector<Slot*> held;
    for (int k = 0; k < 16; ++k) {
      held.push_back(allocator.allocate(n));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(held.back()) % alignof(Slot), 0u)
          << n << " slots of " << sizeof(Slot) << " bytes, allocation " << k;
    }
    for (Slot* p : held) allocator.deallocate(p, n);
  }
}

// Every table is aligned to its slots, 64 bytes for a long one, whatever
// its size: a build for a CPU with wide vectors stores whole aligned slots.
TEST(TableAllocatorTest, EveryTableHasItsSlotsAlignment) {
  ExpectEveryTableAligned<AlignedSlot<16>>();
  ExpectEveryTableAligned<AlignedSlot<32>>();
  ExpectEveryTableAligned<AlignedSlot<64>>();
  ExpectEveryTableAligned<AlignedSlot<128>>();
}

// Slots made without a value read as zero, which is what a free slot is,
// at every size: below a huge page from memory given back dirty, above it
// as mapped. Made with a value, they hold it.
TEST(TableAllocatorTest, ZeroedSlotsReadAsZeroWhereverTheMemoryComesFrom) {
  using Slot = AlignedSlot<32>;
  for (std::size_t bytes : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    const std::size_t n = bytes / sizeof(Slot);
    for (int round = 0; round < 4; ++round) {
      // Dirty memory of the same size given back first, for the next to reuse.
      {
        std::vector<Slot, ZeroedTableAllocator<Slot>> dirty(n);
        for (Slot& slot : dirty) std::fill(std::begin(slot.bytes), std::end(slot.bytes), std::uint8_t{0xA5});
      }
      const std::vector<Slot, ZeroedTableAllocator<Slot>> fresh(n);
      ASSERT_TRUE(std::all_of(fresh.begin(), fresh.end(),
                              [](const Slot& slot) {
                                return std::all_of(std::begin(slot.bytes), std::end(slot.bytes),
                                                   [](std::uint8_t b) { return b == 0; });
                              }))
          << "round " << round;
    }
    Slot seven{};
    seven.bytes[5] = 7;
    const std::vector<Slot, ZeroedTableAllocator<Slot>> copies(n, seven);
    EXPECT_EQ(copies.front().bytes[5], 7);
    EXPECT_EQ(copies.back().bytes[5], 7);
  }
}

struct EnterCase {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::uint64_t>> rows;
};

std::vector<EnterCase> EnterCases() {
  return {
      {"nothing", {}, {}},
      {"one word", {"hello"}, {{"hello", 1}}},
      {"repeats", {"b", "a", "b", "c", "a"}, {{"b", 2}, {"a", 2}, {"c", 1}}},
      {"prefixes are other words", {"ab", "a", "abc", "a"}, {{"ab", 1}, {"a", 2}, {"abc", 1}}},
      {"bytes above 127 as they are",
       {"\220cole", "\202cole", "\220cole"},
       {{"\220cole", 2}, {"\202cole", 1}}},
      {"either side of 15 bytes, interleaved",
       {"abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmn", "abcdefghijklmnop", "abcdefghijklmno"},
       {{"abcdefghijklmno", 2}, {"abcdefghijklmnop", 2}, {"abcdefghijklmn", 1}}},
      {"the empty key is a word", {"", "a", ""}, {{"", 2}, {"a", 1}}},
      {"zero bytes count",
       {std::string("a\0", 2), "a", std::string("a\0", 2)},
       {{std::string("a\0", 2), 2}, {"a", 1}}},
  };
}

TEST(WordTableTest, RowsInFirstOccurrenceOrderWithCounts) {
  const std::vector<EnterCase> cases = EnterCases();

  for (std::uint64_t seed : {1u, 2u, 0xDEADBEEFu}) {
    for (const EnterCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      WordTable table(seed);
      std::uint64_t fresh = 0;
      for (const std::string& w : c.words)
        if (table.Enter(WordKey::FromText(w))) ++fresh;
      EXPECT_EQ(fresh, c.rows.size()) << "Enter says true once per new row";
      ASSERT_EQ(table.rows(), c.rows.size());
      for (std::uint64_t r = 1; r <= table.rows(); ++r) {
        EXPECT_EQ(table.wordText(r), c.rows[r - 1].first) << "row " << r;
        EXPECT_EQ(table.wordCount(r), c.rows[r - 1].second) << "row " << r;
      }
    }
  }
}

// A row of a table in parts comes back as it was packed, at the ends of
// the parts and of the refs, short and long.
TEST(TableInPartsTest, APartRowUnpacksAsItWasPacked) {
  const PlacedTable::Ref longest = PlacedTable::LongRef | (PlacedTable::LongRef - 1);
  const PartRow cases[] = {{0, 0}, {0, longest}, {1, 0}, {15, PlacedTable::LongRef}, {15, longest}, {255, 7}};
  for (const PartRow& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + ", " + std::to_string(c.ref));
    const PartRow back = PartRow::Unpack(c.Pack());
    EXPECT_EQ(back.part, c.part);
    EXPECT_EQ(back.ref, c.ref);
  }
}

// The same cases through a table in parts: each word added to its part
// with where it first occurs, the parts' rows put in the order of first
// places; then the words entered once more through the whole table. Rows,
// counts and order are those of one table.
TEST(WordTableTest, ATableInPartsHoldsTheRowsOfOneTable) {
  for (const EnterCase& c : EnterCases()) {
    for (unsigned partBits : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(1u << partBits) + " parts");
      const WordTable like(7);
      TableInParts whole(like, partBits);
      std::vector<std::pair<std::uint64_t, std::uint64_t>> placed;  // first place, PartRow packed
      for (std::size_t at = 0; at < c.words.size(); ++at) {
        const KeyWords key = KeyWords::Of(WordKey::FromText(c.words[at]));
        const std::uint64_t h = like.HashOf(key);
        const std::size_t p = whole.PartOf(h);
        whole.part(p).Add(key, whole.HashInPart(h), 1, at);
        EXPECT_TRUE(whole.part(p).CountIfKnown(key, whole.HashInPart(h))) << "just added, so known";
      }
      // The parts' words in the order of their first places, read in slot order.
      for (std::size_t p = 0; p < whole.parts(); ++p) {
        whole.part(p).ForEachWord(
            [&](PlacedTable::Ref ref, const KeyWords& /*key*/, std::uint64_t /*count*/, std::uint64_t at) {
              placed.emplace_back(at, PartRow{p, ref}.Pack());
            });
      }
      std::sort(placed.begin(), placed.end());
      std::vector<std::uint64_t> order;
      for (const auto& [at, row] : placed) order.push_back(row);
      whole.SetRowOrder(order);
      ASSERT_EQ(whole.rows(), c.rows.size());
      for (std::uint64_t r = 1; r <= whole.rows(); ++r) {
        EXPECT_EQ(whole.wordText(r), c.rows[r - 1].first) << "row " << r;
        // Each word was counted twice above: once added, once known.
        EXPECT_EQ(whole.wordCount(r), 2 * c.rows[r - 1].second) << "row " << r;
      }
      if (!c.words.empty()) {
        EXPECT_FALSE(whole.Enter(WordKey::FromText(c.words[0]))) << "a known word takes no row";
        EXPECT_EQ(whole.wordCount(1), 2 * c.rows[0].second + 1);
      }
      EXPECT_TRUE(whole.Enter(WordKey::FromText("a word of no case"))) << "a new word takes the next row";
      EXPECT_EQ(whole.wordText(whole.rows()), "a word of no case");
      EXPECT_EQ(whole.wordCount(whole.rows()), 1u);
      ExpectRowsReadAsOneByOne(whole);
    }
  }
}

// The most words that a table of a fixed size would hold.
constexpr std::size_t FixedTableWords = 26000;

// Both tables grow past their first size and the rows past the words of a
// fixed table, in order, each word still found again.
TEST(WordTableTest, GrowsPastCapacityAndFindsEveryRowAgain) {
  for (const auto key : {Key, MixedKey}) {
    for (std::size_t distinct : {FixedTableWords + 4000, std::size_t{200000}}) {
      SCOPED_TRACE(distinct);
      WordTable table(7);
      for (std::size_t i = 0; i < distinct; ++i) ASSERT_TRUE(table.Enter(WordKey::FromText(key(i)))) << i;
      for (std::size_t i = distinct; i-- > 0;) ASSERT_FALSE(table.Enter(WordKey::FromText(key(i)))) << i;
      ASSERT_EQ(table.rows(), distinct);
      for (std::size_t r = 1; r <= distinct; r += 997) {
        EXPECT_EQ(table.wordText(r), key(r - 1));
        EXPECT_EQ(table.wordCount(r), 2u);
      }
      EXPECT_EQ(table.wordText(distinct), key(distinct - 1));
      ExpectRowsReadAsOneByOne(table);
      // The same rows in parts, in the order they were made.
      TableInParts whole(table, 4);
      for (std::size_t i = 0; i < distinct; ++i) {
        const KeyWords k = KeyWords::Of(WordKey::FromText(key(i)));
        const std::uint64_t h = table.HashOf(k);
        whole.part(whole.PartOf(h)).Add(k, whole.HashInPart(h), i + 1, i);
      }
      // Placed once all are in: the parts grew meanwhile.
      std::vector<std::uint64_t> order;
      for (std::size_t i = 0; i < distinct; ++i) {
        const KeyWords k = KeyWords::Of(WordKey::FromText(key(i)));
        const std::uint64_t h = table.HashOf(k);
        const std::size_t p = whole.PartOf(h);
        order.push_back(PartRow{p, whole.part(p).Locate(k, whole.HashInPart(h))}.Pack());
      }
      whole.SetRowOrder(order);
      ASSERT_EQ(whole.rows(), distinct);
      EXPECT_EQ(whole.wordCount(distinct), distinct);
      ExpectRowsReadAsOneByOne(whole);
    }
  }
}

// A table given room for its words once holds them without moving: neither
// its slots nor the rows' order grow while they come, and the rows are
// those of a table that grew as they came.
TEST(WordTableTest, RoomReservedForTheWordsIsAllTheyTake) {
  for (const auto key : {Key, MixedKey}) {
    for (std::size_t distinct : {std::size_t{5000}, std::size_t{300000}}) {
      SCOPED_TRACE(distinct);
      WordTable table(3);
      const std::size_t longWords = key == MixedKey ? distinct / 3 + 1 : 0;
      ASSERT_TRUE(table.ReserveWords(distinct - longWords, longWords));
      const std::uint64_t held = table.memoryHeld();
      WordTable grown(3);
      for (std::size_t i = 0; i < distinct; ++i) {
        ASSERT_TRUE(table.Enter(WordKey::FromText(key(i)))) << i;
        grown.Enter(WordKey::FromText(key(i)));
      }
      EXPECT_EQ(table.growths(), 0u);
      EXPECT_EQ(table.memoryHeld(), held) << "nothing grew";
      EXPECT_GT(grown.growths(), 0u);
      ASSERT_EQ(table.rows(), grown.rows());
      for (std::size_t r = 1; r <= distinct; ++r) {
        ASSERT_EQ(table.wordText(r), grown.wordText(r)) << "row " << r;
        ASSERT_EQ(table.wordCount(r), 1u) << "row " << r;
      }
      ExpectRowsReadAsOneByOne(table);
    }
  }
}

// A table in parts of many rows is read on the threads that filled it, a
// range of rows each, and gives what reading row by row gives, on one
// thread, on a few and on more threads than the rows can keep busy.
TEST(WordTableTest, ATableInPartsOfManyRowsIsReadOnItsThreads) {
  const std::size_t distinct = 700000;
  const WordTable like(7);
  TableInParts whole(like, 4);
  std::vector<std::uint64_t> order;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < distinct; ++i) {
      const KeyWords k = KeyWords::Of(WordKey::FromText(MixedKey(i)));
      const std::uint64_t h = like.HashOf(k);
      const std::size_t p = whole.PartOf(h);
      if (pass == 0) {
        whole.part(p).Add(k, whole.HashInPart(h), i % 7 + 1, i);
      } else {
        order.push_back(PartRow{p, whole.part(p).Locate(k, whole.HashInPart(h))}.Pack());
      }
    }
  }
  whole.SetRowOrder(order);
  for (unsigned readers : {1u, 3u, 64u}) {
    SCOPED_TRACE(readers);
    whole.SetReaders(readers);
    ExpectRowsReadAsOneByOne(whole);
  }
}

// Keys that differ only in their last kept byte or in their length land in
// rows of their own whatever the seed.
TEST(WordTableTest, NearKeysStayApart) {
  std::vector<std::string> words;
  for (int b = 0; b < 256; ++b) words.push_back(std::string(28, 'z') + static_cast<char>(b));
  for (std::size_t n = 1; n <= 29; ++n) words.push_back(std::string(n, 'z'));
  for (std::uint64_t seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    WordTable table(seed);
    std::uint64_t fresh = 0;
    for (const std::string& w : words)
      if (table.Enter(WordKey::FromText(w))) ++fresh;
    // 29 z's is both the 'z' entry of the first list and the last of the
    // second; every other word is new.
    EXPECT_EQ(fresh, words.size() - 1);
    EXPECT_EQ(table.rows(), words.size() - 1);
    EXPECT_EQ(table.wordCount(static_cast<std::uint64_t>('z') + 1), 2u);
  }
}

// Enters Key(0), Key(1), ... until the table refuses one; returns how many
// it took.
std::size_t FillUntilRefused(WordTable& table, std::size_t most) {
  for (std::size_t i = 0; i < most; ++i) {
    try {
      table.Enter(WordKey::FromText(MixedKey(i)));
    } catch (const std::bad_alloc&) {
      return i;
    }
  }
  return most;
}

// A vocabulary past what the machine can give: the table refuses to grow
// past the budget, so that the run can end before the system ends it.
TEST(WordTableBudgetTest, AGrowthPastTheBudgetIsRefusedAndTheRowsStay) {
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::uint64_t bytesPerRow;
  };
  const Case cases[] = {
      {"8 MiB, nothing kept back", std::uint64_t{8} << 20, 0},
      {"8 MiB, 96 bytes a row kept back", std::uint64_t{8} << 20, 96},
      {"40 MiB, 96 bytes a row kept back", std::uint64_t{40} << 20, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(c.budget);
    WordTable table(11);
    table.SetBudget(budget, c.bytesPerRow);
    const std::size_t taken = FillUntilRefused(table, 2'000'000);
    ASSERT_LT(taken, 2'000'000u) << "the budget should run out";
    EXPECT_LE(table.memoryHeld(), c.budget);
    EXPECT_EQ(budget.left(), c.budget - table.memoryHeld());
    // What the table holds covers its slots (at most three quarters of
    // them in use, 24 or 40 bytes each), its row list (4 bytes a row) and
    // what is kept back.
    EXPECT_GE(table.memoryHeld(), taken * (24 * 4 / 3 + 4 + c.bytesPerRow));
    // A refused growth comes after the row that called for it, and leaves
    // every row found again.
    ASSERT_GE(table.rows(), taken);
    ASSERT_LE(table.rows(), taken + 1);
    for (std::size_t i = 0; i < table.rows(); i += 101) {
      ASSERT_FALSE(table.Enter(WordKey::FromText(MixedKey(i)))) << i;
      ASSERT_EQ(table.wordText(i + 1), MixedKey(i));
    }
  }
}

TEST(WordTableBudgetTest, TablesShareABudgetAndGiveItBackWhenTheyGo) {
  const std::uint64_t total = std::uint64_t{24} << 20;
  MemoryBudget budget(total);
  {
    WordTable first(1);
    first.SetBudget(budget, 0);
    WordTable second(2);
    second.SetBudget(budget, 0);
    const std::size_t a = FillUntilRefused(first, 100'000);
    EXPECT_EQ(a, 100'000u) << "room for 100000 words in the first table";
    const std::size_t b = FillUntilRefused(second, 2'000'000);
    EXPECT_LT(b, 2'000'000u);
    EXPECT_EQ(first.memoryHeld() + second.memoryHeld() + budget.left(), total);
    // A copy holds as much again, which is no longer there.
    EXPECT_THROW(WordTable{second}, std::bad_alloc);
    EXPECT_EQ(first.memoryHeld() + second.memoryHeld() + budget.left(), total);
    WordTable moved = std::move(second);
    EXPECT_EQ(first.memoryHeld() + moved.memoryHeld() + budget.left(), total);
  }
  EXPECT_EQ(budget.left(), total);
}

TEST(WordTableBudgetTest, ABudgetSmallerThanTheTableIsRefusedAtOnce) {
  WordTable table(5);
  MemoryBudget tiny(table.memoryHeld() - 1);
  EXPECT_THROW(table.SetBudget(tiny, 0), std::bad_alloc);
  EXPECT_EQ(tiny.left(), table.memoryHeld() - 1) << "a refusal takes nothing";
  MemoryBudget enough(table.memoryHeld());
  EXPECT_NO_THROW(table.SetBudget(enough, 0));
  EXPECT_EQ(enough.left(), 0u);
}

}  // namespace
}  // namespace quorvane
