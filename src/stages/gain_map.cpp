/*
 * Turns matching input and output knots into tables of gain ratios, one per 16-bit level, and
 * blends such ratios into a gain for each pixel. Selector values first interpolate the knots from
 * parameter rows; a table builder then places them on the level axis, through the curve if there
 * is one, and fills the levels between. The map pass looks up three planes in the ratio table it
 * is given, mixes the results and, with a curve, limits darkening.
 */
#include "stages/gain_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_point.h"
#include "core/rows.h"

namespace xel::stages {
namespace {

// Selector values -5 .. 5 pick one of eleven rows.
int SelectorRow(double v) { return std::clamp(TruncateToInt32(v), -5, 5) + 5; }

// Nine entries between the two rows that bracket v.
void InterpolateRows(double v, const int32_t (*rows)[9], int32_t* out) {
  // Adding 0.99999 before truncation rounds away from zero, so 2.25 brackets to 2 and 3, and -2.25
  // to -3 and -2.
  const int lo = SelectorRow(v > 0 ? v : v - 0.99999);
  const int hi = SelectorRow(v > 0 ? v + 0.99999 : v);
  const double toHi = std::fabs(v - (hi - 5)), toLo = std::fabs(v - (lo - 5));
  for (int j = 0; j < 9; ++j) {
    const int32_t a = rows[lo][j], b = rows[hi][j];
    // Each row is weighted by the distance to the other: 2.25 takes 0.75 of row 2 and 0.25 of row
    // 3. A whole v has lo == hi and both distances 0, so without the equality case the result
    // would be 0.
    out[j] = a == b ? a : TruncateToInt32(a * toHi + b * toLo + 0.5);
  }
}

// Fills every entry that no segment reached with the last entry set before it.
void HoldLastValue(double* table, const std::vector<uint8_t>& set) {
  for (size_t i = 1; i < kRatioEntries; ++i)
    if (!set[i]) table[i] = table[i - 1];
}

}  // namespace

// Entry 8 is shared: b's first value overwrites a's last, so the order of the calls matters.
void InterpolateMatrixRows(double a, double b, const GainMapParams& p, GainKnots* input, GainKnots* output) {
  InterpolateRows(a, p.inputKnotsA, input->data());
  InterpolateRows(b, p.inputKnotsB, input->data() + 8);
  InterpolateRows(a, p.outputKnotsA, output->data());
  InterpolateRows(b, p.outputKnotsB, output->data() + 8);
}

// Bisects a non-decreasing curve for the last index whose value is at most value; among equal
// entries the highest wins. Returns 0 when even curve[0] is larger. hi starts one past the end but
// is never read.
int32_t FindCurveIndex(const int32_t* curve, int32_t value) {
  int32_t lo = 0, hi = 65536;
  for (;;) {
    const int32_t mid = (lo + hi) / 2;
    if (mid == lo) return lo;
    if (curve[mid] <= value)
      lo = mid;
    else
      hi = mid;
  }
}

void BuildGainRatioTable8(const GainKnots& input, const GainKnots& output, const int32_t* curve, double* table) {
  // Knot values are 8-bit levels; the curve's ends map them onto its own scale.
  const double scale = double(WrapSub(curve[65535], curve[0])) / 65535;
  const auto position = [&](int32_t knot) {
    const double level = double(int64_t{knot} * 256 + 255);
    return FindCurveIndex(curve, TruncateToInt32(level * scale + curve[0]));
  };
  std::array<int32_t, 17> X{}, Y{};
  std::array<double, 17> ratio{};
  ratio[0] = 1.0;
  for (int k = 1; k <= 16; ++k) {
    X[k] = position(input[k]);
    Y[k] = position(output[k]);
    // Up to the middle knot the ratio is output over input; above it, the input's distance from
    // 65280 over the output's. Input 192 and output 224 give 16128 / 7936, about 2.03.
    const double num = k <= 8 ? Y[k] : 65280.0 - 256.0 * input[k];
    const double den = k <= 8 ? X[k] : 65280.0 - 256.0 * output[k];
    ratio[k] = den == 0 ? 1.0 : num / den;
  }
  std::vector<uint8_t> set(kRatioEntries, 0);
  for (int k = 0; k < 16; ++k) {
    const double slope = X[k + 1] == X[k] ? 0.0 : (ratio[k + 1] - ratio[k]) / (X[k + 1] - X[k]);
    for (int32_t i = X[k]; i <= X[k + 1]; ++i) {
      table[i] = i == 0 ? 1.0 : (i - X[k]) * slope + ratio[k];
      set[size_t(i)] = 1;
    }
  }
  table[0] = set[0] ? table[0] : 1.0;
  HoldLastValue(table, set);
  // Non-increasing on both sides of the middle knot.
  const int32_t pivot = std::clamp(X[8], 1, 65534);
  // Each pass runs away from the pivot, so a limit carries on to the end of the table. The pivot's
  // clamp keeps both neighbours in range.
  for (int32_t i = pivot; i < 65536; ++i) table[i] = std::min(table[i], table[i - 1]);
  for (int32_t i = pivot; i >= 0; --i) table[i] = std::max(table[i], table[i + 1]);
}

// Unlike the 8-bit builder, this interpolates the output level and then divides by the input
// level, so the ratio between knots is not a straight line.
void BuildGainRatioTable16(const GainKnots& input, const GainKnots& output, const int32_t* curve, double* table) {
  constexpr int32_t kTop = 65535;
  const auto position = [&](int32_t knot) {
    if (curve == nullptr) return knot;
    for (int32_t i = 1; i < int32_t(kGainCurveEntries); ++i)
      if (knot <= curve[i]) return i;
    return int32_t(kGainCurveEntries - 1);
  };
  std::array<int64_t, 18> X{}, Y{};
  for (int k = 1; k <= 16; ++k) {
    X[k] = position(input[k]);
    Y[k] = position(output[k]);
  }
  // The first knot beyond the top is pulled back along its segment: (60000, 62000) to (70000,
  // 66000) ends at (65535, 64214).
  for (int k = 1; k <= 16; ++k) {
    if (X[k] <= kTop) continue;
    Y[k] = int64_t(
        std::trunc(double(Y[k] - Y[k - 1]) / double(X[k] - X[k - 1]) * double(kTop - X[k - 1]) + double(Y[k - 1])));
    X[k] = kTop;
    break;
  }
  int n = 18;
  for (int k = 0; k <= 16; ++k)
    if (X[k] >= kTop) {
      n = k + 1;
      break;
    }
  // 18 means no knot reached the top, so a last point extends the final segment there, using a
  // whole-number slope.
  if (n == 18) {
    const int64_t slope = X[16] == X[15] ? 0 : (Y[16] - Y[15]) / (X[16] - X[15]);
    X[17] = kTop;
    Y[17] = std::min<int64_t>((kTop - X[16]) * slope + Y[16], kTop);
  }
  std::vector<uint8_t> set(kRatioEntries, 0);
  for (int k = 0; k + 1 < n; ++k) {
    if (X[k] < 0 || X[k] > kTop) continue;
    if (X[k] == X[k + 1]) {
      table[X[k]] = X[k] == 0 ? 1.0 : double(((Y[k] + Y[k + 1]) / 2) / X[k]);
      set[size_t(X[k])] = 1;
      continue;
    }
    const double slope = double(Y[k + 1] - Y[k]) / double(X[k + 1] - X[k]);
    for (int64_t i = X[k]; i <= std::min<int64_t>(X[k + 1], kTop); ++i) {
      table[i] = i == 0 ? 1.0 : ((i - X[k]) * slope + Y[k]) / i;
      set[size_t(i)] = 1;
    }
  }
  if (!set[0]) table[0] = 1.0;
  HoldLastValue(table, set);
}

// When x0 == x1 one of the two returns is taken, so the division never sees zero.
double InterpolateClamped(double x, double x0, double x1, double y0, double y1) {
  if (x < x0) return y0;
  if (x >= x1) return y1;
  return ((x1 - x) * y0 + (x - x0) * y1) / (x1 - x0);
}

void MixWeightsByChannelDiff(double p, double q, double s, double* w1, double* w2, double* w3) {
  const auto ramp = [](double x) { return x < -10 ? 0.0 : x >= 10 ? 128.0 : (x + 10) * 128 / 20; };
  const auto ramp2 = [](double x) { return x < 32 ? 0.0 : x >= 64 ? 1.0 : (x - 32) / 32; };
  const double r1 = ramp(std::fabs(q) - std::fabs(s));
  const double r2 = ramp(std::fabs(p) - std::fabs(s));
  const double r3 = ramp(std::fabs(p) - (std::fabs(s) + std::fabs(q)) / 2);
  // z, e, f and h are shares that add up to 128. Each share's three factors add up to 12, as do 9,
  // 0 and 3 below, so the weights sum to 12 for any m.
  const double u = 128 - r1, e = r2 * r1 / 128, f = u * r3 / 128, z = r1 - e, h = u - f;
  *w1 = (6 * z + 4 * e + 4 * f + 6 * h) / 128;
  *w2 = (4 * z + 4 * e + 6 * f + 5 * h) / 128;
  *w3 = (2 * z + 4 * e + 2 * f + h) / 128;
  const double m = std::max({ramp2(p - s), ramp2(p - q), ramp2(s - p), ramp2(q - p)});
  *w1 = (1 - m) * *w1 + 9 * m;
  *w2 = (1 - m) * *w2;
  *w3 = (1 - m) * *w3 + 3 * m;
}

namespace {

// The gain of one pixel before the curve correction.
double BlendedGain(const GainMapParams& p, double cS, double cA, double cB) {
  const double dS = (cS - 1) * 128, dA = (cA - 1) * 128, dB = (cB - 1) * 128;
  const double t = InterpolateClamped(dS - dA, 0.0, 51.2, 0.3, 0.6);
  const double blended = (1 - t) * dA + t * dS;
  double wS = p.smoothedWeight, wM = p.blendedWeight, wB = p.thirdWeight;
  if (p.smoothedWeight == 0 && p.blendedWeight == 0 && p.thirdWeight == 0)
    MixWeightsByChannelDiff(dS, blended, dB, &wS, &wM, &wB);
  // 21 / 252 is 1 / 12 and 0.0078125 is 1 / 128: weights that sum to 12 give a true mean, back on
  // the ratio scale.
  const double mean = ((dS + 128) * wS + (blended + 128) * wM + (dB + 128) * wB) * 21 * 0.0078125 / 252;
  const double r = p.ratioLimit;
  return std::min(r * cS, std::max(cS / r, mean));
}

constexpr double kQ14 = 16384.0;

}  // namespace

void BuildGainMapQ14(const GainMapParams& params, const GainMapInputs& in, PlaneView<uint16_t> out) {
  const int32_t* curve = in.curve;
  ForEachRow(static_cast<int>(out.height()), [&](int row) {
    const auto y = static_cast<size_t>(row);
    const uint16_t *work = in.work.row(y), *smoothed = in.smoothed.row(y), *second = in.second.row(y),
                   *third = in.third.row(y);
    uint16_t* gains = out.row(y);
    for (size_t x = 0; x < out.width(); ++x) {
      double g = BlendedGain(params, in.ratios[smoothed[x]], in.ratios[second[x]], in.ratios[third[x]]);
      if (curve != nullptr) {
        // Darkening is limited to what the tone curve itself can undo at this level.
        const uint16_t v = work[x];
        const int32_t cv = curve[v];
        if (cv == 65535) {
          g = 1.0;
        } else if (g < 1.0 && g != 0) {
          const int32_t top = curve[65535];
          // Dividing by g widens the distance to the curve's top: with top 65535, cv 45535 and g
          // 0.5, 20000 becomes 40000 and the target is 25535. Level k reaches that target, so k /
          // v is the lowest gain allowed.
          const int32_t target = TruncateToInt32(top - double(WrapSub(top, cv)) / g);
          const int32_t k = FindCurveIndex(curve, target);
          if (v == 0) {
            if (k > 0) {
              gains[x] = 0;
              continue;
            }
          } else {
            g = std::max(double(k) / v, g);
          }
        }
      }
      // Gain 1.0 is stored as 16384, and 1.5 as 24576.
      gains[x] = Saturate<uint16_t>(std::trunc(g * kQ14));
    }
  });
}

}  // namespace xel::stages
