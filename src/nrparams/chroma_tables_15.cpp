// Chroma tables of the family around group 15: groups 11, 14, 15, 16, 19 and 20, and the default group,
// which is group 20 with a few rows changed.
#include "nrparams/chroma_tables.h"

namespace xel::nrparams {

namespace {

// Group 14: fixed tuning. The alternate set makes the primary set's changes at higher steps and its
// strength rises far more slowly; the primary set's percentages dip over steps 13 to 16 at levels 4
// and 2.
constexpr ChromaTable kGroup14 = [] {
  // The lambda is called on the spot and, as the initialiser of a constexpr object, runs at
  // compile time, so the finished table is a plain constant. The empty braces value-initialise the
  // table first, which gives members not set below a defined value. No split call follows for this
  // group, unlike groups 15, 19 and 20.
  ChromaTable t{};
  // A runs list holds pairs of first step and value. A value lasts until the step before the next
  // pair, and the last one lasts to step 20, so steps 0 to 16 get 512 here and steps 17 to 20 get
  // 2032. Moving one pair therefore changes the length of two runs.
  t.storedOffset = runs({{0, 512}, {17, 2032}});

  // The chained assignment first replaces the whole level with its base values, then binds the
  // reference to the member inside the table, so the edits below land in the table itself. It has
  // to precede the overrides, which it would otherwise wipe out. Rows not mentioned below keep
  // what BaseLevel supplied.
  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.preSmooth = runs({{0, 1}, {17, 0}});
  c.radiusH = runs({{0, 6}, {17, 4}});
  c.replaceRejected = runs({{0, 0}, {7, 1}});
  c.redPercent = runs({{0, 60}, {18, 30}});
  c.bluePercent = runs({{0, 80}, {18, 40}});
  // Strengths are listed step by step rather than as runs: 21 values whose index is the step, so
  // step 6 is 133 and step 18 is 2986.
  c.strength = {66, 66, 66, 66, 66, 66, 133, 200, 300, 400, 525, 587, 650, 687, 725, 762, 800, 800, 2986, 3583, 4095};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  // Several level-8 rows turn at the same steps as this curve, here and in the other groups. Where
  // the curve becomes kDetailSoftStart (step 8) the gains drop to 8 and the thresholds become 740;
  // where it becomes kDetailFlatHigh (step 10) the gains drop to 7, the thresholds become 1480 and
  // rawCentre switches on. Move these rows together. rawCentre stays on when the curve returns to
  // standard at step 17.
  l8.detailCurve = runs({{0, kDetailStandard}, {8, kDetailSoftStart}, {10, kDetailFlatHigh}, {17, kDetailStandard}});
  l8.radiusH = runs({{0, 6}, {17, 4}});
  l8.replaceRejected = runs({{0, 0}, {7, 1}});
  l8.rawCentre = runs({{0, 0}, {10, 1}});
  l8.strength = {132, 132, 132, 132,  132,  132,  141,  150,  200,  250, 437,
                 531, 625, 825, 1025, 1225, 1425, 2625, 4095, 4095, 4095};
  l8.greenShift = runs({{0, 2}, {7, 0}});
  // The gradient gain is 0 at the lowest steps, where lapGain already works at its full 30. From
  // step 2 on the two rows hold the same numbers, so a change to one of the later values normally
  // belongs in both.
  l8.gradGain = runs({{0, 0}, {2, 30}, {8, 8}, {10, 7}});
  l8.lapGain = runs({{0, 30}, {8, 8}, {10, 7}});
  l8.gradShift = runs({{0, 1}, {2, 0}, {16, 2}, {17, 4}});
  l8.lapShift = runs({{0, 0}, {17, 2}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {7, 370}, {8, 740}, {10, 1480}, {18, 2072}});
  l8.gradThresholdShift = runs({{0, 0}, {16, 1}, {18, 2}});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  l4.detailCurve = runs({{0, kDetailStandard}, {8, kDetailSoftStart}, {10, kDetailLowStart}, {17, kDetailStandard}});
  l4.replaceRejected = runs({{0, 0}, {17, 1}});
  // Over steps 13 to 16 red goes from 60 to its half in four equal parts of 7.5, cut to whole
  // numbers: 52, 45, 37, 30. Blue goes from 80 to 40 in parts of 10. The pair at step 17 ends the
  // dip; without it the halved value would run on to the next pair.
  l4.redPercent = runs({{0, 60}, {13, 52}, {14, 45}, {15, 37}, {16, 30}, {17, 60}, {18, 140}});
  l4.bluePercent = runs({{0, 80}, {13, 70}, {14, 60}, {15, 50}, {16, 40}, {17, 80}, {18, 160}});
  l4.strength = {264, 264, 264,  264,  264,  264,  282,  300,  450,  600, 750,
                 825, 900, 1575, 2250, 2925, 3600, 3600, 3675, 4095, 4095};
  l4.greenShift = runs({{0, 1}, {7, 0}});
  l4.gradGain = runs({{0, 0}, {2, 20}, {8, 8}, {10, 7}});
  l4.lapGain = runs({{0, 20}, {8, 8}, {10, 7}});
  l4.gradShift = runs({{0, 1}, {2, 0}, {10, 2}, {16, 5}});
  l4.lapShift = runs({{0, 0}, {10, 2}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {8, 760}, {17, 3040}, {18, 4095}});
  l4.gradThresholdShift = runs({{0, 0}, {16, 1}, {18, 2}});

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  // The row is copied as it stands now, so level 4 must already have its curve at this point, and
  // a later edit to level 4 would not carry over.
  l2.detailCurve = l4.detailCurve;
  // The same halving starts here from 140: 122, 105, 87, 70, in parts of 17.5 cut to whole
  // numbers. Red then holds 70 through step 17, because its next pair starts at 18.
  l2.redPercent =
      runs({{0, 60}, {6, 80}, {7, 100}, {8, 120}, {9, 140}, {13, 122}, {14, 105}, {15, 87}, {16, 70}, {18, 140}});
  l2.bluePercent = runs({{0, 80}, {13, 70}, {14, 60}, {15, 50}, {16, 40}, {17, 80}});
  l2.strength = {10, 10, 14, 19, 30, 41, 55, 69, 87, 106, 135, 150, 165, 248, 332, 416, 500, 678, 1540, 1848, 2218};
  l2.greenShift = runs({{0, 1}, {7, 0}});
  l2.gradGain = runs({{0, 0}, {2, 17}, {8, 4}});
  l2.lapGain = runs({{0, 17}, {8, 4}});
  l2.gradShift = runs({{0, 1}, {2, 3}, {8, 2}, {10, 1}, {16, 5}});
  l2.lapShift = runs({{0, 0}, {2, 3}, {8, 2}, {10, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {8, 199}, {18, 1592}});
  l2.gradThresholdShift = l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.detailCurve = runs({{0, kDetailStandard}, {8, kDetailFlatHigh}});
  l1.preSmooth = all(1);
  l1.redPercent = runs({{0, 60}, {6, 80}, {7, 100}, {8, 120}, {9, 140}, {18, 100}});
  l1.bluePercent = runs({{0, 80}, {17, 120}});
  l1.strength = {0, 21, 30, 40, 61, 83, 107, 131, 156, 181, 215, 232, 250, 270, 290, 310, 330, 595, 2079, 2400, 2880};
  l1.greenShift = runs({{0, 4}, {7, 0}});
  l1.gradGain = runs({{0, 0}, {2, 18}, {8, 3}});
  l1.lapGain = runs({{0, 18}, {8, 3}});
  l1.gradShift = runs({{0, 1}, {2, 3}, {8, 2}, {17, 6}});
  l1.lapShift = runs({{0, 0}, {2, 3}, {8, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {7, 50}, {8, 70}, {10, 100}, {14, 140}, {17, 200}, {18, 2240}});
  l1.gradThresholdShift = l1.lapThresholdShift = all(6);

  // This comes after the BaseLevel assignments because each of those replaces a whole level, spare
  // included. Level 16 is not in the list and keeps its base value.
  for (uint32_t level : {8u, 4u, 2u, 1u}) t.level(level).spare = all(0);
  return t;
}();

constexpr ChromaTable kGroup14Alt = [] {
  // Starting from a copy means that a row not reassigned below is the primary set's, for example
  // the constant threshold shifts of levels 2 and 1. A change to such a row in kGroup14 changes
  // both sets, as would a split entry added there, since splitCount is not reset here.
  ChromaTable t = kGroup14;
  t.storedOffset = all(512);

  ChromaLevel& c = t.level16;
  c.preSmooth = all(1);
  c.radiusH = all(6);
  c.replaceRejected = runs({{0, 0}, {8, 1}});
  c.redPercent = all(60);
  c.bluePercent = all(80);
  // The climb takes two steps where the primary set takes one: the primary values 66, 133, 200,
  // 300, 400, 525 of steps 5 to 10 appear here at steps 6, 8, 10, 12, 14 and 16. The steps between
  // hold the midpoint, rounded down, such as 99 between 66 and 133.
  c.strength = {66, 66, 66, 66, 66, 66, 66, 99, 133, 166, 200, 250, 300, 350, 400, 462, 525, 587, 650, 700, 800};

  ChromaLevel& l8 = t.level8;
  l8.detailCurve = runs({{0, kDetailStandard}, {11, kDetailSoftStart}, {16, kDetailFlatHigh}});
  l8.radiusH = all(6);
  l8.replaceRejected = runs({{0, 0}, {8, 1}});
  l8.rawCentre = runs({{0, 0}, {16, 1}});
  l8.strength = {132, 132, 132, 132, 132, 132, 132, 136, 141, 145, 150,
                 175, 200, 225, 250, 343, 437, 531, 625, 700, 840};
  l8.greenShift = runs({{0, 2}, {8, 0}});
  l8.gradGain = runs({{0, 0}, {2, 30}, {11, 8}, {16, 7}});
  l8.lapGain = runs({{0, 30}, {11, 8}, {16, 7}});
  l8.gradShift = runs({{0, 1}, {2, 0}});
  l8.lapShift = all(0);
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {8, 370}, {11, 740}, {16, 1480}});
  // The copied row rises to 1 at step 16 and to 2 at step 18. It has to be cleared because the
  // thresholds above stay at 1480 to the end in this set.
  l8.gradThresholdShift = all(0);

  ChromaLevel& l4 = t.level4;
  l4.detailCurve = runs({{0, kDetailStandard}, {11, kDetailSoftStart}, {16, kDetailLowStart}});
  l4.replaceRejected = all(0);
  l4.redPercent = all(60);
  l4.bluePercent = all(80);
  l4.strength = {264, 264, 264, 264, 264, 264, 264, 273, 282,  291, 300,
                 375, 450, 525, 600, 675, 750, 825, 900, 1000, 1200};
  l4.greenShift = runs({{0, 1}, {8, 0}});
  l4.gradGain = runs({{0, 0}, {2, 20}, {11, 8}, {16, 7}});
  l4.lapGain = runs({{0, 20}, {11, 8}, {16, 7}});
  l4.gradShift = runs({{0, 1}, {2, 0}, {16, 2}});
  l4.lapShift = runs({{0, 0}, {16, 2}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {11, 760}});
  l4.gradThresholdShift = all(0);

  ChromaLevel& l2 = t.level2;
  // The copy of kGroup14 brought along the primary set's level-2 curve, and changing level 4 does
  // not reach it, so the row has to be assigned again.
  l2.detailCurve = l4.detailCurve;
  // Red climbs from 60 to 140 by 10 a step, where the primary set climbs by 20. It passes 80, 100,
  // 120 and 140 at steps 8, 10, 12 and 14 instead of 6, 7, 8 and 9.
  l2.redPercent = runs({{0, 60}, {7, 70}, {8, 80}, {9, 90}, {10, 100}, {11, 110}, {12, 120}, {13, 130}, {14, 140}});
  l2.bluePercent = all(80);
  l2.strength = {10, 10, 14, 19, 30, 35, 41, 48, 55, 62, 69, 78, 87, 96, 106, 120, 135, 150, 165, 200, 240};
  l2.greenShift = runs({{0, 1}, {8, 0}});
  l2.gradGain = runs({{0, 0}, {2, 17}, {11, 4}});
  l2.lapGain = runs({{0, 17}, {11, 4}});
  l2.gradShift = runs({{0, 1}, {2, 3}, {11, 2}, {16, 1}});
  l2.lapShift = runs({{0, 0}, {2, 3}, {11, 2}, {16, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {11, 199}});

  ChromaLevel& l1 = t.level1;
  l1.detailCurve = runs({{0, kDetailStandard}, {11, kDetailFlatHigh}});
  l1.redPercent = l2.redPercent;
  l1.bluePercent = all(80);
  l1.strength = {0, 21, 30, 40, 61, 72, 83, 95, 107, 119, 131, 143, 156, 168, 181, 198, 215, 232, 250, 300, 450};
  l1.greenShift = runs({{0, 4}, {8, 0}});
  l1.gradGain = runs({{0, 0}, {2, 18}, {11, 3}});
  l1.lapGain = runs({{0, 18}, {11, 3}});
  l1.gradShift = runs({{0, 1}, {2, 3}, {11, 2}});
  l1.lapShift = runs({{0, 0}, {2, 3}, {11, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {8, 50}, {11, 70}, {16, 100}});
  return t;
}();

// Group 15: fixed tuning. The primary set changes character from step 17 and its strengths jump at
// step 18; the alternate set rises slowly above step 10, passing the primary values of steps 10 to 14
// at half the pace.
constexpr ChromaTable kGroup15 = [] {
  // This table is also the primary set of group 11 and the start of both group 16 sets and the
  // alternates of groups 11 and 15. An edit here reaches those tables wherever they do not
  // override the row.
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {17, 2032}});

  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.preSmooth = runs({{0, 1}, {17, 0}});
  c.radiusH = runs({{0, 6}, {17, 4}});
  c.replaceRejected = runs({{0, 0}, {9, 1}});
  // At the top, steps 19 and 20 are the step 18 value times 1.2 and 1.4: 2240 gives 2688 and 3136.
  // The strengths of levels 8, 2 and 1 follow the same rule after rounding, as do their thresholds
  // at those steps.
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 66, 133, 200, 300, 400, 525, 650, 725, 800, 800, 2240, 2688, 3136};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  l8.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {13, kDetailFlatHigh}, {17, kDetailStandard}});
  l8.radiusH = runs({{0, 6}, {17, 4}});
  l8.replaceRejected = runs({{0, 0}, {9, 1}});
  l8.rawCentre = runs({{0, 0}, {13, 1}});
  l8.strength = {132, 132, 132, 132, 132, 132, 132,  132,  132,  141, 150,
                 200, 250, 437, 625, 787, 950, 1750, 2352, 2822, 3293};
  l8.greenShift = runs({{0, 2}, {9, 0}});
  l8.gradGain = runs({{0, 0}, {6, 30}, {12, 8}, {13, 7}});
  l8.lapGain = runs({{0, 30}, {12, 8}, {13, 7}});
  l8.gradShift = runs({{0, 1}, {6, 0}, {17, 4}});
  l8.lapShift = runs({{0, 0}, {17, 2}});
  l8.gradThreshold = l8.lapThreshold =
      runs({{0, 300}, {9, 370}, {12, 740}, {13, 1480}, {18, 2072}, {19, 2486}, {20, 2901}});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  l4.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {13, kDetailLowStart}, {17, kDetailStandard}});
  l4.replaceRejected = runs({{0, 0}, {17, 1}});
  // Step 20 is 3675 times 1.4, while step 19 is a value of its own, 3800. The 5145 shows that a
  // strength may exceed 4095, so it needs at least 13 bits wherever it is stored.
  l4.strength = {264, 264, 264, 264, 264,  264,  264,  264,  264,  282, 300,
                 450, 600, 750, 900, 1050, 1200, 2240, 3675, 3800, 5145};
  l4.greenShift = runs({{0, 1}, {9, 0}});
  l4.gradGain = runs({{0, 0}, {6, 20}, {12, 8}, {13, 7}});
  l4.lapGain = runs({{0, 20}, {12, 8}, {13, 7}});
  l4.gradShift = runs({{0, 1}, {6, 0}, {12, 1}, {13, 2}, {17, 5}});
  l4.lapShift = runs({{0, 0}, {12, 1}, {13, 2}});
  // The factor 1.2 gives 3648 at step 19, but 1.4 would give 4256 at step 20, and the row holds
  // 4095 there instead.
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {12, 760}, {18, 3040}, {19, 3648}, {20, 4095}});
  // A split entry gives the level, the first and last step, the word and its differing value. This
  // one covers level 4 at step 12 alone, the single step at which the gradShift row holds 1, and
  // supplies 0. The next entry does the same for lapShift. Moving that one-step run means moving
  // both entries too.
  t.split({4, 12, 12, TwinWord::kBgGradShift, 0});
  t.split({4, 12, 12, TwinWord::kBgLapShift, 0});

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  l2.detailCurve = l4.detailCurve;
  l2.strength = {10, 10, 11, 12, 13, 14, 19, 30, 41, 55, 69, 87, 106, 135, 165, 207, 250, 508, 1540, 1848, 2156};
  l2.greenShift = runs({{0, 1}, {9, 0}});
  l2.gradGain = runs({{0, 0}, {6, 17}, {12, 4}});
  l2.lapGain = runs({{0, 17}, {12, 4}});
  l2.gradShift = runs({{0, 1}, {6, 3}, {12, 2}, {14, 1}, {17, 5}});
  l2.lapShift = runs({{0, 0}, {5, 3}, {12, 2}, {14, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {12, 199}, {18, 1592}, {19, 1910}, {20, 2229}});
  l2.gradThresholdShift = l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.detailCurve = runs({{0, kDetailStandard}, {12, kDetailFlatHigh}});
  l1.strength = {0, 21, 23, 26, 28, 30, 40, 61, 83, 107, 131, 156, 181, 215, 250, 290, 330, 595, 2079, 2495, 2911};
  l1.greenShift = runs({{0, 4}, {9, 0}});
  l1.gradGain = runs({{0, 0}, {5, 18}, {12, 3}, {17, 0}});
  l1.lapGain = runs({{0, 18}, {12, 3}, {17, 0}});
  l1.gradShift = runs({{0, 1}, {5, 3}, {12, 2}, {17, 1}});
  l1.lapShift = runs({{0, 0}, {5, 3}, {12, 2}, {17, 1}});
  l1.gradThreshold = l1.lapThreshold =
      runs({{0, 35}, {9, 50}, {12, 70}, {13, 100}, {15, 140}, {17, 200}, {18, 2240}, {19, 2688}, {20, 3136}});
  l1.gradThresholdShift = l1.lapThresholdShift = all(6);
  // These entries cover the run from step 17 to the end, where both level-1 shifts are 1, and
  // supply 2. Their first step has to follow the start of that run.
  t.split({1, 17, 20, TwinWord::kBgGradShift, 2});
  t.split({1, 17, 20, TwinWord::kBgLapShift, 2});

  for (uint32_t level : {8u, 4u, 2u, 1u}) t.level(level).spare = all(0);
  return t;
}();

constexpr ChromaTable kGroup15Alt = [] {
  ChromaTable t = kGroup15;
  t.storedOffset = all(512);
  // The copied split entries describe the primary set's shift runs, which are replaced below.
  // Resetting the count drops them; otherwise this set would carry exceptions for runs it no
  // longer has.
  t.splitCount = 0;

  ChromaLevel& c = t.level16;
  c.preSmooth = all(1);
  c.radiusH = all(6);
  c.replaceRejected = runs({{0, 0}, {10, 1}});
  // From step 10 to step 18 the row covers the primary steps 10 to 14: 200, 300, 400, 525 and 650
  // sit at steps 10, 12, 14, 16 and 18. The odd steps are midpoints rounded down, so 400 and 525
  // give 462 at step 15. The other levels are built the same way over these steps.
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 66, 133, 200, 250, 300, 350, 400, 462, 525, 587, 650, 700, 750};

  ChromaLevel& l8 = t.level8;
  l8.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {16, kDetailFlatHigh}});
  l8.radiusH = all(6);
  l8.replaceRejected = runs({{0, 0}, {10, 1}});
  l8.rawCentre = runs({{0, 0}, {16, 1}});
  l8.strength = {132, 132, 132, 132, 132, 132, 132, 132, 132, 141, 150,
                 175, 200, 225, 250, 343, 437, 531, 625, 700, 800};
  l8.greenShift = runs({{0, 2}, {10, 0}});
  l8.gradGain = runs({{0, 0}, {5, 30}, {12, 8}, {16, 7}});
  l8.lapGain = runs({{0, 30}, {12, 8}, {16, 7}});
  l8.gradShift = runs({{0, 1}, {5, 0}});
  l8.lapShift = all(0);
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {10, 370}, {12, 740}, {16, 1480}});

  ChromaLevel& l4 = t.level4;
  // The colour curve and the blue percentage of steps 12 to 14 are the table's own.
  l4.sigmaCurves = runs({{0, kSigmaStandard},
                         {12, kSigmaStandardWarm},
                         {13, kSigmaStandardCool},
                         {14, kSigmaStandardWarm},
                         {15, kSigmaStandard}});
  // The percentage changes at the same steps as the colour curve above and returns to 80 at step
  // 15, so the two rows have to be moved together.
  l4.bluePercent = runs({{0, 80}, {12, 72}, {13, 65}, {14, 72}, {15, 80}});
  l4.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {16, kDetailLowStart}});
  l4.replaceRejected = all(0);
  l4.strength = {264, 264, 264, 264, 264, 264, 264, 264, 264,  282, 300,
                 375, 450, 525, 600, 675, 750, 825, 900, 1000, 1100};
  l4.greenShift = runs({{0, 1}, {10, 0}});
  l4.gradGain = runs({{0, 0}, {5, 20}, {12, 8}, {16, 7}});
  l4.lapGain = runs({{0, 20}, {12, 8}, {16, 7}});
  l4.gradShift = runs({{0, 1}, {5, 0}, {16, 2}});
  l4.lapShift = runs({{0, 0}, {16, 2}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {12, 760}});

  ChromaLevel& l2 = t.level2;
  l2.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {16, kDetailLowStart}});
  l2.strength = {10, 10, 11, 12, 13, 14, 19, 30, 41, 55, 69, 78, 87, 96, 106, 120, 135, 150, 165, 180, 250};
  l2.greenShift = runs({{0, 1}, {10, 0}});
  l2.gradGain = runs({{0, 0}, {5, 17}, {12, 4}});
  l2.lapGain = runs({{0, 17}, {12, 4}});
  l2.gradShift = runs({{0, 1}, {5, 3}, {12, 2}, {16, 1}});
  l2.lapShift = runs({{0, 0}, {5, 3}, {12, 2}, {16, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {12, 199}});

  // The detail curve is not assigned for this level, because the copied row already turns to
  // kDetailFlatHigh at step 12, where this set's gains and thresholds change as well.
  ChromaLevel& l1 = t.level1;
  l1.strength = {0, 21, 23, 26, 28, 30, 40, 61, 83, 107, 131, 143, 156, 168, 181, 198, 215, 232, 250, 300, 400};
  l1.greenShift = runs({{0, 4}, {10, 0}});
  l1.gradGain = runs({{0, 0}, {5, 18}, {12, 3}});
  l1.lapGain = runs({{0, 18}, {12, 3}});
  l1.gradShift = runs({{0, 1}, {5, 3}, {12, 2}});
  l1.lapShift = runs({{0, 0}, {5, 3}, {12, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {10, 50}, {12, 70}, {16, 100}});
  return t;
}();

// Group 11: fixed tuning, group 15's but for one strength of the alternate set's finest middle level.
constexpr ChromaTable kGroup11Alt = [] {
  ChromaTable t = kGroup15Alt;
  // Only the last step differs, 200 instead of 250. The change also passes into group 16's
  // alternate set, which is copied from this table.
  t.level2.strength[20] = 200;
  return t;
}();

// Group 16: fixed tuning, group 11's with the Bayer planes pre-smoothed at full resolution and the
// alternate set's level-4 colour curves and blue percentage at their level values throughout.
constexpr ChromaTable kGroup16 = [] {
  // Group 11's primary set is kGroup15 itself, so that table is the one copied here, split entries
  // included.
  ChromaTable t = kGroup15;
  t.level1.preSmooth = all(1);
  return t;
}();
constexpr ChromaTable kGroup16Alt = [] {
  // The copy brings the level-2 strength of 200 at step 20 and an empty split list.
  ChromaTable t = kGroup11Alt;
  t.level1.preSmooth = all(1);
  // This row and the next cancel the runs at steps 12 to 14 that were inherited by way of group
  // 15's alternate set.
  t.level4.sigmaCurves = all(kSigmaStandard);
  t.level4.bluePercent = all(80);
  return t;
}();

// Group 19: fixed tuning. The primary set's strength rises steeply over the top steps (at the coarsest
// level it falls once, from step 17 to 18); the alternate set is close to group 16's a step later.
constexpr ChromaTable kGroup19 = [] {
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {18, 2032}});

  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.preSmooth = runs({{0, 1}, {18, 0}});
  c.radiusH = runs({{0, 6}, {18, 4}});
  c.replaceRejected = runs({{0, 0}, {9, 1}});
  // The fall at step 18 comes from how the top is put together. Step 17 is step 16 times 1.2, here
  // 800 to 960, while steps 18 and 19 take group 15's values of steps 17 and 18, here 800 and
  // 2240. The other levels follow the same scheme, but their next value is higher, so they keep
  // rising: level 8 goes 950, 1140, 1750, 2352.
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 66, 133, 200, 300, 400, 525, 650, 725, 800, 960, 800, 2240, 2960};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  l8.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {13, kDetailFlatHigh}, {18, kDetailStandard}});
  l8.radiusH = runs({{0, 6}, {18, 4}});
  l8.redPercent = runs({{0, 40}, {18, 50}});
  l8.replaceRejected = runs({{0, 0}, {9, 1}});
  l8.rawCentre = runs({{0, 0}, {13, 1}});
  l8.strength = {132, 132, 132, 132, 132, 132, 132,  132,  132,  141, 150,
                 200, 250, 437, 625, 787, 950, 1140, 1750, 2352, 2653};
  l8.greenShift = runs({{0, 2}, {9, 0}});
  l8.gradGain = runs({{0, 0}, {9, 30}, {12, 8}, {13, 7}});
  l8.lapGain = runs({{0, 30}, {12, 8}, {13, 7}});
  l8.gradShift = runs({{0, 1}, {9, 0}, {18, 2}});
  l8.lapShift = runs({{0, 0}, {18, 2}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {9, 370}, {12, 740}, {13, 1480}, {19, 2072}});
  // The shift becomes 2 at step 19, the same step at which the threshold goes from 1480 to 2072.
  // Level 4 pairs its two rows in the same way, so keep their last runs aligned.
  l8.gradThresholdShift = runs({{0, 0}, {19, 2}});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  l4.detailCurve = runs({{0, kDetailStandard}, {12, kDetailSoftStart}, {13, kDetailLowStart}, {18, kDetailStandard}});
  l4.redPercent = runs({{0, 40}, {13, 45}, {14, 50}});
  l4.replaceRejected = runs({{0, 0}, {18, 1}});
  l4.strength = {264, 264, 264, 264, 264,  264,  264,  264,  264,  282, 300,
                 450, 600, 750, 900, 1050, 1200, 1440, 2240, 3675, 4393};
  l4.greenShift = runs({{0, 1}, {9, 0}});
  l4.gradGain = runs({{0, 0}, {9, 20}, {12, 8}, {13, 7}});
  l4.lapGain = runs({{0, 20}, {12, 8}, {13, 7}});
  l4.gradShift = runs({{0, 1}, {9, 0}, {13, 2}});
  l4.lapShift = runs({{0, 0}, {13, 2}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {12, 760}, {19, 3040}});
  l4.gradThresholdShift = runs({{0, 0}, {19, 2}});

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  l2.detailCurve = l4.detailCurve;
  l2.redPercent = runs({{0, 40}, {9, 45}, {10, 50}});
  l2.strength = {10, 10, 10, 10, 10, 14, 19, 30, 41, 55, 69, 87, 106, 135, 165, 203, 242, 290, 508, 1540, 2056};
  l2.greenShift = runs({{0, 1}, {9, 0}});
  l2.gradGain = runs({{0, 0}, {9, 17}, {12, 4}});
  l2.lapGain = runs({{0, 17}, {12, 4}});
  l2.gradShift = runs({{0, 1}, {9, 3}, {12, 2}, {13, 1}});
  l2.lapShift = runs({{0, 0}, {5, 3}, {12, 2}, {13, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {12, 199}, {19, 1592}});
  l2.gradThresholdShift = l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.detailCurve = runs({{0, kDetailStandard}, {12, kDetailFlatHigh}});
  l1.preSmooth = all(1);
  l1.redPercent = runs({{0, 30}, {3, 35}, {4, 40}, {9, 50}, {10, 60}});
  l1.strength = {0, 14, 18, 22, 26, 30, 40, 61, 83, 107, 131, 156, 181, 215, 250, 290, 330, 396, 595, 2079, 2821};
  l1.greenShift = runs({{0, 4}, {9, 0}});
  l1.gradGain = runs({{0, 0}, {9, 18}, {12, 3}, {18, 0}});
  l1.lapGain = runs({{0, 18}, {12, 3}, {18, 0}});
  l1.gradShift = runs({{0, 1}, {9, 3}, {12, 2}, {18, 1}});
  l1.lapShift = runs({{0, 0}, {5, 3}, {12, 2}, {18, 1}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {9, 50}, {12, 70}, {13, 100}, {15, 140}, {18, 200}, {19, 2240}});
  l1.gradThresholdShift = l1.lapThresholdShift = all(6);
  // The range starts at 18, a step later than in group 15, because the run of 1 in both shift rows
  // starts there.
  t.split({1, 18, 20, TwinWord::kBgGradShift, 2});
  t.split({1, 18, 20, TwinWord::kBgLapShift, 2});

  for (uint32_t level : {8u, 4u, 2u, 1u}) t.level(level).spare = all(0);
  return t;
}();

constexpr ChromaTable kGroup19Alt = [] {
  ChromaTable t = kGroup19;
  t.storedOffset = all(512);
  // As in group 15, the copied entries belong to shift runs that are replaced below, so they are
  // dropped through the count.
  t.splitCount = 0;

  ChromaLevel& c = t.level16;
  c.preSmooth = all(1);
  c.radiusH = all(6);
  c.replaceRejected = runs({{0, 0}, {11, 1}});
  // From step 6 to step 19 the strengths are group 15's alternate values moved one step up: 133 is
  // reached at step 10 instead of 9. Step 20 is step 19 times 1.2, here 650 to 780. This holds at
  // the other levels too; the lowest steps of levels 2 and 1 have their own values.
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 133, 200, 250, 300, 350, 400, 462, 525, 587, 650, 780};

  ChromaLevel& l8 = t.level8;
  l8.detailCurve = runs({{0, kDetailStandard}, {13, kDetailSoftStart}, {17, kDetailFlatHigh}});
  l8.radiusH = all(6);
  l8.redPercent = all(40);
  l8.replaceRejected = runs({{0, 0}, {11, 1}});
  l8.rawCentre = runs({{0, 0}, {17, 1}});
  l8.strength = {132, 132, 132, 132, 132, 132, 132, 132, 132, 132, 141,
                 150, 175, 200, 225, 250, 343, 437, 531, 625, 750};
  l8.greenShift = runs({{0, 2}, {11, 0}});
  l8.gradGain = runs({{0, 0}, {6, 30}, {13, 8}, {17, 7}});
  l8.lapGain = runs({{0, 30}, {13, 8}, {17, 7}});
  l8.gradShift = runs({{0, 1}, {6, 0}});
  l8.lapShift = all(0);
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {11, 370}, {13, 740}, {17, 1480}});
  l8.gradThresholdShift = all(0);

  ChromaLevel& l4 = t.level4;
  l4.detailCurve = runs({{0, kDetailStandard}, {13, kDetailSoftStart}, {17, kDetailLowStart}});
  // The primary set goes from 40 through 45 to 50 in two steps; here midpoints are put in between,
  // 42 and 47, rounded down, and the rise is complete at step 19.
  l4.redPercent = runs({{0, 40}, {16, 42}, {17, 45}, {18, 47}, {19, 50}});
  l4.replaceRejected = all(0);
  l4.strength = {264, 264, 264, 264, 264, 264, 264, 264, 264, 264, 282,
                 300, 375, 450, 525, 600, 675, 750, 825, 900, 1080};
  l4.greenShift = runs({{0, 1}, {11, 0}});
  l4.gradGain = runs({{0, 0}, {6, 20}, {13, 8}, {17, 7}});
  l4.lapGain = runs({{0, 20}, {13, 8}, {17, 7}});
  l4.gradShift = runs({{0, 1}, {6, 0}, {17, 2}});
  l4.lapShift = runs({{0, 0}, {17, 2}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {13, 760}});
  // The primary set raises this shift at step 19 together with its threshold. The threshold here
  // stays at 760, so the inherited rise has to be cleared, as it is for level 8.
  l4.gradThresholdShift = all(0);

  ChromaLevel& l2 = t.level2;
  l2.detailCurve = l4.detailCurve;
  l2.redPercent = runs({{0, 40}, {6, 45}, {7, 50}});
  l2.strength = {10, 10, 10, 10, 10, 10, 14, 19, 30, 41, 55, 69, 78, 87, 96, 106, 120, 135, 150, 165, 198};
  l2.greenShift = runs({{0, 1}, {11, 0}});
  l2.gradGain = runs({{0, 0}, {6, 17}, {13, 4}});
  l2.lapGain = runs({{0, 17}, {13, 4}});
  l2.gradShift = runs({{0, 1}, {6, 3}, {13, 2}, {17, 1}});
  l2.lapShift = runs({{0, 0}, {6, 3}, {13, 2}, {17, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {13, 199}});

  ChromaLevel& l1 = t.level1;
  l1.detailCurve = runs({{0, kDetailStandard}, {13, kDetailFlatHigh}});
  l1.redPercent = runs({{0, 30}, {1, 60}});
  l1.strength = {0, 10, 14, 18, 22, 26, 30, 40, 61, 83, 107, 131, 143, 156, 168, 181, 198, 215, 232, 250, 300};
  l1.greenShift = runs({{0, 4}, {11, 0}});
  l1.gradGain = runs({{0, 0}, {6, 18}, {13, 3}});
  l1.lapGain = runs({{0, 18}, {13, 3}});
  l1.gradShift = runs({{0, 1}, {6, 3}, {13, 2}});
  l1.lapShift = runs({{0, 0}, {6, 3}, {13, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {11, 50}, {13, 70}, {17, 100}});
  return t;
}();

// Group 20: fixed tuning. Its two sets are equal.
constexpr ChromaTable kGroup20 = [] {
  // The default group is copied from this table, so an edit here also changes that group in the
  // rows it does not override.
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {18, 2032}});

  ChromaLevel& c = t.level16 = BaseLevel(16);
  // The coarsest level changes its smoothing and radius at step 16, two steps before storedOffset
  // changes, so the two switches need not coincide.
  c.preSmooth = runs({{0, 1}, {16, 0}});
  c.radiusH = runs({{0, 6}, {16, 4}});
  c.replaceRejected = runs({{0, 0}, {8, 1}});
  // Steps 16 and 18 are midpoints of their neighbours, here and at the other levels, with halves
  // rounded up. Step 18 is 1520, halfway between 800 and 2240; at level 4, 2240 and 3675 give
  // 2958. If step 17 or 19 is changed, both neighbouring midpoints have to be worked out again as
  // needed.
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
  // The shift is not monotonic: 0 up to step 16, then 1, 2 and back to 1 for steps 19 and 20.
  // Without the last pair the value 2 would run on to the end.
  l8.gradThresholdShift = runs({{0, 0}, {17, 1}, {18, 2}, {19, 1}});
  l8.lapThresholdShift = all(0);
  // Step 4 is where the gradShift row drops from 1 to 0 and the gradient gain starts. The entry
  // supplies the earlier value 1 for that step alone, so it has to move with that start.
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
  // The gradient and Laplacian thresholds are written separately because they part at steps 16, 17
  // and 19. At step 17 the gradient value falls back from 1024 to 760 while its shift below goes
  // from 1 to 3. The two gradient rows change at the same steps from 16 to 19 and should be edited
  // as a pair.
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
  // The shared row above starts with 1, which is right for gradShift; lapShift differs from it at
  // steps 0 and 1 only. This line must follow the shared assignment, which would otherwise put the
  // 1 back.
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
  // Level 16 already switches at step 8 in the copied table, so the two levels now change at the
  // same step. The greenShift rows below also drop to 0 there, the step at which the copied
  // level-8 and level-1 thresholds have their first rise.
  t.level8.replaceRejected = runs({{0, 0}, {8, 1}});
  t.level8.greenShift = runs({{0, 2}, {8, 0}});
  t.level4.greenShift = runs({{0, 1}, {8, 0}});
  t.level2.greenShift = runs({{0, 1}, {8, 0}});
  // The copied values are 11 and 12. With both at 10 the row is flat over steps 0 to 3 and goes to
  // 15 at step 4.
  t.level2.strength[2] = t.level2.strength[3] = 10;
  // This is added to the three entries copied from group 20. Those still fit, since the level-8
  // row is untouched and the level-1 shift runs set below keep their start at step 16. The new
  // entry covers level 2 at step 6 alone, where the gradient gain row holds 17, and supplies 0.
  t.split({2, 6, 6, TwinWord::kBgGradGain, 0});
  ChromaLevel& l1 = t.level1;
  l1.preSmooth = all(1);
  l1.greenShift = runs({{0, 4}, {8, 0}});
  // This replaces 10, 23 and 25, so the row reads 0, 21, 21, 21, 31 and still does not fall at any
  // step.
  l1.strength[1] = l1.strength[2] = l1.strength[3] = 21;
  // The gradient gain starts at step 4 instead of 2, and both shift rows below move their change
  // to 3 to the same step. lapGain has no such start and is left as copied.
  l1.gradGain = runs({{0, 0}, {4, 18}, {10, 3}, {16, 0}});
  l1.gradShift = runs({{0, 1}, {4, 3}, {10, 2}, {16, 1}});
  l1.lapShift = runs({{0, 0}, {4, 3}, {10, 2}, {16, 1}});
  return t;
}();

}  // namespace

// The result points to a constant with static storage, so it stays valid for the whole run and the
// caller must not free it. A set other than kAlternate selects the primary table.
const ChromaTable* Family15Table(TableId id) {
  const bool alternate = id.set == TableSet::kAlternate;
  switch (id.group) {
    case ModelGroup::k11:
      // The primary set is shared with group 15, so comparing returned pointers cannot tell the
      // two groups apart.
      return alternate ? &kGroup11Alt : &kGroup15;
    case ModelGroup::k14:
      return alternate ? &kGroup14Alt : &kGroup14;
    case ModelGroup::k15:
      return alternate ? &kGroup15Alt : &kGroup15;
    case ModelGroup::k16:
      return alternate ? &kGroup16Alt : &kGroup16;
    case ModelGroup::k19:
      return alternate ? &kGroup19Alt : &kGroup19;
    case ModelGroup::k20:
      // The set is ignored here and for the default group, so both sets yield the same pointer.
      return &kGroup20;
    case ModelGroup::k29:
      return &kGroup29;
    default:
      // A group outside this family gives a null pointer, which the caller has to check before
      // using the table.
      return nullptr;
  }
}

}  // namespace xel::nrparams
