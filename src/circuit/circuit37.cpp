// Circuit 37: writes a Q14 gain map into plane 9 of the destination, from plane 9 of the source, the
// second and the third image and the host's tone curve. The source variant chooses the table of 16-bit
// knots and the map without the curve correction.
#include <cstring>

#include "circuit/circuits.h"
#include "core/plane_bands.h"
#include "core/thread_pool.h"
#include "host/image.h"
#include "stages/gain_passes.h"

namespace xel::circuit {
namespace {

constexpr uint32_t kGainPlane = 9;

// Plane 9 of an image as a view over width x height, the image's own stride; 96 when it is missing or
// smaller than that.
Status GetGainPlane(XelHandle image, const host::ImageInfo& info, size_t width, size_t height,
                    PlaneView<uint16_t>* plane) {
  if (image == nullptr) return Status::kInvalidArgument;
  if (!IsOk(host::GetPlaneView(image, info, kGainPlane, plane))) return Status::kInvalidArgument;
  if (plane->width() < width || plane->height() < height) return Status::kInvalidArgument;
  *plane = plane->crop(0, 0, width, height);
  return Status::kOk;
}

}  // namespace

Status RunCircuit37(const CircuitCall& call, const CircuitSettings& settings) {
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  const host::Settings host(call.settings);
  Buffer<int32_t> curve = AllocateBuffer<int32_t>(stages::kGainCurveEntries);
  std::memset(curve.get(), 0, stages::kGainCurveEntries * sizeof(int32_t));
  if (const Status s =
          host.ReadBytes(host::property::kGainToneCurveId, curve.get(), host::property::kGainToneCurveBytes);
      !IsOk(s))
    return s;

  host::ImageInfo secondInfo{}, sourceInfo{}, destinationInfo{}, thirdInfo{};
  for (auto [image, info] : {std::pair{call.second, &secondInfo}, std::pair{call.source, &sourceInfo},
                             std::pair{call.destination, &destinationInfo}})
    if (const Status s = host::GetImageInfo(image, info); !IsOk(s)) return s;
  // The third image is read with its own stride.
  if (call.third == nullptr) return Status::kInvalidArgument;
  if (const Status s = host::GetImageInfo(call.third, &thirdInfo); !IsOk(s)) return s;

  const size_t width = destinationInfo.width, height = destinationInfo.height;
  PlaneView<uint16_t> source, second, third, destination;
  for (auto [image, info, plane] :
       {std::tuple{call.source, &sourceInfo, &source}, std::tuple{call.second, &secondInfo, &second},
        std::tuple{call.third, &thirdInfo, &third}, std::tuple{call.destination, &destinationInfo, &destination}})
    if (const Status s = GetGainPlane(image, *info, width, height, plane); !IsOk(s)) return s;

  // The copy's fresh pages are first touched over the pool, not all on the calling thread.
  Plane<uint16_t> work = ClonePlaneInBands<uint16_t>(source);

  stages::GainMapParams params{};
  if (!IsOk(host.ReadBytes(host::property::kGainMapParamsId, &params, sizeof(params))))
    return Status::kCallbacksIncomplete;

  const bool sixteenBitKnots = settings.sourceVariant != 0;
  stages::GainKnots input{}, output{};
  stages::InterpolateMatrixRows(settings.gainSelectorA, settings.gainSelectorB, params, &input, &output);
  Buffer<double> ratios = AllocateBuffer<double>(stages::kRatioEntries);
  if (sixteenBitKnots)
    stages::BuildGainRatioTable16(input, output, curve.get(), ratios.get());
  else
    stages::BuildGainRatioTable8(input, output, curve.get(), ratios.get());
  Plane<uint16_t> smoothed = Plane<uint16_t>::Create(width, height);
  stages::SmoothPlane5x5(work, smoothed);

  // Each gain depends only on the inputs at its own pixel, so the map goes straight into the host's plane.
  stages::BuildGainMapQ14(
      params, {work, smoothed, second, third, ratios.get(), sixteenBitKnots ? nullptr : curve.get()}, destination);
  return Status::kOk;
}

}  // namespace xel::circuit
