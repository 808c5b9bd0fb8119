// The working scale of the rendering kernels: input samples doubled, scaled per channel and by the
// context's scale ratio under its caps; and the light-falloff rule, which raises those caps toward the
// image corners by the lens's falloff gain at the pixel's height in the image.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/fixed_point.h"

#include "render/render_records.h"

namespace xel::render {

// The caps a pixel is held to: the host's values, or the falloff-adjusted ones at its position.
struct WorkingLimits {
  int32_t inputLimit;
  int64_t scaledLimit;
  int64_t matrixLimit[3];
  int64_t levelLimit[3];
  int64_t outLimit;
};

WorkingLimits HostLimits(const RenderContext& ctx);

// The falloff gain at (x, y): the gain table over the image height, linearly interpolated. A missing table
// or a gain of 0 or less counts as 1.
double FalloffGain(const RenderContext& ctx, int x, int y);

// Each limit L moves toward L / gain by falloffMix / 1024; the input cap stays within 32767 and the
// others below codeLimit.
WorkingLimits FalloffLimits(const RenderContext& ctx, const WorkingLimits& host, double gain);

struct Rgb32 {
  int32_t v[3];
};

// Which per-channel step the kernels take before the scale ratio.
enum class ChannelScale { kNone, kMultiplier1024, kRatio };
ChannelScale ChosenChannelScale(const RenderContext& ctx);

// value x mul / 1024 or x mul / div for one channel (0 R, 1 G, 2 B), 32-bit.
inline int32_t ScaleChannel(const RenderContext& ctx, ChannelScale mode, int channel, int32_t value) {
  // The multipliers lie R, B, G in the record; the kernels take them by channel.
  const int32_t mul = channel == 0 ? ctx.mulR : channel == 1 ? ctx.mulG : ctx.mulB;
  if (mode == ChannelScale::kMultiplier1024) return WrapMul(value, mul) / 1024;
  const int32_t div = channel == 0 ? ctx.divR : channel == 1 ? ctx.divG : ctx.divB;
  return WrapDiv(WrapMul(value, mul), div);
}

// The whole working-scale step of the full kernels on raw samples (doubled here), capped at scaledLimit.
// Inline, so that the kernels compiled for AVX2 take it with them; products wrap as the host's words do.
inline Rgb32 WorkingScale(const RenderContext& ctx, ChannelScale mode, const WorkingLimits& limits,
                          const int32_t raw[3]) {
  Rgb32 out;
  for (int c = 0; c < 3; ++c) {
    int32_t v = 2 * raw[c];
    if (mode != ChannelScale::kNone) v = std::min(ScaleChannel(ctx, mode, c, v), limits.inputLimit);
    v = WrapDiv(WrapMul(v, ctx.scaleNum), ctx.scaleDen);
    out.v[c] = static_cast<int32_t>(std::min<int64_t>(v, limits.scaledLimit));
  }
  return out;
}

// The scale ratio of the integer kernels: a shift for 1024 and 512, else a division.
struct ScaleRatio {
  int32_t num, den;
  int shift;  // 10, 9, or -1 to divide

  int32_t Apply(int32_t v) const;
};
ScaleRatio IntegerScaleRatio(const RenderContext& ctx);

}  // namespace xel::render
