// The per-phase white balance of a mosaic row, shared by the stage that balances a whole plane and by the
// demosaic, which balances the chroma input's rows as its window first reads them; and the balance of the
// filtered mosaic before its luminance estimate, shared by make Y and the gain image's pass.
#pragma once

#include <array>
#include <cstdint>

#include "core/lanes.h"
#include "vqd/registers.h"

namespace xel::vqd {

// The white balance of one sample of phase p: d = in - offset, the product d x gain rounded by 2^10 toward
// the hardware's halves, the add, the phase's clip, then 0..32767:
//   r = d >= -511 ? (d x gain + 512) >> 10 : (d x gain + 511) >> 10.
// Every step is a signed 32-bit word as the hardware forms it, so a difference, product or sum past 2^31
// wraps rather than growing (a gain or offset far outside those of a shot). Written once over a lane type.
template <class V>
[[gnu::always_inline]] inline V BalancedSample(V in, V offset, V gain, V add, V clip) {
  using lanes::WrapDifference, lanes::WrapProduct, lanes::WrapSum;
  const V d = WrapDifference(in, offset);
  const V r = WrapSum(WrapProduct(d, gain), 511 - lanes::Mask(d >= -511)) >> 10;
  return lanes::ClampLanes(lanes::Min(WrapSum(r, add), clip), 0, 32767);
}

// One row of the white balance, eight samples at a time, lane i taking the registers of phase
// rowPhase + (i & 1); phase = (y & 1) * 2 + (x & 1).
[[gnu::always_inline]] inline void WhiteBalanceRow(const WhiteBalanceRegister& wb, const int16_t* in,
                                                   int16_t* __restrict out, int width, int rowPhase) {
  using lanes::I32x8;
  const auto pairs = [&](const std::array<int32_t, 4>& phases) {
    const int32_t even = phases[size_t(rowPhase)], odd = phases[size_t(rowPhase + 1)];
    return I32x8{even, odd, even, odd, even, odd, even, odd};
  };
  const I32x8 offset = pairs(wb.offset), gain = pairs(wb.gain), add = pairs(wb.add), clip = pairs(wb.clip);
  int x = 0;
  for (; x + 8 <= width; x += 8)
    lanes::StoreNarrow(out + x, BalancedSample(lanes::LoadWide(in + x), offset, gain, add, clip));
  for (; x < width; ++x) {
    const int p = rowPhase + (x & 1);
    out[x] = static_cast<int16_t>(BalancedSample<int32_t>(in[x], wb.offset[p], wb.gain[p], wb.add[p], wb.clip[p]));
  }
}

// One balanced sample (or eight, with the registers of the row's two phases alternating across the lanes):
// ((F - offset) x gain) >> 10 plus half the doubled black, in 0..clip. Every step is a signed 32-bit word
// as the hardware forms it, so a product past 2^31 wraps rather than growing. The clip follows the host's
// white level through 32-bit words, so an absurd level can put it far below 0, past the plane's range: the
// sample is then the formula's value saturated to 16 bits.
template <class V>
[[gnu::always_inline]] inline V BalancedForLuma(V f, V offset, V gain, V black, V clip) {
  using lanes::WrapDifference, lanes::WrapProduct, lanes::WrapSum;
  const V v = WrapSum(WrapProduct(WrapDifference(f, offset), gain) >> 10, black);
  return lanes::ClampLanes(lanes::Min(lanes::Max(v, V{}), clip), -32768, 32767);
}

// One row of the balance before the luminance estimate; phase = rowPhase + (x & 1).
[[gnu::always_inline]] inline void BalanceRowForLuma(const LumaInputRegister& reg, const int16_t* in,
                                                     int16_t* __restrict out, int width, int rowPhase) {
  using lanes::I32x8;
  const auto pairs = [&](const std::array<int32_t, 4>& phases, bool halve) {
    const int32_t even = phases[size_t(rowPhase)] >> (halve ? 1 : 0);
    const int32_t odd = phases[size_t(rowPhase + 1)] >> (halve ? 1 : 0);
    return I32x8{even, odd, even, odd, even, odd, even, odd};
  };
  const I32x8 offset = pairs(reg.offset, false), gain = pairs(reg.gain, false), clip = pairs(reg.clip, false);
  const I32x8 black = pairs(reg.doubledBlack, true);
  int x = 0;
  for (; x + 8 <= width; x += 8)
    lanes::StoreNarrow(out + x, BalancedForLuma(lanes::LoadWide(in + x), offset, gain, black, clip));
  for (; x < width; ++x) {
    const int p = rowPhase + (x & 1);
    out[x] = static_cast<int16_t>(
        BalancedForLuma<int32_t>(in[x], reg.offset[p], reg.gain[p], reg.doubledBlack[p] >> 1, reg.clip[p]));
  }
}

}  // namespace xel::vqd
