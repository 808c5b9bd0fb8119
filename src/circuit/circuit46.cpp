// Circuit 46: the hardware-model noise reduction of one camera. Source planes 9, 10 and 11 (the raw mosaic
// with black level twice, and black-subtracted and white-balanced, signed) are copied into padded work
// planes on a 32-sample grid of the sensor, at least 1024 a side; the optional Bayer pre-pass corrects the
// third. The step reduces their colour noise and hands the result to plug-in D together with planes 6 to
// 9 of the destination; the library itself writes only the gain window, plane 1 of the second image.
#include <span>

#include "circuit/circuits.h"
#include "circuit/pre_pass.h"
#include "circuit/vqd_step.h"
#include "core/camera_model.h"
#include "core/thread_pool.h"
#include "host/image.h"
#include "host/properties.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

constexpr WorkAreaLayout kVqdLayout{32, 256, 1024};

// A plane the host answers for but does not hand out is refused like any unusable plane.
Status PlaneStatus(Status s) { return s == Status::kImageMissing ? Status::kInvalidArgument : s; }

template <class T>
Status GetPlanes(XelHandle image, const host::ImageInfo& info, uint32_t firstId, std::span<PlaneView<T>> planes) {
  for (size_t i = 0; i < planes.size(); ++i)
    if (const Status s = host::GetPlaneView(image, info, firstId + static_cast<uint32_t>(i), &planes[i]); !IsOk(s))
      return PlaneStatus(s);
  return Status::kOk;
}

}  // namespace

Status RunCircuit46(const CircuitCall& call, const CircuitSettings& settings) {
  const host::Settings host(call.settings);
  (void)host.Get(p::kToneSwitch);       // asked, not used
  (void)host.Get(p::kWindowStatistic);  // asked, not used
  const std::array<uint32_t, 4> nrGains = host.Get(p::kNrWhiteBalance);
  if (!settings.traits->hardwareModelNoiseReduction) return Status::kNotSupported;
  // The noise reduction divides by these gains; a host that omits them leaves zeros.
  for (const uint32_t gain : nrGains)
    if (gain == 0 || gain > 0x7fffffffu) return Status::kInvalidArgument;

  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  host::ImageInfo source;
  if (const Status s = host::GetImageInfo(call.source, &source); !IsOk(s)) return s;
  std::array<PlaneView<uint16_t>, 3> sourcePlanes;
  if (const Status s = GetPlanes<uint16_t>(call.source, source, 9, sourcePlanes); !IsOk(s)) return s;
  if (call.region == nullptr || call.region[2] <= 0 || call.region[3] <= 0) return Status::kInvalidArgument;

  const Region region{call.region[0], call.region[1], call.region[2], call.region[3]};
  if (!RegionMeetsSource(region, source.width, source.height)) return Status::kInvalidArgument;
  const WorkAreaGeometry g = ComputeWorkAreaGeometry(source.width, source.height, region, settings.sensorPosition[0],
                                                     settings.sensorPosition[1], kVqdLayout);
  if (g.width > kLargestRequestSide || g.height > kLargestRequestSide) return Status::kOutOfMemory;

  // The plug-in writes the destination's planes 6 to 9: all four must be there.
  host::ImageInfo destinationInfo;
  if (const Status s = host::GetImageInfo(call.destination, &destinationInfo); !IsOk(s)) return s;
  std::array<PlaneView<uint16_t>, 4> destinationPlanes;
  if (const Status s = GetPlanes<uint16_t>(call.destination, destinationInfo, 6, destinationPlanes); !IsOk(s)) return s;
  DevelopDestination destination{
      {g.frameX - destinationInfo.frameX, g.frameY - destinationInfo.frameY,
       static_cast<int32_t>(destinationInfo.width), static_cast<int32_t>(destinationInfo.height)},
      {destinationPlanes[0].data(), destinationPlanes[1].data(), destinationPlanes[2].data(),
       destinationPlanes[3].data()},
      static_cast<uint32_t>(destinationInfo.rowStride)};

  host::ImageInfo secondInfo;
  if (const Status s = host::GetImageInfo(call.second, &secondInfo); !IsOk(s)) return s;
  std::array<PlaneView<uint16_t>, 1> gainPlane;
  if (const Status s = GetPlanes<uint16_t>(call.second, secondInfo, 1, gainPlane); !IsOk(s)) return s;

  std::array<Plane<int16_t>, 3> area;
  std::array<vqd::SignedPlane, 3> areaViews;
  for (int i = 0; i < 3; ++i) {
    // Every sample is written by the copy, whose rows share out the first touch of the fresh pages.
    area[i] = Plane<int16_t>::Create(g.width, g.height);
    areaViews[i] = area[i].view();
    CopyIntoWorkArea(sourcePlanes[i], g, vqd::AsUnsigned(areaViews[i]));
  }
  PrePassPlanes prePass;
  prePass.mosaic = vqd::AsUnsigned(areaViews[2]);
  if (const Status s = RunBayerPrePass(call, settings, prePass); !IsOk(s)) return s;

  const VqdStepInput input{&call,     &settings,   g,
                           areaViews, destination, {gainPlane[0], destination.window[0], destination.window[1]},
                           nrGains};
  return RunVqdNrCircuitStep(input);
}

}  // namespace xel::circuit
