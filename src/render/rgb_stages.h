// The stages that the two RGB kernels share, from the working-scale values to the chroma scale. The full
// kernel runs them over matrices of doubles, the integer kernel over the same matrices in Q13 or whole
// numbers; each stage is one formula over one pixel, which the kernels' row passes take column by column.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "render/chroma_units.h"
#include "render/hue_gain.h"
#include "render/lookup.h"
#include "render/render_records.h"
#include "render/working_scale.h"

namespace xel::render {

// ---- Matrices ------------------------------------------------------------------------------------------

// Rows of doubles; each result truncated toward zero into 32 bits.
struct MatrixD {
  const double* m;

  double Row(int r, double a, double b, double c) const { return m[3 * r] * a + m[3 * r + 1] * b + m[3 * r + 2] * c; }
  Rgb32 Apply(int32_t a, int32_t b, int32_t c) const {
    return {{TruncateLane(Row(0, a, b, c)), TruncateLane(Row(1, a, b, c)), TruncateLane(Row(2, a, b, c))}};
  }
};

// Rows in whole numbers (scale 1) or Q13 (scale 8192), summed as 32-bit words that wrap; Q13 sums are
// divided by 8192 toward zero.
template <int kFractionBits>
struct MatrixFixed {
  int32_t m[9];

  static MatrixFixed From(const double* source) {
    MatrixFixed out;
    for (int i = 0; i < 9; ++i) out.m[i] = TruncateToInt32(source[i] * double{1 << kFractionBits});
    return out;
  }
  int32_t Sum(int r, int32_t a, int32_t b, int32_t c) const {
    return WrapAdd(WrapAdd(WrapMul(m[3 * r], a), WrapMul(m[3 * r + 1], b)), WrapMul(m[3 * r + 2], c));
  }
  int32_t Row(int r, int32_t a, int32_t b, int32_t c) const { return Sum(r, a, b, c) / (1 << kFractionBits); }
  Rgb32 Apply(int32_t a, int32_t b, int32_t c) const { return {{Row(0, a, b, c), Row(1, a, b, c), Row(2, a, b, c)}}; }
};
using MatrixWhole = MatrixFixed<0>;
using MatrixQ13 = MatrixFixed<13>;

// A matrix over rows of count samples: out[r][i] is its row r at a[i], b[i], c[i].
template <class Matrix>
void ApplyRow(const Matrix& m, const int32_t* a, const int32_t* b, const int32_t* c, int32_t* const out[3], int count) {
  for (int i = 0; i < count; ++i) {
    const Rgb32 v = m.Apply(a[i], b[i], c[i]);
    for (int r = 0; r < 3; ++r) out[r][i] = v.v[r];
  }
}
// A row of three doubles, each weight also in every lane of a vector (made once, before a row's loop, so
// that the loop's stores need not read the weights again). At the words a, b, c it gives the products
// summed in the row's order and truncated as MatrixD::Apply truncates, for four lanes or one sample.
struct WeightRow {
  const double* w;
  lanes::F64x4 lane[3];

  explicit WeightRow(const double* row)
      : w(row), lane{lanes::SplatDouble(row[0]), lanes::SplatDouble(row[1]), lanes::SplatDouble(row[2])} {}
  template <class V>
  [[gnu::always_inline]] V At(V a, V b, V c) const {
    if constexpr (std::is_same_v<V, int32_t>) {
      return TruncateLane(w[0] * a + w[1] * b + w[2] * c);
    } else {
      using lanes::ToDouble;
      return lanes::TruncateToInt32(lane[0] * ToDouble(a) + lane[1] * ToDouble(b) + lane[2] * ToDouble(c));
    }
  }
};

// The rows of doubles four samples at a time, each lane the sum and truncation of MatrixD::Apply.
inline void ApplyRow(const MatrixD& matrix, const int32_t* a, const int32_t* b, const int32_t* c, int32_t* const out[3],
                     int count) {
  const WeightRow rows[3] = {WeightRow(matrix.m), WeightRow(matrix.m + 3), WeightRow(matrix.m + 6)};
  lanes::ForColumns<lanes::I32x4, int32_t, 4>(0, count, [&](int i, auto lane) {
    using V = typename decltype(lane)::type;
    const V va = lanes::Load<V>(a + i), vb = lanes::Load<V>(b + i), vc = lanes::Load<V>(c + i);
    for (int r = 0; r < 3; ++r) lanes::Store(out[r] + i, rows[r].At(va, vb, vc));
  });
}

// One row of doubles over count samples, four at a time: out[i] is the row at a[i], b[i], c[i].
inline void WeighedRow(const double* weights, const int32_t* a, const int32_t* b, const int32_t* c, int32_t* out,
                       int count) {
  const WeightRow row(weights);
  lanes::ForColumns<lanes::I32x4, int32_t, 4>(0, count, [&](int i, auto lane) {
    using V = typename decltype(lane)::type;
    lanes::Store(out + i, row.At(lanes::Load<V>(a + i), lanes::Load<V>(b + i), lanes::Load<V>(c + i)));
  });
}

// A row of three weights (the luminance row) as a one-row matrix.
struct RowQ13 {
  int32_t w[3];
  static RowQ13 From(const double* source) {
    return {{TruncateToInt32(source[0] * 8192.0), TruncateToInt32(source[1] * 8192.0),
             TruncateToInt32(source[2] * 8192.0)}};
  }
  int32_t Apply(int32_t a, int32_t b, int32_t c) const {
    return WrapAdd(WrapAdd(WrapMul(w[0], a), WrapMul(w[1], b)), WrapMul(w[2], c)) / 8192;
  }
};

constexpr int32_t kUnitGain = 16384;  // gain plane: 16384 = 1.0

// ---- Stages --------------------------------------------------------------------------------------------

constexpr int32_t Narrow(int64_t v) { return static_cast<int32_t>(v); }
constexpr int64_t Magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// A level value: a working value x levelMultiplier x 4 / 4096 in 64 bits, under its channel's cap.
inline int32_t LevelValue(int64_t multiplier, int32_t w, int64_t limit) {
  return Narrow(std::min(int64_t{w} * multiplier * 4 / 4096, limit));
}

struct SaturationIndex {
  int32_t bySat;       // 0..1023
  int32_t rg;          // 0..1023, magnitude of the green-red difference
  int32_t rgNegative;  // 1 where green lies below red
  int32_t gb;          // 0..1023
};

inline SaturationIndex MeasureSaturation(const RenderContext& ctx, int32_t vR, int32_t vG, int32_t vB) {
  int32_t s;
  if (ctx.satMeasureMode == 1) {
    s = std::min({vR * ctx.satWeightR / 1024, vG * ctx.satWeightG / 1024, vB * ctx.satWeightB / 1024}) / 32;
  } else {
    s = (vR + vG + 2 * vB) / 128;
  }
  const int32_t dRG = (vG - vR) / 32;
  return {Clamp(s, 0, 1023), Narrow(std::min<int64_t>(Magnitude(dRG), 1023)), dRG < 0 ? 1 : 0,
          Clamp((vG - vB) / 32, 0, 1023)};
}

struct Chroma {
  int32_t ySum;  // luminance x 1024
  int32_t c1, c2;
};

// The two colour differences and the luminance sum of working values under the matrix caps.
inline Chroma ColourDifferences(const RenderContext& ctx, int32_t r, int32_t g, int32_t b) {
  const int32_t c1 = ((b - g) * ctx.kC1b + (r - g) * ctx.kC1r) / 1024;
  const int32_t c2 = ((b - g) * ctx.kC2b + (r - g) * ctx.kC2r) / 1024;
  return {g * ctx.kYg + r * ctx.kYr + b * ctx.kYb, Clamp(c1, -ctx.codeLimit, ctx.codeLimit),
          Clamp(c2, -ctx.codeLimit, ctx.codeLimit)};
}

// The hue-sector gain on half-scale differences; the results are doubled back.
inline Ycc HueGain(const RenderParams& p, int32_t yHalf, int32_t c1, int32_t c2) {
  const Ycc g = AdjustHueSectorGain(p.hueGain, {yHalf, c1 >> 1, c2 >> 1});
  return {2 * g.y, 2 * g.c1, 2 * g.c2};
}

// The saturation tables' gain: the smallest of the three entries. The green-red entry comes from
// satTableNeg where green lies below red, unless that table stands for satTablePos.
inline int32_t SaturationTableGain(const RenderContext& ctx, const SaturationIndex& s) {
  const bool sharedTable = ctx.satTableNeg == ctx.satTableMark;
  const uint16_t* rgTable = s.rgNegative == 0 || sharedTable ? ctx.satTablePos : ctx.satTableNeg;
  return std::min({int32_t{ctx.satTableBySat[s.bySat]}, int32_t{rgTable[s.rg]}, int32_t{ctx.satTableGb[s.gb]}});
}

// Where the saturation is measured by weights, the floor that replaces the table gain of dark pixels:
// by darkChromaMode, (t + 16) x 32 or t x 64 below t = 16, or (t + 8) x 64 below 8, t being the
// pixel's level sum / 32 x levelMultiplier / 4096. Other modes keep the table gain.
inline void DarkChromaFloorRow(const RenderContext& ctx, const int32_t* levelR, const int32_t* levelG,
                               const int32_t* levelB, int32_t* q, int count) {
  const int32_t mode = ctx.darkChromaMode;
  if (ctx.satMeasureMode != 1 || (mode != 1 && mode != 3 && mode != 255)) return;
  const int64_t below = mode == 255 ? 8 : 16, lift = mode == 1 ? 16 : mode == 255 ? 8 : 0;
  const int64_t step = mode == 1 ? 32 : 64;
  for (int i = 0; i < count; ++i) {
    const int64_t t = int64_t{(levelG[i] + 2 * levelB[i] + levelR[i]) / 32} * ctx.levelMultiplier / 4096;
    q[i] = t < below ? Narrow((t + lift) * step) : q[i];
  }
}

// The chroma gain q on a pair: the per-sign gains /128, capped above.
inline ChromaPair SaturationGain(const RenderContext& ctx, int32_t q, int32_t c1, int32_t c2) {
  auto gain = [&](int32_t c, int32_t pos, int32_t neg) {
    const int32_t g = ((q * c) / 1024) * (c > 0 ? pos : neg) / 128;
    return Narrow(std::min<int64_t>(g, ctx.chromaCap));
  };
  return {gain(c1, ctx.gainC1Pos, ctx.gainC1Neg), gain(c2, ctx.gainC2Pos, ctx.gainC2Neg)};
}

// Back to RGB through the first matrix over count samples of a luminance and two colour differences, under
// the per-pixel gain and the code limits, with the offsets.
template <class Matrix>
void BackToRgbRow(const RenderContext& ctx, const Matrix& m, const int32_t* const ycc[3], const int32_t* gain,
                  SpanRows<int32_t>& out, int count) {
  int32_t* const rows[3] = {out[0], out[1], out[2]};
  ApplyRow(m, ycc[0], ycc[1], ycc[2], rows, count);
  const int32_t offsets[3] = {ctx.offsetR, ctx.offsetG, ctx.offsetB};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < count; ++i) {
      int32_t v = out[k][i];
      if (ctx.gainPlaneEnable == 1) v = Narrow(int64_t{v} * gain[i] / kUnitGain);
      v = Clamp(v, 1 - ctx.codeLimit, ctx.codeLimit - 1);
      if (ctx.offsetEnable != 0) v += offsets[k];
      out[k][i] = v;
    }
}

// The RGB mix over count samples, halved: the luminance mix unit takes these, the chain goes on with them
// doubled.
template <class Matrix>
void HalfMixRow(const Matrix& mix, const SpanRows<int32_t>& rgb, SpanRows<int32_t>& out, int count) {
  int32_t* const rows[3] = {out[0], out[1], out[2]};
  ApplyRow(mix, rgb[0], rgb[1], rgb[2], rows, count);
  for (auto& row : out)
    for (int i = 0; i < count; ++i) row[i] >>= 1;
}

// A tone table of 65536 entries over count samples, each held to 0..65535 first; the loop widens, each lane
// reading its own entry.
inline void ToneRow(const int32_t* __restrict table, const int32_t* in, int32_t* __restrict out, int count) {
  for (int i = 0; i < count; ++i) out[i] = table[Clamp(in[i], 0, 65535)];
}

// toneTableC over -65535..65535 for count samples, mirrored oddly about entry 0 for negative values. The
// entry is read at the magnitude whatever the sign, so that the loop widens.
inline void ToneCRow(const int32_t* __restrict table, const int32_t* in, int32_t* __restrict out, int count) {
  const int32_t mirror = 2 * table[0];
  for (int i = 0; i < count; ++i) {
    const int32_t v = Clamp(in[i], -65535, 65535);
    const int32_t negative = v >> 31;  // all ones below 0
    const int32_t entry = table[(v ^ negative) - negative];
    out[i] = ((mirror - entry) & negative) | (entry & ~negative);
  }
}

// The chroma curve over -32768..32767 for count samples: the fine table, else the coarse one, else the index
// itself.
inline void ChromaCurveRow(const RenderContext& ctx, const int32_t* v, int32_t* out, int count) {
  if (const int32_t* fine = ctx.chromaCurve65536; fine != nullptr) {
    for (int i = 0; i < count; ++i) out[i] = fine[Clamp(v[i] + 32768, 0, 65535)];
  } else if (const int32_t* coarse = ctx.chromaCurve2048; coarse != nullptr) {
    for (int i = 0; i < count; ++i) out[i] = coarse[std::min((Clamp(v[i] + 32768, 0, 65535) + 1) / 32, 2047)] * 32;
  } else {
    for (int i = 0; i < count; ++i) out[i] = Clamp(v[i] + 32768, 0, 65535);
  }
}

// Cross-coupling of the two differences. The sign of each comes from bit 14 on the linear road (the
// host's codes there are 15-bit), from the sign bit otherwise.
inline ChromaPair CrossCouple(const RenderContext& ctx, ChromaPair k, bool bit14Signs) {
  const int32_t kA = ctx.skewA / 16, kB = ctx.skewB / 16, kC = ctx.skewC / 16, kD = ctx.skewD / 16;
  const bool s1 = bit14Signs ? ((k.c1 >> 14) & 1) != 0 : k.c1 < 0;
  const bool s2 = bit14Signs ? ((k.c2 >> 14) & 1) != 0 : k.c2 < 0;
  const int32_t u1 = (s1 ? kB + kD : kD) * k.c1;
  const int32_t u2 = (s2 ? kA + kC : kC) * k.c2;
  auto round9 = [](int32_t u) { return (u + (u < 0 ? 255 : 256)) >> 9; };
  return {Clamp(k.c1 + round9(u2), -32768, 32767), Clamp(k.c2 + round9(u1), -32768, 32767)};
}

// Luminance lowered where the colour differences exceed their thresholds; index selects the table row.
inline int32_t ReduceLuma(const RenderContext& ctx, int32_t l, ChromaPair k, int32_t index) {
  if (ctx.lumaReduceEnable != 1) return l;
  const int32_t j = Clamp(index, 0, 255);
  const int32_t e1 = std::max(k.c1 - ctx.lumaReduceThr1, 0);
  const int32_t e2 = std::max(k.c2 - ctx.lumaReduceThr2, 0);
  l = l - ((e1 * ctx.lumaReduceTab1[j]) >> 10) - ((e2 * ctx.lumaReduceTab2[j]) >> 10);
  return std::max(l, 0);
}

}  // namespace xel::render
