// Chroma tables of the family around groups 4 and 6: groups 2 to 6, 8 to 10, 24, 26 and 27.
#include "nrparams/chroma_tables.h"

#include <initializer_list>

namespace xel::nrparams {

namespace {

// Group 26, primary set (also group 10's): fixed tuning. The standard curves at every step, low
// percentages over the lower steps and a strength that keeps rising to the top step.
constexpr ChromaTable kGroup26 = [] {
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {18, 2032}});

  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.preSmooth = runs({{0, 1}, {10, 0}});
  c.radiusV = runs({{0, 2}, {1, 3}});
  c.redPercent = runs({{0, 60}, {1, 38}, {16, 60}});
  c.bluePercent = runs({{0, 80}, {1, 50}, {16, 80}});
  c.replaceRejected = runs({{0, 0}, {7, 1}});
  c.strength = {66, 66, 66, 66, 66, 66, 66, 240, 312, 400, 400, 400, 650, 800, 880, 1000, 1000, 1100, 1300, 1500, 1600};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  l8.detailCurve = runs({{0, kDetailStandard}, {1, kDetailFromZero}});
  l8.redPercent = runs({{0, 40}, {1, 30}, {13, 40}, {16, 50}, {17, 60}});
  l8.bluePercent = runs({{0, 80}, {1, 40}, {11, 50}, {16, 70}, {17, 80}});
  l8.strength = {132, 132,  132,  132,  132,  192,  264,  300,  436,  600, 800,
                 920, 1140, 1200, 1200, 1200, 1200, 1200, 1400, 1600, 2000};
  l8.greenShift = runs({{0, 2}, {5, 0}});
  l8.gradGain = runs({{0, 0}, {1, 20}, {10, 10}, {11, 7}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {10, 10}, {11, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {10, 1}});
  l8.lapShift = runs({{0, 0}, {10, 1}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {7, 370}, {8, 740}, {10, 1480}, {17, 2072}});
  l8.gradThresholdShift = l8.lapThresholdShift = runs({{0, 0}, {1, 1}});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  l4.detailCurve = runs({{0, kDetailStandard}, {1, kDetailLowStart}});
  l4.redPercent = runs({{0, 40}, {1, 30}, {11, 40}, {13, 50}, {16, 55}, {17, 60}});
  l4.bluePercent = runs({{0, 80}, {1, 40}, {11, 50}, {13, 60}, {16, 70}, {17, 80}});
  l4.strength = {264,  264,  286,  322,  360,  378,  400,  774,  982,  1232, 1750,
                 1750, 2100, 2100, 2700, 3000, 3400, 3600, 4000, 5000, 6000};
  l4.greenShift = runs({{0, 1}, {5, 0}});
  l4.gradGain = runs({{0, 0}, {1, 28}, {7, 7}, {11, 2}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {7, 7}, {11, 2}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {7, 2}, {11, 1}});
  l4.lapShift = runs({{0, 0}, {7, 2}, {11, 1}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {11, 760}, {14, 3040}});
  l4.gradThresholdShift = runs({{0, 0}, {1, 2}});
  l4.lapThresholdShift = all(0);

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  l2.detailCurve = runs({{0, kDetailStandard}, {12, kDetailLowStart}});
  l2.redPercent = runs({{0, 40}, {1, 30}, {10, 40}, {16, 50}, {17, 60}});
  l2.bluePercent = runs({{0, 80}, {1, 60}, {8, 55}, {9, 50}, {13, 60}, {16, 70}, {17, 80}});
  l2.strength = {10,  11,  40,  43,   80,   102,  129,  132,  235,  340, 400,
                 450, 500, 900, 1160, 1400, 1400, 1500, 1600, 1650, 1773};
  l2.greenShift = runs({{0, 1}, {5, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {10, 2}});
  l2.lapGain = runs({{0, 17}, {10, 2}});
  l2.gradShift = runs({{0, 1}, {1, 3}, {10, 1}});
  l2.lapShift = runs({{0, 0}, {1, 3}, {10, 1}});
  l2.gradThreshold = runs({{0, 50}, {11, 199}, {14, 796}});
  l2.lapThreshold = runs({{0, 50}, {11, 199}, {14, 1592}});
  l2.gradThresholdShift = runs({{0, 5}, {1, 7}});
  l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.detailCurve = runs({{0, kDetailStandard}, {12, kDetailLowerStart}});
  l1.radiusH = runs({{0, 6}, {1, 4}});
  l1.redPercent = runs({{0, 30}, {1, 60}, {2, 85}, {3, 100}, {8, 118}, {9, 140}});
  l1.bluePercent = runs({{0, 80}, {2, 123}, {3, 150}});
  l1.strength = {0, 44, 70, 91, 100, 100, 100, 129, 187, 258, 344, 344, 344, 357, 357, 357, 357, 357, 400, 600, 1000};
  l1.greenShift = runs({{0, 4}, {7, 0}});
  l1.gradGain = runs({{0, 0}, {1, 18}, {5, 3}, {11, 1}, {14, 0}});
  l1.lapGain = runs({{0, 18}, {5, 3}, {14, 0}});
  l1.gradShift = runs({{0, 1}, {1, 0}, {2, 3}, {5, 2}, {14, 1}});
  l1.lapShift = runs({{0, 0}, {2, 3}, {5, 2}, {14, 1}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {7, 50}, {8, 70}, {10, 100}, {11, 120}, {12, 140}});
  l1.gradThresholdShift = runs({{0, 6}, {1, 7}});
  l1.lapThresholdShift = all(6);
  return t;
}();

// Group 26, alternate set (also group 10's): the primary set's changes at later steps and a lower
// strength. Filled-in tuning for the strength between the fixed values of its anchor steps (linear,
// rounded down); every other word is fixed.
constexpr ChromaTable kGroup26Alt = [] {
  ChromaTable t = kGroup26;
  t.storedOffset = all(512);

  ChromaLevel& c = t.level16;
  c.preSmooth = runs({{0, 1}, {15, 0}});
  c.redPercent = runs({{0, 60}, {1, 38}});
  c.bluePercent = runs({{0, 80}, {1, 50}});
  c.replaceRejected = runs({{0, 0}, {10, 1}});
  c.strength = ramp({{0, 66}, {8, 66}, {10, 145}, {12, 240}, {14, 400}, {18, 400}, {20, 650}});

  ChromaLevel& l8 = t.level8;
  l8.redPercent = runs({{0, 40}, {1, 30}});
  l8.bluePercent = runs({{0, 80}, {1, 40}, {18, 50}});
  l8.strength = ramp({{0, 132},
                      {3, 132},
                      {5, 228},
                      {7, 264},
                      {8, 264},
                      {10, 280},
                      {12, 300},
                      {15, 490},
                      {18, 880},
                      {19, 950},
                      {20, 1200}});
  l8.greenShift = runs({{0, 2}, {7, 0}});
  l8.gradGain = runs({{0, 0}, {1, 20}, {15, 7}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {15, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {15, 4}, {17, 2}, {19, 1}});
  l8.lapShift = runs({{0, 0}, {15, 1}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {10, 370}, {13, 740}, {16, 1480}});

  ChromaLevel& l4 = t.level4;
  l4.redPercent = runs({{0, 40}, {1, 30}});
  l4.bluePercent = runs({{0, 80}, {1, 40}, {18, 60}});
  l4.strength = ramp({{0, 264},
                      {2, 322},
                      {3, 360},
                      {5, 389},
                      {7, 400},
                      {8, 400},
                      {10, 490},
                      {15, 1004},
                      {18, 1750},
                      {19, 1900},
                      {20, 2200}});
  l4.greenShift = runs({{0, 1}, {7, 0}});
  l4.gradGain = runs({{0, 0}, {1, 28}, {10, 7}, {16, 2}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {10, 7}, {16, 2}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {10, 2}, {16, 1}});
  l4.lapShift = runs({{0, 0}, {10, 2}, {16, 1}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {17, 760}});

  ChromaLevel& l2 = t.level2;
  l2.detailCurve = runs({{0, kDetailStandard}, {17, kDetailLowStart}});
  l2.redPercent = runs({{0, 40}, {1, 30}, {15, 36}, {16, 40}});
  l2.bluePercent = runs({{0, 80}, {1, 60}, {13, 55}, {14, 50}, {18, 60}});
  // 750 at step 19 keeps group 24, which ends at 800, from falling.
  l2.strength = ramp(
      {{0, 10}, {1, 11}, {5, 64}, {6, 80}, {8, 129}, {9, 129}, {10, 130}, {12, 132}, {15, 258}, {19, 750}, {20, 1176}});
  l2.greenShift = runs({{0, 1}, {7, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {16, 2}});
  l2.lapGain = runs({{0, 17}, {16, 2}});
  l2.gradShift = runs({{0, 1}, {1, 3}, {16, 1}});
  l2.lapShift = runs({{0, 0}, {1, 3}, {16, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {17, 199}});

  ChromaLevel& l1 = t.level1;
  l1.detailCurve = runs({{0, kDetailStandard}, {17, kDetailLowerStart}});
  l1.redPercent = runs({{0, 30}, {1, 140}});
  l1.bluePercent = runs({{0, 80}, {1, 150}});
  l1.strength = ramp({{0, 0}, {5, 96}, {10, 113}, {14, 258}, {15, 309}, {16, 344}, {20, 700}});
  l1.greenShift = runs({{0, 4}, {10, 0}});
  l1.gradGain = runs({{0, 0}, {1, 18}, {7, 3}});
  l1.lapGain = runs({{0, 18}, {7, 3}});
  l1.gradShift = runs({{0, 1}, {1, 3}, {7, 2}});
  l1.lapShift = runs({{0, 0}, {1, 3}, {7, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {10, 50}, {13, 70}, {16, 100}, {17, 120}});
  return t;
}();

// Groups 8 and 9 (also group 24's primary set): fixed tuning, group 26's primary set with a strength
// of its own and the later green-gradient blend at level 8.
constexpr ChromaTable kGroup8 = [] {
  ChromaTable t = kGroup26;
  t.level16.strength[18] = 1200;
  t.level16.strength[19] = 1400;
  ChromaLevel& l8 = t.level8;
  l8.strength[11] = 880;
  l8.strength[19] = l8.strength[20] = 1500;
  l8.gradGain = runs({{0, 0}, {1, 20}, {11, 7}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {11, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {11, 4}});
  l8.lapShift = runs({{0, 0}, {11, 1}});
  t.level4.strength[18] = 3750;
  t.level2.strength = tail(t.level2.strength, 9, {360, 400, 600, 600, 1000});
  return t;
}();

// Groups 4 and 6: fixed tuning, group 8's with the coarsest level pre-smoothed up to step 15.
constexpr ChromaTable kGroup4 = [] {
  ChromaTable t = kGroup8;
  t.level16.preSmooth = runs({{0, 1}, {16, 0}});
  return t;
}();

// Step s of a series is its step s + 1 from step 15 on (the top step holds).
constexpr std::array<int8_t, kIsoSteps> kAheadFrom15{0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                     11, 12, 13, 14, 16, 17, 18, 19, 20, 20};

// Group 3: group 4's with the coarsest level's percentages and pre-smoothing ending a step sooner, a
// wider horizontal green factor, a lower green-gradient gain and its own green-gradient shift at the
// top steps of level 8. Filled-in tuning in the percentages of levels 8, 4 and 2 and the strength of
// level 4: group 4's, taken one step ahead from step 15 on (which meets the fixed samples of those
// words and the fixed strengths 5000 and 6000 from step 18).
constexpr ChromaTable kGroup3 = [] {
  ChromaTable t = kGroup4;
  t.storedOffset = runs({{0, 512}, {15, 2048}});
  ChromaLevel& c = t.level16;
  c.preSmooth = runs({{0, 1}, {15, 0}});
  c.redPercent = runs({{0, 60}, {1, 38}, {15, 60}});
  c.bluePercent = runs({{0, 80}, {1, 50}, {15, 80}});
  for (uint32_t level : {8u, 4u, 2u}) {
    ChromaLevel& l = t.level(level);
    l.redPercent = resample(l.redPercent, kAheadFrom15);
    l.bluePercent = resample(l.bluePercent, kAheadFrom15);
  }
  t.level4.strength = resample(t.level4.strength, kAheadFrom15);
  ChromaLevel& l8 = t.level8;
  l8.greenPercent = runs({{0, 80}, {19, 200}});
  l8.greenGain = runs({{0, 18}, {20, 6}});
  l8.greenShift = runs({{0, 2}, {5, 0}, {19, 2}, {20, 1}});
  return t;
}();

// Group 2: group 3's with its own strength at levels 16, 4 and 2, percentages at level 4, detail
// thresholds at level 8, and earlier detail changes at levels 4 and 2. Filled-in tuning between the
// fixed samples (steps 0, 5, 10, 15, 20) of those strengths, percentages and thresholds: each covers
// the same fraction of the way as group 3's; the detail switches and shifts are fixed.
constexpr ChromaTable kGroup2 = [] {
  ChromaTable t = kGroup3;
  ChromaLevel& c = t.level16;
  c.strength = like(kGroup3.level16.strength, {{0, 66}, {5, 66}, {10, 400}, {15, 1400}, {20, 1700}});
  ChromaLevel& l8 = t.level8;
  l8.gradThreshold = l8.lapThreshold =
      like(kGroup3.level8.gradThreshold, {{0, 300}, {5, 300}, {10, 1480}, {15, 2072}, {20, 2072}});
  ChromaLevel& l4 = t.level4;
  l4.redPercent = like(kGroup3.level4.redPercent, {{0, 40}, {5, 30}, {10, 50}, {15, 55}, {20, 60}});
  l4.bluePercent = like(kGroup3.level4.bluePercent, {{0, 80}, {5, 40}, {10, 60}, {15, 70}, {20, 80}});
  l4.strength = like(kGroup3.level4.strength, {{0, 264}, {5, 378}, {10, 2100}, {15, 3400}, {20, 6000}});
  l4.gradGain = runs({{0, 0}, {1, 28}, {7, 7}, {10, 2}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {7, 7}, {10, 2}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {7, 2}, {10, 1}});
  l4.lapShift = runs({{0, 0}, {7, 2}, {10, 1}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {10, 760}, {14, 3040}});
  ChromaLevel& l2 = t.level2;
  l2.strength = like(kGroup3.level2.strength, {{0, 10}, {5, 102}, {10, 600}, {15, 1400}, {20, 1773}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {8, 2}});
  l2.lapGain = runs({{0, 17}, {8, 2}});
  l2.gradShift = runs({{0, 1}, {1, 3}, {8, 1}});
  l2.lapShift = runs({{0, 0}, {1, 3}, {8, 1}});
  l2.gradThreshold = runs({{0, 50}, {8, 199}, {14, 796}});
  l2.lapThreshold = runs({{0, 50}, {8, 199}, {14, 1592}});
  return t;
}();

// Group 5, primary set: group 8's with its own percentages and strength. Filled-in tuning between the
// fixed samples (steps 0, 5, 10, 15, 20) of the percentages and of the strength at every level but 2,
// each covering the same fraction of the way as group 4's; every other word is fixed.
constexpr ChromaTable kGroup5 = [] {
  ChromaTable t = kGroup8;
  struct Samples {
    uint32_t level;
    std::initializer_list<StepValue> red, blue, strength;
  };
  const Samples samples[] = {
      {16,
       {{0, 50}, {5, 50}, {10, 65}, {15, 78}, {20, 128}},
       {{0, 55}, {5, 55}, {10, 72}, {15, 88}, {20, 144}},
       {{0, 66}, {5, 66}, {10, 400}, {15, 1000}, {20, 1350}}},
      {8,
       {{0, 39}, {5, 39}, {10, 55}, {15, 79}, {20, 123}},
       {{0, 46}, {5, 46}, {10, 64}, {15, 90}, {20, 140}},
       {{0, 132}, {5, 192}, {10, 800}, {15, 1200}, {20, 2100}}},
      {4,
       {{0, 39}, {5, 39}, {10, 55}, {15, 98}, {20, 113}},
       {{0, 44}, {5, 44}, {10, 62}, {15, 104}, {20, 128}},
       {{0, 264}, {5, 378}, {10, 1750}, {15, 3500}, {20, 4000}}},
      {2, {{0, 43}, {5, 43}, {10, 48}, {15, 77}, {20, 117}}, {{0, 69}, {5, 69}, {10, 72}, {15, 96}, {20, 128}}, {}},
      {1,
       {{0, 40}, {5, 132}, {10, 230}, {15, 231}, {20, 231}},
       {{0, 88}, {5, 166}, {10, 204}, {15, 207}, {20, 207}},
       {{0, 0}, {5, 100}, {10, 344}, {15, 357}, {20, 800}}},
  };
  for (const Samples& s : samples) {
    ChromaLevel& l = t.level(s.level);
    const ChromaLevel& donor = kGroup4.level(s.level);
    l.redPercent = like(donor.redPercent, s.red);
    l.bluePercent = like(donor.bluePercent, s.blue);
    if (s.strength.size() != 0) l.strength = like(donor.strength, s.strength);
  }
  return t;
}();

// Group 5, alternate set: the primary set's switches at higher steps, a lower strength and vertical
// percentages of their own. Filled-in tuning between the fixed samples of the percentages, the strength
// and the finest level's detail thresholds, each covering the same fraction of the way as group 26's
// alternate set (whose strength it equals up to step 15); every other word is fixed.
struct Group5Samples {
  uint32_t level;
  std::initializer_list<StepValue> red, verticalRed, blue, verticalBlue, strength;
};
constexpr Group5Samples kGroup5AltSamples[] = {
    {16,
     {{0, 46}, {5, 57}, {10, 61}, {15, 56}, {20, 49}},
     {{0, 42}, {5, 52}, {10, 55}, {15, 51}, {20, 46}},
     {{0, 55}, {5, 68}, {10, 72}, {15, 67}, {20, 58}},
     {{0, 50}, {5, 62}, {10, 65}, {15, 60}, {20, 62}},
     {{0, 66}, {5, 66}, {10, 145}, {15, 400}, {20, 682}}},
    {8,
     {{0, 37}, {5, 40}, {10, 49}, {15, 56}, {20, 39}},
     {{0, 33}, {5, 36}, {10, 43}, {15, 43}, {20, 34}},
     {{0, 44}, {5, 48}, {10, 58}, {15, 66}, {20, 53}},
     {{0, 39}, {5, 43}, {10, 51}, {15, 51}, {20, 53}},
     {{0, 132}, {5, 228}, {10, 280}, {15, 490}, {20, 1260}}},
    {4,
     {{0, 37}, {5, 40}, {10, 61}, {15, 61}, {20, 41}},
     {{0, 33}, {5, 36}, {10, 51}, {15, 56}, {20, 38}},
     {{0, 44}, {5, 48}, {10, 72}, {15, 72}, {20, 60}},
     {{0, 39}, {5, 43}, {10, 61}, {15, 67}, {20, 63}},
     {{0, 264}, {5, 389}, {10, 490}, {15, 1004}, {20, 2310}}},
    {2,
     {{0, 59}, {5, 67}, {10, 81}, {15, 62}, {20, 52}},
     {{0, 38}, {5, 41}, {10, 59}, {15, 47}, {20, 50}},
     {{0, 70}, {5, 79}, {10, 96}, {15, 73}, {20, 66}},
     {{0, 45}, {5, 49}, {10, 70}, {15, 56}, {20, 71}},
     {{0, 10}, {5, 64}, {10, 130}, {15, 258}, {20, 1234}}},
    {1,
     {{0, 142}, {5, 155}, {10, 196}, {15, 169}, {20, 138}},
     {{0, 25}, {5, 130}, {10, 196}, {15, 187}, {20, 146}},
     {{0, 168}, {5, 183}, {10, 231}, {15, 199}, {20, 152}},
     {{0, 30}, {5, 154}, {10, 231}, {15, 221}, {20, 178}},
     {{0, 0}, {5, 96}, {10, 113}, {15, 309}, {20, 735}}},
};

constexpr VerticalPercents kGroup5AltVertical = [] {
  VerticalPercents v{};
  int row = 0;
  for (const Group5Samples& s : kGroup5AltSamples) {
    const ChromaLevel& donor = kGroup26Alt.level(s.level);
    v.red[row] = like(donor.redPercent, s.verticalRed);
    v.blue[row] = like(donor.bluePercent, s.verticalBlue);
    ++row;
  }
  return v;
}();

constexpr ChromaTable kGroup5Alt = [] {
  ChromaTable t = kGroup5;
  t.storedOffset = all(512);
  t.ownVertical = &kGroup5AltVertical;
  for (const Group5Samples& s : kGroup5AltSamples) {
    ChromaLevel& l = t.level(s.level);
    const ChromaLevel& donor = kGroup26Alt.level(s.level);
    l.redPercent = like(donor.redPercent, s.red);
    l.bluePercent = like(donor.bluePercent, s.blue);
    l.strength = like(donor.strength, s.strength);
    l.greenPercent = runs({{0, 80}, {18, 64}});
  }
  t.level16.preSmooth = runs({{0, 1}, {16, 0}});
  t.level16.replaceRejected = runs({{0, 0}, {10, 1}});

  ChromaLevel& l8 = t.level8;
  l8.greenShift = runs({{0, 2}, {7, 0}});
  l8.gradGain = runs({{0, 0}, {1, 20}, {17, 7}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {17, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {17, 4}});
  l8.lapShift = runs({{0, 0}, {17, 1}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {10, 370}, {13, 740}, {16, 1480}});

  ChromaLevel& l4 = t.level4;
  l4.greenShift = runs({{0, 1}, {7, 0}});
  l4.gradGain = runs({{0, 0}, {1, 28}, {10, 7}, {17, 8}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {10, 7}, {17, 8}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {10, 2}});
  l4.lapShift = runs({{0, 0}, {10, 2}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {17, 760}});

  ChromaLevel& l2 = t.level2;
  l2.detailCurve = runs({{0, kDetailStandard}, {17, kDetailLowStart}});
  l2.greenShift = runs({{0, 1}, {7, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {16, 2}});
  l2.lapGain = runs({{0, 17}, {16, 2}});
  l2.gradShift = runs({{0, 1}, {1, 3}, {16, 1}});
  l2.lapShift = runs({{0, 0}, {1, 3}, {16, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {17, 199}});

  ChromaLevel& l1 = t.level1;
  l1.detailCurve = runs({{0, kDetailStandard}, {17, kDetailLowerStart}});
  l1.greenShift = runs({{0, 4}, {10, 0}});
  l1.gradGain = runs({{0, 0}, {1, 18}, {7, 3}});
  l1.lapGain = runs({{0, 18}, {7, 3}});
  l1.gradShift = runs({{0, 1}, {1, 3}, {7, 2}});
  l1.lapShift = runs({{0, 0}, {1, 3}, {7, 2}});
  l1.gradThreshold = l1.lapThreshold = kGroup26Alt.level1.gradThreshold;
  return t;
}();

// Group 24, alternate set: group 26's with a lower top strength and its own detail weights at the
// middle levels; fixed where it departs, filled in where group 26's strength is.
constexpr ChromaTable kGroup24Alt = [] {
  ChromaTable t = kGroup26Alt;
  t.level16.preSmooth = runs({{0, 1}, {16, 0}});
  t.level16.strength[20] = 800;
  ChromaLevel& l8 = t.level8;
  l8.gradGain = runs({{0, 0}, {1, 20}, {17, 7}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {17, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {17, 4}});
  l8.lapShift = runs({{0, 0}, {17, 1}});
  l8.strength = tail(l8.strength, 18, {800, 850, 900});
  ChromaLevel& l4 = t.level4;
  l4.gradGain = runs({{0, 0}, {1, 28}, {10, 7}, {17, 8}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {10, 7}, {17, 8}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {10, 2}, {20, 3}});
  l4.lapShift = runs({{0, 0}, {10, 2}});
  l4.strength = tail(l4.strength, 18, {1600, 1800, 1900});
  t.level2.strength[20] = 800;
  return t;
}();

// Group 27: group 24's (filled in where that is), fixed where it departs: the wider vertical radius of
// the sigma filter over the upper steps of the middle levels and its own strength at steps 11 to 17.
constexpr ChromaTable kGroup27 = [] {
  ChromaTable t = kGroup8;
  for (uint32_t level : {8u, 4u, 2u}) {
    ChromaLevel& l = t.level(level);
    l.radiusV = runs({{0, 2}, {12, 3}});
    l.redPercent[16] = 60;
    l.bluePercent[16] = 80;
  }
  t.level4.strength[15] = t.level4.strength[16] = 3600;
  t.level4.strength[17] = 3700;
  t.level2.strength[11] = 450;
  t.level2.strength[12] = 550;
  return t;
}();

constexpr ChromaTable kGroup27Alt = [] {
  ChromaTable t = kGroup24Alt;
  for (uint32_t level : {8u, 4u, 2u}) t.level(level).radiusV = runs({{0, 2}, {17, 3}});
  t.level4.gradShift[20] = 2;
  return t;
}();

}  // namespace

const ChromaTable* Family4Table(TableId id) {
  const bool alternate = id.set == TableSet::kAlternate;
  switch (id.group) {
    case ModelGroup::k2:
      return &kGroup2;
    case ModelGroup::k3:
      return &kGroup3;
    case ModelGroup::k5:
      return alternate ? &kGroup5Alt : &kGroup5;
    case ModelGroup::k4:
    case ModelGroup::k6:
      return &kGroup4;
    case ModelGroup::k8:
    case ModelGroup::k9:
      return &kGroup8;
    case ModelGroup::k10:
    case ModelGroup::k26:
      return alternate ? &kGroup26Alt : &kGroup26;
    case ModelGroup::k24:
      return alternate ? &kGroup24Alt : &kGroup8;
    case ModelGroup::k27:
      return alternate ? &kGroup27Alt : &kGroup27;
    default:
      return nullptr;
  }
}

}  // namespace xel::nrparams
