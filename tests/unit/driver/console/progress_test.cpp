/*
 * Checks how progress figures are computed and how often they may be shown. PercentDone and
 * AmountDone are pure functions tested row by row. ProgressPacer keeps state between calls, so its
 * steps must run in order on one pacer. Times are passed in as offsets from a default SteadyTime,
 * so no test sleeps or reads a clock.
 */
#include "driver/console/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace quorvane {
namespace {

using std::chrono::milliseconds;

TEST(PercentDone, RoundsDownAndStopsAtAHundred) {
  // Near Max, done * 100 no longer fits in 64 bits. Max / 100 rounds down to just under one
  // percent, so one more is the least that gives 1.
  constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    int percent;
  } cases[] = {
      {0, 100, 0},     {37, 100, 37},      {999, 1000, 99},    {100, 100, 100},
      {150, 100, 100},  // the file grew while it was read
      {5, 0, 0},       {Max / 2, Max, 49}, {Max - 1, Max, 99}, {Max / 100 + 1, Max, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.done << " of " << c.total);
    EXPECT_EQ(PercentDone(c.done, c.total), c.percent);
  }
}

TEST(ProgressPacer, NothingInTheFirstSecondThenAFewTimesASecondWhenTheFigureChanges) {
  const SteadyTime start{};
  const struct {
    int at;  // milliseconds after the start
    std::uint64_t done;
    std::optional<int> shown;
  } steps[] = {
      {0, 0, std::nullopt}, {500, 10, std::nullopt},   {999, 19, std::nullopt},
      {1000, 20, 20},       {1100, 30, std::nullopt},  // too soon after the last
      {1250, 30, 30},       {1600, 30, std::nullopt},  // unchanged
      {1700, 31, 31},       {1800, 100, std::nullopt}, {1950, 100, 100},
  };
  // The interval runs from the last figure shown, not the last call: 31 passes at 1700, 450 ms
  // after 30 was shown, despite the call at 1600. Even 100 percent has to wait, from 1800 to 1950.
  ProgressPacer pacer;
  pacer.Start(start);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    EXPECT_EQ(pacer.Update(start + milliseconds(s.at), s.done, 100), s.shown);
  }
}

// Where no total is known, the bytes so far, in at most the 8 cells the
// progress has.
TEST(AmountDone, BytesInUnitsOfAThousandRoundedDown) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0 kB"},
      {999, "0 kB"},
      {640999, "640 kB"},
      {999999, "999 kB"},
      {1000000, "1 MB"},
      {12345678, "12 MB"},
      {99999999999, "99999 MB"},  // the longest
      {100000000000, "100 GB"},
      {std::uint64_t{5} << 40, "5497 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(AmountDone(c.bytes), c.shown);
    EXPECT_LE(std::string(c.shown).size(), 8U);
  }
}

TEST(ProgressPacer, AGrowingFigureIsDueAtMostEveryIntervalAfterTheFirstSecond) {
  const SteadyTime start{};
  ProgressPacer pacer;
  pacer.Start(start);
  EXPECT_FALSE(pacer.Due(start + milliseconds(900), 5));
  EXPECT_TRUE(pacer.Due(start + milliseconds(1000), 6));
  EXPECT_FALSE(pacer.Due(start + milliseconds(1100), 7));
  // The 7 refused at 1100 left no trace: 6 is still the figure compared against.
  EXPECT_FALSE(pacer.Due(start + milliseconds(1300), 6)) << "the figure shown";
  EXPECT_TRUE(pacer.Due(start + milliseconds(1300), 8));
}

TEST(ProgressPacer, TheFirstUpdateStartsAStepNotStarted) {
  ProgressPacer pacer;
  EXPECT_FALSE(pacer.started());
  EXPECT_EQ(pacer.Update(SteadyTime{} + milliseconds(5000), 50, 100), std::nullopt);
  EXPECT_TRUE(pacer.started());
  // The 50 passed at 5000 was not shown, so it does not count as unchanged here.
  EXPECT_EQ(pacer.Update(SteadyTime{} + milliseconds(6000), 50, 100), 50);
}

}  // namespace
}  // namespace quorvane
