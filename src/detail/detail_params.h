// The detail parameter block: one host record of 170840 bytes that tunes both detail pipelines. The
// multi-band pipeline reads the section at byte 168620, the single-band pipeline the one at 170368. Every
// field is a signed 32-bit word, taken exactly as the host supplies it: a block the host leaves unfilled
// is zero, not the defaults below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/curves.h"

namespace xel::detail {

inline constexpr size_t kDetailBlockBytes = 170840;
inline constexpr size_t kMultiBandSectionOffset = 168620;
inline constexpr size_t kSingleBandSectionOffset = 170368;
// The level map: twice a curve level (0..131071) to twice the level the curves are read at.
inline constexpr size_t kLevelMapEntries = 131072;

// How one band-pass layer is cored: a threshold that follows the coring plane, then three linear
// segments of the excess, separately for positive and negative samples.
struct CoringHalf {
  int32_t firstKnee, secondKnee;
  int32_t slope[3];
  int32_t shift[3];
  int32_t unused;
  int32_t offset[2];  // added in segments 2 and 3
};
struct CoringBlock {
  int32_t levelGain;  // threshold = (coring plane x levelGain) >> levelShift, at most 16383
  int32_t levelShift;
  CoringHalf positive, negative;
};
static_assert(sizeof(CoringBlock) == 24 * 4 && offsetof(CoringBlock, negative) == 13 * 4);

// A rise from twice riseThreshold to 64, and a fall from twice fallThreshold; scaled by gain.
struct ThresholdCurveParams {
  int32_t fallThreshold, fallSlopeCode, riseThreshold, riseSlopeCode, gain, gainShiftCode;
};
static_assert(sizeof(ThresholdCurveParams) == 6 * 4);

// The brightness-indexed gain of a detail sum: a main curve and a band curve per sign.
struct GainCurveBlock {
  int32_t outputScale;  // applied when below 256 (multi-band); low 8 bits, bit 8 = none (single-band)
  int32_t outputShift;  // the product is shifted right by this + 3
  int32_t indexShift;
  PiecewiseCurveParams mainPositive, mainNegative;
  ThresholdCurveParams bandPositive, bandNegative;
};
static_assert(sizeof(GainCurveBlock) == 37 * 4);

// A 256-entry coring level table of eight segments, and the multiplier the callers apply to it.
struct LevelTableParams {
  int32_t longFirstSegment;  // first segment 8 entries long when non-zero, else 4
  int32_t ownSecondSegment;
  int32_t ownFourthSegment;
  int32_t slope[6];
  int32_t base[6];
  int32_t invert;
  int32_t offset;
  int32_t unused[2];
  int32_t multiplier;  // in 64ths; 0 = none
};
static_assert(sizeof(LevelTableParams) == 20 * 4 && offsetof(LevelTableParams, multiplier) == 19 * 4);

struct MultiBandSection {
  int32_t unused0;
  int32_t blurStepSkip[16];  // non-zero skips smoothing step k + 1
  CoringBlock fineCoring[3];
  CoringBlock coarseCoring[2];
  GainCurveBlock fineGainCurve;
  GainCurveBlock coarseGainCurve;
  int32_t radialGainEnable;
  int32_t unused848[3];
  int32_t radialYScale;
  int32_t radialYShift;
  int32_t radialXOffset;  // written by the circuit from the host's position
  int32_t radialYOffset;
  int32_t radialXCentre;
  int32_t radialYCentre;
  int32_t radialDistShift;
  int32_t radialDistGain;
  int32_t radialCoringCurve[33];     // 64 leaves a coring level unchanged
  int32_t radialCurveGainCurve[33];  // 128 gives the plain curve gain 256
  int32_t unused1156[2];
  LevelTableParams fineLevelTable;
  LevelTableParams coarseLevelTable;
  int32_t darkTextureRuleOn;
  int32_t darkLevelLimit;
  int32_t darkTextureFactor;
  int32_t darkAttenuation;
  int32_t edgeBandRuleOn;
  int32_t edgeBandLow;
  int32_t edgeBandHigh;
  int32_t edgeBandAttenuation;
  int32_t unused1356[32];
  int32_t gradientKernelMode;
  int32_t unused1488;
  int32_t levelShiftCode;
  int32_t dirGainInputCode;
  int32_t dirGainOutputCode;
  int32_t sumGainInputCode;
  int32_t sumGainOutputCode;
  int32_t unused1512;
  int32_t chromaAThreshold;
  int32_t chromaASlope;
  int32_t chromaBThreshold;
  int32_t chromaBSlope;
  int32_t chromaSumThreshold;
  int32_t chromaSumSlope;
  int32_t chromaInputCode;
  int32_t chromaWeightShiftCode;
  int32_t chromaMagnitudeShiftCode;
  int32_t saturationRampThreshold;
  int32_t saturationRampSlope;
  int32_t saturationBandLow;
  int32_t saturationBandHigh;
  int32_t saturationBandSlope;
  int32_t chromaShear[4];
  int32_t flatnessThreshold[3];
  int32_t flatnessSlope[3];
  int32_t regionTermGain[3];
  int32_t excessSlope[8];
  int32_t excessBase[8];
  int32_t excessShiftBy[8];
  int32_t excessLevelOffset;
  int32_t excessGain;
  int32_t excessGainShift;
  int32_t excessBaseLevel;
  int32_t excessCap;
  int32_t excessEnable;
  int32_t excessShift;
};
static_assert(
    offsetof(MultiBandSection, fineCoring) == 68 && offsetof(MultiBandSection, coarseCoring) == 356 &&
    offsetof(MultiBandSection, fineGainCurve) == 548 && offsetof(MultiBandSection, coarseGainCurve) == 696 &&
    offsetof(MultiBandSection, radialGainEnable) == 844 && offsetof(MultiBandSection, radialYScale) == 860 &&
    offsetof(MultiBandSection, radialXOffset) == 868 && offsetof(MultiBandSection, radialDistGain) == 888 &&
    offsetof(MultiBandSection, radialCoringCurve) == 892 && offsetof(MultiBandSection, radialCurveGainCurve) == 1024 &&
    offsetof(MultiBandSection, fineLevelTable) == 1164 && offsetof(MultiBandSection, coarseLevelTable) == 1244 &&
    offsetof(MultiBandSection, darkTextureRuleOn) == 1324 && offsetof(MultiBandSection, edgeBandAttenuation) == 1352 &&
    offsetof(MultiBandSection, gradientKernelMode) == 1484 && offsetof(MultiBandSection, levelShiftCode) == 1492 &&
    offsetof(MultiBandSection, chromaAThreshold) == 1516 &&
    offsetof(MultiBandSection, chromaMagnitudeShiftCode) == 1548 &&
    offsetof(MultiBandSection, saturationRampThreshold) == 1552 && offsetof(MultiBandSection, chromaShear) == 1572 &&
    offsetof(MultiBandSection, regionTermGain) == 1612 && offsetof(MultiBandSection, excessSlope) == 1624 &&
    offsetof(MultiBandSection, excessLevelOffset) == 1720 && offsetof(MultiBandSection, excessShift) == 1744 &&
    sizeof(MultiBandSection) == 1748);

struct SingleBandSection {
  int32_t verticalSmoothSkip;    // 0: smooth the horizontal layer vertically
  int32_t horizontalWideKernel;  // 0: -1 2 -1, else -1 0 2 0 -1
  int32_t horizontalSmoothSkip;  // 0: smooth the vertical layer horizontally
  int32_t verticalWideKernel;
  LevelTableParams levelTable;
  CoringBlock horizontalCoring;
  CoringBlock verticalCoring;
  GainCurveBlock gainCurve;
  int32_t unused436[4];
  int32_t blendEnable;  // 1: blend the luminance with its smoothing
  int32_t blendWeight;  // in 32nds
  int32_t unused460;
  int32_t detailWeight;  // in 256ths
  int32_t unused468;
};
static_assert(offsetof(SingleBandSection, levelTable) == 16 && offsetof(SingleBandSection, horizontalCoring) == 96 &&
              offsetof(SingleBandSection, verticalCoring) == 192 && offsetof(SingleBandSection, gainCurve) == 288 &&
              offsetof(SingleBandSection, blendEnable) == 452 && offsetof(SingleBandSection, detailWeight) == 464 &&
              sizeof(SingleBandSection) == 472);
static_assert(kSingleBandSectionOffset + sizeof(SingleBandSection) == kDetailBlockBytes &&
              kMultiBandSectionOffset + sizeof(MultiBandSection) == kSingleBandSectionOffset);

// The tuning the system ships with. detailWeight is not part of it and stays 0.
MultiBandSection DefaultMultiBandSection();
SingleBandSection DefaultSingleBandSection();

}  // namespace xel::detail
