#include "analysis/power_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Within a few units in the last place of the C library's results, over
// the ranges a table's sizing meets and at the edges of the reductions.
constexpr double Tolerance = 8 * std::numeric_limits<double>::epsilon();

TEST(PowerLaw, Log2AgreesWithTheLibrary) {
  const double cases[] = {1.0000001, 1.0625, 1.3,   1.41421356, 1.41421357, 1.5,  1.999999, 3,      10,
                          1e6,       7e15,   1e300, 0.75,       0.5,        1e-3, 1e-300,   5e-324, 2.5e-310};
  for (const double x : cases) {
    SCOPED_TRACE(x);
    const double want = std::log2(x);
    EXPECT_NEAR(Log2(x), want, Tolerance * std::fabs(want) + Tolerance);
  }
  for (int k = -1074; k <= 1023; k += 97) EXPECT_EQ(Log2(std::ldexp(1.0, k)), k) << k;
  EXPECT_EQ(Log2(1), 0);
}

TEST(PowerLaw, Exp2AndPowerAgreeWithTheLibrary) {
  const double exponents[] = {0, 1e-9, 0.5, 0.999999, 1, 3.25, 29.9, 62.5, -0.5, -1, -7.75, 900, -999};
  for (const double y : exponents) {
    SCOPED_TRACE(y);
    const double want = std::exp2(y);
    EXPECT_NEAR(Exp2(y) / want, 1, Tolerance);
  }
  struct Case {
    double base;
    double exponent;
  };
  // A vocabulary's growth: the file's share past the sample, to a power below 1.
  const Case cases[] = {{8, 0.75}, {250, 0.5}, {1.0001, 0.3}, {190.7, 0.7499}, {4096, 0.01}, {0.9, 0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_NEAR(Power(c.base, c.exponent) / std::pow(c.base, c.exponent), 1, Tolerance);
  }
}

}  // namespace
}  // namespace quorvane
