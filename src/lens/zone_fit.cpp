// Correction curves from a measurement: the zone shifts are held to a band around the lens's reference
// curves and their gaps filled from it, a quartic through the origin is fitted per colour, and the sampled
// curve is held to a band around the reference again.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/fixed_point.h"
#include "lens/aberration_curves.h"
#include "lens/aberration_measure.h"
#include "lens/debug_settings.h"
#include "lens/estimation.h"

namespace xel::lens {
namespace {

constexpr double kFittedLimitMm = 0.2;

struct ZonePoints {
  std::array<double, kZones + 1> radius{}, shift{};  // entry 0 is the origin
  std::array<bool, kZones> valid{};
};

double Reference(std::span<const double> curve, double x) {
  const int64_t i = TruncateToInt64(x + 0.5);
  return curve[static_cast<size_t>(std::clamp<int64_t>(i, 0, kCurveSamples - 1))];
}

// Limits the zone shifts to the band around the reference and fills invalid zones by interpolating, in
// zone number, their deviation from it. Returns how many zones the fit takes.
int ConditionZoneShifts(const AberrationEstimationParams& params, std::span<const double> reference, ZonePoints& p) {
  if (params.limitZoneShifts)
    for (int z = 0; z < kZones; ++z) {
      if (!p.valid[z]) continue;
      const double x = p.radius[1 + z], band = x * params.limitSlope / 4095.0, ref = Reference(reference, x);
      double& v = p.shift[1 + z];
      // Above the band first: a negative radius (a record from elsewhere) gives a band that is upside down.
      if (v - ref > band)
        v = ref + band;
      else if (v - ref < -band)
        v = ref - band;
    }
  auto deviation = [&](int entry) { return p.shift[entry] - Reference(reference, p.radius[entry]); };
  if (params.fillGaps && std::find(p.valid.begin(), p.valid.end(), true) != p.valid.end())
    for (int z = 0; z < kZones; ++z) {
      if (p.valid[z]) continue;
      int k = z + 1;
      while (k < kZones && !p.valid[k]) ++k;
      const double here = Reference(reference, p.radius[1 + z]);
      // Entry z is the zone before (or the origin).
      if (k < kZones)
        p.shift[1 + z] = (deviation(z) * (k - z) + deviation(1 + k)) / (k - z + 1) + here;
      else
        p.shift[1 + z] = deviation(z) + here;
      p.valid[z] = true;
    }
  return static_cast<int>(std::count(p.valid.begin(), p.valid.end(), true));
}

// Solves four equations by Gauss-Jordan elimination with partial pivoting; false when singular.
bool SolveGaussJordan(std::array<std::array<double, 5>, 4>& rows, std::array<double, 4>& solution) {
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::abs(rows[r][col]) > std::abs(rows[pivot][col])) pivot = r;
    std::swap(rows[col], rows[pivot]);
    const double divisor = rows[col][col];
    if (divisor == 0 || !std::isfinite(divisor)) return false;
    for (double& v : rows[col]) v /= divisor;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double factor = rows[r][col];
      for (int c = 0; c < 5; ++c) rows[r][c] -= factor * rows[col][c];
    }
  }
  for (int i = 0; i < 4; ++i) solution[i] = rows[i][4];
  return std::all_of(solution.begin(), solution.end(), [](double v) { return std::isfinite(v); });
}

// y = a x^4 + b x^3 + c x^2 + d x by least squares.
bool FitQuarticThroughOrigin(std::span<const double> x, std::span<const double> y, std::array<double, 4>& abcd) {
  std::array<double, 9> s{};  // sums of x^k
  std::array<double, 5> t{};  // sums of y x^k
  for (size_t i = 0; i < x.size(); ++i) {
    double power = 1;
    for (int k = 1; k <= 8; ++k) {
      power *= x[i];
      s[k] += power;
      if (k <= 4) t[k] += y[i] * power;
    }
  }
  std::array<std::array<double, 5>, 4> rows{{{s[8], s[7], s[6], s[5], t[4]},
                                             {s[7], s[6], s[5], s[4], t[3]},
                                             {s[6], s[5], s[4], s[3], t[2]},
                                             {s[5], s[4], s[3], s[2], t[1]}}};
  return SolveGaussJordan(rows, abcd);
}

// The developer's view of a fit: a table of the curves and the band around the reference, and the reference
// curves as they are in memory.
void DumpAberrationEstimate(const LensDebugSettings& developer, const AberrationEstimationParams& params,
                            const AberrationCurves& reference, const AberrationCurves& fitted,
                            const AberrationCurves& output) {
  const int32_t mode = developer.aberrationEstimateOutputMode;
  if ((mode & 3) == 0) return;
  const std::optional<std::filesystem::path> folder = DumpFolder(developer.aberrationEstimateOutputDir);
  if (!folder) return;
  if (mode & 1) {
    std::ofstream table(*folder / "Debug_Reliability.txt", std::ios::binary | std::ios::trunc);
    if (table) {
      // The column titles in code page 932: curve before correction, GainPoint, Gaint, lower limit, design
      // value, upper limit, curve after correction; an empty title, then the seven again.
      static constexpr char kTitles[] =
          "\x95\xE2\x90\xB3\x91\x4F\x8B\xC8\x90\xFC\tGainPoint\tGaint\t\x89\xBA\x8C\xC0\t\x90\xDD\x8C\x76"
          "\x92\x6C\t\x8F\xE3\x8C\xC0\t\x95\xE2\x90\xB3\x8C\xE3\x8B\xC8\x90\xFC";
      table << "\n" << kTitles << "\t\t" << kTitles << "\n";
      std::string line;
      for (size_t i = 0; i < kCurveSamples; ++i) {
        const double band = static_cast<double>(i) * params.limitSlope / 4095.0;
        line.clear();
        for (int c = 0; c < 2; ++c) {
          const double ref = reference.colour(c)[i];
          line += FormatFixed6(fitted.colour(c)[i]) + "\t0\t" + FormatFixed6(0.0) + "\t" + FormatFixed6(ref - band) +
                  "\t" + FormatFixed6(ref) + "\t" + FormatFixed6(ref + band) + "\t" + FormatFixed6(output.colour(c)[i]);
          line += c == 0 ? "\t\t" : "\n";
        }
        table << line;
      }
    }
  }
  if (mode & 2) {
    std::ofstream curves(*folder / "lensdata_0.bin", std::ios::binary | std::ios::trunc);
    if (curves) curves.write(reinterpret_cast<const char*>(reference.samples), sizeof reference.samples);
  }
}

}  // namespace

Status EstimateAberrationCurves(std::span<const uint8_t> measurement, const XelLensColorAberrationRecord* lensRecord,
                                const LensTraits& camera, const LensDebugSettings* developer, AberrationCurves& out) {
  XelAberrationMeasurement record;
  if (measurement.size() < sizeof record) return Status::kInvalidArgument;
  std::memcpy(&record, measurement.data(), sizeof record);
  const double* radii[] = {record.redRadius, record.blueRadius};
  const double* shifts[] = {record.redShift, record.blueShift};
  const uint32_t* flags[] = {record.redValid, record.blueValid};
  for (int c = 0; c < 2; ++c)
    for (int e = 0; e <= kZones; ++e)
      if (!std::isfinite(radii[c][e]) || !std::isfinite(shifts[c][e])) return Status::kInvalidArgument;

  const auto reference = std::make_unique<AberrationCurves>();
  if (lensRecord != nullptr)
    BuildAberrationCurves(*lensRecord, nullptr, developer, *reference);
  else
    std::fill(std::begin(reference->samples), std::end(reference->samples), 0.0);
  const AberrationEstimationParams params = DefaultEstimationParams(camera, developer);
  const auto fitted = std::make_unique<AberrationCurves>();

  for (int c = 0; c < 2; ++c) {
    const std::span<const double> ref = reference->colour(c);
    std::span<double> curve(out.samples + c * kCurveSamples, kCurveSamples);
    std::span<double> fit(fitted->samples + c * kCurveSamples, kCurveSamples);
    ZonePoints points;
    std::copy(radii[c], radii[c] + kZones + 1, points.radius.begin());
    std::copy(shifts[c], shifts[c] + kZones + 1, points.shift.begin());
    for (int z = 0; z < kZones; ++z) points.valid[z] = flags[c][z] == 1;
    const int count = ConditionZoneShifts(params, ref, points);

    // The origin, then the zones in order.
    std::array<double, kZones + 1> x{points.radius[0]}, y{points.shift[0]};
    int n = 1;
    for (int z = 0; z < kZones; ++z)
      if (points.valid[z]) x[n] = points.radius[1 + z], y[n] = points.shift[1 + z], ++n;
    std::array<double, 4> abcd{};
    const bool solved = FitQuarticThroughOrigin(std::span(x).first(n), std::span(y).first(n), abcd);
    if (!solved) {
      // A fit without solution takes the reference, as a colour without measurements does.
      std::copy(ref.begin(), ref.end(), fit.begin());
    } else {
      const auto [a, b, cc, d] = abcd;
      for (size_t i = 0; i < kCurveSamples; ++i) {
        const double s = static_cast<double>(i);
        fit[i] = std::clamp(a * s * s * s * s + b * s * s * s + cc * s * s + d * s, -kFittedLimitMm, kFittedLimitMm);
      }
    }
    if (!solved || (params.limitCurves && count == 0)) {
      std::copy(ref.begin(), ref.end(), curve.begin());
      continue;
    }
    for (size_t i = 0; i < kCurveSamples; ++i) {
      const double band = static_cast<double>(i) * params.limitSlope / 4094.0;
      curve[i] = params.limitCurves ? std::clamp(fit[i], ref[i] - band, ref[i] + band) : fit[i];
    }
  }
  if (developer) DumpAberrationEstimate(*developer, params, *reference, *fitted, out);
  return Status::kOk;
}

}  // namespace xel::lens
