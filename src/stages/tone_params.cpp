/*
 * Fills the tone stage's parameter record from fixed defaults, changes a few words of it by camera
 * traits, and can then replace its curves from host blocks. BuildToneParams has to come first: the
 * two Apply functions write only knots, slopes, shift codes and offsets, and so rely on the input
 * shifts already in the record. A record built here leaves the second gain off, as its enable word
 * stays zero.
 */
#include "stages/tone_params.h"

#include <algorithm>
#include <cstring>

#include "core/fixed_point.h"

namespace xel::stages {
namespace {

// The full-resolution default: rises from 988 at level 0 to 1376 at 512 and reaches 0 at 3909.
constexpr ToneCurveParams kDefaultCurve1 = {
    0,
    {0, 116, 238, 370, 512, 668, 845, 1289, 1898, 2898, 3918, 16383, 16383, 16383, 16383, 16383, 16383},
    {1268, 1276, 1396, 1728, -1784, -1804, -2008, -2044, -1212, -932, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 4, 6, 6, 5, 5, 6, 6, 7, 0, 0, 0, 0, 0, 0, 0},
    {988, 1060, 1136, 1316, 1376, 1308, 1152, 716, 412, 116, 0, 0, 0, 0, 0, 0, 0},
};

// The level default: a quarter of the full-resolution curve, on inputs a quarter of the scale.
constexpr ToneCurveParams kDefaultLevelCurve = {
    2,
    kDefaultCurve1.knots,
    {317, 319, 349, 432, -446, -451, -502, -511, -303, -233, 0, 0, 0, 0, 0, 0, 0},
    kDefaultCurve1.shiftCodes,
    {247, 265, 284, 329, 344, 327, 288, 179, 103, 29, 0, 0, 0, 0, 0, 0, 0},
};

// A curve value G gives the gain (G + 2048) / 2048, the divisor being 2^(5 + 6): the default
// curve's peak of 1376 gives 3424 / 2048, about 1.67.
constexpr GainApplyParams kDefaultApply = {0, 1, 1024, 2048, 5, 512, 512, 0};

ToneParamRecord DefaultRecord() {
  ToneParamRecord r;
  std::memset(&r, 0, sizeof r);
  // Three weights of 614 / 2^11 and one of 819 / 2^13 add up to 8187 / 8192, just under 1.
  r.luma = {2048, {614, 614, 614, 819}, {1, 1, 1, 3}};
  r.curve1 = kDefaultCurve1;
  r.curve2 = r.curve3 = r.curve4 = kDefaultLevelCurve;
  r.levelMerge = kDefaultLevelMerge;
  r.merge1 = kDefaultMerge1;
  r.merge0 = kDefaultMerge0;
  r.apply = kDefaultApply;
  return r;
}

}  // namespace

void BuildToneParams(const ToneTraits& camera, ToneParamRecord* record, RangeFilterRecord* first,
                     RangeFilterRecord* second) {
  ToneParamRecord r = DefaultRecord();
  // Without this trait, first and second keep what the caller put in them.
  if (camera.ownRangeFilters) {
    *first = {4, 1, 4, 12, 24};
    *second = {12, 1, 4, 32, 128};
    r.merge0.mix = 250;
  }
  if (camera.wideGainRange) {
    // The applied gain then runs from 0.5 (curve value 0) to about 4.5 instead of from 1 to 3.
    r.apply.gainScale = 1023;
    r.apply.gainOffset = 512;
    r.apply.divisorExponent = 4;
    r.merge0.mix = 250;
  }
  *record = r;
}

void ApplyMainCurveBlock(const ToneCurveBlock& block, ToneParamRecord* record) {
  for (int k = 0; k < 17; ++k) {
    record->curve1.knots[k] = block.knots[k];
    record->curve1.shiftCodes[k] = block.shiftCodes[k];
    record->curve1.slopes[k] = WrapMul(block.slopes[k], 4);
    record->curve1.offsets[k] = WrapMul(block.offsets[k], 4);
    record->curve2.knots[k] = block.knots[k];
    record->curve2.slopes[k] = block.slopes[k];
    record->curve2.shiftCodes[k] = block.shiftCodes[k];
    record->curve2.offsets[k] = block.offsets[k];
  }
  // The copies take curve2's inputShift too, which the block does not supply.
  record->curve3 = record->curve2;
  record->curve4 = record->curve2;
}

void ApplySecondCurveBlock(const ToneCurveBlock& block, ToneParamRecord* record) {
  for (int k = 0; k < 17; ++k) {
    record->curve5.knots[k] = block.knots[k];
    record->curve5.shiftCodes[k] = block.shiftCodes[k];
    record->curve5.slopes[k] = WrapMul(block.slopes[k], 4);
    record->curve5.offsets[k] = WrapMul(block.offsets[k], 4);
  }
}

}  // namespace xel::stages
