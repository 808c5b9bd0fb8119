// The lens's reference curves from the host's record: a natural spline through six knots, or a polyline
// through up to 23 points that stays flat after the last one.
#include "lens/aberration_curves.h"

#include <algorithm>
#include <array>

#include "lens/debug_settings.h"
#include "lens/natural_spline.h"

namespace xel::lens {
namespace {

constexpr int kSplineKnots = 6;
constexpr int kMaxListPoints = 23;
constexpr int16_t kPointListForm = 8192;  // forms from here on are point lists
constexpr double kSplineLimitMm = 0.2;
constexpr double kPolynomialLimitMm = 1.8927663508204298;

// Samples the polyline through (x[k], y[k]); samples before the first point keep their value, from the
// last point on the curve is flat. Only samples inside the curve are written.
void FillLinearCurve(std::span<const double> x, std::span<const double> y, std::span<double> out) {
  const auto size = static_cast<ptrdiff_t>(out.size());
  for (size_t k = 1; k < x.size(); ++k) {
    // Two points at one position stand for a step to the later point's value.
    const bool step = x[k] == x[k - 1];
    const double slope = step ? 0.0 : (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
    const double intercept = step ? y[k] : y[k - 1] - x[k - 1] * slope;
    for (auto s = std::max<ptrdiff_t>(static_cast<ptrdiff_t>(x[k - 1]), 0); s < size && s <= x[k]; ++s)
      out[s] = slope * static_cast<double>(s) + intercept;
  }
  const auto last = std::max<ptrdiff_t>(static_cast<ptrdiff_t>(x.back()), 0);
  if (last < size) std::fill(out.begin() + last + 1, out.end(), out[last]);
}

void BuildBaseCurve(const XelLensColorAberrationRecord& record, int colour, std::span<double> curve) {
  const uint16_t* knots = colour == 0 ? record.redKnots : record.blueKnots;
  std::fill(curve.begin(), curve.end(), 0.0);
  if (record.form < kPointListForm) {
    std::array<double, kSplineKnots> x, y;
    for (int j = 0; j < kSplineKnots; ++j) {
      x[j] = record.knotPositions[j];
      y[j] = DecodeKnot(knots[j]);
    }
    const NaturalSpline spline(x, y);
    if (!spline.Valid()) return;
    for (size_t i = 0; i < curve.size(); ++i)
      curve[i] = std::clamp(spline(static_cast<double>(i)), -kSplineLimitMm, kSplineLimitMm);
    return;
  }
  const int count = std::min<int>(record.pointCount, kMaxListPoints);
  if (count < 1) return;
  std::array<double, kMaxListPoints> x, y;
  for (int j = 0; j < count; ++j) {
    x[j] = record.knotPositions[j];
    y[j] = DecodeKnot(knots[j]);
  }
  FillLinearCurve(std::span(x).first(count), std::span(y).first(count), curve);
}

}  // namespace

double DecodeKnot(uint16_t value) {
  if (value == 4096) return 0.0;
  return (static_cast<int16_t>(value) - 16384) * 0.2 * (1.0 / 16384);
}

void BuildAberrationCurves(const XelLensColorAberrationRecord& record, const ManufacturingCoefficients* coefficients,
                           AberrationCurves& curves) {
  const bool addPolynomial =
      coefficients != nullptr &&
      (std::any_of(std::begin(coefficients->red), std::end(coefficients->red), [](double c) { return c != 0; }) ||
       std::any_of(std::begin(coefficients->blue), std::end(coefficients->blue), [](double c) { return c != 0; }));
  const std::optional<LensDebugSettings> developer = addPolynomial ? ReadLensDebugConfig() : std::nullopt;
  for (int colour = 0; colour < 2; ++colour) {
    std::span<double> curve(curves.samples + colour * kCurveSamples, kCurveSamples);
    BuildBaseCurve(record, colour, curve);
    if (!addPolynomial) continue;
    const double* c = colour == 0 ? coefficients->red : coefficients->blue;
    // A developer's polynomial replaces the given one, unlimited.
    const std::array<double, 3> developerTerms =
        developer ? (colour == 0 ? std::array{developer->redC1, developer->redC2, developer->redC3}
                                 : std::array{developer->blueC1, developer->blueC2, developer->blueC3})
                  : std::array<double, 3>{};
    const bool replaced = std::any_of(developerTerms.begin(), developerTerms.end(), [](double v) { return v != 0; });
    for (size_t i = 0; i < kCurveSamples; ++i) {
      const double h = static_cast<double>(i) * kCurveHeightMm / kSamplesPerHeight;
      if (replaced) {
        curve[i] += developerTerms[0] * h + developerTerms[1] * (h * h) + developerTerms[2] * (h * h * h);
        continue;
      }
      const double added = c[0] * h + c[1] * (h * h) + c[2] * (h * h * h);
      curve[i] += std::clamp(added, -kPolynomialLimitMm, kPolynomialLimitMm);
    }
  }
}

}  // namespace xel::lens
