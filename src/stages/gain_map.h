// The gain map of circuit 37: for every pixel a gain in Q14 (16384 = 1.0) from three planes and a tone
// curve. Two 17-knot curves, interpolated from the host's tables by two selectors, become a table of
// output/input ratios over the 16-bit level range; the ratios of a smoothed copy of the source and of
// the two other planes at a pixel are blended and held within a limit of the smoothed plane's ratio.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "core/plane.h"

namespace xel::stages {

// The host's gain-map parameters; every table entry a signed 32-bit value.
struct GainMapParams {
  double ratioLimit;  // a gain lies between cS / limit and cS x limit
  uint8_t reserved8[164];
  int32_t smoothedWeight;  // all three 0: weights by channel differences per pixel
  int32_t blendedWeight;
  int32_t thirdWeight;
  int32_t inputKnotsA[11][9];  // knots 0 to 8, one row per selector value -5 .. 5
  int32_t inputKnotsB[11][9];  // knots 8 to 16
  int32_t outputKnotsA[11][9];
  int32_t outputKnotsB[11][9];
};
static_assert(offsetof(GainMapParams, smoothedWeight) == 172 && offsetof(GainMapParams, inputKnotsA) == 184 &&
              offsetof(GainMapParams, inputKnotsB) == 580 && offsetof(GainMapParams, outputKnotsA) == 976 &&
              offsetof(GainMapParams, outputKnotsB) == 1372 && sizeof(GainMapParams) == 1768);

using GainKnots = std::array<int32_t, 17>;

// Knots 0 to 8 from the A tables at selector a, then 8 to 16 from the B tables at selector b.
void InterpolateMatrixRows(double a, double b, const GainMapParams& params, GainKnots* input, GainKnots* output);

// The tone curve: 131072 signed entries.
inline constexpr size_t kGainCurveEntries = 131072;
inline constexpr size_t kRatioEntries = 65536;

// Ratio tables over the 16-bit range. Entries that no knot segment reaches hold the last value set.
// The 8-bit-knot table never increases; the 16-bit-knot table follows its knots as they are.
void BuildGainRatioTable8(const GainKnots& input, const GainKnots& output, const int32_t* curve, double* table);
void BuildGainRatioTable16(const GainKnots& input, const GainKnots& output, const int32_t* curve, double* table);

double InterpolateClamped(double x, double x0, double x1, double y0, double y1);
void MixWeightsByChannelDiff(double p, double q, double s, double* w1, double* w2, double* w3);

// The largest index 0..65535 with curve[index] <= value, by a 16-step bisection that takes 0 when
// even curve[1] is above the value.
int32_t FindCurveIndex(const int32_t* curve, int32_t value);

struct GainMapInputs {
  PlaneView<const uint16_t> work;      // the source's plane, packed
  PlaneView<const uint16_t> smoothed;  // its 5 x 5 smoothing
  PlaneView<const uint16_t> second;
  PlaneView<const uint16_t> third;
  const double* ratios;
  const int32_t* curve;  // null: the direct map without the curve correction
};

// Writes the Q14 gains of every pixel. Each output sample depends only on the inputs at its own
// position, so the output may be any of the input planes but the work plane.
void BuildGainMapQ14(const GainMapParams& params, const GainMapInputs& in, PlaneView<uint16_t> out);

}  // namespace xel::stages
