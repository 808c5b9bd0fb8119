// A colour's row read through a radial rule, four samples at a time in doubles. Each lane makes the plain
// form's operations in the same order; its truncations and clamps are written as selects, so the samples
// do not depend on the lanes or the processor. Where a lane needs a table entry or a sample, it is loaded
// on its own.
#include <algorithm>
#include <cmath>

#include "core/cpu.h"
#include "lens/radial_resample.h"

// The functions below pass 32-byte vectors by value; they are local to this file and inlined, so the
// calling convention the warning is about never crosses a boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace xel::lens {
namespace {

constexpr int32_t kSampleMax = 32767;

using F64x4 = double __attribute__((vector_size(32)));
using I32x4 = int32_t __attribute__((vector_size(16)));

inline F64x4 Splat(double v) { return F64x4{v, v, v, v}; }
inline I32x4 Splat(int32_t v) { return I32x4{v, v, v, v}; }

// TruncateToInt32 in every lane: NaN gives 0, values beyond the range its nearer end.
inline I32x4 Truncate(F64x4 v) {
  v = v == v ? v : Splat(0.0);
  v = v < Splat(-2147483648.0) ? Splat(-2147483648.0) : v;
  v = v > Splat(2147483647.0) ? Splat(2147483647.0) : v;
  return __builtin_convertvector(v, I32x4);
}

// ClampAxis in every lane.
struct AxisLanes {
  I32x4 whole;
  F64x4 fraction;
};
inline AxisLanes ClampAxisLanes(F64x4 position, int32_t size) {
  F64x4 whole = __builtin_convertvector(Truncate(position), F64x4);
  F64x4 fraction = position - whole;
  const F64x4 last = Splat(static_cast<double>(size - 2));
  const auto before = whole < Splat(0.0);
  const auto after = whole > last;
  fraction = before ? Splat(0.0) : after ? Splat(1.0) : fraction;
  whole = before ? Splat(0.0) : after ? last : whole;
  return {__builtin_convertvector(whole, I32x4), fraction};
}

// Columns 0 to count - count % 4 of the row.
void WarpLanes(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> plane, uint16_t* out,
               size_t count) {
  const RadialGeometry& g = rule.geometry;
  const double dy = static_cast<double>(static_cast<int64_t>(y) + g.rowOffset) - g.cy - g.shift[colour].y;
  const std::span<const double> curve = rule.curves->colour(colour);
  const int32_t width = static_cast<int32_t>(plane.width()), height = static_cast<int32_t>(plane.height());
  const F64x4 dySquared = Splat(dy * dy);
  // Whole numbers below 2^53, so stepping them by 4 is exact.
  const double first = static_cast<double>(int64_t{g.columnOffset});
  F64x4 column = {first, first + 1, first + 2, first + 3};
  for (size_t x = 0; x + 4 <= count; x += 4, column += Splat(4.0)) {
    const F64x4 dx = (column - Splat(g.cx)) + Splat(g.shift[colour].x);
    const F64x4 squared = dySquared + dx * dx;
    F64x4 r, floorU;
    for (int k = 0; k < 4; ++k) r[k] = std::sqrt(squared[k]);
    const F64x4 t = r * Splat(rule.pitchMm) / Splat(kCurveHeightMm);
    const F64x4 u = t * Splat(kSamplesPerHeight);
    I32x4 i = Truncate(u);
    i = i < Splat(0) ? Splat(0) : i;
    i = i > Splat(int32_t{kCurveSamples} - 2) ? Splat(int32_t{kCurveSamples} - 2) : i;
    for (int k = 0; k < 4; ++k) floorU[k] = std::floor(u[k]);
    const F64x4 f = u - floorU;
    F64x4 below, above;
    for (int k = 0; k < 4; ++k) {
      below[k] = curve[static_cast<size_t>(i[k])];
      above[k] = curve[static_cast<size_t>(i[k]) + 1];
    }
    const F64x4 c = (Splat(1.0) - f) * below + f * above;
    const F64x4 scaled =
        ((c * Splat(g.gain) + t * Splat(g.linear[colour]) / Splat(kCurveHeightMm)) / Splat(rule.pitchMm) + r) / r;
    const F64x4 s = r > Splat(0.0) ? scaled : Splat(0.0);
    const F64x4 sourceX = s * dx + Splat(g.cx) - Splat(static_cast<double>(g.columnOffset));
    const F64x4 sourceY = s * Splat(dy) + Splat(g.cy) - Splat(static_cast<double>(g.rowOffset));

    const AxisLanes ax = ClampAxisLanes(sourceX, width), ay = ClampAxisLanes(sourceY, height);
    F64x4 p00, p01, p10, p11;
    for (int k = 0; k < 4; ++k) {
      const uint16_t* upper = plane.row(static_cast<size_t>(ay.whole[k])) + ax.whole[k];
      const uint16_t* lower = plane.row(static_cast<size_t>(ay.whole[k]) + 1) + ax.whole[k];
      p00[k] = static_cast<int16_t>(upper[0]);
      p01[k] = static_cast<int16_t>(upper[1]);
      p10[k] = static_cast<int16_t>(lower[0]);
      p11[k] = static_cast<int16_t>(lower[1]);
    }
    const F64x4 sx = ax.fraction, ty = ay.fraction;
    const F64x4 blended = p00 + (p01 - p00) * sx + (p10 - p00) * ty + (p11 - p10 - p01 + p00) * sx * ty;
    I32x4 value = Truncate(blended);
    value = value < Splat(0) ? Splat(0) : value;
    value = value > Splat(kSampleMax) ? Splat(kSampleMax) : value;
    for (int k = 0; k < 4; ++k) out[x + k] = static_cast<uint16_t>(value[k]);
  }
}

}  // namespace

void WarpRadialRowPlain(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> colourPlane,
                        uint16_t* out, size_t begin, size_t end) {
  for (size_t x = begin; x < end; ++x) {
    const BilinearRead read = ReadBilinear<uint16_t>(colourPlane, rule.Source(colour, x, y));
    out[x] = static_cast<uint16_t>(std::clamp(read.value, 0, kSampleMax));
  }
}

void WarpRadialRow(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> colourPlane, uint16_t* out) {
  const size_t width = colourPlane.width(), lanes = width - width % 4;
  Vectorised([&] { WarpLanes(rule, colour, y, colourPlane, out, lanes); });
  WarpRadialRowPlain(rule, colour, y, colourPlane, out, lanes, width);
}

}  // namespace xel::lens
