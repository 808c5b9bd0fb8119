// The hue-sector chroma gain: the two colour differences of a pixel are scaled by a gain read from
// per-sector curves of its saturation and of its darkest channel, blended between neighbouring sectors.
#pragma once

#include <cstdint>

#include "core/fixed_point.h"
#include "xel/render.h"

namespace xel::render {

struct Ycc {
  int32_t y, c1, c2;
};

// Left by s for s >= 0, arithmetically right by -s otherwise; host counts are limited to 31.
constexpr int32_t ShiftSigned(int32_t v, int32_t s) {
  return s >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << (s > 31 ? 31 : s)) : v >> (s < -31 ? 31 : -s);
}

// The hue of (c1, c2) on a circle of 384 steps, six sectors of 64.
int32_t ComputeHueAngle384(int32_t c1, int32_t c2);

// Luminance passes through; c1 and c2 are scaled by the sector gain (4096 = 1).
Ycc AdjustHueSectorGain(const XelHueGainUnit& unit, Ycc in);

}  // namespace xel::render
