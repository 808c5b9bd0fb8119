// Circuit 35: the colour-region pass. The set-up moves the optical centre by the lens's shift, scales the
// host's regions into the pass's pixels, works out each region's threshold from the lens falloff and the
// tone block, and places the rectangle in the regions' frame and in the second image.

#include <algorithm>

#include "circuit/circuits.h"
#include "circuit/falloff_settings.h"
#include "core/thread_pool.h"
#include "host/callbacks.h"
#include "host/optical_center_shift.h"
#include "stages/gain_passes.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

// Reads the host's region record and completes it. A failed read leaves *out untouched and answers the
// host's status; the caller goes on with the record it zeroed.
Status BuildRegionRecord(const host::Settings& host, const CircuitSettings& settings,
                         const std::array<double, 2>& centre, double geometryScale, stages::ColorRegionRecord* out) {
  const auto modelId = host.Read(p::kRegionModelId);
  if (!modelId.ok()) return modelId.status;
  stages::ColorRegionRecord record{};
  if (const Status s = host.ReadBytes(XEL_PROP_COLOR_REGIONS, &record, sizeof(record)); !IsOk(s)) return s;
  const auto offsetsBlock = host.Read(p::kImageOffsets);
  if (!offsetsBlock.ok()) return offsetsBlock.status;
  const p::ImageOffsets offsets = p::ParseImageOffsets(offsetsBlock.value);
  stages::ScaleRegionGeometry(&record, offsets.x, offsets.y, geometryScale);

  stages::LensFalloff falloff;
  if (const Status s =
          ReadLensFalloff(host, modelId.value, settings.falloffSettings, settings.settingsVersion, &falloff);
      !IsOk(s))
    return s;
  const bool mainCurve = CameraTraitsOf(modelId.value).regionsOnMainToneCurve;
  const auto tone = host.Read(mainCurve ? p::kToneCurveBlock : p::kSecondToneCurveBlock);
  if (!tone.ok()) return tone.status;
  stages::ComputeRegionThresholds(falloff, centre, ToPassToneCurve(tone.value), &record);
  *out = record;
  return Status::kOk;
}

}  // namespace

Status RunCircuit35(const CircuitCall& call, const CircuitSettings& settings) {
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  const host::Settings host(call.settings);
  const host::ImageHandlerTable& callbacks = host::Callbacks();
  double shiftX = 0, shiftY = 0;
  host::GetOpticalCenterShift(call.settings, callbacks.getProperty, callbacks.setProperty, callbacks.queryProperty,
                              &shiftX, &shiftY, 0);
  const std::array<double, 2> centre{settings.opticalCentre[0] + shiftX, settings.opticalCentre[1] - shiftY};
  const auto stepCode = host.Read(p::kExposureStepCode);
  if (!stepCode.ok()) return stepCode.status;
  const auto stepValue = host.Read(p::kExposureStepValue);
  if (!stepValue.ok()) return stepValue.status;
  const double factor = stages::ExposureStepFactor(static_cast<int32_t>(stepCode.value), stepValue.value);
  const double geometryScale = host.Get(p::kGeometryScale) / 256.0 * factor;

  stages::ColorRegionRecord record{};
  (void)BuildRegionRecord(host, settings, centre, geometryScale, &record);  // a failed read leaves it off

  const auto originForOffset = host.Read(p::kRegionOrigin);
  if (!originForOffset.ok()) return originForOffset.status;
  const p::ImageOffsets offsets = p::ParseImageOffsets(host.Get(p::kImageOffsets));
  const std::array<double, 2> secondOffset{originForOffset.value[0] - factor * offsets.x,
                                           originForOffset.value[1] - factor * offsets.y};

  stages::ColorRegionPass pass{};
  pass.mix = host.Get(p::kRegionMix) != 0;
  if (pass.mix && call.second == nullptr) return Status::kOk;
  const auto origin = host.Read(p::kRegionOrigin);  // its answer is the circuit's, but the pass runs
  if (call.region == nullptr) return Status::kInvalidArgument;
  if (const Status s = GetPassChannels(call.source, 0b1111, &pass.source); !IsOk(s)) return s;
  if (pass.mix)
    if (const Status s = GetPassChannels(call.second, 0b0101, &pass.second); !IsOk(s)) return s;
  if (const Status s = GetPassChannels(call.destination, 0b1111, &pass.destination); !IsOk(s)) return s;
  if (!stages::RegionToRectangle(
          call.region, std::min(pass.source.channel[0].width(), pass.destination.channel[0].width()),
          std::min(pass.source.channel[0].height(), pass.destination.channel[0].height()), &pass.rect))
    return Status::kInvalidArgument;
  pass.origin = origin.value;
  pass.secondOffset = secondOffset;
  pass.record = &record;
  pass.params = stages::DefaultRegionMix(settings.isoSpeed);
  stages::RunColorRegionPass(pass);
  return origin.status;
}

}  // namespace xel::circuit
