// Every number the dual-pixel stages use, derived from the shot: the levels, defect rows and signal limit
// of each plane, the map and shading operators, the refocus shift, crosstalk and alpha, and the left/right
// weighting. Most are fixed; the model, ISO, aperture and the host's requests move the rest.
#include <cmath>
#include <cstring>

#include "core/camera_model.h"
#include "core/integration_placeholders.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

// Constant tables keyed by ISO and aperture are searched upward for the first key not below the
// shot's value, and the result is taken between that key and the one before it.
// ComputeDualPixelParams drives these lookups and writes everything through the pointers in its
// target: first the three planes' levels and defect rows, then the stage's map, refocus and
// weighting numbers. No samples are read and nothing is kept between calls, so analysis can run it
// before its planes are filled.
struct IsoLimit {
  int32_t iso, limit;
};
// The signal limit of the shading mask by ISO; between keys the upper key's limit holds.
constexpr IsoLimit kIsoLimits[29] = {{50, 3170},    {100, 6500},   {125, 6500},   {160, 5160},   {200, 9680},
                                     {250, 9680},   {320, 6930},   {400, 8740},   {500, 8740},   {640, 6930},
                                     {800, 8740},   {1000, 8740},  {1250, 6930},  {1600, 8740},  {2000, 8740},
                                     {2500, 6930},  {3200, 8740},  {4000, 8740},  {5000, 6930},  {6400, 8740},
                                     {8000, 8740},  {10000, 6930}, {12800, 8740}, {16000, 8740}, {20000, 6930},
                                     {25600, 8740}, {32000, 8740}, {51200, 8740}, {102400, 8740}};
// Holds above ISO 102400, the table's last key.
constexpr int32_t kLimitAboveTable = 14336;

// The largest refocus shift by aperture; the smallest is its negative.
constexpr double kShiftFNumbers[12] = {0, 1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0, 11, 16, 22, 32};
// The leading f-number key of 0 gives apertures below f/1.0 a lower neighbour, so they too get
// 2.5.
constexpr double kShiftMaximum[12] = {2.5, 2.5, 2.5, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0};

// The ISO x F grids are constant along F: one value per ISO row.
constexpr double kGridIso[12] = {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 32000, 51200, 102400};
constexpr double kGridF[11] = {1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0, 11, 16, 22, 32};
// Rows are picked by the numeric value of IsoFGrid, so their order must match that enum. Columns
// follow kGridIso.
constexpr double kGridValues[6][12] = {
    {0.14, 0.14, 0.14, 0.14, 0.14, 0.14, 0.14, 0.14, 0.14, 0.14, 0.14, 0.14},  // kcrosstalk middle
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                      // kcrosstalk minimum
    {0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28},  // kcrosstalk maximum
    {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.4, 0.3, 0.1, 0},                // alpha middle
    {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.9, 0.8, 0.6, 0.5},              // alpha maximum
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                      // alpha minimum
};

// Strength 0 .. 10 over a grid triple: 5 gives the middle, 10 the maximum, 0 the minimum's share.
double FromStrength(double strength, double middle, double minimum, double maximum) {
  // With the alpha grids at ISO 100, strength 7.5 gives 0.5 + 0.5 x 2.5 / 5 = 0.75.
  if (strength > 5) return middle + (maximum - middle) * (strength - 5) / 5;
  // Both minimum grids are 0 throughout, so this climbs from 0 at strength 0 and meets the middle
  // at 5.
  if (strength < 5) return (middle - minimum) * strength / 5;
  return middle;
}

}  // namespace

int16_t ShadingLimitForIso(int32_t iso) {
  for (int k = 1; k < 29; ++k) {
    if (kIsoLimits[k].iso < iso) continue;
    // The integer division is what makes the table a step: strictly between two keys the quotient
    // is 0. ISO 300 gives 20 / 70 = 0 and so the limit of 320, 6930. ISO 50 gives 50 / 50 = 1 and
    // so the first key's 3170.
    const int64_t t = (int64_t{kIsoLimits[k].iso} - iso) / (kIsoLimits[k].iso - kIsoLimits[k - 1].iso);
    const int64_t limit = (1 - t) * kIsoLimits[k].limit + t * kIsoLimits[k - 1].limit;
    return static_cast<int16_t>(static_cast<uint16_t>(limit));
  }
  return kLimitAboveTable;
}

// Linear between aperture keys: f/1.7 lies halfway from 1.4 to 2.0, so t is 0.5 and the range is
// 2.25 to -2.25.
ShiftRange LookupRefocusShiftRange(double fNumber) {
  for (int j = 1; j < 12; ++j) {
    if (kShiftFNumbers[j] < fNumber) continue;
    const double t = (kShiftFNumbers[j] - fNumber) / (kShiftFNumbers[j] - kShiftFNumbers[j - 1]);
    return {t * kShiftMaximum[j - 1] + (1 - t) * kShiftMaximum[j],
            t * -kShiftMaximum[j - 1] + (1 - t) * -kShiftMaximum[j]};
  }
  // Past f/32 the range is empty, which makes the refocus shift 0 whatever amount is asked for.
  return {0, 0};
}

double InterpolateIsoFGrid(IsoFGrid grid, double iso, double fNumber) {
  // Past f/32 every grid reads 0, so crosstalk and alpha vanish along with the shift.
  if (fNumber > kGridF[10]) return 0;
  const double* g = kGridValues[static_cast<int>(grid)];
  int c = 1;
  while (c < 10 && kGridF[c] < fNumber) ++c;
  const double t = (kGridF[c] - fNumber) / (kGridF[c] - kGridF[c - 1]);
  int r = 1;
  while (r < 12 && kGridIso[r] < iso) ++r;
  // u is the share of the lower ISO row. For the alpha middle at ISO 19200, r is 8 and u is 6400 /
  // 12800 = 0.5, giving 0.45. Below ISO 100 u exceeds 1, which changes nothing because the first
  // two rows of each grid are equal. The clamp to 11 keeps the index inside the table when the
  // search ran off its end.
  double u = (kGridIso[std::min(r, 11)] - iso) / (kGridIso[std::min(r, 11)] - kGridIso[std::min(r, 11) - 1]);
  if (r == 12) {  // above the last row: that row
    r = 11;
    u = 0;
  }
  // Both columns of a row hold the same value.
  const double upper = t * g[r] + (1 - t) * g[r];
  const double lower = t * g[r - 1] + (1 - t) * g[r - 1];
  return upper * (1 - u) + lower * u;
}

double ComputeRefocusKcrosstalk(double strength, uint32_t iso, double fNumber) {
  return FromStrength(strength, InterpolateIsoFGrid(IsoFGrid::kKcrosstalkMiddle, iso, fNumber),
                      InterpolateIsoFGrid(IsoFGrid::kKcrosstalkMin, iso, fNumber),
                      InterpolateIsoFGrid(IsoFGrid::kKcrosstalkMax, iso, fNumber));
}

double ComputeRefocusAlpha(double strength, uint32_t iso, double fNumber) {
  return FromStrength(strength, InterpolateIsoFGrid(IsoFGrid::kAlphaMiddle, iso, fNumber),
                      InterpolateIsoFGrid(IsoFGrid::kAlphaMin, iso, fNumber),
                      InterpolateIsoFGrid(IsoFGrid::kAlphaMax, iso, fNumber));
}

void ComputeDualPixelParams(const ParamsTarget& target, const DualPixelShotInfo& shot, const Rect& rect,
                            const std::string& debugFolder) {
  DualPixelPlaneParams* planes[3] = {target.full, target.a, target.b};
  // When set, the white levels in the shot are ignored and each phase's level is full scale less
  // its own black level.
  const bool levelFromBlack = shot.fullScaleClip;
  const uint16_t limit = static_cast<uint16_t>(ShadingLimitForIso(static_cast<int32_t>(shot.iso)));
  const uint16_t offset = shot.defectRowOffset;
  for (DualPixelPlaneParams* p : planes) {
    for (int i = 0; i < 4; ++i) {
      p->cdark[i] = shot.blackLevel[i];
      uint16_t white = static_cast<uint16_t>(i == 1 || i == 2 ? shot.whiteLevel12 : shot.whiteLevel03);
      if (levelFromBlack) white = static_cast<uint16_t>(16383 - p->cdark[i]);
      // A half plane gets half the full sum's level, rounded down: black 2048 with fullScaleClip
      // gives 14335 for the sum and 7167 for A and B. The plane is recognised by its pointer, so
      // target.full must differ from the other two.
      p->cmax[i] = p == target.full ? white : static_cast<uint16_t>(white / 2);
    }
    p->shadingLimit = limit;
    p->defectRowCount = 0;
    std::memset(p->defectRows, 0, sizeof(p->defectRows));
    for (int i = 0; i < 256 && shot.defectLines[i] != 0; ++i) {
      const auto row = static_cast<int16_t>(static_cast<uint16_t>(shot.defectLines[i] - rect.y - offset));
      if (row > 0) p->defectRows[p->defectRowCount++] = static_cast<uint16_t>(row);
    }
  }

  DualPixelStage& stage = *target.stage;
  stage.shadingParams = {256, 11, 0, 0.95, 0.2};
  DualPixelMapParams& map = stage.mapParams;
  // 0.3 x 1.8 x (0 1 2 0 -2 -1 0) + 0.7 x 2.4 x (0 1 0 -2 0 1 0)
  const double contrastRow[7] = {0, 2.22, 1.08, -3.36, -1.08, 1.14, 0};
  // The taps sum to 0, so a constant level gives no response.
  std::memcpy(map.contrastBpf, contrastRow, sizeof(contrastRow));
  map.contrastLpf = {4};  // 9 x 9
  map.contrastYmin = 256;
  map.contrastMaxcon = 0.8;
  map.contrastGamma = 2.0;
  // Running sums of neighbouring pairs of (1 4 4 4 4 4 1 0 -1 -4 -4 -4 -4 -4 -1 0), over 64.
  const double displacementTaps[16] = {1, 5, 8, 8, 8, 8, 5, 1, -1, -5, -8, -8, -8, -8, -5, -1};
  // These taps are antisymmetric and also cancel on a constant level; the largest becomes 8 / 64 =
  // 0.125.
  for (int i = 0; i < 16; ++i) map.displacementBpf[i] = displacementTaps[i] / 64;
  map.displacementLpf = {2};  // 5 x 5
  map.displacementNw = 7;
  map.displacementNs = 6.0;
  map.displacementMincon = 0.15;
  map.displacementZerocross = 2.0;
  map.mapBit = 8;

  const double fNumber = shot.fNumber10 / 10.0;
  const ShiftRange range = LookupRefocusShiftRange(fNumber);
  const double amount = shot.refocusAmount;
  // s carries the sign of the amount, since the minimum is itself negative: at f/4, +2.5 gives 1.0
  // and -5 gives -2.0. The stored shift is the opposite, -1.0 and 2.0.
  const double s = amount > 0 ? amount / 5 * range.maximum : amount < 0 ? -(amount / 5) * range.minimum : 0.0;
  stage.refocusParams.shift = -s;
  stage.refocusParams.kcrosstalk = ComputeRefocusKcrosstalk(shot.refocusStrength, shot.iso, fNumber);
  stage.refocusParams.alpha = ComputeRefocusAlpha(shot.refocusStrength, shot.iso, fNumber);

  DualPixelWeightingParams& weighting = stage.weightingParams;
  const double g = shot.iso <= 1600 ? 1.0 : shot.iso <= 12800 ? 0.9 : 0.8;
  // The reach on either side of an even 0.5 shrinks as ISO rises. Amount -5 gives 1.0 up to ISO
  // 1600, 0.9 up to 12800 and 0.8 above; +5 gives 0, 0.1 and 0.2.
  weighting.weight = 0.5 - shot.weightingAmount / 5 * (g - 0.5);
  const Rect& window = shot.weightingWindow;
  // The sum is made unsigned because signed overflow would be undefined. An odd width rounds down:
  // x 100 and width 51 give 125.
  weighting.windowCenter[0] =
      static_cast<int32_t>(static_cast<uint32_t>(window.x) + (static_cast<uint32_t>(window.width) >> 1));
  weighting.windowCenter[1] =
      static_cast<int32_t>(static_cast<uint32_t>(window.y) + (static_cast<uint32_t>(window.height) >> 1));
  weighting.windowSize[0] = window.width;
  weighting.windowSize[1] = window.height;
  weighting.boundarySize[0] = weighting.boundarySize[1] = 50;
  weighting.thresholdShading = 0.5;
  weighting.thresholdWeight = 0.75;

  // Analysis passes an empty folder here and writes its scripts itself once the black level is
  // off; rendering relies on this call.
  if (!debugFolder.empty()) WriteParameterScripts(debugFolder, stage, *target.a, *target.b, *target.full, shot);
}

}  // namespace xel::dualpixel
