// Which way a file is read: the one decision, from its size, its kind and
// the cores there are, and the segments the threads read.

#include "analysis/intake_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(IntakePlanTest, OnePathForEachSizeKindAndCores) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  struct Case {
    std::uint64_t size;
    bool regular;
    unsigned cores;
    IntakePath path;
    unsigned threads;
  };
  const Case cases[] = {
      {30, true, 15, IntakePath::InStep, 1},
      {BlockSize, true, 15, IntakePath::InStep, 1},  // one block is read as that block
      {BlockSize + 1, true, 15, IntakePath::InStep, 1},
      {ReadAheadFrom - 1, true, 15, IntakePath::InStep, 1},
      {ReadAheadFrom - 1, false, 15, IntakePath::InStep, 1},
      // A regular file is read ahead nowhere: the reading thread, woken by
      // the scan, would take turns with it on its core.
      {ReadAheadFrom, true, 15, IntakePath::InStep, 1},
      {ReadAheadFrom, true, 2, IntakePath::InStep, 1},
      {ReadAheadFrom, false, 2, IntakePath::ReadAhead, 1},
      {ReadAheadFrom, false, 1, IntakePath::InStep, 1},
      {ThreadsFrom - 1, true, 15, IntakePath::InStep, 1},
      {ThreadsFrom - 1, false, 15, IntakePath::ReadAhead, 1},
      {ThreadsFrom, true, 1, IntakePath::InStep, 1},
      {ThreadsFrom, true, 2, IntakePath::InStep, 1},
      {ThreadsFrom, true, 3, IntakePath::Threads, 3},
      {TwoCoreThreadsFrom - 1, true, 2, IntakePath::InStep, 1},
      {TwoCoreThreadsFrom, true, 2, IntakePath::Threads, 2},
      {ThreadsFrom, true, 15, IntakePath::Threads, 10},  // no more threads than segments
      {ThreadsFrom, false, 15, IntakePath::ReadAhead, 1},
      {250 * MiB, true, 2, IntakePath::Threads, 2},
      {250 * MiB, true, 15, IntakePath::Threads, 15},
      {250 * MiB, true, 64, IntakePath::Threads, 64},
      {250 * MiB, false, 15, IntakePath::ReadAhead, 1},
      {std::uint64_t{1} << 40, true, 15, IntakePath::Threads, 15},
      // A pipe or a terminal, read to its end.
      {UnknownSize, false, 15, IntakePath::ReadAhead, 1},
      {UnknownSize, false, 1, IntakePath::InStep, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + (c.regular ? "regular" : "not regular") + ", " +
                 std::to_string(c.cores) + " cores");
    const IntakePlan plan = PlanIntake(c.size, c.regular, c.cores);
    EXPECT_EQ(plan.path, c.path) << plan.why;
    EXPECT_EQ(plan.threads, c.threads) << plan.why;
    EXPECT_FALSE(plan.why.empty());
    if (plan.path == IntakePath::Threads) {
      EXPECT_LE(plan.threads, PlanSegments(c.size, c.cores).size());
      // The segments the threads read are the ones planned for their number.
      EXPECT_EQ(plan.starts, PlanSegments(c.size, plan.threads));
    } else {
      EXPECT_TRUE(plan.starts.empty());
    }
  }
}

// What a sample of the text's first words shows counts where threads
// would read: a text of a large vocabulary below 64 MiB or on fewer than
// four cores, or of nearly all new words on fewer than six, is read in
// step on one thread, as threads would cost more.
TEST(IntakePlanTest, ADenseVocabularyTakesThreadsOnlyWhereTheyPay) {
  constexpr std::uint64_t MB = 1000000;
  struct Case {
    const char* name;
    std::uint64_t size;
    unsigned cores;
    double newWordShare;
    IntakePath path;
  };
  const Case cases[] = {
      {"9.5 MB of a million different words, two cores", 9500000, 2, 0.98, IntakePath::InStep},
      {"9.5 MB of a million different words, fifteen cores", 9500000, 15, 0.98, IntakePath::InStep},
      {"9.5 MB of English, two cores", 9500000, 2, 0.1, IntakePath::InStep},
      {"9.5 MB of English, three cores", 9500000, 3, 0.1, IntakePath::Threads},
      {"100 MB of 712000 different words, two cores", 100 * MB, 2, 0.6, IntakePath::InStep},
      {"100 MB of 712000 different words, three cores", 100 * MB, 3, 0.6, IntakePath::InStep},
      {"100 MB of 712000 different words, four cores", 100 * MB, 4, 0.6, IntakePath::Threads},
      {"just below the large share, two cores", 100 * MB, 2, LargeVocabularyShare - 0.01,
       IntakePath::Threads},
      {"9.5 MB, the sample unknown", 9500000, 3, 0, IntakePath::Threads},
      {"16 MB of 712000 different words' text, fifteen cores", 16 * MB, 15, 0.6, IntakePath::InStep},
      {"64 MB of it, fifteen cores", 64 * MB, 15, 0.6, IntakePath::InStep},
      {"just below the large share, 9.5 MB, fifteen cores", 9500000, 15, LargeVocabularyShare - 0.01,
       IntakePath::Threads},
      {"200 MB of 5 million different words, fifteen cores", 200 * MB, 15, 0.98, IntakePath::Threads},
      {"200 MB of 5 million different words, six cores", 200 * MB, DenseThreadsCores, 0.98,
       IntakePath::Threads},
      {"200 MB of 5 million different words, four cores", 200 * MB, 4, 0.98, IntakePath::InStep},
      {"200 MB of 5 million different words, two cores", 200 * MB, 2, 0.98, IntakePath::InStep},
      {"just below the dense share, four cores", 200 * MB, 4, DenseVocabularyShare - 0.01,
       IntakePath::Threads},
      {"at the size and the cores", LargeThreadsFrom, LargeThreadsCores, 0.6, IntakePath::Threads},
      {"a byte short", LargeThreadsFrom - 1, LargeThreadsCores, 0.6, IntakePath::InStep},
      {"a core short", LargeThreadsFrom, LargeThreadsCores - 1, 0.6, IntakePath::InStep},
      {"at the share, the size and the cores", LargeThreadsFrom, LargeThreadsCores, LargeVocabularyShare,
       IntakePath::Threads},
      {"at the share, a byte short", LargeThreadsFrom - 1, LargeThreadsCores, LargeVocabularyShare,
       IntakePath::InStep},
      {"nearly all new at the size and the cores", LargeThreadsFrom, DenseThreadsCores, DenseVocabularyShare,
       IntakePath::Threads},
      {"nearly all new, a core short", LargeThreadsFrom, DenseThreadsCores - 1, DenseVocabularyShare,
       IntakePath::InStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IntakePlan plan = PlanIntake(c.size, true, c.cores, c.newWordShare);
    EXPECT_EQ(plan.path, c.path) << plan.why;
    EXPECT_FALSE(plan.why.empty());
  }
}

// The words the threads expect, foretold from the sample's halves: a
// power of the length, 3/4 at most where nearly every word is new and less
// where fewer are, never more than a word each two bytes; none where the
// vocabulary is not large or the sample tells nothing. The file is 2^20
// times the sample, or 16 times.
TEST(IntakePlanTest, TheWordsExpectedAreForetoldFromTheSample) {
  constexpr std::uint64_t Long = std::uint64_t{PlanSampleBytes} << 20;
  struct Case {
    const char* name;
    SampleVocabulary sample;
    std::uint64_t size;
    std::uint64_t words;
  };
  const Case cases[] = {
      // The halves show a power near 1: taken as 3/4, 2^15 times the rows.
      {"nearly all new", {1000, 980, 2000, 1930, 0}, Long, 1930 * (std::uint64_t{1} << 15)},
      // A power of 0.81 shown: taken as 0.6, 2^12 times the rows.
      {"a large vocabulary", {1000, 800, 2000, 1400, 0}, Long, 1400 * (std::uint64_t{1} << 12)},
      {"at the large share", {1000, 600, 2000, 1000, 0}, Long, 1000 * (std::uint64_t{1} << 12)},
      {"below it", {1000, 600, 2000, 999, 0}, Long, 0},
      {"a word each two bytes at most",
       {200000, 196000, 400000, 386000, 0},
       16 * PlanSampleBytes,
       8 * PlanSampleBytes},
      {"no word in the second half", {1000, 980, 1000, 980, 0}, Long, 0},
      {"no word in the first half", {0, 0, 1000, 980, 0}, Long, 0},
      {"no sample", {}, Long, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t words = WordsToExpect(c.sample, c.size);
    EXPECT_NEAR(static_cast<double>(words), static_cast<double>(c.words),
                static_cast<double>(c.words) / 1000);
  }
}

TEST(IntakePlanTest, SegmentsStartAtZeroAndRiseInWholeChunks) {
  for (std::uint64_t size :
       {std::uint64_t{1}, std::uint64_t{5} << 20, std::uint64_t{250} << 20, std::uint64_t{1} << 40}) {
    for (unsigned threads : {1u, 2u, 15u, 64u}) {
      const std::vector<std::uint64_t> starts = PlanSegments(size, threads);
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      ASSERT_FALSE(starts.empty());
      EXPECT_EQ(starts[0], 0u);
      for (std::size_t k = 1; k < starts.size(); ++k) {
        EXPECT_GT(starts[k], starts[k - 1]);
        EXPECT_EQ(starts[k] % ChunkSize, 0u);
        EXPECT_LT(starts[k], size);
      }
      // A few a thread, where the file is large enough, and no segment too
      // long for the progress and the balance of the threads.
      if (size >= (std::uint64_t{250} << 20)) {
        EXPECT_GE(starts.size(), std::min<std::uint64_t>(4 * threads, 50));
      }
      if (starts.size() > 1) {
        EXPECT_LE(starts[1], 640 * ChunkSize);
      }
    }
  }
}

// The words a thread's share is expected to hold: the sample's different
// words grown by the power its two halves show, and never more than the
// bytes can hold.
TEST(ExpectedWordsTest, GrowsAsTheSamplesHalvesShow) {
  constexpr std::uint64_t S = PlanSampleBytes;
  struct Case {
    const char* name;
    SampleVocabulary sample;
    std::uint64_t bytes;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"no new words in the second half", {1000, 50, 2000, 50}, 40 * S, 50},
      {"every word new: as the bytes", {1000, 1000, 2000, 2000}, 4 * S, 8000},
      {"as the root of the words", {1000, 100, 4000, 200}, 16 * S, 800},
      {"fewer bytes than the sample", {1000, 300, 2000, 500}, S / 2, 500},
      {"no words", {0, 0, 0, 0}, 40 * S, 0},
      {"no words in the first half", {0, 0, 100, 80}, 40 * S, 80},
      {"never more words than the bytes hold", {S, S, 2 * S, 2 * S}, 4 * S, 2 * S + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = static_cast<double>(ExpectedWords(c.sample, c.bytes));
    EXPECT_NEAR(got, static_cast<double>(c.expected), 1.0);
  }
}

}  // namespace
}  // namespace quorvane
