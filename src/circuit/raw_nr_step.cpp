// The multi-scale noise-reduction step of circuits 38 and 39: host planes in, padded onto the 16-sample
// grid of the sensor, clipped, denoised and written back as four planes.
#include "circuit/raw_nr_step.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "circuit/pre_pass.h"
#include "circuit/setup_level.h"
#include "circuit/work_area.h"
#include "core/camera_model.h"
#include "core/fixed_point.h"
#include "core/plane_bands.h"
#include "core/rows.h"
#include "host/image.h"
#include "host/properties.h"
#include "nrparams/chroma_params.h"
#include "nrparams/records.h"
#include "nrparams/setup_level.h"
#include "rawdev/clip_levels.h"

namespace xel::circuit {
namespace {

namespace property = host::property;

// Floor modulo, for origins left of or above the sensor's origin.
int64_t FloorMod(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// Index i of a row of n samples, mirrored at both ends without repeating the edge sample, as often as
// it takes.
int64_t Mirror(int64_t i, int64_t n) {
  if (n == 1) return 0;
  const int64_t period = 2 * (n - 1);
  i = FloorMod(i, period);
  return i < n ? i : period - i;
}

constexpr int64_t kGrid = 16;

struct PaddedLayout {
  int64_t left, top, right, bottom;
};
PaddedLayout PadTo16(int64_t x, int64_t y, int64_t width, int64_t height) {
  return {FloorMod(x, kGrid), FloorMod(y, kGrid), FloorMod(-(x + width), kGrid), FloorMod(-(y + height), kGrid)};
}

// The pre-pass over copies of the destination's colour planes 6, 7 and 8: the noise reduction reads the
// copies, and the host's planes keep their samples until the result is written, however the call ends.
// Without the pre-pass the views stay on the host's planes.
Status PrefilterColourPlanes(const CircuitCall& call, const CircuitSettings& settings,
                             std::array<Plane<uint16_t>, 3>* copies, std::array<PlaneView<uint16_t>, 3>* colours) {
  if (!settings.prePassEnabled) return Status::kOk;
  for (size_t i = 0; i < 3; ++i) {
    const PlaneView<uint16_t> host = (*colours)[i];
    (*copies)[i] = ClonePlaneInBands<uint16_t>(host);
    (*colours)[i] = (*copies)[i].view();
  }
  PrePassPlanes planes;
  planes.colours = *colours;
  return RunBayerPrePass(call, settings, planes);
}

}  // namespace

int32_t SetupLevelOf(const CircuitSettings& s, bool lowestStep) {
  return BoundSetupLevel(nrparams::GetNrSetupThreshold({
      .isoIndex = s.isoIndex,
      .altIsoIndex = s.altIsoIndex,
      .isoSpeed = static_cast<int32_t>(s.isoSpeed),
      .modelIndex = static_cast<int32_t>(s.modelIndex),
      .lowestStep = lowestStep,
      .setSelector = s.developFlag == property::kDevelopFlagSecondSets ? 1u : 0u,
  }));
}

Status RunRawMultiScaleNrStep(const RawNrStepInput& in, RgbImageBuffer* out) {
  const CircuitSettings& s = *in.settings;
  const bool secondSets = s.developFlag == property::kDevelopFlagSecondSets;
  const int32_t setupLevel = SetupLevelOf(s, in.groupSelector != 0);
  const bool clipFlag = in.host->Get(property::kClipFlag) != 0;

  if (s.traits->noiseReductionClip.clips) {
    const auto record = in.host->Read(property::kClipRecord);
    if (!record.ok()) return Status::kCallbacksIncomplete;
    const auto sensorRead = in.host->Read(property::kSensorLevels);
    if (!sensorRead.ok()) return Status::kCallbacksIncomplete;
    rawdev::SensorLevels sensor;
    std::memcpy(&sensor, sensorRead.value.data(), sizeof(sensor));
    const auto whiteOverride = in.host->Read(property::kClipWhiteLevel);
    const auto clipLevel = in.host->Read(property::kWhiteLevel03);  // the clipping level, 12-bit scale
    // The levels follow the reciprocals of the channel gains; a zero gain leaves them without meaning.
    std::array<int64_t, 4> reciprocal{};
    bool gainsUsable = true;
    for (int i = 0; i < 4; ++i) {
      gainsUsable = gainsUsable && s.nrChannelGains[i] != 0;
      if (s.nrChannelGains[i] != 0) reciprocal[i] = WrapDiv(1048576, static_cast<int32_t>(s.nrChannelGains[i]));
    }
    const auto levels = gainsUsable ? rawdev::ComputeChannelLevels({
                                          .whiteLevel = whiteOverride.ok() ? whiteOverride.value : s.whiteLevel,
                                          .blackLevel = setupLevel,
                                          .gains = reciprocal,
                                          .fullScaleFallback = s.traits->noiseReductionClip.twelveBitFallback,
                                          .clipLevel12 = clipLevel.ok() ? std::optional(clipLevel.value) : std::nullopt,
                                      })
                                    : std::nullopt;
    if (levels) {
      rawdev::ClipRecord clip;
      std::memcpy(&clip, record.value.data(), sizeof(clip));
      rawdev::ClipStageParams params;
      params.levels = *levels;
      params.blackLevel = setupLevel;
      params.whiteLevel12 = rawdev::WhiteLevelOn12Bits(sensor.bitDepth, sensor.whiteLevel);
      params.headroomExponent = 0;  // the step's request carries none
      params.strength = clipFlag;
      rawdev::ApplyClipRecord(clip, &params);
      const rawdev::BayerPlaneSet set{in.planes.r, in.planes.g1, in.planes.g2, in.planes.b};
      (void)rawdev::RunClipLevelStage(params, set, set, in.cancel);
    }
  }

  rawnr::RadialGainTable radial{};
  bool radialOn = false;
  if (in.radialGainBlock != nullptr) {
    radial.frameWidth = static_cast<int32_t>(in.planes.r.width());
    radial.frameHeight = static_cast<int32_t>(in.planes.r.height());
    radial.centreX = in.radialCentreX;
    radial.centreY = in.radialCentreY;
    radial.offsetX = in.radialOffsetX;
    radial.offsetY = in.radialOffsetY;
    radialOn = rawnr::BuildRadialGains(&radial, in.radialGainBlock) != 0;
  }

  rawnr::NestedProgress progress(in.progress, in.progressContext, in.hostCancel, in.cancel);
  rawnr::NoiseReductionParams params;
  params.lumaIsoIndex = s.altIsoIndex;
  params.chromaIsoIndex = s.chromaIsoIndex;
  params.setupLevel = setupLevel;
  params.gains = {static_cast<int32_t>(in.gains[0]), static_cast<int32_t>(in.gains[1]),
                  static_cast<int32_t>(in.gains[2]), static_cast<int32_t>(in.gains[3])};
  params.isoSpeed = s.isoSpeed;
  params.modelIndex = static_cast<int32_t>(s.modelIndex);
  params.camera = s.traits;
  params.groupSelector = in.groupSelector;
  params.setSelector = secondSets ? 1 : 0;
  params.radial = radialOn ? &radial : nullptr;
  params.extended = in.extended;
  params.chromaParams = in.chromaParams;
  return rawnr::ReduceRawNoise(params, in.planes, in.planes, out, &progress, in.cancel);
}

Status RunRawNrCircuitStep(const CircuitCall& call, const CircuitSettings& settings, bool circuit39) {
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  host::ImageInfo sourceInfo, destInfo;
  if (const Status st = host::GetImageInfo(call.source, &sourceInfo); !IsOk(st)) return st;
  if (const Status st = host::GetImageInfo(call.destination, &destInfo); !IsOk(st)) return st;
  const int64_t width = sourceInfo.width, height = sourceInfo.height;
  if (width < 1 || height < 1) return Status::kInvalidArgument;

  // The source gives only the size; its planes must be there.
  for (uint32_t id = 6; id <= 9; ++id) {
    void* plane = nullptr;
    const Status st = host::GetImagePlane(call.source, id, &plane);
    if (st == Status::kImageMissing) return Status::kInvalidArgument;
    if (!IsOk(st)) return st;
  }
  // The destination's planes, read and written with its own stride; it must hold the source's size.
  std::array<PlaneView<uint16_t>, 4> dest;  // planes 6, 7, 8, 9
  for (uint32_t i = 0; i < 4; ++i) {
    const Status st = host::GetPlaneView(call.destination, destInfo, 6 + i, &dest[i]);
    if (st == Status::kImageMissing) return Status::kInvalidArgument;
    if (!IsOk(st)) return st;
  }
  if (destInfo.rowStride < sourceInfo.rowStride || destInfo.width < width || destInfo.height < height)
    return Status::kInvalidArgument;
  std::array<Plane<uint16_t>, 3> prefiltered;
  std::array<PlaneView<uint16_t>, 3> colours{dest[0], dest[1], dest[2]};  // R, G, B
  if (const Status st = PrefilterColourPlanes(call, settings, &prefiltered, &colours); !IsOk(st)) return st;

  // The region on the sensor, and the planes padded out to its 16-sample grid by mirroring.
  const host::Settings host(call.settings);
  double offsetX, offsetY;
  if (settings.traits->sensorOffsetProperty) {
    const auto offset = host.Get(property::kSensorOffset);
    offsetX = offset[0], offsetY = offset[1];
  } else {
    const property::ImageOffsets offsets = property::ParseImageOffsets(host.Get(property::kImageOffsets));
    offsetX = offsets.x, offsetY = offsets.y;
  }
  const int64_t regionX = TruncateToInt32(settings.sensorPosition[0] + offsetX);
  const int64_t regionY = TruncateToInt32(settings.sensorPosition[1] + offsetY);
  const PaddedLayout pad = PadTo16(regionX, regionY, width, height);
  const size_t paddedWidth = static_cast<size_t>(pad.left + width + pad.right);
  const size_t paddedHeight = static_cast<size_t>(pad.top + height + pad.bottom);

  // The planes carry the setup level while they are denoised; the host's samples are read as signed. The
  // sum saturates: added with 16-bit wrap-around, a highlight within the setup level of 32767 would turn
  // into a deep negative.
  const int32_t setup = SetupLevelOf(settings, settings.nrGroup != 0);
  Plane<int16_t> padded[4] = {
      Plane<int16_t>::Create(paddedWidth, paddedHeight), Plane<int16_t>::Create(paddedWidth, paddedHeight),
      Plane<int16_t>::Create(paddedWidth, paddedHeight), Plane<int16_t>::Create(paddedWidth, paddedHeight)};
  const PlaneView<uint16_t> fromPlane[4] = {colours[0], colours[1], colours[1], colours[2]};  // R, G, G, B
  std::vector<uint32_t> sourceColumn(paddedWidth);
  for (size_t px = 0; px < paddedWidth; ++px)
    sourceColumn[px] = static_cast<uint32_t>(Mirror(static_cast<int64_t>(px) - pad.left, width));
  // Inside the region a column mirrors to itself, so only the padding reads through the column table.
  const auto left = static_cast<size_t>(pad.left), inside = static_cast<size_t>(width);
  ForEachRowVectorised(static_cast<int>(paddedHeight), [&](int py) {
    const auto sy = static_cast<size_t>(Mirror(py - pad.top, height));
    for (int c = 0; c < 4; ++c) {
      const uint16_t* src = fromPlane[c].row(sy);
      int16_t* __restrict row = padded[c].row(static_cast<size_t>(py));
      const auto level = [&](uint16_t sample) { return AddSetupLevel(static_cast<int16_t>(sample), setup); };
      for (size_t px = 0; px < left; ++px) row[px] = level(src[sourceColumn[px]]);
      for (size_t x = 0; x < inside; ++x) row[left + x] = level(src[x]);
      for (size_t px = left + inside; px < paddedWidth; ++px) row[px] = level(src[sourceColumn[px]]);
    }
  });

  for (auto& p : prefiltered) p = Plane<uint16_t>();  // the padded planes hold what the reduction needs

  const rawnr::BayerPlanes planes{padded[0], padded[1], padded[2], padded[3]};
  RgbImageBuffer result{};
  const RgbPixelsOwner resultOwner(result);
  const Status status = RunRawMultiScaleNrStep(
      {
          .host = &host,
          .settings = &settings,
          .groupSelector = settings.nrGroup == 1 ? 1u : 0u,
          .gains = settings.nrGroup != 0 ? settings.nrChannelGains : settings.whiteBalance,
          .planes = planes,
          .extended = !circuit39,
          .radialGainBlock = nullptr,  // the step's request carries no gain block
          .progress = call.progress,
          .progressContext = call.progressContext,
          .hostCancel = call.hostCancel,
          .cancel = call.cancel,
          .chromaParams = kChromaParamTables,
      },
      &result);
  for (auto& p : padded) p = Plane<int16_t>();
  if (IsOk(status)) {
    // Channels blue, green, red, luminance to planes 8, 7, 6 and 9, clipped to the destination.
    const InterleavedPixels pixels{reinterpret_cast<const uint16_t*>(result.pixels), result.stride,
                                   static_cast<size_t>(pad.left + width), static_cast<size_t>(pad.top + height)};
    const int64_t offsetCol = pad.left - (int64_t{destInfo.frameX} - sourceInfo.frameX);
    const int64_t offsetRow = pad.top - (int64_t{destInfo.frameY} - sourceInfo.frameY);
    ScatterFourChannels(pixels, pad.left, pad.top, offsetCol, offsetRow, {dest[2], dest[1], dest[0], dest[3]});
  }
  return status;
}

void BuiltInChromaParams(rawnr::CnrRecord* record, uint32_t level, const rawnr::ChromaRequest& request) {
  const nrparams::ChromaRequest query{request.modelIndex, request.isoIndex, request.groupSelector, request.setSelector};
  nrparams::GetCnrParams(*record, level, query, request.setupLevel, request.gains);
}

}  // namespace xel::circuit
