// The built-in register sets. Ten ISO rows share one base set; what varies by row is listed beside it. The
// smoothing gains of the coarse levels, the weight curves, the simple-mix weights and the luminance filter
// gains are our own tuning, scaled by s = sqrt(row ISO / 1600) where they follow the noise.
#include "vqd/registers.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"

namespace xel::vqd {
namespace {

// The slopes double as BuildPwlTable's shift grows, which keeps the rise at 2 per entry: 32 >> 4,
// 64 >> 5 and 128 >> 6.
constexpr Segments9 kRampSlopes = {32, 64, 64, 64, 64, 128, 128, 128, 128};  // with the starts: table[i] = 2i
constexpr Segments9 kRampStarts = {0, 128, 256, 512, 768, 1024, 1280, 1536, 1792};
// About four sigma of photon noise by level.
constexpr Segments9 kSigmaSlopes = {45, 50, 45, 40, 30, -150, -150, -150, -150};
// Expanded by BuildPwlTable, the curve climbs to 800 at entry 512 and falls to 0 by entry 853; the
// builder's lower limit holds the rest at 0.
constexpr Segments9 kSigmaStarts = {60, 240, 340, 520, 680, 800, 500, 200, 0};
// Expanded the same way, this falls from 1024 at entry 0 to 6 at entry 767 and stays flat after
// that.
constexpr Segments9 kLumaGainSlopes = {-85, -130, -65, -20, -12, -10, -5, 0, 0};
constexpr Segments9 kLumaGainStarts = {1024, 684, 424, 164, 84, 36, 16, 6, 6};

int32_t RoundToInt(double v) { return static_cast<int32_t>(std::lround(v)); }

// One ramp from value y0 at b0 to y1 at b1, over a floor of 2 x level x gain / 4096.
WeightCurve Ramp(int32_t gain, int32_t b0, int32_t b1, int32_t y0, int32_t y1) {
  WeightCurve c{};
  c.offset = 0;
  c.gain = gain;
  c.indexShift = 3;
  c.gainShift = 5;
  c.table = BuildPwlTable(kRampSlopes, kRampStarts);
  // The repeated b1 makes the later segments empty, and their slopes are 0.
  c.breaks = {b0, b1, b1, b1, b1};
  c.values = {y0, y1, y1, y1, y1};
  // b0 and b1 must differ. A falling ramp gets a negative slope: from 1024 at 1024 to 0 at 3072 it
  // is -0.5.
  c.slopes = {static_cast<float>(static_cast<double>(y1 - y0) / (b1 - b0)), 0.0f, 0.0f, 0.0f};
  return c;
}

// Delta rows of the noise-reduction level: mix strength, noise-blend gain, luminance strength, then per
// level the smoothing-gain delta and (levels 0 to 4) the flat-curve gain delta.
struct DeltaRow {
  // Each number is the full change at level 4 or -4; ApplyNrLevel takes a quarter of it per level.
  int32_t mix, noiseBlend, strength;
  std::array<int32_t, kLevels> smoothing;
  std::array<int32_t, kLevels - 1> flat;
};
// The mix deltas cancel the radialOffset that DefaultRegisters gives the matching ISO rows (1024,
// 768, 768, 1532), so level 4 brings it to exactly 0. Change the two together.
constexpr DeltaRow kPlus[] = {
    {-1024, -50, -260, {30, 20, 20, 20, 20, 10}, {200, 200, 150, 150, 100}},  // ISO 1600-12800
    {-768, -50, -200, {30, 20, 20, 20, 20, 10}, {200, 200, 150, 150, 100}},   // 25600
    {-768, -50, -260, {30, 20, 20, 8, 20, 10}, {200, 200, 150, 150, 100}},    // 51200
    {-1532, -50, -260, {6, 6, 6, 6, 6, 3}, {200, 200, 150, 150, 100}},        // 102400-819200
};
// Maps an ISO row to its kPlus row. An ISO row added without an entry here would silently take
// delta row 0.
constexpr int kPlusOfRow[kIsoRows] = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
constexpr DeltaRow kMinus[] = {
    {1024, 100, 260, {-25, -20, -15, -15, -15, -15}, {-100, -100, -100, -100, -100}},  // ISO 1600-3200
    {1024, 100, 260, {-30, -30, -30, -30, -25, -25}, {-100, -100, -100, -100, -100}},  // 6400-12800
    {768, 100, 200, {-30, -30, -30, -30, -25, -25}, {-80, -80, -80, -80, -80}},        // 25600
    {512, 100, 260, {-30, -30, -30, -4, -25, -25}, {-100, -100, -100, -100, -100}},    // 51200
    {1024, 100, 260, {-3, -3, -3, -3, -3, -3}, {-100, -100, -100, -100, -50}},         // 102400-819200
};
// The split differs from kPlusOfRow: here ISO rows 2 and 3 have a delta row of their own.
constexpr int kMinusOfRow[kIsoRows] = {0, 0, 1, 1, 2, 3, 4, 4, 4, 4};

// The registers that the level delta moves and the ISO blend mixes, visited in pairs of two sets.
template <class F>
void ForEachLevelMoved(Registers& a, const Registers& b, F&& f) {
  // Only a is changed. A register missing from this list ignores its level delta and keeps the
  // lower row's value in a blend. The flat curves and ramps stop one level short of the smoothing
  // gains.
  f(a.mix.radialOffset, b.mix.radialOffset);
  f(a.noiseBlend.gain, b.noiseBlend.gain);
  f(a.calcGain.strength, b.calcGain.strength);
  for (int l = 0; l < kLevels; ++l)
    for (int k = 0; k < 3; ++k) f(a.level[l].smoothing.gain[k], b.level[l].smoothing.gain[k]);
  for (int l = 0; l < kLevels - 1; ++l) {
    f(a.level[l].flat.gain, b.level[l].flat.gain);
    f(a.level[l].rampStart, b.level[l].rampStart);
    f(a.level[l].rampEnd, b.level[l].rampEnd);
  }
}

// Row search over ascending keys: one row, or two with t the weight of the lower.
struct RowPick {
  int lower, upper;
  double t;
};
// Values beyond either end take the end row alone. Between keys 1600 and 3200, the value 2000
// gives t = (3200 - 2000) / 1600 = 0.75, so the nearer key weighs more. NaN fails both comparisons
// and would end in the last row, so callers filter it out first.
template <size_t N, class Key>
RowPick FindRows(const std::array<Key, N>& keys, double value) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<double>(keys[i]) == value) return {int(i), int(i), 1.0};
    if (static_cast<double>(keys[i]) > value) {
      if (i == 0) return {0, 0, 1.0};
      const double lo = static_cast<double>(keys[i - 1]), hi = static_cast<double>(keys[i]);
      return {int(i - 1), int(i), (hi - value) / (hi - lo)};
    }
  }
  return {int(N - 1), int(N - 1), 1.0};
}

// Infinities and NaN count as the neutral level 0, not as the nearest limit; this also keeps NaN
// out of the integer cast in LumaBlendWeight.
double LimitLevel(double nrLevel) { return std::isfinite(nrLevel) ? std::clamp(nrLevel, -4.0, 4.0) : 0.0; }

}  // namespace

// row indexes the ISO table unchecked and must lie in 0..kIsoRows-1. Registers not set below keep
// the zero of r{}.
Registers DefaultRegisters(int row) {
  const double s = std::sqrt(static_cast<double>(kIsoRowIso[row]) / 1600.0);
  const bool low = row <= 3;  // ISO 1600 to 12800
  Registers r{};
  r.width = 5472;
  r.height = 3648;
  // The same value serves as white balance offset and as the mix's lumaOffset below.
  const int32_t add = row <= 5 ? 512 : row == 6 ? 2032 : 4080;
  r.whiteBalance = {
      {2048, 2048, 2048, 2048}, {add, add, add, add}, {1024, 1024, 1024, 1024}, {16383, 16383, 16383, 16383}};

  SimpleMixRegisters& m = r.mix;
  m.radialOffset = row <= 3 ? 1024 : row <= 5 ? 768 : 1532;
  m.lumaOffset = add;
  m.lumaShift = 3;
  m.weightShift = 5;
  m.weightSlopes[0] = 60;
  for (int k = 1; k < 10; ++k) m.weightStarts[k] = 120;
  m.levelOffset = 1024;
  m.levelShift = 5;

  for (int l = 0; l < kLevels; ++l) {
    LevelRegisters& lv = r.level[l];
    static constexpr int32_t kCoarseGain[kLevels] = {0, 50, 30, 16, 8, 4};
    // Level 0 stays at 16 for every ISO; the others grow with s up to 100. With s = 4, levels 1 to
    // 5 get 100 (from 200), 100 (from 120), 64, 32 and 16.
    const int32_t gain = l == 0 ? 16 : std::min(100, RoundToInt(s * kCoarseGain[l]));
    lv.smoothing = {7, 7, {0, 0, 0}, {gain, gain, gain}, 3, 5, kRampSlopes, kRampStarts};
    lv.flatMode = 0;
    lv.flat = Ramp(450, 1280, 9600, 0, 1024);
    lv.flatShare = 1024;
    lv.rampStart = 0;
    lv.rampEnd = 1024;
    // Both sizes divide evenly down to the last level: 5472 >> 5 is 171 and 3648 >> 5 is 114.
    r.levelWidth[l] = r.width >> l;
    r.levelHeight[l] = r.height >> l;
  }

  BlendMapRegisters& b = r.blendMap;
  b.colourBias = 1229;
  const WeightCurve flat = Ramp(450, 1280, 9600, 0, 1024);
  const WeightCurve edge = Ramp(300, 256, 2304, 0, 1024);
  const WeightCurve meanColour = Ramp(0, 1024, 3072, 1024, 0);
  b.curve = {flat, meanColour, edge, edge, meanColour};
  b.meanSide = low ? 5 : 7;
  b.meanOffset = low ? 2 : 3;
  b.dotSide = 5;
  b.dotOffset = 2;
  b.t1 = b.t2 = low ? 4587 : 4096;
  b.c1 = b.c2 = 6;
  b.t3 = b.t4 = low ? 2458 : 1638;
  b.l3 = b.l4 = 1;
  b.dotRamp0 = 0;
  b.dotRamp1 = 3;
  b.dotWeight0 = 512;
  b.dotWeight1 = 1020;
  b.green0 = b.secondGreen0 = 13106;
  b.green1 = b.secondGreen1 = 16384;
  // This is 1024 / (green1 - green0) = 1024 / 3278, so it must follow when either bound moves.
  b.greenSlope = b.secondGreenSlope = 0.312386f;
  b.t5 = 0;
  b.t6 = 164;
  b.t7 = low ? 4915 : 8191;
  b.t8 = 1638;
  b.edge0 = 1638;
  b.edge1 = low ? 12287 : 4915;
  // Again 1024 over the distance between the bounds: 12287 - 1638 = 10649 gives 0.096159, and 4915
  // - 1638 = 3277 gives about 0.3125.
  b.edgeSlope = low ? 0.096159f : 0.312477f;
  b.flagCountLimit = low ? 15 : 13;

  r.uv0 = {0, 0, 0, 0, 0, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}, 32, 0};
  for (auto& u : r.uv) u = {0, row >= 2 ? 1 : 0, 20, 15, 2, 4, 2, 0, 0};

  for (int l = 0; l < kLevels; ++l) {
    DischargeRegisters& d = r.discharge[l];
    d = {};
    // Off up to row 6, on from level 2 in row 7, and on from level 4 in the rows above.
    d.enable = row == 7 ? l >= 2 : row >= 8 && l >= 4;
    d.redOffset = d.greenOffset = d.blueOffset = 512;
    d.keepMax = 1024;
    d.saturationDivisorMin = 384;
    d.lumaRise = {1188, 655, 0};
    d.lumaRiseMax = 2047;
    d.lumaFallBelow = d.lumaBase = 1024;
    d.hueRotation = 20;
    d.hueRise = {0, 437, 0};
    d.hueRiseBelow = 1024;
    d.hueFall = {33, 437, 0};
    d.hueFallMin = 1024;
    d.hueGainMax = 1843;
    d.saturation = {row >= 7 ? 200 : 0, row >= 7 ? 200 : 100, 0};
    d.saturationBelow = row >= 7 ? 0 : 400;
    d.saturationMax = 1024;
    d.limit = {388, 9, 0};
    d.limitMax = row >= 7 ? 60 : 30;
    d.limitBelow = row <= 7 ? 15 : row == 8 ? 60 : 500;
  }

  for (int l = 0; l < kLevels; ++l) {
    OgRegisters& o = r.og[l];
    o = {};
    // On in exactly the rows where discharge is off at every level.
    o.enable = row <= 6 ? 1 : 0;
    o.thresholdStarts = {40, 168, 240, 256, 288};
    o.thresholdSlopes = {8, 9, 1, 1, 1};
    o.thresholdGain = 10;
    o.levelFloor = 768;
    o.mapIndexShift = 3;
    // Level 0 takes only the thresholds and this exponent. Its map registers stay zero, and its
    // empty row in kWeights is never read.
    if (l == 0) {
      o.weightExponent = 4;
      continue;
    }
    o.prefilterMode = 2;
    o.countLimit = 4;
    o.mapStarts = {400, 412, 424, 448, 488, 520, 552, 584, 616};
    o.mapSlopes = {3, 6, 6, 5, 8, 16, 16, 16, 16};
    static constexpr int32_t kWeights[kLevels][3] = {{},          {110, 11, 1}, {225, 6, 1},
                                                     {38, 18, 2}, {110, 11, 1}, {110, 11, 1}};
    o.mapWeight = kWeights[l][0];
    o.weightSlope = kWeights[l][1];
    o.weightExponent = kWeights[l][2];
  }

  for (int l = 0; l < kLevels; ++l) {
    UpDownRegisters& u = r.upDown[l];
    u = {};
    u.thresholdStarts.fill(l == 0 ? 6 : 24);
    u.strengthGain = 8;
    u.riseLimit = l == 0 ? 1 : 0;
    u.greenLevel = 13000;
    for (RedBlue& on : u.directionOn) on.fill(l <= 3 ? 1 : 0);
    u.select.fill(l == 0 ? 1 : l == 1 ? 3 : 0);
    u.smoothOwn = u.smoothCarried = l == 0 ? 1 : 0;
  }

  // Shared by the blot correction and the blot subtraction, so both estimate red from the same
  // reference.
  static constexpr ColourReference kRedFromBlue = {{-262, 775}, {59, 66}};
  BlotCorrectionRegisters& c = r.blotCorrection;
  c = {};
  c.fixedWeight = {8, 0};
  c.lowLimitGain = c.highLimitGain = {2, 5};
  c.levelGain = {2, 2};
  c.levelShift = {1, 1};
  c.levelOffset = {383, 383};
  c.classThresholdOffset = {1, 1};
  c.classifyByRatio = {1, 1};
  c.classSlope = {RedBlue{0, 0}, RedBlue{8, 4}, RedBlue{8, 12}};
  c.classBase = {RedBlue{0, 0}, RedBlue{0, 0}, RedBlue{8, 16}};
  c.colourGradientOffset = {2000, 1400};
  c.colourGradientGain = {27, 12};
  c.greenGradientOffset = {1000, 1000};
  c.greenGradientGain = {16, 16};
  c.gradientTermMax = {32, 32};
  c.addGradientTerm = 1;
  c.scaleByCarry = 1;
  c.pedestal = 512;
  c.reference = {kRedFromBlue, ColourReference{{133, 118}, {-756, 1006}}};
  c.chromaLimit = {4, 12, 113, 89};
  c.greenLimit = {13000, 13000};
  c.blotGain = {0, 16};

  BlotSubtractionRegisters& sub = r.blotSubtraction;
  sub = {};
  sub.pedestal = 512;
  sub.red.fill(kRedFromBlue);
  // The first entry repeats the second reference of the correction above, written out separately;
  // keep the two equal when retuning.
  sub.blue = {ColourReference{{133, 118}, {-756, 1006}}, ColourReference{{136, 115}, {-1005, 1220}},
              ColourReference{{142, 112}, {-1449, 1604}}, ColourReference{{142, 112}, {-1449, 1604}}};
  sub.chromaLimit = {4, 5, 113, 89};
  r.halveFinalPair = 0;

  r.noiseBlend = {row >= 8 ? 0 : 50, 0, 3, {}, {}};
  r.noiseBlend.starts.fill(512);

  r.lumaBlack = 512;
  // Both filters start out identical. The gain follows the noise: 128 for s = 1, 256 for s = 2.
  for (SigmaRegisters* f : {&r.inputFilter, &r.acFirst}) {
    f->gain.fill(RoundToInt(128 * s));
    f->offset.fill(row >= 7 ? 4096 : 2048);
    f->shift.fill(3);
    f->gainShift.fill(5);
    f->slopes.fill(kSigmaSlopes);
    f->starts.fill(kSigmaStarts);
  }
  r.inputFilterRadius = 8;
  r.acSecondScale = 256;
  r.acSecondRadius = 3;
  r.calcGain = {row <= 1 ? 260 : 350, 512, 3, 4, kLumaGainSlopes, kLumaGainStarts, 0, 0};
  return r;
}

// Overwrites out completely with the row's defaults, then adds the scaled deltas. Level 2 in row 0
// halves them: radialOffset becomes 1024 - 512 = 512 and strength 260 - 130 = 130.
void ApplyNrLevel(int row, double nrLevel, Registers& out) {
  out = DefaultRegisters(row);
  nrLevel = LimitLevel(nrLevel);
  if (nrLevel == 0.0) return;
  const DeltaRow& d = nrLevel < 0 ? kMinus[kMinusOfRow[row]] : kPlus[kPlusOfRow[row]];
  const double s = std::fabs(nrLevel) * 0.25;
  // Zeroed, because the visitor also passes over rampStart and rampEnd, which have no delta and
  // must come out unchanged.
  Registers delta{};
  delta.mix.radialOffset = d.mix;
  delta.noiseBlend.gain = d.noiseBlend;
  delta.calcGain.strength = d.strength;
  for (int l = 0; l < kLevels; ++l) delta.level[l].smoothing.gain.fill(d.smoothing[l]);
  for (int l = 0; l < kLevels - 1; ++l) delta.level[l].flat.gain = d.flat[l];
  ForEachLevelMoved(out, delta, [&](int32_t& r, int32_t dr) { r = TruncateToInt32(r + dr * s); });
}

// The result replaces lower, and t is lower's weight: radialOffset 1024 and 768 at t = 0.5 give
// 896. Registers not named here or in ForEachLevelMoved, such as the white balance offsets, stay
// at the lower row's values without a transition.
void BlendRegisters(Registers& lower, const Registers& upper, double t) {
  auto blend = [t](int32_t& lo, int32_t up) { lo = TruncateToInt32(up * (1.0 - t) + lo * t); };
  ForEachLevelMoved(lower, upper, blend);
  blend(lower.mix.detail3x3.gainOffset, upper.mix.detail3x3.gainOffset);
  blend(lower.mix.detail5x5.gainOffset, upper.mix.detail5x5.gainOffset);
  for (int c = 0; c < 5; ++c) blend(lower.blendMap.curve[c].gain, upper.blendMap.curve[c].gain);
  for (int p = 0; p < 4; ++p) {
    blend(lower.inputFilter.gain[p], upper.inputFilter.gain[p]);
    blend(lower.acFirst.gain[p], upper.acFirst.gain[p]);
  }
}

// The level is applied to each row before blending because neighbouring rows can use different
// delta rows. The gain ratio comes last and scales the finished gains.
void BuildRegisters(const RegisterRequest& request, Registers& out) {
  const RowPick pick = FindRows(kIsoRowIso, static_cast<double>(request.iso));
  ApplyNrLevel(pick.lower, request.nrLevel, out);
  if (pick.upper != pick.lower) {
    Registers upper;
    ApplyNrLevel(pick.upper, request.nrLevel, upper);
    BlendRegisters(out, upper, pick.t);
  }
  if (request.gainRatioOn) {
    static constexpr std::array<double, 5> kRatio = {1.0, 1.2, 1.5, 2.0, 4.0};
    static constexpr std::array<double, 5> kFactor = {1.0, 1.0, 1.0, 1.0, 2.0};
    const double g = std::isfinite(request.gainRatio) ? request.gainRatio : 1.0;
    const RowPick f = FindRows(kRatio, g);
    // The factor is 1 up to a ratio of 2, climbs to 2 at a ratio of 4 and stays there. A ratio of
    // 3 gives 1.5, hence a scale of 4.5.
    const double factor = f.t * kFactor[f.lower] + (1.0 - f.t) * kFactor[f.upper];
    const double scale = g * factor;
    // Only the three finest levels are scaled, and the limit of 100 from DefaultRegisters is not
    // applied again: a gain of 100 at scale 4.5 becomes 450.
    for (int l = 0; l < 3; ++l)
      for (int32_t& gain : out.level[l].smoothing.gain) gain = TruncateToInt32(gain * scale);
  }
}

// ISO 204800 itself already takes the caller's value.
int32_t ClipValue(uint32_t iso, int32_t highIsoClip) { return iso < 204800 ? 32767 : highIsoClip; }

int32_t LumaBlendWeight(double nrLevel, uint32_t iso) {
  static constexpr std::array<uint32_t, 14> kIso = {100,   200,   400,   800,    1600,   3200,   6400,
                                                    12800, 25600, 51200, 102400, 204800, 409600, 819200};
  // Columns 0 to 4 stand for levels below 1 and give 0; the weight then grows by 256 per level up
  // to 1024. Rows above 10, from ISO 204800 on, give 0 at every level.
  auto weight = [](int row, int column) {
    static constexpr int32_t kByLevel[9] = {0, 0, 0, 0, 0, 256, 512, 768, 1024};
    return row <= 10 ? kByLevel[column] : 0;
  };
  // A fractional level counts as the whole step below it: 1.7 gives column 5 and weight 256.
  const int column = std::clamp(static_cast<int>(std::trunc(LimitLevel(nrLevel) + 4.0)), 0, 8);
  const RowPick pick = FindRows(kIso, static_cast<double>(iso));
  if (pick.lower == pick.upper) return weight(pick.lower, column);
  // Between ISO 102400 and 204800 the weight fades out: at 153600 and level 2 it is 512 x 0.5 + 0
  // = 256.
  return TruncateToInt32(weight(pick.lower, column) * pick.t + weight(pick.upper, column) * (1.0 - pick.t));
}

}  // namespace xel::vqd
