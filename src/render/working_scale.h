// The working scale of the rendering kernels: input samples doubled, scaled per channel and by the
// context's scale ratio under its caps; and the light-falloff rule, which raises those caps toward the
// image corners by the lens's falloff gain at the pixel's height in the image.
#pragma once

#include <algorithm>
#include <cmath>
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

// Truncating division by a word fixed for the whole call, as the host's 32-bit words divide: x / 0 gives 0
// and INT32_MIN / -1 wraps. The quotient is taken in doubles by the divisor's magnitude: for 32-bit words
// that quotient is exact to within far less than its distance to the next integer (at least 1 / |d|), so
// its truncation is the integer quotient, and the division runs four or eight lanes at a time.
struct Divisor {
  double magnitude;  // |d|, or 1 for d = 0
  int32_t sign;      // -1 when d < 0: the quotient is negated, wrapping
  int32_t keep;      // 0 when d = 0: the quotient is dropped

  static Divisor Of(int32_t d) {
    const double m = d < 0 ? -static_cast<double>(d) : static_cast<double>(d);
    return {d == 0 ? 1.0 : m, d < 0 ? -1 : 0, d == 0 ? 0 : -1};
  }
  int32_t Apply(int32_t a) const {
    const int32_t q = static_cast<int32_t>(static_cast<double>(a) / magnitude);
    return WrapSub(q ^ sign, sign) & keep;
  }
};

// The same truncating division where the divisor differs from sample to sample: a / 0 gives 0 and
// INT32_MIN / -1 wraps, free of branches so that rows of it widen.
inline int32_t Quotient(int32_t a, int32_t b) {
  const double magnitude = std::fabs(static_cast<double>(b + static_cast<int32_t>(b == 0)));
  const int32_t q = static_cast<int32_t>(static_cast<double>(a) / magnitude);
  const int32_t sign = b >> 31, keep = -static_cast<int32_t>(b != 0);
  return WrapSub(q ^ sign, sign) & keep;
}

struct Rgb32 {
  int32_t v[3];
};

// The working scale's ratio, value x scaleNum / scaleDen, decoded once per call. The full kernels divide;
// the integer kernels shift for 1024 and 512 (rounding negative products down, where the division
// truncates them toward zero) and divide by any other denominator.
struct ScaleRatio {
  int32_t num;
  Divisor den;
  int shift;  // 10 or 9 where the integer kernels shift, -1 where the ratio divides

  static ScaleRatio Dividing(const RenderContext& ctx);
  static ScaleRatio Shifting(const RenderContext& ctx);
  int32_t Apply(int32_t v) const {
    const int32_t product = WrapMul(num, v);
    return shift < 0 ? den.Apply(product) : product >> shift;
  }
};

// Which per-channel step the kernels take before the scale ratio.
enum class ChannelScale { kNone, kMultiplier1024, kRatio };

// The working scale's factors and divisors, decoded once per call.
struct WorkingScaleRoad {
  ChannelScale mode;
  int32_t mul[3];      // by channel R, G, B
  Divisor channel[3];  // 1024, or the channel's divisor
  ScaleRatio ratio;

  // The full kernels': the input scale mode may take the multipliers over 1024, and the ratio divides.
  static WorkingScaleRoad Full(const RenderContext& ctx);
  // The integer kernels': the multipliers over the channels' divisors where channel scaling is on, and the
  // ratio shifts where it can.
  static WorkingScaleRoad Integer(const RenderContext& ctx);
  // value x mul / 1024 or x mul / div for channel c (0 R, 1 G, 2 B), 32-bit. The multipliers lie R, B, G in
  // the record; the road holds them by channel.
  int32_t Channel(int c, int32_t v) const { return channel[c].Apply(WrapMul(v, mul[c])); }
};

// Pixels taken through each row stage at a time: a span's rows stay in the first-level cache.
constexpr int kSpan = 128;

// Three rows of a span, one a channel (R, G, B, or a luminance and two colour differences).
template <class T>
using SpanRows = T[3][kSpan];

// A 64-bit cap of a span's 32-bit values as two 32-bit bounds a pixel: the value the 64-bit minimum leaves
// in 32 bits, min(v, cap) narrowed, is min(max(v, floor), ceiling) for every 32-bit v (ceiling the cap held
// to the 32-bit range; a cap below that range gives its low word whatever v is, so floor and ceiling are
// both that word). The lanes then compare 32-bit words rather than 64-bit ones.
struct CapRow {
  int32_t floor[kSpan], ceiling[kSpan];

  void Set(int i, int64_t cap) {
    const bool below = cap < INT32_MIN;
    ceiling[i] = below ? static_cast<int32_t>(cap) : static_cast<int32_t>(std::min<int64_t>(cap, INT32_MAX));
    floor[i] = below ? ceiling[i] : INT32_MIN;
  }
  int32_t Apply(int i, int32_t v) const { return std::min(std::max(v, floor[i]), ceiling[i]); }
};

// The caps of each pixel of a span: the host's values, or the falloff-adjusted ones at each position.
struct SpanLimits {
  int32_t input[kSpan];
  CapRow scaled;
  CapRow matrix[3];
  int64_t level[3][kSpan];
  CapRow out;

  void Set(int i, const WorkingLimits& l) {
    input[i] = l.inputLimit;
    scaled.Set(i, l.scaledLimit), out.Set(i, l.outLimit);
    for (int c = 0; c < 3; ++c) matrix[c].Set(i, l.matrixLimit[c]), level[c][i] = l.levelLimit[c];
  }
};

// One channel of a span on the working scale: samples doubled, scaled per channel under inputLimit, by the
// scale ratio, then capped at scaledLimit.
inline void WorkingScaleRow(const WorkingScaleRoad& road, int c, const uint16_t* raw, const SpanLimits& limits,
                            int count, int32_t* out) {
  for (int i = 0; i < count; ++i) {
    int32_t v = 2 * raw[i];
    if (road.mode != ChannelScale::kNone) v = std::min(road.Channel(c, v), limits.input[i]);
    out[i] = limits.scaled.Apply(i, road.ratio.Apply(v));
  }
}

// The three channels of a span.
inline void WorkingScaleRows(const WorkingScaleRoad& road, const uint16_t* const raw[3], const SpanLimits& limits,
                             int count, SpanRows<int32_t>& out) {
  for (int c = 0; c < 3; ++c) WorkingScaleRow(road, c, raw[c], limits, count, out[c]);
}

}  // namespace xel::render
