// The lens exports: restoration from optical-transfer data, aberration estimates, the distortion curve and
// the recovery filters the host keeps between calls.
#include "xel/lens.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "api/guard.h"
#include "core/plane.h"
#include "lens/aberration_measure.h"
#include "lens/distortion.h"
#include "lens/recovery_filter.h"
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

XEL_API uint32_t XelCSCreateAberrationLensData(const uint16_t* image, XelSize32 size, const XelImageArea* area,
                                               const XelTamblinRequest* request, const XelLensColorAberrationRecord*,
                                               void*, void** measurement, uint32_t* measurementSize) {
  return api::Guarded([&] {
    if (image == nullptr || area == nullptr || request == nullptr || measurement == nullptr ||
        measurementSize == nullptr)
      return Status::kInvalidArgument;
    // The mosaic and the area as the engine sees them: 16-bit sizes, the area inside the buffer.
    const auto within = [](int64_t start, int64_t length, uint32_t limit) {
      return start >= 0 && length > 0 && start + length <= limit;
    };
    if (size.width == 0 || size.height == 0 || size.width > 0xFFFF || size.height > 0xFFFF ||
        !within(area->left, area->width, size.width) || !within(area->top, area->height, size.height))
      return Status::kInvalidArgument;
    const auto pixelPitchNm = static_cast<uint16_t>(request->pixelPitchNm);
    if (pixelPitchNm == 0 || !std::isfinite(request->centreOffsetX) || !std::isfinite(request->centreOffsetY))
      return Status::kInvalidArgument;

    Plane<uint16_t> copy = Plane<uint16_t>::Create(size.width, size.height);
    CopyPlane(PlaneView<const uint16_t>(image, size.width, size.height, size.width), copy.view());
    *measurement = nullptr;
    *measurementSize = 0;
    int16_t black[4];
    uint16_t gain[4];
    for (int c = 0; c < 4; ++c) {
      black[c] = static_cast<int16_t>(request->black[c]);
      gain[c] = static_cast<uint16_t>(request->gain[c]);
    }
    lens::NormaliseMosaic(copy.view(), black, gain);

    lens::MeasurementInput input;
    input.mosaic = copy.view();
    input.regionLeft = area->left;
    input.regionTop = area->top;
    input.regionWidth = area->width;
    input.regionHeight = area->height;
    input.pixelPitchNm = pixelPitchNm;
    input.centreOffsetX = request->centreOffsetX;
    input.centreOffsetY = request->centreOffsetY;
    input.preShift = request->preShiftOn != 0;
    std::copy(std::begin(request->preShiftRed), std::end(request->preShiftRed), input.preShiftRed);
    std::copy(std::begin(request->preShiftBlue), std::end(request->preShiftBlue), input.preShiftBlue);
    input.cameraModelIndex = request->cameraModelIndex;
    XelAberrationMeasurement record;
    try {
      lens::MeasureAberration(input, record);
    } catch (const std::bad_alloc&) {
      return Status::kCallbacksIncomplete;  // the measurement's own buffers
    }
    // Handed to the host, which releases it with XelCSReleaseData.
    void* block = std::malloc(sizeof record);
    if (block != nullptr) {
      std::memcpy(block, &record, sizeof record);
      *measurement = block;
      *measurementSize = sizeof record;
    }
    return Status::kOk;
  });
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
  if (filter == nullptr) return 1;
  *filter = nullptr;
  XelRecoveryFilter* made = nullptr;
  if (lens::AllocRecoveryFilter(&made) == 1) *filter = made;
  return 1;
}

XEL_API uint32_t XelCSTMB_CopyRecoveryFilter(const XelRecoveryFilter* source, XelRecoveryFilter* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  return lens::CopyRecoveryFilter(*source, *destination) == 1 ? 1 : 0;
}

XEL_API uint32_t XelCSTMB_ReleaseRecoveryFilter(XelRecoveryFilter** filter) {
  if (filter == nullptr) return 0;
  XelRecoveryFilter* held = *filter;
  *filter = nullptr;
  return static_cast<uint32_t>(lens::ReleaseRecoveryFilter(&held));
}

}  // extern "C"
