// One thread's words: counted in a table of its own or handed to the
// shared words, they come out as the rows of one table, in the order of
// their first occurrence.

#include "analysis/shared_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/word_rows.h"
#include "support/mapped_data.h"

namespace quorvane {
namespace {

KeyWords KeyOf(const std::string& word) { return KeyWords::Of(WordKey::FromText(word)); }

// The rows of `got` against those of one table fed `words` in order.
std::string DifferencesFromOneTable(const std::vector<std::string>& words, WordRows got) {
  WordTable want(7);
  for (const std::string& w : words) want.Enter(KeyOf(w));
  if (want.rows() != got.rows())
    return "rows " + std::to_string(got.rows()) + ", want " + std::to_string(want.rows());
  for (std::uint64_t r = 1; r <= want.rows(); ++r) {
    if (want.wordText(r) != got.wordText(r) || want.wordCount(r) != got.wordCount(r)) {
      return "row " + std::to_string(r) + ": " + std::string(got.wordText(r)) + " x" +
             std::to_string(got.wordCount(r)) + ", want " + std::string(want.wordText(r)) + " x" +
             std::to_string(want.wordCount(r));
    }
  }
  return "";
}

TableInParts TakeInOrderHere(SharedWords& shared) {
  return shared.TakeInOrder([](std::size_t n, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < n; ++i) task(i);
  });
}

// A text whose words the table of its own mostly misses makes the thread
// pass that table by, and a text of the words it holds brings it back;
// the rows are the same all the while.
TEST(WorkerWordsTest, ATableThatFindsFewWordsIsPassedByForAWhile) {
  const WordTable like(7);
  SharedWords shared(like);
  WorkerWords words(like, shared, 1000);
  std::vector<std::string> text;
  std::uint64_t start = 0;
  const auto add = [&](const std::string& w) {
    const KeyWords key = KeyOf(w);
    words.Add(key, words.hasher()(key), start);
    start += w.size() + 1;
    text.push_back(w);
  };
  const auto common = [](std::size_t i) { return "w" + std::to_string(i % 500); };
  for (std::size_t i = 0; i < 100000; ++i) add(common(i));
  EXPECT_FALSE(words.passingBy()) << "a table that holds every word";
  // Four words of five new ones: the table finds too few.
  for (std::size_t i = 0; i < 100000; ++i) add(i % 5 == 0 ? common(i) : "v" + std::to_string(i));
  EXPECT_TRUE(words.passingBy()) << "a table that misses four words of five";
  for (std::size_t i = 0; i < 1200000; ++i) add(common(i * 7));
  EXPECT_FALSE(words.passingBy()) << "tried again, it holds the words";
  words.Flush();
  EXPECT_EQ(DifferencesFromOneTable(text, TakeInOrderHere(shared)), "");
}

// Words handed on by several threads, in turns, into the fewest blocks
// there can be: the blocks fill, are counted and filled again many times
// before the end, and the rows are still those of one table. A text of
// words that nearly all fall into one part is counted the same, and so
// are words longer than 15 bytes and own tables that hold two words of
// three, whose first places and counts go on apart.
// Blocks come a few at a time where they are many beside what the threads
// can hold at once, one at a time where they are not, and none once all
// are taken and none waits to be counted; given back, they come again.
TEST(SharedWordsTest, BlocksAreTakenAFewAtATimeOnlyWhereThereAreMany) {
  const auto length = [](const HandedBlock* list) {
    std::size_t n = 0;
    for (; list != nullptr; list = list->next) {
      EXPECT_EQ(list->fill, 0u);
      ++n;
    }
    return n;
  };
  const WordTable like(7);
  const std::size_t parts = std::size_t{1} << SharedWords::PartBits;
  struct Case {
    std::size_t blocks;
    std::size_t got;
  };
  // With one thread joined, the threads hold 2 * parts at once; taken 8 at
  // a time, 2 * (parts + 8).
  const Case cases[] = {{0, 8}, {1000, 8}, {2 * (parts + 8), 8}, {2 * (parts + 8) - 1, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    SharedWords shared(like, c.blocks);
    shared.Join();
    HandedBlock* first = shared.TakeBlocks(8);
    EXPECT_EQ(length(first), c.got);
    // As many as the default memory holds are not all taken here.
    if (c.blocks == 0) continue;
    // The rest, until none is left.
    std::vector<HandedBlock*> taken{first};
    std::size_t all = c.got;
    while (HandedBlock* more = shared.TakeBlocks(8)) {
      all += length(more);
      taken.push_back(more);
    }
    EXPECT_EQ(all, std::max(c.blocks, 2 * parts)) << "every block there may be, and no more";
    for (HandedBlock* list : taken) shared.Return(list);
    EXPECT_EQ(length(shared.TakeBlocks(1)), 1u) << "given back, they come again";
  }
}

TEST(SharedWordsTest, BlocksCountedAgainAndAgainGiveTheRowsOfOneTable) {
  const WordTable like(7);
  const auto anyWord = [](std::size_t i) { return "w" + std::to_string(i * 7919 % 30011); };
  // Words of part 0 but for one in fifty.
  std::vector<std::string> ofPartZero;
  for (std::size_t i = 0; ofPartZero.size() < 3000; ++i) {
    const std::string w = "p" + std::to_string(i);
    const bool zero = like.HashOf(KeyOf(w)) >> (64 - SharedWords::PartBits) == 0;
    if (zero || i % 50 == 0) ofPartZero.push_back(w);
  }
  struct Case {
    const char* name;
    std::function<std::string(std::size_t)> word;
    std::size_t blocks;
    std::uint64_t ownRows;
  };
  const auto someLong = [&anyWord](std::size_t i) {
    return i % 3 == 0 ? "longer-than-fifteen-" + anyWord(i) : anyWord(i);
  };
  const Case cases[] = {
      {"every part, fewest blocks", anyWord, 1, 0},
      {"every part, own tables of a few words", anyWord, 1, 3},
      {"every part, own tables of two words of three", anyWord, 1, 20000},
      {"longer words, fewest blocks", someLong, 1, 0},
      {"longer words, own tables of two words of three", someLong, 0, 20000},
      {"one part, fewest blocks", [&](std::size_t i) { return ofPartZero[i * 31 % ofPartZero.size()]; }, 1,
       0},
      {"one part, many blocks", [&](std::size_t i) { return ofPartZero[i * 31 % ofPartZero.size()]; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedWords shared(like, c.blocks);
    std::vector<std::unique_ptr<WorkerWords>> threads;
    for (int t = 0; t < 3; ++t) threads.push_back(std::make_unique<WorkerWords>(like, shared, c.ownRows));
    std::vector<std::string> text;
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < 200000; ++i) {
      // A thread at a time for a stretch, as segments go.
      WorkerWords& words = *threads[i / 5000 % threads.size()];
      const std::string w = c.word(i);
      const KeyWords key = KeyOf(w);
      words.Add(key, words.hasher()(key), start);
      start += w.size() + 1;
      text.push_back(w);
    }
    for (auto& words : threads) words->Flush();
    if (c.blocks != 0) {
      EXPECT_GT(shared.countedEarly(), 5u) << "counted before the end, again and again";
    }
    EXPECT_EQ(DifferencesFromOneTable(text, TakeInOrderHere(shared)), "");
  }
}

// The text of a key as KeyWords lays it out.
std::string TextOf(const KeyWords& k) {
  std::array<std::uint64_t, 4> w{k.w0, k.w1, k.w2, k.w3};
  std::array<char, 32> bytes{};
  std::memcpy(bytes.data(), w.data(), 32);
  const std::size_t length = static_cast<std::uint8_t>(bytes[k.IsShort() ? 15 : 31]);
  return {bytes.data(), length};
}

// A thread's own table of any room keeps the words it took with their
// counts, counts only those, and says when it has no room for another;
// words too long for the short slots have room of their own. Its room is
// at least what it was made for, rounded up to its slots.
TEST(OwnTableTest, HoldsWhatItsRoomAllowsAndCountsOnlyThat) {
  const WordTable like(7);
  const WordTable::Hasher hash = like.hasher();
  const auto shortWord = [](std::size_t i) { return "s" + std::to_string(i); };
  const auto longWord = [](std::size_t i) { return "longer-than-fifteen-" + std::to_string(i); };
  struct Case {
    std::uint64_t room;
    std::function<std::string(std::size_t)> word;
  };
  const Case cases[] = {{1, shortWord},   {3, shortWord},   {5, longWord},
                        {700, shortWord}, {768, shortWord}, {1000, longWord}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.room) + " words, " + c.word(0));
    OwnTable own(c.room, hash, nullptr);
    EXPECT_GE(own.room(), c.room);
    std::map<std::string, std::uint64_t> taken;
    std::size_t full = 0;
    for (std::size_t i = 0; i < 4000; ++i) {
      const std::string w = c.word(i * 7 % 1500);
      const KeyWords k = KeyOf(w);
      switch (own.Add(k, hash(k))) {
        case OwnTable::Added::New:
          EXPECT_FALSE(taken.contains(w));
          taken[w] = 1;
          break;
        case OwnTable::Added::Counted:
          ASSERT_TRUE(taken.contains(w));
          ++taken[w];
          break;
        case OwnTable::Added::Full:
          EXPECT_FALSE(taken.contains(w));
          EXPECT_FALSE(own.CountIfKnown(k, hash(k)));
          ++full;
          break;
      }
    }
    EXPECT_LE(taken.size(), own.room());
    EXPECT_GT(full, 0u) << "more different words than room";
    std::map<std::string, std::uint64_t> held;
    own.ForEachWord([&](const KeyWords& k, std::uint64_t count) { held[TextOf(k)] = count; });
    EXPECT_EQ(held, taken);
  }
}

// A table is made once for its room: it keeps every word and its count up
// to that room, with no more memory (its long words' table growing into
// the room it has), its budget taken for the whole room
// at once, and a budget short of that leaves it unmade with nothing
// taken. Tables made in one space each keep their own words there; one
// that finds the space full has memory of its own.
TEST(OwnTableTest, IsMadeOnceForItsRoomInItsSpaceOrItsOwnMemory) {
  const WordTable like(11);
  const WordTable::Hasher hash = like.hasher();
  const auto word = [](std::size_t table, std::size_t i) {
    const std::string w = std::to_string(table) + "w" + std::to_string(i);
    return i % 20 == 0 ? "longer-than-fifteen-" + w : w;
  };
  // Each word twice; what it holds against what it took.
  const auto fill = [&](OwnTable& own, std::size_t table, std::size_t words) {
    std::map<std::string, std::uint64_t> taken;
    for (std::size_t round = 1; round <= 2; ++round) {
      for (std::size_t i = 0; i < words; ++i) {
        const KeyWords k = KeyOf(word(table, i));
        const OwnTable::Added added = own.Add(k, hash(k));
        if (added == OwnTable::Added::Full) continue;
        EXPECT_EQ(added, round == 1 ? OwnTable::Added::New : OwnTable::Added::Counted) << word(table, i);
        ++taken[word(table, i)];
      }
    }
    std::map<std::string, std::uint64_t> held;
    own.ForEachWord([&](const KeyWords& k, std::uint64_t count) { held[TextOf(k)] = count; });
    EXPECT_EQ(held, taken);
    return taken.size();
  };
  const std::uint64_t whole = OwnTable::BytesFor(OwnTable::MostWords);
  EXPECT_GE(whole, OwnTable::MostWords * 24);
  MemoryBudget exact(whole);
  {
    OwnTable own(OwnTable::MostWords, hash, &exact);
    EXPECT_EQ(exact.left(), 0u) << "the whole room taken at once";
    // One word in twenty long: 57000 short ones for its room, and the 3000
    // long ones for the room their table grows to.
    const std::size_t kept = fill(own, 0, 60000);
    EXPECT_EQ(kept, OwnTable::MostWords + 3000) << "no room past its own, every long word held";
  }
  EXPECT_EQ(exact.left(), whole);
  MemoryBudget tight(whole - 1);
  EXPECT_THROW(OwnTable(OwnTable::MostWords, hash, &tight), std::bad_alloc);
  EXPECT_EQ(tight.left(), whole - 1);

  OwnTableSpace space;
  space.Map(2 * OwnTable::SpaceFor(1000));
  std::vector<OwnTable> tables;
  for (std::size_t t = 0; t < 3; ++t) tables.emplace_back(1000, hash, nullptr, &space);
  EXPECT_EQ(space.Take(1), nullptr) << "two tables fill the space";
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE("table " + std::to_string(t));
    EXPECT_EQ(fill(tables[t], t, tables[t].room()), tables[t].room());
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::size_t held = 0;
    tables[t].ForEachWord([&](const KeyWords& k, std::uint64_t count) {
      held += TextOf(k).find(std::to_string(t) + "w") != std::string::npos && count == 2 ? std::size_t{1}
                                                                                         : std::size_t{0};
    });
    EXPECT_EQ(held, tables[t].room()) << "table " << t << " holds only its own words";
  }
  // A table through with its words gives its pages in the space back at
  // once, but for those it shares with the next; the others keep theirs.
  const std::uint64_t mapped = testing::MappedData();
  tables[0].GiveBackSpace();
  EXPECT_GE(mapped - std::min(mapped, testing::MappedData()), OwnTable::SpaceFor(1000) - 8192);
  tables[2].GiveBackSpace();
  std::size_t words = 0;
  tables[1].ForEachWord([&](const KeyWords& /*k*/, std::uint64_t /*count*/) { ++words; });
  tables[2].ForEachWord([&](const KeyWords& /*k*/, std::uint64_t /*count*/) { ++words; });
  EXPECT_EQ(words, tables[1].room() + tables[2].room());
}

// The rows of the shared words come in the order of their first places,
// wherever those fall against the cuts that the first part's rows make
// into ranges to be put in order apart: with no ranges but one, with the
// most there are, with the other parts' rows all in the first range or the
// last, or next to every cut; parts of many rows, whose places come in
// any order over all their bits. Each word's count comes in two, its first
// place in the second, and the counts come in no order; the ranges are put
// in order backwards on one thread, or each on a thread of its own. The
// rows' lengths are read in order as their slots give them.
TEST(SharedWordsTest, RowsComeInTheOrderOfTheirFirstPlacesAcrossTheRangeCuts) {
  using Place = std::function<std::uint64_t(std::size_t)>;
  struct Case {
    const char* name;
    std::size_t inFirstPart;
    std::size_t inOthers;
    // Where the i-th word of the first part, and of the others, first starts.
    Place firstPart;
    Place others;
  };
  const Place even = [](std::size_t i) { return 10 * i; };
  const Place odd = [](std::size_t i) { return 6 * i + 1; };
  const Case cases[] = {
      {"no rows", 0, 0, even, odd},
      {"none in the first part: one range", 0, 200, even, odd},
      {"seven in the first part: one range", 7, 200, even, odd},
      {"eight in the first part: two ranges", 8, 200, even, odd},
      {"the first part alone", 300, 0, even, odd},
      {"a thousand in the first part: the most ranges", 1000, 6000, even, odd},
      {"the others all before the first cut", 100, 500, [](std::size_t i) { return 1000000 + 2 * i; }, odd},
      {"the others all after the last cut, to the last place there is", 100, 500, even,
       [](std::size_t i) { return UINT64_MAX - 1 - 2 * i; }},
      {"the others next to every cut", 200, 400, [](std::size_t i) { return 10 * i + 5; },
       [](std::size_t i) { return 10 * (i / 2) + (i % 2 == 0 ? 4 : 6); }},
      // Parts past the size sorted by comparison: their places in digits.
      {"many rows a part, places backwards in two digits", 5000, 40000,
       [](std::size_t i) { return 2 * (100000 - i); }, [](std::size_t i) { return 2 * (200000 - i) + 1; }},
      {"many rows a part, places scattered over every digit", 5000, 40000,
       [](std::size_t i) { return (i * 0x9E3779B97F4A7C15) << 1; },
       [](std::size_t i) { return (i * 0x9E3779B97F4A7C15) << 1 | 1; }},
  };
  const ForEachTask backwards = [](std::size_t n, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = n; i-- > 0;) task(i);
  };
  const ForEachTask onThreads = [](std::size_t n, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back(task, i);
    for (std::thread& t : threads) t.join();
  };
  for (const Case& c : cases) {
    for (const ForEachTask* forEach : {&backwards, &onThreads}) {
      SCOPED_TRACE(std::string(c.name) + (forEach == &backwards ? ", backwards" : ", on threads"));
      const WordTable like(7);
      SharedWords shared(like);
      struct Word {
        std::string text;
        std::uint64_t count;
        std::uint64_t firstAt;
      };
      std::vector<Word> words;
      std::size_t first = 0;
      std::size_t other = 0;
      for (std::size_t n = 0; first < c.inFirstPart || other < c.inOthers; ++n) {
        const std::string text = "w" + std::to_string(n);
        const bool inFirst = shared.PartOf(shared.hasher()(KeyOf(text))) == 0;
        if (inFirst && first < c.inFirstPart) words.push_back({text, 2 + n % 5, c.firstPart(first++)});
        if (!inFirst && other < c.inOthers) words.push_back({text, 2 + n % 5, c.others(other++)});
      }
      // A later occurrence first, then the rest of the count from the first place.
      std::vector<PlacedCount> counts;
      for (const Word& w : words) {
        counts.push_back({KeyOf(w.text), 1, w.firstAt + 1});
        counts.push_back({KeyOf(w.text), w.count - 1, w.firstAt});
      }
      std::mt19937_64 rng(99);
      std::shuffle(counts.begin(), counts.end(), rng);
      for (const PlacedCount& count : counts) shared.Add(count);

      TableInParts got = shared.TakeInOrder(*forEach);
      std::sort(words.begin(), words.end(),
                [](const Word& a, const Word& b) { return a.firstAt < b.firstAt; });
      ASSERT_EQ(got.rows(), words.size());
      for (std::uint64_t r = 1; r <= got.rows(); ++r) {
        const Word& want = words[r - 1];
        ASSERT_EQ(got.wordText(r), want.text) << "row " << r << ", first at " << want.firstAt;
        ASSERT_EQ(got.wordCount(r), want.count) << want.text;
      }
      // The lengths kept in row order read as the slots give them, and a
      // word entered afterwards has its length kept too.
      got.Enter(WordKey::FromText("a word entered after the order"));
      std::vector<std::uint64_t> lengths(got.rows());
      std::vector<std::uint64_t> rowCounts(got.rows());
      got.ReadRows(lengths, {});
      for (std::uint64_t r = 1; r <= got.rows(); ++r) ASSERT_EQ(lengths[r - 1], got.wordText(r).size()) << r;
      got.ReadRows(lengths, rowCounts);
      for (std::uint64_t r = 1; r <= got.rows(); ++r) {
        ASSERT_EQ(lengths[r - 1], got.wordText(r).size()) << r;
        ASSERT_EQ(rowCounts[r - 1], got.wordCount(r)) << r;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
