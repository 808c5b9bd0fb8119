// Entry 2. The full kernel takes both the old RGB and the recombined RGB to the working scale, measures
// how far the recombination moved each channel (optionally compressed by the host's tables), and writes
// a weighted squared difference; with all three weights set it keeps the old RGB and hands on only that
// difference.
#include "render/recombine.h"

#include <algorithm>
#include <cstdlib>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "render/rgb_stages.h"

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {
namespace {

constexpr int kDiffEntries = 16384;

// A difference through the compression tables: positive ones by diffTablePos, the others negated by
// diffTableNeg.
int32_t Compress(const RenderContext& ctx, int32_t d) {
  if (ctx.diffTablePos == nullptr || ctx.diffTableNeg == nullptr) return d;
  const int32_t index = Narrow(std::min<int64_t>(Magnitude(d), kDiffEntries - 1));
  return d > 0 ? ctx.diffTablePos[index] : -ctx.diffTableNeg[index];
}

}  // namespace

void Recombine(int32_t r, int32_t g, int32_t b, int32_t luma, int32_t out[3]) {
  const int32_t cb = (2048 * b - 1356 * g - 691 * r) / 4096;
  const int32_t cr = (2048 * r - 1714 * g - 333 * b) / 4096;
  out[0] = std::min(((2 * (2871 * cr + 2048 * luma - cb) + 2048) / 4096) * 2, 65535);
  out[1] = std::min(((4098 * luma - 2925 * cr - 1412 * cb + 2048) / 4096) * 2, 65535);
  out[2] = std::min(((4095 * luma + 7254 * cb + 2048) / 4096) * 2, 65535);
}

namespace {

// The recombined RGB of a span, as Recombine.
void RecombineRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* luma, int count,
                  SpanRows<int32_t>& out) {
  for (int i = 0; i < count; ++i) {
    int32_t v[3];
    Recombine(r[i], g[i], b[i], luma[i], v);
    out[0][i] = v[0], out[1][i] = v[1], out[2][i] = v[2];
  }
}

// Pixels of each kernel rendered on one thread in the time the calling thread takes to start another
// (some 30 microseconds on an idle machine, about twice that with each new thread's first reads), from the
// one-thread rows: some 6 ns a pixel.
constexpr int kRecombineStartPixels = 10000;

// The kernel's set-up for a call, made once and read by every run.
struct RecombineSetUp {
  const RenderBand& band;
  WorkingScaleRoad road;
  WorkingLimits hostLimits;
  bool keepOld, compress;
  Divisor diffDivisor;
  bool perPixelLimits;

  static RecombineSetUp Of(const RenderBand& band) {
    const RenderContext& ctx = band.ctx;
    const RenderParams& p = band.params;
    return {band,
            WorkingScaleRoad::Full(ctx),
            HostLimits(ctx),
            p.diffDivisor != 0 && p.diffWeight[0] != 0 && p.diffWeight[1] != 0 && p.diffWeight[2] != 0,
            ctx.diffTablePos != nullptr && ctx.diffTableNeg != nullptr,
            Divisor::Of(p.diffDivisor),
            ctx.falloffMix != 0};
  }
};

void RecombineRun(const RecombineSetUp& setUp, RowRange rows) {
  const RenderBand& band = setUp.band;
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  // Copies of the set-up's few words, which the compiler then keeps in registers across the stores to the
  // rows.
  const WorkingScaleRoad road = setUp.road;
  const WorkingLimits hostLimits = setUp.hostLimits;
  const bool keepOld = setUp.keepOld, compress = setUp.compress, perPixelLimits = setUp.perPixelLimits;
  const Divisor diffDivisor = setUp.diffDivisor;

  SpanLimits limits;
  if (!perPixelLimits)
    for (int i = 0; i < kSpan; ++i) limits.Set(i, hostLimits);
  SpanRows<int32_t> old, fresh;
  int32_t weighted[kSpan];
  const RenderPlanes& planes = band.planes;
  for (int y = rows.first; y < rows.end; ++y)
    for (int x0 = 0; x0 < band.width; x0 += kSpan) {
      const int n = std::min(kSpan, band.width - x0);
      const uint16_t* in[3] = {planes.inR.row(y) + x0, planes.inG.row(y) + x0, planes.inB.row(y) + x0};
      if (perPixelLimits)
        for (int i = 0; i < n; ++i) limits.Set(i, FalloffLimits(ctx, hostLimits, FalloffGain(ctx, x0 + i, y)));
      WorkingScaleRows(road, in, limits, n, old);

      RecombineRow(in[0], in[1], in[2], planes.inLuma.row(y) + x0, n, fresh);
      for (int c = 0; c < 3; ++c) {
        int32_t* v = fresh[c];
        if (road.mode != ChannelScale::kNone)
          for (int i = 0; i < n; ++i) v[i] = limits.out.Apply(i, std::max(road.Channel(c, v[i]), 0));
        for (int i = 0; i < n; ++i) {
          int32_t scaled = road.ratio.Apply(v[i]);
          if (scaled >= ctx.codeLimit) scaled = ctx.codeLimit - 1;
          v[i] = limits.out.Apply(i, std::max(scaled, 0));
        }
      }

      // The weighted difference, summed B, G, R.
      std::fill_n(weighted, n, 0);
      if (p.diffDivisor != 0)
        for (int c = 2; c >= 0; --c)
          for (int i = 0; i < n; ++i) {
            const int32_t d = (fresh[c][i] - old[c][i]) >> 1;
            weighted[i] += (compress ? Compress(ctx, d) : d) * d * p.diffWeight[c];
          }

      const SpanRows<int32_t>& written = keepOld ? old : fresh;
      for (int c = 0; c < 3; ++c) {
        uint16_t* mid = (c == 0 ? planes.mid0 : c == 1 ? planes.mid1 : planes.mid2).row(y) + x0;
        for (int i = 0; i < n; ++i) mid[i] = static_cast<uint16_t>(written[c][i]);
      }
      if (!planes.diff.empty()) {
        int16_t* diff = planes.diff.row(y) + x0;
        for (int i = 0; i < n; ++i)
          diff[i] = static_cast<int16_t>(Clamp(diffDivisor.Apply(weighted[i]), -16384, 16383));
      }
    }
}

struct RecombineFixedSetUp {
  const RenderBand& band;
  WorkingScaleRoad road;  // multiplier over divisor per channel, and the ratio
};

void RecombineFixedRun(const RecombineFixedSetUp& setUp, RowRange rows) {
  const RenderBand& band = setUp.band;
  const RenderContext& ctx = band.ctx;
  const WorkingScaleRoad road = setUp.road;
  const RenderPlanes& planes = band.planes;
  for (int y = rows.first; y < rows.end; ++y) {
    const uint16_t* inR = planes.inR.row(y);
    const uint16_t* inG = planes.inG.row(y);
    const uint16_t* inB = planes.inB.row(y);
    const uint16_t* luma = planes.inLuma.row(y);
    uint16_t* mid[3] = {planes.mid0.row(y), planes.mid1.row(y), planes.mid2.row(y)};
    for (int x = 0; x < band.width; ++x) {
      int32_t v[3];
      Recombine(inR[x], inG[x], inB[x], luma[x], v);
      for (int c = 0; c < 3; ++c) {
        if (road.mode != ChannelScale::kNone) v[c] = Narrow(Clamp64(road.Channel(c, v[c]), 0, ctx.outLimit));
        mid[c][x] = static_cast<uint16_t>(Clamp64(road.ratio.Apply(v[c]), 0, ctx.outLimit));
      }
    }
  }
}

}  // namespace

// Each run compiled twice, once for AVX2.
void RecombineRows(const RenderBand& band) {
  const RecombineSetUp setUp = RecombineSetUp::Of(band);
  RenderInRuns(band, kRecombineStartPixels, [&](RowRange rows) { RecombineRun(setUp, rows); });
}

// Each run compiled twice, once for AVX2.
void RecombineFixedRows(const RenderBand& band) {
  const RecombineFixedSetUp setUp{band, WorkingScaleRoad::Integer(band.ctx)};
  RenderInRuns(band, kRecombineStartPixels, [&](RowRange rows) { RecombineFixedRun(setUp, rows); });
}

}  // namespace xel::render
