// The roads of circuit 11 and the highlight-clipping steps over a development request.
#include "circuit/develop_branches.h"

#include <cstdlib>

#include "host/properties.h"
#include "host/settings.h"
#include "host/sibling_modules.h"
#include "rawdev/clip_front_ends.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

void* PluginBlock(const CircuitSettings& settings) { return const_cast<void*>(NrPluginBlockOrNull(settings)); }

rawdev::ClipShot ShotOf(const RawDevelopRequest& request) {
  const RawImageDesc& mosaic = *request.mosaic;
  return {.gains = {mosaic.whiteBalance[0], mosaic.whiteBalance[1], mosaic.whiteBalance[2], mosaic.whiteBalance[3]},
          .modelIndex = static_cast<int32_t>(request.modelIndex),
          .isoSpeed = request.isoSpeed,
          .isoIndex = request.isoIndex,
          .altIsoIndex = request.altIsoIndex,
          .whiteLevel = request.whiteLevel,
          .headroomExponent = request.exposureValue};
}

// Plug-in M and the built-in development answer 1 when they filled the output record.
constexpr uint32_t kDeveloped = 1;

}  // namespace

DevelopMosaic DescribeMosaic(const DevelopArea& area) {
  const WorkAreaGeometry& g = area.geometry;
  return {area.mosaic.data(),
          g.width,
          g.height,
          static_cast<uint16_t>(g.frameX),
          static_cast<uint16_t>(g.frameY),
          static_cast<uint16_t>(g.frameWidth),
          static_cast<uint16_t>(g.frameHeight),
          g.sensorX,
          g.sensorY};
}

Status RunMosaicTone(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                     const GuidePlanes& guides, const stages::ToneRect& absoluteFrame) {
  const WorkAreaGeometry& g = area.geometry;
  ToneCircuitRequest tone;
  tone.settings = call.settings;
  tone.modelId = settings.modelId;
  tone.output = area.mosaic;
  tone.input = area.mosaic;
  tone.frameA = {g.frameX, g.frameY, g.frameWidth, g.frameHeight};
  tone.frameB = absoluteFrame;
  tone.guide = guides.first.view();
  tone.secondGuide = guides.second.view();
  tone.filterMode = (settings.modelIndex & 0xFFFF) >= 78 ? 1 : 0;
  tone.progress = call.progress;
  tone.progressContext = call.progressContext;
  return RunToneCircuitStage(tone);
}

void ReleaseDevelopResult(DevelopResult* result) {
  if (result->block != nullptr) {
    if (result->pluginBlock)
      host::FreeMsNrPluginMemory(result->block);
    else
      std::free(result->block);
  }
  *result = {};
}

Status RunClipLevelStageOnMosaic(XelHandle settings, const RawDevelopRequest& request) {
  const RawImageDesc& mosaic = *request.mosaic;
  rawdev::ClipMosaicLevels(host::Settings(settings), ShotOf(request),
                           {mosaic.samples, mosaic.width, mosaic.height, static_cast<ptrdiff_t>(mosaic.width)});
  return Status::kOk;
}

Status RunClipLevelStageOnPlanes(XelHandle settings, const RawDevelopRequest& request, uint16_t* red, uint16_t* green,
                                 uint16_t* blue) {
  const RawImageDesc& mosaic = *request.mosaic;
  const auto view = [&](uint16_t* plane) {
    return PlaneView<uint16_t>(plane, mosaic.width, mosaic.height, static_cast<ptrdiff_t>(mosaic.width));
  };
  rawdev::ClipPlaneLevels(host::Settings(settings), ShotOf(request), view(red), view(green), view(blue));
  return Status::kOk;
}

Status RunDvOrQuickNrStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                          const DevelopDestination& destination, uint32_t outputMode) {
  DevelopRequestFrame frame;
  BuildRawDevelopRequest(call, settings, DescribeMosaic(area), &frame);
  RawDevelopRequest& request = frame.request;
  request.pluginExtraWord = outputMode;
  SetRequestProgress(call, &request);
  const Status clipped = RunClipLevelStageOnMosaic(call.settings, request);
  SetRequestHost(call.settings, &request);
  SetRequestDestination(destination, &request);
  const host::Settings host(call.settings);
  const bool quickMode = host.Get(p::kDetailMode) == 4;
  const bool quickSwitch = host.Get(p::kDetailTableCoring2) != 0;
  // With the second switch, one camera reaches the plug-in under the index of its sibling.
  if (quickSwitch && request.modelIndex == 102) request.modelIndex = 100;
  if (!IsOk(clipped)) return clipped;
  const auto entry = quickMode || quickSwitch ? host::PluginApply::kQuickNr : host::PluginApply::kDvNr;
  return HostStatus(host::ApplyPlugin(entry, &request, PluginBlock(settings)));
}

Status RunWpOrQuickNrStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                          const GuidePlanes& guides, const stages::ToneRect& absoluteFrame,
                          const DevelopDestination& destination) {
  DevelopRequestFrame frame;
  BuildRawDevelopRequest(call, settings, DescribeMosaic(area), &frame);
  RawDevelopRequest& request = frame.request;
  SetRequestProgress(call, &request);
  Status status = RunClipLevelStageOnMosaic(call.settings, request);
  if (IsOk(status)) status = RunMosaicTone(call, settings, area, guides, absoluteFrame);
  SetRequestHost(call.settings, &request);
  SetRequestDestination(destination, &request);
  const bool quick = host::Settings(call.settings).Get(p::kDetailMode) == 4;
  if (!IsOk(status)) return status;
  const auto entry = quick ? host::PluginApply::kQuickNr : host::PluginApply::kWpNr;
  return HostStatus(host::ApplyPlugin(entry, &request, PluginBlock(settings)));
}

namespace {

// The road around plug-in M through one of its two apply entries (the mosaic one, or its counterpart for
// reduced-size RAW images, which no circuit takes).
Status RunMsNrRoad(host::PluginApply entry, const CircuitCall& call, const CircuitSettings& settings,
                   const DevelopArea& area, const GuidePlanes& guides, const stages::ToneRect& absoluteFrame,
                   DevelopResult* result) {
  *result = {};
  RawDevelopOutput output;
  ResetRawDevelopOutput(&output, area.geometry.width, area.geometry.height);
  DevelopRequestFrame frame;
  BuildRawDevelopRequest(call, settings, DescribeMosaic(area), &frame);
  RawDevelopRequest& request = frame.request;
  request.output = &output;
  SetRequestProgress(call, &request);
  Status status = RunClipLevelStageOnMosaic(call.settings, request);
  if (IsOk(status)) status = RunMosaicTone(call, settings, area, guides, absoluteFrame);
  SetRequestHost(call.settings, &request);
  // The plug-in runs whatever the stages before it answered.
  const uint32_t answer = host::ApplyPlugin(entry, &request, PluginBlock(settings));
  if (answer != kDeveloped) {
    if (output.block != nullptr) host::FreeMsNrPluginMemory(output.block);
    return Status::kCallbacksIncomplete;
  }
  *result = {reinterpret_cast<const uint16_t*>(output.pixels), output.block, output.stride, true};
  return status;
}

}  // namespace

Status RunMsNrStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                   const GuidePlanes& guides, const stages::ToneRect& absoluteFrame, DevelopResult* result) {
  return RunMsNrRoad(host::PluginApply::kMsNr, call, settings, area, guides, absoluteFrame, result);
}

Status RunMsNrSrawStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                       const GuidePlanes& guides, const stages::ToneRect& absoluteFrame, DevelopResult* result) {
  return RunMsNrRoad(host::PluginApply::kMsNrSraw, call, settings, area, guides, absoluteFrame, result);
}

Status RunBuiltInRawDevelopStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                                DevelopResult* result) {
  *result = {};
  (void)call, (void)settings, (void)area;
  // The built-in development is not part of the library yet.
  return Status::kNotSupported;
}

}  // namespace xel::circuit
