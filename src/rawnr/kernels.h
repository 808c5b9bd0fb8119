// What the stages of the noise reduction share: their plane types, the shift counts of their records, and
// the one five-segment table every threshold curve is built from. The stages run their rows through
// core/rows.h with PoolRowsOrCaller, which keeps small levels on the calling thread, and copy and zero
// planes with core/plane_bands.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/plane.h"
#include "core/plane_bands.h"
#include "core/rows.h"
#include "core/stop.h"

namespace xel::rawnr {

using Plane16 = Plane<int16_t>;
using View16 = PlaneView<int16_t>;
using ConstView16 = PlaneView<const int16_t>;
using Mask8 = Plane<uint8_t>;

// A shift count of a parameter record, as the hardware takes it.
inline int32_t RecordShift(int32_t s) { return s & 31; }

// ---- Five-segment curves ----------------------------------------------------------------------------
// Every threshold and weight curve is five straight segments, each from a base value with a slope. The
// luminance curves divide the slope term (toward zero), the chroma curves shift it (toward minus
// infinity), which differs for negative slopes.
enum class SlopeRounding { kDivide, kShift };

struct CurveShape {
  std::array<int32_t, 6> start;  // segment k covers [start[k], start[k + 1])
  std::array<int32_t, 5> step;   // divisor, or shift count
  SlopeRounding rounding;
  std::array<int32_t, 5> factor = {1, 1, 1, 1, 1};  // the slope's multiplier before the run
};

inline constexpr CurveShape kLumaCurve{{0, 64, 128, 256, 512, 1024}, {16, 32, 32, 32, 64}, SlopeRounding::kDivide};
inline constexpr CurveShape kEdgeCurve{{0, 200, 400, 600, 800, 1024}, {32, 32, 32, 32, 32}, SlopeRounding::kDivide};
inline constexpr CurveShape kChromaCurve{{0, 64, 128, 256, 512, 1024}, {4, 5, 5, 5, 6}, SlopeRounding::kShift};
// The green mismatch curve spans the 14-bit level; its slopes are multiplied by 4, 2, 2, 2 and 1 and the
// product shifted by 8 (with 32-bit words that is not a shift by 6, 7 or 8 of the slope's own product).
inline constexpr CurveShape kMismatchCurve{
    {0, 1024, 2048, 4096, 8192, 16384}, {8, 8, 8, 8, 8}, SlopeRounding::kShift, {4, 2, 2, 2, 1}};

// The raw segment value of entry i (no clamp, no scale). The host's slopes and bases are 32-bit words, and
// so is the arithmetic: the slope's product with the run and the base's sum wrap as 32-bit words.
inline int32_t SegmentValue(const CurveShape& shape, const int32_t* slope, const int32_t* base, int k, int32_t i) {
  const int32_t product = WrapMul(WrapMul(slope[k], shape.factor[k]), i - shape.start[k]);
  const int32_t rise = shape.rounding == SlopeRounding::kDivide ? product / shape.step[k] : product >> shape.step[k];
  return WrapAdd(base[k], rise);
}

// Fills table[0 .. shape's end) with transform(raw value).
template <class Transform>
void FillCurve(int32_t* table, const CurveShape& shape, const int32_t* slope, const int32_t* base,
               Transform&& transform) {
  for (int k = 0; k < 5; ++k)
    for (int32_t i = shape.start[k]; i < shape.start[k + 1]; ++i)
      table[i] = transform(SegmentValue(shape, slope, base, k, i));
}

using Curve = std::array<int32_t, 1024>;

// Luminance noise curve: clamped to 0..2047, then (v * scale) >> 9 (512 = 1.0).
Curve BuildLumaNoiseTable(const int32_t* slope, const int32_t* base, int32_t scale);
// The same clamp, then (v * scale) >> (12 - shift).
Curve BuildLumaNoiseTableShifted(const int32_t* slope, const int32_t* base, int32_t scale, int32_t shift);
// Edge curve: not clamped, (v * scale) >> 9.
Curve BuildEdgeNoiseTable(const int32_t* slope, const int32_t* base, int32_t scale);
// Chroma curve: clamped to 0..2047.
Curve BuildChromaNoiseTable(const int32_t* base, const int32_t* slope);

// Reciprocal averages of the luminance sigma filters: S for one sample, (S * R(n)) / 1024 for 2..9.
inline constexpr std::array<int32_t, 10> kLumaReciprocal{0, 0, 512, 342, 256, 205, 171, 147, 128, 114};
inline int32_t LumaReciprocalAverage(int32_t sum, int32_t n, int32_t centre) {
  if (n == 1) return sum;
  if (n >= 2 && n <= 9) return sum * kLumaReciprocal[n] / 1024;
  return centre;
}

// The radial gain of a sample: its distance from the optical centre picks an entry of the host's table.
struct RadialGainTable;
struct RadialGain {
  const RadialGainTable* table = nullptr;
  double maxRadius = 0.0;
  int32_t scale = 1;  // level scale: 1, 2, 4, 8 or 16
  explicit operator bool() const { return table != nullptr; }
  int32_t At(int32_t x, int32_t y) const;  // 1024 = 1.0
};
RadialGain MakeRadialGain(const RadialGainTable* table, int32_t levelScale);

}  // namespace xel::rawnr
