/*
 * Clips a host's region against the image and turns distances and levels into positions in the
 * falloff table and the tone curve. IntersectSpan clips one side at a time for RegionToRectangle;
 * LookUpImageHeight gives the index and fraction that InterpolateFalloff then blends.
 */
#include "stages/pass_geometry.h"

#include <algorithm>
#include <cmath>

namespace xel::stages {

// The 64-bit sums keep -start and size - start from overflowing. Start -3, length 10 and size 5
// give max(0, 3) and min(10, 8), the span [3, 8).
PassSpan IntersectSpan(int32_t start, uint32_t length, uint32_t size) {
  const int64_t first = std::max<int64_t>(0, -int64_t{start});
  const int64_t end = std::min<int64_t>(length, int64_t{size} - start);
  if (end <= first) return {0, 0};
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
}

bool RegionToRectangle(const int32_t* region, size_t width, size_t height, PassRectangle* rect) {
  if (region[2] <= 0 || region[3] <= 0) return false;
  *rect = {region[0], region[1], static_cast<uint32_t>(region[2]), static_cast<uint32_t>(region[3])};
  const auto side = [](size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)); };
  // The rectangle stays unclipped, and is already written even when this overlap test fails.
  const PassSpan rows = IntersectSpan(rect->y, rect->height, side(height));
  const PassSpan columns = IntersectSpan(rect->x, rect->width, side(width));
  return rows.end > rows.first && columns.end > columns.first;
}

double ExposureStepFactor(int32_t code, double value) {
  static constexpr double kSteps[] = {1.0, 0.5, 0.25, 0.125, 2.0, 4.0, 8.0};
  if (code == 0) return value;
  if (code >= 1 && code <= 7) return kSteps[code - 1];
  return 0.0;
}

double ImageHeightSteps(double distancePixels, double pixelPitchMm) {
  constexpr double kFullHeightMm = 21.635;
  constexpr double kFullHeightSteps = 4095.0;
  return distancePixels * pixelPitchMm / kFullHeightMm * kFullHeightSteps;
}

ImageHeightPoint LookUpImageHeight(double distancePixels, double pixelPitchMm) {
  constexpr int32_t kLastIndex = 13998;
  const double h = ImageHeightSteps(distancePixels, pixelPitchMm);
  const double whole = std::trunc(h);
  if (!(whole < kLastIndex + 1)) return {kLastIndex, 1.0};  // NaN too
  if (whole <= 0) return {0, 0.0};
  return {static_cast<int32_t>(whole), h - std::floor(h)};
}

// Reads the entry after the index, so index 13998 needs a table of 14000 entries.
double InterpolateFalloff(const int32_t* table, ImageHeightPoint p) {
  return (1 - p.fraction) * table[p.index] + p.fraction * table[p.index + 1];
}

int FindToneSegment(const PassToneCurve& curve, uint32_t key) {
  if (key >= curve.knots[kPastLastKnot]) return kPastLastKnot;
  for (int k = 0; k < kPastLastKnot; ++k)
    if (curve.knots[k] <= key && key < curve.knots[k + 1]) return k;
  // Only a key below the first knot gets here.
  return kNoSegment;
}

}  // namespace xel::stages
