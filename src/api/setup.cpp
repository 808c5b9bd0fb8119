// The set-up query: the noise-reduction setup level (black level) for the image a settings handle
// describes. Properties the host does not give keep their defaults of zero.
#include "api/guard.h"
#include "core/camera_model.h"
#include "host/callbacks.h"
#include "host/properties.h"
#include "host/settings.h"
#include "nrparams/setup_level.h"
#include "xel/xelcore.h"

using namespace xel;

extern "C" {

// Gathers the image's properties through the settings handle and lets
// nrparams::GetNrSetupThreshold choose the level. The output is written only once that has
// returned, so a failed call leaves it unchanged.
XEL_API uint32_t XelCSGetSetup(XelHandle settingsHandle, uint32_t* setupLevel) {
  if (settingsHandle == nullptr || setupLevel == nullptr) return StatusCode(Status::kInvalidArgument);
  // Checked before Settings is built, so that a host which has not registered its callbacks gets a
  // status of its own.
  if (host::Callbacks().getProperty == nullptr) return StatusCode(Status::kCallbacksMissing);
  return api::Guarded([&] {
    namespace property = host::property;
    const host::Settings settings(settingsHandle);
    const uint32_t alternateGroup = settings.Get(property::kNrGroup);
    const double secondIsoIndex = settings.Get(property::kAltIsoIndex);
    host::PropertyRead<double> isoIndex = settings.Read(property::kIsoIndex);
    // The second property is asked only when the first read fails; a first read that succeeds with
    // 0 is kept.
    if (!isoIndex.ok()) isoIndex = settings.Read(property::kIsoIndexFallback);
    const CameraModelIndex model = GetCameraModelIndex(settings.Get(property::kCameraModelId));
    const uint32_t isoSpeed = settings.Get(property::kIsoSpeed);
    // One exact value of the flag picks set 1; every other value, a missing property included,
    // picks set 0.
    const bool alternateSet = settings.Get(property::kDevelopFlag) == property::kDevelopFlagSecondSets;
    *setupLevel = static_cast<uint32_t>(nrparams::GetNrSetupThreshold({
        .isoIndex = isoIndex.value,
        .altIsoIndex = secondIsoIndex,
        .isoSpeed = static_cast<int32_t>(isoSpeed),
        .modelIndex = static_cast<int32_t>(model),
        .lowestStep = alternateGroup != 0,
        .setSelector = alternateSet ? 1u : 0u,
    }));
    return Status::kOk;
  });
}

}  // extern "C"
