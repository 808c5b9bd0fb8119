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
  for (size_t k = n - 1; k >= 1; --k) d[k] = d[k] * d[k + 1] + u[k];
}

void BuildMonotoneSplineLut(const SplineKnot* knots, size_t n, int32_t* out, size_t count, uint32_t maxValue,
                            bool addHalf) {
  if (n < 2 || count == 0) return;
  std::vector<double> x(n + 1), y(n + 1), d(n + 1);
  for (size_t k = 0; k < n; ++k) {
    x[k + 1] = knots[k].x;
    y[k + 1] = knots[k].y;
  }
  SplineSecondDerivatives(x.data(), y.data(), n, 1e30, 1e30, d.data());
  for (size_t v = 0; v < count; ++v) {
    size_t lo = 1, hi = n;
    while (hi - lo > 1) {
      const size_t k = (hi + lo) >> 1;
      if (x[k] > double(v))
        hi = k;
      else
        lo = k;
    }
    const double h = x[hi] - x[lo];
    const double a = (x[hi] - double(v)) / h, b = (double(v) - x[lo]) / h;
    double s = a * y[lo] + b * y[hi] + ((a * a * a - a) * d[lo] + (b * b * b - b) * d[hi]) * (h * h) / 6;
    s = std::max(s, 0.0);
    if (s >= maxValue) s = double(maxValue) - 1;
    if (addHalf) s += 0.5;
    out[v] = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(s)));
    if (v > 0) out[v] = std::max(out[v], out[v - 1]);
  }
}

}  // namespace xel
