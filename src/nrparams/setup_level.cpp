/*
 * Finds an image's setup level by filling a zeroed full-resolution luminance record for the chosen
 * ISO step and taking its lutOffset, unless the camera's rule sets the level from ISO speed.
 */
#include "nrparams/setup_level.h"

#include <cmath>

namespace xel::nrparams {

int32_t GetPyramidLevelCount(uint32_t level, const ParameterTableTraits& camera) {
  if (camera.fiveLevelPyramid) return 5;
  return level == 8 ? 7 : 5;
}

int32_t GetNrSetupThreshold(const SetupRequest& r, ModuleQuery module) {
  const ParameterTableTraits& camera = TableTraitsOf(r.modelIndex);
  // lowestStep overrides either choice of step but leaves isoSpeed alone, so the speed rules below
  // still see the requested speed.
  double isoIndex = camera.setupAtLumaStepRoundedUp ? std::ceil(r.altIsoIndex) : r.isoIndex;
  if (r.lowestStep) isoIndex = 0.0;
  Ynr1Record record{};
  GetYnr1Params(record, 1,
                {.modelIndex = r.modelIndex,
                 .isoIndex = isoIndex,
                 .isoSpeed = r.isoSpeed,
                 .groupSelector = 0,
                 .setSelector = camera.setupFromPrimarySet ? 0 : r.setSelector},
                module);
  const int32_t speed = r.isoSpeed;
  switch (camera.setupBySpeed) {
    case SetupLevelBySpeed::kThreeSteps:
      return speed < 102400 ? 512 : speed < 204800 ? 2032 : 4080;
    case SetupLevelBySpeed::kThreeEarlierSteps:
      return speed < 25600 ? 512 : speed < 102400 ? 2032 : 4080;
    case SetupLevelBySpeed::kRaisedAtHighSpeeds:
      // Speed 25600 gives 1024 and 51200 gives 2048; below 25600 the record's own level stands.
      return speed >= 51200 ? 2048 : speed >= 25600 ? 1024 : record.lutOffset;
    case SetupLevelBySpeed::kTwoSteps:
      return speed < 1000 ? 512 : 2048;
    case SetupLevelBySpeed::kFromTables:
      break;
  }
  return record.lutOffset;
}

}  // namespace xel::nrparams
