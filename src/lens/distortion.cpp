// The distortion curve: the codes are resampled into 17 knots of pixel displacement (1/256 pixel) at
// sixteenths of the last height, and each output height is read back through a fixed-point
// piecewise-quadratic evaluator of 18-bit values and 9-bit fractions. Beyond the last knot the curve
// continues with the slope of the last segment for sixteen more segments (to about twice the last height);
// there the segment count stops and the displacement repeats that segment's shape, so on average it holds
// still.
#include "lens/distortion.h"

#include <algorithm>
#include <array>

#include "core/fixed_point.h"

namespace xel::lens {
namespace {

constexpr double kPixelPitchMm = 0.00536;  // the evaluator's fixed pitch, whatever the sensor
constexpr int kKnots = 17;
constexpr uint32_t kKnotFlags = 0xfff;
constexpr int64_t kValueMin = -262144, kValueMax = 262143;  // 18-bit signed
constexpr int kLastSegment = 32;

using Knots = DistortionKnots;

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

// Bits 8 to 11 replace the even knots 2, 6, 10 and 14 by the mean of the knots two either side, then bits
// 0 to 7 the odd knots by the mean of the (new) even knots beside them.
Knots AverageKnots(Knots k, uint32_t flags) {
  for (int j = 0; j < 4; ++j)
    if (flags & (0x100u << j)) k[4 * j + 2] = static_cast<int32_t>((int64_t{k[4 * j]} + k[4 * j + 4]) >> 1);
  for (int j = 0; j < 8; ++j)
    if (flags & (1u << j)) k[2 * j + 1] = static_cast<int32_t>((int64_t{k[2 * j]} + k[2 * j + 2]) >> 1);
  return k;
}

// The three control values of segment s (0..32). Segments up to 15 average neighbouring knots; from 16 on
// the last knot's slope is continued.
SegmentControls PrepareDistortionSegment(int s, const Knots& knots, uint32_t flags) {
  const Knots k = flags & kKnotFlags ? AverageKnots(knots, flags) : knots;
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

}  // namespace

int32_t EvalDistortionFixed(int32_t x, const Knots& knots, uint32_t control) {
  // The curve never asks below 0; a negative x reads segment 0.
  const int segment = std::clamp(((x >> 8) + 1) >> 1, 0, kLastSegment);
  const int64_t f = ((x & 0x1ff) ^ 0x100) - 0x100;  // the low nine bits, signed: -256..255
  // With the flat extension the curve holds at the last knot from its middle (segment 16, f >= 0) on.
  if ((control & kDistortionFlatExtension) && (segment > 16 || (segment == 16 && f >= 0))) return knots[16];
  const SegmentControls p = PrepareDistortionSegment(segment, knots, control & kKnotFlags);
  const int64_t base = DivideNearest(p.a + 2 * p.b + p.c, 4);
  const int64_t t1 = DivideNearest(f * (p.a - 2 * p.b + p.c), 512);
  const int64_t t3 = DivideNearest(f * (t1 + (p.c - p.a)), 512);
  return static_cast<int32_t>(LimitValue(base + t3));
}

Status ComputeDistortionCurve(std::span<const uint16_t> codes, std::span<const uint16_t> heights,
                              std::span<double> out) {
  if (codes.empty() || heights.size() != codes.size() || out.empty()) return Status::kStageFailed;
  const int64_t last = heights.back();
  if (last == 0 || last > static_cast<int64_t>(out.size()) - 1) return Status::kStageFailed;
  const Knots knots = SampleDistortionShifts(codes, heights);
  out[0] = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    const int32_t x = TruncateToInt32(static_cast<double>(i) / static_cast<double>(last) * 8191.0);
    const double displacement = static_cast<double>(EvalDistortionFixed(x, knots, 0));
    const double heightMm = static_cast<double>(i) / 4095 * 21.635;
    out[i] = (displacement * (1.0 / 256) * -1 * kPixelPitchMm + heightMm) / heightMm - 1;
  }
  return Status::kOk;
}

}  // namespace xel::lens
