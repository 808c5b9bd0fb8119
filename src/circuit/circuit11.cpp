// Circuit 11: develops the Bayer mosaic of the source image (plane 1) into the destination's planes 6 to
// 9. The region is copied, with a border on the sensor's block grid, into a padded mosaic; one road,
// chosen by camera model, develops it: plug-in D (or Q), plug-in W (or Q), plug-in M, or the library's
// own development. The D and W roads write the destination themselves; the results of the other two
// are scattered into it. Before the road, the Bayer pre-pass may filter the padded mosaic. One output
// mode instead copies the padded mosaic back into the source.

#include <optional>

#include "circuit/circuits.h"
#include "circuit/develop_branches.h"
#include "circuit/pre_pass.h"
#include "core/camera_traits.h"
#include "core/memory.h"
#include "core/stop.h"
#include "core/thread_pool.h"
#include "host/image.h"
#include "host/properties.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

enum class Road { kDvOrQuick, kWpOrQuick, kMs, kBuiltIn };

Road ChooseRoad(DevelopmentRoad road, bool pluginsOff) {
  if (pluginsOff) return Road::kBuiltIn;
  switch (road) {
    case DevelopmentRoad::kPluginD:
      return Road::kDvOrQuick;
    case DevelopmentRoad::kPluginW:
      return Road::kWpOrQuick;
    case DevelopmentRoad::kPluginM:
      return Road::kMs;
    case DevelopmentRoad::kBuiltIn:
      break;
  }
  return Road::kBuiltIn;
}

// The sensor grid and border of the padded mosaic: the plug-ins want wider borders and larger blocks.
// The camera's shape holds also when the host turns the plug-ins off.
WorkAreaLayout LayoutFor(const WorkAreaTraits& area, bool blockSwitch) {
  const WorkAreaShape shape = blockSwitch ? area.switched : area.usual;
  return {shape.block, shape.margin, area.leastSide};
}

// The destination's planes 6 to 9 with where the area's frame lands in them.
DevelopDestination DestinationOf(const host::ImageInfo& info, const std::array<PlaneView<uint16_t>, 4>& planes,
                                 const WorkAreaGeometry& g) {
  return {{g.frameX - info.frameX, g.frameY - info.frameY, static_cast<int32_t>(info.width),
           static_cast<int32_t>(info.height)},
          {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()},
          static_cast<uint32_t>(info.rowStride)};
}

// The second image's guide planes and the area frame in host coordinates, for the W and M roads.
Status GetGuides(const CircuitCall& call, const CircuitSettings& settings, const host::ImageInfo& source,
                 const WorkAreaGeometry& g, GuidePlanes* guides, stages::ToneRect* absoluteFrame) {
  *absoluteFrame = {g.frameX + source.frameX, g.frameY + source.frameY, source.frameWidth, source.frameHeight};
  host::ImageInfo second;
  if (const Status s = host::GetImageInfo(call.second, &second); !IsOk(s)) return s;
  return GetAuxPlanes(call.settings, call.second, call.third, settings.modelIndex, settings.traits->tone, guides);
}

}  // namespace

Status RunCircuit11(const CircuitCall& call, const CircuitSettings& settings) {
  const host::Settings host(call.settings);
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  const bool blockSwitch = host.Get(p::kToneSwitch) != 0;
  const uint32_t outputMode = host.Get(p::kDevelopOutputMode);
  const bool pluginsOff = host.Get(p::kPluginsOff) != 0;

  host::ImageInfo source;
  if (const Status s = host::GetImageInfo(call.source, &source); !IsOk(s)) return s;
  PlaneView<uint16_t> mosaic;
  if (const Status s = host::GetPlaneView(call.source, source, 1, &mosaic); !IsOk(s))
    return s == Status::kImageMissing ? Status::kInvalidArgument : s;
  if (call.region == nullptr || call.region[2] <= 0 || call.region[3] <= 0) return Status::kInvalidArgument;
  const Region region{call.region[0], call.region[1], call.region[2], call.region[3]};
  if (!RegionMeetsSource(region, source.width, source.height)) return Status::kInvalidArgument;

  // The destination enters before any work: the plug-in roads hand it on, the other two scatter their
  // result into it (a host that cannot give it there answers 3), unless the mosaic goes back instead.
  const Road road = ChooseRoad(settings.traits->road, pluginsOff);
  const bool scattered = road == Road::kMs || road == Road::kBuiltIn;
  host::ImageInfo destinationInfo;
  std::array<PlaneView<uint16_t>, 4> destinationPlanes;
  if (!scattered || outputMode != p::kCopyMosaicBack)
    if (const Status s = GetDevelopDestination(call.destination, &destinationInfo, &destinationPlanes,
                                               scattered ? Status::kOutOfMemory : Status::kOk);
        !IsOk(s))
      return s;

  WorkAreaLayout layout = LayoutFor(settings.traits->workArea, blockSwitch);
  layout.fullMarginAtEdges = road == Road::kBuiltIn;  // the plug-ins take the area as it always was
  WorkAreaGeometry g = ComputeWorkAreaGeometry(source.width, source.height, region, settings.sensorPosition[0],
                                               settings.sensorPosition[1], layout);
  if (layout.fullMarginAtEdges && (g.width > kLargestRequestSide || g.height > kLargestRequestSide)) {
    // A source near the largest side the request can describe keeps the margin it always had.
    layout.fullMarginAtEdges = false;
    g = ComputeWorkAreaGeometry(source.width, source.height, region, settings.sensorPosition[0],
                                settings.sensorPosition[1], layout);
  }
  if (g.width > kLargestRequestSide || g.height > kLargestRequestSide) return Status::kOutOfMemory;
  PackedWorkArea packed = CopyIntoPackedWorkArea(mosaic, g);
  const DevelopArea area{packed.view, g};
  // A pre-pass that stops on the host's word ends the call; one that cannot run leaves the mosaic.
  if (const Status s = RunBayerPrePass(call, settings, {area.mosaic, {}, nullptr}); !IsOk(s)) return s;

  // The development's dropped planes serve the later ones of the call, the packed mosaic's block among
  // them, and are returned to the system while the pool scatters the result.
  std::optional<BlockReuseScope> reuse;
  if (road == Road::kBuiltIn) reuse.emplace();
  Status status = Status::kOk;
  bool branchRan = true;  // false when a host call before the branch failed: its answer is the status
  DevelopResult result;
  // The result's block goes back however the call ends.
  struct ReleaseOnExit {
    DevelopResult& result;
    ~ReleaseOnExit() { ReleaseDevelopResult(&result); }
  } releaseResult{result};
  switch (road) {
    case Road::kDvOrQuick:
      status =
          RunDvOrQuickNrStep(call, settings, area, DestinationOf(destinationInfo, destinationPlanes, g), outputMode);
      break;
    case Road::kWpOrQuick: {
      // Without guide planes the tone stage decides for itself; that is not a failure here.
      GuidePlanes guides;
      stages::ToneRect absoluteFrame;
      (void)GetGuides(call, settings, source, g, &guides, &absoluteFrame);
      status = RunWpOrQuickNrStep(call, settings, area, guides, absoluteFrame,
                                  DestinationOf(destinationInfo, destinationPlanes, g));
      break;
    }
    case Road::kMs: {
      GuidePlanes guides;
      stages::ToneRect absoluteFrame;
      status = GetGuides(call, settings, source, g, &guides, &absoluteFrame);
      branchRan = IsOk(status);
      if (branchRan) status = RunMsNrStep(call, settings, area, guides, absoluteFrame, &result);
      break;
    }
    case Road::kBuiltIn: {
      // Unless it goes back to the source, the padded mosaic is freed once the development has split it
      // for the last time, before the noise reduction makes its levels.
      std::function<void()> releaseMosaic;
      if (outputMode != p::kCopyMosaicBack) releaseMosaic = [&packed] { packed.samples.reset(); };
      status = RunBuiltInRawDevelopStep(call, settings, area, &result, std::move(releaseMosaic));
      break;
    }
  }

  if (outputMode == p::kCopyMosaicBack) {
    // A failed road or copy back is reported, not answered with 0.
    if (IsOk(status)) {
      PlaneView<uint16_t> back;
      host::ImageInfo again;
      status = host::GetImageInfo(call.source, &again);
      if (IsOk(status)) status = host::GetPlaneView(call.source, again, 1, &back);
      if (IsOk(status)) CopyWorkAreaBack(area.mosaic, g, back);
    }
    return status;
  }
  if (scattered) {
    // A road that ran and gave no result answers 3, or 5 when the host's word stopped it (the stages stop
    // on any non-zero value); a host call that failed before the road keeps the host's answer.
    const uint32_t word = call.cancel.Value();
    if (word == 1 || (word != 0 && result.pixels == nullptr))
      status = Status::kCancelled;
    else if (!branchRan)
      return status;
    else if (result.pixels == nullptr)
      status = status == Status::kCancelled ? status : Status::kOutOfMemory;
    else if (IsOk(status)) {
      // Result channels blue, green, red and luminance go to planes 8, 7, 6 and 9.
      const DevelopDestination destination = DestinationOf(destinationInfo, destinationPlanes, g);
      const InterleavedPixels pixels{result.pixels, result.pitchBytes, g.width, g.height};
      KeptBlocksHandedBack kept;
      ScatterFourChannels(pixels, g.frameX, g.frameY, destination.window[0], destination.window[1],
                          {destinationPlanes[2], destinationPlanes[1], destinationPlanes[0], destinationPlanes[3]},
                          &kept);
    }
  }
  return status;
}

}  // namespace xel::circuit
