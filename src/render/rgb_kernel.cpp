// Entry 1's kernels. Per pixel: working scale under (falloff-adjusted) caps, colour differences, the
// hue-sector and saturation gains, back to RGB, the mix and toneTableC, a second colour split with the
// chroma curve, cross-coupling, luminance reduction, chroma limit and scale; then the second source (the
// intermediate planes) through matSecond, toneTableA, the luminance row and matYccToRgb2 with the new
// colour differences, toneTableB, and the final split, linear or high-dynamic-range.
#include "render/rgb_kernel.h"

#include <cstring>

#include "core/cpu.h"
#include "core/curves.h"
#include "render/hdr_output.h"
#include "render/rgb_stages.h"

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {
namespace {

constexpr int32_t kToneMax = 65535;

uint16_t Code16(double v) { return static_cast<uint16_t>(Clamp(TruncateToInt32(v), 0, kToneMax)); }
uint16_t Code16(int32_t v) { return static_cast<uint16_t>(Clamp(v, 0, kToneMax)); }
int16_t Signed16(int32_t v) { return static_cast<int16_t>(Clamp(v, -32768, 32767)); }

struct OutputRows {
  uint16_t* r;
  uint16_t* g;
  uint16_t* b;

  template <class V>
  void Put(int x, V a, V b_, V c) const {
    r[x] = Code16(a), g[x] = Code16(b_), b[x] = Code16(c);
  }
  void PutMatrix(int x, const MatrixD& m, int32_t a, int32_t b_, int32_t c) const {
    Put(x, m.Row(0, a, b_, c), m.Row(1, a, b_, c), m.Row(2, a, b_, c));
  }
};

int ChromaLimitShift(int32_t testPoint) {
  if (testPoint == kTestChromaLimitShift2 || testPoint == kRenderChromaLimitShift2) return 2;
  if (testPoint == kRenderChromaLimitShift3) return 3;
  return 1;
}

}  // namespace

bool StopsBeforeSaturationGain(int32_t t) { return t == kTestDifferences || t == kTestHueGain; }
bool StopsBeforeMagnitudeGain(int32_t t) { return StopsBeforeSaturationGain(t) || t == kTestMix || t == kTestToneC; }
bool StopsBeforeLumaReduction(int32_t t) { return StopsBeforeMagnitudeGain(t); }
bool StopsBeforeSecondSource(int32_t t) {
  return StopsBeforeMagnitudeGain(t) || t == kTestLumaReduction || t == kTestChromaLimit || t == kTestChromaLimitShift2;
}
bool RunsFullChain(int32_t t) {
  return !StopsBeforeSecondSource(t) && t != kTestSecondSource && t != kTestSecondToneA && t != kTestSecondMatrix &&
         t != kTestSecondToneB;
}

static void RenderRgbBandBody(const RenderBand& band, const RowBandJobEx& job) {
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  const int32_t test = p.testPoint;
  const bool linear = p.linearOut1 == 1 && p.linearOut2 == 1;
  const MatrixD yccToRgb1{p.matYccToRgb1}, rgbToYcc1{p.matRgbToYcc1}, yccToRgb2{p.matYccToRgb2},
      rgbToYcc2{p.matRgbToYcc2}, second{p.matSecond}, mix{p.matRgbMix};
  // The host's tables are checked only where the road reaches them; no pointer is formed from a null block.
  const HdrTables hdr = linear || !RunsFullChain(test) ? HdrTables{} : HdrTables::From(ctx);
  const double* pqTable = p.pqOutput != 0 ? PqLuminanceTable() : nullptr;
  const ChannelScale channelScale = ChosenChannelScale(ctx);
  const WorkingLimits hostLimits = HostLimits(ctx);
  const int limitShift = ChromaLimitShift(test);

  for (int y = job.y0; y < job.y1; ++y) {
    const uint16_t* inR = RowOf(ctx.inR, ctx.inStride, y);
    const uint16_t* inG = RowOf(ctx.inG, ctx.inStride, y);
    const uint16_t* inB = RowOf(ctx.inB, ctx.inStride, y);
    const uint16_t* gainRow = ctx.gainPlane != nullptr ? RowOf(ctx.gainPlane, ctx.gainStride, y) : nullptr;
    const int16_t* addRow = ctx.lumaAddPlane != nullptr ? RowOf(ctx.lumaAddPlane, ctx.lumaAddStride, y) : nullptr;
    const bool addDiff = p.diffDivisor != 0 && ctx.diffPlane != nullptr;
    const int16_t* diffRow = addDiff ? RowOf<const int16_t>(ctx.diffPlane, ctx.outStride, y) : nullptr;
    const bool readsSecond = !StopsBeforeSecondSource(test);
    const uint16_t* mid0 = readsSecond ? RowOf<const uint16_t>(ctx.mid0, ctx.outStride, y) : nullptr;
    const uint16_t* mid1 = readsSecond ? RowOf<const uint16_t>(ctx.mid1, ctx.outStride, y) : nullptr;
    const uint16_t* mid2 = readsSecond ? RowOf<const uint16_t>(ctx.mid2, ctx.outStride, y) : nullptr;
    const OutputRows out{RowOf(ctx.out0, ctx.outStride, y), RowOf(ctx.out1, ctx.outStride, y),
                         RowOf(ctx.out2, ctx.outStride, y)};

    for (int x = job.x0; x < job.x1; ++x) {
      const int32_t raw[3] = {inR[x], inG[x], inB[x]};
      const int32_t g = gainRow != nullptr ? gainRow[x] : kUnitGain;
      const WorkingLimits limits =
          ctx.falloffMix != 0 ? FalloffLimits(ctx, hostLimits, FalloffGain(ctx, x, y)) : hostLimits;

      const Rgb32 w = WorkingScale(ctx, channelScale, limits, raw);
      Rgb32 levelled = w;
      for (int32_t& v : levelled.v) v = v * ctx.levelPercent / 100;
      const Rgb32 level = LevelValues(ctx, limits, levelled);
      const SaturationIndex sat = MeasureSaturation(ctx, level);
      const Chroma chroma = ColourDifferences(ctx, limits, w);
      if (test == kTestDifferences) {
        out.PutMatrix(x, yccToRgb1, chroma.ySum / 1024, chroma.c1, chroma.c2);
        continue;
      }
      // Negative sums round toward zero before the shift.
      const int32_t yHalf = chroma.ySum < 0 ? (chroma.ySum + 1023) >> 11 : chroma.ySum >> 11;
      const Ycc hue = HueGain(p, yHalf, chroma);
      if (test == kTestHueGain) {
        out.PutMatrix(x, yccToRgb1, hue.y, hue.c1, hue.c2);
        continue;
      }
      const ChromaPair gained = SaturationGain(ctx, sat, level, hue.c1, hue.c2);
      const Rgb32 rgb = BackToRgb(ctx, yccToRgb1, hue.y, gained, g);
      const MixResult mixed = MixRgb(p, mix, rgb);
      if (test == kTestMix) {
        out.Put(x, mixed.mixed.v[0], mixed.mixed.v[1], mixed.mixed.v[2]);
        continue;
      }
      const Rgb32 toned{{ToneC(ctx.toneTableC, mixed.mixed.v[0]), ToneC(ctx.toneTableC, mixed.mixed.v[1]),
                         ToneC(ctx.toneTableC, mixed.mixed.v[2])}};
      if (test == kTestToneC) {
        out.Put(x, toned.v[0], toned.v[1], toned.v[2]);
        continue;
      }

      // Second colour split, magnitude gain and chroma curve.
      const Rgb32 split = rgbToYcc1.Apply(toned.v[0], toned.v[1], toned.v[2]);
      int32_t l = split.v[0];
      int32_t k1 = split.v[1];
      const int32_t k2 = split.v[2];
      if (ctx.chromaBoostEnable == 1) k1 = k1 * 9 / 8;
      const int32_t magnitude = Narrow(std::min<int64_t>(std::max(Magnitude(k1), Magnitude(k2)), 32767));
      const int32_t magGain = ctx.chromaMagGain[magnitude];
      const int32_t k1g = magGain * k1 / 128, k2g = magGain * k2 / 128;
      ChromaPair curved;
      if (ctx.chromaCurveMode == 0) {
        if (Magnitude(k1g) < Magnitude(k2g)) {
          curved.c2 = ChromaCurve(ctx, k2g);
          curved.c1 = WrapDiv(curved.c2 * k1g, k2g);
        } else {
          curved.c1 = ChromaCurve(ctx, k1g);
          curved.c2 = WrapDiv(curved.c1 * k2g, k1g);
        }
      } else {
        const int32_t h = ChromaCurve(ctx, Magnitude(k1) < Magnitude(k2) ? k2 : k1);
        curved = {h * k1g / 128, h * k2g / 128};
      }
      const ChromaPair coupled = CrossCouple(ctx, curved, linear);
      l = ReduceLuma(ctx, l, coupled, l >> 8);
      if (test == kTestLumaReduction) {
        out.PutMatrix(x, yccToRgb1, l, coupled.c1, coupled.c2);
        continue;
      }
      const ChromaPair limited = LimitedChroma(p, coupled, l, limitShift);
      if (test == kTestChromaLimit || test == kTestChromaLimitShift2) {
        const int n = limitShift;
        out.PutMatrix(x, yccToRgb1, (l >> (n + 1)) << (n + 1), limited.c1 << n, limited.c2 << n);
        continue;
      }
      const ChromaPair scaled = ScaledChroma(p, limited, mixed.lumaIndex);

      // The second source.
      int32_t s[3] = {mid0[x], mid1[x], mid2[x]};
      if (ctx.gainPlaneEnable == 1)
        for (int32_t& v : s) v = WrapMul(v, g) >> 14;
      const Rgb32 t = second.Apply(s[0], s[1], s[2]);
      if (test == kTestSecondSource) {
        out.Put(x, t.v[0], t.v[1], t.v[2]);
        continue;
      }
      const int32_t u[3] = {ctx.toneTableA[Clamp(t.v[0], 0, kToneMax)], ctx.toneTableA[Clamp(t.v[1], 0, kToneMax)],
                            ctx.toneTableA[Clamp(t.v[2], 0, kToneMax)]};
      if (test == kTestSecondToneA) {
        out.Put(x, u[0], u[1], u[2]);
        continue;
      }
      const int32_t lm = TruncateToInt32(p.lumaRow[0] * u[0] + p.lumaRow[1] * u[1] + p.lumaRow[2] * u[2]);
      const Rgb32 back = yccToRgb2.Apply(lm, scaled.c1, scaled.c2);
      if (test == kTestSecondMatrix) {
        out.Put(x, back.v[0], back.v[1], back.v[2]);
        continue;
      }
      const double tb[3] = {static_cast<double>(ctx.toneTableB[Clamp(back.v[0], 0, kToneMax)]),
                            static_cast<double>(ctx.toneTableB[Clamp(back.v[1], 0, kToneMax)]),
                            static_cast<double>(ctx.toneTableB[Clamp(back.v[2], 0, kToneMax)])};
      if (test == kTestSecondToneB) {
        out.Put(x, tb[0], tb[1], tb[2]);
        continue;
      }

      // Final split in doubles, with the luminance additions.
      double l2 = rgbToYcc2.Row(0, tb[0], tb[1], tb[2]);
      const double e1 = rgbToYcc2.Row(1, tb[0], tb[1], tb[2]);
      const double e2 = rgbToYcc2.Row(2, tb[0], tb[1], tb[2]);
      if (addRow != nullptr) l2 += 4.0 * addRow[x];
      if (diffRow != nullptr) {
        int32_t d = diffRow[x];
        if (ctx.gainPlaneEnable == 1) d = d * g / kUnitGain;
        l2 += 4.0 * d;
      }
      l2 = std::clamp(l2, 0.0, 131071.0);
      Rgb o{yccToRgb2.Row(0, l2, e1, e2), yccToRgb2.Row(1, l2, e1, e2), yccToRgb2.Row(2, l2, e1, e2)};
      if (!linear) o = HdrRoad(hdr, o);
      o = ApplyLevels(p, o);
      if (pqTable != nullptr) {
        auto relative = [&](double v) {
          return pqTable[Clamp(TruncateToInt32(v), 0, kToneMax)] / p.peakLuminance * 65536.0;
        };
        o = {relative(o.r), relative(o.g), relative(o.b)};
      }
      out.Put(x, o.r, o.g, o.b);
    }
  }
}

static void RenderRgbFixedBandBody(const RenderBand& band, const RowBandJobEx& job) {
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  const auto yccToRgb1 = MatrixQ13::From(p.matYccToRgb1);
  const auto rgbToYcc1 = MatrixQ13::From(p.matRgbToYcc1);
  const auto lumaRow = RowQ13::From(p.lumaRow);
  const auto yccToRgb2 = MatrixQ13::From(p.matYccToRgb2);
  const auto rgbToYcc2 = MatrixQ13::From(p.matRgbToYcc2);
  const auto second = MatrixWhole::From(p.matSecond);
  const auto mix = MatrixWhole::From(p.matRgbMix);
  static_assert(sizeof(XelDetailCurve) == sizeof(PiecewiseCurveParams));
  PiecewiseCurveParams positive, negative;
  std::memcpy(&positive, &p.detailCurvePos, sizeof(positive));
  std::memcpy(&negative, &p.detailCurveNeg, sizeof(negative));
  Curve1024 gainPos, gainNeg;
  BuildPiecewiseCurve1024(positive, gainPos);
  BuildPiecewiseCurve1024(negative, gainNeg);
  const ScaleRatio ratio = IntegerScaleRatio(ctx);
  const WorkingLimits limits = HostLimits(ctx);
  const int lastRow = band.height - 1, lastColumn = band.width - 1;

  for (int y = job.y0; y < job.y1; ++y) {
    const uint16_t* inR = RowOf(ctx.inR, ctx.inStride, y);
    const uint16_t* inG = RowOf(ctx.inG, ctx.inStride, y);
    const uint16_t* inB = RowOf(ctx.inB, ctx.inStride, y);
    const uint16_t* gainRow = ctx.gainPlane != nullptr ? RowOf(ctx.gainPlane, ctx.gainStride, y) : nullptr;
    const uint16_t* mid0 = RowOf<const uint16_t>(ctx.mid0, ctx.outStride, y);
    const uint16_t* mid2 = RowOf<const uint16_t>(ctx.mid2, ctx.outStride, y);
    // The blur repeats the edge rows and columns.
    const uint16_t* mid1Rows[3] = {RowOf<const uint16_t>(ctx.mid1, ctx.outStride, std::max(y - 1, 0)),
                                   RowOf<const uint16_t>(ctx.mid1, ctx.outStride, y),
                                   RowOf<const uint16_t>(ctx.mid1, ctx.outStride, std::min(y + 1, lastRow))};
    uint16_t* out0 = RowOf(ctx.out0, ctx.outStride, y);
    int16_t* out1 = reinterpret_cast<int16_t*>(RowOf(ctx.out1, ctx.outStride, y));
    int16_t* out2 = reinterpret_cast<int16_t*>(RowOf(ctx.out2, ctx.outStride, y));

    for (int x = job.x0; x < job.x1; ++x) {
      const int32_t raw[3] = {inR[x], inG[x], inB[x]};
      const int32_t g = gainRow != nullptr ? gainRow[x] : kUnitGain;

      Rgb32 w;
      for (int c = 0; c < 3; ++c) {
        int32_t v = 2 * raw[c];
        if (ctx.channelScaleEnable != 0) v = std::min(ScaleChannel(ctx, ChannelScale::kRatio, c, v), limits.inputLimit);
        w.v[c] = Narrow(std::min<int64_t>(ratio.Apply(v), limits.scaledLimit));
      }
      const Rgb32 level = LevelValues(ctx, limits, w);
      const SaturationIndex sat = MeasureSaturation(ctx, level);
      const Chroma chroma = ColourDifferences(ctx, limits, w);
      const Ycc hue = HueGain(p, chroma.ySum >> 11, chroma);
      const ChromaPair gained = SaturationGain(ctx, sat, level, hue.c1, hue.c2);
      const Rgb32 rgb = BackToRgb(ctx, yccToRgb1, hue.y, gained, g);
      const MixResult mixed = MixRgb(p, mix, rgb);
      const int32_t toned[3] = {ToneC(ctx.toneTableC, mixed.mixed.v[0]), ToneC(ctx.toneTableC, mixed.mixed.v[1]),
                                ToneC(ctx.toneTableC, mixed.mixed.v[2])};

      const int32_t lSum = rgbToYcc1.Sum(0, toned[0], toned[1], toned[2]);
      int32_t l = lSum / 8192;
      int32_t k1 = rgbToYcc1.Row(1, toned[0], toned[1], toned[2]);
      const int32_t k2 = rgbToYcc1.Row(2, toned[0], toned[1], toned[2]);
      if (ctx.chromaBoostEnable == 1) k1 = k1 * 9 / 8;
      const int32_t h = ChromaCurve(ctx, Magnitude(k1) < Magnitude(k2) ? k2 : k1);
      const ChromaPair coupled = CrossCouple(ctx, {h * k1 / 512, h * k2 / 512}, false);
      l = ReduceLuma(ctx, l, coupled, std::clamp(lSum >> 21, 0, 255));
      const ChromaPair scaled = ScaledChroma(p, LimitedChroma(p, coupled, l, 1), mixed.lumaIndex);

      // The second source, its middle plane blurred 1 2 1 / 2 4 2 / 1 2 1.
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
      const Rgb32 back = yccToRgb2.Apply(lm, scaled.c1, scaled.c2);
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

// Compiled twice, once for AVX2.
void RenderRgbBand(const RenderBand& band, const RowBandJobEx& job) {
  Vectorised([&] { RenderRgbBandBody(band, job); });
}

// Compiled twice, once for AVX2.
void RenderRgbFixedBand(const RenderBand& band, const RowBandJobEx& job) {
  Vectorised([&] { RenderRgbFixedBandBody(band, job); });
}

}  // namespace xel::render
