// Interpolated look-ups over the rendering tables: linear over the one-dimensional tables of doubles,
// tetrahedral over the 33 x 33 x 33 colour tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/fixed_point.h"
#include "core/lanes.h"

namespace xel::render {

// Linear interpolation over n entries; x is limited to 0..n - 1.
inline double LookupLinear(double x, const double* table, int n) {
  x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, static_cast<double>(n - 1));
  const int i = static_cast<int>(x);
  const int i1 = std::min(i + 1, n - 1);
  return table[i] + (table[i1] - table[i]) * (x - i);
}

namespace lookup_detail {

// Entries i1 - 1 and i1 of each lane, each lane's pair in one load: four loads for a vector of look-ups
// rather than eight. i1 >= 1.
struct EntryPairs {
  lanes::F64x4 below, above;
};
[[gnu::always_inline]] inline EntryPairs PairsEndingAt(const double* table, lanes::I32x4 i1) {
  using F64x2 = double __attribute__((vector_size(16)));
  const lanes::I32x4 first = i1 - 1;
  const F64x2 p0 = lanes::Load<F64x2>(table + first[0]), p1 = lanes::Load<F64x2>(table + first[1]);
  const F64x2 p2 = lanes::Load<F64x2>(table + first[2]), p3 = lanes::Load<F64x2>(table + first[3]);
  const lanes::F64x4 low = __builtin_shufflevector(p0, p2, 0, 1, 2, 3);
  const lanes::F64x4 high = __builtin_shufflevector(p1, p3, 0, 1, 2, 3);
  return {__builtin_shufflevector(low, high, 0, 4, 2, 6), __builtin_shufflevector(low, high, 1, 5, 3, 7)};
}

}  // namespace lookup_detail

// The body shared by the lane look-ups over n >= 2 entries: x limited to 0..n - 1 (a NaN stays NaN, the
// comparisons being false), the entry index i truncated from it (0 for a NaN), and the entries below and
// above x, which coincide at the last entry. blend(x, i, at, above) gives the value from them, i as a double.
template <class Blend>
[[gnu::always_inline]] inline lanes::F64x4 LookupLanes(lanes::F64x4 x, const double* table, int n, Blend blend) {
  using lanes::F64x4;
  const F64x4 zero{}, last = lanes::SplatDouble(n - 1);
  x = x < zero ? zero : x;
  x = last < x ? last : x;
  const lanes::I32x4 i = lanes::ToInt(x == x ? x : zero);
  const auto [below, above] = lookup_detail::PairsEndingAt(table, lanes::Min(i + 1, lanes::Splat4(n - 1)));
  const F64x4 at = x == last ? above : below;
  return blend(x, lanes::ToDouble(i), at, above);
}

// The linear look-up for four samples at once, lane by lane the arithmetic above (a NaN reads entry 0).
[[gnu::always_inline]] inline lanes::F64x4 LookupLinear(lanes::F64x4 x, const double* table, int n) {
  return LookupLanes(x, table, n, [](lanes::F64x4 v, lanes::F64x4 i, lanes::F64x4 at, lanes::F64x4 above) {
    const lanes::F64x4 zero{};
    v = v == v ? v : zero;
    return at + (above - at) * (v - i);
  });
}

// out[k] = the look-up at x[k] for count samples, four at a time (x and out may be the same row).
inline void LookupLinearRow(const double* table, int n, const double* x, double* out, int count) {
  lanes::ForColumns<lanes::F64x4, double, 4>(0, count, [&](int k, auto lane) {
    using V = typename decltype(lane)::type;
    lanes::Store(out + k, LookupLinear(lanes::Load<V>(x + k), table, n));
  });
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

namespace lookup_detail {

// The row form over a table, or over the identity grid, whose entry on channel c is 2048 times the grid
// point's coordinate on axis c: the corners' entries are then formed from their coordinates (each the same
// double as the table holds) instead of read. Everything else is shared.
template <bool kIdentityGrid>
inline void TetrahedralRow(const double* __restrict table, const double* x, const double* y, const double* z,
                           double* __restrict outR, double* __restrict outG, double* __restrict outB, int count) {
  using lanes::F64x4, lanes::I64x4;
  constexpr int64_t kChannel = kColourGrid * kColourGrid * kColourGrid;
  constexpr int64_t kStride[3] = {kColourGrid * kColourGrid, kColourGrid, 1};
  const double* const in[3] = {x, y, z};
  double* const out[3] = {outR, outG, outB};
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    F64x4 f[3], lowerPoint[3], pointStep[3];
    I64x4 base{}, top{}, step[3];
    for (int a = 0; a < 3; ++a) {
      const F64x4 v = lanes::Load<F64x4>(in[a] + i);
      F64x4 scaled = v * kInverseGridStep;  // truncated as TruncateLane truncates
      scaled = scaled < -2147483648.0 ? lanes::SplatDouble(-2147483648.0) : scaled;
      scaled = scaled > 2147483647.0 ? lanes::SplatDouble(2147483647.0) : scaled;
      const lanes::I32x4 cell = lanes::ToInt(v == v ? scaled : F64x4{});
      f[a] = v - lanes::ToDouble(cell) * kGridStep;
      const lanes::I32x4 lowerCell = lanes::Min(lanes::Max(cell, lanes::Splat4(0)), lanes::Splat4(32));
      const I64x4 lower = __builtin_convertvector(lowerCell, I64x4);
      const I64x4 upper = lower - (lower < kColourGrid - 1);  // a true comparison is -1
      base += lower * kStride[a], top += upper * kStride[a];
      step[a] = (upper - lower) * kStride[a];
      // The grid points' coordinates on this axis, as the identity grid's entries.
      lowerPoint[a] = kGridStep * lanes::ToDouble(lowerCell);
      pointStep[a] = kGridStep * lanes::ToDouble(-(lowerCell < kColourGrid - 1));
    }
    const I64x4 xy = f[0] >= f[1], xz = f[0] >= f[2], yz = f[1] >= f[2];
    F64x4 largest = xy ? (xz ? f[0] : f[2]) : (yz ? f[1] : f[2]);
    const F64x4 smallest = xy ? (yz ? f[2] : f[1]) : (xz ? f[2] : f[0]);
    const F64x4 middle = (xy ^ xz) ? f[0] : (xy ^ yz) ? f[2] : f[1];
    const I64x4 nan = (f[0] != f[0]) | (f[1] != f[1]) | (f[2] != f[2]);
    largest = nan ? f[0] + f[1] + f[2] : largest;
    const F64x4 weights[4] = {kGridStep - largest, largest - middle, middle - smallest, smallest};
    const I64x4 corners[4] = {base, base + (xy ? (xz ? step[0] : step[2]) : (yz ? step[1] : step[2])),
                              top - (xy ? (yz ? step[2] : step[1]) : (xz ? step[2] : step[0])), top};
    // The axes of the largest and of the smallest fraction, as the corners above take them.
    const I64x4 largestAxis[3] = {xy & xz, ~xy & yz, ~(xy & xz) & ~(~xy & yz)};
    const I64x4 smallestAxis[3] = {~xy & ~xz, xy & ~yz, (xy & yz) | (~xy & xz)};
    for (int c = 0; c < 3; ++c) {
      const double* channel = table + c * kChannel;
      auto value = [&](int k) {
        if constexpr (kIdentityGrid) {
          const F64x4 zero{};
          const F64x4 upperPoint = lowerPoint[c] + pointStep[c];
          return k == 0   ? lowerPoint[c]
                 : k == 1 ? lowerPoint[c] + (largestAxis[c] ? pointStep[c] : zero)
                 : k == 2 ? upperPoint - (smallestAxis[c] ? pointStep[c] : zero)
                          : upperPoint;
        } else {
          return F64x4{channel[corners[k][0]], channel[corners[k][1]], channel[corners[k][2]], channel[corners[k][3]]};
        }
      };
      const F64x4 sum = weights[0] * value(0) + weights[1] * value(1) + weights[2] * value(2) + weights[3] * value(3);
      lanes::Store(out[c] + i, sum * kInverseGridStep);
    }
  }
  for (; i < count; ++i) {
    const Rgb rgb = Lut3dTetrahedral33(x[i], y[i], z[i], table);
    outR[i] = rgb.r, outG[i] = rgb.g, outB[i] = rgb.b;
  }
}

}  // namespace lookup_detail

// The same over count samples of three rows (in and out may not overlap), four samples at a time, the last
// few through the one-sample form. The order of the fractions is that of the one-sample form's
// compare-and-swaps, which sort by falling fraction and, among equal ones, by axis: an axis comes before a
// later one where its fraction is at least as large. Three comparisons then name the largest, middle and
// smallest fraction and the corners: the second steps the lower corner on the largest axis, the third
// steps the upper corner back on the smallest. The weights, corners and sums, and so every rounding, are
// those of the one-sample form. A NaN fraction leaves that order undefined; it is carried into the first
// two weights, so that every channel is NaN, as the one-sample form makes it.
inline void Lut3dTetrahedral33Row(const double* __restrict table, const double* x, const double* y, const double* z,
                                  double* __restrict outR, double* __restrict outG, double* __restrict outB,
                                  int count) {
  lookup_detail::TetrahedralRow<false>(table, x, y, z, outR, outG, outB, count);
}

// The library's own colour table of the high-dynamic-range road. It is the identity grid (2048 x index
// on every channel), a stand-in until a calibrated look exists.
const double* BuiltinColourTable();

// Lut3dTetrahedral33Row over the library's own colour table, its corners formed rather than read.
inline void BuiltinColourTableRow(const double* x, const double* y, const double* z, double* __restrict outR,
                                  double* __restrict outG, double* __restrict outB, int count) {
  lookup_detail::TetrahedralRow<true>(BuiltinColourTable(), x, y, z, outR, outG, outB, count);
}

}  // namespace xel::render
