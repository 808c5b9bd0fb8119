// The two routines every parameter family shares: the ISO blend of two rows and the white-balance
// adjustment.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

#include "nrparams/iso_blend.h"
#include "nrparams/model_group.h"
#include "nrparams/records.h"
#include "nrparams/series.h"
#include "nrparams/white_balance.h"

namespace xel::nrparams {
namespace {

// A row of one gain (value, shift) and one plain word.
struct Row {
  int32_t value, shift, plain;
};
constexpr BlendWord kWords[] = {BlendWord::Gain(offsetof(Row, value), offsetof(Row, shift)),
                                BlendWord::Plain(offsetof(Row, plain))};
constexpr auto kLeft = ShiftAlignment::kLargerShiftIsLarger;
constexpr auto kRight = ShiftAlignment::kLargerShiftIsSmaller;

TEST(IsoBlend, GainsAreAlignedToTheLowerShiftAndTruncated) {
  struct Case {
    double iso;
    Row lower, upper;
    ShiftAlignment alignment;
    int32_t value;
  };
  const Case cases[] = {
      {4.25, {1000, 2, 0}, {2000, 2, 0}, kLeft, 1250},  // equal shifts: either alignment
      {4.25, {1000, 2, 0}, {2000, 2, 0}, kRight, 1250},
      {4.25, {1000, 2, 0}, {1000, 3, 0}, kLeft, 1250},  // upper 1000 at shift 3 is 2000 at shift 2
      {4.25, {1000, 2, 0}, {1000, 3, 0}, kRight, 875},  // the listed models count it as 500
      {7.5, {3900, 0, 0}, {2300, 1, 0}, kLeft, 4250},   // not renormalised here
      {7.5, {3900, 0, 0}, {2300, 1, 0}, kRight, 2525},
      {7.3, {4000, 6, 0}, {2100, 7, 0}, kLeft, 4060},
      {7.3, {4000, 6, 0}, {2100, 7, 0}, kRight, 3115},
      {16.5, {1000, 3, 0}, {1000, 0, 0}, kLeft, 562},
      {16.5, {1000, 3, 0}, {1000, 0, 0}, kRight, 4500},
      {4.1, {1000, 0, 0}, {2000, 0, 0}, kLeft, 1099},  // 1099.9999999999995 truncates
      {2.5, {-132, 0, 0}, {-5, 1, 0}, kLeft, -71},     // -5 << 1 = -10; -66 - 5 = -71
      {2.5, {-132, 1, 0}, {-5, 0, 0}, kLeft, -67},     // -5 >> 1 = -3 (arithmetic)
      {20.25, {1000, 0, 0}, {0, 0, 0}, kLeft, 750},    // an all-zero upper row
  };
  for (const Case& c : cases) {
    Row lower = c.lower;
    BlendRows(&lower, &c.upper, StepsAround(c.iso), kWords, c.alignment);
    EXPECT_EQ(lower.value, c.value) << c.iso << " " << c.lower.value << "/" << c.upper.value;
    EXPECT_EQ(lower.shift, c.lower.shift);
  }
}

TEST(IsoBlend, PlainWordsBlendAndEqualWordsStay) {
  struct Case {
    double iso;
    int32_t lower, upper, blended;
  };
  const Case cases[] = {
      {3.5, 3, 4, 3},
      {3.5, -3, -4, -3},
      {2.5, 5, 7, 6},
      // 3 * 0.3 + 3 * 0.7 sums to just below 3: a word equal in both rows keeps its value.
      {0.3, 3, 3, 3},
      {0.002, 3, 3, 3},
      {0.01, 3, 3, 3},
      {16.5, 3, 3, 3},
      {0.3, 6, 6, 6},
  };
  for (const Case& c : cases) {
    Row lower{0, 0, c.lower}, upper{0, 0, c.upper};
    BlendRows(&lower, &upper, StepsAround(c.iso), kWords, kLeft);
    EXPECT_EQ(lower.plain, c.blended) << c.iso << " " << c.lower << "/" << c.upper;
  }
}

TEST(IsoBlend, TheListedModelsAlignTheOtherWay) {
  for (int32_t model : {24, 29, 30, 34, 41, 42, 46, 50, 51, 52, 53, 54, 57, 59, 60, 62, 63, 64, 65, 66, 67})
    EXPECT_EQ(AlignmentOf(TableTraitsOf(model)), kRight) << model;
  for (int32_t model : {0, 1, 6, 23, 43, 45, 61, 68, 89, 104, 105, -1})
    EXPECT_EQ(AlignmentOf(TableTraitsOf(model)), kLeft) << model;
}

TEST(IsoBlend, TheBuiltInIsoIndexIsClamped) {
  EXPECT_EQ(ClampIsoIndex(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(ClampIsoIndex(-0.5), 0.0);
  EXPECT_EQ(ClampIsoIndex(99.0), 20.0);
  EXPECT_EQ(ClampIsoIndex(7.25), 7.25);
}

TEST(WhiteBalance, RenormalisesAboveTwelveBits) {
  struct Case {
    Pair in, out;
  };
  const Case cases[] = {{{5565, 5}, {2782, 6}},
                        {{5000, 6}, {2500, 7}},
                        {{39750, 6}, {4095, 7}},
                        {{9000, 7}, {4095, 7}},
                        {{4095, 0}, {4095, 0}},
                        {{-9000, 2}, {-9000, 2}},
                        {{9000, uint32_t(-1)}, {4095, uint32_t(-1)}}};
  for (const Case& c : cases) {
    const Pair p = Renormalise(c.in);
    EXPECT_EQ(p.value, c.out.value) << c.in.value;
    EXPECT_EQ(p.shift, c.out.shift) << c.in.value;
  }
}

TEST(WhiteBalance, MiddleLevelRatioTriple) {
  Ynr2Record r{};
  r.gainR = 200, r.gainG = 700, r.gainB = 300;
  r.curveR.gainShift = r.curveG.gainShift = r.curveB.gainShift = 5;
  ApplyWhiteBalance(&r, kYnr2WbLayout, {2048, 1024, 1024, 1536});
  EXPECT_EQ(r.gainR, 2170);  // factor 1.55
  EXPECT_EQ(r.gainG, 700);
  EXPECT_EQ(r.gainB, 2677);  // factor 1.275
  EXPECT_EQ(r.curveR.gainShift, 5);
  EXPECT_EQ(r.curveB.gainShift, 5);

  r.gainR = 300, r.gainG = 700, r.gainB = 300;
  ApplyWhiteBalance(&r, kYnr2WbLayout, {4096, 1024, 1024, 1024});
  EXPECT_EQ(r.gainR, 2782);  // 5565 at shift 5
  EXPECT_EQ(r.curveR.gainShift, 6);

  r = {};
  r.gainR = 200, r.gainG = 700, r.gainB = 100;
  r.curveR.gainShift = 3;
  ApplyWhiteBalance(&r, kYnr2WbLayout, kNeutralGains);
  EXPECT_EQ(r.gainR, 1400);
  EXPECT_EQ(r.gainB, 700);
  r.gainR = 226, r.gainG = 100;
  ApplyWhiteBalance(&r, kYnr2WbLayout, kNeutralGains);
  EXPECT_EQ(r.gainR, 225);  // 2.26 lies just below 2.26
}

TEST(WhiteBalance, GainTripleUsesTheRawGains) {
  // G1 0 and G2 1 average to 0: the ratios take G as 1024, the green factor is 0.45.
  Ynr3Record r{};
  r.gainVG = 1000;
  r.gainVR = r.gainVB = r.gainHR = r.gainHG = r.gainHB = 100;
  ApplyWhiteBalance(&r, kYnr3WbLayout, {1500, 0, 1, 800});
  EXPECT_EQ(r.gainVR, 1255);
  EXPECT_EQ(r.gainHR, 1255);
  EXPECT_EQ(r.gainVB, 879);
  EXPECT_EQ(r.gainHB, 879);
  EXPECT_EQ(r.gainVG, 1000);
  EXPECT_EQ(r.gainHG, 450);

  // R 0: the ratio becomes 1024 (factor 1.0), the raw gain gives 0.45.
  r = {};
  r.gainVG = 1000;
  r.gainVR = r.gainVB = r.gainHR = r.gainHG = r.gainHB = 100;
  ApplyWhiteBalance(&r, kYnr3WbLayout, {0, 1024, 1024, 1024});
  EXPECT_EQ(r.gainVR, 1000);
  EXPECT_EQ(r.gainHR, 450);
}

TEST(WhiteBalance, FullResolutionCopiesTheReferenceIntoG2) {
  Ynr1Record r{};
  r.gainG1 = 20000, r.gainG2 = 7;
  r.planeG1.gainShift = 6, r.planeG2.gainShift = 0;
  ApplyWhiteBalance(&r, kYnr1WbLayout, kNeutralGains);
  EXPECT_EQ(r.gainG1, 4095);
  EXPECT_EQ(r.planeG1.gainShift, 7);
  EXPECT_EQ(r.gainG2, 2500);
  EXPECT_EQ(r.planeG2.gainShift, 3);

  // The reference above 4095 is the base of the other results as it was on entry.
  r = {};
  r.gainG1 = r.gainG2 = 5000, r.gainR = 100, r.gainB = 50;
  r.planeG1.gainShift = r.planeG2.gainShift = r.planeR.gainShift = r.planeB.gainShift = 6;
  ApplyWhiteBalance(&r, kYnr1WbLayout, kNeutralGains);
  EXPECT_EQ(r.gainG1, 2500);
  EXPECT_EQ(r.gainR, 2500);  // 5000 renormalised at the R shift
  EXPECT_EQ(r.planeR.gainShift, 7);
  EXPECT_EQ(r.gainB, 2500);
  EXPECT_EQ(r.planeB.gainShift, 6);
}

TEST(Series, HelpersWriteWhatATunerMeans) {
  EXPECT_EQ(runs({{0, 100}, {3, 190}})[2], 100);
  EXPECT_EQ(runs({{0, 100}, {3, 190}})[3], 190);
  const Series r = ramp({{4, 5}, {6, 10}, {8, 17}});
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(r[5], 7);  // 7.5 rounded down
  EXPECT_EQ(r[7], 13);
  EXPECT_EQ(r[20], 17);
  const Series u = upTo({{4, 6}, {6, 11}, {8, 25}});
  EXPECT_EQ(u[4], 6);
  EXPECT_EQ(u[5], 11);
  EXPECT_EQ(u[7], 25);
  EXPECT_EQ(u[20], 25);
  // The donor covers a quarter of its way at step 1 and all of it at step 2.
  const Series donor = {0, 25, 100, 100, 100};
  const Series l = like(donor, {{0, 10}, {4, 50}});
  EXPECT_EQ(l[1], 20);
  EXPECT_EQ(l[2], 50);
  EXPECT_EQ(l[3], 50);
  const Series rising = {0, 10, 20, 30, 40};
  const Series m = like(rising, {{0, 100}, {4, 500}});
  EXPECT_EQ(m[1], 200);
  EXPECT_EQ(m[3], 400);
}

}  // namespace
}  // namespace xel::nrparams
