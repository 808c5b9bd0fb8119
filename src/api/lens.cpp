// The lens exports: restoration from optical-transfer data, aberration estimates, the distortion curve and
// the recovery filters the host keeps between calls.
#include "xel/lens.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "api/guard.h"
#include "core/camera_traits.h"
#include "core/plane.h"
#include "lens/lens.h"
#include "xel/xelcore.h"

using namespace xel;

extern "C" {

// The outputs are cleared first, the arguments are then packed into one lens::TamblinCall, and
// lens::RunTamblinRecovery does the work and gives the status. Null is a legal value for several
// pointers here, and each one that is null switches off a part of the call rather than failing it.
// The unnamed argument is ignored.
XEL_API uint32_t XelCSApplyTamblin(uint16_t* image, XelSize32 size, const XelImageArea* area,
                                   const XelRestoreRegion* region, uint16_t* output, const XelTamblinRequest* request,
                                   double amount, uint64_t hasLensAberrationRecord, uint32_t,
                                   const uint8_t* measurement, uint32_t measurementSize,
                                   const XelLensColorAberrationRecord* aberration, XelRecoveryFilter* filter,
                                   XelRecoveryFilter** madeFilter, const uint8_t* lensData, uint32_t lensDataSize,
                                   uint8_t** newLensData, uint32_t* newLensDataSize) {
  return api::Guarded([&] {
    // Cleared before the first check, so a host that gets an early kInvalidArgument finds null and
    // 0 here and not leftovers from an earlier call.
    if (newLensData != nullptr) *newLensData = nullptr;
    if (newLensDataSize != nullptr) *newLensDataSize = 0;
    if (madeFilter != nullptr) *madeFilter = nullptr;
    lens::TamblinCall call;
    call.image = image;
    call.width = size.width;
    call.height = size.height;
    // Without an image neither the area nor the region is looked at, and both keep the defaults of
    // TamblinCall; the request is then passed on even when it is null.
    if (image != nullptr) {
      if (area == nullptr || request == nullptr) return Status::kInvalidArgument;
      call.area = *area;
      // Process mode 1 is the one mode that may come without a region; a region given with it is
      // not copied into the call.
      if (request->processMode != 1) {
        if (region == nullptr) return Status::kInvalidArgument;
        call.region = *region;
      }
    }
    call.output = output;
    call.request = request;
    call.amount = amount;
    // The flag arrives inverted: 0 from the host asks for the default knots, any other value does
    // not.
    call.defaultKnots = hasLensAberrationRecord == 0;
    // The size counts only together with its pointer. A null measurement leaves the view as
    // TamblinCall sets it up, whatever measurementSize says; lensData below follows the same rule.
    if (measurement != nullptr) call.measurement = {measurement, measurementSize};
    call.lensRecord = aberration;
    call.keptFilter = filter;
    call.madeFilter = madeFilter;
    if (lensData != nullptr) call.block = {lensData, lensDataSize};
    call.newBlock = newLensData;
    call.newBlockSize = newLensDataSize;
    return lens::RunTamblinRecovery(call);
  });
}

// Runs the same lens::RunTamblinRecovery as XelCSApplyTamblin, but fills in only the request, the
// amount and the two places for the new block. The image, region and filter fields stay at their
// defaults.
XEL_API uint32_t XelCSPrepareTamblinRecoveryLensData(const XelTamblinRequest* request, double amount,
                                                     uint8_t** lensData, uint32_t* lensDataSize) {
  return api::Guarded([&] {
    // Unlike in XelCSApplyTamblin, the request must carry lens data of its own, and a refusal here
    // leaves the host's two outputs untouched.
    if (request == nullptr || lensData == nullptr || lensDataSize == nullptr || request->lensDataSize == 0 ||
        request->lensData == nullptr)
      return Status::kInvalidArgument;
    *lensData = nullptr;
    *lensDataSize = 0;
    lens::TamblinCall call;
    call.request = request;
    call.amount = amount;
    call.newBlock = lensData;
    call.newBlockSize = lensDataSize;
    return lens::RunTamblinRecovery(call);
  });
}

// Measures on a private, normalised copy of the mosaic and hands the result over as a malloc
// block. The two unnamed arguments are not read. The outputs are cleared only after the checks and
// the copy, so a call refused for its arguments leaves them as they were.
XEL_API uint32_t XelCSCreateAberrationLensData(const uint16_t* image, XelSize32 size, const XelImageArea* area,
                                               const XelTamblinRequest* request, const XelLensColorAberrationRecord*,
                                               void*, void** measurement, uint32_t* measurementSize) {
  return api::Guarded([&] {
    if (image == nullptr || area == nullptr || request == nullptr || measurement == nullptr ||
        measurementSize == nullptr)
      return Status::kInvalidArgument;
    // The mosaic and the area as the engine sees them: 16-bit sizes, the area inside the buffer.
    const auto within = [](int64_t start, int64_t length, uint32_t limit) {
      // The sum is taken in 64 bits so that it cannot wrap. With a limit of 100, start 10 and
      // length 90 pass (100 <= 100), while start 11 and length 90 fail.
      return start >= 0 && length > 0 && start + length <= limit;
    };
    if (size.width == 0 || size.height == 0 || size.width > 0xFFFF || size.height > 0xFFFF ||
        !within(area->left, area->width, size.width) || !within(area->top, area->height, size.height))
      return Status::kInvalidArgument;
    // Narrowed before the test for zero, so what is checked is the value the measurement gets:
    // 65536 would become 0 and be refused.
    const auto pixelPitchNm = static_cast<uint16_t>(request->pixelPitchNm);
    if (pixelPitchNm == 0 || !std::isfinite(request->centreOffsetX) || !std::isfinite(request->centreOffsetY))
      return Status::kInvalidArgument;

    Plane<uint16_t> copy = Plane<uint16_t>::Create(size.width, size.height);
    // The source is const and tightly packed, its stride being its width; NormaliseMosaic changes
    // samples in place and therefore needs the copy.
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
    input.camera = CameraTraitsOfIndex(request->cameraModelIndex).lens;
    // The optional has to live until MeasureAberration returns, because input.developer points
    // into it; null means no settings were read.
    const std::optional<lens::LensDebugSettings> developer = lens::ReadLensDebugConfig();  // once per call
    input.developer = developer ? &*developer : nullptr;
    XelAberrationMeasurement record;
    try {
      lens::MeasureAberration(input, record);
    } catch (const std::bad_alloc&) {
      // Caught here so that it does not reach Guarded, which would answer kOutOfMemory. The copy
      // of the mosaic is allocated outside this try and does answer that.
      return Status::kStageFailed;  // the measurement's own buffers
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
    // At least one point is needed. An outCount of 0 is accepted and still means one output value.
    if (count < 1 || outCount < 0) return Status::kStageFailed;
    const auto points = static_cast<size_t>(count);
    // The output holds one value more than outCount: for 10 the host must provide room for 11
    // doubles. Both input arrays hold count entries.
    return lens::ComputeDistortionCurve({codes, points}, {heights, points}, {out, static_cast<size_t>(outCount) + 1});
  });
}

// The answer is 1 on every path, so the host has to look at the pointer: it stays null unless the
// allocation reported 1.
XEL_API uint32_t XelCSTMB_AllocRecoveryFilter(XelRecoveryFilter** filter) {
  if (filter == nullptr) return 1;
  *filter = nullptr;
  XelRecoveryFilter* made = nullptr;
  if (lens::AllocRecoveryFilter(&made) == 1) *filter = made;
  return 1;
}

// Answers 1 for success and 0 for failure, not a status code. Both filters must already exist; the
// destination is filled, not created.
XEL_API uint32_t XelCSTMB_CopyRecoveryFilter(const XelRecoveryFilter* source, XelRecoveryFilter* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  return lens::CopyRecoveryFilter(*source, *destination) == 1 ? 1 : 0;
}

XEL_API uint32_t XelCSTMB_ReleaseRecoveryFilter(XelRecoveryFilter** filter) {
  if (filter == nullptr) return 0;
  // The host's pointer is cleared before the release, which works on this local copy, so the host
  // is not left holding a released filter.
  XelRecoveryFilter* held = *filter;
  *filter = nullptr;
  return static_cast<uint32_t>(lens::ReleaseRecoveryFilter(&held));
}

}  // extern "C"
