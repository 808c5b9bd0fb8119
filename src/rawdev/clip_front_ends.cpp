// The level arithmetic and the two front ends of the highlight clipping.
#include "rawdev/clip_front_ends.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/camera_traits.h"
#include "core/fixed_point.h"
#include "host/properties.h"
#include "nrparams/setup_level.h"
#include "rawdev/bayer_planes.h"
#include "rawdev/clip_levels.h"
#include "rawdev/tiled_demosaic.h"

namespace xel::rawdev {

// Rounds to nearest by adding a half before truncating: 15871 at 14 bits gives 15871 / 4 + 0.5 =
// 3968.25, stored as 3968.
int32_t WhiteLevelOn12Bits(double bitDepth, double whiteLevel) {
  return TruncateToInt32(std::pow(2.0, 12.0) / std::pow(2.0, bitDepth) * whiteLevel + 0.5);
}

// Each channel's level is the common 14-bit level times its gain over the green mean. White 4095,
// black 512 and gains 2048, 1024, 1024, 1536 give a level of 15871, so red 31742, both greens
// 15871 and blue 23806, before the upper cap.
std::optional<ChannelLevels> ComputeChannelLevels(const ClipLevelInputs& in) {
  std::array<int64_t, 4> gains = in.gains;
  int64_t white = in.whiteLevel, reference = (gains[1] + gains[2]) / 2;
  // The greens must take their mean before `reference` becomes the mean of all four gains. With
  // the gains above it goes from 1024 to 1408, and red drops to 23085.
  if (in.fullScaleFallback) {
    gains[1] = gains[2] = reference;
    reference = (gains[3] + 2 * reference + gains[0]) / 4;
    white = 4095;
  }
  // Black is subtracted after the scaling, so it counts in 14-bit steps. A clipping level replaces
  // the whole result, black included: 3000 gives 12002.
  int64_t level = white * 16383 / 4095 - in.blackLevel;
  if (in.clipLevel12) level = static_cast<int64_t>(*in.clipLevel12) * 16383 / 4095;
  if (level < 1 || reference == 0) return std::nullopt;
  const auto channel = [&](int64_t gain) {
    // The product is formed in 128 bits and clamped before it is narrowed, so a large gain
    // saturates instead of wrapping.
    const __int128 c = static_cast<__int128>(level) * gain / reference;
    return static_cast<int32_t>(std::clamp<__int128>(c, INT32_MIN, kMostChannelLevel));
  };
  const ChannelLevels levels{channel(gains[0]), channel(gains[1]), channel(gains[2]), channel(gains[3])};
  // One channel below 2 drops all four, since the stage builds its tables only for levels of at
  // least 2.
  if (std::min({levels.red, levels.green1, levels.green2, levels.blue}) < 2) return std::nullopt;
  return levels;
}

namespace {

// Shares the caller's memory, so the stage's writes land in the original plane; samples above
// 32767 read as negative.
PlaneView<int16_t> Signed(PlaneView<uint16_t> plane) {
  return {reinterpret_cast<int16_t*>(plane.data()), plane.width(), plane.height(), plane.stride()};
}

// Everything the stage needs, or none when the host's records leave nothing to clip.
struct FrontEndSetup {
  ClipStageParams params;
  int32_t demosaicMode;
};

std::optional<FrontEndSetup> PrepareClipping(const host::Settings& settings, const ClipShot& shot) {
  namespace property = host::property;
  const uint32_t isoOverride = settings.Get(property::kNrGroup);
  const bool secondSets = settings.Get(property::kDevelopFlag) == property::kDevelopFlagSecondSets;
  const bool clipFlag = settings.Get(property::kClipFlag) != 0;
  const auto record = settings.Read(property::kClipRecord);
  if (!record.ok()) return std::nullopt;
  // Only the presence of this record counts; its value is not used.
  if (!settings.Read(property::kSensorLevelsPresent).ok()) return std::nullopt;
  const auto levelsRead = settings.Read(property::kSensorLevels);
  if (!levelsRead.ok()) return std::nullopt;
  SensorLevels sensor;
  std::memcpy(&sensor, levelsRead.value.data(), sizeof(sensor));
  // A white level at the full 14-bit scale leaves no highlight to treat.
  if (sensor.whiteLevel == 16383.0) return std::nullopt;

  const int32_t blackLevel = nrparams::GetNrSetupThreshold({.isoIndex = shot.isoIndex,
                                                            .altIsoIndex = shot.altIsoIndex,
                                                            .isoSpeed = static_cast<int32_t>(shot.isoSpeed),
                                                            .modelIndex = shot.modelIndex,
                                                            .lowestStep = isoOverride != 0,
                                                            .setSelector = secondSets ? 1u : 0u});
  const CameraModelId modelId = settings.Get(property::kCameraModelId);
  const auto clipLevel = settings.Read(property::kWhiteLevel03);  // the clipping level, 12-bit
  // The clipping level is optional: a failed read falls back to the white and black levels rather
  // than ending the setup. Both greens receive the same gain and so the same level.
  const auto levels = ComputeChannelLevels({
      .whiteLevel = shot.whiteLevel,
      .blackLevel = blackLevel,
      .gains = {shot.gains[0], GreenMean(shot.gains[1], shot.gains[2]), GreenMean(shot.gains[1], shot.gains[2]),
                shot.gains[3]},
      .fullScaleFallback = CameraTraitsOf(modelId).frontEndTwelveBitFallback,
      .clipLevel12 = clipLevel.ok() ? std::optional(clipLevel.value) : std::nullopt,
  });
  if (!levels) return std::nullopt;

  ClipRecord clip;
  std::memcpy(&clip, record.value.data(), sizeof(clip));
  FrontEndSetup setup{};
  setup.params.levels = *levels;
  setup.params.blackLevel = 0;  // the front ends clip the mosaic as the host gave it
  setup.params.whiteLevel12 = WhiteLevelOn12Bits(sensor.bitDepth, sensor.whiteLevel);
  setup.params.headroomExponent = shot.headroomExponent;
  // When set, the weight ramps end at a strength derived from whiteLevel12 instead of at 1.
  setup.params.strength = clipFlag;
  ApplyClipRecord(clip, &setup.params);
  setup.demosaicMode = clip.demosaicMode;
  return setup;
}

constexpr int32_t kBilinearSplitMode = 3;
constexpr int32_t kChromaFilterMode = 2;  // the tiled demosaic with its chroma filter

}  // namespace

// The mosaic is written only by the merge at the end, so a cancelled stage leaves it unchanged.
Status ClipMosaic(const ClipStageParams& params, int32_t demosaicMode, PlaneView<uint16_t> mosaic, CancelWord cancel) {
  if (mosaic.width() <= 2 * kSplitFrame + 1 || mosaic.height() <= 2 * kSplitFrame + 1)
    return cancel.IsSet() ? Status::kCancelled : Status::kOk;
  OwnedBayerPlanes planes = OwnedBayerPlanes::Create(mosaic.width(), mosaic.height());
  const BayerPlaneSet set = planes.view();
  if (demosaicMode == kBilinearSplitMode)
    SplitBayerBilinear(mosaic, set);
  else
    DemosaicTiled(mosaic, set, demosaicMode == kChromaFilterMode);
  // The planes start uninitialised and the stage reads every site, so the frame must be filled
  // before it runs.
  FillPlaneFrames(set, kSplitFrame);
  // Passing one set twice makes the stage clip each site once, with the set as its own reference.
  if (const Status clipped = RunClipLevelStage(params, set, set, cancel); !IsOk(clipped)) return clipped;
  MergeBayerPlanes(set, mosaic, kSplitFrame);
  return Status::kOk;
}

void ClipMosaicLevels(const host::Settings& settings, const ClipShot& shot, PlaneView<uint16_t> mosaic) {
  const auto setup = PrepareClipping(settings, shot);
  if (setup) (void)ClipMosaic(setup->params, setup->demosaicMode, mosaic, CancelWord());
}

// No split or frame is involved, so the outer rows and columns are clipped too. The stage takes
// its width and height from red; the other planes must match it.
void ClipPlaneLevels(const host::Settings& settings, const ClipShot& shot, PlaneView<uint16_t> red,
                     PlaneView<uint16_t> green, PlaneView<uint16_t> blue) {
  const auto setup = PrepareClipping(settings, shot);
  if (!setup) return;
  // The second green is a copy; what the stage writes into it is dropped.
  Plane<uint16_t> green2 = Plane<uint16_t>::Create(green.width(), green.height());
  CopyPlane<uint16_t>(green, green2.view());
  // The set only views the planes, so `green2` has to outlive the stage call.
  const BayerPlaneSet set{Signed(red), Signed(green), Signed(green2.view()), Signed(blue)};
  (void)RunClipLevelStage(setup->params, set, set, CancelWord());
}

}  // namespace xel::rawdev
