// The adaptive control planes of the multi-band pipeline's default variant. A local analysis of the image
// (gradient strength and direction, colour difference, hue region, fine texture, brightness and, when
// enabled, the distance from a centre point) sets sample by sample the coring levels of the band stage's
// fine and coarse layers and the gains of its two curve passes.
#pragma once

#include "detail/detail_params.h"
#include "detail/int_plane.h"

namespace xel::detail {

// The fixed-point response rules the analysis shares.
enum class OctaveForm { kGradient, kColour };  // a level of 1024 lies in the upper octave, or the lower
int32_t OctaveGain(int32_t value, int32_t level, int32_t base, OctaveForm form);
int32_t SlopeRamp(int32_t value, int32_t threshold, int32_t slopeCode);    // 0 up to the threshold, rising
int32_t FallingRamp(int32_t value, int32_t threshold, int32_t slopeCode);  // 127 up to the threshold, falling
inline int32_t FoldMagnitude11(int32_t v) { return ((v & 1024) ? ~v : v) & 1023; }
// The 3 x 3 maximum, edge samples repeated.
void MaxFilter3x3(ConstIntView from, IntView to);

struct AnalysisInputs {
  ConstIntView main;       // the direction test
  ConstIntView colour1;    // colour differences against the reference
  ConstIntView reference;  // level, gradients, texture
  ConstIntView colour3;
  ConstIntView brightness;  // index of the coarse coring table
};

// What the band stage receives. The curve gains are empty when they would be 256 (unity) everywhere.
struct ControlPlanes {
  IntPlane fineCurveGain, coarseCurveGain;
  IntPlane fineCoring, coarseCoring;
};

Status BuildAdaptiveControlPlanes(const MultiBandSection& section, const AnalysisInputs& in, ControlPlanes& out,
                                  StepProgress& progress);

// The pieces of the analysis, each of the reference's size.
struct GradientPlanes {
  IntPlane directional;  // along the direction of least variation, normalised, 0..511
  IntPlane sum;          // both directions, normalised, 0..511
  IntPlane level;        // the reference brought to the analysis scale
};
Status AnalyseGradients(const MultiBandSection& s, ConstIntView main, ConstIntView reference, GradientPlanes& out,
                        StepProgress& progress);
// Colour weight 0..32 (32 = unity) and chroma magnitude 0..510.
void BuildColourWeight(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView level, IntView weight,
                       IntView magnitude);
// Region boost 0..221 from hue sector, saturation and flatness.
Status BuildRegionBoost(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView chromaMagnitude,
                        ConstIntView gradientSum, IntView boost, StepProgress& progress);
// Fine texture of the reference, 0..510.
Status BuildTexturePlane(ConstIntView reference, IntView texture, StepProgress& progress);

struct CoringLevelInputs {
  ConstIntView tableLevel, brightness, texture, colourWeight, regionBoost, directional;
};
void BuildCoringLevels(const MultiBandSection& s, const CoringLevelInputs& in, IntView fine, IntView coarse);

// The radial position gain of one sample: coring multiplier (64 = none) and curve gain (128 = plain).
struct RadialGain {
  int32_t coringMultiplier;
  int32_t curveGain;
};
RadialGain RadialGainAt(const MultiBandSection& s, int32_t x, int32_t y);

}  // namespace xel::detail
