// The fringe filter: half planes, one fringe map per corrected channel, then the full-resolution
// correction. Where a map marks a fringe, B or R is lowered by the amount it exceeds its limit, capped by
// an allowance that grows with the local gradients, and weighted by the map.
#include <algorithm>

#include "core/fixed_point.h"
#include "stages/fringe_internal.h"

namespace xel::stages {
namespace {

struct ChannelCorrection {
  const FringeParams& params;
  const FringeMap& map;
  const Buffer<int32_t>& ratios;
  int channel;  // 0 for B, 2 for R
};

struct CorrectionContext {
  const InterleavedView<const uint16_t>& source;
  const InterleavedView<uint16_t>& destination;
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

int32_t Gradient(const InterleavedView<const uint16_t>& image, int32_t x, int32_t y, int channel, int32_t gain) {
  auto s = [&](int32_t px, int32_t py) -> int32_t { return image.pixel(px, py)[channel]; };
  const int32_t h = std::abs(s(x + 1, y) - s(x - 1, y));
  const int32_t v = std::abs(s(x, y + 1) - s(x, y - 1));
  return WrapMul(DirectionalSum(h, v), gain) / 2;
}

void CorrectPixel(const CorrectionContext& ctx, const ChannelCorrection& ch, int32_t x, int32_t y, int32_t weight) {
  const FringeParams& p = ch.params;
  const uint16_t* px = ctx.source.pixel(x, y);
  auto gained = [&](int k) { return std::min(WrapSub(WrapMul(px[k], ctx.gain), p.sampleOffset), 65535); };
  const int32_t b = gained(0), r = gained(2);
  const int32_t g = std::min(WrapSub(WrapMul(px[1], ctx.gain), kFringeParamsB.sampleOffset), 65535);
  const int32_t own = ch.channel == 0 ? b : r;
  const int32_t other = ch.channel == 0 ? r : b;

  const int32_t gradG = Gradient(ctx.source, x, y, 1, ctx.gain);
  const int32_t gradOwn = Gradient(ctx.source, x, y, ch.channel, ctx.gain);
  const int32_t divisor = WrapAdd(p.gradOffset, gradG);
  const int32_t ratio = divisor == 0 ? 3072 : std::clamp(WrapMul(gradOwn, 1024) / divisor, 2048, 3072);

  const double chroma = p.chromaDen == 0 ? 0.0 : double(p.chromaNum) / p.chromaDen;
  const int32_t limit = ChannelLimit(ch.channel == 0, b, g, r, chroma, MatrixLimit(p.limitMatrix, g, other));
  const int32_t excess = WrapSub(own, limit);
  if (g >= p.gCap || excess <= 0) return;
  const int32_t lambda = ctx.lumaWeights[static_cast<size_t>(std::clamp(WrapAdd(p.sampleOffset, own) >> 8, 0, 255))];
  const int32_t detail = WrapMul(WrapMul(ch.ratios[std::min(ratio, 3071)], p.detailGain), gradOwn) / 2048;
  const int32_t allow =
      WrapAdd(WrapMul(WrapMul(p.smoothWeight, gradG) / 2, lambda), WrapMul(detail, 1024 - lambda)) / 1024;
  const int32_t lowered = WrapMul(std::min(excess, allow), weight) >> 7;
  if (lowered == 0) return;
  ctx.destination.pixel(x, y)[ch.channel] =
      static_cast<uint16_t>(std::clamp(int32_t{px[ch.channel]} - lowered / ctx.gain, 0, 65535));
}

bool SameLayout(const InterleavedView<uint16_t>& a, const InterleavedView<const uint16_t>& b) {
  return a.channels == b.channels && (a.channels == 3 || a.channels == 4) && a.width() == b.width() &&
         a.height() == b.height();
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
  const size_t width = src.width(), height = src.height();
  if (!FitsHalfPlanes(width, height)) return Status::kOk;

  const std::array<int32_t, 256> lumaWeights = MakeLumaWeightTable();
  const Buffer<int32_t> ratiosB = MakeRatioTable(kFringeParamsB.ratioKnots);
  const Buffer<int32_t> ratiosR = MakeRatioTable(kFringeParamsR.ratioKnots);
  FringeMap mapB, mapR;
  {
    const HalfPlane halfB = BuildHalfPlane(src, 0);
    const HalfPlane halfG = BuildHalfPlane(src, 1);
    const HalfPlane halfR = BuildHalfPlane(src, 2);
    const std::array<const HalfPlane*, 3> planes = {&halfB, &halfG, &halfR};
    mapB = BuildFringeMap(planes, 0, kFringeParamsB, request.gain, request.run);
    mapR = BuildFringeMap(planes, 2, kFringeParamsR, request.gain, request.run);
  }

  const CorrectionContext ctx{src, dst, lumaWeights, request.gain};
  const ChannelCorrection correctB{kFringeParamsB, mapB, ratiosB, 0};
  const ChannelCorrection correctR{kFringeParamsR, mapR, ratiosR, 2};
  const int32_t w = static_cast<int32_t>(width);
  ForEachRow(FilterRows(1, static_cast<int32_t>(height) - 2, width * height), [&](int32_t y) {
    if (request.run.ShouldStop()) return;
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t weightB = MapWeight(mapB, x, y);
      const int32_t weightR = MapWeight(mapR, x, y);
      if (weightB != 0) CorrectPixel(ctx, correctB, x, y, weightB);
      if (weightR != 0) CorrectPixel(ctx, correctR, x, y, weightR);
    }
  });
  return Status::kOk;
}

}  // namespace xel::stages
