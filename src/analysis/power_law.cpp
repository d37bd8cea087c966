#include "analysis/power_law.h"

#include <bit>
#include <cstdint>
#include <numbers>

namespace quorvane {
namespace {

constexpr std::uint64_t MantissaBits = (std::uint64_t{1} << 52) - 1;
constexpr int ExponentBias = 1023;

// 2 to the power `k`, a whole number in the range of normal doubles.
double TwoTo(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + ExponentBias) << 52); }

}  // namespace

double Log2(double x) {
  auto bits = std::bit_cast<std::uint64_t>(x);
  int exponent = -ExponentBias;
  if ((bits >> 52) == 0) {
    // Subnormal: made normal first.
    bits = std::bit_cast<std::uint64_t>(x * TwoTo(64));
    exponent -= 64;
  }
  exponent += static_cast<int>(bits >> 52);
  double m = std::bit_cast<double>((bits & MantissaBits) | (std::uint64_t{ExponentBias} << 52));
  // m in [sqrt(1/2), sqrt(2)), where the series below converges fastest.
  if (m > std::numbers::sqrt2) {
    m /= 2;
    ++exponent;
  }
  // ln m = 2 atanh(z) = 2 (z + z^3/3 + z^5/5 + ...), |z| < 0.172.
  const double z = (m - 1) / (m + 1);
  const double z2 = z * z;
  double sum = 0;
  double power = z;
  for (int k = 1; k < 40; k += 2) {
    sum += power / k;
    power *= z2;
  }
  return exponent + 2 * sum * std::numbers::log2e;
}

double Exp2(double y) {
  // y = k + f with f in [0, 1); 2^f = e^(f ln 2), a series with t < 0.7.
  auto k = static_cast<int>(y);
  if (static_cast<double>(k) > y) --k;
  const double t = (y - k) * std::numbers::ln2;
  double sum = 1;
  double term = 1;
  for (int n = 1; n < 30; ++n) {
    term *= t / n;
    sum += term;
  }
  // In two steps, so that neither factor leaves the normal range.
  const int half = k / 2;
  return sum * TwoTo(half) * TwoTo(k - half);
}

}  // namespace quorvane
