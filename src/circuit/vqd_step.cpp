/*
 * Cleans the colour noise of three work planes in place and leaves the result in a request that
 * the plug-in is then called with. Host tables are read first; RunHardwareModelNr passes them to
 * vqd::RunVqd, whose mosaic and colour-difference planes the later stages go on working in. The
 * input planes then become red, green and blue, and gains, light falloff and highlight clipping
 * run twice: on these planes, then on the mosaic. One status carries the first failure past the
 * remaining stages, while the progress report is still ended.
 */
#include "circuit/vqd_step.h"

#include <algorithm>
#include <cstring>

#include "circuit/develop_branches.h"
#include "circuit/mosaic_lens.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "core/progress.h"
#include "host/callbacks.h"
#include "host/optical_center_shift.h"
#include "host/properties.h"
#include "host/sibling_modules.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

// Leaves out -32768, so negating a sample in this range still fits 16 bits.
constexpr vqd::SampleRange kSymmetric{-32767, 32767};  // the mosaic around its highlight clipping

constexpr uint32_t kHighIsoFrom = 204800;
constexpr uint32_t kHighIsoBlackLevel = 4096;
constexpr double kCaCoefficientScale = 0.21635;

// The pedestal the colour-aberration correction lifts the signed third plane onto.
int32_t GetIsoPlaneOffset(uint32_t iso) { return iso >= 204800 ? 4080 : iso >= 102400 ? 2032 : 512; }

// With the second-sets flag ISO 409600 counts as 204800 and still reaches kHighIsoFrom, while
// 204800 counts as 102400 and keeps the black levels of the settings.
uint32_t NoiseReductionIso(const CircuitSettings& s) {
  return s.developFlag == p::kDevelopFlagSecondSets ? s.isoSpeed >> 1 : s.isoSpeed;
}

// The part of the circuit's progress each stage reports into, in host positions 0 to 70.
std::vector<ProgressPart> StepParts(int32_t h) {
  // One entry per stage, in the order of the NextPart calls in RunVqdNrCircuitStep: shifts,
  // aberration, noise reduction, planes, mosaic, plug-in. A stage added there needs its entry
  // here, or the later ones report into the wrong part.
  return {{10, 3 * h}, {20, h}, {100, 10 * h}, {10, 2 * h}, {10, 2 * h}, {50, 5 * h}};
}

// The largest gain of the shot's falloff curve, when the host gives one.
struct RadialGain {
  bool on = false;
  double ratio = 1.0;
};

Status ReadRadialGain(const host::Settings& host, const CircuitSettings& s, double shiftX, double shiftY,
                      RadialGain* out) {
  const p::ImageOffsets offsets = p::ParseImageOffsets(host.Get(p::kImageOffsets));
  // A shot without the curve is no failure: the gain stays off with ratio 1. Once the host has it,
  // a curve or radius that cannot be read is one.
  if (!host.Has(p::kRadialGainOnId)) return Status::kOk;
  const auto curve = host.Read(p::kRadialGainCurve);
  if (!curve.ok()) return curve.status;
  const auto radius = host.Read(p::kRadialGainRadius);
  if (!radius.ok()) return radius.status;
  const auto table = BuildRadialGainTable33(
      {curve.value, radius.value},
      {static_cast<int32_t>(offsets.frameWidth), static_cast<int32_t>(offsets.frameHeight),
       s.opticalCentre[0] - 1 + shiftX, s.opticalCentre[1] - shiftY, static_cast<int32_t>(s.pixelPitchNm)});
  out->on = true;
  // Entries count 1024 as a gain of 1, and the search starts from 1.0: a largest entry of 1536
  // gives 1.5, one of 900 leaves 1.0.
  for (const double entry : table) out->ratio = std::max(out->ratio, entry / 1024);
  return Status::kOk;
}

// The host's tone table, read into a buffer of the call; its index precision comes with it.
struct HostToneTable {
  Buffer<uint32_t> values;
  int32_t indexBits = 15;
};

Status ReadToneTable(const host::Settings& host, HostToneTable* out) {
  const bool wide = host.Get(p::kSourceVariant) != 0;
  out->values = AllocateBuffer<uint32_t>(p::kVqdToneTableEntries);
  // An entry the host leaves unwritten reads as 0 rather than as whatever the heap held.
  std::memset(out->values.get(), 0, p::kVqdToneTableEntries * sizeof(uint32_t));
  out->indexBits = wide ? 16 : 15;
  return host.ReadBytes(wide ? p::kVqdWideToneTableId : p::kVqdToneTableId, out->values.get(),
                        p::kVqdToneTableEntries * sizeof(uint32_t));
}

// The noise reduction's gains are undone and the host's output gains applied: out / nr per phase, in
// the order the host's products are formed.
std::array<double, 4> PhaseGains(const std::array<uint32_t, 4>& out, const std::array<uint32_t, 4>& nr) {
  // Both gains count 1024 as 1: out 2048 over nr 1536 gives 2.0 * 0.667 = 1.33. A 0 in nr would
  // divide by zero, hence the rule on nrGains.
  std::array<double, 4> g;
  for (int i = 0; i < 4; ++i) g[i] = (out[i] / 1024.0) * (1024.0 / nr[i]);
  return g;
}

// Brings four phases down to three planes: phases 1 and 2 are both green, so their ratios are
// averaged. Ratios of 1.0 and 2.0 give the green plane 1.5.
std::array<double, 3> PlaneGains(const std::array<uint32_t, 4>& out, const std::array<uint32_t, 4>& nr) {
  return {(out[0] / 1024.0) * (1024.0 / nr[0]),
          ((out[2] / 1024.0) * (1024.0 / nr[2]) + (1024.0 / nr[1]) * (out[1] / 1024.0)) * 0.5,
          (1024.0 / nr[3]) * (out[3] / 1024.0)};
}

// A view of the same memory, not a copy: what a stage writes through it shows in the signed plane
// too.
uint16_t* Samples(vqd::SignedPlane plane) { return reinterpret_cast<uint16_t*>(plane.data()); }

}  // namespace

// Both the noise reduction's input offsets and the plug-in request take their levels from here, so
// the two agree on where black lies.
std::array<uint32_t, 4> VqdBlackLevels(const CircuitSettings& s) {
  if (NoiseReductionIso(s) >= kHighIsoFrom)
    return {kHighIsoBlackLevel, kHighIsoBlackLevel, kHighIsoBlackLevel, kHighIsoBlackLevel};
  return s.blackLevels;
}

// The mosaic's lateral colour aberration, corrected on the third plane with the ISO offset around it.
void CorrectThirdPlaneAberration(const host::Settings& host, const CircuitSettings& s, const MosaicPlacement& placement,
                                 CXel4PartProgress* reporter, vqd::SignedPlane third) {
  // Chosen by the full ISO, without the halving of NoiseReductionIso. The same value has to be
  // taken off again below, or the plane would keep a constant shift.
  const int32_t offset = GetIsoPlaneOffset(s.isoSpeed);
  vqd::AddPlaneOffset(third, offset);
  XelLensColorAberrationRecord lens;
  // Copied out because the settings hold the record as raw bytes; they must hold at least
  // sizeof(lens) of them.
  std::memcpy(&lens, s.lensCaRecord.data(), sizeof(lens));
  const MosaicAberration aberration{&lens, s.caStrength / 100, s.caRed * kCaCoefficientScale,
                                    s.caBlue * kCaCoefficientScale, host.Get(p::kAberrationShift)};
  CorrectMosaicColorAberration(aberration, placement, reporter, third);
  vqd::SubtractPlaneOffset(third, offset);
}

// The hardware-model noise reduction of the three planes, with the host's tone table and radial gain.
Status RunHardwareModelNr(const VqdStepInput& in, const host::Settings& host, const MosaicPlacement& placement,
                          CXel4PartProgress& reporter, vqd::VqdResult& result) {
  const CircuitSettings& s = *in.settings;
  const std::array<uint32_t, 4> blackLevels = VqdBlackLevels(s);
  vqd::VqdInput vqdIn;
  vqdIn.luma = in.planes[0];
  vqdIn.mosaic = in.planes[1];
  vqdIn.through = in.planes[2];
  vqdIn.wbGain = in.nrGains;
  for (int i = 0; i < 4; ++i) vqdIn.inputOffset[i] = static_cast<int32_t>(blackLevels[i]);
  // The input gets a bare pointer into this table, so the table has to live until RunVqd returns.
  HostToneTable tone;
  RadialGain radial;
  Status status = ReadToneTable(host, &tone);
  if (IsOk(status)) status = ReadRadialGain(host, s, placement.shiftX, placement.shiftY, &radial);
  vqdIn.tone = {tone.values.get(), static_cast<int32_t>(p::kVqdToneTableEntries - 1), tone.indexBits, 16};
  vqdIn.gainRatioOn = radial.on;
  vqdIn.gainRatio = radial.ratio;
  vqdIn.nrLevel = host.Get(p::kNrLevel);
  vqdIn.blot = host.Get(p::kPluginMode) != 0;
  // The ISO goes in unhalved, with the halving passed beside it as a flag.
  vqdIn.iso = s.isoSpeed;
  vqdIn.halveIso = s.developFlag == p::kDevelopFlagSecondSets;
  // Rescales from a top of 4095 to one of 16383, multiplying before the truncating division: 4095
  // gives 16383, 2048 gives 8193.
  vqdIn.highIsoClip = WrapMul(static_cast<int32_t>(host.Get(p::kWhiteLevel03)), 16383) / 4095;
  vqdIn.progress = &reporter;
  if (IsOk(status)) status = vqd::RunVqd(vqdIn, in.gainWindow, result);
  return status;
}

Status RunVqdNrCircuitStep(const VqdStepInput& in) {
  const CircuitCall& call = *in.call;
  const CircuitSettings& s = *in.settings;
  const host::Settings host(call.settings);
  const vqd::SignedPlane first = in.planes[0], second = in.planes[1], third = in.planes[2];
  const auto height = static_cast<int32_t>(in.area.height);

  CXel4PartProgress reporter(call.progress, 2, call.progressContext, 0);
  reporter.SetRange(70.0);
  reporter.SetParts(StepParts(height));
  // A refusal of this first report is kept by the reporter, which answers it at the noise reduction's
  // first step.
  (void)reporter.Begin();

  vqd::ShiftPlaneLeft(first, 0, vqd::kPositiveSamples);
  vqd::ShiftPlaneLeft(second, 0, vqd::kPositiveSamples);
  // The third plane is already black-subtracted, so it can hold negative samples and needs the
  // signed range.
  vqd::ShiftPlaneLeft(third, 0, vqd::kSignedSamples);
  reporter.NextPart();

  double shiftX = 0, shiftY = 0;
  const host::ImageHandlerTable& callbacks = host::Callbacks();
  host::GetOpticalCenterShift(call.settings, callbacks.getProperty, callbacks.setProperty, callbacks.queryProperty,
                              &shiftX, &shiftY, 0);
  const MosaicPlacement placement{s.opticalCentre[0],
                                  s.opticalCentre[1],
                                  shiftX,
                                  shiftY,
                                  TruncateToInt32(in.area.sensorX),
                                  TruncateToInt32(in.area.sensorY),
                                  s.pixelPitchNm};
  // A strength of 0 skips the correction, but the part below is still closed so that the noise
  // reduction reports into its own.
  if (s.caStrength != 0.0) CorrectThirdPlaneAberration(host, s, placement, &reporter, third);
  reporter.NextPart();

  // The request points into this result's mosaic, so it must outlive the plug-in call.
  vqd::VqdResult result;
  Status status = RunHardwareModelNr(in, host, placement, reporter, result);
  reporter.NextPart();

  const std::array<uint32_t, 4> blackLevels = VqdBlackLevels(s);

  const vqd::SignedPlane mosaic = result.mosaic(), redMinusGreen = result.redMinusGreen(),
                         blueMinusGreen = result.blueMinusGreen();
  DevelopRequestFrame frame;
  const WorkAreaGeometry& g = in.area;
  // The frame's numbers are narrowed to 16 bits, where 65536 would become 0; the area has to stay
  // within kLargestRequestSide.
  BuildRawDevelopRequest(
      call, s,
      {Samples(mosaic), g.width, g.height, static_cast<uint16_t>(g.frameX), static_cast<uint16_t>(g.frameY),
       static_cast<uint16_t>(g.frameWidth), static_cast<uint16_t>(g.frameHeight), g.sensorX, g.sensorY},
      &frame);
  RawDevelopRequest& request = frame.request;
  for (int i = 0; i < 4; ++i) frame.mosaic.blackLevels[i] = static_cast<uint16_t>(blackLevels[i]);
  // One less than the setting, as in ReadRadialGain, in step with planes that were moved one
  // sample left.
  request.opticalCentreX = s.opticalCentre[0] - 1;
  request.hardwareModelNr = 1;
  SetRequestProgress(call, &request);
  SetRequestHost(call.settings, &request);
  SetRequestDestination(in.destination, &request);
  const std::array<int32_t, 3> clips = host.Get(p::kNrClipLevels);
  const FalloffShot shot{s.modelId, s.settingsVersion, s.falloffSettings};

  if (IsOk(status)) {
    // Reads the mosaic before its own gains are applied below; in the other order the white
    // balance would enter the planes twice. The three input planes are overwritten here.
    vqd::RebuildScaledPlanes({mosaic, redMinusGreen, blueMinusGreen, PlaneGains(s.whiteBalance, in.nrGains), clips},
                             {first, second, third});
    status = CorrectLightFalloff(host, shot, placement, &reporter, {first, second, third});
    if (IsOk(status)) {
      status = RunClipLevelStageOnPlanes(call.settings, request, Samples(first), Samples(second), Samples(third));
      // Gains, falloff and clipping have changed the colours since the noise reduction, so the
      // differences are formed anew.
      if (IsOk(status)) vqd::ComputeColorDifferences(first, second, third, redMinusGreen, blueMinusGreen);
    }
    reporter.NextPart();
    if (IsOk(status)) {
      // The three clip levels spread over four phases, with the green one used twice.
      vqd::ApplyBayerPhaseGains(mosaic, PhaseGains(s.whiteBalance, in.nrGains),
                                {clips[0], clips[1], clips[1], clips[2]});
      status = CorrectLightFalloff(host, shot, placement, &reporter, {mosaic});
      // The highlight clipping reads the mosaic unshifted: green, red / blue, green.
      vqd::ShiftPlaneRight(mosaic, 0, kSymmetric);
      if (IsOk(status)) status = RunClipLevelStageOnMosaic(call.settings, request);
      // Undoes the shift even after a failure; the plug-in expects the mosaic in its shifted
      // layout.
      vqd::ShiftPlaneLeft(mosaic, 0, kSymmetric);
      reporter.NextPart();
      if (IsOk(status)) status = HostStatus(host::ApplyPlugin(host::PluginApply::kDvNr, &request, nullptr));
    }
  }
  (void)reporter.End();
  return status;
}

}  // namespace xel::circuit
