// The six-by-six interpolation kernel of the template warp and the plane resampling: a linear blend of the
// two middle samples corrected by the outer pairs with weights 0.625 and 0.125, along x over six rows and
// then along y over the six row values.
#pragma once

#include <algorithm>
#include <cmath>

#include "core/plane.h"

namespace xel::facerelighting {

// V is a double, or doubles in lanes (one column in each).
template <class V>
[[gnu::always_inline]] inline V SixTap(const V p[6], V f) {
  const V l2 = p[2] + (p[3] - p[2]) * f;
  const V l1 = p[1] + (p[4] - p[1]) * f;
  const V l0 = p[0] + (p[5] - p[0]) * f;
  return l2 + f * (1 - f) * (0.625 * (l2 - l1) - 0.125 * ((p[1] + p[4]) - (l0 + l2)));
}

// The kernel at rows iy - 2 .. iy + 3 and columns ix - 2 .. ix + 3, clamped into the plane.
template <class T>
double SixBySix(PlaneView<const T> plane, int ix, int iy, double fx, double fy) {
  const int lastX = int(plane.width()) - 1, lastY = int(plane.height()) - 1;
  int column[6];
  for (int k = 0; k < 6; ++k) column[k] = std::clamp(ix - 2 + k, 0, lastX);
  double rowValue[6];
  for (int r = 0; r < 6; ++r) {
    const T* row = plane.row(size_t(std::clamp(iy - 2 + r, 0, lastY)));
    double p[6];
    for (int k = 0; k < 6; ++k) p[k] = row[column[k]];
    rowValue[r] = SixTap(p, fx);
  }
  return SixTap(rowValue, fy);
}

}  // namespace xel::facerelighting
