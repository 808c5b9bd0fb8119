// Sizes and rectangles of an image turned by an angle in degrees (counter-clockwise on a y-up frame, so
// clockwise on the image's rows). No road of the library takes them yet.
#pragma once

#include <cstdint>

namespace xel {

struct SizeD {
  double width, height;
};
struct Size32 {
  int32_t width, height;
};
struct PointD {
  double x, y;
};
struct Rect32 {
  int32_t x, y, width, height;
};

// The bounding box of a w x h rectangle turned by the angle: |w cos| + |h sin| by |w sin| + |h cos|; the
// integer form to the nearest integer.
SizeD GetRotatedBoundsSize(double width, double height, double angleDegrees);
Size32 GetRotatedBoundsSize(int32_t width, int32_t height, double angleDegrees);

PointD RotatePointAboutCentre(PointD point, PointD centre, double angleDegrees);

// The four corners of the rectangle turned about the centre, boxed: from the floor of the smallest to the
// ceiling of the largest coordinate, limited to the 32-bit range.
Rect32 RotateRectBounds(const Rect32& rect, PointD centre, double angleDegrees);

// The largest rectangle of the given aspect ratio (width over height) that lies inside a w x h image
// turned by the angle about its centre, centred on it, at least 8 x 8, in the image's own frame; sizes
// truncated.
Rect32 ComputeRotatedCropRect(int32_t width, int32_t height, double angleDegrees, double aspectRatio);

}  // namespace xel
