// The distortion curve: the codes are resampled into 17 knots of pixel displacement (1/256 pixel) at
// sixteenths of the last height, and each output height is read back through a fixed-point
// piecewise-quadratic evaluator of 18-bit values and 9-bit fractions. Beyond the last knot the curve
// continues with the slope of the last segment.
#include "lens/distortion.h"

#include <algorithm>
#include <array>

#include "core/fixed_point.h"

namespace xel::lens {
namespace {

constexpr double kPixelPitchMm = 0.00536;  // the evaluator's fixed pitch, whatever the sensor
constexpr int kKnots = 17;
constexpr int64_t kValueMin = -262144, kValueMax = 262143;  // 18-bit signed
constexpr int kLastSegment = 32;

using Knots = std::array<int32_t, kKnots>;

int64_t LimitValue(int64_t v) { return std::clamp(v, kValueMin, kValueMax); }

// v / k to the nearest whole number, halves away from zero.
int64_t DivideNearest(int64_t v, int64_t k) { return v >= 0 ? (v + k / 2) / k : -((-v + k / 2) / k); }

double Magnification(int64_t code) { return 1 + static_cast<double>(code - 16384) * 0.8 / 16383; }

// Knot j lies at height j x last / 16; its code is interpolated between the table's points.
Knots SampleDistortionShifts(std::span<const uint16_t> codes, std::span<const uint16_t> heights) {
  const int64_t last = heights.back();
  Knots knots{};
  for (int j = 0; j < kKnots; ++j) {
    const int64_t position = j * last / 16;
    int64_t code;
    if (position <= heights[0]) {
      code = codes[0];
    } else if (position >= last) {
      code = codes.back();
    } else {
      size_t k = 1;
      while (heights[k] < position) ++k;
      code = (int64_t{codes[k]} - codes[k - 1]) * (position - heights[k - 1]) / (heights[k] - heights[k - 1]) +
             codes[k - 1];
    }
    const double heightMm = static_cast<double>(position) / 4095 * 21.635;
    const double m = Magnification(code);
    knots[j] = TruncateToInt32((m * heightMm - heightMm) / kPixelPitchMm * 256 * -1);
  }
  return knots;
}

struct SegmentControls {
  int64_t a, b, c;  // the curve at the segment's start, middle and end
};

// The three control values of segment s (0..32). Segments up to 15 average neighbouring knots; from 16 on
// the last knot's slope is continued.
SegmentControls PrepareDistortionSegment(int s, const Knots& k) {
  if (s <= 15) {
    const int64_t before = s == 0 ? LimitValue(2 * int64_t{k[0]} - k[1]) : k[s - 1];
    return {DivideNearest(before + k[s], 2), k[s], DivideNearest(int64_t{k[s]} + k[s + 1], 2)};
  }
  const int64_t slope = int64_t{k[16]} - k[15];
  const int64_t e = s - 16;
  const int64_t b = int64_t{k[16]} + slope * e;
  const int64_t a = slope * e + ((int64_t{k[16]} + k[15]) >> 1);
  return {LimitValue(a), LimitValue(b), LimitValue(2 * b - a)};
}

// The displacement at x (8192 = the last height), in 1/256 pixel.
int64_t EvalDistortionFixed(int32_t x, const Knots& knots) {
  const int segment = std::min(((x >> 8) + 1) >> 1, kLastSegment);
  const int64_t f = ((x & 0x1ff) ^ 0x100) - 0x100;  // the low nine bits, signed: -256..255
  const SegmentControls p = PrepareDistortionSegment(segment, knots);
  const int64_t base = DivideNearest(p.a + 2 * p.b + p.c, 4);
  const int64_t t1 = DivideNearest(f * (p.a - 2 * p.b + p.c), 512);
  const int64_t t3 = DivideNearest(f * (t1 + (p.c - p.a)), 512);
  return LimitValue(base + t3);
}

}  // namespace

bool ComputeDistortionCurve(std::span<const uint16_t> codes, std::span<const uint16_t> heights, std::span<double> out) {
  if (codes.empty() || heights.size() != codes.size() || out.empty()) return false;
  const int64_t last = heights.back();
  if (last == 0 || last > static_cast<int64_t>(out.size()) - 1) return false;
  const Knots knots = SampleDistortionShifts(codes, heights);
  out[0] = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    const int32_t x = TruncateToInt32(static_cast<double>(i) / static_cast<double>(last) * 8191.0);
    const double displacement = static_cast<double>(EvalDistortionFixed(x, knots));
    const double heightMm = static_cast<double>(i) / 4095 * 21.635;
    out[i] = (displacement * (1.0 / 256) * -1 * kPixelPitchMm + heightMm) / heightMm - 1;
  }
  return true;
}

}  // namespace xel::lens
