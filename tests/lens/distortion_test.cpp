#include "lens/distortion.h"

#include <gtest/gtest.h>

#include <vector>

namespace xel::lens {
namespace {

TEST(DistortionCurve, ThreeCodesGiveTheComputedMagnifications) {
  const uint16_t codes[] = {16384, 16000, 15400};
  const uint16_t heights[] = {0, 2048, 4095};
  std::vector<double> out(4096);
  ASSERT_TRUE(ComputeDistortionCurve(codes, heights, out));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_NEAR(out[1024], -0.009462388, 1e-9);
  EXPECT_NEAR(out[2048], -0.018951866, 1e-9);
  EXPECT_NEAR(out[4095], -0.048036732, 1e-9);
}

TEST(DistortionCurve, NoDistortionIsZeroEverywhereAndOnePointIsFlat) {
  const uint16_t neutral[] = {16384, 16384};
  const uint16_t heights[] = {100, 2000};
  std::vector<double> out(3000, 1.0);
  ASSERT_TRUE(ComputeDistortionCurve(neutral, heights, out));
  for (double v : out) ASSERT_EQ(v, 0.0);

  // One point: every knot takes its code, so up to its height the relative distortion is m - 1 to within
  // the knots' 1/256-pixel steps.
  const uint16_t code[] = {17000};
  const uint16_t height[] = {4000};
  out.resize(4001);
  ASSERT_TRUE(ComputeDistortionCurve(code, height, out));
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
    EXPECT_FALSE(ComputeDistortionCurve(codes, c.heights, out));
    EXPECT_EQ(out, std::vector<double>(c.outSize, 5.0));
  }
  std::vector<double> out(10);
  EXPECT_FALSE(ComputeDistortionCurve({}, {}, out));
}

TEST(DistortionCurve, ContinuesLinearlyBeyondTheLastHeight) {
  // Codes falling linearly in height: beyond the last knot the displacement keeps its last slope, so the
  // relative distortion goes on falling instead of holding still.
  const uint16_t codes[] = {16384, 15384};
  const uint16_t heights[] = {0, 2000};
  std::vector<double> out(3001);
  ASSERT_TRUE(ComputeDistortionCurve(codes, heights, out));
  EXPECT_LT(out[2500], out[2000]);
  EXPECT_LT(out[3000], out[2500]);
}

}  // namespace
}  // namespace xel::lens
