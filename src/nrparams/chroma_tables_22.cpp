// Chroma tables of the family around group 22 (which group 28's second member reads too): groups 22,
// 25 and 28.
#include "nrparams/chroma_tables.h"

namespace xel::nrparams {

namespace {

// Group 22: fixed tuning. Wide radii at the coarsest level, no green-split gain at full resolution
// above step 0, and a strength that reaches the largest mantissa at the top steps of the primary set.
constexpr ChromaTable kGroup22 = [] {
  // Value-initialised, so a field that no line below sets keeps its default, and the tables copied
  // from this one inherit that default too.
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {16, 4080}});

  // BaseLevel fills the whole level before the reference is bound, so the lines below need to name
  // only the fields where group 22 departs from it. Assigning BaseLevel again further down would
  // wipe those overrides. Levels 8, 4, 2 and 1 follow the same pattern.
  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.radiusH = c.radiusV = all(8);
  c.preSmooth = runs({{0, 1}, {10, 0}});
  c.replaceRejected = runs({{0, 0}, {11, 1}});
  // Each pair gives a first step and the value held from there until the next pair. Here step 0
  // has 60, steps 1 to 17 have 38, step 18 has 60, step 19 has 100 and step 20 has 150.
  c.redPercent = runs({{0, 60}, {1, 38}, {18, 60}, {19, 100}, {20, 150}});
  c.bluePercent = runs({{0, 80}, {1, 50}, {18, 80}, {19, 100}, {20, 150}});
  // Strengths are listed step by step, one entry for each of the 21 steps, because they change too
  // often for runs. Inserting an entry moves every later step.
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 145, 240, 400, 400, 493, 650, 993, 1200, 1200, 1850, 3000, 3600, 4095};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  l8.detailCurve = runs({{0, kDetailStandard}, {1, kDetailFromZero}, {14, kDetailLateMid}});
  l8.radiusV = runs({{0, 2}, {1, 3}});
  l8.redPercent = runs({{0, 60}, {1, 30}, {14, 36}, {15, 40}, {18, 60}});
  l8.bluePercent = runs({{0, 80}, {1, 40}, {12, 43}, {13, 50}, {18, 80}});
  l8.strength = {132, 132, 132,  132,  132,  132,  132,  132,  132,  132, 300,
                 362, 625, 1000, 1312, 1593, 1750, 2906, 4095, 4095, 4095};
  l8.greenShift = runs({{0, 2}, {4, 0}});
  // Gain, shift and threshold are tuned together. At step 13 the gain falls from 20 to 7, both
  // shifts go from 0 to 1 and the threshold doubles from 740 to 1480, so a switch step moved in
  // one series has to be moved in the others.
  l8.gradGain = runs({{0, 0}, {1, 20}, {13, 7}, {14, 4}, {19, 0}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {13, 7}, {14, 4}, {19, 0}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {13, 1}});
  l8.lapShift = runs({{0, 0}, {13, 1}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {8, 370}, {11, 740}, {13, 1480}, {16, 3000}});
  l8.gradThresholdShift = l8.lapThresholdShift = runs({{0, 0}, {1, 1}});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  l4.detailCurve = runs({{0, kDetailStandard}, {1, kDetailLowStart}});
  l4.radiusV = runs({{0, 2}, {1, 3}});
  l4.redPercent = runs({{0, 60}, {1, 30}, {14, 36}, {15, 43}, {16, 50}, {18, 60}});
  l4.bluePercent = runs({{0, 80}, {1, 40}, {12, 43}, {13, 50}, {15, 53}, {16, 60}, {18, 80}});
  l4.strength = {264,  264,  264,  264,  264,  280,  300,  360,  514,  700, 760,
                 1035, 1406, 1750, 2218, 2912, 3600, 3909, 4095, 4095, 4095};
  l4.greenShift = runs({{0, 1}, {7, 0}});
  l4.gradGain = runs({{0, 0}, {1, 28}, {10, 7}, {13, 2}, {17, 0}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {10, 7}, {13, 2}, {17, 0}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {10, 2}, {13, 1}});
  l4.lapShift = runs({{0, 0}, {10, 2}, {13, 1}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {13, 760}, {16, 3040}});
  // Unlike level 8, the two threshold shifts differ here. The thresholds themselves are shared, so
  // from step 1 on this shift alone sets the gradient test apart from the lap test.
  l4.gradThresholdShift = runs({{0, 0}, {1, 2}});
  l4.lapThresholdShift = all(0);

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  l2.detailCurve = runs({{0, kDetailStandard}, {14, kDetailLowStart}});
  l2.radiusV = runs({{0, 2}, {1, 3}});
  l2.redPercent = runs({{0, 60}, {1, 30}, {14, 36}, {15, 40}, {18, 60}});
  l2.bluePercent = runs({{0, 80}, {1, 40}, {12, 47}, {13, 60}, {18, 80}});
  l2.strength = {10, 11, 11, 11, 11, 16, 22, 80, 102, 129, 200, 240, 371, 550, 643, 812, 1000, 1145, 1232, 1232, 1232};
  l2.greenShift = runs({{0, 1}, {7, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {10, 2}, {17, 0}});
  l2.lapGain = runs({{0, 17}, {10, 2}, {17, 0}});
  l2.gradShift = runs({{0, 1}, {1, 3}, {10, 1}});
  l2.lapShift = runs({{0, 0}, {1, 3}, {10, 1}});
  l2.gradThreshold = runs({{0, 50}, {13, 199}, {16, 796}});
  // Equal to gradThreshold up to step 15; from step 16 it is 1592 against 796, which is why the
  // two are not assigned in one chain.
  l2.lapThreshold = runs({{0, 50}, {13, 199}, {16, 1592}});
  l2.gradThresholdShift = runs({{0, 5}, {1, 7}});
  l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.detailCurve = runs({{0, kDetailStandard}, {14, kDetailLowerStart}});
  l1.radiusH = runs({{0, 6}, {1, 4}});
  l1.splitGain = runs({{0, 8}, {1, 0}});
  l1.redPercent = runs({{0, 60}, {10, 80}, {12, 87}, {13, 100}, {15, 115}, {16, 140}});
  l1.bluePercent = runs({{0, 80}, {12, 87}, {13, 100}, {14, 125}, {15, 143}, {16, 150}});
  l1.strength = {0, 16, 20, 24, 28, 32, 44, 66, 81, 100, 129, 209, 290, 344, 352, 357, 357, 357, 357, 357, 357};
  l1.greenShift = runs({{0, 4}, {10, 0}});
  l1.gradGain = runs({{0, 0}, {1, 18}, {11, 1}, {16, 0}});
  l1.lapGain = runs({{0, 0}, {1, 18}, {11, 3}, {16, 0}});
  // The shift also switches where the gain does not: at step 5 it goes from 0 to 3 while both
  // gains stay at 18. At steps 11 and 16 gain and shift change together.
  l1.gradShift = l1.lapShift = runs({{0, 1}, {1, 0}, {5, 3}, {11, 2}, {16, 1}});
  l1.gradThreshold = runs({{0, 35}, {8, 50}, {11, 70}, {13, 100}, {14, 200}});
  l1.lapThreshold = runs({{0, 35}, {8, 50}, {11, 70}, {13, 100}, {14, 120}, {16, 140}});
  l1.gradThresholdShift = runs({{0, 6}, {1, 7}});
  l1.lapThresholdShift = all(6);
  return t;
}();

// Group 22, alternate set (also that of groups 25 and 28's first member): fixed tuning, the primary
// set's changes two to four steps later, and a lower top strength.
constexpr ChromaTable kGroup22Alt = [] {
  // Starts as a copy, so whatever is not reassigned here follows kGroup22: the radii, the
  // threshold shifts, level 8's greenShift, level 4's detail curve and level 1's splitGain, for
  // instance. An edit to one of those above changes this set as well.
  ChromaTable t = kGroup22;
  t.storedOffset = runs({{0, 512}, {18, 4080}});

  ChromaLevel& c = t.level16;
  c.preSmooth = runs({{0, 1}, {13, 0}});
  c.replaceRejected = runs({{0, 0}, {13, 1}});
  // The last pair holds to the top step, so 38 stays through step 20 and the primary set's climb
  // to 150 is dropped.
  c.redPercent = runs({{0, 60}, {1, 38}});
  c.bluePercent = runs({{0, 80}, {1, 50}});
  c.strength = {66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 240, 300, 400, 400, 400, 493, 650, 993, 1200, 1200, 1200};

  ChromaLevel& l8 = t.level8;
  l8.detailCurve = runs({{0, kDetailStandard}, {1, kDetailFromZero}, {17, kDetailLateMid}});
  l8.redPercent = runs({{0, 60}, {1, 30}, {17, 36}, {18, 40}});
  l8.bluePercent = runs({{0, 80}, {1, 40}, {15, 43}, {16, 50}});
  l8.strength = {132, 132, 132, 132, 132, 132,  132,  132,  132,  132, 550,
                 578, 625, 625, 625, 765, 1000, 1312, 1500, 1593, 1750};
  // With no closing zero, the gain stays at 4 up to step 20, where the primary set turns it off
  // from step 19.
  l8.gradGain = runs({{0, 0}, {1, 20}, {16, 7}, {17, 4}});
  l8.lapGain = runs({{0, 30}, {1, 20}, {16, 7}, {17, 4}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {16, 1}});
  l8.lapShift = runs({{0, 0}, {16, 1}});
  l8.gradThreshold = l8.lapThreshold = runs({{0, 300}, {10, 370}, {13, 740}, {16, 1480}});

  ChromaLevel& l4 = t.level4;
  l4.redPercent = runs({{0, 60}, {1, 30}, {17, 36}, {18, 40}, {19, 43}, {20, 50}});
  l4.bluePercent = runs({{0, 80}, {1, 40}, {15, 43}, {16, 50}, {19, 53}, {20, 60}});
  l4.strength = {264, 282, 288,  293,  300,  300,  300,  300,  327,  360, 700,
                 700, 700, 1075, 1300, 1468, 1750, 2031, 2200, 2725, 3600};
  // This switch moves by one step only, from 7 to 8, as at level 2, so the alternate series cannot
  // be derived from the primary ones with one fixed offset.
  l4.greenShift = runs({{0, 1}, {8, 0}});
  l4.gradGain = runs({{0, 0}, {1, 28}, {13, 7}, {16, 2}});
  l4.lapGain = runs({{0, 20}, {1, 28}, {13, 7}, {16, 2}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {13, 2}, {16, 1}});
  l4.lapShift = runs({{0, 0}, {13, 2}, {16, 1}});
  l4.gradThreshold = l4.lapThreshold = runs({{0, 380}, {16, 760}, {20, 3040}});

  ChromaLevel& l2 = t.level2;
  l2.detailCurve = runs({{0, kDetailStandard}, {17, kDetailLowStart}});
  l2.redPercent = runs({{0, 60}, {1, 30}, {17, 36}, {18, 40}});
  l2.bluePercent = runs({{0, 80}, {1, 40}, {15, 47}, {16, 60}});
  l2.strength = {10, 16, 18, 19, 22, 22, 22, 22, 48, 80, 129, 138, 153, 282, 360, 431, 550, 643, 700, 812, 1000};
  l2.greenShift = runs({{0, 1}, {8, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {13, 2}});
  l2.lapGain = runs({{0, 17}, {13, 2}});
  l2.gradShift = runs({{0, 1}, {1, 3}, {13, 1}});
  l2.lapShift = runs({{0, 0}, {1, 3}, {13, 1}});
  l2.gradThreshold = runs({{0, 50}, {16, 199}, {20, 796}});
  l2.lapThreshold = runs({{0, 50}, {16, 199}, {20, 1592}});

  ChromaLevel& l1 = t.level1;
  l1.detailCurve = runs({{0, kDetailStandard}, {17, kDetailLowerStart}});
  l1.redPercent = runs({{0, 60}, {11, 67}, {12, 80}, {15, 87}, {16, 100}, {19, 115}, {20, 140}});
  l1.bluePercent = runs({{0, 80}, {15, 87}, {16, 100}, {17, 125}, {18, 140}, {19, 143}, {20, 150}});
  l1.strength = {0, 11, 15, 17, 22, 32, 44, 44, 54, 66, 100, 110, 129, 209, 258, 290, 344, 352, 357, 357, 357};
  l1.greenShift = runs({{0, 4}, {12, 0}});
  l1.gradGain = runs({{0, 0}, {1, 18}, {13, 3}, {16, 1}, {20, 0}});
  l1.lapGain = runs({{0, 0}, {1, 18}, {13, 3}, {20, 0}});
  l1.gradShift = l1.lapShift = runs({{0, 1}, {1, 0}, {7, 3}, {13, 2}, {20, 1}});
  // One series serves both thresholds here. The primary set has them part at step 14, 200 against
  // 120, so both must be replaced.
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {10, 50}, {13, 70}, {16, 100}, {17, 120}, {20, 140}});
  return t;
}();

// Group 25, primary set: fixed tuning, group 22's with the detail weights of the finer levels ending
// sooner.
constexpr ChromaTable kGroup25 = [] {
  ChromaTable t = kGroup22;
  // The gains reach zero at step 16 instead of 17 here, and at step 15 instead of 17 at level 2.
  // The shifts of these two levels have no switch at that point and stay as copied.
  t.level4.gradGain = runs({{0, 0}, {1, 28}, {10, 7}, {13, 2}, {16, 0}});
  t.level4.lapGain = runs({{0, 20}, {1, 28}, {10, 7}, {13, 2}, {16, 0}});
  t.level2.gradGain = runs({{0, 0}, {1, 17}, {10, 2}, {15, 0}});
  t.level2.lapGain = runs({{0, 17}, {10, 2}, {15, 0}});
  ChromaLevel& l1 = t.level1;
  l1.gradGain = runs({{0, 0}, {1, 18}, {11, 1}, {14, 0}});
  l1.lapGain = runs({{0, 0}, {1, 18}, {11, 3}, {14, 0}});
  // In group 22 the last shift change falls on the step where the gains become zero, so it moves
  // with them from 16 to 14.
  l1.gradShift = l1.lapShift = runs({{0, 1}, {1, 0}, {5, 3}, {11, 2}, {14, 1}});
  return t;
}();

// Group 28's first member, primary set: fixed tuning, group 25's one step ahead, with flatter curves and
// a doubled strength shift at the coarsest level's top steps and the strength shift raised at the top
// steps of levels 8 and 4.
constexpr ChromaTable kGroup28A = [] {
  // Entry s names the group 25 step that step s reads. Step 0 keeps its own, group 25's step 1 is
  // skipped, and steps 19 and 20 both read step 20 because nothing lies beyond it. Group 25's
  // coarsest strength of 145 at step 8 therefore appears at step 7.
  constexpr std::array<int8_t, kIsoSteps> ahead{0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                12, 13, 14, 15, 16, 17, 18, 19, 20, 20};
  ChromaTable t = kGroup25;
  t.storedOffset = resample(kGroup25.storedOffset, ahead);
  // Whole levels are replaced, so the single-step overrides below have to come after this loop.
  // Level 1 is left out because it uses its own step map.
  for (uint32_t level : {16u, 8u, 4u, 2u}) t.level(level) = Resampled(kGroup25.level(level), ahead);
  // At full resolution step 1 keeps group 25's own, and step 2 is group 25's step 3 with the alternate
  // set's strength at step 4.
  std::array<int8_t, kIsoSteps> fine = ahead;
  // Step 1 now reads step 1 and step 2 still reads step 3, so at this level it is group 25's step
  // 2 that is skipped.
  fine[1] = 1;
  t.level1 = Resampled(kGroup25.level1, fine);
  // Resampling leaves 24 here; the alternate set's 22 replaces it, so the strength starts 0, 16,
  // 22, 28.
  t.level1.strength[2] = kGroup22Alt.level1.strength[4];
  ChromaLevel& c = t.level16;
  c.sigmaCurves = with(c.sigmaCurves, 19, 20, kSigmaCoarsestHighIso);
  // Resampling gives steps 19 and 20 the same 4095. Step 20 takes this smaller number together
  // with the shift set on the next line, so the two must be changed as a pair.
  c.strength[20] = 3072;
  c.strengthShift[20] = 3;
  // At levels 8 and 4 the resampled strength is already flat at 4095 from step 17 on, so the shift
  // is what still sets the top steps apart.
  t.level8.strengthShift = with(t.level8.strengthShift, 19, 20, 3);
  t.level4.strengthShift = with(t.level4.strengthShift, 19, 20, 3);
  return t;
}();

}  // namespace

// Returns a pointer to a table with static storage, which the caller does not own, or null for a
// group outside this family, so the result must be checked before use. Groups 22 and 25 share one
// alternate table, and an edit to it reaches both.
const ChromaTable* Family22Table(TableId id) {
  const bool alternate = id.set == TableSet::kAlternate;
  switch (id.group) {
    case ModelGroup::k22:
      return alternate ? &kGroup22Alt : &kGroup22;
    case ModelGroup::k25:
      return alternate ? &kGroup22Alt : &kGroup25;
    case ModelGroup::k28A:
      return &kGroup28A;  // its alternate set is group 25's
    default:
      return nullptr;
  }
}

}  // namespace xel::nrparams
