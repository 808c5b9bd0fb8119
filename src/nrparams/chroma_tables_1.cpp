// Chroma tables of the family around group 1: groups 1, 7, 12, 13, 17, 18, 21 and 23.
#include "nrparams/chroma_tables.h"

namespace xel::nrparams {

namespace {

// Group 1: fixed tuning, the reference of the family. Low steps use the shallow shared curves.
constexpr ChromaTable kGroup1 = [] {
  // Each Series has 21 values, one for each ISO step from 0 to 20. An entry given to runs holds
  // from its step until the next entry starts, so the stored offset is 512 at steps 0 to 17 and
  // 2032 at steps 18 to 20. The other tables in this family are copies of this one, directly or
  // through another copy, with some rows replaced. A value changed here therefore travels down the
  // copies until one of them sets that row again, and a table must be defined after those it
  // copies.
  ChromaTable t{};
  t.storedOffset = runs({{0, 512}, {18, 2032}});

  // BaseLevel fills the whole level first, and the reference then edits it in place inside t. Rows
  // with no line here, such as this level's green percentage, keep what BaseLevel gave, so this
  // assignment has to stay ahead of the row edits.
  ChromaLevel& c = t.level16 = BaseLevel(16);
  c.sigmaCurves = runs({{0, kSigmaCoarsest}, {1, kSigmaLowShared}, {13, kSigmaStandard}});
  c.preSmooth = runs({{0, 1}, {10, 0}});
  c.radiusV = runs({{0, 2}, {1, 3}});
  c.redPercent = runs({{0, 60}, {1, 38}, {16, 46}, {17, 60}});
  c.bluePercent = runs({{0, 80}, {1, 50}, {16, 62}, {17, 80}});
  c.replaceRejected = runs({{0, 0}, {6, 1}});
  c.strength = {66, 66, 66, 66, 66, 66, 200, 290, 345, 400, 400, 400, 400, 400, 600, 600, 600, 600, 800, 800, 800};

  ChromaLevel& l8 = t.level8 = BaseLevel(8);
  l8.sigmaCurves = runs({{0, kSigmaStandard}, {1, kSigmaLowShared}, {9, kSigmaStandard}});
  l8.detailCurve = runs({{0, kDetailStandard}, {14, kDetailLowStart}});
  l8.redPercent = {40, 100, 100, 100, 100, 100, 100, 90, 85, 30, 30, 30, 30, 30, 30, 30, 30, 30, 60, 60, 60};
  l8.bluePercent = {80, 120, 120, 120, 120, 120, 120, 101, 90, 40, 40, 40, 40, 40, 40, 40, 48, 60, 80, 80, 80};
  // Strength drops from 472 at step 8 to 400 at step 9, where the standard sigma curve returns and
  // the red and blue percentages fall to 30 and 40. These rows change together, so moving that
  // step in one means checking the others.
  l8.strength = {132, 132, 132, 132,  132,  132,  400,  445,  472,  400, 500,
                 500, 600, 700, 1050, 1050, 1122, 1232, 1613, 1935, 2322};
  l8.greenShift = runs({{0, 2}, {4, 0}});
  // A gain is paired with the shift of the same step, so it cannot be judged alone: at step 14 the
  // gain stays 7 while the shift goes from 0 to 2. In these four rows only step 0 sets the twins
  // apart, with a gradient gain of 0 against 30 for the Laplacian.
  l8.gradGain = runs({{0, 0}, {1, 30}, {7, 7}});
  l8.lapGain = runs({{0, 30}, {7, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {14, 2}});
  l8.lapShift = runs({{0, 0}, {14, 2}});
  l8.gradThreshold = runs({{0, 300}, {1, 30}, {16, 100}, {18, 300}});
  l8.lapThreshold = runs({{0, 300}, {6, 370}, {7, 740}, {9, 1480}, {18, 2072}});
  l8.gradThresholdShift = runs({{0, 0}, {1, 6}});
  l8.lapThresholdShift = runs({{0, 0}, {1, 1}});

  ChromaLevel& l4 = t.level4 = BaseLevel(4);
  // This copies level 8's row as it stands now, so it must follow the line that sets it. The
  // levels are not linked afterwards: a derived table that changes level 8's curves has to set
  // level 4's as well if they should match.
  l4.sigmaCurves = l8.sigmaCurves;
  l4.detailCurve = runs({{0, kDetailStandard}, {9, kDetailLowStart}});
  l4.redPercent = runs({{0, 40}, {1, 100}, {9, 40}, {16, 48}, {17, 60}});
  l4.bluePercent = runs({{0, 80}, {1, 120}, {9, 50}, {16, 62}, {17, 80}});
  l4.strength = {264,  264,  264,  264,  400,  500,  774,  844,  886,  1100, 1200,
                 1300, 1500, 1800, 2100, 2100, 2100, 2100, 2940, 3528, 4233};
  l4.greenShift = runs({{0, 1}, {4, 0}});
  l4.gradGain = runs({{0, 0}, {1, 20}, {7, 7}});
  l4.lapGain = runs({{0, 20}, {7, 7}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {7, 2}});
  l4.lapShift = runs({{0, 0}, {7, 2}});
  l4.gradThreshold = runs({{0, 380}, {1, 100}, {16, 200}, {18, 300}});
  l4.lapThreshold = runs({{0, 380}, {14, 760}, {16, 3040}});
  l4.gradThresholdShift = runs({{0, 0}, {1, 5}});
  l4.lapThresholdShift = all(0);

  ChromaLevel& l2 = t.level2 = BaseLevel(2);
  l2.sigmaCurves = runs({{0, kSigmaStandard}, {1, kSigmaLowShared}, {4, kSigmaStandard}});
  l2.detailCurve = l4.detailCurve;
  l2.redPercent = runs({{0, 40}, {1, 100}, {4, 70}, {8, 60}});
  l2.greenPercent = runs({{0, 80}, {4, 60}, {6, 80}});
  l2.bluePercent = runs({{0, 80}, {1, 120}, {4, 60}, {17, 80}});
  l2.strength = {10, 11, 22, 43, 70, 80, 90, 100, 140, 150, 200, 200, 250, 300, 500, 600, 672, 780, 1232, 1478, 1773};
  l2.greenShift = runs({{0, 1}, {4, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {9, 4}});
  l2.lapGain = runs({{0, 17}, {9, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {4, 3}, {9, 1}});
  l2.lapShift = runs({{0, 0}, {4, 3}, {9, 1}});
  // Both thresholds share one row: 50 up to step 13, 199 at steps 14 and 15, and 1592, eight times
  // 199, from step 16. Their shifts stay separate, 7 for the gradient from step 1 and 5 for the
  // Laplacian throughout.
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {14, 199}, {16, 1592}});
  l2.gradThresholdShift = runs({{0, 5}, {1, 7}});
  l2.lapThresholdShift = all(5);

  ChromaLevel& l1 = t.level1 = BaseLevel(1);
  l1.sigmaCurves = l8.sigmaCurves;
  l1.detailCurve = runs({{0, kDetailStandard}, {9, kDetailFlatHigh}});
  l1.radiusH = runs({{0, 6}, {1, 4}});
  l1.redPercent = runs({{0, 30}, {1, 127}, {7, 150}, {11, 140}, {12, 130}, {14, 140}});
  l1.bluePercent = runs({{0, 80}, {1, 150}, {12, 108}, {14, 80}});
  l1.strength = {0, 22, 44, 86, 92, 100, 129, 187, 222, 258, 300, 300, 334, 344, 357, 357, 357, 357, 1000, 1200, 1440};
  l1.greenShift = runs({{0, 4}, {6, 0}});
  // The gradient gain is 0 at step 0 and again from step 16, while the Laplacian gain stays at 3
  // from step 12 on. The gradient shift falls to 1 at step 16 along with its gain.
  l1.gradGain = runs({{0, 0}, {1, 18}, {10, 10}, {11, 4}, {12, 3}, {16, 0}});
  l1.lapGain = runs({{0, 18}, {10, 10}, {11, 4}, {12, 3}});
  l1.gradShift = runs({{0, 1}, {1, 0}, {13, 2}, {16, 1}});
  l1.lapShift = runs({{0, 0}, {13, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {6, 50}, {7, 70}, {10, 100}, {12, 120}, {14, 140}});
  l1.gradThresholdShift = runs({{0, 6}, {1, 7}});
  l1.lapThresholdShift = all(6);
  return t;
}();

// Group 17, primary set (also that of groups 12 and 13): fixed tuning, group 1's with its own detail
// weights at full resolution.
constexpr ChromaTable kGroup17 = [] {
  // Four rows differ from group 1. The table is also the start of kGroup17Alt and kGroup21, so an
  // edit spreads further than the primary sets it serves directly.
  ChromaTable t = kGroup1;
  ChromaLevel& l1 = t.level1;
  l1.gradGain = runs({{0, 0}, {1, 18}, {9, 3}, {16, 0}});
  l1.lapGain = runs({{0, 18}, {9, 3}});
  // The larger shift starts one step after the gain of 18, so step 1 has 18 with shift 0 and step
  // 2 has 18 with shift 3.
  l1.gradShift = runs({{0, 1}, {1, 0}, {2, 3}, {9, 2}, {16, 1}});
  l1.lapShift = runs({{0, 0}, {2, 3}, {9, 2}});
  return t;
}();

// Group 17, alternate set (also that of group 13): fixed tuning. The lowest curves from step 1 on,
// higher percentages and later changes than the primary set.
constexpr ChromaTable kGroup17Alt = [] {
  // Rows not set again below stay as in the primary set, for example the green shift and the
  // threshold shifts of level 8.
  ChromaTable t = kGroup17;
  t.storedOffset = all(512);

  ChromaLevel& c = t.level16;
  c.sigmaCurves = runs({{0, kSigmaCoarsest}, {1, kSigmaLowest}});
  c.preSmooth = runs({{0, 1}, {13, 0}});
  c.redPercent = runs({{0, 60}, {1, 38}});
  c.bluePercent = runs({{0, 80}, {1, 50}});
  c.replaceRejected = runs({{0, 0}, {7, 1}});
  c.strength = {66, 66, 66, 66, 66, 66, 66, 119, 200, 254, 290, 345, 400, 400, 400, 500, 600, 700, 800, 900, 1050};

  ChromaLevel& l8 = t.level8;
  l8.sigmaCurves = runs({{0, kSigmaStandard}, {1, kSigmaLowest}});
  l8.detailCurve = runs({{0, kDetailStandard}, {10, kDetailLowSteep}});
  l8.redPercent = runs({{0, 40}, {1, 100}, {17, 90}});
  l8.bluePercent = runs({{0, 80}, {1, 120}, {9, 109}, {10, 101}, {11, 90}, {12, 80}});
  // The row dips from 774 at step 12 to 739 at steps 13 and 14, then reaches 1000 at step 15.
  // kGroup7Alt takes the shape of its own strength from this row through kGroup12Alt, so an edit
  // here moves values there too.
  l8.strength = {132, 132, 132, 132, 132,  132,  132,  132,  132,  307, 423,
                 598, 774, 739, 739, 1000, 1000, 1300, 1600, 1900, 2100};
  l8.gradGain = runs({{0, 0}, {1, 30}, {10, 7}});
  l8.lapGain = runs({{0, 30}, {10, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {18, 2}});
  l8.lapShift = runs({{0, 0}, {18, 2}});
  l8.gradThreshold = runs({{0, 300}, {1, 15}});
  l8.lapThreshold = runs({{0, 300}, {7, 370}, {10, 740}, {13, 1480}});

  ChromaLevel& l4 = t.level4;
  l4.sigmaCurves = l8.sigmaCurves;
  l4.detailCurve = l8.detailCurve;
  l4.redPercent = runs({{0, 40}, {1, 100}, {17, 70}});
  l4.bluePercent = runs({{0, 80}, {1, 120}, {13, 103}, {14, 80}});
  l4.strength = {264,  264,  264,  264,  495,  634,  774,  774,  820,  943, 1055,
                 1224, 1394, 1386, 1376, 1800, 2200, 2800, 3400, 3800, 4200};
  l4.gradGain = runs({{0, 0}, {1, 20}, {10, 7}});
  l4.lapGain = runs({{0, 20}, {10, 7}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {10, 2}});
  l4.lapShift = runs({{0, 0}, {10, 2}});
  l4.gradThreshold = runs({{0, 380}, {1, 50}});
  l4.lapThreshold = runs({{0, 380}, {15, 760}});

  ChromaLevel& l2 = t.level2;
  l2.sigmaCurves = l8.sigmaCurves;
  l2.detailCurve = runs({{0, kDetailStandard}, {17, kDetailSoftStart}});
  l2.redPercent = {40, 100, 100, 100, 100, 100, 200, 180, 170, 160, 150, 130, 130, 130, 140, 140, 100, 80, 80, 80, 80};
  l2.greenPercent = all(80);
  l2.bluePercent = runs({{0, 80}, {1, 120}});
  l2.strength = {10, 11, 22, 43, 43, 43, 70, 100, 129, 200, 220, 300, 340, 350, 360, 380, 500, 600, 800, 900, 1000};
  l2.gradGain = runs({{0, 0}, {1, 17}, {17, 4}});
  l2.lapGain = runs({{0, 17}, {17, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {4, 3}, {17, 1}});
  l2.lapShift = runs({{0, 0}, {4, 3}, {17, 1}});
  l2.gradThreshold = runs({{0, 50}, {15, 100}});
  l2.lapThreshold = runs({{0, 50}, {15, 199}});

  ChromaLevel& l1 = t.level1;
  l1.sigmaCurves = l8.sigmaCurves;
  l1.detailCurve = runs({{0, kDetailStandard}, {17, kDetailFlatHigh}});
  l1.redPercent = runs({{0, 30}, {1, 127}, {6, 140}});
  l1.bluePercent = runs({{0, 80}, {1, 150}});
  l1.strength = {0, 22, 44, 86, 92, 96, 100, 111, 129, 164, 187, 250, 270, 292, 344, 344, 344, 344, 400, 500, 600};
  l1.greenShift = runs({{0, 4}, {7, 0}});
  l1.gradGain = runs({{0, 0}, {1, 18}, {17, 3}});
  l1.lapGain = runs({{0, 18}, {17, 3}});
  l1.gradShift = runs({{0, 1}, {1, 3}, {17, 2}});
  l1.lapShift = runs({{0, 0}, {1, 3}, {17, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {7, 50}, {10, 70}, {13, 100}, {15, 140}});
  return t;
}();

// Group 12, alternate set: fixed tuning, group 17's with a steadier red percentage and a lower strength
// over the middle steps of the finer levels.
constexpr ChromaTable kGroup12Alt = [] {
  ChromaTable t = kGroup17Alt;
  // The range includes both ends: steps 7 to 13 become 200 and extend the 200 that step 6 already
  // has, where the copied row falls from 180 to 130. Step 14 keeps 140.
  t.level2.redPercent = with(t.level2.redPercent, 7, 13, 200);
  // The list is written from step 9 on, so its seven values cover steps 9 to 15 and step 16 keeps
  // 500. Step 9, for example, goes from 200 to 140.
  t.level2.strength = tail(t.level2.strength, 9, {140, 147, 158, 170, 231, 324, 400});
  // With 187 at step 10 and 292 at step 13 left alone, these two cells make the climb nearly even:
  // 187, 222, 258, 292.
  t.level1.strength[11] = 222;
  t.level1.strength[12] = 258;
  return t;
}();

// Group 21: fixed tuning, group 17's primary set with the low curves held to step 13 (giving way
// through ramps of the colour curve at the two finest levels), later changes below level 8 and its own
// percentages and strength. Its alternate set holds the low curves over every step.
constexpr ChromaTable kGroup21 = [] {
  // Groups 18 and 23 copy this table, and kGroup7 takes the shape of its filled-in rows from it.
  // Changing a row here can therefore move values in kGroup7 even though that table does not start
  // from this one.
  ChromaTable t = kGroup17;
  const Series lowCurves = runs({{0, kSigmaStandard}, {1, kSigmaLowShared}, {14, kSigmaStandard}});
  const Series lateDetail = runs({{0, kDetailStandard}, {14, kDetailLowStart}});
  t.level16.sigmaCurves = runs({{0, kSigmaCoarsest}, {1, kSigmaLowShared}, {14, kSigmaStandard}});

  ChromaLevel& l8 = t.level8;
  l8.sigmaCurves = lowCurves;
  l8.redPercent = runs({{0, 40}, {1, 100}, {7, 90}, {8, 85}, {9, 80}, {12, 70}, {13, 63}, {14, 30}, {18, 60}});
  l8.bluePercent = runs({{0, 80}, {1, 120}, {7, 101}, {8, 90}, {9, 80}, {14, 40}, {16, 48}, {17, 60}, {18, 80}});
  // Five values replace steps 9 to 13, rising from 500 to 989, and lead into the inherited 1050 at
  // step 14. Step 9 held 400, below the 472 of step 8; with 500 the row keeps rising.
  l8.strength = tail(l8.strength, 9, {500, 575, 688, 869, 989});
  l8.lapThreshold = runs({{0, 300}, {6, 370}, {7, 740}, {10, 1480}, {18, 2072}});

  ChromaLevel& l4 = t.level4;
  l4.sigmaCurves = lowCurves;
  l4.detailCurve = lateDetail;
  l4.redPercent = runs({{0, 40}, {1, 100}, {12, 80}, {13, 66}, {14, 40}, {16, 48}, {17, 60}});
  l4.bluePercent = runs({{0, 80}, {1, 120}, {14, 50}, {16, 62}, {17, 80}});
  l4.strength = {264,  264,  264,  264,  264,  774,  774,  844,  886,  929, 1107,
                 1376, 1738, 1979, 2100, 2100, 2100, 2100, 2300, 3528, 4233};
  l4.greenShift = runs({{0, 1}, {5, 0}});
  l4.lapThreshold = runs({{0, 380}, {13, 760}, {16, 3040}});
  // A split overrides one vertical percentage over a range of steps, both ends included. At level
  // 4, steps 17 and 18, the rows above keep 60 red and 80 blue for the horizontal direction, while
  // the vertical one takes 55 and 70.
  t.split({4, 17, 18, TwinWord::kVerticalRed, 55});
  t.split({4, 17, 18, TwinWord::kVerticalBlue, 70});

  ChromaLevel& l2 = t.level2;
  // Curves are not among the blended words, so between two steps the lower step's curve applies
  // unmixed. The ramp curves therefore spread the change over whole steps: one each at 8, 9 and
  // 10, the fourth from 11 to 13, and the standard curve from 14.
  l2.sigmaCurves = runs({{0, kSigmaStandard},
                         {1, kSigmaLowShared},
                         {8, kSigmaColourRamp1},
                         {9, kSigmaColourRamp2},
                         {10, kSigmaColourRamp3},
                         {11, kSigmaColourRamp4},
                         {14, kSigmaStandard}});
  l2.detailCurve = lateDetail;
  l2.redPercent = runs({{0, 40}, {1, 100}, {12, 90}, {13, 83}, {14, 30}, {16, 42}, {17, 60}});
  l2.greenPercent = all(80);
  l2.bluePercent = runs({{0, 80}, {1, 120}, {14, 40}, {16, 56}, {17, 80}});
  l2.strength = {10, 11, 22, 43, 43, 80, 129, 147, 158, 170, 192, 226, 263, 287, 600, 600, 672, 780, 1232, 1478, 1773};
  l2.greenShift = runs({{0, 1}, {5, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {10, 4}});
  l2.lapGain = runs({{0, 17}, {10, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {5, 3}, {10, 1}});
  l2.lapShift = runs({{0, 0}, {5, 3}, {10, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {13, 199}, {16, 1592}});

  ChromaLevel& l1 = t.level1;
  l1.sigmaCurves = runs({{0, kSigmaStandard},
                         {1, kSigmaLowShared},
                         {12, kSigmaColourRampFine1},
                         {13, kSigmaColourRampFine2},
                         {14, kSigmaStandard}});
  l1.detailCurve = runs({{0, kDetailStandard}, {14, kDetailFlatHigh}});
  l1.redPercent = runs({{0, 30}, {1, 127}, {12, 133}, {13, 137}, {14, 140}});
  l1.bluePercent = runs({{0, 80}, {1, 150}, {12, 125}, {13, 108}, {14, 80}});
  // The five values cover steps 10 to 14, and the inherited 357 takes over at step 15.
  l1.strength = tail(l1.strength, 10, {292, 344, 344, 344, 344});
  l1.gradGain = runs({{0, 0}, {1, 18}, {14, 3}, {16, 0}});
  l1.lapGain = runs({{0, 18}, {14, 3}});
  l1.gradShift = runs({{0, 1}, {1, 0}, {2, 3}, {14, 2}, {16, 1}});
  l1.lapShift = runs({{0, 0}, {2, 3}, {14, 2}});
  l1.gradThreshold = l1.lapThreshold = runs({{0, 35}, {6, 50}, {7, 70}, {10, 100}, {13, 120}, {14, 140}});
  return t;
}();

// Starts from kGroup17Alt, not from kGroup21, so edits to the primary table do not reach it.
// Levels 16 and 8 stay exactly as copied. The alternate tables of groups 18 and 23 start from this
// one in turn.
constexpr ChromaTable kGroup21Alt = [] {
  ChromaTable t = kGroup17Alt;
  // Two cells differ from the copied row: step 5 has 495 instead of 634, and step 8 has 774
  // instead of 820.
  t.level4.strength = {264,  264,  264,  264,  495,  495,  774,  774,  774,  943, 1055,
                       1224, 1394, 1386, 1376, 1800, 2200, 2800, 3400, 3800, 4200};

  ChromaLevel& l2 = t.level2;
  l2.redPercent = runs({{0, 40}, {1, 100}, {17, 80}});
  l2.strength = {10, 11, 22, 43, 43, 43, 43, 77, 129, 140, 147, 158, 170, 231, 324, 400, 500, 600, 800, 900, 1000};
  // The detail weights of the two finest levels dip for one step.
  l2.gradGain = runs({{0, 0}, {1, 17}, {13, 0}, {14, 17}, {17, 4}});
  // Both gains are 0 at step 13 alone and back at 17 from step 14, and both shifts go to 1 and
  // back to 3 at the same steps. The four rows describe one dip, so its position has to be moved
  // in all of them together.
  l2.lapGain = runs({{0, 17}, {13, 0}, {14, 17}, {17, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {4, 3}, {13, 1}, {14, 3}, {17, 1}});
  l2.lapShift = runs({{0, 0}, {4, 3}, {13, 1}, {14, 3}, {17, 1}});

  ChromaLevel& l1 = t.level1;
  l1.redPercent = runs({{0, 30}, {1, 127}, {15, 140}});
  l1.strength = {0, 22, 44, 86, 92, 96, 100, 111, 129, 164, 187, 222, 258, 292, 344, 344, 344, 344, 400, 500, 600};
  l1.gradGain = runs({{0, 0}, {1, 18}, {13, 0}, {14, 18}, {17, 3}});
  l1.lapGain = runs({{0, 18}, {13, 0}, {14, 18}, {17, 3}});
  l1.gradShift = runs({{0, 1}, {1, 3}, {13, 1}, {14, 3}, {17, 2}});
  l1.lapShift = runs({{0, 0}, {1, 3}, {13, 1}, {14, 3}, {17, 2}});
  return t;
}();

// Group 18: fixed tuning, group 21's with the Bayer planes pre-smoothed at full resolution, the low
// curves without ramps, no dip of the alternate detail weights and a few single cells of its own.
constexpr ChromaTable kGroup18 = [] {
  ChromaTable t = kGroup21;
  // The copy brings kGroup21's splits along. Clearing the count drops them, so at level 4, steps
  // 17 and 18, the vertical direction uses the rows' 60 and 80 like the horizontal one.
  t.splitCount = 0;
  t.level1.preSmooth = all(1);
  // Puts a middle value between 264 at step 3 and 774 at step 5, where the copied row still had
  // 264.
  t.level4.strength[4] = 495;
  t.level4.strength[18] = 2940;
  t.level4.greenShift = runs({{0, 1}, {4, 0}});
  t.level2.strength[4] = 59;
  t.level2.greenShift = runs({{0, 1}, {4, 0}});
  // In the copied rows shift 3 begins at step 5. Setting this one cell in each makes it begin at
  // step 4, the step where the green shift above now ends.
  t.level2.gradShift[4] = t.level2.lapShift[4] = 3;
  t.level2.sigmaCurves = runs({{0, kSigmaStandard}, {1, kSigmaLowShared}, {14, kSigmaStandard}});
  // Copied after level 2's curves are replaced; placed earlier, this line would bring level 2's
  // colour ramps to level 1.
  t.level1.sigmaCurves = t.level2.sigmaCurves;
  return t;
}();

// Besides pre-smoothing and one strength cell, this table sets the detail weights of the two
// finest levels back to the values they have in kGroup17Alt, since the copy carries kGroup21Alt's
// dip. kGroup23Alt reads these weight rows, so this table must stay defined before it.
constexpr ChromaTable kGroup18Alt = [] {
  ChromaTable t = kGroup21Alt;
  t.level1.preSmooth = all(1);
  t.level4.strength[5] = 634;
  ChromaLevel& l2 = t.level2;
  l2.gradGain = runs({{0, 0}, {1, 17}, {17, 4}});
  l2.lapGain = runs({{0, 17}, {17, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {4, 3}, {17, 1}});
  l2.lapShift = runs({{0, 0}, {4, 3}, {17, 1}});
  ChromaLevel& l1 = t.level1;
  l1.gradGain = runs({{0, 0}, {1, 18}, {17, 3}});
  l1.lapGain = runs({{0, 18}, {17, 3}});
  l1.gradShift = runs({{0, 1}, {1, 3}, {17, 2}});
  l1.lapShift = runs({{0, 0}, {1, 3}, {17, 2}});
  return t;
}();

// Group 23: fixed tuning, group 21's with the low curves ending sooner at the three finest levels, no
// colour ramps, later detail changes and a strength of its own at the finer levels of the primary set,
// and the alternate set without the one-step dip of its detail weights.
constexpr ChromaTable kGroup23 = [] {
  // The copy keeps kGroup21's vertical splits at level 4, because nothing here clears them. Level
  // 8 also keeps its low curves up to step 13; shortLow ends them after step 6 at the levels that
  // use it.
  ChromaTable t = kGroup21;
  const Series shortLow = runs({{0, kSigmaStandard}, {1, kSigmaLowShared}, {7, kSigmaStandard}});
  // Lowers the copied 575, so steps 9 and 10 both hold 500 before 688 at step 11.
  t.level8.strength[10] = 500;

  ChromaLevel& l4 = t.level4;
  l4.sigmaCurves = shortLow;
  // The row stays low through the middle steps, 270 against kGroup21's 774 at step 5, then climbs
  // steeply from 450 at step 10 through 1000 to 1738 at step 12. From there on it equals
  // kGroup21's.
  l4.strength = {264,  264,  264,  264,  264,  270,  280,  290,  300,  350, 450,
                 1000, 1738, 1979, 2100, 2100, 2100, 2100, 2300, 3528, 4233};
  l4.gradGain = runs({{0, 0}, {1, 20}, {9, 7}});
  l4.lapGain = runs({{0, 20}, {9, 7}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {9, 2}});
  l4.lapShift = runs({{0, 0}, {9, 2}});

  ChromaLevel& l2 = t.level2;
  l2.sigmaCurves = shortLow;
  // Red has a peak one step wide: 60 up to step 10, 100 at step 11, then 90, 83 and 30. Blue rises
  // at the same step, from 80 to 120, and falls to 40 at step 14.
  l2.redPercent = runs({{0, 40}, {1, 60}, {11, 100}, {12, 90}, {13, 83}, {14, 30}, {16, 42}, {17, 60}});
  l2.bluePercent = runs({{0, 80}, {11, 120}, {14, 40}, {16, 56}, {17, 80}});
  l2.strength = {10, 20, 40, 50, 60, 90, 100, 120, 130, 160, 200, 226, 263, 287, 600, 600, 672, 780, 1232, 1478, 1773};
  l2.gradGain = runs({{0, 0}, {1, 17}, {9, 4}});
  l2.lapGain = runs({{0, 17}, {9, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {5, 3}, {9, 1}});
  l2.lapShift = runs({{0, 0}, {5, 3}, {9, 1}});
  l2.gradThreshold = l2.lapThreshold = runs({{0, 50}, {10, 199}, {16, 1592}});
  // The gradient shift drops to 5 at steps 9 and 10 only, which matches the Laplacian shift there,
  // inherited as 5 at every step. The shared threshold row changes from 50 to 199 at step 10,
  // inside that window.
  l2.gradThresholdShift = runs({{0, 5}, {1, 7}, {9, 5}, {11, 7}});

  ChromaLevel& l1 = t.level1;
  l1.sigmaCurves = shortLow;
  l1.strength = {0, 22, 44, 86, 92, 100, 129, 187, 200, 200, 200, 344, 344, 344, 344, 357, 357, 357, 1000, 1200, 1440};
  return t;
}();

// Takes eight rows from kGroup18Alt one by one instead of copying that table, which would also
// bring its pre-smoothing at level 1 and its 634 at step 5 of level 4. Later edits to those eight
// rows in kGroup18Alt carry over to this set.
constexpr ChromaTable kGroup23Alt = [] {
  ChromaTable t = kGroup21Alt;
  t.level2.gradGain = kGroup18Alt.level2.gradGain;
  t.level2.lapGain = kGroup18Alt.level2.lapGain;
  t.level2.gradShift = kGroup18Alt.level2.gradShift;
  t.level2.lapShift = kGroup18Alt.level2.lapShift;
  t.level1.gradGain = kGroup18Alt.level1.gradGain;
  t.level1.lapGain = kGroup18Alt.level1.lapGain;
  t.level1.gradShift = kGroup18Alt.level1.gradShift;
  t.level1.lapShift = kGroup18Alt.level1.lapShift;
  return t;
}();

// Group 7, primary set: group 21's shape with raised curves that climb to the high-shadow curves over
// the upper steps. Fixed: the curves, switches, shifts, the coarsest level's percentages, the detail
// weights but the finest level's gradient weight, and the gradient thresholds of level 8. Filled-in
// tuning between the fixed samples (steps 0, 5, 10, 15, 20) of the percentages, the strength and the
// other detail thresholds, each covering the same fraction of the way as group 21's; the finest level's
// gradient weight switches where its Laplacian twin does.
constexpr ChromaTable kGroup7 = [] {
  // Rows not set below come from kGroup1, while d only lends its shape to the calls of like. The
  // splits and colour ramps of kGroup21 therefore do not come along.
  ChromaTable t = kGroup1;
  t.storedOffset = all(2048);
  const ChromaTable& d = kGroup21;

  ChromaLevel& c = t.level16;
  c.sigmaCurves = runs({{0, kSigmaRaisedShared}, {14, kSigmaHighFloor}, {20, kSigmaStandard}});
  c.redPercent = runs({{0, 60}, {1, 38}, {15, 46}, {16, 60}});
  c.bluePercent = runs({{0, 80}, {1, 50}, {15, 62}, {16, 80}});
  // The pairs are the values to hit, and the donor row decides how the steps between them are
  // filled. At step 7 the donor has 290, which is 224 of the 334 it gains between steps 5 and 10,
  // so this row goes the same share from 66 to 600 and lands near 424.
  c.strength = like(d.level16.strength, {{0, 66}, {5, 66}, {10, 600}, {15, 700}, {20, 800}});

  ChromaLevel& l8 = t.level8;
  l8.sigmaCurves = runs({{0, kSigmaRaisedShared}, {12, kSigmaMidShared}, {13, kSigmaHighFloor}});
  l8.detailCurve = runs({{0, kDetailStandard}, {14, kDetailLowStart}});
  // The same rule works for falling rows. The donor goes from 100 at step 5 to 80 at step 10 and
  // has 90 at step 7, half the way, so this row has 85 there, halfway from 100 to 70.
  l8.redPercent = like(d.level8.redPercent, {{0, 40}, {5, 100}, {10, 70}, {15, 50}, {20, 60}});
  l8.bluePercent = like(d.level8.bluePercent, {{0, 80}, {5, 120}, {10, 70}, {15, 55}, {20, 80}});
  l8.strength = like(d.level8.strength, {{0, 132}, {5, 132}, {10, 720}, {15, 1200}, {20, 2322}});
  l8.gradGain = runs({{0, 0}, {1, 30}, {14, 7}});
  l8.lapGain = runs({{0, 30}, {14, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {14, 2}});
  l8.lapShift = runs({{0, 0}, {14, 2}});
  l8.gradThreshold = runs({{0, 300}, {1, 30}, {15, 100}, {18, 300}});
  l8.lapThreshold = like(d.level8.lapThreshold, {{0, 300}, {5, 300}, {10, 1480}, {15, 1480}, {20, 2072}});

  ChromaLevel& l4 = t.level4;
  l4.sigmaCurves = runs({{0, kSigmaRaisedShared}, {12, kSigmaMidShared}, {14, kSigmaHighFloor}});
  l4.detailCurve = runs({{0, kDetailStandard}, {14, kDetailLowStart}});
  // Fixed: the horizontal percentages hold 60 and 80 at steps 16 to 18, where the vertical ones part.
  l4.redPercent = like(d.level4.redPercent, {{0, 40}, {5, 100}, {10, 80}, {15, 48}, {16, 60}, {18, 60}, {20, 60}});
  // The pairs at steps 16 and 18 pin the horizontal value. The donor still has 62 at step 16, as
  // at step 15, so without the first pin this row would not reach 80 until step 17.
  l4.bluePercent = like(d.level4.bluePercent, {{0, 80}, {5, 120}, {10, 100}, {15, 62}, {16, 80}, {18, 80}, {20, 80}});
  // These splits start at step 16, one step sooner than kGroup21's, and have to be declared here
  // because kGroup1 brings none.
  t.split({4, 16, 18, TwinWord::kVerticalRed, 55});
  t.split({4, 16, 18, TwinWord::kVerticalBlue, 70});
  l4.strength = like(d.level4.strength, {{0, 264}, {5, 360}, {10, 850}, {15, 2000}, {20, 4233}});
  l4.greenShift = runs({{0, 1}, {5, 0}});
  l4.gradGain = runs({{0, 0}, {1, 20}, {12, 8}, {14, 7}});
  l4.lapGain = runs({{0, 20}, {12, 8}, {14, 7}});
  l4.gradShift = runs({{0, 1}, {1, 0}, {11, 2}});
  l4.lapShift = runs({{0, 0}, {11, 2}});
  l4.gradThreshold = like(d.level4.gradThreshold, {{0, 380}, {5, 100}, {10, 100}, {15, 3040}, {20, 3040}});
  // The donor has already reached its step-15 value of 760 at step 13, so this row jumps there
  // from 380 straight to 3040 instead of climbing evenly to step 15.
  l4.lapThreshold = like(d.level4.lapThreshold, {{0, 380}, {5, 380}, {10, 380}, {15, 3040}, {20, 3040}});
  // Gives the Laplacian the same shifts as the gradient row inherited from kGroup1: 0 at step 0
  // and 5 afterwards.
  l4.lapThresholdShift = runs({{0, 0}, {1, 5}});

  ChromaLevel& l2 = t.level2;
  l2.sigmaCurves =
      runs({{0, kSigmaRaisedShared}, {11, kSigmaHighShared}, {12, kSigmaHighGuide}, {14, kSigmaHighFloor}});
  l2.detailCurve = runs({{0, kDetailStandard}, {14, kDetailLowStart}});
  l2.greenPercent = all(80);
  l2.redPercent = like(d.level2.redPercent, {{0, 40}, {5, 60}, {10, 60}, {15, 42}, {20, 60}});
  // Fixed: the horizontal blue percentage holds 80 and 60 at steps 12 and 13, where the vertical one
  // parts.
  l2.bluePercent = like(d.level2.bluePercent, {{0, 80}, {5, 80}, {10, 80}, {12, 80}, {13, 60}, {15, 56}, {20, 80}});
  // One split per step, because the vertical value differs: 100 beside a horizontal 80 at step 12,
  // and 70 beside 60 at step 13.
  t.split({2, 12, 12, TwinWord::kVerticalBlue, 100});
  t.split({2, 13, 13, TwinWord::kVerticalBlue, 70});
  l2.strength = like(d.level2.strength, {{0, 10}, {5, 90}, {10, 320}, {15, 530}, {20, 1080}});
  l2.greenShift = runs({{0, 1}, {5, 0}});
  l2.gradGain = runs({{0, 0}, {1, 17}, {11, 5}, {14, 4}});
  l2.lapGain = runs({{0, 17}, {11, 5}, {14, 4}});
  l2.gradShift = runs({{0, 1}, {1, 0}, {5, 3}, {11, 1}});
  l2.lapShift = runs({{0, 0}, {5, 3}, {11, 1}});
  l2.gradThreshold = l2.lapThreshold =
      like(d.level2.lapThreshold, {{0, 50}, {5, 50}, {10, 100}, {15, 1592}, {20, 1592}});
  // Again equal to the inherited gradient shifts, so at this level the two thresholds agree in
  // both value and shift.
  l2.lapThresholdShift = runs({{0, 5}, {1, 7}});

  ChromaLevel& l1 = t.level1;
  l1.sigmaCurves = l2.sigmaCurves;
  l1.detailCurve = runs({{0, kDetailStandard}, {11, kDetailHighGentle}, {14, kDetailFlatHigh}});
  l1.redPercent = like(d.level1.redPercent, {{0, 30}, {5, 127}, {10, 127}, {15, 140}, {20, 140}});
  l1.bluePercent = like(d.level1.bluePercent, {{0, 80}, {5, 150}, {10, 150}, {15, 80}, {20, 80}});
  l1.strength = like(d.level1.strength, {{0, 0}, {5, 100}, {10, 300}, {15, 357}, {20, 1440}});
  // The gradient gain is 0 at steps 0 and 1 and again from step 14, while the Laplacian gain is
  // non-zero at every step. The shifts change at the same steps as the gains, so the two pairs of
  // rows move together.
  l1.gradGain = runs({{0, 0}, {2, 18}, {11, 5}, {14, 0}});
  l1.lapGain = runs({{0, 18}, {11, 5}, {14, 3}});
  l1.gradShift = runs({{0, 1}, {2, 3}, {11, 2}, {14, 1}});
  l1.lapShift = runs({{0, 0}, {2, 3}, {11, 2}});
  // At step 13 the donor's 120 lies halfway between its 100 at step 10 and 140 at step 15, which
  // gives 110 here, halfway from 80 to 140.
  l1.gradThreshold = l1.lapThreshold = like(d.level1.lapThreshold, {{0, 35}, {5, 35}, {10, 80}, {15, 140}, {20, 140}});
  // Both thresholds share these shifts: 7 from step 1 to 7, 8 at step 8 alone and 9 from step 9
  // on.
  l1.gradThresholdShift = l1.lapThresholdShift = runs({{0, 6}, {1, 7}, {8, 8}, {9, 9}});
  return t;
}();

// Group 7, alternate set: group 17's alternate shape with the soft curves over the top steps. Fixed
// but for the strength, the middle levels' blue percentage and some detail thresholds; those are
// filled in between the fixed samples like group 12's alternate set, and the coarsest strength holds
// its fixed 680 and 250 at steps 16 and 17.
constexpr ChromaTable kGroup7Alt = [] {
  // Two tables play different parts here. Rows left alone below keep kGroup17Alt's values, while d
  // supplies only the shape between the given samples, so its lower middle strengths at the finer
  // levels count and not kGroup17Alt's.
  ChromaTable t = kGroup17Alt;
  t.storedOffset = all(2048);
  const ChromaTable& d = kGroup12Alt;
  const Series soft = runs({{0, kSigmaStandard}, {1, kSigmaLowest}, {17, kSigmaSoftShared}, {18, kSigmaSoft}});

  ChromaLevel& c = t.level16;
  c.sigmaCurves = runs({{0, kSigmaCoarsest}, {1, kSigmaLowest}, {17, kSigmaSoft}});
  // Steps 16 and 17 are neighbours, so nothing is filled in between them and the drop from 680 to
  // 250 stays sharp, at the step where the soft curve begins. After it the row climbs with the
  // donor: step 18 is 100 of 350 along, about 321.
  c.strength = like(d.level16.strength, {{0, 66}, {5, 66}, {10, 500}, {15, 650}, {16, 680}, {17, 250}, {20, 500}});

  ChromaLevel& l8 = t.level8;
  l8.sigmaCurves = soft;
  l8.detailCurve = runs({{0, kDetailStandard}, {10, kDetailLowSteep}});
  l8.bluePercent = like(d.level8.bluePercent, {{0, 80}, {5, 120}, {10, 101}, {15, 80}, {20, 80}});
  // Between steps 10 and 15 the donor goes from 423 to 1000. Its 774 at step 12 gives about 886
  // here, but its 739 at step 13 would give about 869, a fall in the middle of the climb.
  l8.strength = like(d.level8.strength, {{0, 132}, {5, 170}, {10, 710}, {15, 1000}, {20, 1600}});
  // The donor dips at steps 13 and 14; this strength rises, so it holds its step-12 value there.
  l8.strength = with(l8.strength, 13, 14, l8.strength[12]);
  l8.gradGain = runs({{0, 0}, {1, 30}, {10, 7}});
  l8.lapGain = runs({{0, 30}, {10, 7}});
  l8.gradShift = runs({{0, 1}, {1, 0}, {17, 1}, {18, 2}});
  l8.lapShift = runs({{0, 0}, {17, 1}, {18, 2}});
  l8.gradThreshold = runs({{0, 300}, {1, 15}, {17, 0}});
  l8.lapThreshold = runs({{0, 300}, {7, 370}, {10, 740}, {13, 1480}, {20, 0}});
  l8.gradThresholdShift = runs({{0, 0}, {1, 6}, {17, 1}});

  ChromaLevel& l4 = t.level4;
  l4.sigmaCurves = soft;
  l4.detailCurve = runs({{0, kDetailStandard}, {10, kDetailLowSteep}, {16, kDetailMid}});
  l4.redPercent = runs({{0, 40}, {1, 100}});
  l4.greenPercent = runs({{0, 80}, {18, 60}});
  l4.strength = like(d.level4.strength, {{0, 264}, {5, 650}, {10, 1340}, {15, 1800}, {20, 2300}});
  // From step 10 on the gradient threshold has the same values as the Laplacian one, 380, 760, 300
  // and 50, and their shifts already agree from step 9.
  l4.gradThreshold = runs({{0, 380}, {1, 50}, {10, 380}, {15, 760}, {17, 300}, {18, 50}});
  l4.lapThreshold = runs({{0, 380}, {15, 760}, {17, 300}, {18, 50}});
  l4.gradThresholdShift = runs({{0, 0}, {1, 5}, {9, 3}});
  l4.lapThresholdShift = runs({{0, 0}, {9, 3}});

  ChromaLevel& l2 = t.level2;
  l2.sigmaCurves = soft;
  l2.redPercent = runs({{0, 40}, {1, 100}});
  l2.greenPercent = runs({{0, 80}, {18, 60}});
  l2.strength = like(d.level2.strength, {{0, 10}, {5, 130}, {10, 280}, {15, 310}, {20, 460}});
  // The shift ends at 2 from step 17, where the copied row has 1; the gain of 4 that goes with it
  // is still the inherited one.
  l2.gradShift = runs({{0, 1}, {1, 0}, {4, 3}, {17, 2}});
  l2.lapShift = runs({{0, 0}, {4, 3}, {17, 2}});

  ChromaLevel& l1 = t.level1;
  l1.sigmaCurves = soft;
  l1.redPercent = runs({{0, 30}, {1, 127}, {15, 140}});
  l1.strength = like(d.level1.strength, {{0, 0}, {5, 140}, {10, 275}, {15, 310}, {20, 600}});
  return t;
}();

}  // namespace

// Returns a pointer to one of the constant tables above, which live as long as the program, so the
// caller must not free it. The table set matters only for groups that have two tables.
const ChromaTable* Family1Table(TableId id) {
  const bool alternate = id.set == TableSet::kAlternate;
  switch (id.group) {
    // Group 1 has a single table, so a request for the alternate set gets the same one.
    case ModelGroup::k1:
      return &kGroup1;
    case ModelGroup::k7:
      return alternate ? &kGroup7Alt : &kGroup7;
    // Group 12 shares group 17's primary table and differs only in the alternate set, so an edit
    // to kGroup17 changes this group too.
    case ModelGroup::k12:
      return alternate ? &kGroup12Alt : &kGroup17;
    case ModelGroup::k13:
    case ModelGroup::k17:
      return alternate ? &kGroup17Alt : &kGroup17;
    case ModelGroup::k18:
      return alternate ? &kGroup18Alt : &kGroup18;
    case ModelGroup::k21:
      return alternate ? &kGroup21Alt : &kGroup21;
    case ModelGroup::k23:
      return alternate ? &kGroup23Alt : &kGroup23;
    // Null means that the group belongs to another family, not that the request failed:
    // ChromaTableOf then asks the next family.
    default:
      return nullptr;
  }
}

}  // namespace xel::nrparams
