// The setup level of an image (the black level its noise reduction and clipping work above) and the
// window size of the luminance stages of a pyramid level.
#pragma once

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

// The setup level of the full-resolution record at the image's step, overridden by ISO speed for some
// cameras. The model index keys the tables, and the camera's traits are those of the same index.
int32_t GetNrSetupThreshold(const SetupRequest& request, ModuleQuery module = kModelParamModule);

}  // namespace xel::nrparams
