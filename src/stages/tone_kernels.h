// The passes of the multi-resolution tone stage, each over whole planes. Curve values and gains are
// signed 16-bit planes; luminance and guide planes unsigned. A reporter, when given, is stepped per row.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"
#include "stages/tone_params.h"

namespace xel::stages {

// The curve's value at input level x, 0..4095.
int32_t EvaluateToneCurve(const ToneCurveParams& curve, int32_t x);

// dst = curve(src >> inputShift), through a table of the 16384 input levels.
Status MapThroughCurve(const ToneCurveParams& curve, PlaneView<const uint16_t> src, PlaneView<int16_t> dst,
                       CXel4PartProgress* progress);

// The luminance of a mosaic (less the black offset): each colour interpolated horizontally and then
// vertically, then weighted. The first row, the last row and the columns the horizontal pass cannot
// reach (0, 1 and the last one or two) are 0.
Status BuildBayerLumaPlane(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, PlaneView<uint16_t> luma,
                           CXel4PartProgress* progress);

// Bilinear enlargement by factor 2, 8 or 16 with the sample centres aligned, columns first; the
// destination size is free and source indices are clamped.
Status UpsamplePlane(int factor, PlaneView<const int16_t> src, PlaneView<int16_t> dst, CXel4PartProgress* progress);

// Coarsest level into the next, in place on fine.
Status MergeCoarseLevel(const LevelMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        CXel4PartProgress* progress);

// Edge-aware merge in place on fine: the coarse value is replaced by a weighted average of the window's
// coarse samples that lie closer to the fine value, then blended and mixed. With a substitute plane the
// change computed on fine is carried over to it.
Status WindowMergeLevel(const WindowMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        PlaneView<const int16_t> substitute, CXel4PartProgress* progress);

// plane = multiplier * ((plane - inputOffset) * gain, divided toward zero, or floored where the parameters
// ask) + outputOffset, clamped to max (and to 0 unless keepNegative). gain has the plane's size.
Status ApplyGainMap(const GainApplyParams& params, PlaneView<int16_t> plane, PlaneView<const int16_t> gain,
                    bool keepNegative, int32_t max, CXel4PartProgress* progress);

}  // namespace xel::stages
