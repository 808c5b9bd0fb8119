// Small numeric helpers: ramps, divisors, approximate rounding, angles, Bayer phase offsets and the
// radial gain table of a lens falloff curve.
#pragma once

#include <array>
#include <cstdint>

namespace xel {

// table[0..x0) = a, then a straight ramp toward b over [x0, x1) in steps of (b - a) / (x1 - x0) (truncated),
// then b up to n. Entries wrap as 16-bit words; nothing is written outside the n entries.
void FillRamp16(uint16_t* table, int32_t n, uint32_t a, int32_t x0, int32_t b, int32_t x1);

// Euclid's algorithm on signed remainders: the sign follows the operands; Gcd32(a, 0) is a. Lcm32 wraps as
// a 32-bit word and gives 0 when both are 0.
int32_t Gcd32(int32_t a, int32_t b);
int32_t Lcm32(int32_t a, int32_t b);

// Rounding that treats anything within 0.00001 of the next integer as that integer.
int32_t CeilApprox(double x);
int32_t FloorApprox(double x);

constexpr double DegreesToRadians(double degrees) { return degrees * 3.141592653 / 180; }

// The column and row of a colour phase of the 2 x 2 Bayer cell: codes 1 to 4 (and 5 to 8 alike) name the
// cells (1, 0), (0, 0), (1, 1), (0, 1); any other code gives (0, 0).
struct PhaseOffset {
  uint32_t x, y;
};
PhaseOffset PhaseCodeToOffset(uint32_t code);

// A falloff curve: the gain at radii 0, 1/9, ..., 9/9 of maxRadiusMm.
struct RadialGainCurve {
  std::array<double, 10> gain;
  double maxRadiusMm;
};
struct RadialGainGeometry {
  int32_t width, height;    // pixels
  double centreX, centreY;  // the optical centre, in pixels
  int32_t pixelPitch;       // nanometres
};
// Gains in units of 1/1024, never below 1024, at 33 radii whose squares evenly divide the square of the
// distance from the centre to the farthest corner.
std::array<double, 33> BuildRadialGainTable33(const RadialGainCurve& curve, const RadialGainGeometry& geometry);

}  // namespace xel
