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

// A ramp of the discharge: from `start` on, min((slope x (v - start)) >> max(exponentBase - exponent, 0), cap),
// where the base and the cap are the measure's own (luminance 9, hue 4, saturation 6).
struct DischargeRamp {
  int32_t start, slope, exponent;
};

// The pull of both chroma planes toward grey by the luminance, hue and saturation of the smoothed colour.
// The keep factor k is in 1/1024: 1024 leaves the chroma as it is.
struct DischargeRegisters {
  int32_t enable;  // 0 passes both chroma planes through
  int32_t redOffset, greenOffset, blueOffset;
  int32_t keepMax, keepMin;
  int32_t saturationDivisorMin;
  DischargeRamp lumaRise;
  int32_t lumaRiseMax;
  DischargeRamp lumaFall;
  int32_t lumaFallBelow;  // the falling ramp's value below its start
  int32_t lumaBase;       // the rising ramp's value below its start, the falling ramp's floor
  int32_t hueRotation;    // degrees
  DischargeRamp hueRise;
  int32_t hueRiseBelow;
  DischargeRamp hueFall;
  int32_t hueFallMin;
  int32_t hueGainMax;
  DischargeRamp saturation;
  int32_t saturationBelow, saturationMax;
  DischargeRamp limit;  // the most a sample may lose, over the luminance
  int32_t limitMax, limitBelow;
};

// Opposite-green detection of one level. The threshold table holds the difference threshold by mean green
// level: five segments starting at levels 0, 1024, 2048, 4096 and 8192, each at its own start value.
struct OgRegisters {
  int32_t enable;         // 0 makes the weight 1024 everywhere
  int32_t prefilterMode;  // level 0: 0 taps 1 2 1 at distance 2, 1 taps 1 4 6 4 1, else none
  std::array<int32_t, 5> thresholdStarts, thresholdSlopes;
  int32_t thresholdGain;  // 1/128
  int32_t countLimit;     // a sample is flagged when more of its 3 x 3 positions hit
  int32_t levelFloor;     // only samples whose mean green level exceeds this are examined
  int32_t guideOffset, mapIndexShift;
  Segments9 mapStarts, mapSlopes;  // the gradient allowance by guide level
  int32_t mapWeight;               // of the allowance, 1/256
  int32_t gradientShift, weightSlope;
  int32_t weightExponent;  // 0: every weight 1024; 1 to 10 shift right by 10 - it, above shift left
};

// A register for red and one for blue.
using RedBlue = std::array<int32_t, 2>;

// The simple up/down correction of one level. Directions in the order vertical, diagonal down to the
// right, diagonal down to the left, horizontal.
struct UpDownRegisters {
  std::array<int32_t, 4> thresholdSlopes, thresholdStarts;  // segments from mean green >> 6 of 0, 16, 32, 64
  int32_t quarterGradient;                                  // 1: the end-to-centre gradient / 4
  int32_t strengthGain;                                     // 1/16; 16 gives strength 4 whatever the gradient
  int32_t dropLimit, riseLimit;                             // of the steps of a monotonic run
  int32_t greenLevel;                                       // a tap brighter forces code 4
  int32_t shortRun;                                         // 0: runs of 7 taps, else 5
  std::array<RedBlue, 4> directionOn;
  RedBlue select;                    // 0 the level's own code, 1 the carried code, 2 the smaller, 3 the larger
  int32_t smoothOwn, smoothCarried;  // 1: the code is smoothed along the row
};

// The luma references that limited chroma allows a colour: its magnitude is shifted, floored and gained.
struct ChromaLimitRegisters {
  int32_t magnitudeShift, levelFloor, crGain, cbGain;
};

// A colour predicted from the other colour and the mean green, coefficients in 1/256.
struct LinearPrediction {
  int32_t other, green;
};
// The larger of two predictions.
struct ColourReference {
  LinearPrediction first, second;
};

// How far red and blue exceed their references, turned into a correction by the local gradients, the
// radial zone, the colour level and the carried up/down code. Weights are in 1/32.
struct BlotCorrectionRegisters {
  RedBlue fixedWeightOn;  // 1: the weight is fixedWeight
  RedBlue fixedWeight;    // also the anchor of the radial blend
  RedBlue lowLimitGain;   // on the colour's gradient
  RedBlue highLimitGain;  // on the green's gradient
  RedBlue levelGain;      // low three bits, with 8 added
  RedBlue levelShift;     // right shift by 3 - it
  RedBlue levelOffset;
  RedBlue classThresholdOffset;
  RedBlue classifyByRatio;  // 1: by the ratio of the gradients; 0: always class 2
  std::array<RedBlue, 3> classSlope, classBase;
  RedBlue colourGradientOffset, colourGradientGain, greenGradientOffset, greenGradientGain, gradientTermMax;
  int32_t addGradientTerm;  // 1: the gradient term joins the weight
  int32_t scaleByCarry;     // 1: the amount is scaled by the carried code
  RedBlue radialOffset;     // bits 0 to 4; bit 5 inverts the radial weight
  RedBlue radialGain;
  int32_t radialBlend;                       // non-zero: the weight moves toward fixedWeight by the radial weight
  int32_t pedestal;                          // taken off R, B and Gm
  std::array<ColourReference, 2> reference;  // of red (from blue), of blue (from red)
  ChromaLimitRegisters chromaLimit;
  int32_t halveVerticalGradient;
  RedBlue greenLimit;  // of the blot flag
  RedBlue flagOn;      // the blot switch sets both
  RedBlue blotGain;    // of the blot images, 1/32
};

// The correction taken off the chroma pair where the colour rebuilt from it exceeds its references; four
// references of each colour grade how much.
struct BlotSubtractionRegisters {
  int32_t pedestal;
  std::array<ColourReference, 4> red, blue;
  ChromaLimitRegisters chromaLimit;
  RedBlue on;  // the blot switch sets both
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
