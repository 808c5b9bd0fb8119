/*
 * Trigonometry on plain numbers, with no state kept between calls and no pixels touched. The size
 * and crop functions work from the absolute sine and cosine, while the rectangle bounds turn each
 * corner with the signed ones through the point function. Results are computed in doubles and
 * brought to integers only at the end.
 */
#include "core/rotation.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"
#include "core/numbers.h"

namespace xel {

SizeD GetRotatedBoundsSize(double width, double height, double angleDegrees) {
  // Absolute values fold every quadrant into the first, so 30, 150 and -30 degrees give the same
  // box; 100 x 50 at 90 degrees gives 50 x 100.
  const double c = std::abs(std::cos(DegreesToRadians(angleDegrees)));
  const double s = std::abs(std::sin(DegreesToRadians(angleDegrees)));
  return {width * c + height * s, width * s + height * c};
}

Size32 GetRotatedBoundsSize(int32_t width, int32_t height, double angleDegrees) {
  const SizeD size = GetRotatedBoundsSize(static_cast<double>(width), static_cast<double>(height), angleDegrees);
  return {TruncateToInt32(std::round(size.width)), TruncateToInt32(std::round(size.height))};
}

PointD RotatePointAboutCentre(PointD point, PointD centre, double angleDegrees) {
  const double c = std::cos(DegreesToRadians(angleDegrees));
  const double s = std::sin(DegreesToRadians(angleDegrees));
  const double dx = point.x - centre.x, dy = point.y - centre.y;
  return {centre.x + dx * c - dy * s, centre.y + dx * s + dy * c};
}

Rect32 RotateRectBounds(const Rect32& rect, PointD centre, double angleDegrees) {
  const double left = rect.x, top = rect.y;
  const double right = left + rect.width, bottom = top + rect.height;
  // The infinities make the first corner set all four limits.
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const PointD corner : {PointD{left, top}, PointD{right, top}, PointD{left, bottom}, PointD{right, bottom}}) {
    const PointD p = RotatePointAboutCentre(corner, centre, angleDegrees);
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  // Kept in 64 bits because the difference of two 32-bit edges can need 33; the extents are then
  // limited to int32_t.
  const int64_t x0 = TruncateToInt32(std::floor(minX)), y0 = TruncateToInt32(std::floor(minY));
  const int64_t x1 = TruncateToInt32(std::ceil(maxX)), y1 = TruncateToInt32(std::ceil(maxY));
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), Saturate<int32_t>(x1 - x0), Saturate<int32_t>(y1 - y0)};
}

Rect32 ComputeRotatedCropRect(int32_t width, int32_t height, double angleDegrees, double aspectRatio) {
  const double c = std::abs(std::cos(DegreesToRadians(angleDegrees)));
  const double s = std::abs(std::sin(DegreesToRadians(angleDegrees)));
  // A zero, negative or NaN ratio falls back to a square.
  const double r = aspectRatio > 0 ? aspectRatio : 1.0;
  // A centred box of half sizes (r b, b) lies inside the turned image when each of its corners does:
  // r b c + b s <= w / 2 and r b s + b c <= h / 2.
  const double halfHeight = std::min(width / 2.0 / (r * c + s), height / 2.0 / (r * s + c));
  // For 400 x 200 at 90 degrees and ratio 2, halfHeight is min(200 / 1, 100 / 2) = 50, giving 200
  // x 100 at (100, 50).
  const int32_t cropWidth = std::max(TruncateToInt32(2 * r * halfHeight), 8);
  const int32_t cropHeight = std::max(TruncateToInt32(2 * halfHeight), 8);
  return {(width - cropWidth) / 2, (height - cropHeight) / 2, cropWidth, cropHeight};
}

}  // namespace xel
