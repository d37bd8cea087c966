/*
 * Checks the percentage arithmetic and the pacing that decides when a progress figure is shown.
 * The pacer is fed made-up clock times instead of reading a clock, so no test sleeps, and it
 * answers with a figure or nullopt.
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
  // Max / 2 times 100 overflows 64 bits, so a plain done * 100 / total would give 0 instead of 49
  // there.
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
  // One pacer lives through all the rows, so an answer depends on what was last shown: after 31 at
  // 1700, the 100 is held back at 1800 and comes at 1950, 250 ms later.
  ProgressPacer pacer;
  pacer.Start(start);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    EXPECT_EQ(pacer.Update(start + milliseconds(s.at), s.done, 100), s.shown);
  }
}

TEST(ProgressPacer, TheFirstUpdateStartsAStepNotStarted) {
  ProgressPacer pacer;
  EXPECT_FALSE(pacer.started());
  // This call sets the start to 5000, so the waiting second ends at 6000; 50 is shown then because
  // it was withheld here.
  EXPECT_EQ(pacer.Update(SteadyTime{} + milliseconds(5000), 50, 100), std::nullopt);
  EXPECT_TRUE(pacer.started());
  EXPECT_EQ(pacer.Update(SteadyTime{} + milliseconds(6000), 50, 100), 50);
}

}  // namespace
}  // namespace quorvane
