// The traits table: every column of every row against the models each choice names, written here as the
// sets of indexes the circuits and engines were built for, and the rows of unknown and out-of-range ids.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "core/camera_traits.h"
#include "core/integration_placeholders.h"

namespace xel {
namespace {

using Indexes = std::set<CameraModelIndex>;

// Ranges include both ends, and overlapping ranges do no harm because a set keeps one copy of each
// index.
Indexes Span(std::initializer_list<std::pair<CameraModelIndex, CameraModelIndex>> ranges) {
  Indexes s;
  for (auto [a, b] : ranges)
    for (CameraModelIndex i = a; i <= b; ++i) s.insert(i);
  return s;
}

// Rules of the kind "from this model on" end at 104, the last index in the table, so a longer
// table needs a new end here and in the loops of the tests.
Indexes From(CameraModelIndex first) { return Span({{first, 104}}); }

// Collects the known models for which a column holds. The traits are looked up by id, so the path
// from id to index to row is tested along with the row itself. Index 6 is skipped, as its id is 0
// and would read the row of an unknown model.
Indexes KnownWhere(const std::function<bool(const CameraTraits&)>& column) {
  Indexes s;
  for (CameraModelIndex index = 1; index <= 104; ++index)
    if (index != 6 && column(CameraTraitsOf(GetCameraModelId(index)))) s.insert(index);
  return s;
}

// Written out here instead of being asked from the library, so that a wrong entry in the traits
// table can't also change the expected values.
const Indexes kFamilyB = {25, 27, 31, 32, 35, 36, 37, 43, 44, 47, 48, 49, 55, 56, 59, 61, 62,
                          64, 65, 70, 71, 72, 76, 78, 79, 80, 86, 87, 90, 92, 94, 96, 98, 99};
const Indexes kListed = {64, 72, 78, 80, 86, 90, 98, 99};
const Indexes kSensorOffset =
    Span({{7, 7}, {11, 24}, {26, 26}, {29, 30}, {33, 34}, {38, 39}, {41, 47}, {49, 57}, {59, 67}, {70, 82}});
// Each of these indexes is also in kSensorOffset. The work area test relies on that when it looks
// at this set only inside the sensor offset branch.
const Indexes kNarrowMargin =
    Span({{24, 24}, {29, 30}, {34, 34}, {38, 39}, {41, 42}, {45, 46}, {50, 54}, {57, 57}, {59, 67}, {70, 74}});

// Meant for indexes 1 to 104. Beyond them it would answer true for any number, since it only
// checks that the index is neither 6 nor in family B.
bool IsFamilyA(CameraModelIndex i) { return i != 6 && !kFamilyB.count(i); }

TEST(CameraTraits, EveryBooleanColumnHoldsForItsModels) {
  Indexes familyA, familyBBelow90, twelveBitFallback;
  for (CameraModelIndex i = 1; i <= 104; ++i) {
    if (i == 6) continue;
    if (IsFamilyA(i)) familyA.insert(i);
    // The highest family B index is 99, so this set holds the whole family.
    if (!IsFamilyA(i) && i < 104) twelveBitFallback.insert(i);
    // Drops 90, 92, 94, 96, 98 and 99 from family B and leaves 28 models.
    if (!IsFamilyA(i) && i < 90) familyBBelow90.insert(i);
  }
  Indexes aOrListed = familyA;
  aOrListed.insert(kListed.begin(), kListed.end());
  // The models that design a filter are family A and, of the listed ones, just 90, 98 and 99. The
  // lower listed models, such as 64 and 86, stay out although they count as "A or listed".
  Indexes designs = familyA;
  for (CameraModelIndex i : kListed)
    if (i >= 90) designs.insert(i);
  const Indexes list31 =
      Span({{24, 24}, {29, 30}, {34, 34}, {38, 39}, {41, 42}, {45, 46}, {50, 54}, {57, 57}, {59, 67}, {70, 75}});
  // Of list 31 this leaves 59, 61, 62, 64, 65, 70, 71 and 72. The development fallback needs both
  // conditions: 60 is on the list but in family A, and 55 is in family B but not on the list.
  Indexes list31FamilyB;
  for (CameraModelIndex i : list31)
    if (!IsFamilyA(i)) list31FamilyB.insert(i);
  // Together with the next line this covers 90 to 104 without a gap, in the two groups that the
  // road test assigns to different plugins.
  Indexes secondCurve = Span({{90, 99}, {101, 101}, {104, 104}});
  secondCurve.insert({100, 102, 103});

  // One row for each yes-or-no question about the traits. The lambdas turn enum columns into such
  // questions too, so a single comparison serves booleans, enums and numbers.
  struct Column {
    const char* name;
    std::function<bool(const CameraTraits&)> column;
    Indexes expected;
  };
  // Some rows ask for the opposite of the field, where the exceptions make the shorter list: "band
  // gain 4 only" holds where doubleGainWithSecondSets is false. Rows on one enum complete each
  // other: the filter levels are full below 90, short for 90 and 91, and short at the offset from
  // 92. The row that expects an empty set states a rule, namely that no known model has its own
  // Bayer filter values without designing a filter.
  const std::vector<Column> columns = {
      {"family A", [](auto& t) { return t.family == ModelFamily::kA; }, familyA},
      {"family A or listed", [](auto& t) { return t.familyAOrListed; }, aOrListed},
      {"finishing band filter",
       [](auto& t) { return t.bandFilter.finishing; },
       {25, 27, 31, 32, 35, 36, 44, 47, 48, 49}},
      {"band filter for fringes", [](auto& t) { return t.bandFilter.replacesFringeStep; }, {25, 27}},
      {"band gain 4 only", [](auto& t) { return !t.bandFilter.doubleGainWithSecondSets; }, Span({{1, 5}, {7, 13}})},
      {"fixed setup level",
       [](auto& t) { return t.setupLevel == SetupLevelRule::kFixed; },
       {55, 56, 59, 61, 62, 65, 70, 71, 76, 78, 79}},
      {"unclipped before noise reduction", [](auto& t) { return !t.noiseReductionClip.clips; }, {41, 42, 50, 51}},
      {"noise reduction 12-bit fallback", [](auto& t) { return t.noiseReductionClip.twelveBitFallback; },
       twelveBitFallback},
      {"development 12-bit fallback", [](auto& t) { return t.twelveBitLevelFallback; }, list31FamilyB},
      {"front-end 12-bit fallback", [](auto& t) { return t.frontEndTwelveBitFallback; }, familyBBelow90},
      {"clamped split", [](auto& t) { return t.clampSplitReads; }, From(54)},
      {"always 5 x 5 median",
       [](auto& t) { return t.noiseReduction.chromaMedian == ChromaMedianRule::kAlwaysWide; },
       {24, 29, 30, 41, 42, 50, 51, 52, 53, 54, 63, 64, 65, 66, 67, 70, 71}},
      {"extra sets", [](auto& t) { return t.parameterTables.extraParameterSets; }, {75, 77, 83, 91, 93, 100, 102, 103}},
      {"right-shift blend", [](auto& t) { return t.parameterTables.rightShiftGainBlend; },
       Span({{24, 24}, {29, 30}, {34, 34}, {41, 42}, {46, 46}, {50, 54}, {57, 57}, {59, 60}, {62, 67}})},
      {"highlight attenuation",
       [](auto& t) { return t.noiseReduction.highlightAttenuation; },
       {7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 19}},
      {"all channels along the row",
       [](auto& t) { return t.noiseReduction.rowSmoothing == RowSmoothing::kAllChannels; },
       Span({{90, 90}, {92, 92}, {99, 104}})},
      {"noise reduction reads the extra sets",
       [](auto& t) { return t.noiseReduction.extraSets == NoiseReductionExtraSets::kAlways; },
       {75, 77}},
      {"noise reduction reads the extra sets without the selector",
       [](auto& t) { return t.noiseReduction.extraSets == NoiseReductionExtraSets::kWithoutSelector; },
       {100, 102, 103}},
      {"differences smoothed by selector",
       [](auto& t) { return t.noiseReduction.smoothsDifferencesWithSelector; },
       {23}},
      {"five pyramid levels", [](auto& t) { return t.parameterTables.fiveLevelPyramid; }, {41, 42, 50, 51}},
      {"weight offset kept", [](auto& t) { return t.parameterTables.keepsWeightOffset; }, {41, 42, 50, 51}},
      {"mild interpolation",
       [](auto& t) { return t.parameterTables.mildInterpolation; },
       {25, 27, 31, 32, 35, 36, 37, 48}},
      {"selector clears weight offset", [](auto& t) { return t.parameterTables.clearsWeightOffsetWithSelector; },
       From(42)},
      {"selector reverses correction", [](auto& t) { return t.parameterTables.reversesCorrectionWithSelector; }, {63}},
      {"pre-smoothed full level",
       [](auto& t) { return t.parameterTables.preSmoothedFullLevel; },
       {90, 92, 94, 95, 96, 97, 98, 99, 101, 104}},
      {"own white clip", [](auto& t) { return t.parameterTables.ownWhiteClip; }, {47, 49}},
      {"setup at the luminance step rounded up",
       [](auto& t) { return t.parameterTables.setupAtLumaStepRoundedUp; },
       {42, 50}},
      {"setup from the primary set", [](auto& t) { return t.parameterTables.setupFromPrimarySet; }, {51}},
      {"sensor offset", [](auto& t) { return t.sensorOffsetProperty; }, kSensorOffset},
      {"raised pedestal", [](auto& t) { return t.restorationPedestal == RestorationPedestalRule::kRaisedAtHighIso; },
       From(100)},
      {"host's low-pass filter", [](auto& t) { return t.lens.hostOlpf; }, From(100)},
      {"design's own gain limit", [](auto& t) { return !t.lens.commonGainLimit; }, {100, 102, 103}},
      {"wide coarse window", [](auto& t) { return t.lens.wideCoarseWindow; }, From(77)},
      {"gentle slope limit", [](auto& t) { return t.lens.gentleLimitSlope; }, From(102)},
      {"tuned green thresholds",
       [](auto& t) { return t.lens.tunedGreenThresholds; },
       {29, 33, 34, 38, 39, 40, 41, 42, 45, 46}},
      {"fixed saturation level", [](auto& t) { return t.lens.fixedSaturationLevel; }, {1, 2}},
      {"own range filters", [](auto& t) { return t.tone.ownRangeFilters; }, {78, 79}},
      {"wide tone gain", [](auto& t) { return t.tone.wideGainRange; }, From(90)},
      {"second tone curve", [](auto& t) { return t.tone.secondCurve; }, secondCurve},
      {"coarse from second guide", [](auto& t) { return t.tone.coarseFromSecondGuide; }, {78, 80, 86}},
      {"box-filtered guides", [](auto& t) { return t.tone.boxFilteredGuides; }, From(78)},
      {"mosaic pre-pass", [](auto& t) { return t.combined.prePass == CombinedPrePass::kMosaic; }, From(92)},
      {"combined block 64", [](auto& t) { return t.combined.block == 64; }, From(93)},
      {"designs a filter", [](auto& t) { return t.prePassDesign.designsFilter; }, designs},
      {"own Bayer filter values", [](auto& t) { return t.prePassDesign.designsFilter && t.bayerFir.ownValues; },
       Span({{75, 75}, {77, 77}, {81, 84}, {90, 91}, {93, 93}, {95, 95}, {97, 104}})},
      {"own values only where designed",
       [](auto& t) { return !t.prePassDesign.designsFilter && t.bayerFir.ownValues; },
       {}},
      {"short filter levels", [](auto& t) { return t.bayerFir.levels != BayerFirLevels::kFull; }, From(90)},
      {"filter levels at the offset", [](auto& t) { return t.bayerFir.levels == BayerFirLevels::kShortAtOffset; },
       From(92)},
      {"square kernel", [](auto& t) { return t.prePassDesign.squareKernel; }, From(77)},
      {"noise factor", [](auto& t) { return t.prePassDesign.writesNoiseFactor; }, From(92)},
      {"edge-weighted preview", [](auto& t) { return t.previewChroma != PreviewChroma::kSigned; }, From(91)},
      {"flatter preview weights",
       [](auto& t) { return t.previewChroma == PreviewChroma::kEdgeWeightedFlatter; },
       {92, 94, 96}},
      {"window gains", [](auto& t) { return t.windowGain.served; }, Span({{90, 99}, {101, 101}, {104, 104}})},
      {"tall window frame", [](auto& t) { return t.windowGain.tallFrame; }, {92}},
      {"raised window knots", [](auto& t) { return t.windowGain.raisedKnotsAtIso50; }, {91, 93}},
      {"top statistic strip", [](auto& t) { return t.statisticWindow == StatisticWindow::kTopStrip; }, {94}},
      {"left statistic strip", [](auto& t) { return t.statisticWindow == StatisticWindow::kLeftStrip; }, {97, 98}},
      {"regions on the main curve", [](auto& t) { return t.regionsOnMainToneCurve; }, {100}},
      {"hardware-model noise reduction", [](auto& t) { return t.hardwareModelNoiseReduction; }, {100}},
      {"dual-pixel full clip", [](auto& t) { return t.dualPixelFullClip; }, From(102)},
  };
  // A failed row doesn't stop the loop, so one run names every column that is off.
  for (const Column& c : columns) EXPECT_EQ(KnownWhere(c.column), c.expected) << c.name;
}

// Columns with more than two values are checked model by model. Each chain of conditions takes the
// first one that holds.
TEST(CameraTraits, RoadsBandTuningBlackLevelAndOutputTables) {
  for (CameraModelIndex i = 1; i <= 104; ++i) {
    if (i == 6) continue;
    const CameraTraits& t = CameraTraitsOf(GetCameraModelId(i));
    // Plugin M skips 77, so that model takes the built-in road, as do 88 and 89, which lie between
    // the ranges of M and W.
    const DevelopmentRoad road = (i == 100 || i == 102 || i == 103)             ? DevelopmentRoad::kPluginD
                                 : (i >= 90 && i <= 99) || i == 101 || i == 104 ? DevelopmentRoad::kPluginW
                                 : i == 76 || (i >= 78 && i <= 87)              ? DevelopmentRoad::kPluginM
                                                                                : DevelopmentRoad::kBuiltIn;
    EXPECT_EQ(t.road, road) << i;
    // The tuning is filled in whether or not the finishing filter runs: 43 is strong here but
    // absent from the finishing row of the boolean test, and models without the filter read as
    // standard.
    const std::set<CameraModelIndex> strong = {32, 35, 36, 43, 44, 47, 48, 49};
    const BandFilterTuning tuning = i == 27           ? BandFilterTuning::kByLevel
                                    : i == 31         ? BandFilterTuning::kSensitivityLimited
                                    : strong.count(i) ? BandFilterTuning::kStrong
                                                      : BandFilterTuning::kStandard;
    EXPECT_EQ(t.bandFilter.tuning, tuning) << i;
    // 104 belongs to family A but leaves the ISO rule and, being above 89, falls through to the
    // half sum. Family B splits at 90: 87 takes the mean of the channels, 90 the half sum.
    const PrePassBlackLevelRule black = IsFamilyA(i) && i != 104 ? PrePassBlackLevelRule::kByIso
                                        : i < 90                 ? PrePassBlackLevelRule::kMeanOfChannels
                                                                 : PrePassBlackLevelRule::kHalfSumOfChannels;
    EXPECT_EQ(t.prePassBlackLevel, black) << i;
    // Two models borrow the tables of model 75. 103 shares their road but keeps its own index,
    // like everyone else.
    EXPECT_EQ(t.noiseReduction.outputTablesModel, i == 100 || i == 102 ? 75u : i) << i;
    // The sets don't overlap, so their order here doesn't matter. This column is separate from
    // highlight attenuation: 14 and 15 have the attenuation but no chroma offset, while 1 and 2
    // have an offset but no attenuation.
    const HighlightChromaOffset offset =
        std::set<CameraModelIndex>{1, 2, 7, 12}.count(i) ? HighlightChromaOffset::kBelowIso100
        : std::set<CameraModelIndex>{4, 5, 10, 11, 13, 17, 21, 22, 23, 25, 27, 28, 31, 32, 35, 36, 37}.count(i)
            ? HighlightChromaOffset::kFixed100
        : i == 8 || i == 9   ? HighlightChromaOffset::kFixed200
        : i == 3             ? HighlightChromaOffset::kFixed300
        : i == 16 || i == 19 ? HighlightChromaOffset::kByIsoStep
                             : HighlightChromaOffset::kNone;
    EXPECT_EQ(t.noiseReduction.highlightChromaOffset, offset) << i;
    // 102 stands in as 100 for the quick switch; the other models, 103 included, name themselves.
    EXPECT_EQ(t.quickSwitchPluginModel, i == 102 ? 100u : i) << i;
  }
}

// The setup level's rule by ISO speed, the white level's cap and the noise ramp, by model.
TEST(CameraTraits, SetupLevelWhiteCapAndNoiseRamp) {
  for (CameraModelIndex i = 1; i <= 104; ++i) {
    if (i == 6) continue;
    const CameraTraits& t = CameraTraitsOf(GetCameraModelId(i));
    const bool pluginD = i == 100 || i == 102 || i == 103;
    // The order counts: 103 is also a plugin D model, and the plugin D models are also 90 or more.
    // Testing the widest condition first would hide the two special cases.
    const SetupLevelBySpeed setup = i == 103             ? SetupLevelBySpeed::kThreeEarlierSteps
                                    : pluginD            ? SetupLevelBySpeed::kThreeSteps
                                    : i >= 90            ? SetupLevelBySpeed::kRaisedAtHighSpeeds
                                    : i == 47 || i == 49 ? SetupLevelBySpeed::kTwoSteps
                                                         : SetupLevelBySpeed::kFromTables;
    EXPECT_EQ(t.parameterTables.setupBySpeed, setup) << i;
    // These are the rules that AdjustWhiteLevelForModel receives. 65 has no cap although its
    // neighbours up to 75 do, and from 76 on no model has one.
    const WhiteLevelCap cap = i == 65 || i >= 76              ? WhiteLevelCap::kNone
                              : i == 47 || i == 49            ? WhiteLevelCap::kByIso
                              : i == 62 || i == 70 || i == 71 ? WhiteLevelCap::kLowered
                                                              : WhiteLevelCap::kUsual;
    EXPECT_EQ(t.whiteLevelCap, cap) << i;
    // 77 is the one model below 90 with a ramp. The plugin M models have none, so the ramp doesn't
    // simply follow the road.
    const IsoNoiseRamp ramp = pluginD                                        ? IsoNoiseRamp::kWide
                              : (i >= 90 && i <= 99) || i == 101 || i == 104 ? IsoNoiseRamp::kMiddle
                              : i == 77                                      ? IsoNoiseRamp::kNarrow
                                                                             : IsoNoiseRamp::kNone;
    EXPECT_EQ(t.isoNoiseRamp, ramp) << i;
  }
}

// The face relighting's smaller sensor frame belongs to the one camera whose id its records were made for,
// reached from any of the table's ids; an unknown id keeps the large frame.
TEST(CameraTraits, OnlyItsCameraLaysFacesOverTheSmallSensorFrame) {
  // Comparing two booleans checks both directions: the camera with this id must have the small
  // frame, and no other table entry may have it.
  for (const ModelIdIndexEntry& entry : kModelIdIndexTable)
    EXPECT_EQ(CameraTraitsOf(entry.id).faceSensorFrame == FaceSensorFrame::kSmall, entry.id == kRelightVariantBModelId)
        << entry.index;
  // One unknown id with the top bit set and one with it clear, so the unknown rows of both
  // families are covered.
  EXPECT_EQ(CameraTraitsOf(0x80000FFFu).faceSensorFrame, FaceSensorFrame::kLarge);
  EXPECT_EQ(CameraTraitsOf(0x00000FFFu).faceSensorFrame, FaceSensorFrame::kLarge);
}

// Circuit 11's area: the first rule that holds, as the circuit's table lists them.
TEST(CameraTraits, WorkAreaFollowsTheGridListsAndThenThePlugins) {
  for (CameraModelIndex i = 1; i <= 104; ++i) {
    if (i == 6) continue;
    const WorkAreaTraits& area = CameraTraitsOf(GetCameraModelId(i)).workArea;
    const bool m = i == 76 || (i >= 78 && i <= 87), w = (i >= 90 && i <= 99) || i == 101 || i == 104;
    const bool d = i == 100 || i == 102 || i == 103;
    // What a model gets when no rule below applies, such as 1, 88 or 89: the same area with and
    // without the switch.
    WorkAreaShape usual{16, 128}, switched{16, 128};
    // The grid lists come before the plugins, which matters for 76 and 78 to 82, as they are on
    // the list and on plugin M's road. So 78 has {16, 128} and switches to {32, 256}, while 83,
    // which is not on the list, has {32, 256} both ways.
    if (kSensorOffset.count(i)) {
      usual = kNarrowMargin.count(i) ? WorkAreaShape{16, 80} : WorkAreaShape{16, 128};
      // 76 is the one listed model whose area stays the same when switched.
      switched = i != 76 ? WorkAreaShape{32, 256} : usual;
    } else if (m || w) {
      usual = switched = {32, 256};
    } else if (d) {
      usual = switched = {64, 512};
    }
    EXPECT_EQ(area.usual, usual) << i;
    EXPECT_EQ(area.switched, switched) << i;
    // The least side depends on the plugin alone, not on the branch that chose the area: 78 takes
    // its area from the list and still needs 288. Plugin W sets no minimum.
    EXPECT_EQ(area.leastSide, m && i != 76 ? 288 : d ? 1024 : 0) << i;
  }
}

// Six ways to miss the table: an unknown id of either family, the unset id, index 0, the gap at 6
// and a negative index. All must give the neutral choices, as no list of models names them.
TEST(CameraTraits, UnknownIdsAndIndexesReadAsAnUnknownModelOfTheirFamily) {
  const CameraTraits& a = CameraTraitsOf(0x80ABCDEF);
  const CameraTraits& b = CameraTraitsOf(0x00ABCDEF);
  // Pointers to the returned references can be kept because the lookups hand out rows that outlive
  // the call; the address comparisons further down rest on the same fact.
  for (const CameraTraits* t :
       {&a, &b, &CameraTraitsOf(0), &CameraTraitsOfIndex(0), &CameraTraitsOfIndex(6), &CameraTraitsOfSignedIndex(-1)}) {
    EXPECT_EQ(t->road, DevelopmentRoad::kBuiltIn);
    EXPECT_EQ(t->workArea.usual, (WorkAreaShape{16, 128}));
    EXPECT_EQ(t->workArea.switched, (WorkAreaShape{16, 128}));
    EXPECT_EQ(t->workArea.leastSide, 0);
    EXPECT_FALSE(t->bandFilter.finishing);
    EXPECT_TRUE(t->bandFilter.doubleGainWithSecondSets);
    EXPECT_TRUE(t->noiseReductionClip.clips);
    // This holds for the unknown family A id too, although no known family A model has the
    // fallback.
    EXPECT_TRUE(t->noiseReductionClip.twelveBitFallback);
    EXPECT_FALSE(t->twelveBitLevelFallback || t->sensorOffsetProperty || t->parameterTables.rightShiftGainBlend);
    // A known model usually names itself here, and an unknown one has index 0.
    EXPECT_EQ(t->noiseReduction.outputTablesModel, 0u);
    EXPECT_EQ(t->noiseReduction.highlightChromaOffset, HighlightChromaOffset::kNone);
    EXPECT_EQ(t->restorationPedestal, RestorationPedestalRule::kFixed);
    EXPECT_EQ(t->parameterTables.setupBySpeed, SetupLevelBySpeed::kFromTables);
    EXPECT_EQ(t->whiteLevelCap, WhiteLevelCap::kUsual);
    EXPECT_EQ(t->isoNoiseRamp, IsoNoiseRamp::kNone);
  }
  // The top bit decides the family, and with it the rules that follow the family.
  EXPECT_EQ(a.family, ModelFamily::kA);
  // These two follow the family and not a list of indexes, so the top bit alone is enough to
  // switch them on.
  EXPECT_TRUE(a.familyAOrListed && a.prePassDesign.designsFilter);
  EXPECT_EQ(a.prePassBlackLevel, PrePassBlackLevelRule::kByIso);
  EXPECT_EQ(b.family, ModelFamily::kB);
  EXPECT_FALSE(b.familyAOrListed || b.prePassDesign.designsFilter);
  EXPECT_EQ(b.prePassBlackLevel, PrePassBlackLevelRule::kMeanOfChannels);
  // The same row, not just equal values: a bare index 0 has no top bit to go by and is read as
  // family B.
  EXPECT_EQ(&CameraTraitsOfIndex(0), &b);
  // A known index reads the same row by index as by id.
  EXPECT_EQ(&CameraTraitsOfIndex(75), &CameraTraitsOf(GetCameraModelId(75)));
}

// The lens requests carry the host's own index: one beyond the table is 100 or more, 102 or more, 77 or
// more and 99 or more, and is none of the listed models.
TEST(CameraTraits, AnIndexBeyondTheTableMeetsTheRulesFromAnIndexOn) {
  // The index is unsigned here, so 0xFFFFFFFF is a very high model and not -1. Thresholds of the
  // kind "from 100 on" hold for it, while choices tied to single models don't.
  for (const CameraModelIndex index : {105u, 120u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const CameraTraits& t = CameraTraitsOfIndex(index);
    EXPECT_EQ(t.restorationPedestal, RestorationPedestalRule::kRaisedAtHighIso) << index;
    EXPECT_TRUE(t.lens.hostOlpf && t.lens.wideCoarseWindow && t.lens.gentleLimitSlope) << index;
    // Such a row is no copy of the last model's: 104 has the common gain limit, and an index
    // beyond the table does not.
    EXPECT_FALSE(t.lens.commonGainLimit || t.lens.fixedSaturationLevel || t.lens.tunedGreenThresholds) << index;
    EXPECT_EQ(t.parameterTables.setupBySpeed, SetupLevelBySpeed::kRaisedAtHighSpeeds) << index;
    EXPECT_EQ(t.whiteLevelCap, WhiteLevelCap::kNone) << index;
    // Here too 104 differs, with the middle ramp, because the ramp goes by named models and not by
    // a threshold.
    EXPECT_EQ(t.isoNoiseRamp, IsoNoiseRamp::kNone) << index;
    EXPECT_EQ(t.noiseReduction.rowSmoothing, RowSmoothing::kAllChannels) << index;
  }
  // From zero up, the signed lookup must agree with the unsigned one, both inside the table and
  // beyond it.
  EXPECT_EQ(&CameraTraitsOfSignedIndex(120), &CameraTraitsOfIndex(120));
  EXPECT_EQ(&CameraTraitsOfSignedIndex(42), &CameraTraitsOfIndex(42));
  // The lowest 32-bit integer, written as a difference because 2147483648 doesn't fit an int. Cast
  // to unsigned it would be 0x80000000 and meet each "from an index on" rule, so the sign has to
  // be tested before any conversion. The expected flags are those of an unknown model, the
  // opposite of the ones for an index beyond the table.
  const LensTraits& negative = CameraTraitsOfSignedIndex(-2147483647 - 1).lens;
  EXPECT_TRUE(negative.commonGainLimit);
  EXPECT_FALSE(negative.hostOlpf || negative.wideCoarseWindow || negative.gentleLimitSlope);
}

}  // namespace
}  // namespace xel
