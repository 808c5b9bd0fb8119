// Lookup tables from a few (input, output) knots through a natural cubic spline: clamped to a range,
// optionally raised by one half before truncation, and never decreasing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace xel {

struct SplineKnot {
  int32_t x, y;  // x ascending, no two equal
};

// Writes out[0..count-1]: the spline at each index, at least 0 and below maxValue, as 16-bit values.
// Indexes past the last knot extend its last interval.
void BuildMonotoneSplineLut(const SplineKnot* knots, size_t n, int32_t* out, size_t count, uint32_t maxValue,
                            bool addHalf);

// Second derivatives d[1..n] of the cubic spline through x[1..n], y[1..n] (arrays indexed from 1); a
// slope above 9.9e29 at an end gives a natural end.
void SplineSecondDerivatives(const double* x, const double* y, size_t n, double slopeFirst, double slopeLast,
                             double* d);

// A natural cubic spline (second derivative 0 at both ends) through points of strictly increasing
// abscissa. Outside the first and last points the cubic of the end interval continues.
class NaturalSpline {
 public:
  // Invalid (Valid() false) for fewer than two points or abscissas that do not strictly increase.
  NaturalSpline(std::span<const double> x, std::span<const double> y);

  bool Valid() const { return n_ >= 2; }
  double operator()(double at) const;

 private:
  size_t n_ = 0;
  std::vector<double> x_, y_, secondDerivative_;  // indexed from 1
};

}  // namespace xel
