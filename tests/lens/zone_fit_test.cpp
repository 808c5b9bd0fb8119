#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "lens/aberration_measure.h"

namespace xel::lens {
namespace {

// Every zone measured at `ratio` (shift over radius), zone centres at 500, 1000, ... curve samples.
XelAberrationMeasurement Measurement(double redRatio, double blueRatio, uint32_t validZones = 0xFF) {
  XelAberrationMeasurement m{};
  for (int z = 0; z < 8; ++z) {
    const double radius = 500.0 * (z + 1);
    m.redRadius[1 + z] = m.blueRadius[1 + z] = radius;
    m.redShift[1 + z] = redRatio * radius * 21.635 / 4095;
    m.blueShift[1 + z] = blueRatio * radius * 21.635 / 4095;
    m.redValid[z] = m.blueValid[z] = (validZones >> z) & 1;
  }
  return m;
}

std::unique_ptr<AberrationCurves> Estimate(const XelAberrationMeasurement& m,
                                           const XelLensColorAberrationRecord* lens = nullptr, uint32_t model = 0) {
  auto curves = std::make_unique<AberrationCurves>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
  EXPECT_TRUE(EstimateAberrationCurves({bytes, sizeof m}, lens, model, nullptr, *curves));
  return curves;
}

constexpr double kMmPerSample = 21.635 / 4095;

TEST(AberrationFit, LinearShiftsGiveALineHeldToTheBandAroundTheReference) {
  // 0.0002 of the radius lies inside the band of 0.006 mm per 4095 samples; 0.001 lies beyond it, so its
  // zones are held to the band's edge and the fitted line follows that edge, inside the wider output band.
  const auto curves = Estimate(Measurement(0.0002, -0.001));
  for (size_t i : {0u, 1000u, 4000u, 9000u}) {
    EXPECT_NEAR(curves->samples[i], 0.0002 * i * kMmPerSample, 1e-9) << i;
    EXPECT_NEAR(curves->samples[kCurveSamples + i], -(i * 0.006 / 4095.0), 1e-9) << i;
  }
  // From camera model 102 on the band is 0.01 mm.
  const auto wide = Estimate(Measurement(0.0002, -0.001), nullptr, 102);
  EXPECT_NEAR(wide->samples[kCurveSamples + 4000], -(4000 * 0.01 / 4095.0), 1e-9);
}

TEST(AberrationFit, OneValidZoneFillsTheOthersAndNoneKeepsTheReference) {
  XelLensColorAberrationRecord lens{};  // 0.01 mm everywhere for red, nothing for blue
  lens.form = 8192;
  lens.pointCount = 2;
  lens.knotPositions[1] = 4095;
  lens.redKnots[0] = lens.redKnots[1] = 16384 + 819;
  lens.blueKnots[0] = lens.blueKnots[1] = 16384;
  const double redMm = 819 * 0.2 / 16384;

  // Red: only zone 3 measured, 0.001 mm above the reference: the gaps carry the same deviation, so the
  // fitted curve follows the reference plus a term that grows with the radius, held to the band.
  XelAberrationMeasurement m = Measurement(0, 0, 1u << 3);
  m.redShift[4] = redMm + 0.001;
  const auto curves = Estimate(m, &lens);
  EXPECT_NEAR(curves->samples[2000], redMm + 0.001, 2 * 2000 * 0.006 / 4094.0);
  EXPECT_GT(curves->samples[2000], redMm);
  // Blue: no zone at all beyond zone 3's zero shift; red of a record without zones is the reference.
  const auto none = Estimate(Measurement(0.0005, 0.0005, 0), &lens);
  EXPECT_EQ(none->samples[100], redMm);
  EXPECT_EQ(none->samples[kCurveSamples + 100], 0.0);
}

TEST(AberrationFit, RefusesShortOrBrokenMeasurements) {
  AberrationCurves curves;
  XelAberrationMeasurement m = Measurement(0.001, 0.001);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
  EXPECT_FALSE(EstimateAberrationCurves({bytes, sizeof m - 1}, nullptr, 0, nullptr, curves));
  m.blueRadius[5] = std::nan("");
  EXPECT_FALSE(EstimateAberrationCurves({bytes, sizeof m}, nullptr, 0, nullptr, curves));
  m.blueRadius[5] = 1000;
  m.redShift[2] = INFINITY;
  EXPECT_FALSE(EstimateAberrationCurves({bytes, sizeof m}, nullptr, 0, nullptr, curves));
}

}  // namespace
}  // namespace xel::lens
