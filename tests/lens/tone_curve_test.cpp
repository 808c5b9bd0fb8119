// The edge finder's tone curves: each passes through its table's knots, never falls and stays in 14 bits.
#include <gtest/gtest.h>

#include <vector>

#include "lens/estimation.h"

namespace xel::lens {
namespace {

TEST(ToneCurve, EachTablePassesThroughItsKnots) {
  struct Knot {
    int x, y;
  };
  const std::vector<std::vector<Knot>> tables = {
      {{0, 0}, {256, 1136}, {512, 2208}, {1024, 4160}, {2048, 7008}, {4096, 10384}, {8192, 14064}},
      {{0, 0}, {256, 1984}, {512, 3760}, {1024, 6608}, {2048, 9888}, {4096, 13088}, {8192, 15344}},
      {{0, 0}, {256, 4032}, {512, 6864}, {1024, 10256}, {2048, 13184}, {4096, 14944}, {8192, 15936}},
  };
  std::vector<std::vector<int32_t>> curves;
  for (int t = 0; t < 3; ++t) {
    // The fill of -1 exposes an entry the builder leaves out: the first must be at least 0 and no
    // entry may lie below the one before it, so a -1 left anywhere fails.
    std::vector<int32_t> curve(kToneCurveEntries, -1);
    ASSERT_TRUE(BuildToneCurve(t, std::span<int32_t, kToneCurveEntries>(curve)));
    for (const Knot& k : tables[t]) EXPECT_EQ(curve[k.x], k.y) << t << " " << k.x;
    for (size_t i = 1; i < curve.size(); ++i) ASSERT_LE(curve[i - 1], curve[i]) << t << " " << i;
    EXPECT_GE(curve.front(), 0);
    EXPECT_LE(curve.back(), 16383);
    curves.push_back(curve);
  }
  // The last knots lie above 16383 (16512, 16576) or below it (16368 at 16382).
  EXPECT_EQ(curves[0][16383], 16383);
  EXPECT_EQ(curves[2][16382], 16368);
  // Entry 100 lies before the knots at 256, where the three tables reach 1136, 1984 and 4032, so a
  // higher table number gives a higher curve.
  EXPECT_LT(curves[0][100], curves[1][100]);
  EXPECT_LT(curves[1][100], curves[2][100]);
}

TEST(ToneCurve, OtherTablesLeaveTheCurveAsItWas) {
  for (int32_t table : {3, 4, -1}) {
    // A refusal must not write: every entry still holds its 7 after the call.
    std::vector<int32_t> curve(kToneCurveEntries, 7);
    EXPECT_FALSE(BuildToneCurve(table, std::span<int32_t, kToneCurveEntries>(curve)));
    EXPECT_EQ(curve, std::vector<int32_t>(kToneCurveEntries, 7));
  }
}

}  // namespace
}  // namespace xel::lens
