// The lens exports: restoration from optical-transfer data, aberration estimates, the distortion curve and
// the recovery filters the host keeps between calls.
#include "api/guard.h"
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

XEL_API uint32_t XelCSOptiGetDistortionLensData(uint16_t*, uint16_t*, int16_t, double*, int32_t) {
  return StatusCode(Status::kNotSupported);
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
