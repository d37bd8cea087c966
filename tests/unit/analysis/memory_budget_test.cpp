#include "analysis/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// A limit learnt later is asked for only once the tables have taken more
// than the threshold; from then on the budget is the lower of both, and
// what it cut beyond what was left is paid back first.
TEST(MemoryBudget, ALimitLearntLaterCountsFromTheThresholdOn) {
  struct Step {
    bool take;  // else give
    std::uint64_t bytes;
    bool taken;  // for a take
    std::uint64_t left;
  };
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint64_t later;
    std::vector<Step> steps;
    int asked;  // times the later limit was asked for
  };
  const Case cases[] = {
      {"below the threshold the later limit is not asked for",
       100,
       10,
       {{true, 30, true, 70}, {true, 20, true, 50}, {false, 50, false, 100}},
       0},
      {"past it, what was taken beyond the later limit is owed",
       100,
       10,
       {{true, 40, true, 60},
        {true, 20, false, 0},
        {false, 40, false, 10},
        {true, 10, true, 0},
        {true, 1, false, 0}},
       1},
      {"a later limit above the budget changes nothing",
       100,
       1000,
       {{true, 60, true, 40}, {true, 40, true, 0}, {true, 1, false, 0}},
       1},
      {"a later limit within what is left cuts it",
       100,
       80,
       {{true, 10, true, 90}, {true, 45, true, 25}, {false, 55, false, 80}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(c.size);
    int asked = 0;
    budget.LearnLater(
        [&] {
          ++asked;
          return c.later;
        },
        50);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (s.take) {
        EXPECT_EQ(budget.Take(s.bytes), s.taken);
      } else {
        budget.Give(s.bytes);
      }
      EXPECT_EQ(budget.left(), s.left);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(MemoryBudget, AnUnlimitedBudgetIsLimitedByWhatItLearnsLater) {
  MemoryBudget budget(MemoryBudget::Unlimited);
  budget.LearnLater([] { return std::uint64_t{100}; }, 10);
  EXPECT_TRUE(budget.Take(8));
  EXPECT_TRUE(budget.Take(8));
  EXPECT_FALSE(budget.Take(90)) << "16 taken of 100";
  EXPECT_TRUE(budget.Take(84));
  EXPECT_EQ(budget.left(), 0u);
}

}  // namespace
}  // namespace quorvane
