// Circuit 36: scales the colour channels of the second image by window- and tone-weighted gains. The set-up
// turns the host's window record, the lens falloff at the reference box and the tone block into a tone
// curve and three gains; the pass then runs row by row with the host's progress after each row.

#include <algorithm>

#include "circuit/circuits.h"
#include "circuit/falloff_settings.h"
#include "host/host_image_record.h"
#include "stages/gain_passes.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

// The destination's record asks for host coordinates in exposure-step units with this code.
constexpr uint32_t kScaledCoordinates = 13;

}  // namespace

// The host values are gathered first, then the curve and gains are computed, and the planes are
// fetched last. Each failed status check returns at once, so the pass starts only with a complete
// set of inputs.
Status RunCircuit36(const CircuitCall& call, const CircuitSettings& settings) {
  const host::Settings host(call.settings);
  stages::WindowGainRecord record{};
  if (const Status s = host.ReadBytes(XEL_PROP_WINDOW_GAINS, &record, sizeof(record)); !IsOk(s)) return s;
  const auto ev = host.Read(p::kWindowEv);
  if (!ev.ok()) return ev.status;
  const auto modelId = host.Read(p::kRegionModelId);
  if (!modelId.ok()) return modelId.status;

  // When no constants come back for this camera and ISO speed, the call ends with success before
  // the pass, so the caller gets kOk although no gains were applied.
  stages::WindowModelConstants constants{};
  if (!stages::GetWindowModelConstants(CameraTraitsOf(modelId.value).windowGain, settings.isoSpeed, &constants))
    return Status::kOk;

  const auto whiteBalance = host.Read(p::kWhiteBalance);
  if (!whiteBalance.ok()) return whiteBalance.status;
  stages::LensFalloff falloff;
  if (const Status s =
          ReadLensFalloff(host, modelId.value, settings.falloffSettings, settings.settingsVersion, &falloff);
      !IsOk(s))
    return s;
  const auto tone = host.Read(p::kToneCurveBlock);
  if (!tone.ok()) return tone.status;
  const auto stepCode = host.Read(p::kExposureStepCode);
  if (!stepCode.ok()) return stepCode.status;
  const auto stepValue = host.Read(p::kExposureStepValue);
  if (!stepValue.ok()) return stepValue.status;
  const double factor = stages::ExposureStepFactor(static_cast<int32_t>(stepCode.value), stepValue.value);
  // The host value counts in 256ths, so 256 gives 1.0 and 384 gives 1.5. The step factor is not
  // multiplied in here; the pass receives it separately.
  const double geometryScale = host.Get(p::kGeometryScale) / 256.0;

  // These checks must stay ahead of the HostRecord lookup below, which uses the destination
  // handle.
  if (call.destination == nullptr || call.source == nullptr || call.second == nullptr || call.region == nullptr)
    return Status::kInvalidArgument;
  const bool scaledCoordinates = host::HostRecord(call.destination).scaleCode == kScaledCoordinates;
  auto centre = host.Read(p::kOpticalCentre);
  if (!centre.ok()) return centre.status;
  // Scaling has to come before the offsets are subtracted, because those are multiplied by the
  // factor in either case. With factor 2, centre 100 and offset 10, the result is 200 + 0.5 - 20 =
  // 180.5 with scaled coordinates and 100 + 0.5 - 20 = 80.5 without.
  if (scaledCoordinates)
    for (double& c : centre.value) c *= factor;
  const auto offsetsBlock = host.Read(p::kImageOffsets);
  if (!offsetsBlock.ok()) return offsetsBlock.status;
  const p::ImageOffsets offsets = p::ParseImageOffsets(offsetsBlock.value);
  centre.value[0] = centre.value[0] + 0.5 - factor * offsets.x;
  centre.value[1] = centre.value[1] + 0.5 - factor * offsets.y;
  auto origin = host.Read(p::kRegionOrigin);
  if (!origin.ok()) return origin.status;
  if (scaledCoordinates)
    for (double& c : origin.value) c *= factor;
  // The origin takes the same scaled offset as the centre, but not its half-pixel shift.
  origin.value[0] -= factor * offsets.x;
  origin.value[1] -= factor * offsets.y;

  // The curve comes first because the gains are computed from it.
  const stages::WindowToneCurve curve = stages::ComputeWindowToneCurve(
      record.baseLevel, ev.value, falloff, centre.value, ToPassToneCurve(tone.value), record, constants);
  // The curve was the last user of the falloff table, so its memory is released before the pass
  // runs.
  falloff.table.reset();
  const std::array<uint16_t, 3> gains = stages::ComputeWindowGains(record, constants, curve, whiteBalance.value);

  stages::WindowGainPass pass{};
  // Bit n of the mask asks for channel n: colour takes 0 to 2, luminance only 3, which is why its
  // size is read from channel[3] below.
  if (const Status s = GetPassChannels(call.second, 0b0111, &pass.colour); !IsOk(s)) return s;
  if (const Status s = GetPassChannels(call.source, 0b1000, &pass.luminance); !IsOk(s)) return s;
  if (const Status s = GetPassChannels(call.destination, 0b1111, &pass.output); !IsOk(s)) return s;
  if (!stages::RegionToRectangle(
          call.region, std::min(pass.luminance.channel[3].width(), pass.output.channel[0].width()),
          std::min(pass.luminance.channel[3].height(), pass.output.channel[0].height()), &pass.rect))
    return Status::kInvalidArgument;
  pass.origin = origin.value;
  pass.factor = factor;
  pass.geometryScale = geometryScale;
  // The pass borrows this local record, so it must be done with the pointer before the function
  // returns.
  pass.record = &record;
  pass.curve = curve;
  pass.gains = gains;
  pass.progress = call.progress;
  pass.progressContext = call.progressContext;
  return stages::RunWindowGainPass(pass);
}

}  // namespace xel::circuit
