#include <cstdint>
#include <initializer_list>

#include "core/row_bands.h"
#include "core/rows.h"
#include "render/recombine.h"
#include "render/render.h"
#include "render/rgb_kernel.h"
#include "render/working_scale.h"

namespace xel::render {
namespace {

const RenderParams kDefaultParams = [] {
  RenderParams p{};
  p.matYccToRgb1[0] = 1.0;
  return p;
}();

bool AnyNull(std::initializer_list<const void*> pointers) {
  for (const void* p : pointers)
    if (p == nullptr) return true;
  return false;
}

// A zero among the words the kernel's working scale divides by: the ratio's denominator where it does not
// shift, the channels' divisors where the road takes their ratios.
bool DivisorsMissing(const RenderContext& ctx, const WorkingScaleRoad& road) {
  const bool channels = road.mode == ChannelScale::kRatio && (ctx.divR == 0 || ctx.divG == 0 || ctx.divB == 0);
  return (road.ratio.shift < 0 && ctx.scaleDen == 0) || channels;
}

// Codes lie below codeLimit and matrix results within 1 - codeLimit .. codeLimit - 1: a limit below 1 leaves
// no code at all, and its negation would overflow at the bottom of the range.
bool CodeLimitEmpty(const RenderContext& ctx) { return ctx.codeLimit < 1; }

// The saturation tables; satTableNeg only where it does not stand for satTablePos.
bool SaturationTablesMissing(const RenderContext& ctx) {
  const bool negSeparate = ctx.satTableNeg != ctx.satTableMark;
  return AnyNull({ctx.satTableBySat, ctx.satTablePos, ctx.satTableGb}) || (negSeparate && ctx.satTableNeg == nullptr);
}

bool ReductionTablesMissing(const RenderContext& ctx) {
  return ctx.lumaReduceEnable == 1 && AnyNull({ctx.lumaReduceTab1, ctx.lumaReduceTab2});
}

Status CheckRgbFull(const RenderContext& ctx, const RenderParams& p) {
  const int32_t t = p.testPoint;
  const bool linear = p.linearOut1 == 1 && p.linearOut2 == 1;
  const bool full = RunsFullChain(t);
  const bool missing = DivisorsMissing(ctx, WorkingScaleRoad::Full(ctx)) || CodeLimitEmpty(ctx) ||
                       (!StopsBeforeSaturationGain(t) && SaturationTablesMissing(ctx)) ||
                       (!StopsBeforeMagnitudeGain(t) && ctx.chromaMagGain == nullptr) ||
                       (!StopsBeforeLumaReduction(t) && ReductionTablesMissing(ctx)) ||
                       (!StopsBeforeSecondSource(t) && AnyNull({ctx.mid0, ctx.mid1, ctx.mid2})) ||
                       (full && !linear && AnyNull({ctx.hdrBlock, ctx.decodeTable, ctx.encodeTable})) ||
                       (full && p.pqOutput != 0 && !(p.peakLuminance > 0.0));
  return missing ? Status::kInvalidArgument : Status::kOk;
}

Status CheckRgbFixed(const RenderContext& ctx) {
  const bool missing = DivisorsMissing(ctx, WorkingScaleRoad::Integer(ctx)) || CodeLimitEmpty(ctx) ||
                       SaturationTablesMissing(ctx) || ReductionTablesMissing(ctx) ||
                       AnyNull({ctx.mid0, ctx.mid1, ctx.mid2});
  return missing ? Status::kInvalidArgument : Status::kOk;
}

RenderBand BandOf(const RenderContext& ctx, const RenderParams& params, uint64_t packedSize) {
  const int width = static_cast<int32_t>(static_cast<uint32_t>(packedSize));
  const int height = static_cast<int32_t>(static_cast<uint32_t>(packedSize >> 32));
  return {ctx, params, PlanesOf(ctx, width, height), width, height};
}

template <class T>
PlaneView<T> ViewOf(T* data, int32_t strideBytes, int width, int height) {
  if (data == nullptr || width <= 0 || height <= 0) return {};
  return PlaneView<T>(data, static_cast<size_t>(width), static_cast<size_t>(height), strideBytes / int32_t{sizeof(T)});
}

bool WholeSamples(const void* plane, int32_t strideBytes) { return plane == nullptr || strideBytes % 2 == 0; }

}  // namespace

// The output, intermediate and difference planes share outStride; only the full kernel adds lumaAddPlane.
bool RgbSampleStrides(const RenderContext& ctx) {
  return WholeSamples(ctx.inR, ctx.inStride) && WholeSamples(ctx.out0, ctx.outStride) &&
         WholeSamples(ctx.gainPlane, ctx.gainStride) &&
         (ctx.fixedPointKernel != 0 || WholeSamples(ctx.lumaAddPlane, ctx.lumaAddStride));
}

bool YccSampleStrides(const RenderContext& ctx) {
  return WholeSamples(ctx.inR, ctx.inStride) && WholeSamples(ctx.mid0, ctx.outStride) &&
         WholeSamples(ctx.inLuma, ctx.lumaStride);
}

RenderPlanes PlanesOf(const RenderContext& ctx, int width, int height) {
  auto view = [&](auto* data, int32_t stride) { return ViewOf(data, stride, width, height); };
  return {view(ctx.inR, ctx.inStride),         view(ctx.inG, ctx.inStride),
          view(ctx.inB, ctx.inStride),         view(ctx.inLuma, ctx.lumaStride),
          view(ctx.gainPlane, ctx.gainStride), view(ctx.lumaAddPlane, ctx.lumaAddStride),
          view(ctx.mid0, ctx.outStride),       view(ctx.mid1, ctx.outStride),
          view(ctx.mid2, ctx.outStride),       view(ctx.diffPlane, ctx.outStride),
          view(ctx.out0, ctx.outStride),       view(ctx.out1, ctx.outStride),
          view(ctx.out2, ctx.outStride)};
}

// Every row of the picture in runs of rows that the threads started for the call take as each finishes its
// last, each run a kernel call over all the columns of its rows. Each run takes the rows left divided by
// twice the threads, down to single rows at the end: few runs, long ones first, and the threads end within
// about a row of each other. No pixel depends on another's row, so a thread that is held up delays only its
// own run, where even bands would wait for the slowest. The host calls a renderer by itself, often once a
// block of rows, and nothing may outlive the call: threads started for it cost less than a pool made for it
// and stopped after it.
//
// The calling thread starts the others one after another, each start taking about as long as rendering
// startPixels pixels, and every thread renders from the moment it starts. n threads then finish W pixels in
// about W / n + startPixels (n - 1) / 2 pixels' time, which is least for the largest n with n^2 startPixels
// <= 2 W: a call of a few rows starts fewer threads, or none, and a large one as many as the host allows.
CallRuns RunsOf(const RenderBand& band, int startPixels) {
  const int64_t pixels = int64_t{band.width} * band.height;
  const int allowed = GetParallelRowsExThreadCount();
  int threads = 1;
  while (threads < allowed && int64_t{threads + 1} * (threads + 1) * startPixels <= 2 * pixels) ++threads;
  return {0, band.height, static_cast<size_t>(band.width), 1, threads, /*shrinking=*/true};
}

const RenderParams& DefaultRenderParams() { return kDefaultParams; }

Status RenderRowsRgb(const RenderContext* ctx, uint64_t packedSize) {
  if (ctx == nullptr || AnyNull({ctx->inR, ctx->inG, ctx->inB, ctx->out0, ctx->out1, ctx->out2}) ||
      !RgbSampleStrides(*ctx))
    return Status::kInvalidArgument;
  // Without its tone tables no band can render: every band fails, whatever the thread count.
  if (AnyNull({ctx->toneTableA, ctx->toneTableB, ctx->toneTableC})) return Status::kCancelled;
  const RenderParams& params = ctx->params != nullptr ? *ctx->params : kDefaultParams;
  const bool fixed = ctx->fixedPointKernel != 0;
  if (const Status s = fixed ? CheckRgbFixed(*ctx) : CheckRgbFull(*ctx, params); !IsOk(s)) return s;
  const RenderBand band = BandOf(*ctx, params, packedSize);
  if (fixed)
    RenderRgbFixedRows(band);
  else
    RenderRgbRows(band);
  return Status::kOk;
}

Status RenderRowsYcc(const RenderContext* ctx, uint64_t packedSize) {
  if (ctx == nullptr) return Status::kInvalidArgument;
  if (ctx->params == nullptr) return Status::kOk;
  const bool fixed = ctx->fixedPointKernel != 0;
  const WorkingScaleRoad road = fixed ? WorkingScaleRoad::Integer(*ctx) : WorkingScaleRoad::Full(*ctx);
  if (AnyNull({ctx->inR, ctx->inG, ctx->inB, ctx->inLuma, ctx->mid0, ctx->mid1, ctx->mid2}) ||
      !YccSampleStrides(*ctx) || CodeLimitEmpty(*ctx) || DivisorsMissing(*ctx, road))
    return Status::kInvalidArgument;
  const RenderBand band = BandOf(*ctx, *ctx->params, packedSize);
  if (fixed)
    RecombineFixedRows(band);
  else
    RecombineRows(band);
  return Status::kOk;
}

}  // namespace xel::render
