// The setup level of an image (the black level its noise reduction and clipping work above) and the
// window size of the luminance stages of a pyramid level.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nrparams/luma_params.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {

// 7 at level 8, else 5; 5 everywhere for the cameras of a five-level pyramid.
int32_t GetPyramidLevelCount(uint32_t level, const ParameterTableTraits& camera);

struct SetupRequest {
  double isoIndex = 0.0;     // the luminance ISO step
  double altIsoIndex = 0.0;  // the second ISO step, read for two cameras
  int32_t isoSpeed = 0;
  int32_t modelIndex = 0;
  bool lowestStep = false;  // take ISO step 0
  uint32_t setSelector = 0;
};

// The level as the circuits and the development take it from the parameter tables, which may answer any
// 32-bit word. The noise reduction's output is each colour less the level, held to 0..32767, and its
// colours are formed from 16-bit planes: (227 b - 77 a + 256 y) / 256 and its two siblings lie within
// -71680..71678, the luminance within -32768..32767. A level of 71678 or more thus leaves every output
// sample 0, one of -104447 or less leaves every one 32767, and the planes saturate from 65535 on either
// side: held to +-2^17, any level gives the output it would give unheld, and every sum and difference on
// the way (samples, clipping levels, curve indices) stays far inside 32 bits. The mosaic's own clipping
// levels are formed in 64 bits and take the level unheld.
inline constexpr int32_t kMostSetupLevel = 1 << 17;
inline int32_t BoundSetupLevel(int32_t level) { return std::clamp(level, -kMostSetupLevel, kMostSetupLevel); }

// The setup level of the full-resolution record at the image's step, overridden by ISO speed for some
// cameras. The model index keys the tables, and the camera's traits are those of the same index.
int32_t GetNrSetupThreshold(const SetupRequest& request, ModuleQuery module = kModelParamModule);

}  // namespace xel::nrparams
