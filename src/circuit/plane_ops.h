// Operations on single 16-bit planes shared by the driver's own passes and the tone stage's guide levels.
#pragma once

#include <cstdint>

#include "core/plane.h"

namespace xel::circuit {

// Binomial 1-4-6-4-1 smoothing, truncating. The two rows and columns at each border are smoothed along
// the border only (rows) or copied (columns). A plane smaller than 5 x 5 is copied.
void SmoothPlane5x5(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

// Binomial 1-2-1 smoothing, rounding. The first and last rows are smoothed along the row only; the first
// and last columns are copied. A plane smaller than 3 x 3 is copied.
void SmoothPlane3x3(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

// 1-2-1 down the columns and then along the rows, each edge sample weighting itself twice against its one
// neighbour (a division by 3). The plane is overwritten by the vertical pass; the result is returned.
Plane<uint16_t> SmoothPlaneEdgeWeighted(PlaneView<uint16_t> plane);

// A range filter's threshold table: entry i = clamp((i - offset) x scale / divisor, minimum, maximum), or i
// when the divisor is 0.
struct RangeFilterRecord {
  int32_t offset, scale, divisor, minimum, maximum;
};

// Averages, down seven rows and then along seven columns, the samples within a threshold of the sample's
// own value; the thresholds come from the records by the sample's top eight bits. The horizontal pass works
// in place, so its left neighbours are already filtered.
Plane<uint16_t> RangeFilterPlane(PlaneView<const uint16_t> source, const RangeFilterRecord& vertical,
                                 const RangeFilterRecord& horizontal);

// Means of factor x factor blocks (factor 1..32); blocks past the source's edge repeat its last row or
// column.
Plane<uint16_t> BoxDownscalePlane(PlaneView<const uint16_t> source, size_t width, size_t height, int factor);

// Bilinear resampling with the source's corners on the destination's first samples and the last cell's
// fraction 1 at the far edge.
void ScalePlane16Bilinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

}  // namespace xel::circuit
