// What every radial colour-aberration warp shares: where the lens curves say a colour sample comes
// from, a clamped bilinear read there, and the green detail that keeps a resampled colour sharp at the
// pixel. Samples are read as signed 16-bit values, whatever the plane's element type.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/fixed_point.h"
#include "core/plane.h"
#include "lens/aberration_curves.h"

namespace xel::lens {

struct Position {
  double x, y;
};

// The plane's value at a position, read bilinearly from the four samples at and after its whole part.
// Positions left of or above the plane read its first column or row, those past the last but one its last.
struct BilinearRead {
  int32_t value;  // truncated toward zero, not yet limited
  double fx, fy;  // the fractions after clamping
};

inline void ClampAxis(double position, int32_t size, int32_t& whole, double& fraction) {
  whole = TruncateToInt32(position);
  fraction = position - whole;
  if (whole < 0) {
    whole = 0;
    fraction = 0;
  } else if (whole > size - 2) {
    whole = size - 2;
    fraction = 1;
  }
}

inline double Blend(double p00, double p01, double p10, double p11, double s, double t) {
  return p00 + (p01 - p00) * s + (p10 - p00) * t + (p11 - p10 - p01 + p00) * s * t;
}

// The plane must be at least 2 x 2.
template <class T>
BilinearRead ReadBilinear(PlaneView<const T> plane, Position at) {
  int32_t ix, iy;
  double fx, fy;
  ClampAxis(at.x, static_cast<int32_t>(plane.width()), ix, fx);
  ClampAxis(at.y, static_cast<int32_t>(plane.height()), iy, fy);
  const T* upper = plane.row(iy) + ix;
  const T* lower = plane.row(iy + 1) + ix;
  const double a = static_cast<int16_t>(upper[0]), b = static_cast<int16_t>(upper[1]);
  const double c = static_cast<int16_t>(lower[0]), d = static_cast<int16_t>(lower[1]);
  return {TruncateToInt32(Blend(a, b, c, d, fx, fy)), fx, fy};
}

// The green detail at the pixel that the colour lacks: green itself minus green blended over the 3 x 3
// neighbourhood with the colour read's fractions. Neighbours beyond the plane repeat its edge.
template <class T>
int32_t GreenDetail(PlaneView<const T> green, size_t x, size_t y, double fx, double fy) {
  const auto w = static_cast<ptrdiff_t>(green.width()), h = static_cast<ptrdiff_t>(green.height());
  auto g = [&](ptrdiff_t a, ptrdiff_t b) -> double {
    const ptrdiff_t row = std::clamp<ptrdiff_t>(static_cast<ptrdiff_t>(y) + a, 0, h - 1);
    const ptrdiff_t column = std::clamp<ptrdiff_t>(static_cast<ptrdiff_t>(x) + b, 0, w - 1);
    return static_cast<int16_t>(green.row(row)[column]);
  };
  const double ux = 1 - fx, uy = 1 - fy;
  const double topLeft = TruncateToInt32(Blend(g(-1, -1), g(-1, 0), g(0, -1), g(0, 0), ux, uy));
  const double topRight = TruncateToInt32(Blend(g(-1, 0), g(-1, 1), g(0, 0), g(0, 1), ux, uy));
  const double bottomLeft = TruncateToInt32(Blend(g(0, -1), g(0, 0), g(1, -1), g(1, 0), ux, uy));
  const double bottomRight = TruncateToInt32(Blend(g(0, 0), g(0, 1), g(1, 0), g(1, 1), ux, uy));
  const int32_t blended = TruncateToInt32(Blend(topLeft, topRight, bottomLeft, bottomRight, fx, fy));
  return static_cast<int32_t>(g(0, 0)) - blended;
}

// What a radial rule needs besides the curves: the centre, where the plane lies, the curves' gain and the
// linear terms (red, blue), and a shift of each colour's image (x rightward, y upward) in pixels.
struct RadialGeometry {
  double cx, cy;
  int32_t columnOffset, rowOffset;  // plane sample (x, y) lies at (x + column offset, y + row offset)
  double gain;
  std::array<double, 2> linear;
  std::array<Position, 2> shift{};
};

// The lens's curves in millimetres over the height, about the centre.
struct RadialRule {
  RadialGeometry geometry;
  double pitchMm;
  const AberrationCurves* curves;

  Position Source(int colour, size_t x, size_t y) const {
    const RadialGeometry& g = geometry;
    const double dx = static_cast<double>(static_cast<int64_t>(x) + g.columnOffset) - g.cx + g.shift[colour].x;
    const double dy = static_cast<double>(static_cast<int64_t>(y) + g.rowOffset) - g.cy - g.shift[colour].y;
    const double r = std::sqrt(dy * dy + dx * dx);
    const double t = r * pitchMm / kCurveHeightMm;
    const double u = t * kSamplesPerHeight;
    const int32_t i = std::clamp<int32_t>(TruncateToInt32(u), 0, kCurveSamples - 2);
    const double f = u - std::floor(u);
    double s = 0;
    if (r > 0) {
      const std::span<const double> curve = curves->colour(colour);
      const double c = (1 - f) * curve[i] + f * curve[i + 1];
      // The linear term is in millimetres per 21.635 mm of a height already divided by 21.635.
      s = ((c * g.gain + t * g.linear[colour] / kCurveHeightMm) / pitchMm + r) / r;
    }
    return {s * dx + g.cx - g.columnOffset, s * dy + g.cy - g.rowOffset};
  }
};

// A row of a colour warped by a radial rule, without green detail: out[x], x from 0 to the plane's width,
// is the colour's bilinear read at the rule's source of (x, y), limited to 0..32767. Four samples at a time
// in doubles, each lane making the plain form's operations in its order.
void WarpRadialRow(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> colourPlane, uint16_t* out);
// Row y of both colours, out[c] as WarpRadialRow(rule, c, y, planes[c], out[c]) writes it. Where the two
// colours' shifts are the same and the planes as wide, the radius of each column is worked out once for
// both.
void WarpRadialRows(const RadialRule& rule, size_t y, const std::array<PlaneView<const uint16_t>, 2>& planes,
                    const std::array<uint16_t*, 2>& out);
// The plain form, one sample at a time, for columns begin to end.
void WarpRadialRowPlain(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> colourPlane,
                        uint16_t* out, size_t begin, size_t end);

// A row of a mosaic of G R / B G cells warped by a radial rule with green detail: each red site (even
// columns of even rows) or blue site (odd columns of odd rows) takes its colour's bilinear read at the
// rule's source plus GreenDetail there, limited to 0..32767; green sites are not written. The planes are
// the mosaic's bilinear demosaic, at least 2 x 2, each of the mosaic's size.
struct MosaicRowWarp {
  RadialRule rule;
  PlaneView<const int16_t> red, green, blue;
};
void WarpMosaicRow(const MosaicRowWarp& warp, size_t y, int16_t* out);
// The plain form, one site at a time, for the sites of columns begin to end.
void WarpMosaicRowPlain(const MosaicRowWarp& warp, size_t y, int16_t* out, size_t begin, size_t end);

}  // namespace xel::lens
