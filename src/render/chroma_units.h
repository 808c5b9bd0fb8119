// The fixed-point colour units of the RGB kernels: a luminance mix, a 10-bit luminance index through a
// bell curve, a chroma limit rebuilt from three luminance-dependent limits, and a chroma scale by quadrant
// gains and the index.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/fixed_point.h"
#include "xel/render.h"

namespace xel::render {

struct LumaMix {
  int32_t lumaMix;      // 0..4095
  int32_t lumaQuarter;  // lumaMix / 4
  int32_t maxQuarter;   // the brightest of a, b, c over 4, at least 0
};
// Inline, so that the kernels' row passes widen it; products wrap as the host's words do.
inline LumaMix MixLumaUnit(const XelLumaMixUnit& unit, int32_t a, int32_t b, int32_t c) {
  const int32_t toB = WrapMul(WrapSub(b, c), unit.weightB) >> 3, toA = WrapMul(WrapSub(a, c), unit.weightA) >> 3;
  const int32_t mix = Clamp(WrapAdd(c, WrapAdd(toB, toA) >> 1), 0, 4095);
  return {mix, mix >> 2, std::max({0, a >> 2, b >> 2, c >> 2})};
}

// 0..1023.
int32_t ComputeLumaIndex(const XelLumaIndexUnit& unit, int32_t lumaQuarter, int32_t maxQuarter);
// The same over rows of count samples.
struct LumaIndexRows {
  const int32_t* lumaQuarter;
  const int32_t* maxQuarter;
  int32_t* index;
  int count;
};
void LumaIndexRow(const XelLumaIndexUnit& unit, const LumaIndexRows& rows);
// The bell of the index unit at x on a 10-bit circle: 0..511.
int32_t BellWeight(const XelLumaIndexUnit& unit, int32_t x);

struct ChromaPair {
  int32_t c1, c2;
};
// The colour differences rebuilt under the three limits, each -16384..16383.
ChromaPair LimitChroma(const XelChromaLimitUnit& unit, int32_t c1, int32_t c2, int32_t luma);
// The same over rows of count samples.
struct ChromaLimitRows {
  const int32_t* c1;
  const int32_t* c2;
  const int32_t* luma;
  int32_t* p1;
  int32_t* p2;
  int count;
};
void LimitChromaRow(const XelChromaLimitUnit& unit, const ChromaLimitRows& rows);
// Of p, q and r, by sign and magnitude in 11-bit terms.
int32_t SignedMerge(int32_t p, int32_t q, int32_t r);

// weight 128 or more takes the whole level.
ChromaPair ScaleChroma(const XelChromaScaleUnit& unit, ChromaPair p, int32_t level, int32_t weight);
// The same over rows of count samples, with the whole weight (128).
struct ChromaScaleRows {
  const int32_t* p1;
  const int32_t* p2;
  const int32_t* level;
  int32_t* f1;
  int32_t* f2;
  int count;
};
void ScaleChromaRow(const XelChromaScaleUnit& unit, const ChromaScaleRows& rows);

}  // namespace xel::render
