// The relative radial distortion of a lens at every image height, from distortion codes at a few heights.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/status.h"

namespace xel::lens {

// codes[k] stands for the magnification 1 + (code - 16384) x 0.8 / 16383 at heights[k] (4095 = 21.635 mm,
// increasing). Writes out[i] = magnification - 1 at height i for i = 0..out.size() - 1. kStageFailed, with
// out untouched, when there is no point, the last height is 0 or lies beyond out.size() - 1.
Status ComputeDistortionCurve(std::span<const uint16_t> codes, std::span<const uint16_t> heights,
                              std::span<double> out);

// The evaluator behind the curve: 17 knots of displacement (1/256 pixel) at sixteenths of the last height,
// read at x (8192 = the last height) piecewise-quadratically in 18-bit values. The control word's bits 8
// to 11 replace knots 2, 6, 10 and 14 by the mean of the even knots beside them, then bits 0 to 7 knots
// 1, 3, ..., 15 by the mean of theirs; bit 12 holds the curve at the last knot's value from that knot
// (segment 16, f >= 0) on. The curve above runs with control word 0.
using DistortionKnots = std::array<int32_t, 17>;
inline constexpr uint32_t kDistortionFlatExtension = 1u << 12;
int32_t EvalDistortionFixed(int32_t x, const DistortionKnots& knots, uint32_t control);

}  // namespace xel::lens
