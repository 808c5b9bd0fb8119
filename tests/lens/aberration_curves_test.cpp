#include "lens/aberration_curves.h"

#include <gtest/gtest.h>

#include <memory>

namespace xel::lens {
namespace {

constexpr uint16_t Knot(double mm) { return static_cast<uint16_t>(16384 + mm * 16384 / 0.2 + (mm < 0 ? -0.5 : 0.5)); }
// What a knot of about `mm` stands for once the record has rounded it.
double Mm(double mm) { return DecodeKnot(Knot(mm)); }

XelLensColorAberrationRecord PointList(std::initializer_list<std::pair<int16_t, double>> points) {
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = static_cast<int16_t>(points.size());
  int j = 0;
  for (auto [position, mm] : points) {
    record.knotPositions[j] = position;
    record.redKnots[j] = Knot(mm);
    record.blueKnots[j] = Knot(-mm);
    ++j;
  }
  return record;
}

std::unique_ptr<AberrationCurves> Build(const XelLensColorAberrationRecord& record,
                                        const ManufacturingCoefficients* coefficients = nullptr) {
  auto curves = std::make_unique<AberrationCurves>();
  std::fill(std::begin(curves->samples), std::end(curves->samples), 9.0);  // every sample must be written
  BuildAberrationCurves(record, coefficients, *curves);
  return curves;
}

TEST(AberrationCurves, KnotValues) {
  EXPECT_EQ(DecodeKnot(4096), 0.0);
  EXPECT_EQ(DecodeKnot(16384), 0.0);
  EXPECT_DOUBLE_EQ(DecodeKnot(32768), -0.6);  // a signed 16-bit value
  EXPECT_DOUBLE_EQ(DecodeKnot(16384 + 8192), 0.1);
}

TEST(AberrationCurves, PointListIsAPolylineFlatAfterItsLastPoint) {
  const auto curves = Build(PointList({{100, 0.0}, {200, 0.1}, {400, 0.04}}));
  const double* red = curves->samples;
  const double* blue = curves->samples + kCurveSamples;
  EXPECT_EQ(red[0], 0.0);
  EXPECT_EQ(red[99], 0.0);
  EXPECT_NEAR(red[150], Mm(0.1) / 2, 1e-12);
  EXPECT_NEAR(red[300], (Mm(0.1) + Mm(0.04)) / 2, 1e-12);
  EXPECT_NEAR(red[400], Mm(0.04), 1e-12);
  EXPECT_NEAR(red[13999], Mm(0.04), 1e-12);
  EXPECT_NEAR(blue[150], Mm(-0.1) / 2, 1e-12);
  EXPECT_NEAR(blue[13999], Mm(-0.04), 1e-12);
}

TEST(AberrationCurves, PointListPositionsOutsideTheCurveAndRepeatedPositions) {
  // A first point before sample 0 and a last one past 13999 write only the curve's own samples.
  const auto wide = Build(PointList({{-1000, 0.0}, {20000, 0.1}}));
  EXPECT_NEAR(wide->samples[0], Mm(0.1) * 1000 / 21000, 1e-12);
  EXPECT_NEAR(wide->samples[13999], Mm(0.1) * 14999 / 21000, 1e-12);

  // Two points at one position are a step to the later value, not a slope of 1.
  const auto step = Build(PointList({{100, 0.02}, {100, 0.06}}));
  EXPECT_EQ(step->samples[99], 0.0);
  EXPECT_NEAR(step->samples[100], Mm(0.06), 1e-12);
  EXPECT_NEAR(step->samples[13999], Mm(0.06), 1e-12);
}

TEST(AberrationCurves, SplineFormThroughSixKnotsIsLimited) {
  // Knots on a straight line: the natural spline is that line, also beyond the last knot, until the
  // limit of 0.2 mm holds it.
  XelLensColorAberrationRecord record{};
  for (int j = 0; j < 6; ++j) {
    record.knotPositions[j] = static_cast<int16_t>(800 * j);
    record.redKnots[j] = static_cast<uint16_t>(16384 + 100 * j);
    record.blueKnots[j] = static_cast<uint16_t>(16384 + 1000 * j);
  }
  const auto curves = Build(record);
  const double redSlope = 100 * 0.2 / 16384 / 800, blueSlope = 10 * redSlope;
  for (size_t i : {0u, 400u, 1200u, 3999u, 9000u, 13999u}) EXPECT_NEAR(curves->samples[i], i * redSlope, 1e-12) << i;
  EXPECT_NEAR(curves->samples[kCurveSamples + 10000], 10000 * blueSlope, 1e-12);
  EXPECT_EQ(curves->samples[kCurveSamples + 13999], 0.2);
}

TEST(AberrationCurves, UnorderedSplineKnotsGiveZeroCurves) {
  const XelLensColorAberrationRecord absent{};  // all zero: every knot at position 0
  const auto curves = Build(absent);
  for (double v : curves->samples) ASSERT_EQ(v, 0.0);
}

TEST(AberrationCurves, ManufacturingPolynomialIsAddedAndLimited) {
  const XelLensColorAberrationRecord absent{};
  const ManufacturingCoefficients linear{{0.001, 0, 0}, {0, 0, 0.0001}};
  const auto curves = Build(absent, &linear);
  EXPECT_NEAR(curves->samples[4095], 0.001 * 21.635, 1e-12);
  EXPECT_NEAR(curves->samples[kCurveSamples + 4095], 0.0001 * 21.635 * 21.635 * 21.635, 1e-12);

  const ManufacturingCoefficients steep{{1, 0, 0}, {-1, 0, 0}};
  const auto limited = Build(absent, &steep);
  EXPECT_EQ(limited->samples[13999], 1.8927663508204298);
  EXPECT_EQ(limited->samples[2 * kCurveSamples - 1], -1.8927663508204298);

  const ManufacturingCoefficients zero{};
  const auto unchanged = Build(PointList({{0, 0.01}, {100, 0.01}}), &zero);
  EXPECT_NEAR(unchanged->samples[5000], Mm(0.01), 1e-12);
}

}  // namespace
}  // namespace xel::lens
