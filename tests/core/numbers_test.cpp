// Ramps, divisors, approximate rounding, Bayer phase offsets, the radial gain table, the PQ signal and the
// trace lines.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/pq.h"
#include "core/trace.h"

namespace xel {
namespace {

TEST(Numbers, RampsStayWithinTheirTable) {
  std::vector<uint16_t> table(10, 0xEEEE);
  FillRamp16(table.data(), 10, 100, 2, 200, 6);
  EXPECT_EQ(table, (std::vector<uint16_t>{100, 100, 100, 125, 150, 175, 200, 200, 200, 200}));
  FillRamp16(table.data(), 10, 200, 0, 100, 4);  // falling
  EXPECT_EQ(table, (std::vector<uint16_t>{200, 175, 150, 125, 100, 100, 100, 100, 100, 100}));
  FillRamp16(table.data(), 6, 0, 0, 10, 3);  // a step of 10 / 3 truncates to 3
  EXPECT_EQ(std::vector<uint16_t>(table.begin(), table.begin() + 6), (std::vector<uint16_t>{0, 3, 6, 10, 10, 10}));

  std::vector<uint16_t> guarded(8, 0xEEEE);
  FillRamp16(guarded.data(), 4, 7, 2, 9, 8);  // the ramp runs past n
  EXPECT_EQ(guarded, (std::vector<uint16_t>{7, 7, 7, 7, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
  std::fill(guarded.begin(), guarded.end(), 0xEEEE);
  FillRamp16(guarded.data(), 4, 1, 3, 5, 3);  // no ramp at all
  EXPECT_EQ(guarded, (std::vector<uint16_t>{1, 1, 1, 5, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
  std::fill(guarded.begin(), guarded.end(), 0xEEEE);
  FillRamp16(guarded.data(), 4, 0, -2, 40, 2);  // starts before the table: step 10 from -2
  EXPECT_EQ(guarded, (std::vector<uint16_t>{20, 30, 40, 40, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
}

TEST(Numbers, GreatestCommonDivisorAndLeastCommonMultiple) {
  const struct {
    int32_t a, b, gcd;
  } cases[] = {{12, 18, 6}, {18, 12, 6}, {-12, 18, 6},        {12, -18, -6},
               {7, 0, 7},   {0, 5, 5},   {INT32_MIN, -1, -1}, {17, 5, 1}};
  for (const auto& c : cases) EXPECT_EQ(Gcd32(c.a, c.b), c.gcd) << c.a << " " << c.b;
  EXPECT_EQ(Lcm32(4, 6), 12);
  EXPECT_EQ(Lcm32(0, 0), 0);
  EXPECT_EQ(Lcm32(65536, 3 * 65536), 0);  // the product wraps to 0 in 32 bits
}

TEST(Numbers, ApproximateRounding) {
  const struct {
    double x;
    int32_t ceil, floor;
  } cases[] = {{2.000001, 2, 2}, {2.1, 3, 2},         {2.9, 3, 2},  {0.0, 0, -0},
               {-2.5, -2, -3},   {-2.000001, -2, -2}, {-0.5, 0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CeilApprox(c.x), c.ceil) << c.x;
    EXPECT_EQ(FloorApprox(c.x), c.floor) << c.x;
  }
  EXPECT_EQ(CeilApprox(std::nan("")), 0);
  EXPECT_EQ(CeilApprox(1e12), INT32_MAX);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180), 3.141592653);
}

TEST(Numbers, PhaseCodesNameTheCellsOfTheBayerQuad) {
  const struct {
    uint32_t code, x, y;
  } cases[] = {{1, 1, 0}, {2, 0, 0}, {3, 1, 1}, {4, 0, 1}, {5, 1, 0},
               {7, 1, 1}, {8, 0, 1}, {0, 0, 0}, {9, 0, 0}, {0xFFFFFFFF, 0, 0}};
  for (const auto& c : cases) {
    const PhaseOffset offset = PhaseCodeToOffset(c.code);
    EXPECT_EQ(offset.x, c.x) << c.code;
    EXPECT_EQ(offset.y, c.y) << c.code;
  }
}

TEST(Numbers, RadialGainTableSamplesTheCurveAtEvenlySpacedSquares) {
  // 4000 x 3000 pixels of 4 micrometres around the centre: the corner lies 2500 pixels, 10 mm, away.
  RadialGainGeometry geometry{4000, 3000, 2000, 1500, 4000};
  RadialGainCurve rising{};
  for (int k = 0; k < 10; ++k) rising.gain[k] = 1 + k / 9.0;
  rising.maxRadiusMm = 10;
  const auto table = BuildRadialGainTable33(rising, geometry);
  for (int i = 0; i < 33; ++i) EXPECT_NEAR(table[i], 1024 * (1 + std::sqrt(i / 32.0)), 1e-9) << i;

  // The farther edge counts: a centre at x = 1000 puts the corner (3000, 1500) pixels away.
  geometry.centreX = 1000;
  const auto offCentre = BuildRadialGainTable33(rising, geometry);
  const double cornerMm = std::sqrt(3000.0 * 3000 + 1500.0 * 1500) * 0.004;
  EXPECT_NEAR(offCentre[32], 1024 * std::min(1 + cornerMm / 10, 2.0), 1e-9);  // clamped at the curve's end
  EXPECT_NEAR(offCentre[8], 1024 * (1 + std::sqrt(8 / 32.0) * cornerMm / 10), 1e-9);

  RadialGainCurve dim{};
  dim.gain.fill(0.5);
  dim.maxRadiusMm = 10;
  RadialGainCurve flat{};
  flat.gain.fill(1.0);
  flat.maxRadiusMm = 0;  // no radius: the centre, then the curve's end, with no division fault
  for (const RadialGainCurve& curve : {dim, flat})
    for (const double entry : BuildRadialGainTable33(curve, geometry)) EXPECT_EQ(entry, 1024.0);
}

TEST(Numbers, LuminanceToPqSignalMatchesTheCurvesKnownPoints) {
  // 80000 is 10000 cd/m2: 100 cd/m2 gives the signal 0.5081, 1000 cd/m2 gives 0.7518.
  EXPECT_DOUBLE_EQ(LuminanceToPqSignal(80000), 1.0);
  EXPECT_DOUBLE_EQ(LuminanceToPqSignal(90000), 1.0);
  EXPECT_NEAR(LuminanceToPqSignal(800), 0.50808, 5e-5);
  EXPECT_NEAR(LuminanceToPqSignal(8000), 0.75183, 5e-5);
  EXPECT_LT(LuminanceToPqSignal(0), 1e-6);
  EXPECT_EQ(LuminanceToPqSignal(-5), LuminanceToPqSignal(0));
  // It inverts the PQ curve up to the rounding of the 16-bit code.
  for (int32_t code : {40000, 50000, 60000, 65535})
    EXPECT_NEAR(LuminanceToPqSignal(static_cast<int32_t>(std::lround(PqToLuminance(code) * 8))), code / 65535.0, 1e-4)
        << code;
}

TEST(Trace, LinesCarryTheElapsedTimeWhileTheClockRuns) {
  testing::internal::CaptureStderr();
  TraceWithElapsed("before %d", 1);  // not started: nothing
  TraceStartClock();
  TraceWithElapsed("step %d", 2);
  TraceWithElapsed("%s", std::string(1020, 'x').c_str());  // with the stamp, the line is too long: dropped
  TraceResetClock();
  TraceWithElapsed("after %d", 3);
  TraceText("plain %s", "text");
  TraceText("%s", std::string(2000, 'y').c_str());
  const std::string out = testing::internal::GetCapturedStderr();
  const size_t comma = out.find(", step 2\n");
  ASSERT_NE(comma, std::string::npos) << out.substr(0, 80);
  const std::string stamp = out.substr(0, comma);  // milliseconds with six decimals
  EXPECT_EQ(stamp.find_first_not_of("0123456789."), std::string::npos) << stamp;
  EXPECT_EQ(stamp.size() - stamp.find('.'), 7u) << stamp;
  EXPECT_EQ(out.substr(comma), ", step 2\nplain text\n" + std::string(1023, 'y') + "\n");
}

}  // namespace
}  // namespace xel
