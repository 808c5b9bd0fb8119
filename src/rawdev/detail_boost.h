// Small plane stages of the development: the highlight limit of the four planes, the green average, and
// the mosaic detail boost (a luma estimate per site, a same-colour smoothing along the row, and the
// addition of the detail the smoothing removed, weighted by a gain table over the luma).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "core/stop.h"
#include "rawdev/bayer_planes.h"

namespace xel::rawdev {

// Every sample above the limit (compared as signed) becomes the limit.
void ClampPlanesToLimit(const BayerPlaneSet& planes, int32_t limit, CancelWord cancel);

// (G1 + G2) / 2 at every site.
void AverageGreenPlanes(PlaneView<const int16_t> g1, PlaneView<const int16_t> g2, PlaneView<int16_t> out,
                        CancelWord cancel);

// A weighted 3 x 3 luma estimate per site (weights of red, green and blue in 256ths), on rows 2 .. H - 3
// and the columns from 2 that a whole cell reaches within W - 2.
struct LumaWeights {
  int32_t k1 = 77, k2 = 150, k3 = 29;
};
void ComputeMosaicLuma(PlaneView<const int16_t> mosaic, PlaneView<int16_t> out, const LumaWeights& weights,
                       CancelWord cancel);

// (M(x - 2) + 6 M(x) + M(x + 2)) / 8 along the row, on rows 2 .. H - 3.
void SmoothMosaic(PlaneView<const int16_t> mosaic, PlaneView<int16_t> out, CancelWord cancel);

// The detail gain per luma step: five linear segments (0..63 in 16ths, 64..511 in 32nds, 512..1023 in
// 64ths), limited to 0..2047, times the gain, shifted down by 12 - shift.
struct DetailGainCurve {
  std::array<int32_t, 5> slopes{};
  std::array<int32_t, 5> offsets{};
  int32_t gain = 0;
  int32_t shift = 0;
};
std::vector<int32_t> BuildDetailGainTable(const DetailGainCurve& curve);

struct DetailBoostInputs {
  PlaneView<const int16_t> base, centre, smoothed, luma;
  int32_t lumaBlack = 0;
  int32_t lumaShift = 0;
  const std::vector<int32_t>* gains = nullptr;  // 1024 entries
};
// out = base + (centre - vertical blur of the smoothed plane) x gain / 128, on the cells of the
// smoothing; a result negative as a 16-bit value gives 0.
void BoostMosaicDetail(const DetailBoostInputs& in, PlaneView<int16_t> out, CancelWord cancel);

}  // namespace xel::rawdev
