// The setup level that the noise reduction's planes carry, added to their signed 16-bit samples.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nrparams/setup_level.h"

namespace xel::circuit {

using nrparams::BoundSetupLevel;
using nrparams::kMostSetupLevel;

// A level beyond this bound gives every sample the sum the bound gives (32767 above, -32768 below), so the
// level is held to it first and the sum stays within 32 bits whatever the parameter tables answer.
inline constexpr int32_t kSetupLevelBound = 65536;

// The sum held to the sample's range, -32768..32767.
inline int16_t AddSetupLevel(int16_t sample, int32_t setup) {
  const int32_t level = std::clamp(setup, -kSetupLevelBound, kSetupLevelBound);
  return int16_t(std::clamp(int32_t{sample} + level, -32768, 32767));
}

}  // namespace xel::circuit
