/*
 * Turns a render context into what the row kernels read: the caps on a pixel's values, and the
 * road of channel factors, divisors and scale ratio. The caps start as the host's; for a
 * falloff-adjusted pixel, the gain from FalloffGain goes with them into FalloffLimits, which
 * builds a new set and leaves the host's unchanged. Nothing is kept between calls.
 */
#include "render/working_scale.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {
namespace {

constexpr int kFalloffEntries = 14000;
constexpr double kFalloffHeightMm = 21.635;  // the image height the gain table spans
constexpr double kFalloffScale = 4095.0;

}  // namespace

WorkingLimits HostLimits(const RenderContext& ctx) {
  return {ctx.inputLimit,
          ctx.scaledLimit,
          {ctx.matrixLimitR, ctx.matrixLimitG, ctx.matrixLimitB},
          {ctx.levelLimitR, ctx.levelLimitG, ctx.levelLimitB},
          ctx.outLimit};
}

double FalloffGain(const RenderContext& ctx, int x, int y) {
  if (ctx.falloffGainTable == nullptr) return 1.0;
  const double px = x + ctx.centreX2 + ctx.centreX1;
  const double py = y + ctx.centreY2 + ctx.centreY1;
  // Distance in pixels becomes an image height, then a table position: a height of 21.635 mm falls
  // on entry 4095, twice that on entry 8190.
  const double r = std::sqrt(px * px + py * py) * ctx.pitchNum / ctx.pitchDen / kFalloffHeightMm * kFalloffScale;
  int i = TruncateToInt32(r);
  double f = r - std::floor(r);
  // Entry i + 1 is read below, so i stops at 13998, where f = 1 selects entry 13999 alone.
  // Positions under 1 take entry 0 without interpolation.
  if (i >= kFalloffEntries - 1) {
    i = kFalloffEntries - 2;
    f = 1.0;
  } else if (i <= 0) {
    i = 0;
    f = 0.0;
  }
  const int32_t* table = ctx.falloffGainTable;
  const double gain = table[i] / 1e6 * (1.0 - f) + table[i + 1] / 1e6 * f;
  return gain > 0.0 ? gain : 1.0;
}

WorkingLimits FalloffLimits(const RenderContext& ctx, const WorkingLimits& host, double gain) {
  const int32_t m = ctx.falloffMix;
  const int64_t codeCap = static_cast<int64_t>(ctx.codeLimit) - 1;
  // With limit 16000, gain 0.5 and m = 512 this is (32000.5 x 512 + 16000 x 512) / 1024, truncated
  // to 24000. At m = 0 the limit comes back unchanged.
  auto adjust = [&](int64_t limit, double keptPart) {
    return TruncateToInt64(((limit / gain + 0.5) * m + keptPart) / 1024);
  };
  auto adjust64 = [&](int64_t limit) {
    const int64_t kept = static_cast<int64_t>(static_cast<uint64_t>(limit) * static_cast<uint64_t>(int64_t{1024} - m));
    return std::min(adjust(limit, static_cast<double>(kept)), codeCap);
  };
  WorkingLimits out;
  const int32_t keptInput = host.inputLimit * (1024 - m);
  out.inputLimit = static_cast<int32_t>(std::min<int64_t>(adjust(host.inputLimit, keptInput), 32767));
  out.scaledLimit = adjust64(host.scaledLimit);
  for (int c = 0; c < 3; ++c) {
    out.matrixLimit[c] = adjust64(host.matrixLimit[c]);
    out.levelLimit[c] = adjust64(host.levelLimit[c]);
  }
  out.outLimit = adjust64(host.outLimit);
  return out;
}

ScaleRatio ScaleRatio::Dividing(const RenderContext& ctx) { return {ctx.scaleNum, Divisor::Of(ctx.scaleDen), -1}; }

ScaleRatio ScaleRatio::Shifting(const RenderContext& ctx) {
  // A shift of -1 makes Apply divide. The two differ below zero: -1500 over 1024 shifts to -2 but
  // divides to -1.
  return {ctx.scaleNum, Divisor::Of(ctx.scaleDen), ctx.scaleDen == 1024 ? 10 : ctx.scaleDen == 512 ? 9 : -1};
}

namespace {

WorkingScaleRoad RoadOf(const RenderContext& ctx, ChannelScale mode, ScaleRatio ratio) {
  // In the 1024 mode the record's own divisors have no effect.
  auto divisor = [&](int32_t div) { return Divisor::Of(mode == ChannelScale::kMultiplier1024 ? 1024 : div); };
  return {mode, {ctx.mulR, ctx.mulG, ctx.mulB}, {divisor(ctx.divR), divisor(ctx.divG), divisor(ctx.divB)}, ratio};
}

ChannelScale RatioIfEnabled(const RenderContext& ctx) {
  return ctx.channelScaleEnable != 0 ? ChannelScale::kRatio : ChannelScale::kNone;
}

}  // namespace

WorkingScaleRoad WorkingScaleRoad::Full(const RenderContext& ctx) {
  // Input scale mode 1 wins over channelScaleEnable, which then is not consulted.
  const ChannelScale mode = ctx.inputScaleMode == 1 ? ChannelScale::kMultiplier1024 : RatioIfEnabled(ctx);
  return RoadOf(ctx, mode, ScaleRatio::Dividing(ctx));
}

WorkingScaleRoad WorkingScaleRoad::Integer(const RenderContext& ctx) {
  return RoadOf(ctx, RatioIfEnabled(ctx), ScaleRatio::Shifting(ctx));
}

}  // namespace xel::render
