/*
 * Solves for a cubic spline's second derivatives, evaluates the spline by bisection, and samples
 * it at 0, 1, 2 and so on into an integer table. The table builder copies its knots to doubles and
 * constructs the spline, which runs the solver once. Bad knots leave the output untouched.
 */
#include "core/spline_lut.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace xel {

void SplineSecondDerivatives(const double* x, const double* y, size_t n, double slopeFirst, double slopeLast,
                             double* d) {
  constexpr double kNatural = 9.9e29;
  std::vector<double> u(n + 1, 0.0);
  if (slopeFirst > kNatural) {
    d[1] = u[1] = 0.0;
  } else {
    d[1] = -0.5;
    u[1] = (3 / (x[2] - x[1])) * ((y[2] - y[1]) / (x[2] - x[1]) - slopeFirst);
  }
  // Forward sweep: d[i] holds the elimination factor for now, and u[i] the reduced right-hand
  // side. With knots one apart sig is 0.5, so after a natural start d[2] is -0.5 / 2 = -0.25.
  for (size_t i = 2; i + 1 <= n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * d[i - 1] + 2;
    d[i] = (sig - 1) / p;
    u[i] =
        (6 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) / (x[i + 1] - x[i - 1]) -
         sig * u[i - 1]) /
        p;
  }
  double qn = 0, un = 0;
  if (!(slopeLast > kNatural)) {
    qn = 0.5;
    un = (3 / (x[n] - x[n - 1])) * (slopeLast - (y[n] - y[n - 1]) / (x[n] - x[n - 1]));
  }
  d[n] = (un - qn * u[n - 1]) / (qn * d[n - 1] + 1);
  // Back substitution has to run downwards, since d[k + 1] must already be final.
  for (size_t k = n - 1; k >= 1; --k) d[k] = d[k] * d[k + 1] + u[k];
}

NaturalSpline::NaturalSpline(std::span<const double> x, std::span<const double> y) {
  const size_t n = x.size();
  if (n < 2 || y.size() != n) return;
  for (size_t i = 1; i < n; ++i)
    if (!(x[i] > x[i - 1])) return;
  x_.assign(n + 1, 0.0);
  y_.assign(n + 1, 0.0);
  secondDerivative_.assign(n + 1, 0.0);
  std::copy(x.begin(), x.end(), x_.begin() + 1);
  std::copy(y.begin(), y.end(), y_.begin() + 1);
  // 1e30 lies above the 9.9e29 threshold, so both ends are natural.
  SplineSecondDerivatives(x_.data(), y_.data(), n, 1e30, 1e30, secondDerivative_.data());
  // Set last, so the early returns above leave Valid() false.
  n_ = n;
}

double NaturalSpline::operator()(double at) const {
  size_t lo = 1, hi = n_;
  // Outside the points the search ends on the first or last interval, where a or b turns negative
  // and extrapolates.
  while (hi - lo > 1) {
    const size_t m = (hi + lo) >> 1;
    if (x_[m] > at)
      hi = m;
    else
      lo = m;
  }
  const double h = x_[hi] - x_[lo];
  const double a = (x_[hi] - at) / h, b = (at - x_[lo]) / h;
  const double* d = secondDerivative_.data();
  return a * y_[lo] + b * y_[hi] + ((a * a * a - a) * d[lo] + (b * b * b - b) * d[hi]) * (h * h) / 6;
}

void BuildMonotoneSplineLut(const SplineKnot* knots, size_t n, int32_t* out, size_t count, uint32_t maxValue,
                            bool addHalf) {
  if (n < 2 || count == 0) return;
  std::vector<double> x(n), y(n);
  for (size_t k = 0; k < n; ++k) {
    x[k] = knots[k].x;
    y[k] = knots[k].y;
  }
  const NaturalSpline spline(x, y);
  if (!spline.Valid()) return;
  for (size_t v = 0; v < count; ++v) {
    double s = std::max(spline(double(v)), 0.0);
    if (s >= maxValue) s = double(maxValue) - 1;
    if (addHalf) s += 0.5;
    out[v] = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(s)));
    // A dip is flattened: 10, 9, 12 becomes 10, 10, 12.
    if (v > 0) out[v] = std::max(out[v], out[v - 1]);
  }
}

}  // namespace xel
