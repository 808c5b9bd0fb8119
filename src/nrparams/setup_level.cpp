#include "nrparams/setup_level.h"

#include <cmath>

#include "core/camera_model.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {

int32_t GetPyramidLevelCount(uint32_t level, int32_t modelIndex) {
  if (TableTraitsOf(modelIndex).fiveLevelPyramid) return 5;
  return level == 8 ? 7 : 5;
}

int32_t GetNrSetupThreshold(const SetupRequest& r, ModuleQuery module) {
  const int32_t m = r.modelIndex;
  double isoIndex = (m == 42 || m == 50) ? std::ceil(r.altIsoIndex) : r.isoIndex;
  if (r.lowestStep) isoIndex = 0.0;
  Ynr1Record record{};
  GetYnr1Params(record, 1,
                {.modelIndex = m,
                 .isoIndex = isoIndex,
                 .isoSpeed = r.isoSpeed,
                 .groupSelector = 0,
                 .setSelector = m == 51 ? 0 : r.setSelector},
                module);
  int32_t level = record.lutOffset;
  const int32_t speed = r.isoSpeed;
  if (IsDvNrModel(GetCameraModelId(static_cast<CameraModelIndex>(m)))) {
    if (m == 103) return speed < 25600 ? 512 : speed < 102400 ? 2032 : 4080;
    level = speed < 102400 ? 512 : speed < 204800 ? 2032 : 4080;
  } else if (m >= 90) {
    if (speed >= 51200)
      level = 2048;
    else if (speed >= 25600)
      level = 1024;
  }
  if (m == 47 || m == 49) level = speed < 1000 ? 512 : 2048;
  return level;
}

}  // namespace xel::nrparams
