#include "core/camera_traits.h"

#include "core/model_lists.h"

namespace xel {
namespace {

namespace list = model_list;

constexpr CameraModelId kTopBit = 0x80000000u;

// Model 6 has no id; it reads as an unknown model.
constexpr bool HasId(CameraModelIndex index) { return index >= 1 && index <= kHighestModelIndex && index != 6; }

// Where a model is known, "index" is its own; an unknown model is worked out with index 0 and the family
// its id's top bit gives.
struct Model {
  CameraModelIndex index;
  bool familyA;
  bool known;
  constexpr bool In(const ModelIndexSet& set) const { return known && set.Has(index); }
  constexpr bool From(CameraModelIndex first) const { return known && index >= first; }
  constexpr bool Is(CameraModelIndex only) const { return known && index == only; }
};

constexpr DevelopmentRoad RoadOf(const Model& m) {
  if (!m.known) return DevelopmentRoad::kBuiltIn;
  const CameraModelIndex i = m.index;
  if (m.familyA && i >= 100 && i != 101 && i != 104) return DevelopmentRoad::kPluginD;
  if (i >= (m.familyA ? 91u : 90u)) return DevelopmentRoad::kPluginW;
  if (m.familyA ? (i >= 81 && i <= 87) || i >= 90 : i >= 76) return DevelopmentRoad::kPluginM;
  return DevelopmentRoad::kBuiltIn;
}

// Model 76 is an M model that keeps the fine grid when the block switch is on and has no least size.
constexpr CameraModelIndex kFineGridPluginModel = 76;

constexpr WorkAreaTraits WorkAreaOf(const Model& m, DevelopmentRoad road) {
  const bool own76 = m.known && m.index == kFineGridPluginModel;
  const uint16_t least = road == DevelopmentRoad::kPluginM && !own76 ? 288
                         : road == DevelopmentRoad::kPluginD         ? 1024
                                                                     : 0;
  if (m.In(list::kSensorOffset)) {
    const WorkAreaShape usual = m.In(list::kNarrowMargin) ? WorkAreaShape{16, 80} : WorkAreaShape{16, 128};
    return {usual, own76 ? usual : WorkAreaShape{32, 256}, least};
  }
  if (road == DevelopmentRoad::kPluginM || road == DevelopmentRoad::kPluginW) return {{32, 256}, {32, 256}, least};
  if (road == DevelopmentRoad::kPluginD) return {{64, 512}, {64, 512}, least};
  return {{16, 128}, {16, 128}, least};
}

// Models 1 to 13 keep the finishing band filter's gain of 4 with the second parameter sets.
constexpr CameraModelIndex kLastSingleGainModel = 13;
constexpr CameraModelIndex kBandFilterByLevelModel = 27;
constexpr CameraModelIndex kSensitivityLimitedBandFilterModel = 31;

constexpr BandFilterTraits BandFilterOf(const Model& m) {
  BandFilterTuning tuning = BandFilterTuning::kStandard;
  if (m.known && m.index == kBandFilterByLevelModel) tuning = BandFilterTuning::kByLevel;
  if (m.known && m.index == kSensitivityLimitedBandFilterModel) tuning = BandFilterTuning::kSensitivityLimited;
  if (m.In(list::kStrongBandFilter)) tuning = BandFilterTuning::kStrong;
  return {.finishing = m.In(list::kFinishingBandFilter),
          .replacesFringeStep = m.known && (m.index == 25 || m.index == kBandFilterByLevelModel),
          .doubleGainWithSecondSets = !(m.known && m.index <= kLastSingleGainModel),
          .tuning = tuning};
}

constexpr PrePassBlackLevelRule PrePassBlackLevelOf(const Model& m) {
  constexpr CameraModelIndex kOwnLevelModel = 104;  // of family A, but with the levels of its own
  if (m.familyA && !(m.known && m.index == kOwnLevelModel)) return PrePassBlackLevelRule::kByIso;
  // From index 90 on, half the sum: the offset around which those cameras' filter blocks are given.
  return m.From(90) ? PrePassBlackLevelRule::kHalfSumOfChannels : PrePassBlackLevelRule::kMeanOfChannels;
}

constexpr HighlightChromaOffset HighlightChromaOffsetOf(const Model& m) {
  if (m.In(list::kHighlightOffsetBelowIso100)) return HighlightChromaOffset::kBelowIso100;
  if (m.In(list::kHighlightOffset100)) return HighlightChromaOffset::kFixed100;
  if (m.In(list::kHighlightOffset200)) return HighlightChromaOffset::kFixed200;
  if (m.In(list::kHighlightOffset300)) return HighlightChromaOffset::kFixed300;
  if (m.In(list::kHighlightOffsetByIsoStep)) return HighlightChromaOffset::kByIsoStep;
  return HighlightChromaOffset::kNone;
}

// Models 100 and 102 take the output tables of model 75 when the group selector is 0.
constexpr CameraModelIndex kSharedOutputTablesModel = 75;
constexpr CameraModelIndex kSelectorSmoothedModel = 23;
constexpr CameraModelIndex kReversedCorrectionModel = 63;

constexpr NoiseReductionTraits NoiseReductionOf(const Model& m) {
  const CameraModelIndex own = m.known ? m.index : 0;
  return {.chromaMedian =
              m.In(list::kAlwaysWideChromaMedian) ? ChromaMedianRule::kAlwaysWide : ChromaMedianRule::kBySelector,
          .outputTablesModel = own == 100 || own == 102 ? kSharedOutputTablesModel : own,
          .highlightAttenuation = m.In(list::kHighlightAttenuation),
          .highlightChromaOffset = HighlightChromaOffsetOf(m),
          .rowSmoothing = m.In(list::kAllChannelsAlongRow) || m.From(list::kFirstAllChannelsAlongRowModel)
                              ? RowSmoothing::kAllChannels
                              : RowSmoothing::kLuma,
          .smoothsDifferencesWithSelector = own == kSelectorSmoothedModel,
          .extraSets = m.In(list::kNoiseReductionExtraSets)                  ? NoiseReductionExtraSets::kAlways
                       : m.In(list::kNoiseReductionExtraSetsWithoutSelector) ? NoiseReductionExtraSets::kWithoutSelector
                                                                             : NoiseReductionExtraSets::kNone};
}

// The one camera of plug-in D whose setup level steps up at lower ISO speeds.
constexpr CameraModelIndex kEarlierSetupStepsModel = 103;
// The one camera whose setup level is read from the primary set whatever the set selector.
constexpr CameraModelIndex kPrimarySetSetupModel = 51;

constexpr SetupLevelBySpeed SetupBySpeedOf(const Model& m, DevelopmentRoad road) {
  if (road == DevelopmentRoad::kPluginD)
    return m.Is(kEarlierSetupStepsModel) ? SetupLevelBySpeed::kThreeEarlierSteps : SetupLevelBySpeed::kThreeSteps;
  if (m.From(90)) return SetupLevelBySpeed::kRaisedAtHighSpeeds;
  if (m.In(list::kOwnWhiteClip)) return SetupLevelBySpeed::kTwoSteps;
  return SetupLevelBySpeed::kFromTables;
}

constexpr ParameterTableTraits ParameterTablesOf(const Model& m, DevelopmentRoad road) {
  return {.rightShiftGainBlend = m.In(list::kRightShiftGain),
          .extraParameterSets = m.In(list::kExtraParameterSets),
          .fiveLevelPyramid = m.In(list::kFiveLevelPyramid),
          .keepsWeightOffset = m.In(list::kFiveLevelPyramid),
          .mildInterpolation = m.In(list::kMildInterpolation),
          .clearsWeightOffsetWithSelector = m.From(42),
          .reversesCorrectionWithSelector = m.known && m.index == kReversedCorrectionModel,
          .preSmoothedFullLevel = m.In(list::kPreSmoothedFullLevel),
          .ownWhiteClip = m.In(list::kOwnWhiteClip),
          .setupAtLumaStepRoundedUp = m.In(list::kSetupAtRoundedUpLumaStep),
          .setupFromPrimarySet = m.Is(kPrimarySetSetupModel),
          .setupBySpeed = SetupBySpeedOf(m, road)};
}

// Model 65 and every model from index 76 on keep their white level.
constexpr CameraModelIndex kUncappedWhiteModel = 65;
constexpr CameraModelIndex kFirstUncappedWhiteModel = 76;

constexpr WhiteLevelCap WhiteLevelCapOf(const Model& m) {
  if (m.Is(kUncappedWhiteModel) || m.From(kFirstUncappedWhiteModel)) return WhiteLevelCap::kNone;
  if (m.In(list::kOwnWhiteClip)) return WhiteLevelCap::kByIso;
  if (m.In(list::kLowerWhiteCap)) return WhiteLevelCap::kLowered;
  return WhiteLevelCap::kUsual;
}

// The one camera outside plug-ins W and D with a noise ramp by ISO speed.
constexpr CameraModelIndex kNarrowNoiseRampModel = 77;

constexpr IsoNoiseRamp IsoNoiseRampOf(const Model& m, DevelopmentRoad road) {
  if (road == DevelopmentRoad::kPluginD) return IsoNoiseRamp::kWide;
  // Plug-in W's cameras of the table: a model after the last takes their road but not their ramp.
  if (road == DevelopmentRoad::kPluginW && m.index <= kHighestModelIndex) return IsoNoiseRamp::kMiddle;
  return m.Is(kNarrowNoiseRampModel) ? IsoNoiseRamp::kNarrow : IsoNoiseRamp::kNone;
}

// The one camera of circuit 46's noise reduction.
constexpr CameraModelIndex kHardwareModelNoiseReductionModel = 100;
constexpr CameraModelIndex kSmallFaceFrameModel = 103;  // the one camera whose face records lie over 5472 x 3648

constexpr CameraTraits TraitsOf(const Model& m) {
  const DevelopmentRoad road = RoadOf(m);
  const bool listed = m.In(list::kFamilyBListed);
  return {
      .family = m.familyA ? ModelFamily::kA : ModelFamily::kB,
      .familyAOrListed = m.familyA || listed,
      .road = road,
      .workArea = WorkAreaOf(m, road),
      .bandFilter = BandFilterOf(m),
      .setupLevel = m.In(list::kFixedSetupLevel) ? SetupLevelRule::kFixed : SetupLevelRule::kFromTables,
      // The fallback is asked of the id of the model's index, which for an unknown model is no id at all.
      .noiseReductionClip = {.clips = !m.In(list::kFiveLevelPyramid),
                             .twelveBitFallback = !m.known || (m.index < kHighestModelIndex && !m.familyA)},
      .whiteLevelCap = WhiteLevelCapOf(m),
      .twelveBitLevelFallback = !m.familyA && m.In(list::kTwelveBitLevelFallback),
      .frontEndTwelveBitFallback = !m.familyA && !m.From(90),
      .clampSplitReads = m.From(54),
      .noiseReduction = NoiseReductionOf(m),
      .isoNoiseRamp = IsoNoiseRampOf(m, road),
      .parameterTables = ParameterTablesOf(m, road),
      .quickSwitchPluginModel = m.known && m.index == 102 ? 100u : (m.known ? m.index : 0u),
      .sensorOffsetProperty = m.In(list::kSensorOffset),
      .restorationPedestal = m.From(100) ? RestorationPedestalRule::kRaisedAtHighIso : RestorationPedestalRule::kFixed,
      .lens = {.hostOlpf = m.From(100),
               .commonGainLimit = !m.From(100) || m.index == 101 || m.index == 104,
               .wideCoarseWindow = m.From(77),
               .gentleLimitSlope = m.From(102),
               .fixedSaturationLevel = m.known && m.index <= 2,
               .tunedGreenThresholds = m.In(list::kTunedGreenThresholds)},
      .prePassBlackLevel = PrePassBlackLevelOf(m),
      .tone = {.ownRangeFilters = m.In(list::kOwnToneRangeFilters),
               .wideGainRange = m.From(90),
               .secondCurve = road == DevelopmentRoad::kPluginW || m.From(100),
               .coarseFromSecondGuide = m.In(list::kCoarseToneFromSecondGuide),
               .boxFilteredGuides = m.From(78)},
      .combined = {.prePass = m.From(92) ? CombinedPrePass::kMosaic : CombinedPrePass::kColourPlanes,
                   .block = uint16_t(m.From(93) ? 64 : 16)},
      .prePassDesign = {.designsFilter = m.familyA || (listed && m.From(90)),
                        .squareKernel = m.From(77),
                        .writesNoiseFactor = m.From(92)},
      .bayerFir = {.levels = m.From(92)   ? BayerFirLevels::kShortAtOffset
                             : m.From(90) ? BayerFirLevels::kShort
                                          : BayerFirLevels::kFull,
                   .ownValues = (m.familyA || (listed && m.From(90))) && m.In(list::kOwnBayerFirValues)},
      .previewChroma = !m.From(91)                             ? PreviewChroma::kSigned
                       : m.In(list::kFlatterChromaEdgeWeights) ? PreviewChroma::kEdgeWeightedFlatter
                                                               : PreviewChroma::kEdgeWeighted,
      .dualPixelFullClip = m.From(102),
      .windowGain = {.served = road == DevelopmentRoad::kPluginW,
                     .tallFrame = m.known && m.index == 92,
                     .raisedKnotsAtIso50 = m.known && (m.index == 91 || m.index == 93)},
      .statisticWindow = !m.known                         ? StatisticWindow::kNone
                         : m.index == 94                  ? StatisticWindow::kTopStrip
                         : m.index == 97 || m.index == 98 ? StatisticWindow::kLeftStrip
                                                          : StatisticWindow::kNone,
      .regionsOnMainToneCurve = m.known && m.index == kHardwareModelNoiseReductionModel,
      .hardwareModelNoiseReduction = m.known && m.index == kHardwareModelNoiseReductionModel,
      .faceSensorFrame = m.known && m.index == kSmallFaceFrameModel ? FaceSensorFrame::kSmall : FaceSensorFrame::kLarge,
  };
}

constexpr std::array<CameraTraits, kHighestModelIndex + 1> MakeTraitsTable() {
  std::array<CameraTraits, kHighestModelIndex + 1> table{};
  for (CameraModelIndex index = 0; index <= kHighestModelIndex; ++index)
    table[index] = HasId(index) ? TraitsOf({index, list::kFamilyA.Has(index), true}) : TraitsOf({0, false, false});
  return table;
}

constexpr std::array<CameraTraits, kHighestModelIndex + 1> kTraits = MakeTraitsTable();
constexpr CameraTraits kUnknownFamilyA = TraitsOf({0, true, false});
constexpr CameraTraits kUnknownFamilyB = TraitsOf({0, false, false});
// An index past the last model: every rule that holds from an index on holds for it, no list holds it.
constexpr CameraTraits kBeyondTable = TraitsOf({kHighestModelIndex + 1, false, true});

}  // namespace

const CameraTraits& CameraTraitsOfIndex(CameraModelIndex index) {
  if (index > kHighestModelIndex) return kBeyondTable;
  return HasId(index) ? kTraits[index] : kUnknownFamilyB;
}

const CameraTraits& CameraTraitsOf(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  if (index != 0) return kTraits[index];
  return (id & kTopBit) != 0 ? kUnknownFamilyA : kUnknownFamilyB;
}

}  // namespace xel
