// What each camera does differently: one row of traits per model index, with named columns for every
// choice that the circuits and engines make by camera. A circuit looks its row up once per call
// (CameraTraitsOf) and hands the values on in each engine's parameter struct, so that no engine decides
// by a model number. The rows are worked out at compile time from the model lists (core/model_lists.h),
// where each list's members are written once; the parameter tables keep their own group map.
#pragma once

#include <array>
#include <cstdint>

#include "core/camera_model.h"

namespace xel {

enum class ModelFamily : uint8_t { kA, kB };

// Which noise reduction circuit 11 develops the mosaic with, unless the host turns the plug-ins off.
enum class DevelopmentRoad : uint8_t { kBuiltIn, kPluginM, kPluginW, kPluginD };

// The sensor grid (block) and the border (margin) of circuit 11's padded mosaic, in samples.
struct WorkAreaShape {
  uint16_t block;
  uint16_t margin;
  friend constexpr bool operator==(WorkAreaShape, WorkAreaShape) = default;
};
struct WorkAreaTraits {
  WorkAreaShape usual;
  WorkAreaShape switched;  // when the host's block switch is on
  uint16_t leastSide;      // the area's least width and height, 0 for none
};

// How the RGB band filter is tuned: by a table over the level, with the green limit raised at higher
// sensitivities, with a wide ratio weight and a level-following step (and the raised limit), or plainly.
enum class BandFilterTuning : uint8_t { kStandard, kByLevel, kSensitivityLimited, kStrong };
struct BandFilterTraits {
  bool finishing;                 // the built-in development ends with the band filter
  bool replacesFringeStep;        // circuit 34 runs the band filter in place of the fringe filter
  bool doubleGainWithSecondSets;  // the finishing filter's gain is 8 rather than 4 with the second sets
  BandFilterTuning tuning;
};

// The level added before the noise reduction: from the parameter tables, or fixed at 2048 (with the
// colour-aberration correction then guided by the green average).
enum class SetupLevelRule : uint8_t { kFromTables, kFixed };

// The chroma median of the noise reduction: 3 x 3 when the group selector asks for it, or always 5 x 5.
enum class ChromaMedianRule : uint8_t { kBySelector, kAlwaysWide };

// The lens restoration's pedestal (and its negative-sample and filter-strength rules): always 2048, or
// 4080 from ISO 204800 on.
enum class RestorationPedestalRule : uint8_t { kFixed, kRaisedAtHighIso };

// The black level of the pre-pass and of the colour-aberration correction of circuit 42's preview: 2048
// (4080 from ISO 102400 on), the mean of the four channel levels, or their half sum.
enum class PrePassBlackLevelRule : uint8_t { kByIso, kMeanOfChannels, kHalfSumOfChannels };

// The clipping before the multi-scale noise reduction: whether it runs, and whether a missing level falls
// back to the 12-bit scale.
struct NoiseReductionClipTraits {
  bool clips;
  bool twelveBitFallback;
};

// The tone stage of circuits 11, 40 and 42.
struct ToneTraits {
  bool ownRangeFilters;        // the range filters of their own, and a stronger first merge
  bool wideGainRange;          // the applied gain runs from 0.5 to about 4.5
  bool secondCurve;            // the second tone curve is on
  bool coarseFromSecondGuide;  // the coarse level comes from the second guide plane
  bool boxFilteredGuides;      // filter mode 1: guides box-filtered, reference gains from white balance
};

// Circuit 42's pre-pass and area.
enum class CombinedPrePass : uint8_t { kColourPlanes, kMosaic };
struct CombinedTraits {
  CombinedPrePass prePass;
  uint16_t block;  // of the first work area
};

// The pre-pass's recovery-filter design.
struct PrePassDesignTraits {
  bool designsFilter;      // the filter is designed for the shooting condition
  bool squareKernel;       // the design is one 2-D kernel rather than separable
  bool writesNoiseFactor;  // without a design, the parsed filter's noise factor goes back to the host
};

// Circuit 42's preview: signed colours, or colour differences that follow the nearer green candidate at
// chroma edges, by the usual weights or by flatter ones.
enum class PreviewChroma : uint8_t { kSigned, kEdgeWeighted, kEdgeWeightedFlatter };

// The Bayer pre-pass filter: the levels section of the host's block (the full one; a shorter one without
// the all-colours word; the shorter one with its curves moved to the pre-pass black level), and whether
// the model has filter values of its own.
enum class BayerFirLevels : uint8_t { kFull, kShort, kShortAtOffset };
struct BayerFirTraits {
  BayerFirLevels levels;
  bool ownValues;
};

// The lens restoration and the recovery-filter design.
struct LensTraits {
  bool hostOlpf;              // the sensor's low-pass filter comes from the host (not the lens tables); its
                              // point spread is made symmetric and the design may take the diffraction road
  bool commonGainLimit;       // the design's gain limit follows the expected response
  bool wideCoarseWindow;      // the coarse design's window widens at f/64 on the three-quarter scale
  bool gentleLimitSlope;      // the aberration estimate limits its curves' slope to 0.01
  bool fixedSaturationLevel;  // clipped samples are found from a level of 13200, not the host's level
  bool tunedGreenThresholds;  // the lateral correction's green edge threshold rises with the green level
};

// The sensor frame that the face relighting's landmark frame lies over: 8192 x 5464, or 5472 x 3648.
enum class FaceSensorFrame : uint8_t { kLarge, kSmall };

// Circuit 36's window gains: whether the camera has the pass's constants, with a taller reference frame,
// and with raised knots at ISO 50.
struct WindowGainTraits {
  bool served;
  bool tallFrame;
  bool raisedKnotsAtIso50;
};

// Circuit 43's fixed sensor window: none, a strip along the top rows, or one along the left columns.
enum class StatisticWindow : uint8_t { kNone, kTopStrip, kLeftStrip };

// The noise ramp by ISO speed: none, or a peak that falls to a floor over a narrow, middle or wide part
// of the table (plug-in D's cameras take the widest).
enum class IsoNoiseRamp : uint8_t { kNone, kNarrow, kMiddle, kWide };

// The noise reduction's highlight chroma offset (see model_lists.h).
enum class HighlightChromaOffset : uint8_t { kNone, kBelowIso100, kFixed100, kFixed200, kFixed300, kByIsoStep };
// The output conversion's smoothing along the row: of the luma alone, or of every channel.
enum class RowSmoothing : uint8_t { kLuma, kAllChannels };

// Whether the extended noise reduction reads the extra parameter sets E and F: never, always, or only
// when the group selector is 0.
enum class NoiseReductionExtraSets : uint8_t { kNone, kAlways, kWithoutSelector };

// The multi-scale noise reduction.
struct NoiseReductionTraits {
  ChromaMedianRule chromaMedian;
  // The model whose output tables the noise reduction takes when the group selector is 0 (the model's
  // own for most; 100 and 102 take those of 75).
  CameraModelIndex outputTablesModel;
  bool highlightAttenuation;
  HighlightChromaOffset highlightChromaOffset;
  RowSmoothing rowSmoothing;
  bool smoothsDifferencesWithSelector;  // the colour differences are smoothed 3 x 3 when the selector is on
  NoiseReductionExtraSets extraSets;
};

// How the setup level follows the ISO speed over the level the parameter tables give: not at all; 512,
// then 2032 from ISO 102400 and 4080 from 204800 (plug-in D's cameras); the same from ISO 25600 and
// 102400 (one of them); the tables' level raised to 1024 from ISO 25600 and 2048 from 51200 (the other
// cameras from index 90 on); or 512, then 2048 from ISO 1000 (the cameras with a white clip of their own).
enum class SetupLevelBySpeed : uint8_t { kFromTables, kThreeSteps, kThreeEarlierSteps, kRaisedAtHighSpeeds, kTwoSteps };

// The built-in parameter tables.
struct ParameterTableTraits {
  bool rightShiftGainBlend;  // the ISO blend: a larger shift means a smaller gain
  bool extraParameterSets;
  bool fiveLevelPyramid;                // five pyramid levels whatever the level
  bool keepsWeightOffset;               // the weight offset is blended and kept where the setup level moves
  bool mildInterpolation;               // the colour interpolation takes the milder correction
  bool clearsWeightOffsetWithSelector;  // the group selector clears the weight offset
  bool reversesCorrectionWithSelector;  // the second selector reverses the colour correction
  bool preSmoothedFullLevel;            // the chroma record pre-smooths the full-resolution level
  bool ownWhiteClip;                    // a white clipping level of its own, by ISO
  bool setupAtLumaStepRoundedUp;        // the setup level is read at the luminance ISO step rounded up
  bool setupFromPrimarySet;             // the setup level is read from the primary set whatever the selector
  SetupLevelBySpeed setupBySpeed;
};

struct CameraTraits {
  ModelFamily family;
  bool familyAOrListed;  // family A, or one of the family-B models that the pre-pass treats as such
  DevelopmentRoad road;
  WorkAreaTraits workArea;
  BandFilterTraits bandFilter;
  SetupLevelRule setupLevel;
  NoiseReductionClipTraits noiseReductionClip;
  WhiteLevelCap whiteLevelCap;     // of a family-B camera's white level before development
  bool twelveBitLevelFallback;     // the built-in development's clipping levels: 12-bit when none is given
  bool frontEndTwelveBitFallback;  // the same for the plug-in roads' clipping of the mosaic
  bool clampSplitReads;            // the Bayer split clamps its reads at the mosaic's edges
  NoiseReductionTraits noiseReduction;
  IsoNoiseRamp isoNoiseRamp;
  ParameterTableTraits parameterTables;
  // The index under which plug-in D's road hands the model on when the host's second switch is on: the
  // model's own, but 102 reaches the plug-in as its sibling 100.
  CameraModelIndex quickSwitchPluginModel;
  bool sensorOffsetProperty;  // circuits 38, 39 and 42 place the region by the sensor-offset property
  RestorationPedestalRule restorationPedestal;
  LensTraits lens;
  PrePassBlackLevelRule prePassBlackLevel;
  ToneTraits tone;
  CombinedTraits combined;
  PrePassDesignTraits prePassDesign;
  BayerFirTraits bayerFir;
  PreviewChroma previewChroma;
  bool dualPixelFullClip;  // the dual-pixel subtraction clips at the full scale; its level follows black
  WindowGainTraits windowGain;
  StatisticWindow statisticWindow;
  bool regionsOnMainToneCurve;       // circuit 35 places its thresholds by the main tone block, not the second
  bool hardwareModelNoiseReduction;  // circuit 46 serves the camera
  FaceSensorFrame faceSensorFrame;   // of circuit 47's face records
};

// The row of a model index; index 0 and index 6 (which has no id) give the row of an unknown model of
// family B (an id without the top bit). An index beyond the table, which only a host's own record carries
// (the lens requests), reads as a model after the last: the rules that hold from an index on hold for it,
// and no list or single model's rule does; its other columns mean nothing.
const CameraTraits& CameraTraitsOfIndex(CameraModelIndex index);

// The same for an index held as a signed word (the lens design records): a negative one is below every
// model.
inline const CameraTraits& CameraTraitsOfSignedIndex(int32_t index) {
  return CameraTraitsOfIndex(index < 0 ? 0 : static_cast<CameraModelIndex>(index));
}

// The row of a host's id. An id the table does not hold takes an unknown model's row of the family its
// top bit gives.
const CameraTraits& CameraTraitsOf(CameraModelId id);

}  // namespace xel
