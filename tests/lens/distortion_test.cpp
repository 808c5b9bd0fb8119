#include "lens/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace xel::lens {
namespace {

TEST(DistortionCurve, ThreeCodesGiveTheComputedMagnifications) {
  const uint16_t codes[] = {16384, 16000, 15400};
  const uint16_t heights[] = {0, 2048, 4095};
  std::vector<double> out(4096);
  ASSERT_EQ(ComputeDistortionCurve(codes, heights, out), Status::kOk);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_NEAR(out[1024], -0.009462388, 1e-9);
  EXPECT_NEAR(out[2048], -0.018951866, 1e-9);
  EXPECT_NEAR(out[4095], -0.048036732, 1e-9);
}

TEST(DistortionCurve, NoDistortionIsZeroEverywhereAndOnePointIsFlat) {
  const uint16_t neutral[] = {16384, 16384};
  const uint16_t heights[] = {100, 2000};
  std::vector<double> out(3000, 1.0);
  ASSERT_EQ(ComputeDistortionCurve(neutral, heights, out), Status::kOk);
  for (double v : out) ASSERT_EQ(v, 0.0);

  // One point: every knot takes its code, so up to its height the relative distortion is m - 1 to within
  // the knots' 1/256-pixel steps.
  const uint16_t code[] = {17000};
  const uint16_t height[] = {4000};
  out.resize(4001);
  ASSERT_EQ(ComputeDistortionCurve(code, height, out), Status::kOk);
  const double m = 1 + (17000.0 - 16384) * 0.8 / 16383;
  for (size_t i : {1000u, 2500u, 4000u}) EXPECT_NEAR(out[i], m - 1, 2e-4) << i;
}

TEST(DistortionCurve, RefusesWithoutTouchingTheOutput) {
  const uint16_t codes[] = {16000, 15000};
  struct Case {
    std::vector<uint16_t> heights;
    size_t outSize;
  } cases[] = {
      {{0, 0}, 100},     // the last height is 0: no scale
      {{10, 200}, 200},  // the last height needs out[200]
      {{10, 200}, 0},    // nowhere to write
  };
  for (const Case& c : cases) {
    std::vector<double> out(c.outSize, 5.0);
    EXPECT_EQ(ComputeDistortionCurve(codes, c.heights, out), Status::kStageFailed);
    EXPECT_EQ(out, std::vector<double>(c.outSize, 5.0));
  }
  std::vector<double> out(10);
  EXPECT_EQ(ComputeDistortionCurve({}, {}, out), Status::kStageFailed);
}

TEST(DistortionCurve, ContinuesLinearlyBeyondTheLastHeight) {
  // Codes falling linearly in height: beyond the last knot the displacement keeps its last slope, so the
  // relative distortion goes on falling instead of holding still.
  const uint16_t codes[] = {16384, 15384};
  const uint16_t heights[] = {0, 2000};
  std::vector<double> out(3001);
  ASSERT_EQ(ComputeDistortionCurve(codes, heights, out), Status::kOk);
  EXPECT_LT(out[2500], out[2000]);
  EXPECT_LT(out[3000], out[2500]);
}

// Linear knots, 1000 a knot, with a spike of 5120 on one knot.
DistortionKnots LinearKnots(int spiked = -1) {
  DistortionKnots k{};
  for (int j = 0; j < 17; ++j) k[j] = 1000 * j + (j == spiked ? 5120 : 0);
  return k;
}

TEST(DistortionEvaluator, ControlBitsReplaceKnotsByTheirNeighboursMean) {
  // At the middle of segment s (x = 512 s) the value is (a + 2b + c) / 4 with a, c the means of knot s
  // and its neighbours: a spiked knot t reads 1000 t + 3840; replaced by its neighbours' mean, 1000 t.
  for (uint32_t bit = 0; bit < 12; ++bit) {
    const int t = bit < 8 ? int(2 * bit + 1) : int(4 * (bit - 8) + 2);
    const DistortionKnots k = LinearKnots(t);
    EXPECT_EQ(EvalDistortionFixed(512 * t, k, 0), 1000 * t + 3840) << bit;
    EXPECT_EQ(EvalDistortionFixed(512 * t, k, 1u << bit), 1000 * t) << bit;
    EXPECT_EQ(EvalDistortionFixed(512 * 16, k, 1u << bit), 16000) << bit;  // knot 16 is never replaced
  }
  // The even knots are replaced first, and the odd ones take the new values: with knot 2 spiked, bit 0
  // alone makes knot 1 (0 + 7120) >> 1 = 3560; with bit 8 as well it is (0 + 2000) >> 1 = 1000.
  const DistortionKnots k = LinearKnots(2);
  EXPECT_EQ(EvalDistortionFixed(512, k, 0x1), 3560);
  EXPECT_EQ(EvalDistortionFixed(512, k, 0x101), 1000);
}

TEST(DistortionEvaluator, BeyondTheLastKnotLinearThenRepeatedOrFlat) {
  const DistortionKnots k = LinearKnots();
  // Segment 18, f = -216: the last slope goes on, 1000 x 9000 / 512 = 17578.125.
  EXPECT_EQ(EvalDistortionFixed(9000, k, 0), 17578);
  // From segment 32 on the segment stops and the fraction repeats every 512.
  EXPECT_EQ(EvalDistortionFixed(16384, k, 0), 32000);
  for (int32_t x : {16484, 20000, 30001}) EXPECT_EQ(EvalDistortionFixed(x, k, 0), EvalDistortionFixed(x + 512, k, 0));
  // The flat extension holds the last knot from the middle of segment 16 on, and not before it.
  for (int32_t x : {8192, 8447, 9000, 16384, 60000})
    EXPECT_EQ(EvalDistortionFixed(x, k, kDistortionFlatExtension), 16000);
  EXPECT_EQ(EvalDistortionFixed(8191, k, kDistortionFlatExtension), 15998);  // f = -1: 16000 + near(-1000 / 512)
  EXPECT_EQ(EvalDistortionFixed(8191, k, kDistortionFlatExtension), EvalDistortionFixed(8191, k, 0));
}

TEST(DistortionCurve, PastTwiceTheLastHeightTheDisplacementHoldsStill) {
  // The knots from the codes, worked apart from the library: knot 16 and 15 at heights 2000 and 1875.
  const uint16_t codes[] = {16384, 15384};
  const uint16_t heights[] = {0, 2000};
  const auto knot = [](int j) {
    const int position = j * 2000 / 16;
    const int code = (15384 - 16384) * position / 2000 + 16384;
    const double h = position / 4095.0 * 21.635, m = 1 + (code - 16384) * 0.8 / 16383;
    return std::trunc((m * h - h) / 0.00536 * 256 * -1);
  };
  const double k16 = knot(16), slope = k16 - knot(15);
  std::vector<double> out(8001);
  ASSERT_EQ(ComputeDistortionCurve(codes, heights, out), Status::kOk);
  const auto displacement = [&](int i) {
    const double h = i / 4095.0 * 21.635;
    return -out[i] * h * 256 / 0.00536;
  };
  for (int i = 2100; i < 3900; i += 37) {  // the last slope, x / 512 - 16 segments past knot 16
    const double x = std::trunc(i / 2000.0 * 8191.0);
    EXPECT_NEAR(displacement(i), k16 + slope * (x / 512 - 16), 1.0) << i;
  }
  for (int i = 4100; i <= 8000; i += 37)  // segment 32's shape around knot 16 plus 16 slopes
    EXPECT_NEAR(displacement(i), k16 + 16 * slope, slope / 2 + 1.0) << i;
  EXPECT_GT(out[8000], out[4500]);  // so the relative distortion falls back toward 0
}

}  // namespace
}  // namespace xel::lens
