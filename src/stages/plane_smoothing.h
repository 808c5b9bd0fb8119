// Smoothing, range filtering and resampling of single 16-bit planes: the tone stage's guide levels and the
// gain map's smoothed source.
#pragma once

#include <cstdint>

#include "core/plane.h"

namespace xel::stages {

// Binomial 1-2-1 smoothing, rounding. The first and last rows are smoothed along the row only; the first
// and last columns take the source. A plane smaller than 3 x 3 is copied.
void SmoothPlane3x3(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

// Binomial 1-4-6-4-1 smoothing, truncating. The two rows and columns at each border are smoothed along
// the border only (rows) or copied (columns). A plane smaller than 5 x 5 is copied.
void SmoothPlane5x5(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

// A 1-2-1 smoothing down the columns and then along the rows, with 2-1 weights at the edges. The plane
// is overwritten with the vertical pass; the result is returned. A side of 1 sample is left as it is.
Plane<uint16_t> SmoothPlaneEdgeWeighted(PlaneView<uint16_t> plane);

// One pass of the range filter: out = lut[in] for 256 inputs, ((i - offset) x scale) / divisor held
// within minimum..maximum, or i itself when the divisor is 0.
struct RangeFilterLevels {
  int32_t offset, scale, divisor, minimum, maximum;
};
void BuildClampedLut256(const RangeFilterLevels& levels, int32_t* lut);

// Averages each sample with those of the seven rows around it that lie within a threshold of it (the first
// levels, by the sample's high byte, << 8), then, in place and left to right, with the seven columns
// around it (the second levels, << 5); the columns to its left already hold their new values.
Plane<uint16_t> RangeFilterPlane(PlaneView<const uint16_t> source, const RangeFilterLevels& vertical,
                                 const RangeFilterLevels& horizontal);

// The mean of factor x factor blocks; blocks past the source's end repeat its last row or column. An
// empty plane for a factor outside 1..32.
Plane<uint16_t> BoxDownscalePlane(PlaneView<const uint16_t> source, size_t width, size_t height, int32_t factor);

// Bilinear resampling from the source's origin at the ratio of the two sizes; the last source cell is
// reached with a fraction of 1. A source narrower or lower than 2 samples repeats its samples.
void ScalePlane16Bilinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

}  // namespace xel::stages
