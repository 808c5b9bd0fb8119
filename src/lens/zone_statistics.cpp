// Block shifts pooled into eight radial zones per colour. Each zone keeps two histograms: of shift over
// radius, whose mean within two standard deviations gives the zone's shift, and of the shift in
// millimetres, whose spread and count decide how far the zone is trusted.
#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"
#include "lens/aberration_curves.h"
#include "lens/debug_settings.h"
#include "lens/estimation.h"

namespace xel::lens {
namespace {

// Rounds half away from zero, the side chosen by `sign`, into bins 0..2 halfBins.
int32_t Bin(double value, bool negative, int32_t halfBins) {
  const int64_t rounded = TruncateToInt64(negative ? value - 0.5 : value + 0.5);
  return static_cast<int32_t>(std::clamp<int64_t>(rounded + halfBins, 0, 2 * int64_t{halfBins}));
}

struct HistogramSummary {
  int64_t count = 0;
  double mean = 0, deviation = 0;  // in the histogram's units
};

// The mean in units, and the standard deviation from whole-bin sums, so that a single bin has exactly none.
HistogramSummary Summarise(const int32_t* bins, int32_t halfBins, double range) {
  HistogramSummary s;
  int64_t offsetSum = 0, squareSum = 0;
  double valueSum = 0;
  for (int32_t b = 0; b <= 2 * halfBins; ++b) {
    const int64_t j = b - halfBins;
    s.count += bins[b];
    offsetSum += bins[b] * j;
    squareSum += bins[b] * j * j;
    valueSum += bins[b] * (static_cast<double>(j) * range / halfBins);
  }
  if (s.count == 0) return s;
  s.mean = valueSum / static_cast<double>(s.count);
  // n^2 times the variance in bins, a whole number that is never negative.
  const auto scaledVariance = static_cast<double>(squareSum * s.count - offsetSum * offsetSum);
  s.deviation = std::sqrt(scaledVariance) / static_cast<double>(s.count) * range / halfBins;
  return s;
}

double PitchMm(uint16_t pixelPitchNm) { return pixelPitchNm / 1000000.0; }

double CountConfidence(const AberrationEstimationParams& params, int64_t n) {
  const auto& table = params.countConfidence;
  if (table[0][0] == 255) return 1.0;
  for (size_t i = 0; i + 1 < table.size(); ++i) {
    const double x0 = table[i][0], x1 = table[i + 1][0];
    if (x1 == 255) return table[i][1];
    if (x0 <= n && n < x1) return ((x1 - n) * table[i][1] + (n - x0) * table[i + 1][1]) / (x1 - x0);
  }
  return table.back()[1];
}

}  // namespace

ZoneHistograms::ZoneHistograms(const AberrationEstimationParams& params)
    : params_(params),
      ratio_(2 * kZones * (2 * params.ratioHalfBins + 1)),
      millimetres_(2 * kZones * (2 * params.shiftHalfBins + 1)) {}

void ZoneHistograms::Add(int colour, int zone, double shiftPixels, double radiusPixels, uint16_t pixelPitchNm) {
  const int32_t n1 = params_.ratioHalfBins, n2 = params_.shiftHalfBins;
  const double ratio = shiftPixels / radiusPixels;
  const bool negative = !(ratio >= 0);
  const size_t set = static_cast<size_t>(colour * kZones + zone);
  ++ratio_[set * (2 * n1 + 1) + Bin(ratio * n1 / params_.ratioRange, negative, n1)];
  ++millimetres_[set * (2 * n2 + 1) +
                 Bin(shiftPixels * PitchMm(pixelPitchNm) * n2 / params_.shiftRangeMm, negative, n2)];
}

void ZoneHistograms::Merge(const ZoneHistograms& other) {
  for (size_t i = 0; i < ratio_.size(); ++i) ratio_[i] += other.ratio_[i];
  for (size_t i = 0; i < millimetres_.size(); ++i) millimetres_[i] += other.millimetres_[i];
}

void ZoneHistograms::Finish(double largestRadius, uint16_t pixelPitchNm, XelAberrationMeasurement& record) const {
  const double pitchMm = PitchMm(pixelPitchNm);
  const int32_t n1 = params_.ratioHalfBins, n2 = params_.shiftHalfBins;
  const double r1 = params_.ratioRange;
  double* radii[] = {record.redRadius, record.blueRadius};
  double* shifts[] = {record.redShift, record.blueShift};
  uint32_t* valid[] = {record.redValid, record.blueValid};
  for (int colour = 0; colour < 2; ++colour) {
    radii[colour][0] = shifts[colour][0] = 0.0;
    for (int z = 0; z < kZones; ++z) {
      const size_t set = static_cast<size_t>(colour * kZones + z);
      const int32_t* ratioBins = &ratio_[set * (2 * n1 + 1)];
      const HistogramSummary ratio = Summarise(ratioBins, n1, r1);
      const double radius = (2 * z + 1) * largestRadius * pitchMm / 16 / kCurveHeightMm * kSamplesPerHeight;
      radii[colour][1 + z] = radius;

      int32_t firstBin = 0, lastBin = 2 * n1;
      if (params_.useSigmaWindow) {
        const int32_t meanBin = TruncateToInt32(ratio.mean * n1 / r1 + n1 + 0.5);
        const int32_t deviationBins = TruncateToInt32(ratio.deviation * n1 / r1 + n1 + 0.5) - n1;
        firstBin = std::max(meanBin - 2 * deviationBins, 0);
        lastBin = std::min(meanBin + 2 * deviationBins, 2 * n1);
      }
      int64_t used = 0;
      double sum = 0;
      for (int32_t b = firstBin; b <= lastBin; ++b) {
        used += ratioBins[b];
        sum += ratioBins[b] * ((b - n1) * r1 / n1);
      }
      if (used >= params_.zoneCountMin && used > 0) {
        valid[colour][z] = 1;
        shifts[colour][1 + z] = sum / static_cast<double>(used) * radius * kCurveHeightMm / kSamplesPerHeight;
      } else {
        valid[colour][z] = 0;
        shifts[colour][1 + z] = 0.0;
      }
    }
  }
  if (!params_.checkReliability) return;
  for (int colour = 0; colour < 2; ++colour)
    for (int z = 0; z < kZones; ++z) {
      const size_t set = static_cast<size_t>(colour * kZones + z);
      const HistogramSummary mm = Summarise(&millimetres_[set * (2 * n2 + 1)], n2, params_.shiftRangeMm);
      double reliability = 0;
      if (mm.count != 0 && mm.deviation != 0) {
        const double weight =
            params_.radialWeightCentre + (1 - params_.radialWeightCentre) * radii[colour][1 + z] / kSamplesPerHeight;
        reliability = weight * params_.reliabilityScale * CountConfidence(params_, mm.count) / mm.deviation;
      }
      if (reliability < 100.0) valid[colour][z] = 0;
    }
}

AberrationEstimationParams DefaultEstimationParams(const LensTraits& camera, const LensDebugSettings* developer) {
  AberrationEstimationParams params;
  if (camera.gentleLimitSlope) params.limitSlope = 0.01;
  // Developers may look at the raw fit: coefficient mode 2 turns every limit and the gap filling off.
  if (developer != nullptr && developer->modeImageColorAberrationCoeff == 2)
    params.fillGaps = params.limitZoneShifts = params.limitCurves = false;
  return params;
}

}  // namespace xel::lens
