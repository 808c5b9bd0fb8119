// The cubic splines: the natural spline, the second derivatives with given end slopes, and the
// non-decreasing lookup table built from knots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/spline_lut.h"

namespace xel {
namespace {

TEST(NaturalSpline, BendsOnlyBetweenItsEndsAndRefusesUnorderedKnots) {
  // Through (0, 0), (1, 1), (2, 0) the natural end conditions leave a second derivative of -3 in the middle,
  // so at 0.5 the spline lies 1.125 / 6 above the chord; beyond the ends the end cubics go on.
  const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
  const NaturalSpline spline(x, y);
  ASSERT_TRUE(spline.Valid());
  EXPECT_DOUBLE_EQ(spline(0.5), 0.5 + 1.125 / 6);
  EXPECT_DOUBLE_EQ(spline(1.0), 1.0);
  EXPECT_DOUBLE_EQ(spline(1.5), 0.5 + 1.125 / 6);
  // The cubic of [1, 2] at 3: its bend, weighted by a^3 - a with a = -1, vanishes there.
  EXPECT_DOUBLE_EQ(spline(3.0), -1.0);

  const double repeated[] = {0, 1, 1}, one[] = {3};
  EXPECT_FALSE(NaturalSpline(repeated, y).Valid());
  EXPECT_FALSE(NaturalSpline(one, one).Valid());
}

TEST(SplineSecondDerivatives, EndSlopesThatFitACubicGiveItsCurvature) {
  // y = x^3 - 2x through uneven knots, with the true slopes at both ends: the spline is the cubic itself.
  const double x[] = {0, -1, -0.5, 0.25, 1, 2.5}, y[] = {0, 1, 0.875, -0.484375, -1, 10.625};  // from index 1
  double d[6] = {};
  SplineSecondDerivatives(x, y, 5, 3 * 1 - 2, 3 * 6.25 - 2, d);
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(d[i], 6 * x[i], 1e-12) << i;
}

// The table as the text of the routine reads, transcribed step by step with arrays indexed from 1.
std::vector<int32_t> PlainSplineTable(const std::vector<SplineKnot>& knots, size_t count, uint32_t maxValue,
                                      bool addHalf) {
  const size_t n = knots.size();
  std::vector<double> x(n + 1), y(n + 1), d(n + 1), u(n + 1);
  for (size_t k = 0; k < n; ++k) x[k + 1] = knots[k].x, y[k + 1] = knots[k].y;
  d[1] = u[1] = 0;
  for (size_t i = 2; i <= n - 1; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * d[i - 1] + 2;
    d[i] = (sig - 1) / p;
    u[i] =
        (6 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) / (x[i + 1] - x[i - 1]) -
         sig * u[i - 1]) /
        p;
  }
  const double qn = 0, un = 0;
  d[n] = (un - qn * u[n - 1]) / (qn * d[n - 1] + 1);
  for (size_t k = n - 1; k >= 1; --k) d[k] = d[k] * d[k + 1] + u[k];
  std::vector<int32_t> out(count);
  for (size_t v = 0; v < count; ++v) {
    size_t klo = 1, khi = n;
    while (khi - klo > 1) {
      const size_t k = (khi + klo) >> 1;
      if (x[k] > double(v))
        khi = k;
      else
        klo = k;
    }
    const double h = x[khi] - x[klo];
    const double a = (x[khi] - v) / h, b = (v - x[klo]) / h;
    double s = a * y[klo] + b * y[khi] + ((a * a * a - a) * d[klo] + (b * b * b - b) * d[khi]) * (h * h) / 6;
    if (s < 0) s = 0;
    if (s >= maxValue) s = maxValue - 1.0;
    if (addHalf) s += 0.5;
    out[v] = int32_t(uint16_t(int64_t(std::trunc(s))));
    if (v > 0 && out[v] < out[v - 1]) out[v] = out[v - 1];
  }
  return out;
}

TEST(SplineLut, AgreesWithAPlainReadingOnRandomKnots) {
  std::mt19937 random(17);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t n = 2 + random() % 9;
    std::vector<SplineKnot> knots;
    int32_t x = int32_t(random() % 40) - 20;  // the first knot may lie before index 0
    for (size_t k = 0; k < n; ++k) {
      knots.push_back({x, int32_t(random() % 5000) - 1000});
      x += 1 + int32_t(random() % 600);
    }
    const size_t count = 1 + random() % 4000;  // often past the last knot
    const uint32_t maxValue = trial % 3 == 0 ? 65536u * 2 : 1 + random() % 4096;
    const bool addHalf = trial % 2 == 1;
    std::vector<int32_t> table(count, -7);
    BuildMonotoneSplineLut(knots.data(), n, table.data(), count, maxValue, addHalf);
    ASSERT_EQ(table, PlainSplineTable(knots, count, maxValue, addHalf)) << trial;
  }
}

}  // namespace
}  // namespace xel
