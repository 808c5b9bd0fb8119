// Resizing through the math module. Modes 0 and 32 are the library's own: it picks the resampling and
// splits a large change of scale into two passes through an intermediate image whose scale is a power of
// two (area average down to it, then bilinear; bicubic up to it, then bilinear).
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "api/guard.h"
#include "xel/xelcore.h"
#include "xelmath.h"

using namespace xel;

namespace {

constexpr uint32_t kModeAuto = 0;
constexpr uint32_t kModeAutoPowerOfTwo = 32;

struct ResizeCall {
  uint32_t mode, channels, bits;
  const void* source;
  XelSize32 sourceSize;
  uint32_t sourceStride;
  const XelResizeRegion* region;  // null for the whole source
  void* destination;
  XelSize32 destinationSize;
  uint32_t destinationStride;
};

// The pass that reads the source, with the caller's arguments but the given mode, size and target.
uint32_t FirstPass(const ResizeCall& call, uint32_t mode, void* target, XelSize32 targetSize, uint32_t stride) {
  if (call.region == nullptr)
    return XelMathResize(mode, call.channels, call.bits, call.source, call.sourceSize, call.sourceStride, target,
                         targetSize, stride);
  const XelResizeRegion region = *call.region;  // the module receives a private copy
  return XelMathResizeWithRegion(mode, call.channels, call.bits, call.source, call.sourceSize, call.sourceStride,
                                 &region, target, targetSize, stride);
}

// Through an intermediate image scaled by `factor`, then bilinear to the destination.
uint32_t TwoPasses(const ResizeCall& call, uint32_t firstMode, XelSize32 from, double factor) {
  const XelSize32 middle{static_cast<uint32_t>(std::trunc(from.width * factor + 0.5)),
                         static_cast<uint32_t>(std::trunc(from.height * factor + 0.5))};
  const uint64_t stride = uint64_t{call.bits / 8} * middle.width * call.channels;
  const uint64_t bytes = stride * middle.height;
  if (stride > std::numeric_limits<uint32_t>::max() || bytes > (uint64_t{1} << 46)) return 3;
  std::unique_ptr<void, decltype(&std::free)> intermediate(std::malloc(bytes == 0 ? 1 : bytes), &std::free);
  if (!intermediate) return 3;
  const uint32_t first = FirstPass(call, firstMode, intermediate.get(), middle, static_cast<uint32_t>(stride));
  if (first != 0) return first;
  return XelMathResize(XEL_RESIZE_BILINEAR, call.channels, call.bits, intermediate.get(), middle,
                       static_cast<uint32_t>(stride), call.destination, call.destinationSize, call.destinationStride);
}

uint32_t Resize(const ResizeCall& call) {
  if (call.mode != kModeAuto && call.mode != kModeAutoPowerOfTwo)
    return FirstPass(call, call.mode, call.destination, call.destinationSize, call.destinationStride);
  const XelSize32 from = call.region ? XelSize32{call.region->width, call.region->height} : call.sourceSize;
  if (from.width == 0 || from.height == 0 || call.destinationSize.width == 0 || call.destinationSize.height == 0)
    return 96;
  const double rx = double(call.destinationSize.width) / from.width;
  const double ry = double(call.destinationSize.height) / from.height;
  auto onePass = [&](uint32_t mode) {
    return FirstPass(call, mode, call.destination, call.destinationSize, call.destinationStride);
  };
  if (rx < 1 && ry < 1) {
    if (call.mode == kModeAuto) return onePass(XEL_RESIZE_AREA);
    const double m = std::max(rx, ry);
    if (m > 0.5) return onePass(XEL_RESIZE_AREA);
    double f = 0.5;
    while (f / 2 >= m) f /= 2;  // the smallest power of two that is still >= m
    if (f == rx && f == ry) return onePass(XEL_RESIZE_AREA);
    return TwoPasses(call, XEL_RESIZE_AREA, from, f);
  }
  if (rx < 2 && ry < 2) return onePass(XEL_RESIZE_BICUBIC);
  const double smaller = std::min(rx, ry);
  double f = 1;
  while (f * 2 <= smaller) f *= 2;  // the largest power of two <= min(rx, ry), 1 below 2
  return TwoPasses(call, XEL_RESIZE_BICUBIC, from, f);
}

}  // namespace

extern "C" {

XEL_API uint32_t XelCSResize(uint32_t mode, uint32_t channels, uint32_t bits, const void* source, XelSize32 sourceSize,
                             uint32_t sourceStride, void* destination, XelSize32 destinationSize,
                             uint32_t destinationStride) {
  return api::Guarded([&] {
    return HostStatus(Resize({mode, channels, bits, source, sourceSize, sourceStride, nullptr, destination,
                              destinationSize, destinationStride}));
  });
}

XEL_API uint32_t XelCSResizeWithRegion(uint32_t mode, uint32_t channels, uint32_t bits, const void* source,
                                       XelSize32 sourceSize, uint32_t sourceStride, const XelResizeRegion* region,
                                       void* destination, XelSize32 destinationSize, uint32_t destinationStride) {
  return api::Guarded([&] {
    if (region == nullptr) return Status::kInvalidArgument;
    return HostStatus(Resize({mode, channels, bits, source, sourceSize, sourceStride, region, destination,
                              destinationSize, destinationStride}));
  });
}

XEL_API uint32_t XelCSConvertOtfFromPsf(float* ri, float* ii, float* ro, float* io, int32_t w, int32_t h,
                                        int32_t planes) {
  return XelMathForwardDft(ri, ii, ro, io, w, h, planes);
}
XEL_API uint32_t XelCSConvertPsfFromOtf(float* ri, float* ii, float* ro, float* io, int32_t w, int32_t h,
                                        int32_t planes) {
  return XelMathInverseDft(ri, ii, ro, io, w, h, planes);
}
XEL_API uint32_t XelCSConvertOtfFromPsf_D(double* ri, double* ii, double* ro, double* io, int32_t w, int32_t h,
                                          int32_t planes) {
  return XelMathForwardDftD(ri, ii, ro, io, w, h, planes);
}
XEL_API uint32_t XelCSConvertPsfFromOtf_D(double* ri, double* ii, double* ro, double* io, int32_t w, int32_t h,
                                          int32_t planes) {
  return XelMathInverseDftD(ri, ii, ro, io, w, h, planes);
}

}  // extern "C"
