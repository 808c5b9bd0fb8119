/*
 * Fits the curve by solving for the second derivative at each point, then evaluates the cubic of
 * the interval that bisection finds. The constructor fills all three vectors or none, and
 * evaluation needs them filled, so Valid() must hold first.
 */
#include "lens/natural_spline.h"

#include <cstddef>

namespace xel::lens {

NaturalSpline::NaturalSpline(std::span<const double> x, std::span<const double> y) {
  const size_t n = x.size();
  if (n < 2 || y.size() != n) return;
  // Written as a negation so that a NaN abscissa is refused too.
  for (size_t i = 1; i < n; ++i)
    if (!(x[i] > x[i - 1])) return;
  x_.assign(x.begin(), x.end());
  y_.assign(y.begin(), y.end());

  // The tridiagonal system, solved forward then back; both end rows are those of a natural spline.
  std::vector<double>& y2 = secondDerivative_;
  y2.assign(n, 0.0);
  std::vector<double> u(n, 0.0);
  for (size_t i = 1; i + 1 < n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2;
    y2[i] = (sig - 1) / p;
    const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  y2[n - 1] = 0;
  // Until this pass y2 holds elimination factors, not derivatives. With two points both stay 0 and
  // the curve is a straight line.
  for (size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
}

double NaturalSpline::operator()(double at) const {
  size_t lo = 0, hi = x_.size() - 1;
  while (hi - lo > 1) {
    const size_t m = (hi + lo) / 2;
    if (x_[m] > at)
      hi = m;
    else
      lo = m;
  }
  const double h = x_[hi] - x_[lo];
  const double a = (x_[hi] - at) / h;
  const double b = (at - x_[lo]) / h;
  const double& y2lo = secondDerivative_[lo];
  const double& y2hi = secondDerivative_[hi];
  return a * y_[lo] + b * y_[hi] + ((a * a * a - a) * y2lo + (b * b * b - b) * y2hi) * (h * h) / 6;
}

}  // namespace xel::lens
