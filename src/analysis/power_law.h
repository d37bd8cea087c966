#pragma once

namespace quorvane {

// The logarithm and the power that size a table from a sample, worked out
// here to within a few units in the last place: the C library's would
// bring one more shared library for every run to load, a small file's
// included, for a sum that only sizes a table.

// The base-2 logarithm of a finite `x` > 0.
double Log2(double x);
// Two to the power `y`, for |y| < 1000.
double Exp2(double y);
// `base` (> 0) to the power `exponent`, where the result is finite.
inline double Power(double base, double exponent) { return Exp2(exponent * Log2(base)); }

}  // namespace quorvane
