// The setup level of an image (the black level its noise reduction and clipping work above) and the
// window size of the luminance stages of a pyramid level.
#pragma once

#include <cstdint>

#include "nrparams/luma_params.h"

namespace xel::nrparams {

// 7 at level 8, else 5; 5 everywhere for four cameras.
int32_t GetPyramidLevelCount(uint32_t level, int32_t modelIndex);

struct SetupRequest {
  double isoIndex = 0.0;     // the luminance ISO step
  double altIsoIndex = 0.0;  // the second ISO step, read for two cameras
  int32_t isoSpeed = 0;
  int32_t modelIndex = 0;
  bool lowestStep = false;  // take ISO step 0
  uint32_t setSelector = 0;
};

// The setup level of the full-resolution record at the image's step, overridden by ISO speed for some
// cameras.
int32_t GetNrSetupThreshold(const SetupRequest& request, ModuleQuery module = kModelParamModule);

}  // namespace xel::nrparams
