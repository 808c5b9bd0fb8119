/*
 * Pins the tone parameters built from a camera model or from a PQ code against fixed numbers. The
 * model tests go through Build and take model 0 as the base: they put back the fields expected to
 * differ, then compare whole records byte for byte. The PQ tests also use PqToLuminance to find
 * the codes on either side of a given luminance, so that the limits are tested right at their
 * edges.
 */
#include "stages/tone_params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/pq.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

// Both range filter records are written on each build; a caller that passes no pointer has them go
// to locals that are dropped on return.
ToneParamRecord Build(uint32_t model, RangeFilterRecord* first = nullptr, RangeFilterRecord* second = nullptr) {
  RangeFilterRecord a{}, b{};
  ToneParamRecord r;
  BuildToneParams(CameraTraitsOfIndex(model).tone, &r, first ? first : &a, second ? second : &b);
  return r;
}

TEST(ToneParams, DefaultCurveRisesToLevel512AndFallsToZero) {
  const ToneParamRecord r = Build(0);
  const std::pair<int32_t, int32_t> cases[] = {{0, 988},    {115, 1059}, {116, 1060}, {511, 1375},
                                               {512, 1376}, {3908, 1},   {3909, 0},   {16383, 0}};
  for (auto [level, value] : cases) EXPECT_EQ(EvaluateToneCurve(r.curve1, level), value) << level;
  EXPECT_EQ(r.curve2.inputShift, 2);
  EXPECT_EQ(r.apply.inputOffset, 512);
  EXPECT_EQ(r.secondCurveEnable, 0);
}

TEST(ToneParams, ModelChanges) {
  RangeFilterRecord first{}, second{};
  const ToneParamRecord base = Build(0);
  ToneParamRecord r78 = Build(78, &first, &second);
  EXPECT_EQ(r78.merge0.mix, 250);
  EXPECT_EQ(first, (RangeFilterRecord{4, 1, 4, 12, 24}));
  EXPECT_EQ(second, (RangeFilterRecord{12, 1, 4, 32, 128}));
  // With the one expected difference put back, the byte comparison shows that no other field of
  // model 78 departs from model 0.
  r78.merge0.mix = base.merge0.mix;
  EXPECT_EQ(std::memcmp(&r78, &base, sizeof base), 0);

  ToneParamRecord r96 = Build(96);
  EXPECT_EQ(r96.merge0.mix, 250);
  EXPECT_EQ(r96.apply.gainScale, 1023);
  EXPECT_EQ(r96.apply.gainOffset, 512);
  EXPECT_EQ(r96.apply.divisorExponent, 4);
  // Two parts differ for this model, so both the mix and the whole apply group are restored before
  // the comparison.
  r96.merge0.mix = base.merge0.mix;
  r96.apply = base.apply;
  EXPECT_EQ(std::memcmp(&r96, &base, sizeof base), 0);
}

TEST(ToneParams, CurveBlocksScaleTheFullResolutionCurves) {
  ToneParamRecord r = Build(0);
  ToneCurveBlock block{};
  block.slopes.fill(100);
  block.offsets.fill(7);
  ApplyMainCurveBlock(block, &r);
  // The full-resolution curve takes four times the block's values with no input shift (4 x 100 =
  // 400, 4 x 7 = 28); curves 2 to 4 take them as given with a shift of 2.
  EXPECT_EQ(r.curve1.slopes[3], 400);
  EXPECT_EQ(r.curve1.offsets[3], 28);
  EXPECT_EQ(r.curve1.inputShift, 0);
  for (const ToneCurveParams* c : {&r.curve2, &r.curve3, &r.curve4}) {
    EXPECT_EQ(c->slopes[3], 100);
    EXPECT_EQ(c->offsets[3], 7);
    EXPECT_EQ(c->inputShift, 2);
  }
  ApplySecondCurveBlock(block, &r);
  EXPECT_EQ(r.curve5.slopes[16], 400);
  EXPECT_EQ(r.curve5.inputShift, 0);
}

TEST(PqToLuminance, EndsAndAKnownLevel) {
  EXPECT_EQ(PqToLuminance(0), 0.0);
  EXPECT_NEAR(PqToLuminance(65535), 10000.0, 1e-6);
  // Codes past 65535 are held to the top level.
  EXPECT_NEAR(PqToLuminance(70000), 10000.0, 1e-6);
  // A signal of 0.5081 stands for about 100 cd/m².
  EXPECT_NEAR(PqToLuminance(static_cast<uint32_t>(0.50808 * 65535 + 0.5)), 100.0, 0.1);
}

TEST(ToneParamsPq, At100CdTheGainIsOneAndTheCurveIsExtended) {
  ToneParamRecord r;
  BuildToneParamsPq(0, &r);  // 0 cd/m² is raised to 100
  const int32_t knots[] = {0, 3780, 7559, 8056, 8553};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r.curve1.knots[k], knots[k]) << k;
  EXPECT_EQ(r.curve1.knots[15], 14609);
  EXPECT_EQ(r.curve1.knots[16], 15201);
  EXPECT_EQ(r.curve1.offsets[0], 708);
  EXPECT_EQ(r.curve1.offsets[1], 612);
  EXPECT_EQ(r.curve1.offsets[2], 512);
  EXPECT_EQ(r.curve1.offsets[16], 536);
  // The smaller curve holds a quarter of the first one's offsets: 708 / 4 = 177, 612 / 4 = 153,
  // 536 / 4 = 134.
  EXPECT_EQ(r.curve2.offsets[0], 177);
  EXPECT_EQ(r.curve2.offsets[1], 153);
  EXPECT_EQ(r.curve2.offsets[16], 134);
  EXPECT_EQ(r.curve2.inputShift, 2);
  // The unextended curve is the ratio itself: gain 1 (4 x 128) at every knot of the middle.
  for (int k = 2; k < 16; ++k) EXPECT_EQ(EvaluateToneCurve(r.curve5, r.curve5.knots[k]), 512) << k;
  EXPECT_EQ(r.secondCurveEnable, 1);
  EXPECT_EQ(r.luma.weights[3], 824);
  EXPECT_EQ(r.apply.gainOffset, 512);
  EXPECT_EQ(r.applyExtra.gainScale, 896);
}

TEST(ToneParamsPq, LuminanceOutsideTheRowsTakesTheEndRows) {
  ToneParamRecord low, at100, high, at2000;
  BuildToneParamsPq(0, &low);
  BuildToneParamsPq(65535, &high);
  // The codes just below 100 and just above 2000 cd/m², found by bisection on the transfer function.
  auto bracket = [](double luminance) {
    uint32_t lo = 0, hi = 65535;
    // The luminance at lo stays below the target and at hi at or above it, so the loop ends on two
    // neighbouring codes that enclose it.
    while (lo + 1 < hi) {
      const uint32_t mid = (lo + hi) / 2;
      (PqToLuminance(mid) < luminance ? lo : hi) = mid;
    }
    return std::pair{lo, hi};
  };
  BuildToneParamsPq(bracket(100.0).first, &at100);
  BuildToneParamsPq(bracket(2000.0).second, &at2000);
  EXPECT_EQ(std::memcmp(&low.curve1, &at100.curve1, sizeof low.curve1), 0);
  // Guards against the equalities holding merely because the curve never changes.
  EXPECT_NE(std::memcmp(&low.curve1, &high.curve1, sizeof low.curve1), 0);
  EXPECT_EQ(high.curve1.knots, at2000.curve1.knots);
}

TEST(ToneParamsPq, RowsBlendByTheirThirdInputLevel) {
  const DisplayCurveRow row = InterpolateDisplayCurve(1000.0);
  // The weight is the one that brings row[3] to 0.018: t is about 0.699, and 0.01061727 x 0.301 +
  // 0.02117647 x 0.699 gives 0.018. The same t then blends row[2].
  const double t = (0.01061727 - 0.018) / (0.01061727 - 0.02117647);
  EXPECT_EQ(row[0], 1000.0);
  EXPECT_NEAR(row[2], 0.00410748 * (1 - t) + 0.00689352 * t, 1e-12);
  EXPECT_NEAR(row[3], 0.018, 1e-12);
  const DisplayCurveRow exact = InterpolateDisplayCurve(650.0);
  // Compared without a tolerance: at 650 the stored value must come back with no rounding from a
  // blend.
  EXPECT_EQ(exact[2], 0.00970948);
}

}  // namespace
}  // namespace xel::stages
