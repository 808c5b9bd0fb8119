// Chroma tables of the family around group 15: groups 11, 14, 15, 16, 19 and 20, and the default group,
// which is group 20 with a few rows changed.
#include "nrparams/chroma_tables.h"

namespace xel::nrparams {

namespace {

// Group 20: fixed tuning. Its two sets are equal.
constexpr ChromaTable kGroup20 = [] {
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {18, 2032}});

  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.preSmooth = runs({{0, 1}, {16, 0}});
  c.radiusH = runs({{0, 6}, {16, 4}});
  c.replaceRejected = runs({{0, 0}, {8, 1}});
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 133, 200, 300, 400, 525, 650, 725, 800, 800, 800, 1520, 2240, 3136};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  l8.detailCurve = runs({{0, kDetailStandard}, {10, kDetailSoftStart}, {12, kDetailFlatHigh}, {16, kDetailStandard}});
  l8.radiusH = runs({{0, 6}, {16, 4}});
  l8.replaceRejected = runs({{0, 0}, {9, 1}});
  l8.rawCentre = runs({{0, 0}, {12, 1}});
  l8.strength = {132, 132, 132, 132, 132, 132,  132,  132,  141,  150, 200,
                 250, 438, 625, 788, 950, 1350, 1750, 2051, 2352, 3293};
  l8.greenShift = runs({{0, 2}, {9, 0}});
  l8.gradGain = runs({{0, 0}, {4, 30}, {10, 8}, {12, 7}});
  l8.lapGain = runs({{0, 30}, {10, 8}, {12, 7}});
  l8.gradShift = runs({{0, 1}, {4, 0}, {16, 2}});
  l8.lapShift = runs({{0, 0}, {16, 2}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {8, 370}, {10, 740}, {12, 1480}, {18, 2072}, {20, 2901}});
  l8.gradThresholdShift = runs({{0, 0}, {17, 1}, {18, 2}, {19, 1}});
  l8.lapThresholdShift = all(0);
  t.split({8, 4, 4, TwinWord::kBgGradShift, 1});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  l4.detailCurve = runs({{0, kDetailStandard}, {10, kDetailSoftStart}, {12, kDetailLowStart}, {16, kDetailStandard}});
  l4.replaceRejected = runs({{0, 0}, {16, 1}});
  l4.strength = {264, 264, 264, 264,  264,  264,  264,  264,  282,  300, 450,
                 600, 750, 900, 1050, 1200, 1720, 2240, 2958, 3675, 5145};
  l4.greenShift = runs({{0, 1}, {9, 0}});
  l4.gradGain = runs({{0, 0}, {4, 20}, {10, 8}, {12, 7}});
  l4.lapGain = runs({{0, 20}, {10, 8}, {12, 7}});
  l4.gradShift = runs({{0, 1}, {4, 0}, {12, 2}});
  l4.lapShift = runs({{0, 0}, {12, 2}});
  l4.gradThreshold = runs({{0, 380}, {10, 760}, {16, 1024}, {17, 760}, {18, 3040}, {19, 4000}, {20, 4256}});
  l4.lapThreshold = runs({{0, 380}, {10, 760}, {18, 3040}, {20, 4256}});
  l4.gradThresholdShift = runs({{0, 0}, {16, 1}, {17, 3}, {18, 2}, {19, 1}});
  l4.lapThresholdShift = all(0);

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  l2.detailCurve = l4.detailCurve;
  l2.strength = {10, 10, 11, 12, 15, 19, 30, 41, 55, 69, 88, 106, 136, 165, 208, 250, 379, 508, 1024, 1540, 2156};
  l2.greenShift = runs({{0, 1}, {9, 0}});
  l2.gradGain = runs({{0, 0}, {4, 17}, {10, 4}});
  l2.lapGain = runs({{0, 17}, {10, 4}});
  l2.gradShift = runs({{0, 1}, {4, 3}, {10, 2}, {12, 1}});
  l2.lapShift = runs({{0, 0}, {4, 3}, {10, 2}, {12, 1}});
  l2.gradThreshold = runs({{0, 50}, {10, 199}, {17, 300}, {18, 1592}, {20, 2229}});
  l2.lapThreshold = runs({{0, 50}, {10, 199}, {18, 1592}, {20, 2229}});
  l2.gradThresholdShift = runs({{0, 5}, {19, 6}});
  l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.detailCurve = runs({{0, kDetailStandard}, {10, kDetailFlatHigh}});
  l1.redPercent = runs({{0, 100}, {1, 60}});
  l1.greenPercent = l1.bluePercent = runs({{0, 100}, {1, 80}});
  l1.strength = {0, 10, 23, 25, 31, 40, 62, 83, 107, 131, 156, 181, 216, 250, 290, 330, 463, 595, 1337, 2079, 2911};
  l1.greenShift = runs({{0, 4}, {9, 0}});
  l1.gradGain = runs({{0, 0}, {2, 18}, {10, 3}, {16, 0}});
  l1.lapGain = runs({{0, 18}, {10, 3}, {16, 0}});
  l1.gradShift = l1.lapShift = runs({{0, 1}, {2, 3}, {10, 2}, {16, 1}});
  l1.lapShift[0] = l1.lapShift[1] = 0;
  l1.gradThreshold = l1.lapThreshold =
      runs({{0, 35}, {8, 50}, {10, 70}, {12, 100}, {14, 140}, {16, 200}, {18, 2240}, {20, 3136}});
  l1.gradThresholdShift = l1.lapThresholdShift = all(6);
  t.split({1, 16, 20, TwinWord::kBgGradShift, 2});
  t.split({1, 16, 20, TwinWord::kBgLapShift, 2});

  for (uint32_t level : {8u, 4u, 2u, 1u}) t.level(level).spare = all(0);
  return t;
}();

// The default group: fixed tuning, group 20 with the green-gradient weight and the level-8 rejection
// switch one step earlier, pre-smoothing at full resolution, and its own lowest steps.
constexpr ChromaTable kGroup29 = [] {
  ChromaTable t = kGroup20;
  t.storedOffset = runs({{0, 512}, {17, 2048}});
  t.level8.replaceRejected = runs({{0, 0}, {8, 1}});
  t.level8.greenShift = runs({{0, 2}, {8, 0}});
  t.level4.greenShift = runs({{0, 1}, {8, 0}});
  t.level2.greenShift = runs({{0, 1}, {8, 0}});
  t.level2.strength[2] = t.level2.strength[3] = 10;
  t.split({2, 6, 6, TwinWord::kBgGradGain, 0});
  ChromaLevel& l1 = t.level1;
  l1.preSmooth = all(1);
  l1.greenShift = runs({{0, 4}, {8, 0}});
  l1.strength[1] = l1.strength[2] = l1.strength[3] = 21;
  l1.gradGain = runs({{0, 0}, {4, 18}, {10, 3}, {16, 0}});
  l1.gradShift = runs({{0, 1}, {4, 3}, {10, 2}, {16, 1}});
  l1.lapShift = runs({{0, 0}, {4, 3}, {10, 2}, {16, 1}});
  return t;
}();

}  // namespace

const ChromaTable* Family15Table(TableId id) {
  switch (id.group) {
    case ModelGroup::k20:
      return &kGroup20;
    case ModelGroup::k29:
      return &kGroup29;
    default:
      return nullptr;
  }
}

}  // namespace xel::nrparams
