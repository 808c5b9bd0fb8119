// Interpolated look-ups over the rendering tables: linear over the one-dimensional tables of doubles,
// tetrahedral over the 33 x 33 x 33 colour tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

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
Rgb Lut3dTetrahedral33(double x, double y, double z, const double* table);

// The library's own colour table of the high-dynamic-range road. It is the identity grid (2048 x index
// on every channel), a stand-in until a calibrated look exists.
const double* BuiltinColourTable();

}  // namespace xel::render
