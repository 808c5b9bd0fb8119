// The record for a display of a given peak luminance: a display curve blended between five built-in ones
// by the peak, whose output-to-input ratio in the sRGB-encoded 14-bit domain becomes the gain curve of
// every level, extended in straight lines below its third knot and above its sixteenth.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_point.h"
#include "core/pq.h"
#include "stages/tone_params.h"

namespace xel::stages {
namespace {

// Per display peak (cd/m²): 18 linear input levels and the 18 output levels the display curve gives them.
struct DisplayCurve {
  double peak;
  std::array<double, 18> input;
  std::array<double, 18> output;
};

constexpr std::array<double, 18> kInput100 = {0,          0.04349878, 0.18003077, 0.20646555, 0.23503604, 0.26578888,
                                              0.29876928, 0.33402109, 0.37158694, 0.41150832, 0.45382563, 0.49857829,
                                              0.54580478, 0.5955427,  0.64782883, 0.77112103, 0.84365647, 1};

// The peaks must stay in ascending order, as the search takes the first larger one, and
// neighbouring third input levels must differ, as their difference divides the blend.
constexpr std::array<DisplayCurve, 5> kDisplayCurves = {{
    {100,
     kInput100,
     {4.72e-06, 0.04349878, 0.18003077, 0.20646555, 0.23503604, 0.26578888, 0.29876928, 0.33402109, 0.37158694,
      0.41150832, 0.45382563, 0.49857829, 0.54580478, 0.5955427, 0.64782883, 0.77112103, 0.84365647, 1}},
    {290,
     {0, 0.01768177, 0.06497338, 0.0873393, 0.11397541, 0.14516706, 0.18118916, 0.22230751, 0.26877973, 0.32085616,
      0.37878052, 0.44279048, 0.51311821, 0.58999079, 0.67363059, 0.76498504, 0.87761909, 1},
     {5.04e-06, 0.04056474, 0.18208527, 0.21469585, 0.2476301, 0.27783477, 0.30825689, 0.33163737, 0.35499252,
      0.38036206, 0.42058792, 0.47088335, 0.53080096, 0.60357786, 0.68720408, 0.77794784, 0.88122852, 1}},
    {650,
     {0, 0.00970948, 0.03184909, 0.04918073, 0.07146081, 0.09916353, 0.13273941, 0.17261904, 0.21921593, 0.2729287,
      0.33414289, 0.40323233, 0.48056035, 0.56648078, 0.66133878, 0.76498504, 0.87761909, 1},
     {4.58e-06, 0.03496446, 0.16756916, 0.22492794, 0.25996907, 0.29336454, 0.31905998, 0.33830773, 0.35838145,
      0.3802272, 0.40263343, 0.44389475, 0.49757849, 0.57492144, 0.66904741, 0.77112103, 0.88122852, 1}},
    {850,
     {0, 0.00689352, 0.02117647, 0.03610153, 0.05430994, 0.07746737, 0.10603401, 0.14044744, 0.1811262, 0.22847245,
      0.28287412, 0.3447065, 0.41433371, 0.49210974, 0.57837944, 0.6730825, 0.82535652, 1},
     {8.1e-06, 0.03078177, 0.14887141, 0.21385596, 0.25404418, 0.28828019, 0.31306613, 0.33321923, 0.3526703,
      0.37502872, 0.39675995, 0.43251879, 0.47262956, 0.5233528, 0.59543121, 0.68034132, 0.83015289, 1}},
    {2000,
     {0, 0.00410748, 0.01061727, 0.02316133, 0.03734133, 0.05600177, 0.07961241, 0.10861774, 0.14344126, 0.18448865,
      0.23215018, 0.28680263, 0.34881087, 0.41852905, 0.49630171, 0.58215661, 0.77364935, 1},
     {1.159e-05, 0.02664353, 0.13037236, 0.20290164, 0.24818225, 0.28324987, 0.30713598, 0.3281848, 0.34701984,
      0.36988548, 0.39094888, 0.42126372, 0.44794577, 0.47233219, 0.52259733, 0.59052633, 0.77962004, 1}},
}};

// Peak, slope of the gain curve's extension below its third knot and above its sixteenth.
struct ExtensionSlopes {
  double peak;
  double below;
  double above;
};
constexpr std::array<ExtensionSlopes, 3> kExtensionSlopes = {
    {{100, -0.00653549, 0.00945495}, {650, -0.00540541, 0.00683761}, {2000, -0.00263158, 0.00041322}}};

DisplayCurveRow RowOf(const DisplayCurve& curve) {
  DisplayCurveRow row{};
  row[0] = curve.peak;
  for (int k = 0; k < 18; ++k) {
    row[1 + k] = curve.input[k];
    row[19 + k] = curve.output[k];
  }
  return row;
}

// The two branches meet at the threshold, where both give about 0.04045; negative values take the
// linear one, so pow never sees them.
double EncodeSrgb(double v) {
  return v < 0.0031308049535603713 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
}

// Half away from zero.
double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Takes the entry with exactly this peak, else the line between its neighbours: 375 lies halfway
// from 100 to 650, so below is about -0.00597 and above about 0.00815. BuildToneParamsPq clamps
// the peak to the table's own ends.
ExtensionSlopes SlopesFor(double peak) {
  for (size_t i = 0; i < kExtensionSlopes.size(); ++i) {
    if (kExtensionSlopes[i].peak == peak) return kExtensionSlopes[i];
    if (kExtensionSlopes[i].peak > peak && i > 0) {
      const auto& lo = kExtensionSlopes[i - 1];
      const auto& up = kExtensionSlopes[i];
      const double t = (peak - lo.peak) / (up.peak - lo.peak);
      return {peak, lo.below + (up.below - lo.below) * t, lo.above + (up.above - lo.above) * t};
    }
  }
  return peak < kExtensionSlopes.front().peak ? kExtensionSlopes.front() : kExtensionSlopes.back();
}

}  // namespace

DisplayCurveRow InterpolateDisplayCurve(double peak) {
  DisplayCurveRow result = RowOf(kDisplayCurves.back());
  for (size_t i = 0; i < kDisplayCurves.size(); ++i) {
    if (kDisplayCurves[i].peak == peak) {
      result = RowOf(kDisplayCurves[i]);
      break;
    }
    if (kDisplayCurves[i].peak > peak) {
      if (i == 0) {
        result = RowOf(kDisplayCurves[0]);
        break;
      }
      // Rows blend by their third input level, which lies near 18 / peak.
      const DisplayCurveRow lo = RowOf(kDisplayCurves[i - 1]);
      const DisplayCurveRow up = RowOf(kDisplayCurves[i]);
      // t makes the blended third input level exactly 18 / peak. For a peak of 400, between 290
      // and 650, that level is 0.045 and t is about 0.397, the share of the lower row.
      const double t = (up[3] - 18.0 / peak) / (up[3] - lo[3]);
      for (int e = 1; e < 37; ++e) result[e] = up[e] * (1 - t) + lo[e] * t;
      break;
    }
  }
  result[0] = peak;
  return result;
}

void FitToneCurveParams(const std::array<int32_t, 18>& x, const std::array<int32_t, 18>& y, ToneCurveParams* out) {
  double accumulated = 0.0;
  for (int k = 0; k < 17; ++k) {
    out->knots[k] = x[k];
    const int32_t dx = WrapSub(x[k + 1], x[k]);
    const int32_t dy = WrapSub(y[k + 1], y[k]);
    // Equal knots give a flat segment, which the curve never selects.
    const double s = dx == 0 ? 0.0 : 4.0 * dy / dx;
    // For s within -2048..2047, e is the most fraction bits, up to 13, that keep the slope word in
    // that range. An s of 0.5 gives log2(4094), cut to 11, so the word is 1024 and the code 5; 12
    // bits would need 2048, one too many. A flat segment takes 13 and skips the division by zero.
    int e = s == 0 ? 13 : static_cast<int>(std::trunc(std::log2((s > 0 ? 2047.0 : -2048.0) / s)));
    e = std::min(e, 13);
    out->shiftCodes[k] = e - 6;
    out->slopes[k] = Saturate<int32_t>(RoundHalfAway(std::ldexp(s, e)));
    if (k == 0) {
      accumulated = 4.0 * y[0];
    } else {
      // The offset continues from where the previous segment ends with its rounded slope, not from
      // y[k], so that neighbouring segments meet without a jump.
      const int32_t rise = WrapMul(WrapSub(out->knots[k], out->knots[k - 1]), out->slopes[k - 1]);
      accumulated += rise / std::ldexp(1.0, out->shiftCodes[k - 1] + 6);
    }
    // Only the stored offset is held at 0; the running sum may go below it and carries its
    // fraction on to the next knot.
    out->offsets[k] = TruncateToInt32(std::max(accumulated, 0.0) + 0.5);
  }
}

void BuildToneParamsPq(uint32_t pqCode, ToneParamRecord* record) {
  const double peak = std::clamp(PqToLuminance(pqCode), 100.0, 2000.0);
  const DisplayCurveRow row = InterpolateDisplayCurve(peak);

  std::array<double, 18> s1{}, g{};
  std::array<int32_t, 18> knots{}, ratioCurve{}, extended{};
  for (int k = 0; k < 18; ++k) {
    s1[k] = std::clamp(16383.0 * EncodeSrgb(row[1 + k]), 0.0, 16383.0);
    const double s2 = std::clamp(16383.0 * EncodeSrgb(row[19 + k]), 0.0, 16383.0);
    // The first input level is 0 in each display curve and cannot divide; the encoded output
    // stands in, about 1 at a peak of 100, so the ratio there is near 1.
    const double ratio = s1[k] != 0 ? s2 / s1[k] : s2;
    // FitToneCurveParams multiplies by 4, giving G = 1024 ratio - 512, which the gain (G + 512) /
    // 1024 undoes: a ratio of 1.5 becomes 256 here, 1024 in the curve and a gain of 1.5 again.
    g[k] = 256.0 * ratio - 128.0;
    knots[k] = (TruncateToInt32(s1[k] + 0.5));
    ratioCurve[k] = (TruncateToInt32(g[k] + 0.5));
  }
  // The gain curve goes on in straight lines below the third knot and above the sixteenth.
  const ExtensionSlopes slopes = SlopesFor(peak);
  extended = ratioCurve;
  // The below slopes are negative, so the line climbs from the third knot towards input 0 and the
  // gain grows there.
  for (int k : {0, 1}) extended[k] = (TruncateToInt32(g[2] - (s1[2] - s1[k]) * slopes.below + 0.5));
  for (int k : {16, 17}) extended[k] = (TruncateToInt32((s1[k] - s1[15]) * slopes.above + g[15] + 0.5));

  ToneParamRecord r;
  std::memset(&r, 0, sizeof r);
  // These weights add up to exactly 1: 3 x 614 / 2^11 + 824 / 2^13 = 8192 / 8192.
  r.luma = {512, {614, 614, 614, 824}, {1, 1, 1, 3}};
  FitToneCurveParams(knots, extended, &r.curve1);
  r.curve1.inputShift = 0;
  r.curve2 = r.curve1;
  r.curve2.inputShift = 2;
  for (int k = 0; k < 17; ++k) {
    // Slopes and offsets shrink together while knots and shift codes stay, which brings the whole
    // curve to a quarter; an offset of 1378 becomes 344.5 and rounds to 345.
    r.curve2.slopes[k] = Saturate<int32_t>(RoundHalfAway(r.curve1.slopes[k] * 0.25));
    r.curve2.offsets[k] = Saturate<int32_t>(RoundHalfAway(r.curve1.offsets[k] * 0.25));
  }
  r.curve3 = r.curve4 = r.curve2;
  r.levelMerge = kDefaultLevelMerge;
  r.merge1 = kDefaultMerge1;
  r.merge0 = kDefaultMerge0;
  // A curve value G applies the gain (G + 512) / 1024.
  r.apply = {0, 1, 1024, 512, 4, 0, 0, 0};
  r.secondCurveEnable = 1;
  FitToneCurveParams(knots, ratioCurve, &r.curve5);
  r.curve5.inputShift = 0;
  // A scale of 896 takes an eighth off G before 512 is added: where G is 512 the gain is (448 +
  // 512) / 1024, or 0.9375, against 1 from apply.
  r.applyExtra = {0, 1, 896, 512, 4, 0, 0, 0};
  *record = r;
}

}  // namespace xel::stages
