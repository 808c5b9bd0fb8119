// The lens's reference curves from the host's record: a natural spline through six knots, or a polyline
// through up to 23 points that stays flat after the last one.
#include "lens/aberration_curves.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/spline_lut.h"
#include "lens/debug_settings.h"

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

// A number at the start of the text after blanks, as a C reader of "%lf" takes it; 0 when there is none.
double ParseLeadingNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n' || text.front() == '\v' || text.front() == '\f'))
    text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0.0;
}

// One line per sample: index, the curve, the polynomial and their sum. Skipped when it cannot be made.
void WriteManufacturingLog(const std::filesystem::path& folder, uint32_t lensId, int colour,
                           std::span<const double> curve, std::span<const double> added) {
  const std::string name =
      "ManufacturingLog" + std::to_string(static_cast<int32_t>(lensId)) + "_" + std::to_string(colour) + ".csv";
  std::ofstream log(folder / name);  // text: the platform's line ends
  if (!log) return;
  std::string line;
  for (size_t i = 0; i < curve.size(); ++i) {
    line = std::to_string(i) + ", " + FormatFixed6(curve[i]) + ", " + FormatFixed6(added[i]) + ", " +
           FormatFixed6(curve[i] + added[i]) + "\n";
    log << line;
  }
}

}  // namespace

double DecodeKnot(uint16_t value) {
  if (value == 4096) return 0.0;
  return (static_cast<int16_t>(value) - 16384) * 0.2 * (1.0 / 16384);
}

void ReadCurvePairFiles(const std::filesystem::path& red, const std::filesystem::path& blue, AberrationCurves& curves) {
  const std::filesystem::path* files[] = {&red, &blue};
  for (int colour = 0; colour < 2; ++colour) {
    std::ifstream file(*files[colour], std::ios::binary);
    if (!file) continue;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Pieces of a line of at most kPieceLength characters, each the place of one value.
    constexpr size_t kPieceLength = 259;
    double* out = curves.samples + colour * kCurveSamples;
    size_t stored = 0;
    for (size_t at = 0; at < text.size() && stored < kCurveSamples;) {
      size_t end = at, characters = 0;
      while (end < text.size() && characters < kPieceLength) {
        const char c = text[end++];
        if (c == '\n') break;
        if (c != '\r' || end >= text.size() || text[end] != '\n') ++characters;  // CR LF counts as one line end
      }
      out[stored++] = ParseLeadingNumber(std::string_view(text).substr(at, end - at));
      at = end;
    }
  }
}

void BuildAberrationCurves(const XelLensColorAberrationRecord& record, const ManufacturingCoefficients* coefficients,
                           AberrationCurves& curves) {
  const std::optional<LensDebugSettings> developer = ReadLensDebugConfig();
  BuildAberrationCurves(record, coefficients, developer ? &*developer : nullptr, curves);
}

void BuildAberrationCurves(const XelLensColorAberrationRecord& record, const ManufacturingCoefficients* coefficients,
                           const LensDebugSettings* developer, AberrationCurves& curves) {
  auto anyNonZero = [](const double* c) { return c[0] != 0 || c[1] != 0 || c[2] != 0; };
  const bool addPolynomial =
      coefficients != nullptr && (anyNonZero(coefficients->red) || anyNonZero(coefficients->blue));
  const bool curveFiles =
      developer && !developer->colorAberrationRedInput.empty() && !developer->colorAberrationBlueInput.empty();
  std::optional<std::filesystem::path> logFolder;
  if (developer && developer->manufacturingErrorLog) logFolder = DumpFolder(developer->manufacturingErrorLogDir);

  for (int colour = 0; colour < 2; ++colour) {
    std::span<double> curve(curves.samples + colour * kCurveSamples, kCurveSamples);
    BuildBaseCurve(record, colour, curve);
    if (!addPolynomial && !developer) continue;
    std::vector<double> added;
    try {
      added.assign(kCurveSamples, 0.0);
    } catch (const std::bad_alloc&) {
      continue;  // the record's curve stands
    }
    auto height = [](size_t i) { return static_cast<double>(i) * kCurveHeightMm / kSamplesPerHeight; };
    if (addPolynomial) {
      const double* c = colour == 0 ? coefficients->red : coefficients->blue;
      for (size_t i = 0; i < kCurveSamples; ++i) {
        const double h = height(i);
        added[i] = std::clamp(c[0] * h + c[1] * (h * h) + c[2] * (h * h * h), -kPolynomialLimitMm, kPolynomialLimitMm);
      }
    }
    if (developer) {
      // A developer's polynomial replaces the given one, unlimited; it is added only where one was given.
      const double d[3] = {colour == 0 ? developer->redC1 : developer->blueC1,
                           colour == 0 ? developer->redC2 : developer->blueC2,
                           colour == 0 ? developer->redC3 : developer->blueC3};
      if (anyNonZero(d))
        for (size_t i = 0; i < kCurveSamples; ++i) {
          const double h = height(i);
          added[i] = d[0] * h + d[1] * (h * h) + d[2] * (h * h * h);
        }
      if (curveFiles)
        ReadCurvePairFiles(SettingPath(developer->colorAberrationRedInput),
                           SettingPath(developer->colorAberrationBlueInput), curves);
      if (logFolder) WriteManufacturingLog(*logFolder, record.lensId, colour, curve, added);
    }
    if (addPolynomial)
      for (size_t i = 0; i < kCurveSamples; ++i) curve[i] += added[i];
  }
}

}  // namespace xel::lens
