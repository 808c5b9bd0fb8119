// The middle-level tables by group. Group 29 is the default for every camera the other groups do not
// list.
#include "nrparams/luma_tables_mid.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace xel::nrparams {

namespace {

// Default group. Filled-in tuning between the fixed steps 0, 5, 10, 15 and 20 and the fixed runs of
// gainR, gainB and blendGain: up to step 15 the gains take group 16's primary values one step higher,
// above it they climb to the fixed step-20 values. The one exception is the green gain at steps 4, 6 and 8
// of level 8 and step 4 of level 4: halfway between its neighbours, it is rounded up where group 16's is
// rounded down, so that these rows are the default group's own.
constexpr MidTable kGroup29 = Regimed(
    {.colourCurve = runs({{0, kColourStandard}, {16, kColourCutBright}}),
     .edge = runs({{0, kEdgeFull}, {16, kEdgeCut}}),
     .blend = all(kBlendEven),
     .offsets = runs({{0, kOffsets512Up}, {17, kOffsets2048Up}})},
    {.gainR = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}}),
     .gainG = {5, 5, 5, 5, 8, 10, 14, 17, 24, 30, 40, 50, 60, 70, 85, 100, 150, 200, 300, 400, 560},
     .gainB = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}, {16, 250}, {17, 300}}),
     .edgeGain = {6, 6, 6, 6, 11, 11, 25, 25, 61, 61, 125, 125, 244, 244, 500, 500, 910, 910, 1664, 1664, 2330},
     .blendGain = all(4095)},
    {.gainR = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}}),
     .gainG = {5, 5, 5, 5, 8, 10, 20, 30, 50, 70, 100, 130, 175, 220, 310, 400, 500, 600, 1020, 1440, 2016},
     .gainB = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}, {14, 225}, {15, 250}, {16, 275}, {17, 300}}),
     .edgeGain = {6, 6, 6, 6, 13, 13, 33, 33, 81, 81, 150, 219, 488, 488, 900, 900, 1560, 1560, 3120, 3120, 4368},
     .blendGain =
         runs({{0, 3072}, {4, 2816}, {6, 2560}, {8, 2304}, {10, 2000}, {12, 1650}, {14, 1300}, {16, 950}, {18, 600}})},
    {.gainR = runs({{0, 100}, {6, 125}, {7, 150}, {12, 175}, {13, 200}}),
     .gainG = {37,  37,  37,  75,  128,  180,  240,  300,  463,  625, 625,
               625, 625, 750, 975, 1200, 1500, 1800, 2740, 3680, 5152},
     .gainB = runs({{0, 100}, {6, 125}, {7, 150}, {12, 175}, {13, 200}, {16, 250}, {17, 300}}),
     .edgeGain = {1, 1, 1, 3, 3, 7, 16, 16, 16, 188, 188, 188, 188, 188, 400, 400, 1200, 1200, 3840, 3840, 5376},
     .blendGain = all(3072)});

// gainR, gainG and gainB linear between anchor steps (rounded down); edgeGain and blendGain holding the
// next anchor's value.
constexpr LevelGains Anchored(std::initializer_list<StepValue> gainR, std::initializer_list<StepValue> gainG,
                              std::initializer_list<StepValue> gainB, std::initializer_list<StepValue> edgeGain,
                              std::initializer_list<StepValue> blendGain) {
  return {ramp(gainR), ramp(gainG), ramp(gainB), upTo(edgeGain), upTo(blendGain)};
}

constexpr MidLevel Resampled(const MidLevel& l, const std::array<int8_t, kIsoSteps>& steps) {
  MidLevel r{};
  r.colourCurve = resample(l.colourCurve, steps);
  r.edgeCurve = resample(l.edgeCurve, steps);
  r.blendCurve = resample(l.blendCurve, steps);
  r.edgeIndexShift = resample(l.edgeIndexShift, steps);
  r.blendIndexShift = resample(l.blendIndexShift, steps);
  r.colourGainShift = resample(l.colourGainShift, steps);
  r.greenGainShift = resample(l.greenGainShift, steps);
  r.edgeGainShift = resample(l.edgeGainShift, steps);
  r.blendGainShift = resample(l.blendGainShift, steps);
  r.gainR = resample(l.gainR, steps);
  r.gainG = resample(l.gainG, steps);
  r.gainB = resample(l.gainB, steps);
  r.edgeGain = resample(l.edgeGain, steps);
  r.blendGain = resample(l.blendGain, steps);
  return r;
}

// Step s of the result is step steps[s] of the table.
constexpr MidTable Resampled(const MidTable& t, const std::array<int8_t, kIsoSteps>& steps) {
  MidTable r = t;
  r.level8 = Resampled(t.level8, steps);
  r.level4 = Resampled(t.level4, steps);
  r.level2 = Resampled(t.level2, steps);
  r.offset = resample(t.offset, steps);
  r.auxOffset = resample(t.auxOffset, steps);
  r.direction = resample(t.direction, steps);
  return r;
}

// Group 16: fixed tuning given at anchor steps.
constexpr MidTable kGroup16Alt =
    Regimed({.colourCurve = all(kColourStandard),
             .edge = all(kEdgeFull),
             .blend = runs({{0, kBlendNone}, {1, kBlendEven}}),
             .offsets = all(kOffsets512Up)},
            Anchored({{4, 100}, {6, 100}, {8, 100}, {10, 150}, {14, 150}, {18, 200}, {20, 240}},
                     {{4, 5}, {6, 10}, {8, 17}, {10, 30}, {14, 50}, {18, 70}, {20, 84}},
                     {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {14, 150}, {18, 200}, {20, 240}},
                     {{4, 6}, {6, 11}, {8, 25}, {10, 61}, {14, 125}, {18, 244}, {20, 244}}, {{20, 4095}}),
            Anchored({{4, 100}, {6, 100}, {8, 100}, {10, 150}, {14, 150}, {18, 200}, {20, 300}},
                     {{4, 5}, {6, 10}, {8, 30}, {10, 70}, {14, 130}, {18, 220}, {20, 330}},
                     {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {14, 150}, {18, 200}, {20, 300}},
                     {{4, 6}, {6, 13}, {8, 33}, {10, 81}, {14, 219}, {18, 488}, {20, 488}},
                     {{4, 3072}, {6, 2816}, {8, 2560}, {10, 2304}, {14, 2000}, {18, 1650}, {20, 1650}}),
            Anchored({{4, 100}, {6, 100}, {8, 100}, {10, 150}, {14, 150}, {18, 200}, {19, 250}, {20, 300}},
                     {{4, 37}, {6, 75}, {8, 180}, {10, 300}, {14, 500}, {18, 750}, {19, 938}, {20, 1125}},
                     {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {14, 150}, {18, 200}, {19, 250}, {20, 300}},
                     {{4, 1}, {6, 3}, {8, 7}, {10, 16}, {14, 55}, {18, 188}, {19, 188}, {20, 188}}, {{20, 3072}}));

constexpr MidTable kGroup16 = Regimed(
    {.colourCurve = runs({{0, kColourStandard}, {17, kColourCutBright}}),
     .edge = runs({{0, kEdgeFull}, {17, kEdgeCut}}),
     .blend = runs({{0, kBlendNone}, {1, kBlendEven}}),
     .offsets = runs({{0, kOffsets512Up}, {17, kOffsets2032Up}})},
    Anchored(
        {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {12, 150}, {14, 200}, {20, 200}},
        {{4, 5}, {6, 10}, {8, 17}, {10, 30}, {12, 50}, {14, 70}, {16, 100}, {17, 200}, {18, 400}, {19, 480}, {20, 560}},
        {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {12, 150}, {14, 200}, {16, 200}, {17, 300}, {20, 300}},
        {{4, 6},
         {6, 11},
         {8, 25},
         {10, 61},
         {12, 125},
         {14, 244},
         {16, 500},
         {17, 910},
         {18, 1664},
         {19, 1997},
         {20, 2330}},
        {{20, 4095}}),
    Anchored({{4, 100}, {6, 100}, {8, 100}, {10, 150}, {12, 150}, {14, 200}, {20, 200}},
             {{4, 5},
              {6, 10},
              {8, 30},
              {10, 70},
              {12, 130},
              {14, 220},
              {16, 400},
              {17, 600},
              {18, 1440},
              {19, 1728},
              {20, 2016}},
             {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {12, 150}, {14, 200}, {16, 250}, {17, 300}, {20, 300}},
             {{4, 6},
              {6, 13},
              {8, 33},
              {10, 81},
              {12, 219},
              {14, 488},
              {16, 900},
              {17, 1560},
              {18, 3120},
              {19, 3744},
              {20, 4095}},
             {{4, 3072},
              {6, 2816},
              {8, 2560},
              {10, 2304},
              {12, 2000},
              {14, 1650},
              {16, 1300},
              {17, 950},
              {18, 600},
              {20, 600}}),
    Anchored({{4, 100}, {6, 100}, {8, 100}, {10, 150}, {12, 150}, {14, 200}, {20, 200}},
             {{4, 37},
              {6, 75},
              {8, 180},
              {10, 300},
              {12, 500},
              {14, 750},
              {16, 1200},
              {17, 1800},
              {18, 3680},
              {19, 4095},
              {20, 4095}},
             {{4, 100}, {6, 100}, {8, 100}, {10, 150}, {12, 150}, {14, 200}, {16, 200}, {17, 300}, {20, 300}},
             {{4, 1}, {6, 3}, {8, 7}, {10, 16}, {12, 55}, {14, 188}, {16, 400}, {17, 1200}, {18, 3840}, {20, 3840}},
             {{20, 3072}}));

// Group 17: fixed tuning.
constexpr MidTable kGroup17Alt = Regimed(
    {.colourCurve = runs({{0, kColourStandard}, {1, kColourFlatLow}, {16, kColourSoft}}),
     .edge = runs({{0, kEdgeFull}, {17, kEdgeCut}}),
     .blend = runs({{0, kBlendNone}, {1, kBlendQuick}}),
     .offsets = runs({{0, kOffsets512Up}, {1, kOffsets512Down}})},
    {.gainR = runs({{0, 100}, {1, 190}, {16, 200}}),
     .gainG = {5, 5, 5, 10, 14, 17, 21, 25, 30, 37, 42, 50, 51, 53, 55, 55, 60, 60, 60, 60, 60},
     .gainB = runs({{0, 100}, {1, 226}, {16, 200}, {17, 300}}),
     .edgeGain = runs({{0, 6}, {3, 11}, {4, 25}, {6, 61}, {9, 125}, {12, 213}, {15, 253}, {16, 300}}),
     .blendGain = all(4095)},
    {.gainR = runs({{0, 100}, {1, 190}, {16, 200}}),
     .gainG = runs({{0, 5}, {16, 240}}),
     .gainB = runs({{0, 100}, {1, 226}, {16, 250}, {17, 300}}),
     .edgeGain = runs({{0, 6}, {15, 200}, {16, 540}}),
     .blendGain = runs({{0, 3072}, {3, 2816}, {4, 2560}, {6, 2304}, {9, 2000}, {12, 1650}, {16, 1300}, {17, 950}})},
    {.gainR = runs({{0, 100}, {1, 190}, {16, 200}}),
     .gainG = runs({{0, 37}, {16, 720}}),
     .gainB = runs({{0, 100}, {1, 226}, {16, 200}, {17, 300}}),
     .edgeGain = runs({{0, 1}, {15, 100}, {16, 373}}),
     .blendGain = runs({{0, 3072}, {17, 2800}})});

constexpr MidTable kGroup17 = Regimed(
    {.colourCurve = runs({{0, kColourStandard}, {1, kColourFlatHigh}, {13, kColourStandard}}),
     .edge = runs({{0, kEdgeFull}, {14, kEdgeCut}}),
     .blend = runs({{0, kBlendNone}, {1, kBlendQuick}}),
     .offsets = runs({{0, kOffsets512Up}, {1, kOffsets512Down}, {18, kOffsets2032Down}})},
    {.gainR = runs({{0, 100}, {1, 190}, {13, 196}, {14, 200}}),
     .gainG = {5, 5, 5, 10, 14, 21, 30, 42, 50, 51, 52, 53, 55, 58, 60, 60, 84, 120, 240, 240, 240},
     .gainB = runs({{0, 100}, {1, 226}, {13, 208}, {14, 300}}),
     .edgeGain = runs({{0, 6}, {3, 11}, {4, 25}, {5, 61}, {7, 125}, {13, 300}, {18, 546}}),
     .blendGain = all(4095)},
    {.gainR = runs({{0, 100}, {1, 190}, {13, 196}, {14, 200}}),
     .gainG = runs({{0, 5}, {13, 161}, {14, 200}, {15, 240}, {16, 288}, {17, 360}, {18, 864}}),
     .gainB = runs({{0, 100}, {1, 226}, {13, 242}, {14, 300}}),
     .edgeGain = runs({{0, 6}, {13, 540}, {18, 1404}}),
     .blendGain =
         runs({{0, 3072}, {3, 2816}, {4, 2560}, {5, 2304}, {7, 2000}, {9, 1650}, {13, 1300}, {14, 950}, {18, 900}})},
    {.gainR = runs({{0, 100}, {1, 190}, {13, 196}, {14, 200}}),
     .gainG = runs({{0, 37}, {13, 492}, {14, 720}, {16, 864}, {17, 1080}, {18, 2208}}),
     .gainB = runs({{0, 100}, {1, 226}, {13, 208}, {14, 300}}),
     .edgeGain = runs({{0, 1}, {13, 171}, {14, 700}, {18, 1440}}),
     .blendGain = runs({{0, 3072}, {14, 2900}, {15, 2800}})});

// Group 18: fixed tuning, group 17's but for step 14 of the primary set.
constexpr MidTable kGroup18 = [] {
  MidTable t = kGroup17;
  t.level8.edgeCurve[14] = t.level4.edgeCurve[14] = kEdgeStandard;
  t.level4.gainG[14] = 240;
  t.level4.blendGain[14] = 1100;
  t.level2.gainG[14] = 500;
  t.level2.edgeGain[14] = 500;
  return t;
}();

// Group 19: fixed tuning given at anchor steps; the primary set runs ahead of the alternate one.
constexpr MidTable kGroup19Alt = [] {
  MidTable t = Regimed({.colourCurve = all(kColourStandard),
                        .edge = all(kEdgeFull),
                        .blend = runs({{0, kBlendNone}, {1, kBlendEven}}),
                        .offsets = all(kOffsets512Up)},
                       Anchored({{5, 100}, {7, 100}, {9, 100}, {11, 150}, {15, 150}, {19, 200}},
                                {{5, 5}, {7, 10}, {9, 17}, {11, 30}, {15, 50}, {19, 70}},
                                {{5, 100}, {7, 100}, {9, 100}, {11, 150}, {15, 150}, {19, 200}},
                                {{5, 6}, {7, 11}, {9, 25}, {11, 61}, {15, 125}, {19, 244}}, {{20, 4095}}),
                       Anchored({{5, 100}, {7, 100}, {9, 100}, {11, 150}, {15, 150}, {19, 200}},
                                {{5, 5}, {7, 10}, {9, 30}, {11, 70}, {15, 130}, {19, 220}},
                                {{5, 100}, {7, 100}, {9, 100}, {11, 150}, {15, 150}, {19, 200}},
                                {{5, 6}, {7, 13}, {9, 33}, {11, 81}, {15, 219}, {19, 488}},
                                {{5, 3072}, {7, 2816}, {9, 2560}, {11, 2304}, {15, 2000}, {19, 1650}}),
                       Anchored({{5, 100}, {7, 100}, {9, 100}, {11, 150}, {15, 150}, {19, 200}},
                                {{5, 37}, {7, 75}, {9, 180}, {11, 300}, {15, 500}, {19, 750}},
                                {{5, 100}, {7, 100}, {9, 100}, {11, 150}, {15, 150}, {19, 200}},
                                {{5, 1}, {7, 3}, {9, 7}, {11, 16}, {15, 102}, {19, 188}},
                                {{5, 3072}, {7, 3072}, {9, 3072}, {11, 3072}, {15, 2479}, {19, 2000}}));
  // Six fifths of step 19's direction gain at the top step.
  for (MidLevel* l : {&t.level8, &t.level4, &t.level2}) l->edgeGain[20] = int16_t(l->edgeGain[19] * 6 / 5);
  return t;
}();

constexpr MidTable kGroup19 = [] {
  MidTable t = Resampled(kGroup19Alt, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 19, 19, 19, 19, 19, 19});
  const MidTable top = Regimed({.colourCurve = runs({{0, kColourStandard}, {18, kColourCutBright}}),
                                .edge = runs({{0, kEdgeFull}, {18, kEdgeCut}}),
                                .blend = runs({{0, kBlendNone}, {1, kBlendEven}}),
                                .offsets = runs({{0, kOffsets512Up}, {18, kOffsets2032Up}})},
                               {}, {}, {});
  for (auto [to, from] : {std::pair{&t.level8, &top.level8}, {&t.level4, &top.level4}, {&t.level2, &top.level2}}) {
    to->colourCurve = from->colourCurve;
    to->edgeCurve = from->edgeCurve;
  }
  t.offset = top.offset;
  t.auxOffset = top.auxOffset;
  t.direction = top.direction;
  auto own = [](MidLevel& l, std::initializer_list<int> r, std::initializer_list<int> g, std::initializer_list<int> b,
                std::initializer_list<int> edge, std::initializer_list<int> blend) {
    l.gainR = tail(l.gainR, 15, r);
    l.gainG = tail(l.gainG, 15, g);
    l.gainB = tail(l.gainB, 15, b);
    l.edgeGain = tail(l.edgeGain, 15, edge);
    l.blendGain = tail(l.blendGain, 15, blend);
  };
  own(t.level8, {200, 200, 200, 200, 200, 200}, {85, 100, 100, 200, 400, 500}, {200, 200, 200, 300, 300, 300},
      {350, 350, 420, 637, 1164, 1164}, {4095, 4095, 4095, 4095, 4095, 4095});
  own(t.level4, {200, 200, 200, 200, 200, 200}, {310, 400, 400, 600, 1440, 1860}, {225, 250, 250, 300, 300, 300},
      {630, 630, 756, 1092, 2184, 2184}, {1300, 1300, 1300, 1024, 1000, 1000});
  own(t.level2, {200, 200, 200, 200, 200, 200}, {975, 1200, 1200, 1800, 3680, 4620}, {200, 200, 200, 300, 300, 300},
      {280, 280, 336, 840, 2688, 2688}, {1300, 1300, 1300, 2000, 2000, 2000});
  return t;
}();

// Group 20: fixed tuning, group 19's with a few words changed.
constexpr MidTable kGroup20Alt = [] {
  MidTable t = kGroup19Alt;
  t.level4.edgeGain[12] = 149;
  t.level4.gainG[15] = 125;
  t.level2.edgeGain[11] = 50;
  return t;
}();
constexpr MidTable kGroup20 = [] {
  MidTable t = kGroup19;
  t.level2.gainG[11] = 350;
  t.level2.edgeGain[11] = 80;
  t.level2.gainG[12] = 400;
  t.level2.edgeGain[12] = 150;
  return t;
}();

// Group 21 (and 23): fixed tuning, groups 17 and 18 with one word changed.
constexpr MidTable kGroup21Alt = [] {
  MidTable t = kGroup17Alt;
  t.level8.gainG[5] = 14;
  return t;
}();
constexpr MidTable kGroup21 = [] {
  MidTable t = kGroup18;
  t.level4.blendGain[4] = 2816;
  return t;
}();

// Group 22 (and 28 with the group selector 0). Fixed tuning at steps 0, 5, 10, 15 and 20 and in the
// runs of gainR, gainB and the level-8 blend gain; filled-in tuning between them, where the two sets
// agree or part step by step as their tuning has them do.
constexpr MidTable kGroup22Alt = Regimed(
    {.colourCurve = all(kColourStandard),
     .edge = runs({{0, kEdgeFull}, {1, kEdgeFine}}),
     .blend = runs({{0, kBlendNone}, {1, kBlendQuickFine}}),
     .offsets = runs({{0, kOffsets512Up}, {1, kOffsets512Down}, {18, kOffsets4080Down}})},
    {.gainR = runs({{0, 100}, {1, 190}, {15, 193}, {16, 200}}),
     .gainG = ramp({{7, 5}, {10, 30}, {15, 58}, {20, 480}}),
     .gainB = runs({{0, 100}, {1, 226}, {15, 216}, {16, 200}, {17, 262}, {18, 300}}),
     .edgeGain = ramp({{7, 6}, {9, 48}, {10, 61}, {15, 235}, {20, 910}}),
     .blendGain = runs({{0, 4095}, {17, 2304}})},
    {.gainR = runs({{0, 100}, {1, 190}, {15, 193}, {16, 200}}),
     .gainG = ramp({{14, 5}, {15, 63}, {20, 500}}),
     .gainB = runs({{0, 100}, {1, 226}, {15, 235}, {16, 250}, {17, 281}, {18, 300}}),
     .edgeGain = runs({{0, 6}, {13, 340}, {15, 540}, {19, 2048}}),
     .blendGain = runs(
         {{0, 3072}, {6, 2816}, {8, 2560}, {10, 2304}, {12, 2000}, {14, 1650}, {15, 1519}, {17, 1400}, {19, 1300}})},
    {.gainR = runs({{0, 100}, {1, 190}, {15, 193}, {16, 200}}),
     .gainG = ramp({{14, 37}, {15, 207}, {20, 1500}}),
     .gainB = runs({{0, 100}, {1, 226}, {15, 216}, {16, 200}, {17, 262}, {18, 300}}),
     .edgeGain = runs({{0, 1}, {13, 200}, {15, 576}, {19, 1024}}),
     .blendGain = runs({{0, 3072}, {19, 2560}})});

constexpr MidTable kGroup22 = Regimed(
    {.colourCurve = all(kColourStandard),
     .edge = all(kEdgeFull),
     .blend = runs({{0, kBlendNone}, {1, kBlendQuick}}),
     .offsets = runs({{0, kOffsets512Up}, {1, kOffsets512Down}, {16, kOffsets4080Down}})},
    {.gainR = runs({{0, 100}, {1, 190}, {12, 193}, {13, 200}}),
     .gainG = ramp({{5, 5}, {6, 6}, {10, 50}, {11, 55}, {15, 480}, {16, 480}, {18, 1728}}),
     .gainB = runs({{0, 100}, {1, 226}, {12, 216}, {13, 200}, {14, 262}, {15, 300}}),
     .edgeGain = ramp({{5, 6}, {6, 11}, {10, 61}, {11, 125}, {13, 165}, {14, 244}, {15, 910}, {16, 910}, {18, 4095}}),
     .blendGain = runs({{0, 4095}, {14, 2304}})},
    {.gainR = runs({{0, 100}, {1, 190}, {12, 193}, {13, 200}}),
     .gainG = ramp({{11, 5}, {15, 412}, {16, 500}, {18, 2208}}),
     .gainB = runs({{0, 100}, {1, 226}, {12, 235}, {13, 250}, {14, 281}, {15, 300}}),
     .edgeGain = runs({{0, 6}, {12, 200}, {13, 340}, {14, 500}, {15, 2048}, {17, 2800}, {18, 3200}, {19, 3840}}),
     .blendGain = runs({{0, 3072},
                        {5, 2816},
                        {6, 2560},
                        {8, 2432},
                        {9, 2304},
                        {10, 2000},
                        {11, 1650},
                        {14, 1500},
                        {15, 1300},
                        {17, 950},
                        {18, 600},
                        {19, 300},
                        {20, 0}})},
    {.gainR = runs({{0, 100}, {1, 190}, {12, 193}, {13, 200}}),
     .gainG = ramp({{11, 37}, {15, 1237}, {16, 1500}, {18, 4095}}),
     .gainB = runs({{0, 100}, {1, 226}, {12, 216}, {13, 200}, {14, 262}, {15, 300}}),
     .edgeGain = runs({{0, 1}, {12, 200}, {14, 576}, {15, 1024}, {17, 3072}, {18, 4095}}),
     .blendGain = runs({{0, 3072}, {15, 2560}, {17, 2000}, {18, 1300}})});

// Group 25 (and the alternate set of 28 with a non-zero group selector): fixed tuning, group 22's with
// the direction and blend gains changed at a few steps.
constexpr MidTable kGroup25Alt = [] {
  MidTable t = kGroup22Alt;
  t.level8.blendGain[17] = 3800;
  t.level4.edgeGain = tail(t.level4.edgeGain, 13, {30, 60, 206, 400});
  t.level2.edgeGain[15] = 344;
  return t;
}();
constexpr MidTable kGroup25 = [] {
  MidTable t = kGroup22;
  t.level8.blendGain[14] = t.level8.blendGain[15] = 3200;
  t.level8.edgeGain[15] = 400;
  t.level8.edgeGain[16] = 600;
  t.level4.edgeGain[13] = 360;
  t.level4.edgeGain[15] = 576;
  t.level2.edgeGain[14] = 640;
  t.level2.blendGain = with(t.level2.blendGain, 16, 20, 768);
  return t;
}();

// Group 28 with a non-zero group selector, primary set: fixed tuning, group 25's one step further on.
constexpr MidTable kGroup28A = [] {
  MidTable t = Resampled(kGroup25, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20});
  t.level4 = Resampled(kGroup25.level4, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 20, 20});
  t.level8.gainG[19] = t.level8.gainG[20] = 3456;
  t.level4.blendGain = tail(t.level4.blendGain, 18, {350, 250, 266});
  t.level2.blendGain = tail(t.level2.blendGain, 19, {100, 80});
  return t;
}();

// Group 24 (the alternate set also of groups 26 and 10): fixed tuning at steps 0, 5, 10, 15 and 20 and
// in the stated runs; filled-in tuning between them.
constexpr MidTable kGroup24Alt =
    Regimed({.colourCurve = runs({{0, kColourStandard}, {1, kColourSoft}}),
             .edge = runs({{0, kEdgeFull}, {1, kEdgeFine}}),
             .blend = runs({{0, kBlendNone}, {1, kBlendQuickFine}}),
             .offsets = runs({{0, kOffsets512Up}, {1, kOffsets512Down}})},
            {.gainR = runs({{0, 100}, {1, 190}, {16, 200}}),
             .gainG = {5, 5, 7, 10, 14, 17, 21, 25, 30, 37, 42, 46, 49, 51, 53, 55, 58, 60, 60, 60, 60},
             .gainB = runs({{0, 100}, {1, 226}, {16, 200}, {17, 300}}),
             .edgeGain = {6, 6, 11, 17, 25, 25, 40, 61, 90, 125, 125, 125, 125, 125, 125, 190, 300, 420, 546, 546, 546},
             .blendGain = all(4095)},
            {.gainR = runs({{0, 100}, {1, 190}, {16, 200}}),
             .gainG = runs({{0, 5}, {16, 161}, {17, 240}}),
             .gainB = runs({{0, 100}, {1, 226}, {16, 250}, {17, 300}}),
             .edgeGain = runs({{0, 6}, {15, 206}, {16, 340}, {17, 540}, {18, 1024}}),
             .blendGain = runs({{0, 3072},
                                {1, 2800},
                                {2, 2816},
                                {4, 2560},
                                {6, 2304},
                                {9, 2000},
                                {12, 1650},
                                {15, 1519},
                                {16, 1300},
                                {18, 950}})},
            {.gainR = runs({{0, 100}, {1, 190}, {16, 200}}),
             .gainG = runs({{0, 37}, {16, 492}, {17, 720}}),
             .gainB = runs({{0, 100}, {1, 226}, {16, 200}, {17, 300}}),
             .edgeGain = runs({{0, 1}, {15, 216}, {16, 361}, {17, 576}, {18, 1024}}),
             .blendGain = runs({{0, 3072}, {1, 2800}})});

// Group 24's primary set (also group 27's): fixed tuning, the alternate set's gains by the step list
// below, then a further rise of gainG.
constexpr MidTable kGroup24 = [] {
  constexpr std::array<int8_t, kIsoSteps> kSteps{0,  1,  1,  2,  3,  4,  6,  8,  10, 12, 14,
                                                 16, 17, 18, 18, 18, 18, 18, 18, 18, 18};
  MidTable t = Regimed({.colourCurve = all(kColourStandard),
                        .edge = all(kEdgeFull),
                        .blend = runs({{0, kBlendNone}, {1, kBlendQuick}}),
                        .offsets = runs({{0, kOffsets512Up}, {1, kOffsets512Down}, {18, kOffsets2032Down}})},
                       {}, {}, {});
  for (auto [to, from] : {std::pair{&t.level8, &kGroup24Alt.level8},
                          {&t.level4, &kGroup24Alt.level4},
                          {&t.level2, &kGroup24Alt.level2}}) {
    to->gainR = resample(from->gainR, kSteps);
    to->gainG = resample(from->gainG, kSteps);
    to->gainB = resample(from->gainB, kSteps);
    to->edgeGain = resample(from->edgeGain, kSteps);
    to->blendGain = resample(from->blendGain, kSteps);
  }
  t.level8.gainG = tail(t.level8.gainG, 14, {84, 120, 120, 120, 120, 120, 120});
  t.level4.gainG = tail(t.level4.gainG, 14, {288, 360, 360, 360, 360, 360, 360});
  t.level2.gainG = tail(t.level2.gainG, 14, {864, 1080, 1080, 1080, 1080, 1080, 1080});
  t.level4.blendGain = tail(t.level4.blendGain, 13, {950, 950, 950, 600, 600, 600, 600, 600});
  return t;
}();

// Group 26 (and 10), primary set: fixed tuning, group 24's with a stronger top.
constexpr MidTable kGroup26 = [] {
  MidTable t = kGroup24;
  t.level8.gainG = tail(t.level8.gainG, 18, {400, 450, 500});
  t.level4.gainG = tail(t.level4.gainG, 17, {400, 450, 500, 600});
  t.level4.edgeGain = tail(t.level4.edgeGain, 18, {1200, 1300, 1400});
  t.level4.blendGain = with(t.level4.blendGain, 16, 20, 900);
  t.level2.edgeGain = tail(t.level2.edgeGain, 18, {1400, 1500, 1600});
  return t;
}();

// Group 27's alternate set: fixed tuning, group 24's with a direction gain at step 14.
constexpr MidTable kGroup27Alt = [] {
  MidTable t = kGroup24Alt;
  t.level4.edgeGain[14] = 100;
  t.level2.edgeGain[14] = 100;
  return t;
}();

// The five gains of a step halfway between those of the steps around it, so that a step that would
// repeat a row gets one of its own.
constexpr void Halfway(MidLevel& l, int step) {
  for (Series* g : {&l.gainR, &l.gainG, &l.gainB, &l.edgeGain, &l.blendGain})
    (*g)[step] = detail::Narrow(((*g)[step - 1] + (*g)[step + 1]) / 2);
}

// Group 14: filled-in tuning, group 11's rows at other steps with the stated top gains. From step 8 on
// the tuning is its own: the green gain an eighth above group 11's (short of the 12-bit top, which level
// 2 reaches at step 19; step 14 of levels 8 and 4 keeps the row the default group shares), and steps 9,
// 11 and 16, which would repeat the step before, halfway to the next.
constexpr MidTable kGroup14 = [] {
  MidTable t = Resampled(kGroup16, {0, 4, 5, 6, 7, 8, 9, 10, 11, 11, 12, 12, 13, 14, 15, 16, 16, 17, 18, 19, 20});
  t.level8.gainG = like(t.level8.gainG, {{0, 5}, {14, t.level8.gainG[14]}, {20, 800}});
  t.level4.blendGain = like(t.level4.blendGain, {{0, 3072}, {14, t.level4.blendGain[14]}, {20, 400}});
  t.level4.gainB[13] = 212;  // blue parts from red a step before group 11's does
  for (MidLevel* l : {&t.level8, &t.level4, &t.level2}) {
    for (int s = 8; s <= 17; ++s)
      if (s != 14 || l == &t.level2) l->gainG[s] = detail::Narrow(l->gainG[s] * 9 / 8);
    for (int s : {9, 11, 16}) Halfway(*l, s);
  }
  return t;
}();
// Set 1 takes set 0's rows at half the pace; the steps between them lie halfway.
constexpr MidTable kGroup14Alt = [] {
  MidTable t = Resampled(kGroup14, {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 11, 12, 12, 12});
  for (MidLevel* l : {&t.level8, &t.level4, &t.level2})
    for (int s = 5; s <= 15; s += 2) Halfway(*l, s);
  t.level8.gainG = like(t.level8.gainG, {{0, 5}, {18, t.level8.gainG[18]}, {20, 84}});
  for (auto [l, l11] :
       {std::pair{&t.level8, &kGroup16Alt.level8}, {&t.level4, &kGroup16Alt.level4}, {&t.level2, &kGroup16Alt.level2}})
    l->gainR = l->gainB = like(l->gainR, {{0, 100}, {18, l->gainR[18]}, {20, l11->gainR[kTopStep]}});
  return t;
}();

// Groups 5 and 7: filled-in tuning, group 17's with their own curves, offsets and ends.
constexpr MidTable kGroup5 = [] {
  MidTable t = kGroup17;
  t.level8.edgeCurve[14] = t.level4.edgeCurve[14] = kEdgeStandard;
  t.level8.gainG = like(t.level8.gainG, {{0, 5}, {20, 264}});
  // Level 2's own: a green gain that rises at every step up to 13 and again at the top, and a direction
  // gain that rises towards step 18; level 4 takes a little more of the coarser level at step 13.
  t.level2.gainG = tail(ramp({{0, 37}, {13, t.level2.gainG[13]}}), 14, {720, 720, 864, 1080, 2208, 2208, 2400});
  t.level2.edgeGain = tail(t.level2.edgeGain, 14, {760, 848, 996, 1144});
  t.level4.blendGain[13] = 1150;
  t.offset = t.auxOffset = all(2048);
  return t;
}();
constexpr MidTable kGroup5Alt = [] {
  MidTable t = kGroup17Alt;
  // Level 8 starts its rise three steps later, holding level 4's strength up to step 5.
  t.level8.gainG = with(like(t.level8.gainG, {{0, 5}, {20, 66}}), 3, 5, 5);
  t.offset = t.auxOffset = all(2048);
  return t;
}();
constexpr MidTable WithGroup7Blend(MidTable t, int blendFrom8, int blendFrom4, int blendFrom2) {
  for (auto [l, from] : {std::pair{&t.level8, blendFrom8}, {&t.level4, blendFrom4}, {&t.level2, blendFrom2}})
    l->blendCurve = runs({{0, kBlendFlat}, {from, kBlendSteep}});
  t.level8.blendGain = ramp({{9, 1024}, {20, 4095}});
  for (int s = 0; s <= 2; ++s) t.level8.blendGain[s] = t.level4.blendGain[s] = 1024;
  t.level2.blendGain[0] = 1024;
  t.offset = t.auxOffset = all(2048);
  return t;
}
constexpr MidTable kGroup7 = [] {
  MidTable t = WithGroup7Blend(kGroup17, 9, 8, 7);
  t.level8.edgeCurve[14] = t.level4.edgeCurve[14] = kEdgeStandard;
  // The level-8 direction gain eases for the step at which that level's blend takes over.
  t.level8.edgeGain[9] = 90;
  return t;
}();
constexpr MidTable kGroup7Alt = [] {
  MidTable t = WithGroup7Blend(kGroup17Alt, 9, 9, 8);
  t.level2.colourCurve = with(t.level2.colourCurve, 12, 15, kColourGentle);
  // Level 8 rises sooner than the primary set's, a little above it from step 6 to step 13, and levels
  // off at its top strength from step 14.
  t.level8.gainG = tail(t.level8.gainG, 6, {31, 43, 51, 52, 53, 54, 56, 59, 60, 60});
  // Level 2 holds level 4's green strength for three steps before it takes its own top strength.
  t.level2.gainG = with(t.level2.gainG, 16, 18, t.level4.gainG[16]);
  return t;
}();

// Stepped tables (groups 2, 3, 4, 6, 8, 9): gains with their own rising shift words. Filled-in tuning:
// the direction gain, taken as mantissa * 2^shift, covers the way between its stated ends as group 29's
// does, and is written at the level's shifts. The green gain's stored mantissa follows group 29's shape
// itself and never falls, so where its shift word rises the gain it stands for at least doubles.
constexpr Series LikeAtShift(const Series& donor, int donorShift, int64_t from, int64_t to, const Series& shift) {
  Series s{};
  const int64_t d0 = int64_t{donor[0]} << donorShift, d20 = int64_t{donor[kTopStep]} << donorShift;
  for (int i = 0; i < kIsoSteps; ++i) {
    const int64_t d = int64_t{donor[i]} << donorShift;
    const int64_t value = d20 == d0 ? from + (to - from) * i / kTopStep : from + (to - from) * (d - d0) / (d20 - d0);
    s[i] = int16_t(value >> shift[i]);
  }
  return s;
}
struct SteppedEnds {
  Series gainG;          // stored mantissas
  int gainR20, gainB20;  // red and blue percentages at the top step
  int sharedRed;         // gainR where blue parts from it; 0: red keeps group 29's shape
  int blueParting;       // gainB at the step after the last shared one
  int sameRB;            // gainB equals gainR up to this step
  int edge0, edge20;     // direction gain at the two ends, as mantissa * 2^shift
  int blend0, blend20;   // blend gain at the lowest two steps and at the top
};
constexpr MidLevel SteppedLevel(const MidLevel& l29, const MidLevel& shifts, const SteppedEnds& e) {
  MidLevel l = shifts;
  l.gainG = e.gainG;
  l.gainR = e.sharedRed == 0 ? like(l29.gainR, {{0, 100}, {20, e.gainR20}})
                             : like(l29.gainR, {{0, 100}, {e.sameRB, e.sharedRed}, {20, e.gainR20}});
  l.gainB = like(l29.gainB, {{e.sameRB, l.gainR[e.sameRB]}, {e.sameRB + 1, e.blueParting}, {20, e.gainB20}});
  for (int s = 0; s <= e.sameRB; ++s) l.gainB[s] = l.gainR[s];
  l.edgeGain = LikeAtShift(l29.edgeGain, l29.edgeGainShift[0], e.edge0,
                           int64_t{e.edge20} << shifts.edgeGainShift[kTopStep], shifts.edgeGainShift);
  l.blendGain = like(l29.blendGain, {{1, e.blend0}, {20, e.blend20}});  // steps 0 and 1 alike
  return l;
}
constexpr MidLevel SteppedShifts(int colourRegime, Series colourShift, Series greenShift, Series edgeShift,
                                 Series blendShift, bool finest) {
  MidLevel l{};
  l.colourCurve = colourRegime == 8 ? runs({{0, kColourStandard}, {11, kColourSteep}, {16, kColourRaisedFloor}})
                                    : runs({{0, kColourStandard}, {11, kColourSteep}});
  l.edgeCurve = finest ? runs({{0, kEdgeLowShadow}, {11, kEdgeMidShadow}}) : all(kEdgeStepped);
  l.edgeIndexShift = finest ? all(3) : runs({{0, 0}, {11, 3}});
  l.blendCurve = all(kBlendRising);
  l.blendIndexShift = all(3);
  l.colourGainShift = colourShift;
  l.greenGainShift = greenShift;
  l.edgeGainShift = edgeShift;
  l.blendGainShift = blendShift;
  return l;
}

constexpr MidTable kGroup3 = [] {
  MidTable t{};
  t.level8 =
      SteppedLevel(kGroup29.level8, SteppedShifts(8, all(0), all(0), all(0), runs({{0, 7}, {18, 6}, {20, 5}}), false),
                   {like(kGroup29.level8.gainG, {{0, 128}, {20, 520}}), 300, 300, 250, 275, 15, 60, 1559, 4095, 1024});
  t.level8.blendGain = runs({{0, 4095}, {18, 1024}});
  t.level4 =
      SteppedLevel(kGroup29.level4,
                   SteppedShifts(4, runs({{0, 0}, {10, 1}, {15, 2}}), runs({{0, 0}, {10, 1}, {15, 2}}),
                                 runs({{0, 0}, {16, 2}}), all(7), false),
                   {like(kGroup29.level4.gainG, {{0, 128}, {20, 5120}}), 300, 300, 250, 275, 15, 60, 2184, 3072, 1024});
  t.level4.edgeGain = tail(t.level4.edgeGain, 0, {-132, -132, -81});  // negative at the three lowest steps only
  // Level 2 passes 4095 from step 15 on.
  t.level2 = SteppedLevel(kGroup29.level2,
                          SteppedShifts(2, runs({{0, 0}, {8, 1}, {14, 2}, {20, 3}}), runs({{0, 0}, {8, 1}, {14, 2}}),
                                        runs({{0, 0}, {8, 1}, {12, 2}, {16, 3}}), all(6), true),
                          {like(kGroup29.level2.gainG, {{0, 296}, {14, 4000}, {15, 4200}, {20, 10200}}), 200, 300, 0,
                           250, 15, 4, 3850, 3072, 2176});
  t.offset = t.auxOffset = all(512);
  t.direction = all(1);
  t.lumaGreen = 149;
  return t;
}();
constexpr MidTable kGroup2 = [] {
  MidTable t = kGroup3;
  t.level8.blendGain = all(4095);
  t.level8.blendGainShift = runs({{0, 7}, {18, 6}});
  t.level4.gainG = with(t.level4.gainG, 18, 20, 4095);
  return t;
}();
constexpr MidTable kGroup4 = [] {
  MidTable t = kGroup2;
  t.level8.blendGainShift = all(7);
  // Group 3's rows up to step 15 and its gainG above; the direction gain keeps shift 0 above it.
  t.level4.gainG = kGroup3.level4.gainG;
  t.level4.edgeGainShift = all(0);
  const Series top = like(kGroup29.level4.edgeGain, {{15, t.level4.edgeGain[15]}, {20, 2184}});
  for (int s = 16; s < kIsoSteps; ++s) t.level4.edgeGain[s] = top[s];
  // Levels 8 and 4 reach their top row a step early.
  constexpr std::array<int8_t, kIsoSteps> kTopEarly{0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                    11, 12, 13, 14, 15, 16, 17, 18, 20, 20};
  t.level8 = Resampled(t.level8, kTopEarly);
  t.level4 = Resampled(t.level4, kTopEarly);
  return t;
}();
// Group 6: group 4's top regime two steps earlier.
constexpr MidTable kGroup6 =
    Resampled(kGroup4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 19, 20, 20, 20, 20});

// Groups 8 and 9: the largest green gains, passing 4095 at level 2 from step 5 on; their lowest rows
// differ from those of groups 2, 3, 4 and 6 in the green, direction and (levels 4 and 2) blend gains.
constexpr MidTable kGroup8 = [] {
  MidTable t{};
  t.level8 =
      SteppedLevel(kGroup29.level8, SteppedShifts(8, runs({{0, 0}, {5, 1}, {8, 2}}), all(0), all(0), all(7), false),
                   {like(kGroup29.level8.gainG, {{0, 329}, {20, 3433}}), 300, 300, 0, 208, 10, 90, 1559, 4095, 4095});
  t.level4 =
      SteppedLevel(kGroup29.level4,
                   SteppedShifts(4, runs({{0, 0}, {8, 1}, {14, 2}}), runs({{0, 0}, {8, 1}, {14, 2}}),
                                 runs({{0, 0}, {12, 1}}), all(7), false),
                   {like(kGroup29.level4.gainG, {{0, 735}, {20, 5351}}), 300, 300, 0, 208, 10, 60, 2184, 2816, 1024});
  t.level2 = SteppedLevel(kGroup29.level2,
                          SteppedShifts(2, runs({{0, 0}, {5, 1}, {14, 2}}), runs({{0, 0}, {5, 1}, {14, 2}}),
                                        runs({{0, 0}, {8, 1}, {12, 2}, {16, 3}}), all(6), true),
                          {like(kGroup29.level2.gainG, {{0, 1869}, {4, 3900}, {5, 4200}, {20, 10879}}), 200, 300, 0,
                           160, 10, 6, 3850, 2816, 2176});
  for (MidLevel* l : {&t.level8, &t.level4}) {
    l->colourCurve = runs({{0, kColourStandard}, {14, kColourCutBright}});
    l->edgeIndexShift = runs({{0, 0}, {14, 3}});
  }
  t.level2.colourCurve = runs({{0, kColourStandard}, {11, kColourCutBright}});
  t.offset = t.auxOffset = all(2048);
  t.direction = all(1);
  t.lumaGreen = 149;
  return t;
}();

// Every stored table by group: primary and alternate set (a group with one set stores it as its
// primary). Equal tables are the same object.
struct TableSlot {
  const MidTable* primary;
  const MidTable* alternate;
};
constexpr TableSlot kTables[kModelGroupCount] = {
    {&kGroup17, nullptr},       // 1
    {&kGroup2, nullptr},        // 2
    {&kGroup3, nullptr},        // 3
    {&kGroup4, nullptr},        // 4
    {&kGroup5, &kGroup5Alt},    // 5
    {&kGroup6, nullptr},        // 6
    {&kGroup7, &kGroup7Alt},    // 7
    {&kGroup8, nullptr},        // 8
    {&kGroup8, nullptr},        // 9
    {&kGroup26, &kGroup24Alt},  // 10
    {&kGroup16, &kGroup16Alt},  // 11
    {&kGroup17, &kGroup17Alt},  // 12
    {&kGroup17, &kGroup17Alt},  // 13
    {&kGroup14, &kGroup14Alt},  // 14
    {&kGroup16, &kGroup16Alt},  // 15
    {&kGroup16, &kGroup16Alt},  // 16
    {&kGroup17, &kGroup17Alt},  // 17
    {&kGroup18, &kGroup17Alt},  // 18
    {&kGroup19, &kGroup19Alt},  // 19
    {&kGroup20, &kGroup20Alt},  // 20
    {&kGroup21, &kGroup21Alt},  // 21
    {&kGroup22, &kGroup22Alt},  // 22
    {&kGroup21, &kGroup21Alt},  // 23
    {&kGroup24, &kGroup24Alt},  // 24
    {&kGroup25, &kGroup25Alt},  // 25
    {&kGroup26, &kGroup24Alt},  // 26
    {&kGroup24, &kGroup27Alt},  // 27
    {&kGroup28A, nullptr},      // 28 with a non-zero group selector (its alternate set is group 25's)
    {nullptr, nullptr},         // 28 with group selector 0 reads group 22's tables
    {&kGroup29, nullptr},       // 29
};

}  // namespace

const MidTable& MidTableOf(TableId table) {
  const TableSlot& slot = kTables[size_t(Number(table.group)) - 1];
  return *(table.set == TableSet::kAlternate && slot.alternate != nullptr ? slot.alternate : slot.primary);
}

Ynr2Record expand(const MidTable& table, uint32_t level, int step) {
  const MidLevel& l = table.level(level);
  Ynr2Record r{};
  for (CurveBlock* plane : {&r.curveR, &r.curveG, &r.curveB}) {
    plane->window = 7;
    plane->offset = table.offset[step];
    plane->indexShift = 3;
    plane->gainShift = l.colourGainShift[step];
    PutCurve(*plane, kColourCurves[l.colourCurve[step]]);
  }
  r.curveG.gainShift = l.greenGainShift[step];
  r.direction.indexShift = l.edgeIndexShift[step];
  r.direction.gainShift = l.edgeGainShift[step];
  PutCurve(r.direction, kEdgeCurves[l.edgeCurve[step]]);
  r.reserved56 = 1;
  r.directionWeight = 32;
  r.blend.indexShift = l.blendIndexShift[step];
  r.blend.gainShift = l.blendGainShift[step];
  PutCurve(r.blend, kBlendCurves[l.blendCurve[step]]);
  r.gainR = l.gainR[step];
  r.gainG = l.gainG[step];
  r.gainB = l.gainB[step];
  r.directionGain = l.edgeGain[step];
  r.blendIndexScale = 4;
  r.blendGain = l.blendGain[step];
  r.toneOffset = table.offset[step];
  r.reserved82 = table.direction[step];
  r.lumaWeight[0] = 77;
  r.lumaWeight[1] = table.lumaGreen;
  r.lumaWeight[2] = 29;
  r.aux1.offset = table.auxOffset[step];
  r.aux2.offset = table.auxOffset[step];
  return r;
}

}  // namespace xel::nrparams
