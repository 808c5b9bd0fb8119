// The adaptive control planes of the multi-band pipeline's default variant. A local analysis of the image
// (gradient strength and direction, colour difference, hue region, fine texture, brightness and, when
// enabled, the distance from a centre point) sets sample by sample the coring levels of the band stage's
// fine and coarse layers and the gains of its two curve passes.
#pragma once

#include "detail/detail_params.h"
#include "detail/int_plane.h"

namespace xel::detail {

// The fixed-point response rules the analysis shares. They are written without branches on the sample so
// that the per-sample loops that call them widen.
enum class OctaveForm { kGradient, kColour };  // a level of 1024 lies in the upper octave, or the lower

// value x 2^(13 - base) / level, roughly: the level's octave (0 up to 128, 4 above 1023 or 1024) shifts,
// and within it a multiplier falls linearly from 127 to 64.
inline int32_t OctaveGain(int32_t v, int32_t t, int32_t base, OctaveForm form) {
  const int32_t top = form == OctaveForm::kGradient ? 1023 : 1024;
  const int32_t r = int32_t{t > 128} + int32_t{t > 256} + int32_t{t > 512} + int32_t{t > top};
  const int32_t g = 64 + Clamp(WrapSub(128, t >> r), 0, 63);
  return ShiftRight(WrapMul(g, v), WrapAdd(base, r));
}

// 0 up to the threshold, then rising by 2^(e - 1) per step (e = bits 1..3 of the code, at most 6), half as
// much again when bit 0 is set.
inline int32_t SlopeRamp(int32_t v, int32_t h, int32_t code) {
  const int32_t d = Clamp(WrapSub(v, h), 0, 127);
  const int e = std::min((code >> 1) & 7, 6);
  int32_t s = d << (e + 1);
  if (code & 1) s += s >> 1;
  return s >> 2;
}

// 127 up to the threshold, then falling by 2^(4 - e) per step with bit 0 set, 0.75 x 2^(5 - e) without.
inline int32_t FallingRamp(int32_t v, int32_t h, int32_t code) {
  const int32_t d = Clamp(WrapSub(v, h), 0, 511);
  const int e = (code >> 1) & 7;
  const int32_t s = (d << std::max(5 - e, 0)) >> std::max(e - 5, 0);  // left by 5 - e, or right by e - 5
  const int32_t k = (code & 1) ? s >> 1 : (s + (s >> 1)) >> 1;
  return Clamp(127 - k, 0, 127);
}

inline int32_t FoldMagnitude11(int32_t v) { return ((v & 1024) ? ~v : v) & 1023; }

struct AnalysisInputs {
  HostView main;       // the direction test
  HostView colour1;    // colour differences against the reference
  HostView reference;  // level, gradients, texture
  HostView colour3;
  BrightnessView brightness;  // index of the coarse coring table
};

// What the band stage receives. The curve gains are empty when they would be 256 (unity) everywhere.
struct ControlPlanes {
  IntPlane fineCurveGain, coarseCurveGain;
  IntPlane fineCoring, coarseCoring;
};

Status BuildAdaptiveControlPlanes(const MultiBandSection& section, const AnalysisInputs& in, ControlPlanes& out,
                                  PlaneStock& planes, CountingProgress& progress);

// The pieces of the analysis, each of the reference's size.
struct GradientPlanes {
  IntPlane directional;  // along the direction of least variation, normalised, 0..511
  IntPlane sum;          // both directions, normalised, 0..511
  IntPlane level;        // the reference brought to the analysis scale
};
Status AnalyseGradients(const MultiBandSection& s, HostView main, HostView reference, GradientPlanes& out,
                        PlaneStock& planes, CountingProgress& progress);
// Colour weight 0..32 (32 = unity) and chroma magnitude 0..510.
void BuildColourWeight(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView level, IntView weight,
                       IntView magnitude);
// Region boost 0..221 from hue sector, saturation and flatness; boost may be chromaMagnitude's plane.
Status BuildRegionBoost(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView chromaMagnitude,
                        ConstIntView gradientSum, IntView boost, CountingProgress& progress);

struct CoringLevelInputs {
  ConstIntView tableLevel;
  BrightnessView brightness;
  ConstIntView texture, colourWeight, regionBoost, directional;
  int32_t tableLevelShift = 0;  // the fine table's index is tableLevel >> tableLevelShift
};
void BuildCoringLevels(const MultiBandSection& s, const CoringLevelInputs& in, IntView fine, IntView coarse);

// The radial position gain of one sample: coring multiplier (64 = none) and curve gain (128 = plain).
struct RadialGain {
  int32_t coringMultiplier;
  int32_t curveGain;
};
RadialGain RadialGainAt(const MultiBandSection& s, int32_t x, int32_t y);

}  // namespace xel::detail
