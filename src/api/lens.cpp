// The lens exports: restoration from optical-transfer data, aberration estimates, the distortion curve and
// the recovery filters the host keeps between calls.
#include "xel/lens.h"
#include "api/guard.h"
#include "lens/distortion.h"
#include "xel/xelcore.h"

using namespace xel;

extern "C" {

XEL_API uint32_t XelCSApplyTamblin(uint16_t*, XelSize32, const XelImageArea*, const XelRestoreRegion*, uint16_t*,
                                   const XelTamblinRequest*, double, uint64_t, uint32_t, const uint8_t*, uint32_t,
                                   const XelLensColorAberrationRecord*, XelRecoveryFilter*, XelRecoveryFilter**,
                                   const uint8_t*, uint32_t, uint8_t**, uint32_t*) {
  return StatusCode(Status::kNotSupported);
}

XEL_API uint32_t XelCSPrepareTamblinRecoveryLensData(const XelTamblinRequest*, double, uint8_t**, uint32_t*) {
  return StatusCode(Status::kNotSupported);
}

XEL_API uint32_t XelCSCreateAberrationLensData(const uint16_t*, XelSize32, const XelImageArea*,
                                               const XelTamblinRequest*, const XelLensColorAberrationRecord*, void*,
                                               void**, uint32_t*) {
  return StatusCode(Status::kNotSupported);
}

XEL_API uint32_t XelCSOptiGetDistortionLensData(uint16_t* codes, uint16_t* heights, int16_t count, double* out,
                                                int32_t outCount) {
  return api::Guarded([&] {
    if (codes == nullptr || heights == nullptr || out == nullptr) return Status::kInvalidArgument;
    if (count < 1 || outCount < 0) return Status::kCallbacksIncomplete;
    const auto points = static_cast<size_t>(count);
    const bool made =
        lens::ComputeDistortionCurve({codes, points}, {heights, points}, {out, static_cast<size_t>(outCount) + 1});
    return made ? Status::kOk : Status::kCallbacksIncomplete;
  });
}

XEL_API uint32_t XelCSTMB_AllocRecoveryFilter(XelRecoveryFilter** filter) {
  if (filter != nullptr) *filter = nullptr;
  return 0;
}

XEL_API uint32_t XelCSTMB_CopyRecoveryFilter(const XelRecoveryFilter*, XelRecoveryFilter*) { return 0; }

XEL_API uint32_t XelCSTMB_ReleaseRecoveryFilter(XelRecoveryFilter** filter) {
  if (filter != nullptr) *filter = nullptr;
  return 0;
}

}  // extern "C"
