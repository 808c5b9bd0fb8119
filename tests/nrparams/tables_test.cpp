// The built-in tables against the values and relations they are tuned to, and a sweep over every table
// and step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nrparams/luma_params.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {
namespace {

// Stands in for the host's parameter callback. It ignores its arguments, writes nothing and
// returns false, so a GetYnr or PrepareYnr1Params call that receives it has to fill its record
// from the built-in tables.
bool Declines(host::ModelParamFunction, void*, uint32_t, double, uint32_t, const uint32_t*, uint32_t) { return false; }

// Marks a column whose value a row leaves unstated. It has to stay outside the range of real
// expectations, which include negative ones such as the direction gain of -132, because the check
// is skipped on equality with this number alone.
constexpr int kAny = -99999;

// Fetches one middle-level record straight from the tables, without the setup level, gains and
// callback that GetYnr2Params takes. The parameters run set then group, while the request lists
// group before set. Both are uint32_t, so swapped arguments would compile and silently select
// another table.
Ynr2Record Mid(int32_t model, uint32_t level, double iso, uint32_t set = 0, uint32_t group = 0) {
  return MidRecordFromTables(level, {.modelIndex = model, .isoIndex = iso, .groupSelector = group, .setSelector = set});
}

TEST(MiddleLevelTables, StatedGains) {
  // Rows are filled by position, and set, group and level are three adjacent uint32_t fields. A
  // new row must keep that order: {100, 0, 1, 4, 19.0, ...} means set 0, group selector 1, level 4
  // at step 19.
  struct Case {
    int32_t model;
    uint32_t set, group, level;
    double iso;
    int gainR, gainG, gainB, edgeGain, blendGain;
  };
  // An iso with a fraction falls between two table steps, so those rows pin the blending as well
  // as the stored values. Model 75 at level 4, for example, has a blendGain of 150 at 19.5 and 0
  // at 20. Some gainG expectations exceed 4095, such as 10200 for model 55, because these records
  // come from the tables before any cap.
  const Case cases[] = {
      {25, 0, 0, 8, 20.0, 200, 560, 300, 2330, 4095},
      {25, 0, 0, 4, 16.5, 200, 550, 287, 1560, 950},
      {41, 0, 0, 8, 10.0, 150, 30, 150, 61, 4095},
      {41, 1, 0, 4, 10.0, 150, 70, 150, 81, 2304},
      {41, 1, 0, 2, 10.0, 150, 300, 150, 16, 3072},
      {41, 1, 0, 8, 10.5, kAny, 32, kAny, 93, kAny},
      {41, 0, 0, 8, 10.5, kAny, 35, kAny, 93, kAny},
      {1, 1, 0, 8, 15.5, 195, 57, 213, 276, 4095},
      {1, 0, 0, 4, 12.5, 193, 83, 234, 273, 1475},
      {3, 0, 0, 8, 20.0, 200, 240, 300, 546, 4095},  // group 1 is group 17's primary set
      {63, 0, 0, 4, 14.0, kAny, 240, kAny, kAny, 1100},
      {63, 0, 0, 2, 14.0, kAny, 500, kAny, 500, kAny},
      {51, 1, 0, 8, 20.0, kAny, kAny, kAny, 292, kAny},
      {51, 1, 0, 4, 20.0, kAny, kAny, kAny, 585, kAny},
      {51, 1, 0, 2, 20.0, kAny, kAny, kAny, 225, kAny},
      {51, 1, 0, 8, 19.0, kAny, kAny, kAny, 244, kAny},
      {51, 1, 0, 4, 16.0, kAny, 152, kAny, kAny, kAny},
      {51, 1, 0, 8, 6.0, kAny, 7, kAny, kAny, kAny},
      {51, 0, 0, 4, 19.0, 200, 1440, 300, 2184, 1000},
      {54, 1, 0, 4, 12.0, kAny, kAny, kAny, 149, kAny},
      {54, 0, 0, 2, 11.0, kAny, 350, kAny, 80, kAny},
      {54, 0, 0, 2, 12.0, kAny, 400, kAny, 150, kAny},
      {52, 1, 0, 8, 5.0, kAny, 14, kAny, kAny, kAny},
      {53, 0, 0, 4, 4.0, kAny, kAny, kAny, kAny, 2816},
      {45, 0, 0, 4, 4.0, kAny, kAny, kAny, kAny, 2816},  // group 23 is group 21
      {75, 1, 0, 8, 15.0, 193, kAny, 216, 235, kAny},
      {75, 0, 0, 8, 12.0, 193, kAny, kAny, kAny, kAny},
      {75, 0, 0, 8, 13.0, 200, kAny, kAny, kAny, 4095},
      {75, 0, 0, 8, 14.0, kAny, kAny, kAny, kAny, 2304},
      {75, 1, 0, 8, 16.0, kAny, kAny, kAny, kAny, 4095},
      {75, 1, 0, 8, 17.0, kAny, kAny, kAny, kAny, 2304},
      {75, 0, 0, 8, 20.0, 200, 1728, 300, 4095, 2304},
      {75, 0, 0, 4, 20.0, 200, 2208, 300, 3840, 0},
      {75, 0, 0, 4, 19.5, kAny, kAny, kAny, kAny, 150},
      {75, 0, 0, 2, 15.0, 200, 1237, 300, 1024, 2560},
      {75, 1, 0, 4, 15.0, 193, 63, 235, 540, 1519},
      {77, 1, 0, 8, 17.0, kAny, kAny, kAny, kAny, 3800},
      {83, 0, 0, 2, 18.0, kAny, kAny, kAny, kAny, 768},
      {100, 0, 1, 4, 19.0, kAny, kAny, kAny, kAny, 250},
      {100, 0, 1, 4, 20.0, 200, 2208, 300, 3840, 266},
      {100, 0, 1, 8, 19.0, kAny, 3456, kAny, kAny, kAny},
      {100, 0, 1, 8, 15.0, 200, 480, 300, 600, 2304},
      {100, 0, 1, 2, 20.0, 200, 4095, 300, 4095, 80},
      {100, 0, 1, 4, 5.0, 190, 5, 226, 6, 2560},  // group 25's primary set one step further on
      {100, 0, 1, 4, 10.0, 190, 5, 226, 6, 1650},
      {100, 0, 1, 4, 15.0, 200, 500, 300, 2048, 1300},
      {66, 1, 0, 4, 20.0, kAny, 240, kAny, 1024, 950},
      {66, 0, 0, 4, 20.0, kAny, 360, kAny, 1024, 600},
      {66, 0, 0, 8, 10.0, 190, 53, 226, 125, 4095},
      {66, 0, 0, 8, 14.0, 200, 84, 300, 546, 4095},
      {66, 1, 0, 8, 15.0, 190, 55, 226, 190, 4095},
      {66, 1, 0, 2, 16.0, kAny, 492, kAny, 361, 2800},
      {73, 0, 0, 8, 20.0, kAny, 500, kAny, kAny, kAny},
      {73, 0, 0, 4, 20.0, kAny, 600, kAny, 1400, 900},
      {73, 0, 0, 2, 20.0, kAny, kAny, kAny, 1600, kAny},
      {68, 1, 0, 4, 14.0, kAny, kAny, kAny, 100, kAny},
      {68, 0, 0, 4, 10.0, kAny, kAny, kAny, 6, kAny},
      {44, 0, 0, 8, 0.0, 100, 128, 100, 60, 4095},
      {55, 0, 0, 8, 20.0, 300, 520, 300, 1559, 1024},
      {55, 0, 0, 2, 20.0, 200, 10200, 300, 3850, 2176},
      {55, 0, 0, 4, 1.0, kAny, kAny, kAny, -132, kAny},
      {44, 0, 0, 4, 18.0, kAny, 4095, kAny, kAny, kAny},  // stored mantissas of the stepped tables
      {44, 0, 0, 4, 20.0, kAny, 4095, kAny, kAny, kAny},
      {55, 0, 0, 4, 20.0, kAny, 5120, kAny, kAny, kAny},
      {43, 0, 0, 4, 20.0, kAny, 5120, kAny, kAny, kAny},
      {61, 0, 0, 4, 17.0, kAny, 5120, kAny, kAny, kAny},
      {62, 0, 0, 4, 20.0, kAny, 5351, kAny, kAny, kAny},
      {62, 0, 0, 2, 20.0, kAny, 10879, kAny, kAny, kAny},
  };
  for (const Case& c : cases) {
    const Ynr2Record r = Mid(c.model, c.level, c.iso, c.set, c.group);
    // Captures the current row by reference so that a failure names its coordinates. EXPECT rather
    // than ASSERT lets the remaining columns and rows run after a mismatch, so one run shows the
    // full extent of a table change.
    const auto expect = [&](int expected, int32_t actual, const char* word) {
      if (expected != kAny) {
        EXPECT_EQ(actual, expected) << word << " of model " << c.model << " set " << c.set << " level " << c.level
                                    << " at " << c.iso;
      }
    };
    expect(c.gainR, r.gainR, "gainR");
    expect(c.gainG, r.gainG, "gainG");
    expect(c.gainB, r.gainB, "gainB");
    // The edgeGain column is compared with the record's directionGain field; the two names refer
    // to the same value here.
    expect(c.edgeGain, r.directionGain, "edgeGain");
    expect(c.blendGain, r.blendGain, "blendGain");
  }
}

TEST(MiddleLevelTables, RowsSharedBetweenTables) {
  // Each row names two table positions whose records must be identical. Set and step may differ
  // between the two sides: model 51 reaches at step 14 of set 0 the record that set 1 has at step
  // 19.
  struct Same {
    int32_t modelA;
    uint32_t setA, groupA;
    double isoA;
    int32_t modelB;
    uint32_t setB, groupB;
    double isoB;
  };
  // The half steps, such as 9.5 for models 75 and 102, compare blended records, so they depend on
  // the rows on both sides of that point and not on a single stored row.
  const Same cases[] = {
      {63, 1, 0, 7.0, 1, 1, 0, 7.0},    {63, 0, 0, 13.0, 1, 0, 0, 13.0},  {63, 0, 0, 15.0, 1, 0, 0, 15.0},
      {51, 0, 0, 5.0, 51, 1, 0, 6.0},   {51, 0, 0, 11.0, 51, 1, 0, 13.0}, {51, 0, 0, 14.0, 51, 1, 0, 19.0},
      {75, 1, 0, 9.5, 102, 1, 0, 9.5},  {75, 0, 0, 0.0, 1, 1, 0, 0.0},    {100, 1, 1, 13.0, 77, 1, 0, 13.0},
      {100, 0, 1, 5.0, 77, 0, 0, 6.0},  {100, 0, 1, 0.0, 77, 0, 0, 0.0},  {73, 1, 0, 12.5, 66, 1, 0, 12.5},
      {68, 0, 0, 12.5, 66, 0, 0, 12.5}, {73, 0, 0, 15.0, 66, 0, 0, 15.0}, {94, 1, 0, 3.0, 73, 1, 0, 3.0},
      {30, 0, 0, 17.5, 41, 0, 0, 17.5}, {52, 1, 0, 19.0, 45, 1, 0, 19.0}, {41, 0, 0, 7.0, 41, 1, 0, 7.0},
      {62, 0, 0, 9.0, 70, 0, 0, 9.0},
  };
  for (const Same& c : cases)
    for (uint32_t level : {8u, 4u, 2u}) {
      const Ynr2Record a = Mid(c.modelA, level, c.isoA, c.setA, c.groupA);
      const Ynr2Record b = Mid(c.modelB, level, c.isoB, c.setB, c.groupB);
      // The comparison is bytewise over the whole record. Curves, shifts, offsets and reserved
      // fields must agree too, not just the gains, and padding bytes, if the type has any, would
      // count as well.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0)
          << c.modelA << "@" << c.isoA << " vs " << c.modelB << "@" << c.isoB << " level " << level;
    }
}

// Rows that two tables share at one level only.
TEST(MiddleLevelTables, RowsSharedAtOneLevel) {
  // Here the level belongs to the row, since the equality is claimed for that level alone. There
  // is no group column; the lookups below leave the group selector at Mid's default of 0.
  struct Same {
    uint32_t level;
    int32_t modelA;
    uint32_t setA;
    double isoA;
    int32_t modelB;
    uint32_t setB;
    double isoB;
  };
  const Same cases[] = {
      // The default group and group 14.
      {8, 25, 0, 14.0, 42, 0, 14.0},
      {4, 25, 0, 14.0, 42, 0, 14.0},
      {2, 25, 0, 3.0, 42, 0, 3.0},
      {2, 25, 0, 6.0, 42, 0, 6.0},
      {2, 25, 0, 7.0, 42, 0, 7.0},
      {4, 25, 0, 8.0, 42, 1, 8.0},
      {2, 25, 0, 3.0, 42, 1, 3.0},
      // Group 14's alternate set takes the primary rows at a slower pace.
      {8, 42, 1, 12.0, 42, 0, 8.0},
      {8, 42, 1, 16.0, 42, 0, 10.0},
      {8, 42, 1, 18.0, 42, 0, 12.0},
      // The stepped tables: steps 0 and 1 alike, groups 2, 3, 4 and 6 alike at the lower steps.
      {2, 44, 0, 0.0, 44, 0, 1.0},
      {2, 62, 0, 0.0, 62, 0, 1.0},
      {4, 44, 0, 12.0, 61, 0, 12.0},
      {4, 55, 0, 15.0, 43, 0, 15.0},
      {4, 55, 0, 17.0, 44, 0, 17.0},
      {8, 55, 0, 17.0, 43, 0, 17.0},
  };
  for (const Same& c : cases) {
    const Ynr2Record a = Mid(c.modelA, c.level, c.isoA, c.setA);
    const Ynr2Record b = Mid(c.modelB, c.level, c.isoB, c.setB);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0)
        << c.modelA << "@" << c.isoA << " vs " << c.modelB << "@" << c.isoB << " level " << c.level;
  }
  // The stepped tables hold gainB equal to gainR up to step 15 (groups 2, 3, 4) or 10 (groups 8, 9).
  for (int step = 0; step <= 20; ++step)
    for (uint32_t level : {8u, 4u, 2u}) {
      // Models 55 and 62 represent the two families. Up to step 10 both are checked, from 11 to 15
      // only model 55, and from 16 on neither, so the loop does not claim that red and blue differ
      // above those limits.
      const Ynr2Record a = Mid(55, level, step), b = Mid(62, level, step);
      if (step <= 15) {
        EXPECT_EQ(a.gainB, a.gainR) << step << " level " << level;
      }
      if (step <= 10) {
        EXPECT_EQ(b.gainB, b.gainR) << step << " level " << level;
      }
    }
}

// Every middle-level table: the direction gain is negative only at the three lowest steps; in groups 1
// to 15 the red and blue percentages end between 200 and 400 and between 240 and 500.
TEST(MiddleLevelTables, DirectionGainsAndTopPercentages) {
  // Model numbers 0 to 104 are crossed with both group selectors, both sets and the three levels.
  // Selector combinations that lead to the same table simply repeat the check.
  for (int32_t model = 0; model <= 104; ++model)
    for (uint32_t group : {0u, 1u})
      for (uint32_t set : {0u, 1u})
        for (uint32_t level : {8u, 4u, 2u}) {
          // The sweep starts at step 3 because lower steps may hold negative gains, as model 55
          // does at level 4, step 1, with -132. Zero fails as well, since the comparison is
          // strict.
          for (int step = 3; step <= 20; ++step)
            EXPECT_GT(Mid(model, level, step, set, group).directionGain, 0)
                << model << " set " << set << " step " << step;
          // Higher-numbered groups are exempt from the percentage limits only. This test has to
          // stay after the direction loop, otherwise those groups would lose their sign check too.
          if (Number(GroupOfModel(model, group)) > 15) continue;
          // Step 20 is the last table step, so this record is a stored row with no blending. Model
          // 25, for example, has 200 and 300 at level 8, which lie within both ranges.
          const Ynr2Record top = Mid(model, level, 20.0, set, group);
          EXPECT_GE(top.gainR, 200) << model << " set " << set << " level " << level;
          EXPECT_LE(top.gainR, 400) << model << " set " << set << " level " << level;
          EXPECT_GE(top.gainB, 240) << model << " set " << set << " level " << level;
          EXPECT_LE(top.gainB, 500) << model << " set " << set << " level " << level;
        }
}

TEST(MiddleLevelTables, RowsHeldOverStepsOfOneLevel) {
  // Only levels 8 and 2 are held from step 18 to 20. Level 4 is left out because it still changes
  // there: its blendGain is 150 at 19.5 and 0 at 20.
  const Ynr2Record a8 = Mid(75, 8, 18.0), b8 = Mid(75, 8, 20.0), a2 = Mid(75, 2, 18.0), b2 = Mid(75, 2, 20.0);
  EXPECT_EQ(std::memcmp(&a8, &b8, sizeof(a8)), 0);
  EXPECT_EQ(std::memcmp(&a2, &b2, sizeof(a2)), 0);
  // Step 1 of the alternate set is the reference for steps 2 to 12. Step 0 is not part of the
  // claim. The loop counter is a double, but whole numbers of this size add exactly, so the last
  // pass really is 12.0.
  const Ynr2Record first = Mid(75, 2, 1.0, 1);
  for (double iso = 2.0; iso <= 12.0; iso += 1.0) {
    const Ynr2Record r = Mid(75, 2, iso, 1);
    EXPECT_EQ(std::memcmp(&first, &r, sizeof(r)), 0) << iso;
  }
}

TEST(MiddleLevelTables, CurvesAndOffsets) {
  // Default group at the top: the curve that cuts the highlights, offsets 2048, direction +1.
  const Ynr2Record top = Mid(25, 8, 20.0);
  EXPECT_EQ(top.curveR.slope[0], 22);
  EXPECT_EQ(top.curveR.knot[4], 0);
  EXPECT_EQ(top.curveR.offset, 2048);
  EXPECT_EQ(top.aux1.offset, 2048);
  EXPECT_EQ(top.reserved82, 1);
  // Group 18's primary set at step 14 keeps the standard edge curve.
  const Ynr2Record r = Mid(63, 8, 14.0);
  EXPECT_EQ(r.direction.slope[0], -50);
  EXPECT_EQ(r.direction.slope[1], -42);
  EXPECT_EQ(r.direction.slope[4], -20);
  EXPECT_EQ(r.direction.knot[1], 688);
  EXPECT_EQ(r.direction.knot[4], 45);
  // Group 17's primary set: the shallow curve of step 12 stays through a blend toward step 13.
  const Ynr2Record blended = Mid(1, 8, 12.5);
  // At 12.5 the record lies halfway between two rows, yet slope and knot are expected to be
  // exactly those of step 12. Averaging curve fields between steps would break this.
  EXPECT_EQ(blended.curveR.slope[0], 14);
  EXPECT_EQ(blended.curveR.knot[0], 100);
  // The fine index shift at the alternate set of group 22 from step 1, blended from step 0.
  EXPECT_EQ(Mid(75, 8, 1.0, 1).blend.indexShift, 2);
  EXPECT_EQ(Mid(75, 8, 0.5, 1).blend.indexShift, 2);
  // Within this one record the blend curve has an index shift of 2 and the direction curve 3, so
  // code that reads a curve must use that curve's own shift and not one taken from a neighbour.
  EXPECT_EQ(Mid(75, 8, 0.5, 1).direction.indexShift, 3);
  // Offsets of 4080 only in groups 22, 25 and 28.
  EXPECT_EQ(Mid(75, 8, 16.0).toneOffset, 4080);
  // The offset depends on set and step, not on the model alone: model 75 has 4080 in its primary
  // set at step 16 and 512 in its alternate set at step 17.
  EXPECT_EQ(Mid(75, 8, 17.0, 1).toneOffset, 512);
  EXPECT_EQ(Mid(100, 8, 15.0, 0, 1).toneOffset, 4080);
  EXPECT_EQ(Mid(41, 8, 17.0).toneOffset, 2032);
  EXPECT_EQ(Mid(3, 8, 18.0).toneOffset, 2032);
  EXPECT_EQ(Mid(64, 8, 3.0).toneOffset, 2048);
}

TEST(CoarseTables, StatedRows) {
  const Ynr3Record r = CoarseRecordFromTables(16, {.modelIndex = 30, .isoIndex = 0.0});
  // The six curves, three colours in two directions, share one shape in this row, so a single list
  // of expectations covers them. The gains below are separate fields and do differ, with 100 for
  // red and 5 for green.
  for (const CurveBlock* b : {&r.vr, &r.vg, &r.vb, &r.hr, &r.hg, &r.hb}) {
    EXPECT_EQ(b->window, 3);
    EXPECT_EQ(b->indexShift, 3);
    EXPECT_EQ(b->gainShift, 3);
    EXPECT_EQ(b->slope[4], -150);
    EXPECT_EQ(b->knot[3], 439);
  }
  EXPECT_EQ(r.gainHR, 100);
  EXPECT_EQ(r.gainHG, 5);
  EXPECT_EQ(r.gainVG, 5);
  EXPECT_EQ(r.mixG, 150);

  // The gain columns list the three h values before the three v values. For model 25 at step 10
  // that gives hg 100 but vg 11, so exchanging the two triples would go unnoticed in rows where
  // they are equal, such as those of model 94.
  struct Case {
    int32_t model;
    uint32_t set;
    double iso;
    int hr, hg, hb, vr, vg, vb;
    int curveSlope0;
  };
  const Case cases[] = {
      {25, 0, 10.0, 100, 100, 100, 100, 11, 100, 11},     {25, 0, 20.0, 100, 100, 100, 100, 56, 100, 22},
      {94, 0, 10.0, 63, 16, 75, 63, 16, 75, 11},          {94, 0, 20.0, 300, 200, 300, 300, 200, 300, 11},
      {94, 1, 20.0, 200, 150, 200, 200, 150, 200, 6},     {94, 1, 0.0, 100, 5, 100, 100, 5, 100, 11},
      {61, 0, 16.5, 180, 180, 180, 180, 1800, 180, kAny},
  };
  for (const Case& c : cases) {
    const Ynr3Record t = CoarseRecordFromTables(16, {.modelIndex = c.model, .isoIndex = c.iso, .setSelector = c.set});
    EXPECT_EQ(t.gainHR, c.hr) << c.model << "@" << c.iso;
    EXPECT_EQ(t.gainHG, c.hg) << c.model << "@" << c.iso;
    EXPECT_EQ(t.gainHB, c.hb) << c.model << "@" << c.iso;
    EXPECT_EQ(t.gainVR, c.vr) << c.model << "@" << c.iso;
    EXPECT_EQ(t.gainVG, c.vg) << c.model << "@" << c.iso;
    EXPECT_EQ(t.gainVB, c.vb) << c.model << "@" << c.iso;
    if (c.curveSlope0 != kAny) {
      EXPECT_EQ(t.vg.slope[0], c.curveSlope0) << c.model << "@" << c.iso;
    }
  }
  EXPECT_EQ(CoarseRecordFromTables(16, {.modelIndex = 44}).mixG, 149);
  // A gain shift of 0, against 3 for model 30 above, means that stored coarse gains of these two
  // models cannot be compared directly; each has to be shifted by its own curve's gainShift first.
  EXPECT_EQ(CoarseRecordFromTables(16, {.modelIndex = 44}).vg.gainShift, 0);
}

TEST(CoarseTables, BuiltInRecordsGetTheSetupLevelAndWhiteBalance) {
  Ynr3Record r{};
  // Presets a field that GetYnr3Params must leave alone. The check at the end expects the same 11,
  // so a version that cleared the whole record before filling it would fail.
  r.reserved94 = 11;
  GetYnr3Params(r, 16, {.modelIndex = 25, .isoIndex = 20.0}, 1000, kNeutralGains, Declines);
  // The 1000 passed as the setup level must arrive in the offset of each of the six curves.
  for (const CurveBlock* b : {&r.vr, &r.vg, &r.vb, &r.hr, &r.hg, &r.hb}) EXPECT_EQ(b->offset, 1000);
  EXPECT_EQ(r.gainVG, 56);
  // The table row for this model and step holds 100 in gainVR and gainHG and 56 in gainVG. The
  // finished record has 56 in all three, which agrees with the 100s being percentages of the
  // vertical green gain under neutral white balance.
  EXPECT_EQ(r.gainVR, 56);
  EXPECT_EQ(r.gainHG, 56);
  EXPECT_EQ(r.reserved94, 11);
}

TEST(FullResolutionTables, DefaultGroupRows) {
  const Ynr1Record r0 = FullRecordFromTables(1, {.modelIndex = 0, .isoIndex = 0.0});
  // Green gain is zero at step 0 of this table. That is why the sweep over all tables demands
  // positive full-resolution gains only from step 1.
  EXPECT_EQ(r0.gainG1, 0);
  EXPECT_EQ(r0.edgeGain, 1);
  EXPECT_EQ(r0.planeR.window, 7);
  EXPECT_EQ(r0.edge.knot[0], 1000);
  EXPECT_EQ(r0.edge.gainShift, 3);
  EXPECT_EQ(r0.blend[1].knot[0], 512);
  EXPECT_EQ(r0.weight.knot[2], 432);
  EXPECT_EQ(r0.ci.select0, 0);
  EXPECT_EQ(r0.ci.p2, 1024);
  const Ynr1Record r20 = FullRecordFromTables(1, {.modelIndex = 0, .isoIndex = 20.0});
  // The table record may exceed 4095. The limit is asserted in the sweep on the output of
  // PrepareYnr1Params, so this value must not be read as the finished gain.
  EXPECT_EQ(r20.gainG1, 4410);
  EXPECT_EQ(r20.gainG2, 4410);
  EXPECT_EQ(r20.gainB, 300);
  EXPECT_EQ(r20.edgeGain, 3528);
  EXPECT_EQ(r20.blendGain[3], 120);
  EXPECT_EQ(r20.weightGain, 571);
  EXPECT_EQ(r20.weight.knot[3], 268);
  EXPECT_EQ(r20.edge.knot[4], 282);
  EXPECT_EQ(r20.lutOffset, 2048);
  EXPECT_EQ(r20.ci.gain, 0);
  const Ynr1Record r13 = FullRecordFromTables(1, {.modelIndex = 0, .isoIndex = 13.0});
  EXPECT_EQ(r13.ci.strength, 1);
  EXPECT_EQ(r13.ci.select1, 1);
  EXPECT_EQ(r13.ci.clip, 32);
  EXPECT_EQ(r13.blendGain[3], 1500);
  EXPECT_EQ(r13.planeR.window, 15);
  // Walks the tail of the record in 4-byte words from developGain to the end, so a field added
  // there is covered without a new line. A failure prints the byte offset within the record.
  for (size_t at = offsetof(Ynr1Record, developGain); at < sizeof(Ynr1Record); at += 4)
    EXPECT_EQ(WordAt(&r13, at), 0) << at;
}

TEST(FullResolutionTables, OtherGroupsFollowTheirMiddleLevelTable) {
  // Setup level and weight offset.
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 75, .isoIndex = 16.0}).lutOffset, 4080);
  // The weight offset is the setup level less 512, here 4080 - 512 = 3568. The same rule gives the
  // 1520 expected for model 3 below, whose middle-level offset at step 18 is 2032.
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 75, .isoIndex = 16.0}).weight.offset, 4080 - 512);
  // An exception to the subtraction: model 41 has a middle-level offset of 2032 at step 17, yet
  // its weight offset is 0 and not 1520.
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 41, .isoIndex = 17.0}).weight.offset, 0);
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 3, .isoIndex = 18.0}).weight.offset, 1520);
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 72, .isoIndex = 2.0}).weight.offset, 1520);
  // Curves from the finest middle level: group 17's alternate set at step 5.
  const Ynr1Record r = FullRecordFromTables(1, {.modelIndex = 1, .isoIndex = 5.0, .setSelector = 1});
  EXPECT_EQ(r.planeR.slope[0], 9);
  EXPECT_EQ(r.blend[1].slope[1], 56);
  // Stepped cameras: a lower gain shift with a larger mantissa, capped.
  const Ynr1Record s = FullRecordFromTables(1, {.modelIndex = 62, .isoIndex = 20.0});
  EXPECT_EQ(s.planeR.gainShift, 3);
  // Mantissa and shift only have meaning together: 8716 at shift 3 stands for 8716 << 3 = 69728.
  // Changing one of the two expectations without the other changes the effective gain.
  EXPECT_EQ(s.gainG1, 8716);
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 44, .isoIndex = 0.0}).ci.p2, 1024);
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 44, .isoIndex = 1.0}).ci.p2, 512);
  // Group 6 at low ISO speeds.
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 61, .isoIndex = 4.5, .isoSpeed = 160}).blend[1].gainShift, 4);
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 61, .isoIndex = 4.5, .isoSpeed = 161}).blend[1].gainShift, 6);
}

// Both sets of model 63 hold the second selector up to step 16.
TEST(FullResolutionTables, Model63ReversesTheCorrectionWhileTheSecondSelectorIsOn) {
  for (uint32_t set : {0u, 1u})
    for (int step = 0; step <= 20; ++step) {
      Ynr1Record r{};
      // Each request lies halfway above its step, except the last, which is held at 20.0 because
      // 20.5 would pass the end of the table.
      GetYnr1Params(r, 1, {.modelIndex = 63, .isoIndex = step + 0.5 > 20 ? 20.0 : step + 0.5, .setSelector = set},
                    Declines);
      // Comparing two booleans checks both directions: strength must be -1 up to step 16 and must
      // not be -1 afterwards. At 16.5 the correction is still reversed, although the upper
      // neighbour, step 17, is beyond the limit.
      EXPECT_EQ(r.ci.strength == -1, step <= 16) << "set " << set << " step " << step;
    }
  Ynr1Record r{};
  GetYnr1Params(r, 1, {.modelIndex = 100, .isoIndex = 16.0, .groupSelector = 1}, Declines);
  EXPECT_EQ(r.ci.select0, 0);
  EXPECT_EQ(r.ci.select1, 0);
  EXPECT_EQ(r.weight.offset, 0);
}

TEST(FullResolutionTables, FourModelsBlendTheWeightOffset) {
  const Ynr1Record a = FullRecordFromTables(1, {.modelIndex = 41, .isoIndex = 16.5});
  const Ynr1Record b = FullRecordFromTables(1, {.modelIndex = 43, .isoIndex = 16.5});
  EXPECT_EQ(FullRecordFromTables(1, {.modelIndex = 42, .isoIndex = 16.5}).weight.offset, 0);
  EXPECT_EQ(a.weight.offset, 0);
  EXPECT_EQ(b.weight.offset, 0);
  const Ynr1Record c = FullRecordFromTables(1, {.modelIndex = 52, .isoIndex = 17.5});  // group 21: 0 then 1520
  // With 0 at step 17 and 1520 at step 18, an even mix at 17.5 would be 760. The expected 0 is the
  // value of the lower step.
  EXPECT_EQ(c.weight.offset, 0);
  const Ynr1Record d = FullRecordFromTables(1, {.modelIndex = 51, .isoIndex = 17.5});
  EXPECT_EQ(d.weight.offset, 0);
}

// Every table at every step: complete records with shifts in range, strengths from step 1 and gains
// that never fall as the sensitivity rises.
TEST(AllTables, EveryModelLevelSelectorAndStep) {
  // Starts one below and ends one above the 0 to 104 range swept earlier, so model numbers outside
  // it must also yield complete records that pass every check here.
  for (int32_t model = -1; model <= 105; ++model)
    for (uint32_t group : {0u, 1u})
      for (uint32_t set : {0u, 1u}) {
        // The previous gains start again at zero for each combination of model, group and set,
        // because the rise is only claimed along the steps of one selection. The middle levels
        // need one slot each, since gains of different levels are not compared.
        int64_t previousMid[3] = {0, 0, 0}, previousFull = 0, previousCoarse = 0;
        for (int step = 0; step <= 20; ++step) {
          const LumaRequest request{
              .modelIndex = model, .isoIndex = double(step), .groupSelector = group, .setSelector = set};
          const std::string where = "model " + std::to_string(model) + " group " + std::to_string(group) + " set " +
                                    std::to_string(set) + " step " + std::to_string(step);
          // The record starts zeroed, so a gain that the call failed to fill would stay 0 and be
          // caught by the checks for positive values below.
          Ynr1Record full{};
          PrepareYnr1Params(full, 1, request, 512, kNeutralGains, Declines);
          for (const CurveBlock* b :
               {&full.planeR, &full.planeG1, &full.planeG2, &full.planeB, &full.edge, &full.blend[1], &full.weight}) {
            EXPECT_GE(b->gainShift, 0) << where;
            EXPECT_LE(b->gainShift, 7) << where;
            EXPECT_GE(b->indexShift, 2) << where;
            EXPECT_LE(b->indexShift, 3) << where;
          }
          // The finished mantissa must fit within 4095 even where the table holds more, as at step
          // 20 of model 0, whose table value is 4410.
          EXPECT_LE(full.gainG1, 4095) << where;
          // Steps are compared by effective gain because the mantissa alone may fall when the
          // shift rises: 2100 at shift 4 is 33600, more than 4000 at shift 3, which is 32000. The
          // cast comes before the shift so that the arithmetic is done in 64 bits.
          const int64_t fullGain = int64_t{full.gainG1} << full.planeG1.gainShift;
          EXPECT_GE(fullGain, previousFull) << where;
          previousFull = fullGain;
          if (step >= 1) {
            EXPECT_GT(full.gainG1, 0) << where;
            EXPECT_GT(full.gainR, 0) << where;
            EXPECT_GT(full.edgeGain, 0) << where;
            EXPECT_GT(full.blendGain[1], 0) << where;
          }
          // Counts along with the level loop, so slot 0 belongs to level 8, slot 1 to level 4 and
          // slot 2 to level 2. Adding a level requires a larger previousMid.
          int li = 0;
          for (uint32_t level : {8u, 4u, 2u}) {
            Ynr2Record mid{};
            GetYnr2Params(mid, level, request, 512, kNeutralGains, Declines);
            // Unlike the full-resolution gain, this one must be positive from step 0 on.
            EXPECT_GT(mid.gainG, 0) << where << " level " << level;
            // Table mantissas go well above this limit, for instance 10879 for model 62 at level
            // 2, so the check covers what GetYnr2Params makes of them.
            EXPECT_LE(mid.gainG, 4095) << where << " level " << level;
            // Only zero is ruled out, because the lowest steps may legitimately hold a negative
            // direction gain.
            EXPECT_NE(mid.directionGain, 0) << where << " level " << level;
            for (const CurveBlock* b : {&mid.curveR, &mid.curveG, &mid.direction, &mid.blend}) {
              EXPECT_GE(b->gainShift, 0) << where;
              EXPECT_LE(b->gainShift, 7) << where;
            }
            const int64_t gain = int64_t{mid.gainG} << mid.curveG.gainShift;
            EXPECT_GE(gain, previousMid[li]) << where << " level " << level;
            // The index advances only here, after the comparison has read the same slot. Moving
            // the increment earlier would compare one level's gain with another's.
            previousMid[li++] = gain;
          }
          Ynr3Record coarse{};
          GetYnr3Params(coarse, 16, request, 512, kNeutralGains, Declines);
          EXPECT_GT(coarse.gainVG, 0) << where;
          EXPECT_GT(coarse.gainVR, 0) << where;
          EXPECT_LE(coarse.gainVG, 4095) << where;
          // Uses the vertical green curve's own shift, matching the gain it scales. As above,
          // equal gains on successive steps pass and only a fall is an error.
          const int64_t coarseGain = int64_t{coarse.gainVG} << coarse.vg.gainShift;
          EXPECT_GE(coarseGain, previousCoarse) << where;
          previousCoarse = coarseGain;
        }
      }
}

}  // namespace
}  // namespace xel::nrparams
