// The shape of the built-in chroma tables. A table holds, per pyramid level, the words that follow the
// ISO step as named series; the words every row shares, and those that depend on the level alone, are
// added by expand(), which writes the whole record of one level and step. Twin words (the R - G and B - G
// forms of a factor, the two directions of the detail blend) are one series; where a table parts them
// for a few rows it lists the rows as splits.
//
// Strength of a level: `strength` is the base strength of the sigma filter (all six thresholds scale
// with it; 0 switches the filter off), the three percentages shape it per plane. Larger detail
// thresholds and smaller detail gains take more from the coarser level; a detail gain shift of 0
// switches that weight off, so shifts and switches hold between steps and are never interpolated.
#pragma once

#include <array>
#include <cstdint>

#include "nrparams/records.h"
#include "nrparams/series.h"

namespace xel::nrparams {

// The guide and colour curves of the sigma filter, stored once and named by a preset id per step.
struct SigmaCurves {
  CurvePreset guide;   // green threshold over the green level
  CurvePreset colour;  // R - G and B - G thresholds
};
enum SigmaCurve : int16_t {
  kSigmaCoarsest = 1,  // the coarsest level's standard curves
  kSigmaLowShared,     // low shadows, steep start, one curve for both
  kSigmaStandard,      // the standard curves of the finer levels
  kSigmaRaisedShared,  // as kSigmaLowShared from a higher start
  kSigmaHighFloor,     // high and shallow in the shadows
  kSigmaMidShared,     // moderate, one curve for both
  kSigmaHighShared,    // high shadows, one curve for both
  kSigmaHighGuide,     // kSigmaHighShared with a higher, flatter guide start
  kSigmaLowest,        // the lowest curves, one for both
  kSigmaSoft,          // soft guide, flatter colour curve
  kSigmaSoftShared,    // soft, one curve for both
  kSigmaStandardWarm,  // the standard guide, the colour curve a little lower
  kSigmaStandardCool,  // the standard guide, the colour curve lower in the shadows
  // The shallow shared guide with a colour curve rising toward the standard one (group 21's finest
  // levels, where the low curves give way).
  kSigmaColourRamp1,
  kSigmaColourRamp2,
  kSigmaColourRamp3,
  kSigmaColourRamp4,
  kSigmaColourRampFine1,
  kSigmaColourRampFine2,
  kSigmaCoarsestHighIso,  // flatter coarsest-level curves with raised shadows (group 28's top steps)
};
inline constexpr SigmaCurves kSigmaCurves[] = {
    {},  // no preset 0
    {{{37, 55, 42, 34, 58}, {140, 288, 398, 566, 838}}, {{20, 35, 25, 19, 31}, {250, 330, 400, 500, 652}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}},
    {{{32, 55, 42, 34, 58}, {200, 328, 438, 606, 878}}, {{20, 30, 25, 19, 31}, {280, 360, 420, 520, 672}}},
    {{{40, 44, 32, 16, 16}, {120, 280, 368, 496, 624}}, {{40, 44, 32, 16, 16}, {120, 280, 368, 496, 624}}},
    {{{9, 20, 20, 30, 58}, {490, 526, 566, 646, 886}}, {{6, 9, 11, 19, 31}, {444, 468, 486, 530, 682}}},
    {{{30, 37, 27, 19, 30}, {220, 340, 414, 522, 674}}, {{30, 37, 27, 19, 30}, {220, 340, 414, 522, 674}}},
    {{{20, 30, 22, 22, 44}, {320, 400, 460, 548, 724}}, {{20, 30, 22, 22, 44}, {320, 400, 460, 548, 724}}},
    {{{10, 16, 22, 22, 44}, {388, 428, 460, 548, 724}}, {{20, 30, 22, 22, 44}, {320, 400, 460, 548, 724}}},
    {{{28, 36, 20, 8, 12}, {39, 151, 223, 303, 367}}, {{28, 36, 20, 8, 12}, {39, 151, 223, 303, 367}}},
    {{{19, 33, 25, 21, 34}, {120, 196, 262, 362, 530}}, {{12, 18, 15, 11, 19}, {168, 216, 252, 312, 400}}},
    {{{23, 34, 21, 14, 23}, {84, 176, 244, 328, 440}}, {{23, 34, 21, 14, 23}, {84, 176, 244, 328, 440}}},
    {{{32, 55, 42, 34, 58}, {200, 328, 438, 606, 878}}, {{20, 31, 27, 19, 31}, {270, 350, 412, 520, 672}}},
    {{{32, 55, 42, 34, 58}, {200, 328, 438, 606, 878}}, {{19, 30, 31, 19, 31}, {260, 336, 396, 520, 672}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{43, 37, 33, 16, 16}, {120, 292, 366, 498, 626}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{38, 32, 32, 16, 16}, {150, 302, 366, 494, 622}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{35, 30, 32, 16, 16}, {180, 320, 380, 508, 636}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{30, 28, 30, 16, 16}, {220, 340, 396, 516, 644}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{15, 56, 32, 16, 16}, {200, 260, 372, 500, 628}}},
    {{{48, 56, 32, 16, 16}, {65, 257, 369, 497, 625}}, {{10, 40, 33, 16, 16}, {248, 288, 368, 500, 628}}},
    {{{10, 20, 24, 26, 58}, {454, 494, 534, 630, 838}}, {{6, 12, 12, 15, 31}, {436, 460, 484, 532, 652}}},
};

// The curve of the detail thresholds over the green level.
enum DetailCurve : int16_t {
  kDetailOff = 1,     // all zero (the coarsest level)
  kDetailStandard,    // the standard curve
  kDetailLowStart,    // starts low and rises steeply to the standard highlights
  kDetailFlatHigh,    // high and nearly flat
  kDetailFromZero,    // from 0, rising throughout
  kDetailLowerStart,  // the standard curve from a lower start
  kDetailHighGentle,  // high and gentle
  kDetailLowSteep,    // low start, steep mid-tones
  kDetailMid,         // moderate and even
  kDetailSoftStart,   // the standard curve from a softer start
  kDetailLateMid,     // low and flat in the shadows, then the rise of kDetailFromZero
};
inline constexpr CurvePreset kDetailCurves[] = {
    {},
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {{20, 30, 25, 22, 47}, {180, 260, 320, 420, 596}},
    {{50, 30, 25, 22, 47}, {40, 240, 300, 400, 576}},
    {{3, 6, 5, 5, 8}, {400, 412, 424, 444, 484}},
    {{5, 30, 30, 40, 50}, {0, 20, 80, 200, 520}},
    {{20, 40, 25, 22, 47}, {160, 240, 320, 420, 596}},
    {{6, 14, 14, 12, 24}, {320, 344, 372, 428, 524}},
    {{40, 60, 18, 22, 48}, {40, 200, 320, 392, 568}},
    {{16, 24, 20, 12, 20}, {230, 294, 342, 422, 518}},
    {{25, 30, 25, 22, 47}, {140, 240, 300, 400, 576}},
    {{0, 10, 20, 40, 50}, {100, 100, 120, 200, 520}},
};

namespace detail {
constexpr bool AllSigmaJoined() {
  for (size_t i = 1; i < std::size(kSigmaCurves); ++i)
    if (!IsJoined(kSigmaCurves[i].guide) || !IsJoined(kSigmaCurves[i].colour)) return false;
  return true;
}
}  // namespace detail
static_assert(detail::AllSigmaJoined() && detail::AllJoined(kDetailCurves));

// The words of one level that follow the ISO step.
struct ChromaLevel {
  Series sigmaCurves, detailCurve;                // SigmaCurve and DetailCurve ids
  Series preSmooth, radiusH, radiusV;             // pre-smoothing switch, sigma filter radii
  Series redPercent, greenPercent, bluePercent;   // of the base strength (red, blue also of the green one)
  Series strength, strengthShift;                 // the base strength and its shift
  Series replaceRejected, rawCentre;              // switches of both sigma passes
  Series splitGain, greenGain, greenShift;        // green-split curve gain, green-gradient weight gain
  Series gradGain, lapGain, gradShift, lapShift;  // detail weight gains: gradient, Laplacian
  Series gradThreshold, lapThreshold;             // detail noise thresholds
  Series gradThresholdShift, lapThresholdShift;
  Series spare;  // the carried words beside the detail thresholds
};

// The twin words a table can part: the vertical R - G and B - G factors, the B - G detail gains and
// shifts.
enum class TwinWord : uint8_t { kVerticalRed, kVerticalBlue, kBgGradGain, kBgLapGain, kBgGradShift, kBgLapShift };

// Steps first..last of a level where a twin word holds its own value.
struct TwinSplit {
  int16_t level;
  int8_t first, last;
  TwinWord word;
  int16_t value;
};

// The vertical R - G and B - G percentages of a table that parts them from the horizontal ones at
// every step, by level (16, 8, 4, 2, 1).
struct VerticalPercents {
  Series red[5], blue[5];
};

struct ChromaTable {
  ChromaLevel level16, level8, level4, level2, level1;
  const VerticalPercents* ownVertical = nullptr;  // else the vertical percentages are the horizontal ones
  Series storedOffset;                            // the setup level as stored (every lookup writes the caller's)
  std::array<TwinSplit, 24> splits{};
  int splitCount = 0;

  constexpr const ChromaLevel& level(uint32_t l) const {
    return l == 16 ? level16 : l == 8 ? level8 : l == 4 ? level4 : l == 2 ? level2 : level1;
  }
  constexpr ChromaLevel& level(uint32_t l) {
    return l == 16 ? level16 : l == 8 ? level8 : l == 4 ? level4 : l == 2 ? level2 : level1;
  }
  constexpr void split(TwinSplit s) { splits[static_cast<size_t>(splitCount++)] = s; }
};

// True for the five pyramid levels 16, 8, 4, 2 and 1.
constexpr bool IsChromaLevel(uint32_t level) {
  return level == 16 || level == 8 || level == 4 || level == 2 || level == 1;
}

// A level with the values most tables share: the standard curves (the coarsest ones at level 16, the
// detail curve off there), radii 6 and 2, percentages 60/80/80, the level's shifts and gains, and the
// carried words at -1 from step 1 below level 16. Strength and the detail words are 0.
constexpr ChromaLevel BaseLevel(uint32_t level) {
  const bool coarsest = level == 16;
  const int shift = level <= 2 ? 5 : 2;
  ChromaLevel l{};
  l.sigmaCurves = all(coarsest ? kSigmaCoarsest : kSigmaStandard);
  l.detailCurve = all(coarsest ? kDetailOff : kDetailStandard);
  l.radiusH = all(6);
  l.radiusV = all(2);
  l.redPercent = all(60);
  l.greenPercent = all(80);
  l.bluePercent = all(80);
  l.strengthShift = all(shift);
  l.splitGain = all(level == 8 ? 20 : level == 4 || level == 2 ? 10 : level == 1 ? 8 : 0);
  l.greenGain = all(level == 8 ? 18 : level == 4 ? 6 : level == 2 ? 11 : 0);
  l.spare = coarsest ? all(0) : runs({{0, 0}, {1, -1}});
  return l;
}

// Step s of the result is step steps[s] of the level.
constexpr ChromaLevel Resampled(ChromaLevel l, const std::array<int8_t, kIsoSteps>& steps) {
  for (Series* s : {&l.sigmaCurves,  &l.detailCurve,        &l.preSmooth,         &l.radiusH,
                    &l.radiusV,      &l.redPercent,         &l.greenPercent,      &l.bluePercent,
                    &l.strength,     &l.strengthShift,      &l.replaceRejected,   &l.rawCentre,
                    &l.splitGain,    &l.greenGain,          &l.greenShift,        &l.gradGain,
                    &l.lapGain,      &l.gradShift,          &l.lapShift,          &l.gradThreshold,
                    &l.lapThreshold, &l.gradThresholdShift, &l.lapThresholdShift, &l.spare})
    *s = resample(*s, steps);
  return l;
}

// The record of one level and whole step of a table, in table form: percentages unscaled and the
// stored setup level. A level other than the five gives a zero record.
CnrRecord expand(const ChromaTable& table, uint32_t level, int step);

}  // namespace xel::nrparams
