/*
 * Scales a pixel's two colour differences by one gain, found from its hue and from three channels
 * rebuilt from it. The hue angle picks two neighbouring sectors, and the sorted channels run
 * through the same chain in each: a luminance gain from the darkest feeds a saturation measure,
 * which indexes the sector's gain curve. The two results are blended by the position within the
 * first sector.
 */
#include "render/hue_gain.h"

#include <algorithm>
#include <cstdlib>

#include "core/fixed_point.h"

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {
namespace {

// Negated in 64 bits because the lowest 32-bit value has no positive counterpart; the cap keeps a
// sum of two magnitudes within 16 bits.
int32_t Magnitude15(int32_t v) {
  const int64_t m = v < 0 ? -static_cast<int64_t>(v) : v;
  return static_cast<int32_t>(std::min<int64_t>(m, 32767));
}

int32_t SectorLumaGain(const XelHueGainUnit& u, int s, int32_t darkest) {
  const int32_t m = darkest >> 4;
  int32_t g;
  if (m < u.lumaKnot1[s]) {
    g = u.lumaOffset1[s] + Clamp((u.lumaSlope1[s] * m) >> 3, 0, 2047);
  } else if (m >= u.lumaKnot2[s]) {
    g = u.lumaOffset3[s] + Clamp(((m - u.lumaKnot2[s]) * u.lumaSlope3[s]) >> 3, 0, 2047);
  } else {
    g = u.lumaOffset2[s] + Clamp(((m - u.lumaKnot1[s]) * u.lumaSlope2[s]) >> 3, 0, 2047);
  }
  g = std::min(g, 1024);
  return u.lumaGainInverted == 1 ? 1024 - g : g;
}

// Highest of bits 15, 14, 13, 12 set in a: the shift that brings a below 2^12 (none below 2^12).
int ShiftForBit15Down(int32_t a) {
  if (a & (1 << 15)) return 4;
  if (a & (1 << 14)) return 3;
  if (a & (1 << 13)) return 2;
  if (a & (1 << 12)) return 1;
  return 0;
}

// The result is 4096 x (1 - b / a): a = 8192 and b = 2048 shift down by 2 to 2048 and 512, giving
// 4096 - 1024 = 3072. A zero a returns 4096 before the division.
int32_t SectorSaturationGain(const XelHueGainUnit& u, int s, int32_t maxC, int32_t midC, int32_t minC, int32_t g) {
  const int32_t lo = std::max(minC, u.minFloor);
  const int32_t hi = std::max(midC, u.midFloor);
  const int32_t p = (lo * hi) >> 14;
  const int32_t f = u.saturationFraction[s];
  const int32_t t = f < 32 ? ((hi - lo) * f) >> 5 : hi - lo;
  int32_t a = (Clamp(((Clamp(t + lo, 0, 32767) * maxC) >> 14) - p, 0, 65535) * u.saturationWeight[s]) >> 10;
  int32_t e = Clamp(maxC - (u.saturationWeight[s] << 4), 0, 32767);
  if (g != 1024) e = (e * g) >> 10;
  int32_t b = std::min(a, (e * p) >> 14);
  const int shift = ShiftForBit15Down(a);
  a >>= shift;
  b >>= shift;
  if (a == 0) return 4096;
  return Clamp(4096 - WrapDiv(b << 12, a), 0, 8191);
}

// Slopes count in 1/32, and a segment never falls below its offset. The cap at 4096 means the
// blended gain can only keep or reduce chroma.
int32_t SectorGainCurve(const XelHueGainUnit& u, int s, int32_t x) {
  const int32_t p1 = 4 * u.curveKnot1[s], p2 = 4 * u.curveKnot2[s], p3 = 4 * u.curveKnot3[s];
  int32_t y;
  if (x < p1) {
    y = 4 * u.curveOffset1[s] + Clamp((u.curveSlope1[s] * x) >> 5, 0, 8191);
  } else if (x < p2) {
    y = 4 * u.curveOffset2[s] + Clamp(((x - p1) * u.curveSlope2[s]) >> 5, 0, 8191);
  } else if (x >= p3) {
    y = 4 * u.curveOffset4[s] + Clamp(((x - p3) * u.curveSlope4[s]) >> 5, 0, 8191);
  } else {
    y = 4 * u.curveOffset3[s] + Clamp(((x - p2) * u.curveSlope3[s]) >> 5, 0, 8191);
  }
  return std::min(y, 4096);
}

// Eighths rounded half away from zero's neighbour: (x + 4) >> 3, or (x + 3) >> 3 below zero.
constexpr int32_t RoundEighth(int32_t x) { return (x + (x < 0 ? 3 : 4)) >> 3; }
constexpr int32_t HalfUp(int32_t x) { return (x + (x >= 0 ? 1 : 0)) >> 1; }

}  // namespace

// The sum is shifted below 512, then c2's share of it becomes 0..96 steps, mirrored by quadrant.
// For (-3000, 1000) the shift is 3, 125 / 500 gives ratio 32 and v = 24, so the hue is 192 - 24 =
// 168.
int32_t ComputeHueAngle384(int32_t c1, int32_t c2) {
  const int32_t a = Magnitude15(c1);
  int32_t b = Magnitude15(c2);
  int32_t s = a + b;
  int shift = 0;
  if (s > 32767) {
    shift = 7;
  } else {
    for (int bit = 14; bit >= 9; --bit) {
      if (s & (1 << bit)) {
        shift = bit - 8;
        break;
      }
    }
  }
  b >>= shift;
  s >>= shift;
  const int32_t ratio = s == 0 ? 0 : (b << 7) / s;
  const int32_t v = (3 * ratio + 2) >> 2;
  if (c1 >= 0) return c2 >= 0 ? v : 384 - v;
  return c2 < 0 ? 192 + v : 192 - v;
}

Ycc AdjustHueSectorGain(const XelHueGainUnit& u, Ycc in) {
  if (u.bypass == 1) return in;  // the gain below would be left out anyway
  const int32_t hue = ComputeHueAngle384(in.c1, in.c2);
  const int32_t d = Clamp(hue - u.hueOffset, 0, 511);
  const int sectorA = std::min(d >> 6, 5);
  const int sectorB = sectorA < 5 ? sectorA + 1 : 0;
  const int32_t frac = d & 63;

  const int sh = (u.offsetShiftCode + 1) & 31;
  int32_t chan[3];
  for (int k = 0; k < 3; ++k) {
    // Luminance enters doubled and the sum is halved last, so a channel weight of 16 adds the
    // colour difference once.
    const int32_t v =
        HalfUp(RoundEighth(u.channelWeightC2[k] * in.c2) + 2 * in.y + RoundEighth(u.channelWeightC1[k] * in.c1)) -
        static_cast<int32_t>(static_cast<uint32_t>(u.channelOffset[k]) << sh);
    chan[k] = Clamp(Clamp(v, -32768, 32767), 0, 32767);
  }
  std::sort(chan, chan + 3);
  const int32_t minC = chan[0], midC = chan[1], maxC = chan[2];

  auto sectorGain = [&](int s) {
    const int32_t luma = SectorLumaGain(u, s, minC);
    return SectorGainCurve(u, s, SectorSaturationGain(u, s, maxC, midC, minC, luma));
  };
  const int32_t yA = sectorGain(sectorA);
  const int32_t yB = sectorGain(sectorB);
  // With yA = 4096, yB = 2048 and frac = 16 the gain is 4096 - 512 = 3584.
  const int32_t gain = Clamp(yA + (((yB - yA) * frac) >> 6), 0, 8191);
  if (gain == 4096) return in;
  // The smaller bias below zero rounds halves away from zero on both sides: at gain 2048, 1 stays
  // 1 and -1 stays -1.
  return {in.y, (gain * in.c1 + (in.c1 < 0 ? 2047 : 2048)) >> 12, (gain * in.c2 + (in.c2 < 0 ? 2047 : 2048)) >> 12};
}

}  // namespace xel::render
