// Interpolated look-ups over the rendering tables: linear over the one-dimensional tables of doubles,
// tetrahedral over the 33 x 33 x 33 colour tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/fixed_point.h"

namespace xel::render {

// Linear interpolation over n entries; x is limited to 0..n - 1.
inline double LookupLinear(double x, const double* table, int n) {
  x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, static_cast<double>(n - 1));
  const int i = static_cast<int>(x);
  const int i1 = std::min(i + 1, n - 1);
  return table[i] + (table[i1] - table[i]) * (x - i);
}
inline double LookupLut1024(double x, const double* table) {
  return table == nullptr ? x : LookupLinear(x, table, 1024);
}
inline double LookupLut65536(double x, const double* table) { return LookupLinear(x, table, 65536); }
inline double LookupLut80000(double x, const double* table) { return LookupLinear(x, table, 80000); }

// A colour table: three channels of 33^3 doubles, channel after channel; channel c at grid point (i, j, k)
// is entry ((i + 33 c) x 33 + j) x 33 + k, with i on the first input. Grid step 2048: point 32 is 65536.
inline constexpr int kColourGrid = 33;
inline constexpr size_t kColourTableEntries = 3 * kColourGrid * kColourGrid * kColourGrid;

struct Rgb {
  double r, g, b;
};

// A double truncated toward zero into 32 bits, saturating, NaN giving 0: the same value as TruncateToInt32,
// formed by limits and a select instead of branches, so that loops of it widen.
inline int32_t TruncateLane(double v) {
  double limited = v < -2147483648.0 ? -2147483648.0 : v;
  limited = limited > 2147483647.0 ? 2147483647.0 : limited;
  return static_cast<int32_t>(v == v ? limited : 0.0);
}

// Inline, so that a row loop compiled for AVX2 takes the look-ups with it.
namespace lookup_detail {

inline constexpr double kGridStep = 2048.0;
inline constexpr double kInverseGridStep = 0.00048828125;  // 1 / 2048

constexpr size_t GridIndex(int channel, int i, int j, int k) {
  return (static_cast<size_t>(i + kColourGrid * channel) * kColourGrid + static_cast<size_t>(j)) * kColourGrid +
         static_cast<size_t>(k);
}

struct Cell {
  int lower, upper;
  double fraction;
};

inline Cell LocateCell(double value) {
  const int cell = TruncateToInt32(value * kInverseGridStep);
  const int lower = std::clamp(cell, 0, kColourGrid - 1);
  return {lower, std::min(lower + 1, kColourGrid - 1), value - cell * kGridStep};
}

}  // namespace lookup_detail

inline Rgb Lut3dTetrahedral33(double x, double y, double z, const double* table) {
  using namespace lookup_detail;
  const Cell cells[3] = {LocateCell(x), LocateCell(y), LocateCell(z)};
  // The tetrahedron follows the order of the fractions: from the lower corner, step the axis of the largest
  // fraction, then the two largest, then all three. On equal fractions the choice carries weight 0.
  auto before = [&](int a, int b) {
    return cells[a].fraction > cells[b].fraction || (cells[a].fraction == cells[b].fraction && a < b);
  };
  int order[3] = {0, 1, 2};
  if (before(order[1], order[0])) std::swap(order[0], order[1]);
  if (before(order[2], order[1])) std::swap(order[1], order[2]);
  if (before(order[1], order[0])) std::swap(order[0], order[1]);
  const double fLargest = cells[order[0]].fraction, fMiddle = cells[order[1]].fraction;
  const double fSmallest = cells[order[2]].fraction;
  const double weights[4] = {kGridStep - fLargest, fLargest - fMiddle, fMiddle - fSmallest, fSmallest};
  int index[3] = {cells[0].lower, cells[1].lower, cells[2].lower};
  size_t corners[4];
  for (int step = 0; step < 4; ++step) {
    if (step > 0) index[order[step - 1]] = cells[order[step - 1]].upper;
    corners[step] = GridIndex(0, index[0], index[1], index[2]);
  }
  double out[3];
  constexpr size_t kChannel = size_t{kColourGrid} * kColourGrid * kColourGrid;
  for (int c = 0; c < 3; ++c) {
    const double* channel = table + c * kChannel;
    const double sum = weights[0] * channel[corners[0]] + weights[1] * channel[corners[1]] +
                       weights[2] * channel[corners[2]] + weights[3] * channel[corners[3]];
    out[c] = sum * kInverseGridStep;
  }
  return {out[0], out[1], out[2]};
}

// The same over count samples of three rows (in and out may not overlap), free of branches so that the
// loop widens: the order of the fractions comes from selects, and each corner takes the upper grid point
// on the axes ordered before its step. The weights, corners and sums are those of the one-sample form, in
// the same order.
inline void Lut3dTetrahedral33Row(const double* __restrict table, const double* x, const double* y, const double* z,
                                  double* __restrict outR, double* __restrict outG, double* __restrict outB,
                                  int count) {
  using namespace lookup_detail;
  constexpr int32_t kChannel = kColourGrid * kColourGrid * kColourGrid;
  constexpr int32_t kStride[3] = {kColourGrid * kColourGrid, kColourGrid, 1};
  for (int i = 0; i < count; ++i) {
    const double v[3] = {x[i], y[i], z[i]};
    int32_t lower[3], upper[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
      const int32_t cell = TruncateLane(v[a] * kInverseGridStep);
      lower[a] = std::max(std::min(cell, kColourGrid - 1), 0);
      upper[a] = lower[a] + int32_t{lower[a] < kColourGrid - 1};
      f[a] = v[a] - cell * kGridStep;
    }
    // The one-sample form's three compare-and-swaps, as selects on (fraction, axis) pairs; then each
    // axis's place in that order.
    double fo[3] = {f[0], f[1], f[2]};
    int32_t axis[3] = {0, 1, 2};
    auto order = [&](int p, int q) {  // p before q afterwards, unless q's pair comes first
      const bool swap = (fo[q] > fo[p]) | ((fo[q] == fo[p]) & (axis[q] < axis[p]));
      const double fp = fo[p], fq = fo[q];
      const int32_t ap = axis[p], aq = axis[q];
      fo[p] = swap ? fq : fp, fo[q] = swap ? fp : fq;
      axis[p] = swap ? aq : ap, axis[q] = swap ? ap : aq;
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
    int32_t rank[3];
    for (int a = 0; a < 3; ++a) rank[a] = int32_t{axis[1] == a} + 2 * int32_t{axis[2] == a};  // axis is a permutation
    const double fLargest = fo[0], fMiddle = fo[1], fSmallest = fo[2];
    const double weights[4] = {kGridStep - fLargest, fLargest - fMiddle, fMiddle - fSmallest, fSmallest};
    int32_t corners[4];
    for (int step = 0; step < 4; ++step) {
      int32_t index = 0;
      for (int a = 0; a < 3; ++a) index += (rank[a] < step ? upper[a] : lower[a]) * kStride[a];
      corners[step] = index;
    }
    double* const out[3] = {outR, outG, outB};
    for (int c = 0; c < 3; ++c) {
      const double* channel = table + c * kChannel;
      const double sum = weights[0] * channel[corners[0]] + weights[1] * channel[corners[1]] +
                         weights[2] * channel[corners[2]] + weights[3] * channel[corners[3]];
      out[c][i] = sum * kInverseGridStep;
    }
  }
}

// The library's own colour table of the high-dynamic-range road. It is the identity grid (2048 x index
// on every channel), a stand-in until a calibrated look exists.
const double* BuiltinColourTable();

}  // namespace xel::render
