// What the window-gain and colour-region passes share: the planes and the rectangle they work on, the
// exposure step by which host coordinates scale, the lens falloff with its lookup by image height, and the
// segments of a tone curve.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"
#include "core/plane.h"
#include "core/status.h"

namespace xel::stages {

// Up to four 16-bit channels of one image; the channels a pass does not read may be empty.
struct PassChannels {
  PlaneView<uint16_t> channel[4];
};

// The part of the source to process, in source pixels.
struct PassRectangle {
  int32_t x, y;
  uint32_t width, height;
};

// Columns or rows [first, end) of a rectangle side that lie inside an image side of `size` samples, as
// offsets from the rectangle's start.
struct PassSpan {
  uint32_t first, end;
};
PassSpan IntersectSpan(int32_t start, uint32_t length, uint32_t size);

// The host's region as the passes' rectangle; false when it has no positive size or shares no pixel with
// an image of width x height, where a pass would do nothing.
bool RegionToRectangle(const int32_t* region, size_t width, size_t height, PassRectangle* rect);

// Code 0 gives the value itself; 1 to 7 the steps 1, 1/2, 1/4, 1/8, 2, 4, 8; any other code 0.
double ExposureStepFactor(int32_t code, double value);

// The lens falloff table is indexed by image height: 4095 steps over 21.635 mm.
struct ImageHeightPoint {
  int32_t index;  // 0 .. 13998
  double fraction;
};
// The image height of a distance from the optical centre, in table steps, before any limit.
double ImageHeightSteps(double distancePixels, double pixelPitchMm);
// The table entry and the fraction towards the next one; at or past the table's end the last pair with a
// fraction of 1.
ImageHeightPoint LookUpImageHeight(double distancePixels, double pixelPitchMm);
double InterpolateFalloff(const int32_t* table, ImageHeightPoint point);

// The lens falloff that the passes' levels follow: whether it applies, its amount in percent and its
// divisor (after the camera's slider floor), the pixel pitch and the falloff table (zeros unless it
// applies).
struct LensFalloff {
  bool present = false;
  double amount = 0;
  double divisor = 1;
  double pixelPitchMm = 0;
  Buffer<int32_t> table;
};

// The tone curve that the passes' levels follow: whether it applies, its 17 knots on a 16-bit level scale
// and the curve's values at them.
struct PassToneCurve {
  bool enabled = false;
  std::array<uint32_t, 17> knots{};
  std::array<int32_t, 17> offsets{};
};

// The segment of the curve that a key on its level scale falls in: kPastLastKnot at or past the last
// knot, else the first k of 0..15 with knots[k] <= key < knots[k + 1], else kNoSegment.
inline constexpr int kPastLastKnot = 16, kNoSegment = -1;
int FindToneSegment(const PassToneCurve& curve, uint32_t key);

}  // namespace xel::stages
