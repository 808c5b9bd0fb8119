// The combined development's second area: where its three preview planes lie, on the first area's block
// grid with the margin before and after the scaled frame.
#pragma once

#include <cstdint>

#include "circuit/work_area.h"

namespace xel::circuit {

// Both areas of the combined development keep this many samples before their frame.
inline constexpr uint32_t kCombinedAreaMargin = 128;

// Where the margin would reach before the sensor's first sample the area either keeps it whole, its
// border repeating the preview's edge (the noise reduction's coarse levels otherwise carry light along the
// picture's left and top edges), or starts at that sample.
struct SecondArea {
  int64_t width, height;
  int64_t previewX, previewY;  // where preview sample (0, 0) lies in the area
  int32_t frame[4];            // x, y, width, height of the region in the area
  double sensorX, sensorY;     // of area sample (0, 0)
};

// How the second area is laid on the first: the preview scale (256 = 1.0) and the sensor's block.
struct AreaScaling {
  uint32_t scale, block;
  bool fullMarginAtEdges;
};

// The area for a first area `g` scaled by `scaling`. Its sides are 32-bit words: past the sensor's first
// sample they may wrap to a size no request can describe, which the caller refuses.
SecondArea ComputeSecondArea(const WorkAreaGeometry& g, const AreaScaling& scaling);

}  // namespace xel::circuit
