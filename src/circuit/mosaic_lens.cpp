/*
 * Corrects samples for two lens effects that depend on their distance from the optical centre on
 * the sensor. The colour correction works on the whole mosaic through three temporary planes; the
 * falloff correction settles its switch, weight, gain table and centre once and then runs over the
 * planes row by row. Both turn the host's one-based centre x into a zero-based one and subtract
 * the y shifts, which count upward while rows count downward.
 */
#include "circuit/mosaic_lens.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/rows.h"
#include "lens/lens.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

// Interpolation also reads entry i + 1, so i itself may be at most 13998.
constexpr int32_t kFalloffLastEntry = 13999;
constexpr double kGainUnit = 1000000.0;  // the table's entry for a gain of 1.0

double PitchMm(uint32_t pitchNm) { return pitchNm / 1000.0 / 1000.0; }

}  // namespace

void CorrectMosaicColorAberration(const MosaicAberration& aberration, const MosaicPlacement& placement,
                                  CXel4PartProgress* reporter, vqd::SignedPlane mosaic) {
  const size_t w = mosaic.width(), h = mosaic.height();
  // Without a pitch the curves have no scale on the sensor.
  if (w < 2 || h < 2 || aberration.lens == nullptr || placement.pixelPitchNm == 0) return;
  const double pitchMm = PitchMm(placement.pixelPitchNm);
  const AberrationShiftRecord& shifts = aberration.shifts;
  // The record's coefficients and colour shifts take part only when enable is exactly 1; otherwise
  // the warp gets a null coefficient pointer.
  const bool ownShifts = shifts.enable == 1;

  lens::ManufacturingCoefficients coefficients;
  std::memcpy(&coefficients, shifts.coefficients, sizeof(coefficients));
  lens::MosaicColourWarp warp{aberration.lens,
                              ownShifts ? &coefficients : nullptr,
                              placement.centreX - 1 + placement.shiftX,
                              placement.centreY - placement.shiftY,
                              placement.originX,
                              placement.originY,
                              aberration.strength,
                              aberration.redLinear,
                              aberration.blueLinear};
  if (ownShifts) {
    // Dividing by the pitch turns sensor millimetres into pixels: 0.02 at a pitch of 0.004 mm is
    // 5. The early return on a zero pitch keeps the division defined.
    warp.redShiftX = shifts.redShiftX / pitchMm, warp.redShiftY = shifts.redShiftY / pitchMm;
    warp.blueShiftX = shifts.blueShiftX / pitchMm, warp.blueShiftY = shifts.blueShiftY / pitchMm;
  }
  warp.pixelPitchNm = placement.pixelPitchNm;

  Plane<int16_t> red = Plane<int16_t>::Create(w, h), green = Plane<int16_t>::Create(w, h),
                 blue = Plane<int16_t>::Create(w, h);
  // The warp overwrites the mosaic, so its colours must first be copied out into planes of their
  // own.
  vqd::DemosaicBilinearRgb(mosaic, red.view(), green.view(), blue.view());
  lens::WarpMosaicColours(warp, {red.view(), green.view(), blue.view()}, reporter, mosaic);
}

void CorrectFalloffRow(const FalloffParams& f, size_t y, int16_t* row, size_t width) {
  const double dy = static_cast<double>(static_cast<int64_t>(y) + f.originY) - f.centreY;
  const int64_t keep = 1024 - int64_t{f.weight};
  for (size_t x = 0; x < width; ++x) {
    const double dx = static_cast<double>(static_cast<int64_t>(x) + f.originX) - f.centreX;
    const double r = std::sqrt(dx * dx + dy * dy);
    // Image height in table steps: 2500 pixels at 0.004 mm are 10 mm, and 10 / 21.635 x 4095 is
    // about 1892.77, so entries 1892 and 1893 are mixed 0.23 to 0.77.
    const double t = r * f.pitchMm / lens::kCurveHeightMm * lens::kSamplesPerHeight;
    int32_t i = TruncateToInt32(t);
    double fraction = t - std::floor(t);
    // Beyond the table the last entry holds alone, as index 13998 with fraction 1.0. Below step 1
    // entry 0 holds alone, without interpolation.
    if (i >= kFalloffLastEntry) {
      i = kFalloffLastEntry - 1;
      fraction = 1.0;
    } else if (i <= 0) {
      i = 0;
      fraction = 0.0;
    }
    const double gain = f.gains[i] / kGainUnit * (1 - fraction) + f.gains[i + 1] / kGainUnit * fraction;
    // This must come before the division, which a gain of 0 would break.
    if (gain <= 0) continue;
    const int64_t v = row[x];
    const int64_t corrected = TruncateToInt32(static_cast<double>(v) / gain + 0.5);
    // The two weights sum to 1024. For a sample of 1000, gain 0.8 and weight 512, the corrected
    // value is 1250 and the blend (512 x 1000 + 1250 x 512) / 1024 = 1125.
    row[x] = Saturate<int16_t>((keep * v + corrected * f.weight) / 1024);
  }
}

Status CorrectLightFalloff(const host::Settings& host, const FalloffShot& shot, const MosaicPlacement& placement,
                           CXel4PartProgress* reporter, std::initializer_list<vqd::SignedPlane> planes) {
  uint32_t present = host.Has(p::kFalloffAmount.id) ? 1 : 0;
  double amount = host.Get(p::kFalloffAmount);
  uint32_t settingsWords[11];
  std::memcpy(settingsWords, shot.falloffSettings.data(), sizeof(settingsWords));
  EnableSliderWithFloor(shot.modelId, settingsWords, &present, &amount, shot.settingsVersion);
  // Tested only now because the call above can change both the presence and the amount the host
  // gave.
  if (amount == 0.0 || present != 1) return Status::kOk;

  Buffer<int32_t> gains = AllocateBuffer<int32_t>(p::kFalloffTableBytes / sizeof(int32_t));
  std::memset(gains.get(), 0, p::kFalloffTableBytes);
  if (const Status s = host.ReadBytes(p::kFalloffTableId, gains.get(), p::kFalloffTableBytes); !IsOk(s)) return s;

  // The weight is the percentage in 1024ths, rounded: 50 gives 512.
  FalloffParams params{placement.centreX - 1,
                       placement.centreY,
                       placement.originX,
                       placement.originY,
                       TruncateToInt32(amount * 1024 / 100 + 0.5),
                       PitchMm(placement.pixelPitchNm),
                       gains.get()};
  // These centre shifts are in millimetres and need the pitch; the placement's own shifts below
  // are already pixels.
  if (const AberrationShiftRecord record = host.Get(p::kAberrationShift); record.enable == 1) {
    params.centreX += record.centreShiftX / params.pitchMm;
    params.centreY -= record.centreShiftY / params.pitchMm;
  }
  params.centreX += placement.shiftX;
  params.centreY -= placement.shiftY;

  // A null plane is noticed only on its turn, when the planes before it have already been
  // corrected.
  for (const vqd::SignedPlane& plane : planes) {
    if (plane.data() == nullptr) return Status::kInvalidArgument;
    const Status bands = ForEachRow(BandsOfImage(plane.width(), plane.height()), reporter,
                                    [&](size_t y) { CorrectFalloffRow(params, y, plane.row(y), plane.width()); });
    // A stop in the bands leaves the plane half corrected: the call must end with it.
    if (reporter != nullptr && !IsOk(reporter->status())) return reporter->status();
    if (!IsOk(bands)) return bands;
  }
  return Status::kOk;
}

}  // namespace xel::circuit
