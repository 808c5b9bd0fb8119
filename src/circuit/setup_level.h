// The setup level that the noise reduction's planes carry, added to their signed 16-bit samples.
#pragma once

#include <algorithm>
#include <cstdint>

namespace xel::circuit {

// A level beyond this bound gives every sample the sum the bound gives (32767 above, -32768 below), so the
// level is held to it first and the sum stays within 32 bits whatever the parameter tables answer.
inline constexpr int32_t kSetupLevelBound = 65536;

// The level as the circuits take it from the parameter tables, which may answer any 32-bit word. The noise
// reduction's output is each colour less the level, held to 0..32767, and its colours are formed from
// 16-bit planes: (227 b - 77 a + 256 y) / 256 and its two siblings lie within -71680..71678, the
// luminance within -32768..32767. A level of 71678 or more thus leaves every output sample 0, one of
// -104447 or less leaves every one 32767, and the planes saturate from 65535 on either side: held to
// +-2^17, any level gives the bytes it would give unheld, and every sum and difference on the way
// (samples, clipping levels, curve indices) stays far inside 32 bits.
inline constexpr int32_t kMostSetupLevel = 1 << 17;
inline int32_t BoundSetupLevel(int32_t level) { return std::clamp(level, -kMostSetupLevel, kMostSetupLevel); }

// The sum held to the sample's range, -32768..32767.
inline int16_t AddSetupLevel(int16_t sample, int32_t setup) {
  const int32_t level = std::clamp(setup, -kSetupLevelBound, kSetupLevelBound);
  return int16_t(std::clamp(int32_t{sample} + level, -32768, 32767));
}

}  // namespace xel::circuit
