#include "lens/lateral_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace xel::lens {
namespace {

constexpr int kSize = 512;

double Scene(double x, double y) {
  // Blurred squares of 24 pixels, offset so that no edge meets the centre.
  auto wave = [](double u) {
    const double phase = u / 24.0;
    const double sign = std::fmod(std::floor(phase), 2.0) == 0 ? 1.0 : -1.0;
    return sign * std::erf(std::abs(u - std::round(phase) * 24.0) / (1.5 * std::sqrt(2.0)));
  };
  return 5000 + 3000 * wave(x + 5) * wave(y + 11);
}

// Red magnified about the centre by `red`, blue by `blue`; green as the scene.
std::vector<int16_t> Mosaic(double red, double blue) {
  const double c = (kSize - 1) / 2.0;
  std::vector<int16_t> m(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double scale = (y % 2 == 0 && x % 2 == 1) ? red : (y % 2 == 1 && x % 2 == 0) ? blue : 1.0;
      m[y * kSize + x] = static_cast<int16_t>(Scene(c + (x - c) / scale, c + (y - c) / scale));
    }
  return m;
}

// A two-point lens record: `ratio` of the height from 0 to 21.635 mm.
std::unique_ptr<AberrationCurves> LinearCurves(double redRatio, double blueRatio) {
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 2;
  record.knotPositions[1] = 4095;
  record.redKnots[0] = record.blueKnots[0] = 16384;
  record.redKnots[1] = static_cast<uint16_t>(16384 + redRatio * 21.635 * 81920);
  record.blueKnots[1] = static_cast<uint16_t>(16384 + blueRatio * 21.635 * 81920);
  auto curves = std::make_unique<AberrationCurves>();
  BuildAberrationCurves(record, nullptr, *curves);
  return curves;
}

double ErrorAtColourSites(const std::vector<int16_t>& m, int parityRow, int parityColumn) {
  double sum = 0;
  int n = 0;
  for (int y = 16; y < kSize - 16; ++y)
    for (int x = 16; x < kSize - 16; ++x) {
      if (y % 2 != parityRow || x % 2 != parityColumn) continue;
      const double e = m[y * kSize + x] - std::trunc(Scene(x, y));
      sum += e * e;
      ++n;
    }
  return std::sqrt(sum / n);
}

LateralStageParams Params() {
  LateralStageParams p;
  p.imageArea = {0, 0, kSize, kSize};
  p.pixelPitchNm = 5000;
  p.caLevel = 400;
  return p;
}

TEST(LateralAberrationStage, CurvesOfTheLensBringRedAndBlueBackOntoGreen) {
  std::vector<int16_t> mosaic = Mosaic(1.004, 0.997);
  const double redBefore = ErrorAtColourSites(mosaic, 0, 1), blueBefore = ErrorAtColourSites(mosaic, 1, 0);
  const auto curves = LinearCurves(0.004, -0.003);
  ASSERT_TRUE(CorrectLateralAberration(Params(), *curves, {mosaic.data(), kSize, kSize, kSize}, {}));
  const double redAfter = ErrorAtColourSites(mosaic, 0, 1), blueAfter = ErrorAtColourSites(mosaic, 1, 0);
  EXPECT_LT(redAfter, redBefore / 2) << redBefore << " -> " << redAfter;
  EXPECT_LT(blueAfter, blueBefore / 2) << blueBefore << " -> " << blueAfter;
}

TEST(LateralAberrationStage, ZeroCurvesAndGreenSitesStayAsTheyWere) {
  const std::vector<int16_t> before = Mosaic(1.0, 1.0);
  std::vector<int16_t> mosaic = before;
  const auto zero = LinearCurves(0, 0);
  ASSERT_TRUE(CorrectLateralAberration(Params(), *zero, {mosaic.data(), kSize, kSize, kSize}, {}));
  EXPECT_EQ(mosaic, before);

  std::vector<int16_t> shifted = Mosaic(1.004, 0.997);
  const std::vector<int16_t> original = shifted;
  ASSERT_TRUE(
      CorrectLateralAberration(Params(), *LinearCurves(0.004, -0.003), {shifted.data(), kSize, kSize, kSize}, {}));
  for (int y = 0; y < kSize; ++y)
    for (int x = y % 2; x < kSize; x += 2) ASSERT_EQ(shifted[y * kSize + x], original[y * kSize + x]);
}

TEST(LateralAberrationStage, OnlyTheValidAreaChangesAndAnAreaOutsideIsClipped) {
  std::vector<int16_t> mosaic = Mosaic(1.004, 0.997);
  const std::vector<int16_t> original = mosaic;
  LateralStageParams p = Params();
  p.hostValidArea = {200, 100, 300, 1000};  // runs past the bottom
  ASSERT_TRUE(CorrectLateralAberration(p, *LinearCurves(0.004, -0.003), {mosaic.data(), kSize, kSize, kSize}, {}));
  int changedInside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool inside = x >= 200 && y >= 100;
      if (!inside) {
        ASSERT_EQ(mosaic[y * kSize + x], original[y * kSize + x]) << x << "," << y;
      }
      changedInside += inside && mosaic[y * kSize + x] != original[y * kSize + x];
    }
  EXPECT_GT(changedInside, 1000);
}

TEST(LateralAberrationStage, CancelledBeforeTheColoursLeavesTheMosaic) {
  std::vector<int16_t> mosaic = Mosaic(1.004, 0.997);
  const std::vector<int16_t> original = mosaic;
  const uint32_t cancelled = 1;
  EXPECT_FALSE(CorrectLateralAberration(Params(), *LinearCurves(0.004, -0.003), {mosaic.data(), kSize, kSize, kSize},
                                        CancelWord(&cancelled)));
  EXPECT_EQ(mosaic, original);
}

}  // namespace
}  // namespace xel::lens
