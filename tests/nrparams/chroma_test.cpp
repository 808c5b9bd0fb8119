// The chroma parameters: the lookup and its fix-ups, the blend between ISO steps, the white balance of
// the strengths, and the built-in tables against the values and relations they are tuned to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <vector>

#include "nrparams/chroma_params.h"

namespace xel::nrparams {
namespace {

// Stands in for a module that has no record to offer: returning false sends GetCnrParams to the
// built-in tables.
bool Declines(host::ModelParamFunction, void*, uint32_t, double, uint32_t, const uint32_t*, uint32_t) { return false; }

// Keeps the arguments of the latest module request, so a test can check what GetCnrParams passed
// on. The record pointer and the unnamed pointer argument are not kept.
struct Asked {
  host::ModelParamFunction function;
  uint32_t level, value, setSelector;
  double isoIndex;
};
// Shared by the tests of this file and overwritten by each call of FillsWithPattern, so it must be
// read right after the lookup under test.
Asked gAsked;
// Stands in for a module that delivers: it notes the request, fills the whole record and returns
// true.
bool FillsWithPattern(host::ModelParamFunction function, void* record, uint32_t level, double isoIndex, uint32_t value,
                      const uint32_t*, uint32_t setSelector) {
  gAsked = {function, level, value, setSelector, isoIndex};
  // The byte pattern i * 5 + 3 runs 3, 8, 13 and so on and repeats only after 256 bytes, so a
  // changed or shifted word shows up in a byte comparison.
  for (size_t i = 0; i < sizeof(CnrRecord); ++i)
    static_cast<unsigned char*>(record)[i] = static_cast<unsigned char>(i * 5 + 3);
  return true;
}

// Level 1 is full resolution and 16 the coarsest; these five are the levels that have tables.
constexpr uint32_t kLevels[] = {16, 8, 4, 2, 1};

// Reads the record as 32-bit words by number, so that one table of cases can name any cell. Word 0
// is preSmoothOn, 42 is verticalStrength[1] and 88 is rgDetailGain[0].
int32_t Word(const CnrRecord& r, int w) { return WordAt(&r, size_t(w) * 4); }

// Gives the tables' own form: blended between ISO steps, but with the percentages not yet turned
// into strengths, nothing renormalised and the stored setup words still in place. A whole number
// as iso reads a single step.
CnrRecord Table(int32_t model, uint32_t level, double iso, uint32_t set = 0, uint32_t group = 0) {
  return ChromaRecordFromTables(level,
                                {.modelIndex = model, .isoIndex = iso, .groupSelector = group, .setSelector = set});
}

// Takes the full path a caller takes, with the module declining: tables, setup level, forced words
// and white balance. Compare with Table, where word 42 of model 1 at level 4, step 20 reads 4233;
// here the same cell arrives as 2116.
CnrRecord Delivered(int32_t model, uint32_t level, double iso, int32_t setup = 700,
                    const WbGains& gains = kNeutralGains, uint32_t set = 0, uint32_t group = 0) {
  CnrRecord r;
  // Fills the record with junk first, so that a word the lookup fails to write shows up in the
  // comparisons.
  std::memset(&r, 0x5a, sizeof(r));
  GetCnrParams(r, level, {.modelIndex = model, .isoIndex = iso, .groupSelector = group, .setSelector = set}, setup,
               gains, Declines);
  return r;
}

// A word of a table-form record at a request, as the tuning states it.
struct Stated {
  int32_t model;
  uint32_t set, level;
  double iso;
  int word, value;
};
// Goes through Table, so the values listed are those before white balance; the message prints
// model, set, level, ISO index and word of a failing cell.
void ExpectStated(std::span<const Stated> stated) {
  for (const Stated& c : stated)
    EXPECT_EQ(Word(Table(c.model, c.level, c.iso, c.set), c.word), c.value)
        << c.model << "/" << c.set << " " << c.level << " " << c.iso << " " << c.word;
}

// Rows as a caller receives them: the stored setup words do not count.
bool SameRow(const CnrRecord& a, const CnrRecord& b) {
  // Words 1, 3 and 99 are skipped because the lookup overwrites them with the setup level. The
  // other 127 words of the 130 must be equal.
  for (int w = 0; w < 130; ++w)
    if (w != 1 && w != 3 && w != 99 && Word(a, w) != Word(b, w)) return false;
  return true;
}

TEST(ChromaLookup, AModuleRecordArrivesByteForByte) {
  // The expected record is filled before the lookup runs. That call also writes gAsked, so the
  // order matters: the checks below must see the arguments of the lookup.
  CnrRecord record{}, expected{};
  FillsWithPattern(host::ModelParamFunction::kCnr, &expected, 0, 0, 0, nullptr, 0);
  // The gains are far from neutral on purpose of the comparison: had white balance been applied to
  // a module's record, its strengths would no longer match the pattern.
  const WbGains gains{2000, 1000, 1030, 1500};
  GetCnrParams(record, 1, {.modelIndex = 90, .isoIndex = 7.25, .groupSelector = 1, .setSelector = 2}, 612, gains,
               FillsWithPattern);
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);  // word 0 not forced, word 129 kept
  EXPECT_EQ(gAsked.function, host::ModelParamFunction::kCnr);
  EXPECT_EQ(gAsked.level, 1u);
  // The setup level, 612, is what travels as the request's value.
  EXPECT_EQ(gAsked.value, 612u);
  EXPECT_EQ(gAsked.setSelector, 2u);  // the bridge turns every selector but 1 into 0
  EXPECT_EQ(gAsked.isoIndex, 7.25);
}

TEST(ChromaLookup, ADeclinedRequestTakesTheTablesWithTheSetupLevelAndAClearFlag) {
  for (uint32_t level : kLevels) {
    const CnrRecord r = Delivered(0, level, 9.5, 777);
    EXPECT_EQ(r.guideCurveOffset, 777) << level;
    EXPECT_EQ(r.colourCurveOffset, 777) << level;
    EXPECT_EQ(r.detailCurveOffset, 777) << level;  // also at the coarsest level
    EXPECT_EQ(r.extSetEFlag, 0) << level;
    // Rebuilds the delivered record by hand: table row, setup level in the three offset words,
    // then white balance. Neutral gains cannot be skipped, as the same step turns percentages into
    // strengths.
    CnrRecord expected = Table(0, level, 9.5);
    expected.guideCurveOffset = expected.colourCurveOffset = expected.detailCurveOffset = 777;
    ApplyWhiteBalance(&expected, kCnrWbLayout, kNeutralGains);
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof(r)), 0) << level;
  }
}

TEST(ChromaLookup, OutOfRangeRequestsAreDefined) {
  // The ISO index is clamped to 0..20, NaN as 0; the caller's earlier contents never show.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double iso, as;
  };
  // Each pair holds an index out of range and the one it must act as. NaN needs its own case,
  // since it compares false with both limits.
  for (const Case c : {Case{nan, 0.0}, {-0.5, 0.0}, {-1e300, 0.0}, {20.5, 20.0}, {21.0, 20.0}, {1e300, 20.0}})
    for (uint32_t level : kLevels) {
      // Both records start from the same junk fill and pass through the same steps, so all bytes
      // can be compared, padding of the request aside.
      const CnrRecord a = Delivered(25, level, c.iso), b = Delivered(25, level, c.as);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << c.iso << " " << level;
    }
  // A level other than the five: a zero record with the setup level.
  for (uint32_t level : {0u, 3u, 32u, 0xffffffffu}) {
    // No white balance is applied to the expected record: strengths computed from a zero base
    // strength stay zero.
    CnrRecord expected{};
    expected.guideCurveOffset = expected.colourCurveOffset = expected.detailCurveOffset = 700;
    const CnrRecord r = Delivered(0, level, 2.5);
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof(r)), 0) << level;
  }
}

TEST(ChromaBlend, AlignsTheUpperShiftByTheCameraRule) {
  // Default group and group 20, level 4, steps 16 and 17: R - G gradient threshold 1024 at shift 1 and
  // 760 at shift 3. Most cameras read the larger shift as larger (760 -> 3040), group 20's camera as
  // smaller (760 -> 190); the Laplacian threshold (760 at shift 0 on both rows) is a plain mean.
  struct Case {
    int32_t model;
    int threshold;
  };
  // At shift 1 the upper row counts as 760 << 2 = 3040 or 760 >> 2 = 190, so halfway the threshold
  // is 2032 for model 0 and 607 for model 54.
  for (const Case c : {Case{0, (1024 + 3040) / 2}, {54, (1024 + 190) / 2}}) {
    const CnrRecord r = Table(c.model, 4, 16.5);
    EXPECT_EQ(r.detailThreshold[0].value, c.threshold) << c.model;
    EXPECT_EQ(r.detailThreshold[2].value, c.threshold) << c.model;
    // The result is expressed at the lower row's shift, so value and shift must be read together;
    // taking the upper shift would scale the blended value wrongly.
    EXPECT_EQ(r.detailThresholdShift[0], 1) << c.model;  // the lower row's shift stays
    EXPECT_EQ(r.detailThreshold[1].value, 760) << c.model;
  }
  // Truncation toward zero: level 8, base strength 141 and 150 at a quarter and a half.
  EXPECT_EQ(Table(0, 8, 8.25).verticalStrength[1], 143);  // 143.25
  // Half of 141 and half of 150 make 145.5, which is cut to 145 and not rounded to 146.
  EXPECT_EQ(Table(0, 8, 8.5).verticalStrength[1], 145);   // 145.5
  // Equal rows blend to themselves (steps 0 and 1 of the middle levels).
  for (uint32_t level : {16u, 8u, 4u, 2u}) {
    // The whole record is compared, stored setup words included, because both sides come straight
    // from the tables.
    const CnrRecord a = Table(0, level, 0.5), b = Table(0, level, 0.0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << level;
  }
}

TEST(ChromaBlend, DetailGainsBlendAndSwitchesHold) {
  // Level 1, default group, steps 9 and 10: the gradient gain falls from 18 (shift 3) to 3 (shift 2),
  // which is 1 at shift 3: (18 + 1) / 2.
  const CnrRecord fine = Table(0, 1, 9.5);
  // 3 >> 1 drops to 1 before blending, and the resulting 9.5 is then cut to 9, so precision is
  // lost twice.
  EXPECT_EQ(fine.rgDetailGain[0], 9);
  EXPECT_EQ(fine.rgDetailShift[0], 3);
  // Words outside the blended pairs come from the lower row at every level.
  EXPECT_EQ(Table(0, 8, 7.9).gradientWeightShift, 2);
  // The switch takes place exactly at step 8: an index of 7.9 still reads step 7, however near the
  // next row is.
  EXPECT_EQ(Table(0, 8, 8.0).gradientWeightShift, 0);
  // Step 15 has radius 6 and step 16 radius 4. A blend would give 5 at 15.5; the lower row's 6 is
  // expected.
  EXPECT_EQ(Table(0, 16, 15.5).horizontalRadius, 6);
  EXPECT_EQ(Table(0, 16, 16.0).horizontalRadius, 4);
}

TEST(ChromaWhiteBalance, TurnsPercentagesIntoStrengths) {
  CnrRecord r{};
  // The vertical green strength is the only absolute one, and the base of the others. The
  // remaining five words are percentages: red and blue of the vertical pass refer to this base,
  // the horizontal green to it as well, and the horizontal red and blue to the horizontal green.
  r.verticalStrength[1] = 1000;
  r.verticalStrength[0] = 50;
  r.verticalStrength[2] = 60;
  r.horizontalStrength[0] = 80;
  r.horizontalStrength[1] = 120;
  r.horizontalStrength[2] = 90;
  for (int i = 0; i < 3; ++i) r.verticalShift[i] = r.horizontalShift[i] = 2;
  // Each case works on its own copy, because ApplyWhiteBalance replaces the percentages in place;
  // a second run on the same record would read strengths as percentages.
  CnrRecord neutral = r;
  ApplyWhiteBalance(&neutral, kCnrWbLayout, kNeutralGains);
  EXPECT_EQ(neutral.verticalStrength[1], 1000);
  EXPECT_EQ(neutral.verticalStrength[0], 500);
  EXPECT_EQ(neutral.verticalStrength[2], 600);
  EXPECT_EQ(neutral.horizontalStrength[1], 1200);
  // Two percentages multiply here: 1000 * 0.8 * 1.2 = 960, and for blue 1000 * 0.9 * 1.2 = 1080.
  EXPECT_EQ(neutral.horizontalStrength[0], 960);
  EXPECT_EQ(neutral.horizontalStrength[2], 1080);
  // Each pair of shifts still adds up to 2 + 2, as no strength here exceeds 4095 and nothing has
  // to be halved.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(neutral.verticalShift[i] + neutral.horizontalShift[i], 4);

  // Red gain 2048 over a green of 1024: factor 1.55 on the red words, and 28 keeps the green one.
  CnrRecord warm = r;
  ApplyWhiteBalance(&warm, kCnrWbLayout, {2048, 1024, 1024, 1024});
  EXPECT_EQ(warm.verticalStrength[0], 775);     // 1.55 * 1000 * 0.5
  EXPECT_EQ(warm.horizontalStrength[0], 1488);  // 1.55 * 1000 * 0.8 * 1.2
  EXPECT_EQ(warm.horizontalStrength[1], 1200);

  // A base strength above 4095 is halved with its shift raised.
  CnrRecord high = r;
  // 6000 at shift 2 becomes 3000 at shift 3. The detail thresholds do not go through this step, as
  // the table tests below show.
  high.verticalStrength[1] = 6000;
  ApplyWhiteBalance(&high, kCnrWbLayout, kNeutralGains);
  EXPECT_EQ(high.verticalStrength[1], 3000);
  EXPECT_EQ(high.verticalShift[1], 3);
}

TEST(ChromaTables, DefaultGroupStatedValues) {
  // Full resolution, step 0: the percentages are 100 but the base strength 0, so all six are 0.
  const CnrRecord full0 = Delivered(87, 1, 0.0, 700, {1900, 1024, 1000, 1600});
  // Gains away from neutral are used, so the zeros show that a zero base wins over any
  // white-balance factor. The raw row, read two lines on, still holds its percentages of 100.
  for (int w : {27, 28, 29, 41, 42, 43}) EXPECT_EQ(Word(full0, w), 0) << w;
  // The six shifts stay at 5, because zero strengths need no halving.
  for (int w : {30, 31, 32, 44, 45, 46}) EXPECT_EQ(Word(full0, w), 5) << w;
  for (int w : {27, 28, 29, 41, 43}) EXPECT_EQ(Word(Table(87, 1, 0.0), w), 100) << w;
  // Level 4, step 20: 5145 comes back as 2572 at shift 3; the detail thresholds stay above 4095.
  const CnrRecord top4 = Delivered(-1, 4, 20.0, 700, {1500, 1024, 1024, 1100});
  EXPECT_EQ(top4.verticalStrength[1], 2572);
  EXPECT_EQ(top4.verticalShift[1], 3);
  // All four thresholds keep 4256, although a strength of that size would have been halved to fit
  // 4095.
  for (const DetailThreshold& t : top4.detailThreshold) EXPECT_EQ(t.value, 4256);

  struct Case {
    uint32_t level;
    double iso;
    int word, value;
  };
  // Many cells stand on both sides of a change. Word 0 at level 16 is 1 at step 15 and 0 at step
  // 16, and word 91 at level 1 is 0 at step 3 and 3 at step 4, so a table shifted by one step
  // fails.
  const Case cases[] = {
      {16, 7.0, 42, 66},   {16, 8.0, 42, 133},  {16, 17.0, 42, 800}, {16, 20.0, 42, 3136}, {8, 10.0, 42, 200},
      {4, 10.0, 42, 450},  {2, 10.0, 42, 88},   {1, 10.0, 42, 156},  {8, 20.0, 42, 3293},  {2, 20.0, 42, 2156},
      {1, 20.0, 42, 2911}, {8, 12.0, 42, 438},  {2, 3.0, 42, 10},    {1, 3.0, 42, 21},     {16, 15.0, 0, 1},
      {16, 16.0, 0, 0},    {8, 5.0, 0, 0},      {1, 20.0, 0, 1},     {8, 7.0, 39, 0},      {8, 8.0, 53, 1},
      {4, 15.0, 39, 0},    {4, 16.0, 53, 1},    {8, 11.0, 40, 0},    {8, 12.0, 54, 1},     {2, 7.0, 83, 1},
      {1, 8.0, 83, 0},     {8, 16.0, 25, 4},    {4, 16.0, 25, 6},    {8, 4.0, 96, 1},      {8, 4.0, 90, 0},
      {2, 6.0, 94, 0},     {2, 6.0, 88, 17},    {1, 16.0, 96, 2},    {1, 16.0, 91, 1},     {1, 3.0, 89, 18},
      {1, 3.0, 91, 0},     {1, 4.0, 91, 3},     {4, 17.0, 117, 760}, {4, 17.0, 120, 760},  {4, 17.0, 110, 3},
      {2, 17.0, 123, 300}, {2, 17.0, 126, 199}, {2, 19.0, 112, 6},   {1, 18.0, 117, 2240}, {8, 20.0, 126, 2901},
      {1, 12.0, 100, 400}, {4, 12.0, 105, 50},  {8, 10.0, 100, 140}, {8, 16.0, 104, 596},  {1, 5.0, 128, 0},
      {16, 5.0, 5, 140},   {8, 5.0, 5, 200},    {8, 5.0, 65, 20},    {1, 5.0, 65, 8},      {2, 5.0, 80, 110},
      {1, 5.0, 74, 0},     {4, 5.0, 67, 768},   {16, 5.0, 67, 0},    {2, 5.0, 111, 5},     {1, 5.0, 113, 6},
  };
  // Reads the raw tables, which is why strengths appear next to percentages and thresholds as they
  // are stored.
  for (const Case& c : cases)
    EXPECT_EQ(Word(Table(0, c.level, c.iso), c.word), c.value) << c.level << " " << c.iso << " " << c.word;
}

TEST(ChromaTables, DefaultGroupRelations) {
  // Every camera the groups do not list reads the same table, whatever the set selector.
  for (int32_t model : {25, 48, 87, 105, -1, 1000})
    for (uint32_t set : {0u, 1u, 2u}) {
      // The fractional index 12.5 makes the comparison cover the blend as well as the two rows it
      // reads.
      const CnrRecord a = Delivered(model, 8, 12.5, 700, kNeutralGains, set), b = Delivered(0, 8, 12.5);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << model;
    }
  // Equal to group 20 in 78 rows; group 20's two sets are equal.
  int equal = 0;
  // Sets of the distinct base strengths: strengths29 collects the default group's and strengths20
  // those of group 20. Their sizes are checked after the loop.
  std::set<int> strengths29, strengths20;
  for (uint32_t level : kLevels)
    for (int step = 0; step <= 20; ++step) {
      const CnrRecord d = Table(0, level, step), g = Table(54, level, step), g1 = Table(54, level, step, 1);
      // Adds 1 for an equal row. The loop visits five levels of 21 steps, so 78 equal rows out of
      // 105 leave 27 that differ.
      equal += SameRow(d, g);
      EXPECT_TRUE(SameRow(g, g1)) << level << " " << step;
      strengths29.insert(d.verticalStrength[1]);
      strengths20.insert(g.verticalStrength[1]);
      // Words never falling along the steps.
      if (step > 0) {
        EXPECT_GE(d.verticalStrength[1], Table(0, level, step - 1).verticalStrength[1]) << level << " " << step;
        // At this one step the stored number falls from 1024 to 760 while its shift rises from 1
        // to 3. Read at shift 1 the new threshold is 3040, so it has really risen; comparing the
        // numbers alone would report a fall.
        if (!(level == 4 && step == 17)) {
          EXPECT_GE(d.detailThreshold[0].value, Table(0, level, step - 1).detailThreshold[0].value);
        }
      }
      // The even steps from 2 to 18 hold the rounded-up mean of their neighbours.
      if (step % 2 == 0 && step >= 2 && step <= 18) {
        const int below = Table(0, level, step - 1).verticalStrength[1];
        const int above = Table(0, level, step + 1).verticalStrength[1];
        // Adding 1 before the integer division rounds a half up. Level 16 shows it: 66 at step 7
        // and 133 at step 8 require 199 or 200 at step 9.
        EXPECT_EQ(d.verticalStrength[1], (below + above + 1) / 2) << level << " " << step;
      }
    }
  EXPECT_EQ(equal, 78);
  EXPECT_EQ(strengths29.size(), 72u);
  EXPECT_EQ(strengths20.size(), 75u);
  // Runs of equal rows.
  struct Run {
    // Both ends belong to the run: every row from first to last must equal the row at first.
    uint32_t level;
    int first, last;
  };
  // Comparing each row with the first of its run is enough, since equality with the same row makes
  // them equal to each other.
  for (const Run r : {Run{16, 0, 7}, {8, 0, 3}, {8, 5, 7}, {4, 0, 3}, {4, 4, 7}, {2, 0, 3}, {1, 1, 3}})
    for (int s = r.first + 1; s <= r.last; ++s) EXPECT_TRUE(SameRow(Table(0, r.level, s), Table(0, r.level, r.first)));
  // These two check where a run ends: step 4 at level 8 and step 0 at full resolution are rows of
  // their own, the latter having base strength 0.
  EXPECT_FALSE(SameRow(Table(0, 8, 4), Table(0, 8, 3)));
  EXPECT_FALSE(SameRow(Table(0, 1, 1), Table(0, 1, 0)));
}

// Cells (row, word) in which two cameras' tables differ over both sets, the stored setup words aside.
int CellsDiffering(int32_t a, int32_t b) {
  // Visits 210 rows, two sets of five levels with 21 steps, and compares 127 words in each. The
  // count is the same with the two cameras swapped.
  int cells = 0;
  for (uint32_t set : {0u, 1u})
    for (uint32_t level : kLevels)
      for (int step = 0; step <= 20; ++step) {
        const CnrRecord ra = Table(a, level, step, set), rb = Table(b, level, step, set);
        for (int w = 0; w < 130; ++w) cells += w != 1 && w != 3 && w != 99 && Word(ra, w) != Word(rb, w);
      }
  return cells;
}

// Distinct values of the base strength over both sets.
size_t DistinctStrengths(int32_t model) {
  // Collects the stored numbers without their shifts, so the same number at two shifts counts
  // once.
  std::set<int> values;
  for (uint32_t set : {0u, 1u})
    for (uint32_t level : kLevels)
      for (int step = 0; step <= 20; ++step) values.insert(Table(model, level, step, set).verticalStrength[1]);
  return values.size();
}

TEST(ChromaTables, CountsOfTheTunedTables) {
  // Distinct strengths and differing cells, which a mistyped cell would usually change.
  struct Strengths {
    int32_t model;
    size_t distinct;
  };
  // For models 54 and 0 the counts repeat the 75 and 72 of DefaultGroupRelations, although both
  // sets are read here: their two sets hold the same values.
  for (const Strengths c :
       {Strengths{30, 94}, {51, 88}, {54, 75}, {0, 72}, {1, 93}, {63, 97}, {52, 95}, {45, 101}, {75, 83}})
    EXPECT_EQ(DistinctStrengths(c.model), c.distinct) << c.model;
  struct Cells {
    int32_t a, b;
    int cells;
  };
  const Cells cells[] = {
      {30, 41, 64},                                                   // groups 15 and 16
      {42, 41, 964},                                                  // group 14 against 16, 15, 20 and 19
      {42, 30, 1027}, {42, 54, 1319}, {42, 51, 1431}, {51, 41, 699},  // group 19 against 16 and 15
      {51, 30, 762},  {63, 52, 132},                                  // group 18 against 21
      {52, 45, 536},                                                  // group 23 against 21, 18 and 17
      {63, 45, 576},  {1, 45, 665},
  };
  // The count tells how many cells differ but not which ones, so a failure here is best narrowed
  // down with the stated cells in the tests that follow.
  for (const Cells& c : cells) EXPECT_EQ(CellsDiffering(c.a, c.b), c.cells) << c.a << " " << c.b;
}

TEST(ChromaTables, KinTablesOfGroup1) {
  // Runs of equal rows in group 17.
  struct Run {
    uint32_t set, level;
    int first, last;
  };
  const Run runs[] = {
      {0, 16, 1, 5},  {0, 16, 10, 12}, {0, 16, 14, 15}, {0, 16, 18, 20}, {0, 8, 1, 3},   {0, 8, 4, 5},
      {0, 8, 10, 11}, {0, 8, 14, 15},  {0, 4, 1, 3},    {0, 4, 14, 15},  {0, 2, 10, 11}, {0, 1, 14, 15},
      {0, 1, 16, 17}, {1, 16, 1, 6},   {1, 16, 13, 14}, {1, 8, 1, 3},    {1, 8, 4, 6},   {1, 8, 7, 8},
      {1, 8, 13, 14}, {1, 8, 15, 16},  {1, 4, 1, 3},    {1, 4, 6, 7},    {1, 2, 4, 5},   {1, 1, 15, 16},
  };
  // Counts every pair of equal neighbouring rows in the group, whether or not the list above names
  // it.
  int equalNeighbours = 0;
  for (uint32_t set : {0u, 1u})
    for (uint32_t level : kLevels)
      for (int step = 1; step <= 20; ++step)
        equalNeighbours += SameRow(Table(1, level, step, set), Table(1, level, step - 1, set));
  int listed = 0;
  for (const Run& r : runs) {
    // A run of n rows holds n - 1 equal pairs: steps 1 to 5 add 4. The whole list adds up to 38.
    listed += r.last - r.first;
    for (int s = r.first + 1; s <= r.last; ++s)
      EXPECT_TRUE(SameRow(Table(1, r.level, s, r.set), Table(1, r.level, r.first, r.set)));
  }
  // Makes the list complete in both directions. A run missing from it, or one that has grown by a
  // step, raises the first count and fails here, which the loop over the listed runs could not
  // notice.
  EXPECT_EQ(equalNeighbours, listed);
  // Group 1 is group 17's primary set but for the full-resolution detail weights.
  for (uint32_t level : {16u, 8u, 4u, 2u})
    for (int step = 0; step <= 20; ++step) EXPECT_TRUE(SameRow(Table(3, level, step), Table(1, level, step)));
  for (int step = 0; step <= 20; ++step) {
    // Copies are needed because the detail weights are wiped in both rows before they are
    // compared; the rest of the row must then be equal.
    CnrRecord a = Table(3, 1, step), b = Table(1, 1, step);
    for (CnrRecord* r : {&a, &b}) std::memset(r->rgDetailGain, 0, 10 * sizeof(int32_t));  // words 88 to 97
    EXPECT_TRUE(SameRow(a, b)) << step;
  }
  // Columns are model, set, level, ISO index, word and value. Neighbouring entries show what is
  // blended and what is held: word 5 of model 1 is still 65 at 12.5 and turns to 200 at 13.0, so
  // it comes from the lower row.
  const Stated cases[] = {
      {34, 0, 8, 0.5, 120, 225},  {33, 0, 8, 0.5, 120, 450}, {34, 1, 8, 0.5, 126, 225}, {1, 1, 8, 0.5, 111, 0},
      {1, 0, 16, 12.5, 5, 65},    {1, 0, 16, 13.0, 5, 200},  {1, 0, 4, 20.0, 42, 4233}, {1, 0, 4, 20.0, 117, 300},
      {1, 0, 4, 20.0, 120, 3040}, {1, 0, 4, 20.0, 100, 40},  {1, 0, 8, 8.5, 42, 436},   {1, 0, 8, 3.9, 83, 2},
      {1, 0, 8, 4.0, 83, 0},      {29, 0, 1, 8.5, 88, 12},   {23, 0, 1, 8.5, 88, 9},    {29, 0, 1, 8.5, 95, 12},
      {29, 1, 2, 9.0, 42, 140},   {23, 1, 2, 9.0, 42, 200},  {29, 1, 1, 11.0, 42, 222}, {29, 1, 2, 13.0, 27, 200},
      {3, 0, 1, 0.0, 89, 18},     {3, 0, 1, 5.0, 90, 0},     {1, 0, 1, 5.0, 90, 3},     {1, 0, 1, 16.0, 89, 3},
      {1, 0, 1, 16.0, 88, 0},     {1, 1, 2, 6.0, 27, 200},   {1, 1, 16, 5.0, 9, 367},   {1, 1, 8, 10.0, 100, 40},
  };
  ExpectStated(cases);
  for (uint32_t level : kLevels)
    for (int step = 0; step <= 20; ++step) {
      // Groups 12 and 13 part in their alternate sets at 23 cells only.
      const CnrRecord a = Table(29, level, step, 1), b = Table(23, level, step, 1);
      // Eleven rows in all: steps 7 to 15 at level 2 and steps 11 and 12 at full resolution. The
      // check works both ways, so a row that stops differing fails as well as one that starts to.
      const bool parts = (level == 2 && step >= 7 && step <= 15) || (level == 1 && (step == 11 || step == 12));
      EXPECT_EQ(SameRow(a, b), !parts) << level << " " << step;
    }
  // Pairs such as models 45 and 74 at the same cell, or word 5 of model 45 at 6.5 and 7.0, tell
  // related tables and neighbouring steps apart.
  const Stated kin[] = {
      {63, 0, 8, 0.5, 117, 150}, {63, 0, 8, 0.5, 120, 225},  {63, 0, 8, 0.5, 88, 30},   {63, 0, 8, 0.5, 90, 1},
      {63, 0, 1, 20.0, 0, 1},    {63, 0, 1, 20.0, 89, 3},    {63, 0, 1, 20.0, 91, 2},   {63, 1, 1, 20.0, 88, 3},
      {63, 1, 1, 20.0, 5, 39},   {63, 0, 1, 20.0, 5, 200},   {63, 0, 8, 13.5, 5, 65},   {63, 0, 8, 14.0, 5, 200},
      {52, 1, 2, 13.0, 88, 0},   {52, 1, 2, 13.0, 90, 1},    {52, 1, 2, 12.0, 89, 17},  {52, 1, 2, 14.0, 91, 3},
      {52, 0, 4, 20.0, 41, 60},  {52, 0, 4, 18.0, 41, 55},   {52, 0, 4, 17.0, 43, 70},  {53, 0, 1, 0.5, 29, 115},
      {52, 0, 2, 9.0, 15, 150},  {52, 0, 1, 13.0, 20, 10},   {52, 0, 8, 0.5, 118, 0},   {52, 1, 8, 1.0, 128, -1},
      {45, 0, 2, 8.5, 117, 31},  {74, 0, 2, 8.5, 123, 31},   {46, 0, 2, 8.5, 117, 125}, {60, 0, 2, 8.5, 120, 50},
      {45, 0, 4, 6.5, 5, 65},    {45, 0, 8, 13.5, 100, 180}, {45, 1, 8, 20.0, 5, 39},   {45, 0, 4, 7.0, 5, 200},
  };
  ExpectStated(kin);
  EXPECT_EQ(Delivered(45, 4, 20.0, 700, kNeutralGains, 1).verticalStrength[1], 2100);
  // The stored 4233 exceeds 4095 and is halved to 2116, the half being cut off. The table value
  // itself is listed among the cases above.
  EXPECT_EQ(Delivered(1, 4, 20.0).verticalStrength[1], 2116);
  EXPECT_EQ(Delivered(1, 4, 20.0, 700, kNeutralGains, 1).verticalStrength[1], 2100);
}

TEST(ChromaTables, KinTablesOfGroup4) {
  size_t distinct26 = 0;
  {
    // Only the primary set of model 90 is read, unlike DistinctStrengths, which gathers both sets
    // into one count.
    std::set<int> values;
    for (uint32_t level : kLevels)
      for (int step = 0; step <= 20; ++step) values.insert(Table(90, level, step).verticalStrength[1]);
    distinct26 = values.size();
  }
  EXPECT_EQ(distinct26, 63u);
  // One counter for each set, indexed by the set selector, for the rows in which group 24 differs
  // from group 26.
  int rows24[2] = {0, 0}, setsEqual = 0;
  for (uint32_t level : kLevels)
    for (int step = 0; step <= 20; ++step) {
      for (uint32_t set : {0u, 1u}) {
        rows24[set] += !SameRow(Table(66, level, step, set), Table(90, level, step, set));
        EXPECT_TRUE(SameRow(Table(94, level, step, set), Table(90, level, step, set)));  // groups 10 and 26
      }
      // Counts the rows that the two sets of model 90 share at the same step; the list of pairs
      // further down names rows they share at different steps.
      setsEqual += SameRow(Table(90, level, step, 0), Table(90, level, step, 1));
      EXPECT_TRUE(SameRow(Table(43, level, step), Table(61, level, step)));  // groups 4 and 6
      EXPECT_TRUE(SameRow(Table(62, level, step), Table(70, level, step)));  // groups 8 and 9
      EXPECT_TRUE(SameRow(Table(62, level, step), Table(66, level, step)));  // group 8, group 24's primary set
      CnrRecord g4 = Table(43, level, step), g8 = Table(62, level, step);
      // Word 0 is cleared in both copies, because groups 4 and 8 differ in it alone: at level 16,
      // step 12 model 43 has 1 and model 62 has 0.
      g4.preSmoothOn = g8.preSmoothOn = 0;
      EXPECT_TRUE(SameRow(g4, g8));
    }
  int rows27[2] = {0, 0};
  for (uint32_t set : {0u, 1u})
    for (uint32_t level : kLevels)
      for (int step = 0; step <= 20; ++step)
        rows27[set] += !SameRow(Table(68, level, step, set), Table(66, level, step, set));
  EXPECT_EQ(rows27[0], 28);
  EXPECT_EQ(rows27[1], 12);
  // One fixed point inside the counts: at level 2, step 11 group 27 holds group 26's row.
  EXPECT_TRUE(SameRow(Table(68, 2, 11), Table(90, 2, 11)));
  EXPECT_EQ(rows24[0], 18);
  EXPECT_EQ(rows24[1], 14);
  EXPECT_EQ(setsEqual, 15);
  // Rows of the alternate set that stand in the primary set at another step.
  struct Pair {
    uint32_t level;
    int alternateStep, primaryStep;
  };
  // Reads as level, alternate step, primary step: the last entry for level 16 says that the
  // alternate row at step 20 is the primary row at step 12.
  const Pair pairs[] = {{16, 7, 1},   {16, 8, 6}, {16, 12, 7}, {16, 14, 9}, {16, 15, 10}, {16, 18, 11},
                        {16, 20, 12}, {8, 1, 4},  {8, 3, 4},   {8, 7, 6},   {8, 8, 6},    {8, 12, 7},
                        {4, 2, 3},    {4, 3, 4},  {4, 7, 6},   {4, 8, 6},   {2, 6, 4},    {2, 8, 6},
                        {2, 9, 6},    {2, 12, 7}, {1, 14, 9},  {1, 16, 10}};
  for (const Pair& p : pairs)
    EXPECT_TRUE(SameRow(Table(90, p.level, p.alternateStep, 1), Table(90, p.level, p.primaryStep, 0)))
        << p.level << " " << p.alternateStep;
  // Model 90 and model 66 part at level 4, step 18, with base strengths of 4000 and 3750, and
  // models 66 and 68 part in word 26 and the strengths, so a table handed to the wrong camera
  // shows.
  const Stated cases[] = {
      {66, 0, 8, 0.5, 117, 225},  {67, 1, 8, 0.5, 126, 225},  {89, 0, 8, 0.5, 120, 450},   {62, 0, 8, 0.5, 117, 225},
      {70, 0, 8, 0.5, 117, 450},  {43, 0, 16, 12.0, 0, 1},    {62, 0, 16, 12.0, 0, 0},     {66, 1, 16, 15.0, 0, 1},
      {90, 1, 16, 15.0, 0, 0},    {66, 0, 8, 10.0, 88, 20},   {66, 0, 8, 11.0, 90, 4},     {90, 0, 8, 11.0, 90, 1},
      {90, 0, 4, 18.0, 42, 4000}, {66, 0, 4, 18.0, 42, 3750}, {90, 0, 4, 19.5, 42, 5500},  {90, 1, 2, 16.0, 117, 50},
      {90, 1, 2, 17.0, 120, 199}, {90, 0, 2, 14.0, 117, 796}, {90, 0, 2, 14.0, 126, 1592}, {66, 1, 4, 20.0, 90, 3},
      {90, 0, 1, 12.0, 100, 160}, {90, 0, 1, 12.0, 106, 40},  {90, 1, 1, 12.0, 100, 180},  {90, 0, 1, 12.0, 89, 3},
      {90, 0, 1, 12.0, 88, 1},    {68, 0, 4, 16.0, 42, 3600}, {69, 0, 4, 15.0, 42, 3600},  {68, 1, 4, 20.0, 90, 2},
      {68, 0, 8, 11.0, 26, 2},    {68, 0, 8, 12.0, 26, 3},    {68, 1, 2, 16.0, 26, 2},     {68, 1, 2, 17.0, 26, 3},
      {68, 0, 1, 20.0, 26, 2},    {68, 0, 16, 1.0, 26, 3},
  };
  ExpectStated(cases);
  // The stored strength is 6000 at shift 2 and arrives as 3000 at shift 3.
  const CnrRecord top = Delivered(90, 4, 20.0);
  EXPECT_EQ(top.verticalStrength[1], 3000);
  EXPECT_EQ(top.verticalShift[1], 3);
  EXPECT_EQ(Delivered(66, 4, 19.0).verticalStrength[1], 2500);
  for (int32_t model : {44, 55, 43, 61, 62, 70})
    EXPECT_EQ(Delivered(model, 4, 20.0).verticalStrength[1], 3000) << model;
  // Step 18 of these two cameras and step 19 of the next two already hold 5000, so the climb to
  // the final 6000 is pinned at different steps.
  for (int32_t model : {44, 55}) EXPECT_EQ(Table(model, 4, 18.0).verticalStrength[1], 5000) << model;
  for (int32_t model : {43, 62}) EXPECT_EQ(Table(model, 4, 19.0).verticalStrength[1], 5000) << model;
  // The sampled courses of groups 2, 3 and 5 pass through their samples.
  struct Sample {
    int32_t model;
    uint32_t set, level;
    int word;
    // For instance model 44 at level 4 starts from a base strength of 264 and ends at 6000, which
    // the Delivered check above receives as 3000.
    int values[5];  // steps 0, 5, 10, 15, 20
  };
  const Sample samples[] = {
      {55, 0, 8, 27, {40, 30, 30, 50, 60}},
      {55, 0, 4, 29, {80, 40, 40, 70, 80}},
      {55, 0, 2, 29, {80, 60, 50, 70, 80}},
      {55, 0, 4, 42, {264, 378, 1750, 3400, 6000}},
      {44, 0, 16, 42, {66, 66, 400, 1400, 1700}},
      {44, 0, 4, 41, {40, 30, 50, 55, 60}},
      {44, 0, 4, 42, {264, 378, 2100, 3400, 6000}},
      {44, 0, 2, 42, {10, 102, 600, 1400, 1773}},
      {44, 0, 8, 117, {300, 300, 1480, 2072, 2072}},
      {64, 0, 16, 27, {50, 50, 65, 78, 128}},
      {64, 0, 1, 43, {88, 166, 204, 207, 207}},
      {64, 0, 4, 42, {264, 378, 1750, 3500, 4000}},
      {64, 1, 16, 41, {42, 52, 55, 51, 46}},
      {64, 1, 1, 43, {30, 154, 231, 221, 178}},
      {64, 1, 2, 27, {59, 67, 81, 62, 52}},
      {64, 1, 8, 42, {132, 228, 280, 490, 1260}},
      {64, 1, 1, 117, {35, 35, 50, 70, 120}},
      {72, 0, 8, 27, {40, 100, 70, 50, 60}},
      {72, 0, 4, 29, {80, 120, 100, 62, 80}},
      {72, 0, 2, 41, {40, 60, 60, 42, 60}},
      {72, 0, 1, 29, {80, 150, 150, 80, 80}},
      {72, 0, 16, 42, {66, 66, 600, 700, 800}},
      {72, 0, 4, 42, {264, 360, 850, 2000, 4233}},
      {72, 0, 1, 42, {0, 100, 300, 357, 1440}},
      {72, 0, 4, 117, {380, 100, 100, 3040, 3040}},
      {72, 0, 8, 120, {300, 300, 1480, 1480, 2072}},
      {72, 0, 1, 88, {0, 18, 18, 0, 0}},
      {72, 0, 1, 90, {1, 3, 3, 1, 1}},
      {72, 1, 16, 42, {66, 66, 500, 650, 500}},
      {72, 1, 8, 29, {80, 120, 101, 80, 80}},
      {72, 1, 4, 42, {264, 650, 1340, 1800, 2300}},
      {72, 1, 4, 117, {380, 50, 380, 760, 50}},
      {72, 1, 8, 126, {300, 300, 740, 1480, 0}},
      {72, 1, 1, 42, {0, 140, 275, 310, 600}},
  };
  // 5.0 * k falls on whole steps, so no blending enters and the table rows themselves are
  // compared.
  for (const Sample& c : samples)
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(Word(Table(c.model, c.level, 5.0 * k, c.set), c.word), c.values[k])
          << c.model << " " << c.word << " " << k;
  // The alternate set of model 64 borrows the base strength of model 90 at level 2 up to step 15;
  // the steps after it are left open here.
  for (int step = 0; step <= 15; ++step)
    EXPECT_EQ(Table(64, 2, step, 1).verticalStrength[1], Table(90, 2, step, 1).verticalStrength[1]) << step;
  // Group 7: its own curves, the finest level's threshold shifts above 7, parted twins and the
  // coarsest strength falling at step 17 of the alternate set.
  EXPECT_EQ(Table(72, 1, 9.0).detailThresholdShift[1], 9);
  // At 8.9 the shift is still step 8's value of 8, and at 9.0 it is 9: shifts are held from the
  // lower row, never blended.
  EXPECT_EQ(Table(72, 1, 8.9).detailThresholdShift[3], 8);
  // The blend of steps 16 and 17, which lies below both the 650 of step 15 and the 500 of step 20,
  // so the course dips and climbs again.
  EXPECT_EQ(Table(72, 16, 16.5, 1).verticalStrength[1], 465);
  EXPECT_TRUE(SameRow(Table(72, 16, 20.0), Table(3, 16, 20.0)));
  for (uint32_t level : kLevels) EXPECT_TRUE(SameRow(Table(72, level, 0.0, 1), Table(3, level, 0.0)));
  // Red percentages of the two passes usually go together; here the vertical one is 55 and the
  // horizontal one 60, so neither may be copied from the other.
  EXPECT_EQ(Table(72, 4, 17.0).verticalStrength[0], 55);
  EXPECT_EQ(Table(72, 4, 17.0).horizontalStrength[0], 60);
  EXPECT_EQ(Table(72, 2, 12.0).verticalStrength[2], 100);
  EXPECT_EQ(Table(72, 2, 12.0).horizontalStrength[2], 80);
  EXPECT_EQ(Table(72, 16, 0.0).guideCurve.knee[0], 120);
  EXPECT_EQ(Table(72, 2, 12.0).guideCurve.knee[0], 388);
  // Blending comes before renormalising: steps 19 and 20 give 5500 at 19.5, and halving then makes
  // 2750. Model 90 states the 5500 for the same table.
  EXPECT_EQ(Delivered(94, 4, 19.5).verticalStrength[1], 2750);
  EXPECT_EQ(Delivered(66, 4, 20.0, 700, kNeutralGains, 1).verticalStrength[1], 1900);
  // Pre-smoothing at full resolution: forced for the listed cameras of groups 10 and 26 only.
  for (double iso : {0.0, 7.5, 20.0}) {
    EXPECT_EQ(Delivered(73, 1, iso).preSmoothOn, 0) << iso;
    // The two cameras read the same table, so once the forced word is cleared the delivered
    // records must match byte for byte.
    CnrRecord r90 = Delivered(90, 1, iso), r73 = Delivered(73, 1, iso);
    EXPECT_EQ(r90.preSmoothOn, 1);
    r90.preSmoothOn = 0;
    EXPECT_EQ(std::memcmp(&r90, &r73, sizeof(r90)), 0);
    EXPECT_EQ(Delivered(94, 1, iso, 700, kNeutralGains, 1).preSmoothOn, 1);
    // The forcing stops at full resolution: the same camera has the word at 0 on level 2.
    EXPECT_EQ(Delivered(94, 2, iso).preSmoothOn, 0);
    EXPECT_EQ(Delivered(66, 1, iso).preSmoothOn, 0);
  }
}

// Courses that the tuning calls rising, the filled-in steps between their samples included, and the
// strengths that never fall in the tables filled in around them.
TEST(ChromaTables, RisingCoursesNeverFall) {
  // One course is a single word followed through all steps of one model, set and level.
  struct Course {
    int32_t model;
    uint32_t set, level;
    int word;
  };
  // Group 7's alternate strength at level 16 is not in the list, since it falls from 650 at step
  // 15 to 500 at step 20.
  std::vector<Course> courses = {
      {44, 0, 16, 42}, {44, 0, 8, 117}, {44, 0, 8, 120}, {44, 0, 2, 42},  {55, 0, 4, 42},  {72, 0, 16, 42},
      {72, 0, 8, 42},  {72, 0, 4, 42},  {72, 0, 2, 42},  {72, 0, 1, 27},  {72, 0, 2, 117}, {72, 0, 1, 117},
      {72, 0, 8, 120}, {72, 0, 4, 120}, {72, 0, 2, 120}, {72, 0, 1, 120}, {72, 1, 8, 42},  {72, 1, 2, 42},
      {72, 1, 1, 42},  {72, 1, 1, 117}, {72, 1, 1, 120}, {64, 1, 1, 117},
  };
  for (uint32_t level : kLevels) {
    // For the primary set of model 64 the four red and blue percentages and the base strength rise
    // at all levels; its alternate set is only held to a rising strength.
    for (int word : {27, 29, 41, 43, 42}) courses.push_back({64, 0, level, word});
    courses.push_back({64, 1, level, 42});
    for (int32_t model : {90, 66, 68})
      for (uint32_t set : {0u, 1u}) courses.push_back({model, set, level, 42});
  }
  // Equal neighbours pass, and the numbers are compared as stored, without their shifts.
  for (const Course& c : courses)
    for (int step = 1; step <= 20; ++step)
      EXPECT_GE(Word(Table(c.model, c.level, step, c.set), c.word),
                Word(Table(c.model, c.level, step - 1, c.set), c.word))
          << c.model << "/" << c.set << " level " << c.level << " word " << c.word << " step " << step;
}

// The ranges the tuning of groups 1 to 13 keeps: percentages, detail gains and thresholds, their
// shifts, and a base strength above the largest mantissa only at level 4.
TEST(ChromaTables, RangesOfGroups1To13) {
  // Limits that vary between the groups; the ones all groups share are written into the checks
  // below.
  struct Group {
    int32_t model;
    int percentLow, percentHigh, thresholdHigh, gradShiftHigh, thresholdShiftHigh;
  };
  const Group groups[] = {
      {3, 25, 231, 3040, 4, 9},  {44, 25, 231, 3040, 4, 9}, {55, 25, 231, 3040, 4, 9}, {43, 25, 231, 3040, 4, 9},
      {64, 25, 231, 3040, 4, 9}, {61, 25, 231, 3040, 4, 9}, {72, 25, 231, 3040, 4, 9}, {62, 25, 231, 3040, 4, 9},
      {70, 25, 231, 3040, 4, 9}, {94, 30, 200, 4095, 5, 7}, {24, 30, 200, 4095, 5, 7}, {29, 30, 200, 4095, 5, 7},
      {23, 30, 200, 4095, 5, 7},
  };
  for (const Group& g : groups)
    for (uint32_t set : {0u, 1u})
      for (uint32_t level : kLevels)
        for (int step = 0; step <= 20; ++step) {
          // The raw table form is needed here: after white balance the percentages would have
          // become strengths and no longer fit these limits.
          const CnrRecord r = Table(g.model, level, step, set);
          // Adds model, set, level and step to any failure below, as the checks themselves print
          // only the word number.
          SCOPED_TRACE(testing::Message() << g.model << "/" << set << " " << level << " " << step);
          for (int w : {27, 28, 29, 41, 43})
            EXPECT_TRUE(Word(r, w) >= g.percentLow && Word(r, w) <= g.percentHigh) << w;
          for (int w : {88, 89, 94, 95}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= 30) << w;
          for (int w : {117, 120, 123, 126}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= g.thresholdHigh) << w;
          for (int w : {90, 96}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= g.gradShiftHigh) << w;
          for (int w : {91, 97}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= 3) << w;
          for (int w : {110, 111, 112, 113}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= g.thresholdShiftHigh) << w;
          // With 6000 as the ceiling one halving is enough: the result is at most 3000 and fits
          // below 4095.
          EXPECT_TRUE(r.verticalStrength[1] >= 0 && r.verticalStrength[1] <= 6000);
          if (level != 4) {
            EXPECT_LE(r.verticalStrength[1], 4095);
          }
        }
}

// Model 100 is the camera for which the group selector matters, so this helper passes it on;
// Table28 with selector 0 gives the rows of group 22.
CnrRecord Table28(uint32_t level, double iso, uint32_t set, uint32_t group) {
  return ChromaRecordFromTables(level,
                                {.modelIndex = 100, .isoIndex = iso, .groupSelector = group, .setSelector = set});
}

TEST(ChromaTables, KinTablesOfGroup22) {
  // Totals over all levels and steps: rows where groups 22 and 25 differ, and rows where group
  // 28's own table equals group 25's primary or alternate one.
  int rows25 = 0, own28Like25 = 0, own28LikeAlt = 0;
  for (uint32_t level : kLevels)
    for (int step = 0; step <= 20; ++step) {
      rows25 += !SameRow(Table(75, level, step), Table(77, level, step));
      EXPECT_TRUE(SameRow(Table(75, level, step, 1), Table(77, level, step, 1)));
      // With the group selector at 0, model 100 reads both sets of group 22. With selector 1 only
      // the primary set is its own, as the alternate one is group 25's again.
      for (uint32_t set : {0u, 1u}) EXPECT_TRUE(SameRow(Table28(level, step, set, 0), Table(75, level, step, set)));
      EXPECT_TRUE(SameRow(Table28(level, step, 1, 1), Table(77, level, step, 1)));
      own28Like25 += SameRow(Table28(level, step, 0, 1), Table(77, level, step));
      own28LikeAlt += SameRow(Table28(level, step, 0, 1), Table(77, level, step, 1));
      // Group 28's own table is group 25's a step ahead, but for five rows.
      const bool own = (level == 1 && (step == 1 || step == 2)) || (step == 19 && level >= 4);
      // Step 20 is left out because step 21 does not exist and the index would be clamped to 20;
      // step 0 is not claimed either.
      if (step >= 1 && step <= 19 && !own) {
        EXPECT_TRUE(SameRow(Table28(level, step, 0, 1), Table(77, level, step + 1))) << level << " " << step;
      }
    }
  EXPECT_EQ(rows25, 5);
  // Both counts can include the same row, where group 25's two sets agree, so they do not add up
  // to a number of rows.
  EXPECT_EQ(own28Like25, 34);  // 33 when the stored setup words count, which part at step 15
  EXPECT_EQ(own28LikeAlt, 18);
  EXPECT_TRUE(SameRow(Table28(1, 2, 0, 1), Table(77, 1, 4, 1)));
  // Word 100 of model 75 is still 0 at 13.5 and jumps to 100 at 14.0, where a blend would give 50:
  // curve words come from the lower row.
  const Stated cases[] = {
      {75, 0, 16, 20.0, 42, 4095}, {75, 1, 16, 20.0, 42, 1200}, {75, 1, 16, 20.0, 0, 0},     {75, 0, 16, 20.0, 53, 1},
      {75, 0, 16, 9.5, 0, 1},      {75, 0, 8, 13.5, 100, 0},    {75, 0, 8, 14.0, 100, 100},  {75, 1, 1, 0.5, 117, 52},
      {75, 0, 1, 0.5, 123, 52},    {75, 0, 1, 0.5, 120, 35},    {75, 0, 1, 0.5, 110, 6},     {77, 0, 1, 14.0, 88, 0},
      {75, 0, 1, 14.0, 89, 3},     {75, 0, 1, 14.0, 90, 2},     {77, 0, 1, 14.0, 91, 1},     {77, 0, 8, 20.0, 42, 4095},
      {77, 1, 8, 20.0, 42, 1750},  {77, 0, 8, 20.0, 117, 3000}, {77, 1, 8, 20.0, 120, 1480}, {77, 1, 8, 20.0, 88, 4},
      {77, 0, 1, 0.0, 89, 0},      {77, 0, 1, 0.0, 91, 1},      {77, 0, 1, 5.0, 65, 0},      {77, 0, 16, 5.0, 25, 8},
  };
  ExpectStated(cases);
  // These rows lie around step 19, where group 28 leaves group 25's course.
  const CnrRecord own19 = Table28(16, 19.0, 0, 1), own20 = Table28(16, 20.0, 0, 1), own18 = Table28(16, 18.0, 0, 1);
  EXPECT_EQ(own19.verticalStrength[1], 4095);
  EXPECT_EQ(own19.verticalShift[1], 2);
  // From step 19 to 20 the number falls from 4095 to 3072 but the shift rises from 2 to 3, so
  // neither word says much without the other.
  EXPECT_EQ(own20.verticalStrength[1], 3072);
  EXPECT_EQ(own20.verticalShift[1], 3);
  EXPECT_EQ(own19.guideCurve.knee[0], 454);
  EXPECT_EQ(own20.colourCurve.slope[3], 15);
  EXPECT_EQ(own18.guideCurve.knee[0], 140);
  EXPECT_EQ(Table28(8, 19.0, 0, 1).verticalShift[1], 3);
  EXPECT_EQ(Table28(4, 18.0, 0, 1).verticalShift[1], 2);
}

TEST(ChromaTables, KinTablesOfGroup15) {
  for (uint32_t set : {0u, 1u})
    for (uint32_t level : kLevels)
      for (int step = 0; step <= 20; ++step) {
        const CnrRecord g15 = Table(30, level, step, set), g11 = Table(24, level, step, set);
        // Group 11 is group 15 but for one cell.
        CnrRecord expected = g15;
        // The single exception is put into the expected copy, so all other cells of that row are
        // still compared.
        if (set == 1 && level == 2 && step == 20) expected.verticalStrength[1] = 200;
        EXPECT_TRUE(SameRow(g11, expected)) << set << " " << level << " " << step;
        // Group 19's alternate set is group 16's a step later, strengths and red percentages aside.
        if (set == 1 && step >= 1) {
          // Steps before 1 have no earlier row to compare with, hence the condition above. The
          // words that do differ are set to 0 in both copies, which are not used afterwards.
          CnrRecord g19 = Table(51, level, step, set), g16Before = Table(41, level, step - 1, set);
          for (CnrRecord* r : {&g19, &g16Before})
            r->horizontalStrength[0] = r->verticalStrength[0] = r->verticalStrength[1] = 0;
          EXPECT_TRUE(SameRow(g19, g16Before)) << level << " " << step;
        }
        // The sets of these groups share their step-0 rows.
        if (step == 0) {
          // Only step 0 is shared; from step 1 on the two sets may part.
          for (int32_t model : {24, 30, 41, 42, 51, 54})
            EXPECT_TRUE(SameRow(Table(model, level, 0, 0), Table(model, level, 0, 1))) << model;
        }
      }
  // The default group's coarsest rows are group 11's primary rows a step later.
  for (int step = 0; step <= 15; ++step) EXPECT_TRUE(SameRow(Table(0, 16, step), Table(24, 16, step + 1)));
  // Stated records.
  const Stated cases[] = {
      {30, 0, 8, 16.5, 88, 3},     {30, 0, 8, 16.5, 94, 3},    {30, 0, 8, 16.5, 89, 4},
      {30, 0, 8, 16.5, 90, 0},     {30, 0, 8, 16.5, 42, 1350}, {30, 0, 8, 16.5, 117, 1480},
      {30, 0, 8, 16.5, 25, 6},     {30, 0, 8, 16.5, 100, 400}, {30, 1, 4, 12.5, 15, 270},
      {30, 1, 4, 12.5, 22, 27},    {30, 1, 4, 12.5, 29, 68},   {30, 0, 4, 12.5, 29, 80},
      {30, 0, 4, 20.0, 117, 4095}, {30, 0, 4, 20.0, 39, 1},    {30, 1, 16, 17.0, 0, 1},
      {30, 0, 16, 17.0, 25, 4},    {42, 0, 8, 15.5, 42, 1325}, {42, 0, 8, 15.5, 117, 1110},
      {42, 0, 8, 15.5, 120, 1480}, {50, 0, 8, 15.5, 88, 4},    {42, 0, 8, 15.5, 89, 7},
      {42, 0, 8, 15.5, 90, 0},     {42, 1, 1, 0.5, 42, 10},    {42, 0, 16, 19.5, 42, 3839},
      {42, 1, 16, 19.5, 42, 750},  {42, 0, 1, 20.0, 42, 2880}, {42, 0, 1, 20.0, 126, 2240},
      {42, 0, 2, 15.0, 27, 87},    {51, 0, 8, 18.5, 117, 999}, {51, 0, 8, 18.5, 120, 1776},
      {51, 0, 8, 18.5, 110, 0},    {51, 0, 4, 18.5, 123, 760}, {51, 0, 4, 18.5, 126, 1900},
      {51, 0, 16, 17.5, 42, 880},  {51, 0, 16, 17.5, 0, 1},    {51, 0, 16, 18.0, 25, 4},
      {51, 0, 1, 20.0, 96, 2},     {51, 0, 1, 20.0, 90, 1},    {51, 0, 1, 20.0, 0, 1},
      {51, 0, 4, 20.0, 42, 4393},  {54, 1, 1, 0.5, 27, 80},    {54, 0, 1, 0.5, 43, 90},
      {54, 0, 1, 0.5, 42, 5},      {54, 0, 4, 20.0, 112, 1},
  };
  ExpectStated(cases);
  // The table's 4393, stated in the list above, is halved to 2196.5 and cut to 2196.
  EXPECT_EQ(Delivered(51, 4, 20.0).verticalStrength[1], 2196);
  EXPECT_EQ(Delivered(30, 4, 20.0).verticalStrength[1], 2572);
}

TEST(ChromaTables, EveryTableHoldsTheFrame) {
  // Every group, set, level and step: the words the frame fixes, the twins and the curves' shape.
  for (int32_t model = -2; model <= 106; ++model)
    for (uint32_t group : {0u, 1u})
      for (uint32_t set : {0u, 1u}) {
        // Selector 1 is run for model 100 alone, the one camera whose tables it changes in these
        // tests.
        if (group == 1 && model != 100) continue;
        for (uint32_t level : kLevels)
          for (int step = 0; step <= 20; ++step) {
            const CnrRecord r = Table(model, level, step, set, group);
            SCOPED_TRACE(testing::Message() << model << "/" << set << "/" << group << " " << level << " " << step);
            EXPECT_EQ(r.guideCurveIndexShift, 3);
            for (int k = 1; k < 5; ++k) {
              EXPECT_LT(r.guideCurve.knee[k - 1], r.guideCurve.knee[k]);
              EXPECT_LT(r.colourCurve.knee[k - 1], r.colourCurve.knee[k]);
              // The detail curve may repeat a knee, so it is only required not to fall, while the
              // guide and colour knees must rise.
              EXPECT_LE(r.detailCurve.knee[k - 1], r.detailCurve.knee[k]);
            }
            // From here to the spare words, twins are compared: fields stored twice must hold the
            // same value, so editing one of them in a table means editing both.
            EXPECT_EQ(r.horizontalReplaceRejected, r.verticalReplaceRejected);
            EXPECT_EQ(r.detailThreshold[2].value, r.detailThreshold[0].value);
            EXPECT_EQ(r.detailThreshold[3].value, r.detailThreshold[1].value);
            EXPECT_EQ(r.detailThresholdShift[2], r.detailThresholdShift[0]);
            EXPECT_EQ(r.detailThresholdShift[3], r.detailThresholdShift[1]);
            for (const DetailThreshold& t : r.detailThreshold)
              EXPECT_TRUE(t.spare[0] == r.detailThreshold[0].spare[0] && t.spare[1] == t.spare[0]);
            // Levels 1 and 2 must have shift 5 exactly, since both limits are 5 for them; the
            // coarser levels may have 2 or 3.
            EXPECT_GE(r.verticalShift[1], level <= 2 ? 5 : 2);
            EXPECT_LE(r.verticalShift[1], level <= 2 ? 5 : 3);
            for (int w : {90, 91, 96, 97}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= 6) << w;
            for (int w : {110, 111}) EXPECT_TRUE(Word(r, w) >= 0 && Word(r, w) <= 9) << w;
            EXPECT_GT(r.horizontalStrength[1], 0);
            // The coarsest level has nothing from word 55 on, and that is why the strength check
            // in the other branch does not cover it.
            if (level == 16) {
              for (int w = 55; w < 130; ++w) EXPECT_EQ(Word(r, w), 0) << w;
            } else {
              // The limit of -1 lets the base strength be 0 at full resolution, step 0, where the
              // default group has it; elsewhere it must be positive.
              EXPECT_GT(r.verticalStrength[1], step == 0 && level == 1 ? -1 : 0);
            }
          }
      }
}

TEST(ChromaTables, FrameOfEveryRow) {
  for (uint32_t level : kLevels)
    for (int step = 0; step <= 20; ++step) {
      const CnrRecord r = Table(0, level, step);
      EXPECT_EQ(r.guideCurveIndexShift, 3);
      EXPECT_EQ(r.colourCurveIndexShift, 3);
      if (level == 16) {
        for (int w = 55; w < 130; ++w) EXPECT_EQ(Word(r, w), 0) << w;
      }
      // These words are zero at all five levels; a value typed into the wrong column of a table
      // would most likely land on one of them.
      for (int w : {33, 38, 47, 52, 68, 81, 84, 87, 92, 93, 114, 115, 116, 129}) EXPECT_EQ(Word(r, w), 0) << w;
      // Guide and colour knees rise within their run, each within a few of the segment before.
      for (int k = 1; k < 5; ++k) EXPECT_LT(r.guideCurve.knee[k - 1], r.guideCurve.knee[k]);
    }
}

TEST(WhiteClipLevel, ByModelAndIsoSpeed) {
  struct Case {
    int32_t iso, model, flag, level;
  };
  // Models 47 and 49 get 13760 from ISO 1000 up to but not including 8000 and 13120 outside, also
  // for zero and negative speeds. The other models listed, and a flag other than 0, give -1.
  const Case cases[] = {
      {999, 47, 0, 13120}, {1000, 47, 0, 13760}, {7999, 47, 0, 13760}, {8000, 47, 0, 13120}, {12800, 47, 0, 13120},
      {0, 49, 0, 13120},   {-5, 49, 0, 13120},   {3200, 49, 0, 13760}, {3200, 48, 0, -1},    {3200, 44, 0, -1},
      {3200, 0, 0, -1},    {3200, 104, 0, -1},   {3200, 47, 1, -1},    {3200, 47, -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetModelWhiteClipLevel(c.iso, TableTraitsOf(c.model), c.flag), c.level) << c.iso << " " << c.model;
}

}  // namespace
}  // namespace xel::nrparams
