// The band stage of the multi-band pipeline. It splits the main plane into three fine band-pass layers and
// the first colour plane into two coarse ones (differences of successively smoothed copies), cores each
// layer against a threshold that a coring plane sets sample by sample, passes the fine and the coarse sums
// through brightness-indexed gain curves, attenuates the coarse part where the first colour plane exceeds
// the second, and adds both into a signed detail plane of -16384..16383.
#pragma once

#include "detail/detail_curves.h"
#include "detail/detail_params.h"
#include "detail/int_plane.h"

namespace xel::detail {

struct BandStageInputs {
  HostView main;              // source of the fine layers
  HostView colour1;           // source of the coarse layers
  HostView colour2;           // the excess of colour1 over it attenuates the coarse part
  BrightnessView brightness;  // index of the gain curves
  // The coring levels of the three fine layers and of the two coarse ones. Each ladder writes its gained sum
  // over its coring plane, a row once that row has been cored; the coarse ladder adds the fine sum as it
  // writes its own, and the stage hands its plane on as the detail.
  IntPlane* fineCoring;
  IntPlane* coarseCoring;
  ConstIntView fineCurveGain;    // 256 = unity; empty for none, or see unityCurveGains
  ConstIntView coarseCurveGain;  // 256 = unity; empty for none, or see unityCurveGains
  HostView levelGain;            // 16384 = unity; empty for none
  const int32_t* levelMap;       // kLevelMapEntries entries, or null
  double exposureValue;          // the curves' level is scaled by 2^exposureValue
  // Empty curve-gain planes stand for 256 everywhere: the curve value is still multiplied and shifted,
  // which matters where a huge band curve makes the product wrap.
  bool unityCurveGains;
};

// What the stage leaves for the detail's one pass out: the gained fine sum plus the gained coarse sum
// attenuated where colour 1 exceeds colour 2 (CombineDetail), in the plane that held the coarse coring levels.
struct BandStageParts {
  IntPlane detail;
};

// The detail of a sample: the fine part plus the attenuated coarse part, limited to -16384..16383.
inline int32_t CombineDetail(int32_t fine, int32_t coarse) { return ClampDetail(WrapAdd(fine, coarse)); }

Status RunDetailBandStage(const MultiBandSection& section, const BandStageInputs& in, BandStageParts& output,
                          CountingProgress& progress);

// Gain of a detail sum: curve value at the sample's brightness (scaled by the exposure, the level gain and
// the level map), times the detail, shifted down. The band stage applies it as each ladder writes its sum;
// ApplyDetailGainCurves runs the same gain rows over a whole plane, for the tests to hold them against the
// per-sample formula, and no pass of the pipeline calls it.
struct GainCurveInputs {
  BrightnessView brightness;
  ConstIntView curveGain;  // optional
  HostView levelGain;      // optional
  const int32_t* levelMap;
  double exposureValue;
  bool unityCurveGain;  // no curveGain plane, but 256 everywhere rather than none
};
void ApplyDetailGainCurves(const GainCurveBlock& block, ConstIntView detail, const GainCurveInputs& in, IntView out);

// The attenuation of the coarse part, 0..256 with 256 = none: it grows with the excess of colour 1 over
// colour 2 relative to the level of colour 1. The coarse ladder's pass makes the same rows as it writes
// its sum; this plane form is the tests' way to them.
Status BuildColourExcessAttenuation(const MultiBandSection& section, HostView colour1, HostView colour2,
                                    IntView attenuation, CountingProgress& progress);

}  // namespace xel::detail
