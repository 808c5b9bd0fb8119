// Entry 1's kernels, as row stages over spans of a row. Both kernels share the front of the chain: working
// scale under (falloff-adjusted) caps, colour differences, the hue-sector and saturation gains, back to RGB,
// the mix and toneTableC, a second colour split with the chroma curve, cross-coupling, luminance reduction,
// chroma limit and scale. The full kernel then takes the second source (the intermediate planes) through
// matSecond, toneTableA, the luminance row and matYccToRgb2 with the new colour differences, toneTableB,
// and the final split, linear or high-dynamic-range; its test outputs are read from the stage where the
// chain stops. The integer kernel ends with the detail term and writes luminance and colour differences.
#include "render/rgb_kernel.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "core/cpu.h"
#include "core/curves.h"
#include "core/lanes.h"
#include "render/hdr_output.h"
#include "render/rgb_stages.h"

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {
namespace {

constexpr int32_t kToneMax = 65535;

uint16_t Code16(double v) { return static_cast<uint16_t>(Clamp(TruncateLane(v), 0, kToneMax)); }
uint16_t Code16(int32_t v) { return static_cast<uint16_t>(Clamp(v, 0, kToneMax)); }
int16_t Signed16(int32_t v) { return static_cast<int16_t>(Clamp(v, -32768, 32767)); }

// The output codes of count values, Code16 of each, four at a time.
void CodeRow(const double* v, uint16_t* out, int count) {
  lanes::ForColumns<lanes::F64x4, double, 4>(0, count, [&](int i, auto lane) {
    using V = typename decltype(lane)::type;
    if constexpr (std::is_same_v<V, double>) {
      out[i] = Code16(v[i]);
    } else {
      const lanes::I32x4 code = lanes::ClampLanes(lanes::TruncateToInt32(lanes::Load<V>(v + i)), 0, kToneMax);
      lanes::Store(out + i, __builtin_convertvector(code, lanes::U16x4));
    }
  });
}

int ChromaLimitShift(int32_t testPoint) {
  if (testPoint == kTestChromaLimitShift2 || testPoint == kRenderChromaLimitShift2) return 2;
  if (testPoint == kRenderChromaLimitShift3) return 3;
  return 1;
}

// The values of a span's pixels between the stages of the shared front of the chain, one row per value:
// each stage is a pass over columns of the span.
struct FrontRows {
  int32_t gain[kSpan];      // the gain plane's samples, 16384 = 1.0
  int32_t level[3][kSpan];  // the level values, R G B
  // The saturation tables' indices, and 1 where the green-red entry comes from the negative table.
  int32_t bySat[kSpan], rg[kSpan], rgNegative[kSpan], gb[kSpan];
  // The colour differences and the luminance sum (x 1024).
  int32_t ySum[kSpan], c1[kSpan], c2[kSpan];
  int32_t hue[3][kSpan];      // after the hue-sector gain: luminance, c1, c2
  int32_t mixed[3][kSpan];    // the mix values, doubled
  int32_t lumaIndex[kSpan];   // 0..1023, where the chroma scale reads it
  int32_t toned[3][kSpan];    // the mix through toneTableC
  int32_t luma[kSpan];        // after the second split and the luminance reduction
  int32_t coupled[2][kSpan];  // the cross-coupled colour differences
  int32_t limited[2][kSpan];  // under the chroma limit
  int32_t scaled[2][kSpan];   // by the chroma scale, x 4
};

// The rows of one span: columns x0..x0 + count - 1 of row y.
struct Span {
  int x0, count, y;
};

// Cross-coupling and the luminance reduction of the second split's luminance and differences, whose
// reduction row is index; the luminance is written to f.luma, the pair to f.coupled.
template <class Index>
void CoupleAndReduce(const RenderContext& ctx, const SpanRows<int32_t>& split, Index index, bool bit14Signs, int n,
                     FrontRows& f) {
  const auto& [l, k1, k2] = split;
  for (int i = 0; i < n; ++i) {
    const ChromaPair coupled = CrossCouple(ctx, {k1[i], k2[i]}, bit14Signs);
    f.coupled[0][i] = coupled.c1, f.coupled[1][i] = coupled.c2;
  }
  if (ctx.lumaReduceEnable != 1) {
    std::copy_n(l, n, f.luma);
    return;
  }
  for (int i = 0; i < n; ++i) f.luma[i] = ReduceLuma(ctx, l[i], {f.coupled[0][i], f.coupled[1][i]}, index(i));
}

// Where the two kernels differ in the front of the chain.
struct FullRoad {
  const RenderContext& ctx;
  WorkingScaleRoad scale;
  WorkingLimits hostLimits;
  MatrixD yccToRgb1, rgbToYcc1, mix;
  bool linear;

  // The caps at each pixel of the span where the falloff rule moves them; the host's stay set otherwise.
  void Limits(const Span& s, SpanLimits& limits) const {
    if (ctx.falloffMix != 0)
      for (int i = 0; i < s.count; ++i) limits.Set(i, FalloffLimits(ctx, hostLimits, FalloffGain(ctx, s.x0 + i, s.y)));
  }
  int32_t Levelled(int32_t v) const { return v * ctx.levelPercent / 100; }
  // Negative sums round toward zero before the shift.
  static int32_t HalfLuma(int32_t ySum) { return ySum < 0 ? (ySum + 1023) >> 11 : ySum >> 11; }

  // The second colour split with the magnitude gain and the chroma curve; then cross-coupling and the
  // luminance reduction.
  void Split(const Span& s, FrontRows& f) const {
    const int n = s.count;
    SpanRows<int32_t> split;
    auto& [l, k1, k2] = split;
    int32_t index[kSpan];
    const bool boost = ctx.chromaBoostEnable == 1;
    int32_t* const splitRows[3] = {l, k1, k2};
    ApplyRow(rgbToYcc1, f.toned[0], f.toned[1], f.toned[2], splitRows, n);
    for (int i = 0; i < n; ++i) {
      if (boost) k1[i] = k1[i] * 9 / 8;
      index[i] = Narrow(std::min<int64_t>(std::max(Magnitude(k1[i]), Magnitude(k2[i])), 32767));
    }
    for (int i = 0; i < n; ++i) index[i] = ctx.chromaMagGain[index[i]];
    int32_t k1g[kSpan], k2g[kSpan], curveArgument[kSpan];
    const bool common = ctx.chromaCurveMode != 0;
    for (int i = 0; i < n; ++i) {
      k1g[i] = index[i] * k1[i] / 128, k2g[i] = index[i] * k2[i] / 128;
      // Curved: the larger of the gained pair, or of the pair before the gain for a common curve.
      curveArgument[i] = common ? (Magnitude(k1[i]) < Magnitude(k2[i]) ? k2[i] : k1[i])
                                : (Magnitude(k1g[i]) < Magnitude(k2g[i]) ? k2g[i] : k1g[i]);
    }
    int32_t h[kSpan];
    ChromaCurveRow(ctx, curveArgument, h, n);
    // A common curve gains both; otherwise the larger of the pair takes the curve and the other keeps its
    // ratio to it.
    if (common) {
      for (int i = 0; i < n; ++i) k1[i] = h[i] * k1g[i] / 128, k2[i] = h[i] * k2g[i] / 128;
    } else {
      for (int i = 0; i < n; ++i) {
        const bool secondLarger = Magnitude(k1g[i]) < Magnitude(k2g[i]);
        const int32_t smaller = secondLarger ? k1g[i] : k2g[i], larger = secondLarger ? k2g[i] : k1g[i];
        const int32_t ratio = Quotient(h[i] * smaller, larger);
        k1[i] = secondLarger ? ratio : h[i];
        k2[i] = secondLarger ? h[i] : ratio;
      }
    }
    const auto reductionRow = [&luma = l](int i) { return luma[i] >> 8; };
    CoupleAndReduce(ctx, split, reductionRow, linear, n, f);
  }
};

struct FixedRoad {
  const RenderContext& ctx;
  WorkingScaleRoad scale;  // multiplier over divisor per channel, and the ratio
  MatrixQ13 yccToRgb1, rgbToYcc1;
  MatrixWhole mix;

  void Limits(const Span&, SpanLimits&) const {}
  static int32_t Levelled(int32_t v) { return v; }  // no level percentage here
  static int32_t HalfLuma(int32_t ySum) { return ySum >> 11; }

  // The chroma curve as a common gain (512 = 1.0); the reduction's table row from the unshifted sum.
  void Split(const Span& s, FrontRows& f) const {
    const int n = s.count;
    SpanRows<int32_t> split;
    auto& [l, k1, k2] = split;
    int32_t lSum[kSpan], curveArgument[kSpan], h[kSpan];
    const bool boost = ctx.chromaBoostEnable == 1;
    for (int i = 0; i < n; ++i) {
      const int32_t r = f.toned[0][i], g = f.toned[1][i], b = f.toned[2][i];
      lSum[i] = rgbToYcc1.Sum(0, r, g, b);
      l[i] = lSum[i] / 8192;
      const int32_t split1 = rgbToYcc1.Row(1, r, g, b);
      k1[i] = boost ? split1 * 9 / 8 : split1;
      k2[i] = rgbToYcc1.Row(2, r, g, b);
      curveArgument[i] = Magnitude(k1[i]) < Magnitude(k2[i]) ? k2[i] : k1[i];
    }
    ChromaCurveRow(ctx, curveArgument, h, n);
    for (int i = 0; i < n; ++i) k1[i] = h[i] * k1[i] / 512, k2[i] = h[i] * k2[i] / 512;
    const auto reductionRow = [&](int i) { return std::clamp(lSum[i] >> 21, 0, 255); };
    CoupleAndReduce(ctx, split, reductionRow, false, n, f);
  }
};

// The stages of the shared front, each a pass over the span's columns. Each stage reads only what the one
// before wrote.
template <class Road>
void DifferencesStage(const Road& road, const RenderPlanes& planes, const Span& s, SpanLimits& limits, FrontRows& f) {
  const RenderContext& ctx = road.ctx;
  const int n = s.count;
  const uint16_t* raw[3] = {planes.inR.row(s.y) + s.x0, planes.inG.row(s.y) + s.x0, planes.inB.row(s.y) + s.x0};
  road.Limits(s, limits);
  SpanRows<int32_t> w;
  WorkingScaleRows(road.scale, raw, limits, n, w);
  if (planes.gain.empty()) {
    std::fill_n(f.gain, n, kUnitGain);
  } else {
    const uint16_t* gain = planes.gain.row(s.y) + s.x0;
    for (int i = 0; i < n; ++i) f.gain[i] = gain[i];
  }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i)
      f.level[c][i] = LevelValue(ctx.levelMultiplier, road.Levelled(w[c][i]), limits.level[c][i]);
  for (int i = 0; i < n; ++i) {
    const SaturationIndex m = MeasureSaturation(ctx, f.level[0][i], f.level[1][i], f.level[2][i]);
    f.bySat[i] = m.bySat, f.rg[i] = m.rg, f.rgNegative[i] = m.rgNegative, f.gb[i] = m.gb;
  }
  for (int i = 0; i < n; ++i) {
    const Chroma d = ColourDifferences(ctx, limits.matrix[0].Apply(i, w[0][i]), limits.matrix[1].Apply(i, w[1][i]),
                                       limits.matrix[2].Apply(i, w[2][i]));
    f.ySum[i] = d.ySum, f.c1[i] = d.c1, f.c2[i] = d.c2;
  }
}

// The hue-sector gain; a bypassed unit leaves the half-scale values as they are, doubled back.
template <class Road>
void HueStage(const RenderParams& p, const Span& s, FrontRows& f) {
  const int n = s.count;
  if (p.hueGain.bypass == 1) {
    for (int i = 0; i < n; ++i)
      f.hue[0][i] = 2 * Road::HalfLuma(f.ySum[i]), f.hue[1][i] = 2 * (f.c1[i] >> 1), f.hue[2][i] = 2 * (f.c2[i] >> 1);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const Ycc g = HueGain(p, Road::HalfLuma(f.ySum[i]), f.c1[i], f.c2[i]);
    f.hue[0][i] = g.y, f.hue[1][i] = g.c1, f.hue[2][i] = g.c2;
  }
}

// The saturation gains (the table reads, then the arithmetic); then back to RGB, the mix and its
// luminance quarters; then the luminance index.
template <class Road>
void MixStage(const Road& road, const RenderParams& p, const Span& s, FrontRows& f) {
  const RenderContext& ctx = road.ctx;
  const int n = s.count;
  int32_t q[kSpan], c1[kSpan], c2[kSpan];
  for (int i = 0; i < n; ++i) q[i] = SaturationTableGain(ctx, {f.bySat[i], f.rg[i], f.rgNegative[i], f.gb[i]});
  DarkChromaFloorRow(ctx, f.level[0], f.level[1], f.level[2], q, n);
  for (int i = 0; i < n; ++i) {
    const ChromaPair gained = SaturationGain(ctx, q[i], f.hue[1][i], f.hue[2][i]);
    c1[i] = gained.c1, c2[i] = gained.c2;
  }
  int32_t quarter[kSpan], maxQuarter[kSpan];
  SpanRows<int32_t> rgb, half;
  const int32_t* const ycc[3] = {f.hue[0], c1, c2};
  BackToRgbRow(ctx, road.yccToRgb1, ycc, f.gain, rgb, n);
  HalfMixRow(road.mix, rgb, half, n);
  for (int i = 0; i < n; ++i) {
    const LumaMix luma = MixLumaUnit(p.lumaMix, half[0][i], half[1][i], half[2][i]);
    quarter[i] = luma.lumaQuarter, maxQuarter[i] = luma.maxQuarter;
    for (int c = 0; c < 3; ++c) f.mixed[c][i] = 2 * half[c][i];
  }
  // Only the chroma scale reads the index, and not with its fixed level.
  if (p.chromaScale.fixedLevel == 0) LumaIndexRow(p.lumaIndex, {quarter, maxQuarter, f.lumaIndex, n});
}

inline void ToneCStage(const RenderContext& ctx, const Span& s, FrontRows& f) {
  for (int c = 0; c < 3; ++c) ToneCRow(ctx.toneTableC, f.mixed[c], f.toned[c], s.count);
}

template <class Road>
void SplitStage(const Road& road, const Span& s, FrontRows& f) {
  road.Split(s, f);
}

// The chroma limit at shift n, over the span's rows.
inline void LimitStage(const RenderParams& p, int n, const Span& s, FrontRows& f) {
  int32_t c1[kSpan], c2[kSpan], luma[kSpan];
  for (int i = 0; i < s.count; ++i)
    c1[i] = f.coupled[0][i] >> n, c2[i] = f.coupled[1][i] >> n, luma[i] = f.luma[i] >> (n + 1);
  LimitChromaRow(p.chromaLimit, {c1, c2, luma, f.limited[0], f.limited[1], s.count});
}

// The chroma scale by the luminance index; the scaled pair is x 4.
inline void ScaleStage(const RenderParams& p, const Span& s, FrontRows& f) {
  ScaleChromaRow(p.chromaScale, {f.limited[0], f.limited[1], f.lumaIndex, f.scaled[0], f.scaled[1], s.count});
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < s.count; ++i) f.scaled[c][i] *= 4;
}

// ---- The full kernel's end and its test outputs -----------------------------------------------------------

// Three output rows from the column x0 of a span.
struct OutputRows {
  uint16_t* r;
  uint16_t* g;
  uint16_t* b;

  OutputRows(const RenderPlanes& planes, const Span& s)
      : r(planes.out0.row(s.y) + s.x0), g(planes.out1.row(s.y) + s.x0), b(planes.out2.row(s.y) + s.x0) {}

  template <class V>
  void Put(int i, V red, V green, V blue) const {
    r[i] = Code16(red), g[i] = Code16(green), b[i] = Code16(blue);
  }
  template <class Values>
  void PutCodes(const Span& s, Values values) const {
    for (int i = 0; i < s.count; ++i) {
      const auto v = values(i);
      Put(i, v[0], v[1], v[2]);
    }
  }
  template <class Values>
  void PutThroughMatrix(const Span& s, const MatrixD& m, Values values) const {
    for (int i = 0; i < s.count; ++i) {
      const std::array<int32_t, 3> v = values(i);
      Put(i, m.Row(0, v[0], v[1], v[2]), m.Row(1, v[0], v[1], v[2]), m.Row(2, v[0], v[1], v[2]));
    }
  }
};

// The second source and the end of the chain, per span, as rows of three channels.
struct EndRows {
  std::array<std::array<int32_t, kSpan>, 3> second;  // the second source after matSecond
  std::array<std::array<int32_t, kSpan>, 3> toneA;   // then through toneTableA
  std::array<std::array<int32_t, kSpan>, 3> back;    // after matYccToRgb2
  std::array<std::array<double, kSpan>, 3> afterToneB;
  std::array<std::array<double, kSpan>, 3> output;  // the final split, then the output road
};

// How the full kernel's chain ends for a test point: the last stage it runs.
enum class Stop {
  kDifferences,
  kHue,
  kMix,
  kToneC,
  kLumaReduction,
  kChromaLimit,
  kSecondSource,
  kToneA,
  kSecondMatrix,
  kToneB,
  kEnd
};

Stop StopOf(int32_t test) {
  switch (test) {
    case kTestDifferences:
      return Stop::kDifferences;
    case kTestHueGain:
      return Stop::kHue;
    case kTestMix:
      return Stop::kMix;
    case kTestToneC:
      return Stop::kToneC;
    case kTestLumaReduction:
      return Stop::kLumaReduction;
    case kTestChromaLimit:
    case kTestChromaLimitShift2:
      return Stop::kChromaLimit;
    case kTestSecondSource:
      return Stop::kSecondSource;
    case kTestSecondToneA:
      return Stop::kToneA;
    case kTestSecondMatrix:
      return Stop::kSecondMatrix;
    case kTestSecondToneB:
      return Stop::kToneB;
    default:
      return Stop::kEnd;
  }
}

struct FullBand {
  const RenderBand& band;
  FullRoad road;
  MatrixD yccToRgb2, rgbToYcc2, second;
  Stop stop;
  int limitShift;
  HdrTables hdr;
  const double* pqTable;
  bool addDiff;

  // The front of the chain up to the stop; true when the span's test output has been written.
  bool Front(const Span& s, SpanLimits& limits, FrontRows& f) const {
    const RenderParams& p = band.params;
    const OutputRows out(band.planes, s);
    const MatrixD& m = road.yccToRgb1;
    DifferencesStage(road, band.planes, s, limits, f);
    if (stop == Stop::kDifferences) {
      out.PutThroughMatrix(s, m, [&](int i) { return std::array{f.ySum[i] / 1024, f.c1[i], f.c2[i]}; });
      return true;
    }
    HueStage<FullRoad>(p, s, f);
    if (stop == Stop::kHue) {
      out.PutThroughMatrix(s, m, [&](int i) { return std::array{f.hue[0][i], f.hue[1][i], f.hue[2][i]}; });
      return true;
    }
    MixStage(road, p, s, f);
    if (stop == Stop::kMix) {
      out.PutCodes(s, [&](int i) { return std::array{f.mixed[0][i], f.mixed[1][i], f.mixed[2][i]}; });
      return true;
    }
    ToneCStage(road.ctx, s, f);
    if (stop == Stop::kToneC) {
      out.PutCodes(s, [&](int i) { return std::array{f.toned[0][i], f.toned[1][i], f.toned[2][i]}; });
      return true;
    }
    SplitStage(road, s, f);
    if (stop == Stop::kLumaReduction) {
      out.PutThroughMatrix(s, m, [&](int i) { return std::array{f.luma[i], f.coupled[0][i], f.coupled[1][i]}; });
      return true;
    }
    LimitStage(p, limitShift, s, f);
    if (stop == Stop::kChromaLimit) {
      const int n = limitShift;
      out.PutThroughMatrix(s, m, [&](int i) {
        return std::array{(f.luma[i] >> (n + 1)) << (n + 1), f.limited[0][i] << n, f.limited[1][i] << n};
      });
      return true;
    }
    ScaleStage(p, s, f);
    return false;
  }

  // The second source through matSecond, toneTableA, the luminance row, matYccToRgb2 and toneTableB.
  bool Second(const Span& s, const FrontRows& f, EndRows& e) const {
    const RenderContext& ctx = band.ctx;
    const OutputRows out(band.planes, s);
    const uint16_t* mid[3] = {band.planes.mid0.row(s.y) + s.x0, band.planes.mid1.row(s.y) + s.x0,
                              band.planes.mid2.row(s.y) + s.x0};
    int32_t source[3][kSpan];
    for (int c = 0; c < 3; ++c) {
      if (ctx.gainPlaneEnable == 1)
        for (int i = 0; i < s.count; ++i) source[c][i] = WrapMul(mid[c][i], f.gain[i]) >> 14;
      else
        std::copy_n(mid[c], s.count, source[c]);
    }
    int32_t* const secondRows[3] = {e.second[0].data(), e.second[1].data(), e.second[2].data()};
    ApplyRow(second, source[0], source[1], source[2], secondRows, s.count);
    if (stop == Stop::kSecondSource) {
      out.PutCodes(s, [&](int i) { return std::array{e.second[0][i], e.second[1][i], e.second[2][i]}; });
      return true;
    }
    for (int c = 0; c < 3; ++c) ToneRow(ctx.toneTableA, e.second[c].data(), e.toneA[c].data(), s.count);
    if (stop == Stop::kToneA) {
      out.PutCodes(s, [&](int i) { return std::array{e.toneA[0][i], e.toneA[1][i], e.toneA[2][i]}; });
      return true;
    }
    int32_t lm[kSpan];
    WeighedRow(band.params.lumaRow, e.toneA[0].data(), e.toneA[1].data(), e.toneA[2].data(), lm, s.count);
    int32_t* const back[3] = {e.back[0].data(), e.back[1].data(), e.back[2].data()};
    ApplyRow(yccToRgb2, lm, f.scaled[0], f.scaled[1], back, s.count);
    if (stop == Stop::kSecondMatrix) {
      out.PutCodes(s, [&](int i) { return std::array{e.back[0][i], e.back[1][i], e.back[2][i]}; });
      return true;
    }
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < s.count; ++i) e.afterToneB[c][i] = ctx.toneTableB[Clamp(e.back[c][i], 0, kToneMax)];
    if (stop == Stop::kToneB) {
      out.PutCodes(s, [&](int i) { return std::array{e.afterToneB[0][i], e.afterToneB[1][i], e.afterToneB[2][i]}; });
      return true;
    }
    return false;
  }

  // The final split in doubles with the luminance additions, back through matYccToRgb2.
  void FinalSplit(const Span& s, const FrontRows& f, EndRows& e) const {
    const RenderContext& ctx = band.ctx;
    const int16_t* add = band.planes.lumaAdd.empty() ? nullptr : band.planes.lumaAdd.row(s.y) + s.x0;
    const int16_t* diff = addDiff ? band.planes.diff.row(s.y) + s.x0 : nullptr;
    // The split into the output rows, the additions to its luminance, then back.
    auto& [l2, e1, e2] = e.output;
    for (int i = 0; i < s.count; ++i) {
      const double a = e.afterToneB[0][i], b = e.afterToneB[1][i], c = e.afterToneB[2][i];
      l2[i] = rgbToYcc2.Row(0, a, b, c);
      e1[i] = rgbToYcc2.Row(1, a, b, c);
      e2[i] = rgbToYcc2.Row(2, a, b, c);
    }
    if (add != nullptr)
      for (int i = 0; i < s.count; ++i) l2[i] += 4.0 * add[i];
    if (diff != nullptr) {
      if (ctx.gainPlaneEnable == 1)
        for (int i = 0; i < s.count; ++i) l2[i] += 4.0 * (diff[i] * f.gain[i] / kUnitGain);
      else
        for (int i = 0; i < s.count; ++i) l2[i] += 4.0 * diff[i];
    }
    for (int i = 0; i < s.count; ++i) {
      const double l = std::clamp(l2[i], 0.0, 131071.0), c1 = e1[i], c2 = e2[i];
      for (int k = 0; k < 3; ++k) e.output[k][i] = yccToRgb2.Row(k, l, c1, c2);
    }
  }

  // The high-dynamic-range road where the output is not linear; the levels, luminance and output codes.
  void Output(const Span& s, EndRows& e) const {
    const RenderParams& p = band.params;
    if (!road.linear) HdrRoadRow(hdr, e.output[0].data(), e.output[1].data(), e.output[2].data(), s.count);
    const Levels levels = LevelsOf(p);
    for (auto& channel : e.output)
      for (int i = 0; i < s.count; ++i) channel[i] = levels.Apply(channel[i]);
    if (pqTable != nullptr)
      for (auto& channel : e.output)
        for (int i = 0; i < s.count; ++i)
          channel[i] = pqTable[Clamp(TruncateLane(channel[i]), 0, kToneMax)] / p.peakLuminance * 65536.0;
    const OutputRows out(band.planes, s);
    uint16_t* const codes[3] = {out.r, out.g, out.b};
    for (int c = 0; c < 3; ++c) CodeRow(e.output[c].data(), codes[c], s.count);
  }
};

}  // namespace

bool StopsBeforeSaturationGain(int32_t t) { return t == kTestDifferences || t == kTestHueGain; }
bool StopsBeforeMagnitudeGain(int32_t t) { return StopsBeforeSaturationGain(t) || t == kTestMix || t == kTestToneC; }
bool StopsBeforeLumaReduction(int32_t t) { return StopsBeforeMagnitudeGain(t); }
bool StopsBeforeSecondSource(int32_t t) {
  return StopsBeforeMagnitudeGain(t) || t == kTestLumaReduction || t == kTestChromaLimit || t == kTestChromaLimitShift2;
}
bool RunsFullChain(int32_t t) { return StopOf(t) == Stop::kEnd; }

namespace {

// Pixels of each kernel rendered on one thread in the time the calling thread takes to start another
// (some 30 microseconds on an idle machine, about twice that with each new thread's first reads of the
// tables), from the one-thread rows: the linear road some 36 ns a pixel, the high-dynamic-range road 80.
constexpr int kLinearStartPixels = 1600;
constexpr int kHdrStartPixels = 800;
constexpr int kFixedStartPixels = 1600;

// The full kernel's set-up for a call, made once and read by every run.
FullBand FullBandOf(const RenderBand& band, const double* pqTable) {
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  const bool linear = p.linearOut1 == 1 && p.linearOut2 == 1;
  const Stop stop = StopOf(p.testPoint);
  return {
      band,
      {ctx, WorkingScaleRoad::Full(ctx), HostLimits(ctx), {p.matYccToRgb1}, {p.matRgbToYcc1}, {p.matRgbMix}, linear},
      {p.matYccToRgb2},
      {p.matRgbToYcc2},
      {p.matSecond},
      stop,
      ChromaLimitShift(p.testPoint),
      // The host's tables are checked only where the road reaches them; no pointer is formed from a null
      // block.
      linear || stop != Stop::kEnd ? HdrTables{} : HdrTables::From(ctx),
      pqTable,
      p.diffDivisor != 0 && !band.planes.diff.empty()};
}

void RenderRgbRun(const FullBand& shared, RowRange rows) {
  // A copy of the few words of the set-up: the compiler then keeps them in registers across the stores
  // to the rows, where it would read the shared one again after each.
  const FullBand full = shared;
  const RenderBand& band = full.band;
  FrontRows front;
  EndRows end;
  SpanLimits limits;
  for (int i = 0; i < kSpan; ++i) limits.Set(i, full.road.hostLimits);
  for (int y = rows.first; y < rows.end; ++y)
    for (int x0 = 0; x0 < band.width; x0 += kSpan) {
      const Span s{x0, std::min(kSpan, band.width - x0), y};
      if (full.Front(s, limits, front) || full.Second(s, front, end)) continue;
      full.FinalSplit(s, front, end);
      full.Output(s, end);
    }
}

// The integer kernel's set-up for a call: its matrices and the detail gain curves, made once.
struct FixedBand {
  const RenderBand& band;
  FixedRoad road;
  RowQ13 lumaRow;
  MatrixQ13 yccToRgb2, rgbToYcc2;
  MatrixWhole second;
  Curve1024 gainPos, gainNeg;
};

FixedBand FixedBandOf(const RenderBand& band) {
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  FixedBand fixed{band,
                  {ctx, WorkingScaleRoad::Integer(ctx), MatrixQ13::From(p.matYccToRgb1),
                   MatrixQ13::From(p.matRgbToYcc1), MatrixWhole::From(p.matRgbMix)},
                  RowQ13::From(p.lumaRow),
                  MatrixQ13::From(p.matYccToRgb2),
                  MatrixQ13::From(p.matRgbToYcc2),
                  MatrixWhole::From(p.matSecond),
                  {},
                  {}};
  static_assert(sizeof(XelDetailCurve) == sizeof(PiecewiseCurveParams));
  PiecewiseCurveParams positive, negative;
  std::memcpy(&positive, &p.detailCurvePos, sizeof(positive));
  std::memcpy(&negative, &p.detailCurveNeg, sizeof(negative));
  BuildPiecewiseCurve1024(positive, fixed.gainPos);
  BuildPiecewiseCurve1024(negative, fixed.gainNeg);
  return fixed;
}

void RenderRgbFixedRun(const FixedBand& fixed, RowRange rows) {
  const RenderBand& band = fixed.band;
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  const RenderPlanes& planes = band.planes;
  const FixedRoad road = fixed.road;  // a copy, kept in registers across the stores to the rows
  const RowQ13& lumaRow = fixed.lumaRow;
  const MatrixQ13 &yccToRgb2 = fixed.yccToRgb2, &rgbToYcc2 = fixed.rgbToYcc2;
  const MatrixWhole& second = fixed.second;
  const Curve1024 &gainPos = fixed.gainPos, &gainNeg = fixed.gainNeg;
  const int lastRow = band.height - 1, lastColumn = band.width - 1;

  FrontRows f;
  SpanLimits limits;
  for (int i = 0; i < kSpan; ++i) limits.Set(i, HostLimits(ctx));
  for (int y = rows.first; y < rows.end; ++y)
    for (int x0 = 0; x0 < band.width; x0 += kSpan) {
      const Span s{x0, std::min(kSpan, band.width - x0), y};
      DifferencesStage(road, planes, s, limits, f);
      HueStage<FixedRoad>(p, s, f);
      MixStage(road, p, s, f);
      ToneCStage(ctx, s, f);
      SplitStage(road, s, f);
      LimitStage(p, 1, s, f);
      ScaleStage(p, s, f);

      // The second source, its middle plane blurred 1 2 1 / 2 4 2 / 1 2 1; the blur repeats the edge rows
      // and columns.
      const uint16_t* mid0 = planes.mid0.row(y);
      const uint16_t* mid2 = planes.mid2.row(y);
      const uint16_t* mid1Rows[3] = {planes.mid1.row(std::max(y - 1, 0)), planes.mid1.row(y),
                                     planes.mid1.row(std::min(y + 1, lastRow))};
      uint16_t* out0 = planes.out0.row(y);
      int16_t* out1 = reinterpret_cast<int16_t*>(planes.out1.row(y));
      int16_t* out2 = reinterpret_cast<int16_t*>(planes.out2.row(y));
      for (int i = 0; i < s.count; ++i) {
        const int x = s.x0 + i;
        const int32_t g = f.gain[i];
        const int xl = std::max(x - 1, 0), xr = std::min(x + 1, lastColumn);
        int32_t blurSum = 0;
        static constexpr int32_t kRowWeight[3] = {1, 2, 1};
        for (int r = 0; r < 3; ++r) blurSum += kRowWeight[r] * (mid1Rows[r][xl] + 2 * mid1Rows[r][x] + mid1Rows[r][xr]);
        int32_t blur = (blurSum + 8) >> 4;
        int32_t s0 = mid0[x], s1 = mid1Rows[1][x], s2 = mid2[x];
        if (ctx.gainPlaneEnable == 1) {
          auto gained16 = [&](int32_t v) { return WrapMul(v, g) >> 14; };
          s0 = gained16(s0), s1 = gained16(s1), s2 = gained16(s2), blur = gained16(blur);
        }

        const int32_t detail = Clamp(s1 - blur, -32768, 32767);
        const int64_t base = ctx.baseToneTable != nullptr ? int64_t{ctx.baseToneTable[Clamp(blur, 0, 131071)]} : blur;
        const int32_t j = Narrow(std::clamp<int64_t>(base >> 5, 0, 1023));
        int32_t gv = (detail < 0 ? gainNeg : gainPos)[j];
        gv = std::min((gv * p.detailGainScale) >> 5, 1023);
        const int32_t sharpened = Clamp(ShiftRight((gv * detail) >> 5, p.detailShift), -32768, 32767);

        const Rgb32 t = second.Apply(s0, blur, s2);
        const int32_t u[3] = {ctx.toneTableA[Clamp(t.v[0], 0, kToneMax)], ctx.toneTableA[Clamp(t.v[1], 0, kToneMax)],
                              ctx.toneTableA[Clamp(t.v[2], 0, kToneMax)]};
        const int32_t lm = lumaRow.Apply(u[0], u[1], u[2]);
        const Rgb32 back = yccToRgb2.Apply(lm, f.scaled[0][i], f.scaled[1][i]);
        const int32_t tb[3] = {ctx.toneTableB[Clamp(back.v[0], 0, kToneMax)],
                               ctx.toneTableB[Clamp(back.v[1], 0, kToneMax)],
                               ctx.toneTableB[Clamp(back.v[2], 0, kToneMax)]};
        const Rgb32 yc = rgbToYcc2.Apply(tb[0], tb[1], tb[2]);
        out0[x] = Code16(yc.v[0] + ((sharpened * p.detailAmount) >> 8) * 2);
        out1[x] = Signed16(yc.v[1]);
        out2[x] = Signed16(yc.v[2]);
      }
    }
}

}  // namespace

// Each run compiled twice, once for AVX2.
void RenderRgbRows(const RenderBand& band) {
  const FullBand full = FullBandOf(band, band.params.pqOutput != 0 ? PqLuminanceTable() : nullptr);
  const bool hdrRoad = !full.road.linear && full.stop == Stop::kEnd;
  RenderInRuns(band, hdrRoad ? kHdrStartPixels : kLinearStartPixels, [&](RowRange rows) { RenderRgbRun(full, rows); });
}

// Each run compiled twice, once for AVX2.
void RenderRgbFixedRows(const RenderBand& band) {
  const FixedBand fixed = FixedBandOf(band);
  RenderInRuns(band, kFixedStartPixels, [&](RowRange rows) { RenderRgbFixedRun(fixed, rows); });
}

}  // namespace xel::render
