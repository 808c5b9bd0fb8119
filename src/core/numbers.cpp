/*
 * Numeric helpers that keep no state: each works from its arguments alone, and only FillRamp16
 * writes into the caller's memory. Lcm32 is built on Gcd32, and the other functions do not call
 * one another.
 */
#include "core/numbers.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"

namespace xel {

void FillRamp16(uint16_t* table, int32_t n, uint32_t a, int32_t x0, int32_t b, int32_t x1) {
  const int64_t end = std::max<int64_t>(n, 0);
  const auto limit = [end](int64_t i) { return std::clamp<int64_t>(i, 0, end); };
  for (int64_t i = 0; i < limit(x0); ++i) table[i] = static_cast<uint16_t>(a);
  if (x0 < x1) {
    const int64_t span = int64_t{x1} - x0;
    // The truncated step makes the ramp stop short of b: from 0 to 10 over 4 entries the step is
    // 2, giving 0, 2, 4, 6 and then a jump to 10.
    const auto slope = static_cast<int32_t>(WrapSub(b, static_cast<int32_t>(a)) / span);
    for (int64_t i = limit(x0); i < limit(x1); ++i)
      table[i] = static_cast<uint16_t>(a + static_cast<uint16_t>((i - x0) * slope));
  }
  for (int64_t i = limit(x1); i < end; ++i) table[i] = static_cast<uint16_t>(b);
}

int32_t Gcd32(int32_t a, int32_t b) {
  if (b == 0) return a;
  const auto remainder = [](int32_t x, int32_t y) { return y == -1 ? 0 : x % y; };  // INT32_MIN % -1 traps
  for (int32_t r = remainder(a, b); r != 0; r = remainder(a, b)) {
    a = b;
    b = r;
  }
  return b;
}

int32_t Lcm32(int32_t a, int32_t b) { return WrapDiv(WrapMul(a, b), Gcd32(a, b)); }

// Truncation already rounds a negative x up, so only a positive one gets the offset: 2.1 becomes
// 3.09999 and gives 3.
int32_t CeilApprox(double x) { return TruncateToInt32(x > 0 ? x + 0.99999 : x); }
int32_t FloorApprox(double x) { return TruncateToInt32(x > 0 ? x : x - 0.99999); }

PhaseOffset PhaseCodeToOffset(uint32_t code) {
  static constexpr PhaseOffset kOffsets[4] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  if (code >= 5 && code <= 8) code -= 4;
  return code >= 1 && code <= 4 ? kOffsets[code - 1] : PhaseOffset{0, 0};
}

std::array<double, 33> BuildRadialGainTable33(const RadialGainCurve& curve, const RadialGainGeometry& geometry) {
  const auto farther = [](double centre, int32_t size) {
    return std::abs(centre - size) > std::abs(centre) ? std::abs(centre - size) : std::abs(centre);
  };
  const double dx = farther(geometry.centreX, geometry.width);
  const double dy = farther(geometry.centreY, geometry.height);
  const double cornerMm = std::sqrt(dx * dx + dy * dy) * geometry.pixelPitch / 1000 / 1000;
  std::array<double, 33> table{};
  for (int i = 0; i < 33; ++i) {
    // Entry 8 lies at sqrt(8/32), half the corner distance; when that distance equals maxRadiusMm,
    // x is 4.5 and g is the mean of gain[4] and gain[5].
    double x = std::sqrt(i * (cornerMm * cornerMm) * 0.03125) / curve.maxRadiusMm * 9.0;
    x = x > 0 ? std::min(x, 9.0) : 0.0;  // NaN, from a zero radius, reads as the centre
    const int lo = static_cast<int>(std::floor(x)), hi = static_cast<int>(std::ceil(x));
    // A whole x needs its own case, since both weights would be 0 there.
    const double g = lo == hi ? curve.gain[lo] : (hi - x) * curve.gain[lo] + (x - lo) * curve.gain[hi];
    table[i] = std::max(g * 1024, 1024.0);
  }
  return table;
}

}  // namespace xel
