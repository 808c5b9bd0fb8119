// The register file that steers every stage of the noise reducer, as named records, and the working set
// of one call: the set of the ISO row, moved by the noise-reduction level, blended between two neighbouring
// ISO rows and scaled by the shot's largest radial gain.
#pragma once

#include <array>
#include <cstdint>

#include "vqd/lib.h"

namespace xel::vqd {

inline constexpr int kLevels = 6;

// Per Bayer phase: out = clamp(min(((s - offset) * gain) / 1024 rounded + add, clip), 0, 32767).
struct WhiteBalanceRegister {
  std::array<int32_t, 4> offset, add, gain, clip;
};

// A radial falloff map: radius of each sample mapped through a 33-entry table.
struct RadialMapRegister {
  int32_t x0, yMul, yShift, cx, cy, rShift, rMul;
  std::array<int32_t, 33> table;
};

// One ramp that turns a measure into a weight, after lifting it by a level-dependent noise floor.
struct WeightCurve {
  int32_t offset, gain, indexShift, gainShift;
  Table1024 table;  // floor by level, 0..2047
  std::array<int32_t, 5> breaks, values;
  std::array<float, 4> slopes;
};

struct DetailTerm {
  int32_t gainOffset, lumaOffset, lumaShift, gainShift;
  Segments9 slopes, starts;
};

struct SimpleMixRegisters {
  int32_t radialMul, radialShift, radialOffset;  // radialOffset is the level-moved mix strength
  int32_t lumaOffset, lumaShift, weightShift;
  std::array<int32_t, 10> weightSlopes, weightStarts;
  int32_t levelMul, levelOffset, levelShift;
  std::array<int32_t, 16> levelBreaks;
  std::array<int32_t, 17> levelSlopes, levelShifts, levelStarts;
  int32_t detailRadialMul, detailRadialShift;
  DetailTerm detail3x3, detail5x5;
};

struct SmoothingRegisters {
  int32_t radiusX, radiusY;
  std::array<int32_t, 3> offset, gain;  // guides R, B, mean green
  int32_t indexShift, gainShift;
  Segments9 slopes, starts;
};

struct LevelRegisters {
  SmoothingRegisters smoothing;
  int32_t flatMode;
  WeightCurve flat;
  int32_t flatShare, rampStart, rampEnd;  // blend core: share of the flat map in 1/1024, blend-map ramp
};

struct UvNoiseRegisters {   // level 0
  int32_t switchThreshold;  // of the direction map
  int32_t signRule, orientationMapValue, orientation1Always, orientation2Always;
  std::array<int32_t, 3> testA, testB, testC;  // invert, clear, force
  int32_t rate, rateMode;
};

struct UvNoiseLevelRegisters {  // levels 1 to 5
  int32_t signRule, keepChosen, weightOffset, weightGain, gainShift, levelShift, mismatchShift, fixedWeight,
      useFixedWeight;
};

struct DischargeRegisters {
  std::array<int32_t, 36> w;
};
struct OgRegisters {
  std::array<int32_t, 40> w;
};
struct UpDownRegisters {
  std::array<int32_t, 26> w;
};
struct BlotCorrectionRegisters {
  std::array<int32_t, 67> w;
};
struct BlotSubtractionRegisters {
  std::array<int32_t, 39> w;
};

struct BlendMapRegisters {
  int32_t colourBias;
  std::array<WeightCurve, 5> curve;  // activity, colour magnitude, green imbalance, edge, mean colour
  int32_t meanSide, meanOffset, dotSide, dotOffset;
  int32_t t1, c1, t2, c2, t3, l3, t4, l4;
  int32_t dotRamp0, dotRamp1, dotWeight0, dotWeight1;
  int32_t green0, green1;
  float greenSlope;
  int32_t t5, t6, t7, t8;
  int32_t edge0, edge1;
  float edgeSlope;
  int32_t flagCountLimit;
  int32_t secondGreen0, secondGreen1;
  float secondGreenSlope;
};

struct NoiseBlendRegisters {
  int32_t gain, offset, shift;
  std::array<int32_t, 10> slopes, starts;
};

struct SigmaRegisters {  // input filter and AC first, per phase
  std::array<int32_t, 4> gain, offset, shift, gainShift;
  std::array<Segments9, 4> slopes, starts;
};

struct CalcGainRegisters {
  int32_t strength, black, shift, gainShift;
  Segments9 slopes, starts;
  int32_t radialMul, radialShift;
};

struct LumaInputRegister {
  std::array<int32_t, 4> offset, clip, doubledBlack, gain;
};

struct Registers {
  int32_t width, height;
  WhiteBalanceRegister whiteBalance;
  RadialMapRegister mixRadial, gainRadial, zoneRadial;
  SimpleMixRegisters mix;
  std::array<int32_t, kLevels> levelWidth, levelHeight;
  std::array<LevelRegisters, kLevels> level;
  BlendMapRegisters blendMap;
  UvNoiseRegisters uv0;
  std::array<UvNoiseLevelRegisters, kLevels> uv;
  std::array<DischargeRegisters, kLevels> discharge;
  std::array<OgRegisters, kLevels> og;
  std::array<UpDownRegisters, kLevels> upDown;
  BlotCorrectionRegisters blotCorrection;
  BlotSubtractionRegisters blotSubtraction;
  int32_t halveFinalPair;
  NoiseBlendRegisters noiseBlend;
  int32_t lumaBlack;
  LumaInputRegister lumaInput;
  SigmaRegisters inputFilter, acFirst;
  int32_t inputFilterRadius, acSecondScale, acSecondRadius;
  CalcGainRegisters calcGain;
};

inline constexpr int kIsoRows = 10;
inline constexpr std::array<uint32_t, kIsoRows> kIsoRowIso = {1600,  3200,   6400,   12800,  25600,
                                                              51200, 102400, 204800, 409600, 819200};

// The built-in set of ISO row i (0 = ISO 1600).
Registers DefaultRegisters(int row);

struct RegisterRequest {
  double nrLevel;    // -4..+4
  uint32_t iso;      // already halved when the shot asks for it
  bool gainRatioOn;  // scale the fine smoothing gains by the largest radial gain
  double gainRatio;
};
void BuildRegisters(const RegisterRequest& request, Registers& out);
// The defaults moved by the noise-reduction level: 0 keeps the defaults, +-4 applies the full delta row.
void ApplyNrLevel(int row, double nrLevel, Registers& out);
// lower = upper * (1 - t) + lower * t, truncated, on the registers that vary with ISO.
void BlendRegisters(Registers& lower, const Registers& upper, double t);

// Samples are clipped here from ISO 204800 on.
int32_t ClipValue(uint32_t iso, int32_t highIsoClip);
// Share of the chroma-path input mixed into the luminance input, 0..1024.
int32_t LumaBlendWeight(double nrLevel, uint32_t iso);

}  // namespace xel::vqd
