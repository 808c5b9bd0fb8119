// The parameter record of the multi-resolution tone stage: the mosaic's luminance weights, five segment
// curves that turn a level into a gain, the two kinds of level merge and two gain applications. The
// defaults and the per-model changes live here; the curves may be replaced from the host's curve blocks.
#pragma once

#include <array>
#include <cstdint>

#include "core/camera_traits.h"

namespace xel::stages {

struct BayerLumaParams {
  int32_t blackOffset;
  std::array<int32_t, 4> weights;     // colours at (row, column) parity (0,1), (0,0), (1,1), (1,0)
  std::array<int32_t, 4> shiftCodes;  // 0, 1, 2 shift by 10, 11, 12; any other code by 13
};

// Seventeen straight segments in fixed point. Segment k starts at knots[k] with value offsets[k] and
// rises by slopes[k] / 2^(6 + shiftCode) per input step; every value is clamped to 0..4095.
struct ToneCurveParams {
  int32_t inputShift;  // the sample is shifted right by it before the look-up
  std::array<int32_t, 17> knots;
  std::array<int32_t, 17> slopes;
  std::array<int32_t, 17> shiftCodes;
  std::array<int32_t, 17> offsets;
};

// Merge of the coarsest level into the next: weights of the coarse value in 1/256.
struct LevelMergeParams {
  int32_t mixLow;
  int32_t mixHigh;
  int32_t rampStart;
  int32_t rampGain;
};

// Edge-aware window merge; three words and one further word are carried unread.
struct WindowMergeParams {
  int32_t window;      // odd width of the sampled window
  int32_t weightForm;  // 0: reciprocal weights, else linear weights
  int32_t minWeight;
  int32_t weightSlope;
  int32_t maxWeight;
  std::array<int32_t, 3> unread0;
  int32_t sampleStep;
  int32_t unread1;
  int32_t rampStart;
  int32_t rampGain;
  int32_t mix;             // weight of the merged value in 1/256
  int32_t inputShiftFlag;  // 1: the finer values are compared at a quarter of their scale
  int32_t outputWideFlag;  // 1: coarse values are brought to 0..4095
};

struct GainApplyParams {
  int32_t unread;
  int32_t floorFlag;  // non-zero: the scaled product rounds toward minus infinity, else toward zero
  int32_t gainScale;
  int32_t gainOffset;
  int32_t divisorExponent;  // the divisor is 2^(divisorExponent + 6)
  int32_t inputOffset;
  int32_t outputOffset;
  int32_t multiplierCode;  // 1..5 multiply by 2, 3, 5, 9, 17; any other code by 1
};

struct ToneParamRecord {
  BayerLumaParams luma;
  ToneCurveParams curve1;  // full resolution, four times the scale of the level curves
  ToneCurveParams curve2;  // level 1
  ToneCurveParams curve3;  // level 2
  ToneCurveParams curve4;  // level 3
  LevelMergeParams levelMerge;
  WindowMergeParams merge1;  // level 2 into level 1
  WindowMergeParams merge0;  // level 1 into the full resolution
  GainApplyParams apply;
  int32_t secondCurveEnable;
  ToneCurveParams curve5;  // the second full-resolution curve
  GainApplyParams applyExtra;
};
static_assert(sizeof(ToneParamRecord) == 405 * 4);

// The merge defaults, shared by both ways of building the record.
inline constexpr LevelMergeParams kDefaultLevelMerge = {171, 102, 0, 30};
inline constexpr WindowMergeParams kDefaultMerge1 = {7, 1, 1, 1486, 1023, {1296, 0, 1}, 2, 256, 0, 30, 230, 0, 0};
inline constexpr WindowMergeParams kDefaultMerge0 = {13, 1, 1, 1486, 1023, {1296, 0, 1}, 4, 256, 0, 30, 205, 1, 1};

// Two five-word records {offset, scale, divisor, minimum, maximum} of the guide's range filter.
using RangeFilterRecord = std::array<int32_t, 5>;

// The record's defaults for the model; two models also change the guide's range-filter records.
void BuildToneParams(const ToneTraits& camera, ToneParamRecord* record, RangeFilterRecord* first,
                     RangeFilterRecord* second);

// A host curve block: 72 little-endian words; word 1 is the enable word, then knots, slopes, shift codes
// and offsets of 17 words each, at the scale of the level curves.
struct ToneCurveBlock {
  uint32_t unread0;
  uint32_t enable;
  std::array<uint32_t, 2> unread1;
  std::array<int32_t, 17> knots;
  std::array<int32_t, 17> slopes;
  std::array<int32_t, 17> shiftCodes;
  std::array<int32_t, 17> offsets;
};
static_assert(sizeof(ToneCurveBlock) == 288);

// The main block sets curve1 (slopes and offsets times 4) and the three level curves; the second block
// sets curve5.
void ApplyMainCurveBlock(const ToneCurveBlock& block, ToneParamRecord* record);
void ApplySecondCurveBlock(const ToneCurveBlock& block, ToneParamRecord* record);

// The record for a display whose peak luminance is the given perceptual-quantiser code: a curve chosen
// between five built-in display curves, whose output-to-input ratio becomes the gain of every level.
void BuildToneParamsPq(uint32_t pqCode, ToneParamRecord* record);

// Parts of the above, shown for their tests: the display curve for a peak luminance (37 values: the peak,
// 18 input levels, 18 output levels) and the segment fit through 18 points (inputShift left as it is).
using DisplayCurveRow = std::array<double, 37>;
DisplayCurveRow InterpolateDisplayCurve(double peakLuminance);
void FitToneCurveParams(const std::array<int32_t, 18>& x, const std::array<int32_t, 18>& y, ToneCurveParams* out);

}  // namespace xel::stages
