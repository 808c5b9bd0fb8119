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

void Recombine(int32_t r, int32_t g, int32_t b, int32_t y, int32_t out[3]) {
  const int32_t cb = (2048 * b - 1356 * g - 691 * r) / 4096;
  const int32_t cr = (2048 * r - 1714 * g - 333 * b) / 4096;
  out[0] = std::min(((2 * (2871 * cr + 2048 * y - cb) + 2048) / 4096) * 2, 65535);
  out[1] = std::min(((4098 * y - 2925 * cr - 1412 * cb + 2048) / 4096) * 2, 65535);
  out[2] = std::min(((4095 * y + 7254 * cb + 2048) / 4096) * 2, 65535);
}

static void RecombineBandBody(const RenderBand& band, const RowBandJobEx& job) {
  const RenderContext& ctx = band.ctx;
  const RenderParams& p = band.params;
  const ChannelScale channelScale = ChosenChannelScale(ctx);
  const WorkingLimits hostLimits = HostLimits(ctx);
  const bool keepOld = p.diffDivisor != 0 && p.diffWeight[0] != 0 && p.diffWeight[1] != 0 && p.diffWeight[2] != 0;

  const RenderPlanes& planes = band.planes;
  for (int y = job.y0; y < job.y1; ++y) {
    const uint16_t* inR = planes.inR.row(y);
    const uint16_t* inG = planes.inG.row(y);
    const uint16_t* inB = planes.inB.row(y);
    const uint16_t* luma = planes.inLuma.row(y);
    uint16_t* mid[3] = {planes.mid0.row(y), planes.mid1.row(y), planes.mid2.row(y)};
    int16_t* diff = planes.diff.empty() ? nullptr : planes.diff.row(y);

    for (int x = job.x0; x < job.x1; ++x) {
      const WorkingLimits limits =
          ctx.falloffMix != 0 ? FalloffLimits(ctx, hostLimits, FalloffGain(ctx, x, y)) : hostLimits;
      const int32_t raw[3] = {inR[x], inG[x], inB[x]};
      const Rgb32 old = WorkingScale(ctx, channelScale, limits, raw);

      int32_t recombined[3];
      Recombine(raw[0], raw[1], raw[2], luma[x], recombined);
      int32_t fresh[3];
      for (int c = 0; c < 3; ++c) {
        int32_t v = recombined[c];
        if (channelScale != ChannelScale::kNone)
          v = Narrow(Clamp64(ScaleChannel(ctx, channelScale, c, v), 0, limits.outLimit));
        v = WrapDiv(v * ctx.scaleNum, ctx.scaleDen);
        if (v >= ctx.codeLimit) v = ctx.codeLimit - 1;
        fresh[c] = Narrow(Clamp64(v, 0, limits.outLimit));
      }

      int32_t e = 0;
      if (p.diffDivisor != 0) {
        int32_t weighted = 0;
        for (int c = 2; c >= 0; --c) {  // B, G, R
          const int32_t d = (fresh[c] - old.v[c]) >> 1;
          weighted += Compress(ctx, d) * d * p.diffWeight[c];
        }
        e = WrapDiv(weighted, p.diffDivisor);
      }
      const int32_t* written = keepOld ? old.v : fresh;
      for (int c = 0; c < 3; ++c) mid[c][x] = static_cast<uint16_t>(written[c]);
      if (diff != nullptr) diff[x] = static_cast<int16_t>(Clamp(e, -16384, 16383));
    }
  }
}

static void RecombineFixedBandBody(const RenderBand& band, const RowBandJobEx& job) {
  const RenderContext& ctx = band.ctx;
  const ScaleRatio ratio = IntegerScaleRatio(ctx);
  const RenderPlanes& planes = band.planes;
  for (int y = job.y0; y < job.y1; ++y) {
    const uint16_t* inR = planes.inR.row(y);
    const uint16_t* inG = planes.inG.row(y);
    const uint16_t* inB = planes.inB.row(y);
    const uint16_t* luma = planes.inLuma.row(y);
    uint16_t* mid[3] = {planes.mid0.row(y), planes.mid1.row(y), planes.mid2.row(y)};
    for (int x = job.x0; x < job.x1; ++x) {
      int32_t v[3];
      Recombine(inR[x], inG[x], inB[x], luma[x], v);
      for (int c = 0; c < 3; ++c) {
        if (ctx.channelScaleEnable != 0)
          v[c] = Narrow(Clamp64(ScaleChannel(ctx, ChannelScale::kRatio, c, v[c]), 0, ctx.outLimit));
        mid[c][x] = static_cast<uint16_t>(Clamp64(ratio.Apply(v[c]), 0, ctx.outLimit));
      }
    }
  }
}

// Compiled twice, once for AVX2.
void RecombineBand(const RenderBand& band, const RowBandJobEx& job) {
  Vectorised([&] { RecombineBandBody(band, job); });
}

// Compiled twice, once for AVX2.
void RecombineFixedBand(const RenderBand& band, const RowBandJobEx& job) {
  Vectorised([&] { RecombineFixedBandBody(band, job); });
}

}  // namespace xel::render
