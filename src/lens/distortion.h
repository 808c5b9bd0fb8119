// The relative radial distortion of a lens at every image height, from distortion codes at a few heights.
#pragma once

#include <cstdint>
#include <span>

namespace xel::lens {

// codes[k] stands for the magnification 1 + (code - 16384) x 0.8 / 16383 at heights[k] (4095 = 21.635 mm,
// increasing). Writes out[i] = magnification - 1 at height i for i = 0..out.size() - 1. False, with out
// untouched, when there is no point, the last height is 0 or lies beyond out.size() - 1.
bool ComputeDistortionCurve(std::span<const uint16_t> codes, std::span<const uint16_t> heights, std::span<double> out);

}  // namespace xel::lens
