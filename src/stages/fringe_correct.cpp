// The fringe filter: half planes, one fringe map per corrected channel, then the full-resolution
// correction. Where a map marks a fringe, B or R is lowered by the amount it exceeds its limit, capped by
// an allowance that grows with the local gradients, and weighted by the map.
#include <algorithm>
#include <cstdlib>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "stages/fringe_internal.h"

namespace xel::stages {
namespace {

struct ChannelCorrection {
  const FringeParams& params;
  const FringeMap& map;
  const Buffer<int32_t>& ratios;
  int channel;  // 0 for B, 2 for R
};

// The picture the filter works on: the channels it reads and the two it writes. With wholeRows every
// destination row takes the source's samples before its own are lowered; otherwise the destination holds a
// copy of the source already and only lowered samples are stored.
struct FringePicture {
  std::array<ChannelView<const uint16_t>, 3> source;  // B, G, R
  std::array<ChannelView<uint16_t>, 2> destination;   // B, R
  size_t width = 0, height = 0;
  bool wholeRows = false;
  std::array<PlaneCopy, 2> unchanged{};  // copied row by row beside B and R
  // Every channel a plane of its own, so that a stretch's samples lie side by side.
  bool UnitSteps() const { return source[0].step == 1 && source[1].step == 1 && source[2].step == 1; }
};

struct CorrectionContext {
  const FringePicture& picture;
  const std::array<int32_t, 256>& lumaWeights;
  int32_t gain;
};

// The map weight at a full-resolution pixel, from the half-resolution map.
int32_t MapWeight(const FringeMap& map, int32_t x, int32_t y) {
  const int32_t mx = x / 2, my = y / 2;
  const bool oddX = (x & 1) != 0, oddY = (y & 1) != 0;
  if (!oddY && !oddX) return map.at(mx, my);
  if (!oddY) return (map.at(mx, my) + map.at(mx, my + 1)) >> 1;
  if (!oddX) return (map.at(mx, my) + map.at(mx + 1, my)) >> 1;
  return (map.at(mx, my) + map.at(mx + 1, my) + map.at(mx, my + 1) + map.at(mx + 1, my + 1)) >> 2;
}

// A stretch of pixels of one row that one channel's correction works on at a time.
constexpr int32_t kCorrectionStretch = 64;

// What the correction of one channel reads for a stretch, gathered from the interleaved rows: the map
// weight, the gained G and channel samples with the channel's limit, and the horizontal and vertical
// differences of the raw G and channel samples.
struct StretchSamples {
  int32_t weight[kCorrectionStretch];
  int32_t own[kCorrectionStretch], g[kCorrectionStretch], limit[kCorrectionStretch];
  int32_t gAcross[kCorrectionStretch], gDown[kCorrectionStretch];
  int32_t ownAcross[kCorrectionStretch], ownDown[kCorrectionStretch];
};

// The samples of one channel about a stretch: its row, the rows above and below, and the step between
// neighbours along them (1 with kUnitStep).
template <bool kUnitStep>
struct StretchRows {
  const uint16_t *row, *above, *below;
  ptrdiff_t step;
  StretchRows(const ChannelView<const uint16_t>& c, int32_t x0, int32_t y)
      : row(&c.at(size_t(x0), size_t(y))), above(row - c.stride), below(row + c.stride), step(kUnitStep ? 1 : c.step) {}
  int32_t operator[](ptrdiff_t i) const { return row[i * step]; }
  int32_t Across(ptrdiff_t i) const { return std::abs(row[(i + 1) * step] - row[(i - 1) * step]); }
  int32_t Down(ptrdiff_t i) const { return std::abs(below[i * step] - above[i * step]); }
};

template <bool kUnitStep>
void GatherStretch(const CorrectionContext& ctx, const ChannelCorrection& ch, int32_t x0, int32_t y, int32_t n,
                   StretchSamples* s) {
  const FringeParams& p = ch.params;
  int32_t b[kCorrectionStretch], r[kCorrectionStretch];
  const auto& source = ctx.picture.source;
  const StretchRows<kUnitStep> blue(source[0], x0, y), green(source[1], x0, y), red(source[2], x0, y);
  const StretchRows<kUnitStep>& own = ch.channel == 0 ? blue : red;
  for (int32_t i = 0; i < n; ++i) {
    b[i] = GainedSample(blue[i], ctx.gain, p.sampleOffset);
    s->g[i] = GainedSample(green[i], ctx.gain, kFringeParamsB.sampleOffset);
    r[i] = GainedSample(red[i], ctx.gain, p.sampleOffset);
    s->gAcross[i] = green.Across(i);
    s->gDown[i] = green.Down(i);
    s->ownAcross[i] = own.Across(i);
    s->ownDown[i] = own.Down(i);
  }
  ChannelLimits(LimitRuleOf(p, ch.channel == 0), b, s->g, r, n, s->limit);
  std::copy_n(ch.channel == 0 ? b : r, n, s->own);
}

// How much (times the gain) pixel i of the stretch is lowered; 0 where the map, the cap or the limit
// leaves it.
int32_t Lowered(const CorrectionContext& ctx, const ChannelCorrection& ch, const StretchSamples& s, int32_t i) {
  const FringeParams& p = ch.params;
  const int32_t excess = WrapSub(s.own[i], s.limit[i]);
  if (s.weight[i] == 0 || s.g[i] >= p.gCap || excess <= 0) return 0;
  const int32_t gradG = WrapMul(DirectionalSum(s.gAcross[i], s.gDown[i]), ctx.gain) / 2;
  const int32_t gradOwn = WrapMul(DirectionalSum(s.ownAcross[i], s.ownDown[i]), ctx.gain) / 2;
  const int32_t divisor = WrapAdd(p.gradOffset, gradG);
  const int32_t ratio = divisor == 0 ? 3072 : std::clamp(WrapMul(gradOwn, 1024) / divisor, 2048, 3072);
  const int32_t lambda =
      ctx.lumaWeights[static_cast<size_t>(std::clamp(WrapAdd(p.sampleOffset, s.own[i]) >> 8, 0, 255))];
  const int32_t detail = WrapMul(WrapMul(ch.ratios[std::min(ratio, 3071)], p.detailGain), gradOwn) / 2048;
  const int32_t allow =
      WrapAdd(WrapMul(WrapMul(p.smoothWeight, gradG) / 2, lambda), WrapMul(detail, 1024 - lambda)) / 1024;
  return WrapMul(std::min(excess, allow), s.weight[i]) >> 7;
}

// Lowered for four pixels side by side, lane by lane the same arithmetic. The products and sums wrap as
// the one-pixel form's do; the gradient ratio is the truncated double quotient, which equals the integer
// quotient of 32-bit words; the two tables are read lane by lane.
namespace lane_ops {
using lanes::F64x4;
using lanes::I32x4;
using lanes::WrapAdd4;
using lanes::WrapMul4;
using lanes::WrapSub4;
[[gnu::always_inline]] inline I32x4 Splat(int32_t v) { return lanes::Splat4(v); }
[[gnu::always_inline]] inline I32x4 DirectionalSum4(I32x4 h, I32x4 v) {
  return h <= v ? WrapAdd4(WrapMul4(h, Splat(409)) / 1024, v) : WrapAdd4(h, WrapMul4(v, Splat(409)) / 1024);
}
}  // namespace lane_ops

[[gnu::always_inline]] inline void Lowered4(const CorrectionContext& ctx, const ChannelCorrection& ch,
                                            const StretchSamples& s, int32_t i, int32_t* lowered) {
  using namespace lane_ops;
  const FringeParams& p = ch.params;
  auto load = [&](const int32_t* row) { return lanes::Load<I32x4>(row + i); };
  const I32x4 own = load(s.own), weight = load(s.weight);
  const I32x4 excess = WrapSub4(own, load(s.limit));
  const I32x4 gain = Splat(ctx.gain);
  const I32x4 gradG = WrapMul4(DirectionalSum4(load(s.gAcross), load(s.gDown)), gain) / 2;
  const I32x4 gradOwn = WrapMul4(DirectionalSum4(load(s.ownAcross), load(s.ownDown)), gain) / 2;
  const I32x4 divisor = WrapAdd4(Splat(p.gradOffset), gradG);
  const I32x4 noDivisor = divisor == 0;
  const F64x4 quotient =
      lanes::ToDouble(WrapMul4(gradOwn, Splat(1024))) / lanes::ToDouble(noDivisor ? Splat(1) : divisor);
  const I32x4 ratio = noDivisor ? Splat(3072) : lanes::ClampLanes(lanes::ToInt(quotient), 2048, 3072);
  const I32x4 lumaIndex = lanes::ClampLanes(WrapAdd4(Splat(p.sampleOffset), own) >> 8, 0, 255);
  const I32x4 ratioIndex = lanes::Min(ratio, Splat(3071));
  I32x4 lambda, ratioWeight;
  for (int k = 0; k < 4; ++k) {
    lambda[k] = ctx.lumaWeights[static_cast<size_t>(lumaIndex[k])];
    ratioWeight[k] = ch.ratios[static_cast<size_t>(ratioIndex[k])];
  }
  const I32x4 detail = WrapMul4(WrapMul4(ratioWeight, Splat(p.detailGain)), gradOwn) / 2048;
  const I32x4 allow = WrapAdd4(WrapMul4(WrapMul4(Splat(p.smoothWeight), gradG) / 2, lambda),
                               WrapMul4(detail, WrapSub4(Splat(1024), lambda))) /
                      1024;
  const I32x4 amount = WrapMul4(lanes::Min(excess, allow), weight) >> 7;
  const I32x4 active = (weight != 0) & (load(s.g) < p.gCap) & (excess > 0);
  lanes::Store(lowered + i, active ? amount : Splat(0));
}

// Corrects one channel over n pixels of row y from x0, whose map weights are in s.weight and not all zero.
void CorrectStretch(const CorrectionContext& ctx, const ChannelCorrection& ch, int32_t x0, int32_t y, int32_t n,
                    StretchSamples& s) {
  int32_t lowered[kCorrectionStretch];
  int32_t i = 0;
  Vectorised([&] {
    if (ctx.picture.UnitSteps())
      GatherStretch<true>(ctx, ch, x0, y, n, &s);
    else
      GatherStretch<false>(ctx, ch, x0, y, n, &s);
    for (; i + 4 <= n; i += 4) Lowered4(ctx, ch, s, i, lowered);
  });
  for (; i < n; ++i) lowered[i] = Lowered(ctx, ch, s, i);
  const ChannelView<const uint16_t>& source = ctx.picture.source[size_t(ch.channel)];
  const ChannelView<uint16_t>& destination = ctx.picture.destination[size_t(ch.channel / 2)];
  for (i = 0; i < n; ++i) {
    if (lowered[i] == 0) continue;
    const auto x = size_t(x0 + i);
    destination.at(x, size_t(y)) =
        static_cast<uint16_t>(std::clamp(int32_t{source.at(x, size_t(y))} - lowered[i] / ctx.gain, 0, 65535));
  }
}

// Whether any map sample that the weights of pixels x0 .. x0 + n - 1 of row y may read is set: columns
// x0 / 2 .. (x0 + n - 1) / 2 + 1 of map rows y / 2 and y / 2 + 1. Most of a map is zero, so most
// stretches end here.
bool MayWeigh(const FringeMap& map, int32_t x0, int32_t y, int32_t n) {
  const uint8_t* upper = &map.weights[static_cast<size_t>(y / 2) * map.width];
  const uint8_t* lower = upper + map.width;
  uint8_t any = 0;
  for (int32_t c = x0 / 2; c <= (x0 + n - 1) / 2 + 1; ++c) any |= upper[c] | lower[c];
  return any != 0;
}

// Corrects one channel over the stretches of row y that its map marks.
void CorrectRow(const CorrectionContext& ctx, const ChannelCorrection& ch, int32_t y, int32_t width) {
  StretchSamples s;
  for (int32_t x0 = 1; x0 < width - 1; x0 += kCorrectionStretch) {
    const int32_t n = std::min(kCorrectionStretch, width - 1 - x0);
    if (!MayWeigh(ch.map, x0, y, n)) continue;
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
      s.weight[i] = MapWeight(ch.map, x0 + i, y);
      any = any || s.weight[i] != 0;
    }
    if (any) CorrectStretch(ctx, ch, x0, y, n, s);
  }
}

bool SameLayout(const InterleavedView<uint16_t>& a, const InterleavedView<const uint16_t>& b) {
  return a.channels == b.channels && (a.channels == 3 || a.channels == 4) && a.width() == b.width() &&
         a.height() == b.height();
}

template <class T>
void CopyRow(const ChannelView<const T>& from, const ChannelView<T>& to, size_t y, size_t width) {
  if (from.step == 1 && to.step == 1) {
    std::copy_n(from.row(y), width, to.row(y));
  } else {
    for (size_t x = 0; x < width; ++x) to.at(x, y) = from.at(x, y);
  }
}

// Row y of the destination as the source has it, where the filter writes whole rows.
void CopySourceRow(const FringePicture& picture, size_t y) {
  if (!picture.wholeRows) return;
  CopyRow(picture.source[0], picture.destination[0], y, picture.width);
  CopyRow(picture.source[2], picture.destination[1], y, picture.width);
  for (const PlaneCopy& copy : picture.unchanged)
    if (!copy.from.empty()) std::copy_n(copy.from.row(y), copy.from.width(), copy.to.row(y));
}

// The maps of the whole picture first, then the correction row by row. Everything that can fail is
// allocated before the first destination row is written; the one pass that writes them shares its rows
// out through the band runner, which has what it needs before any band starts.
void FilterFringes(const FringePicture& picture, int32_t gain, RunFlag run) {
  const size_t width = picture.width, height = picture.height;
  if (!FitsHalfPlanes(width, height)) {
    for (size_t y = 0; y < height; ++y) CopySourceRow(picture, y);
    return;
  }
  const std::array<int32_t, 256> lumaWeights = MakeLumaWeightTable();
  const Buffer<int32_t> ratiosB = MakeRatioTable(kFringeParamsB.ratioKnots);
  const Buffer<int32_t> ratiosR = MakeRatioTable(kFringeParamsR.ratioKnots);
  FringeMap mapB, mapR;
  {
    const HalfPlane halfB = BuildHalfPlane(picture.source[0], width, height);
    const HalfPlane halfG = BuildHalfPlane(picture.source[1], width, height);
    const HalfPlane halfR = BuildHalfPlane(picture.source[2], width, height);
    const std::array<const HalfPlane*, 3> planes = {&halfB, &halfG, &halfR};
    // Each map's smoothing scratch, and the second map's codes and marks, take blocks let go before them,
    // so that the call maps and clears fewer fresh pages. The scope gives back what it kept before the
    // half planes go, and the correction holds only the two maps.
    const BlockReuseScope reuse;
    mapB = BuildFringeMap(planes, 0, kFringeParamsB, gain, run);
    mapR = BuildFringeMap(planes, 2, kFringeParamsR, gain, run);
  }

  const CorrectionContext ctx{picture, lumaWeights, gain};
  const ChannelCorrection correctB{kFringeParamsB, mapB, ratiosB, 0};
  const ChannelCorrection correctR{kFringeParamsR, mapR, ratiosR, 2};
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  // Rows 0 and h - 1 are never corrected, but are copied where the filter writes whole rows. B and R are
  // read from the source and written to different samples, so the two channels may go one after the
  // other along a row.
  const int32_t first = picture.wholeRows ? 0 : 1, end = picture.wholeRows ? h : h - 1;
  ForEachRow(FilterRows(first, end - first, width * height), [&](int32_t y) {
    CopySourceRow(picture, size_t(y));
    if (y == 0 || y == h - 1 || run.ShouldStop()) return;
    CorrectRow(ctx, correctB, y, w);
    CorrectRow(ctx, correctR, y, w);
  });
}

}  // namespace

Status RunRgbFilterStep(const FringeFilterRequest& request) {
  const auto& src = request.source;
  const auto& dst = request.destination;
  if (request.gain == 0 || !SameLayout(dst, src)) return Status::kInvalidArgument;
  if (int64_t{request.region.x} + request.region.width > static_cast<int64_t>(src.width()) ||
      int64_t{request.region.y} + request.region.height > static_cast<int64_t>(src.height()))
    return Status::kInvalidArgument;
  if (request.camera.replacesFringeStep) {
    BandFilterRequest band;
    band.destination = dst;
    band.source = src;
    band.region = request.region;
    band.gain = request.gain;
    band.params = SelectBandFilterParams(false, request.camera.tuning, request.level, request.sensitivity);
    band.run = request.run;
    return RunRgbBandFilter(band);
  }
  FringePicture picture;
  picture.source = {ChannelOf(src, 0), ChannelOf(src, 1), ChannelOf(src, 2)};
  picture.destination = {ChannelOf(dst, 0), ChannelOf(dst, 2)};
  picture.width = src.width();
  picture.height = src.height();
  FilterFringes(picture, request.gain, request.run);
  return Status::kOk;
}

Status RunFringeFilter(const FringePlanesRequest& request) {
  const size_t width = request.source[0].width(), height = request.source[0].height();
  const auto sized = [&](const auto& plane) { return plane.width() == width && plane.height() == height; };
  if (request.gain == 0 || !std::all_of(request.source.begin(), request.source.end(), sized) ||
      !std::all_of(request.destination.begin(), request.destination.end(), sized))
    return Status::kInvalidArgument;
  for (const PlaneCopy& copy : request.unchanged)
    if (!copy.from.empty() && (!sized(copy.from) || !sized(copy.to))) return Status::kInvalidArgument;
  FringePicture picture;
  picture.source = {ChannelOf(request.source[0]), ChannelOf(request.source[1]), ChannelOf(request.source[2])};
  picture.destination = {ChannelOf(request.destination[0]), ChannelOf(request.destination[1])};
  picture.width = width;
  picture.height = height;
  picture.wholeRows = true;
  picture.unchanged = request.unchanged;
  FilterFringes(picture, request.gain, request.run);
  return Status::kOk;
}

}  // namespace xel::stages
