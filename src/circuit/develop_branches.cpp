// The roads of circuit 11 and the highlight-clipping steps over a development request.
#include "circuit/develop_branches.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "circuit/raw_nr_step.h"
#include "core/fixed_point.h"
#include "host/properties.h"
#include "host/settings.h"
#include "host/sibling_modules.h"
#include "rawdev/clip_front_ends.h"
#include "rawdev/develop.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

void* PluginBlock(const CircuitSettings& settings) { return const_cast<void*>(NrPluginBlockOrNull(settings)); }

// Takes its values from a request that BuildRawDevelopRequest has already filled. The headroom
// exponent is therefore in the request's scaled integer unit (exposure value times 6000), not in
// plain exposure steps.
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

// The description borrows the area's samples, so the mosaic must stay alive as long as a request
// built from it is in use. The frame's place and size are narrowed to 16 bits and must fit there.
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

// Input and output are the same view, so the mosaic's former values are gone afterwards. The roads
// that use it clip the highlights first and run the plug-in last, so the plug-in reads clipped and
// toned samples.
Status RunMosaicTone(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                     const GuidePlanes& guides, const stages::ToneRect& absoluteFrame) {
  const WorkAreaGeometry& g = area.geometry;
  ToneCircuitRequest tone;
  tone.settings = call.settings;
  tone.camera = settings.traits;
  tone.output = area.mosaic;
  tone.input = area.mosaic;
  tone.frameA = {g.frameX, g.frameY, g.frameWidth, g.frameHeight};
  tone.frameB = absoluteFrame;
  tone.guide = guides.first.view();
  tone.secondGuide = guides.second.view();
  tone.filterMode = settings.traits->tone.boxFilteredGuides ? 1 : 0;
  tone.progress = call.progress;
  tone.progressContext = call.progressContext;
  return RunToneCircuitStage(tone);
}

// Plug-in memory must go back through the plug-in's own release function and the rest through the
// C heap; pluginBlock tells which. The reset at the end makes a second call on the same result do
// nothing.
void ReleaseDevelopResult(DevelopResult* result) {
  if (result->block != nullptr) {
    if (result->pluginBlock)
      host::FreeMsNrPluginMemory(result->block);
    else
      std::free(result->block);
  }
  *result = {};
}

// The view's stride equals the mosaic's width in samples, which holds because the padded mosaic
// has packed rows.
Status RunClipLevelStageOnMosaic(XelHandle settings, const RawDevelopRequest& request) {
  const RawImageDesc& mosaic = *request.mosaic;
  rawdev::ClipMosaicLevels(host::Settings(settings), ShotOf(request),
                           {mosaic.samples, mosaic.width, mosaic.height, static_cast<ptrdiff_t>(mosaic.width)});
  return Status::kOk;
}

// Each plane must hold the mosaic's width times height samples with packed rows, since size and
// stride are taken from the mosaic and not from the caller.
Status RunClipLevelStageOnPlanes(XelHandle settings, const RawDevelopRequest& request, uint16_t* red, uint16_t* green,
                                 uint16_t* blue) {
  const RawImageDesc& mosaic = *request.mosaic;
  const auto view = [&](uint16_t* plane) {
    return PlaneView<uint16_t>(plane, mosaic.width, mosaic.height, static_cast<ptrdiff_t>(mosaic.width));
  };
  rawdev::ClipPlaneLevels(host::Settings(settings), ShotOf(request), view(red), view(green), view(blue));
  return Status::kOk;
}

// Clips the mosaic in place, completes the request and lets plug-in D or Q write into the
// destination planes. Q is chosen when the detail mode is 4 or the face detection word is not 0;
// only the second case also replaces the model index.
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
  const bool quickSwitch = host.Get(p::kFaceDetectionWord) != 0;
  // Replaced only after the clipping has run, so the clipping still works with the camera's own
  // model index and the plug-in alone sees the substitute.
  if (quickSwitch) request.modelIndex = settings.traits->quickSwitchPluginModel;
  if (!IsOk(clipped)) return clipped;
  const auto entry = quickMode || quickSwitch ? host::PluginApply::kQuickNr : host::PluginApply::kDvNr;
  return HostStatus(host::ApplyPlugin(entry, &request, PluginBlock(settings)));
}

// Clips, tones and then applies plug-in W, or Q when the detail mode is 4. Unlike the D road it
// ignores the face detection word and keeps the model index. A failed clip skips the tone stage,
// and a failure of either keeps the plug-in from running.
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
  // The reset leaves the block null, so the failure path below can tell whether the plug-in had
  // allocated anything.
  ResetRawDevelopOutput(&output, area.geometry.width, area.geometry.height);
  DevelopRequestFrame frame;
  BuildRawDevelopRequest(call, settings, DescribeMosaic(area), &frame);
  RawDevelopRequest& request = frame.request;
  request.output = &output;
  SetRequestProgress(call, &request);
  Status status = RunClipLevelStageOnMosaic(call.settings, request);
  if (IsOk(status)) status = RunMosaicTone(call, settings, area, guides, absoluteFrame);
  // Until here the request has no settings handle; the clipping and tone stages get theirs from
  // the call. The plug-in needs the handle and the host's property functions in the request
  // itself.
  SetRequestHost(call.settings, &request);
  // The plug-in runs whatever the stages before it answered.
  const uint32_t answer = host::ApplyPlugin(entry, &request, PluginBlock(settings));
  // The plug-in may have allocated a block before it failed. It is given back here because the
  // result stays empty and the caller would have nothing to release.
  if (answer != kDeveloped) {
    if (output.block != nullptr) host::FreeMsNrPluginMemory(output.block);
    return Status::kStageFailed;
  }
  *result = {reinterpret_cast<const uint16_t*>(output.pixels), output.block, output.stride, true};
  // This may be the error of the clip or tone stage although the result is filled, so the caller
  // has to release the result whatever status comes back.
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

// Collects the development's parameters from the host's properties and from a request, runs the
// development on the padded mosaic and passes the pixel block to the result. The parameters point
// at locals of this function (radial gains, lens records), which must therefore stay alive until
// the run ends. No separate clip or tone stage is called here.
Status RunBuiltInRawDevelopStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                                DevelopResult* result, std::function<void()> releaseMosaic) {
  *result = {};
  const host::Settings host(call.settings);
  bool vectorForms = host.Get(p::kFastKernels) == 1;
  // The override wins over the ordinary switch only with two values: -2 turns the vector forms on
  // and -1 turns them off. Another value, or a failed read, keeps the ordinary choice.
  if (const auto override = host.Read(p::kFastKernelsOverride); override.ok()) {
    if (override.value == -2) vectorForms = true;
    if (override.value == -1) vectorForms = false;
  }

  const WorkAreaGeometry& g = area.geometry;
  RawDevelopOutput output;
  ResetRawDevelopOutput(&output, g.width, g.height);
  const RgbPixelsOwner outputOwner(output);  // until the result takes the block over
  DevelopRequestFrame frame;
  BuildRawDevelopRequest(call, settings, DescribeMosaic(area), &frame);
  RawDevelopRequest& request = frame.request;
  request.output = &output;
  request.pluginMode = 0;  // a plug-in's word; the built-in development leaves it 0
  // Has to come before ColorAberrationRequestOf below, which asks the host for the optical
  // centre's shift through the request's settings handle. The handle is null after the request is
  // built.
  SetRequestHost(call.settings, &request);

  rawdev::DevelopParams d;
  const auto interp = host.Read(p::kInterpRecord);
  const auto clip = host.Read(p::kClipRecord);
  const auto sensor = host.Read(p::kSensorLevels);
  // All three records are required. If one is lacking, the development is skipped and the function
  // ends with the stage-failed status.
  bool developed = interp.ok() && clip.ok() && sensor.ok();
  if (developed) {
    std::memcpy(&d.interpolation, interp.value.data(), sizeof(d.interpolation));
    std::memcpy(&d.clipRecord, clip.value.data(), sizeof(d.clipRecord));
    std::memcpy(&d.sensorLevels, sensor.value.data(), sizeof(d.sensorLevels));
  }
  const RawImageDesc& mosaic = *request.mosaic;
  d.camera = &CameraTraitsOf(host.Get(p::kCameraModelId));
  d.modelIndex = static_cast<int32_t>(request.modelIndex);
  d.isoSpeed = request.isoSpeed;
  // The ISO indexes cross over by name: luma takes the alternative index, chroma its own, and the
  // setup takes the plain one.
  d.lumaIsoIndex = request.altIsoIndex;
  d.chromaIsoIndex = request.chromaIsoIndex;
  d.setupIsoIndex = request.isoIndex;
  for (int i = 0; i < 4; ++i) d.gains[i] = mosaic.whiteBalance[i];
  d.whiteLevel = request.whiteLevel;
  d.secondSets = request.developFlag == p::kDevelopFlagSecondSets;
  d.modelLimitFlag = 0;  // the request carries no flag for the camera's highlight limit
  d.smoothedOutput = host.Get(p::kSmoothedOutput) != 0;
  d.vectorRoundings = vectorForms;
  d.releaseMosaic = std::move(releaseMosaic);
  // Without this property the clip level keeps the default of the parameter structure.
  if (const auto level = host.Read(p::kWhiteLevel03); level.ok()) d.clipLevel12 = level.value;
  d.clipStrength = host.Get(p::kClipFlag) != 0;
  d.headroomExponent = request.exposureValue;

  // Thresholds by the distance from the optical centre, when the host gave a gain block with gains.
  rawnr::RadialGainTable radial{};
  if (settings.nrGainTableRead) {
    const p::ImageOffsets offsets = p::ParseImageOffsets(host.Get(p::kImageOffsets));
    // The sensor's whole frame with the border the development reads around it, rounded down to the
    // 16-sample grid that the gain table's distances are measured on.
    constexpr uint32_t kOnGrid = ~15u;
    // A frame 6010 samples wide gives 6042, rounded down to 6032; a height of 4000 gives 4040,
    // rounded down to 4032.
    radial.frameWidth = static_cast<int32_t>((offsets.frameWidth + 32) & kOnGrid);
    radial.frameHeight = static_cast<int32_t>((offsets.frameHeight + 40) & kOnGrid);
    radial.centreX = request.opticalCentreX;
    radial.centreY = request.opticalCentreY;
    // The mosaic's place on the sensor, as whole samples, lets a position in the mosaic be related
    // to the optical centre.
    radial.offsetX = TruncateToInt32(request.sensorX);
    radial.offsetY = TruncateToInt32(request.sensorY);
    // A block without gains would set every gain to 0 and silently switch the thresholds off.
    if (rawnr::BuildRadialGains(&radial, request.nrGainTable) != 0) d.radial = &radial;
  }
  ColorAberrationRecords lensRecords;
  // The returned request points into lensRecords, so the records are declared outside the call and
  // must not be moved into a narrower scope.
  d.colourAberration = ColorAberrationRequestOf(request, &lensRecords);
  d.chromaParams = kChromaParamTables;
  d.bandLevel = static_cast<uint16_t>(host.Get(p::kBandFilterLevel));
  d.bandSensitivity = static_cast<int32_t>(host.Get(p::kIsoSpeed));
  if (const auto dump = host.Read(p::kPlaneDumpSwitch); dump.ok() && (dump.value & 1) != 0) {
    const auto folder = host.Read(p::kPlaneDumpFolder);
    // The host's bytes need not end in a zero, so the length search stops at the buffer's size.
    // Whether the read succeeded is tested only below, before the name is used.
    const std::string name(reinterpret_cast<const char*>(folder.value.data()),
                           strnlen(reinterpret_cast<const char*>(folder.value.data()), folder.value.size()));
    // An empty folder would put the files at the root of the file system.
    if (folder.ok() && !name.empty()) d.dumpFolder = std::filesystem::path(name);
  }

  bool stopped = false;
  if (developed) {
    // Joins the host's progress function with both cancel words, the one in the request and the
    // one of the call, so its status can later tell a stop from a failure.
    rawnr::NestedProgress progress(call.progress, call.progressContext, request.cancel, call.cancel);
    *request.rowWord = g.height - 2;
    // Success needs both an OK status and a row word that is not 0 afterwards. The word was set to
    // the height less 2 just before, 4038 for 4040 rows, so a 0 here means it was cleared during
    // the run.
    developed = IsOk(rawdev::DevelopRawImage(d, area.mosaic, &output, &progress, call.cancel)) && *request.rowWord != 0;
    // The stages stop on any non-zero cancel word, the progress only on 1.
    stopped = progress.status() != 0 || call.cancel.IsSet();
  }
  // A host that stopped the run through its progress function without a cancel word hears 5 too.
  if (!developed) return stopped ? Status::kCancelled : Status::kStageFailed;
  *result = {reinterpret_cast<const uint16_t*>(output.pixels), output.block, output.stride, false};
  // The result now holds the block. Clearing the pointer keeps outputOwner from giving the block
  // back when the function returns.
  output.block = nullptr;
  return Status::kOk;
}

}  // namespace xel::circuit
