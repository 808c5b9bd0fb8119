#include "stages/tone_guides.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

constexpr size_t kMinimumLevel = 8;  // no guide level is smaller than 8 x 8

// A compact copy of at least 8 x 8: samples beyond the plane repeat its last row and column.
Plane<uint16_t> CompactGuide(PlaneView<const uint16_t> guide, size_t width, size_t height) {
  Plane<uint16_t> out = Plane<uint16_t>::Create(width, height);
  ForEachRow(RunsOfImage(width, height), [&](int row) {
    const auto y = static_cast<size_t>(row);
    const uint16_t* in = guide.row(std::min(y, guide.height() - 1));
    uint16_t* to = out.row(y);
    for (size_t x = 0; x < width; ++x) to[x] = in[std::min(x, guide.width() - 1)];
  });
  return out;
}

PlaneView<const uint16_t> Read(const Plane<uint16_t>& p) { return p.view(); }

// The guide as a level of width x height: its own samples where it holds that many, read in place, or else
// a compact copy in *copy.
PlaneView<const uint16_t> GuideOfSize(PlaneView<const uint16_t> guide, size_t width, size_t height,
                                      Plane<uint16_t>* copy) {
  if (guide.width() >= width && guide.height() >= height) return guide.crop(0, 0, width, height);
  *copy = CompactGuide(guide, width, height);
  return Read(*copy);
}

// Halves the source k times (each halving smoothed first, the last one more widely) after a bilinear step
// to width x 2^k and height x 2^k.
void ResizePlanePyramid(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  const size_t dw = destination.width(), dh = destination.height();
  int k = 0;
  while ((dw << (k + 1)) <= source.width() && (dh << (k + 1)) <= source.height() && k < 30) ++k;
  if (k == 0) {
    ScalePlane16Bilinear(source, destination);
    return;
  }
  size_t w = dw << k, h = dh << k;
  // The bilinear step at the source's own size would copy it: the first smoothing then reads the source.
  Plane<uint16_t> current;
  PlaneView<const uint16_t> level = source;
  if (w != source.width() || h != source.height()) {
    current = Plane<uint16_t>::Create(w, h);
    ScalePlane16Bilinear(source, current.view());
    level = Read(current);
  }
  for (int i = 0; i < k - 1; ++i) {
    Plane<uint16_t> smoothed = Plane<uint16_t>::Create(w, h);
    SmoothPlane3x3(level, smoothed.view());
    current = Plane<uint16_t>::Create(w / 2, h / 2);
    ScalePlane16Bilinear(Read(smoothed), current.view());
    level = Read(current);
    w /= 2;
    h /= 2;
  }
  Plane<uint16_t> smoothed = Plane<uint16_t>::Create(w, h);
  SmoothPlane5x5(level, smoothed.view());
  ScalePlane16Bilinear(Read(smoothed), destination);
}

// Resizes, then smooths: mode 1 once 3 x 3, 2 once 5 x 5, 3 twice 3 x 3, 4 twice 5 x 5.
Plane<uint16_t> ResamplePlane(PlaneView<const uint16_t> source, size_t width, size_t height, int mode) {
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  ResizePlanePyramid(source, result.view());
  const int passes = mode == 1 || mode == 2 ? 1 : mode == 3 || mode == 4 ? 2 : 0;
  for (int i = 0; i < passes; ++i) {
    Plane<uint16_t> next = Plane<uint16_t>::Create(width, height);
    if (mode == 1 || mode == 3)
      SmoothPlane3x3(Read(result), next.view());
    else
      SmoothPlane5x5(Read(result), next.view());
    result = std::move(next);
  }
  return result;
}

}  // namespace

GuideLevels MakeGuideLevels(const GuideLevelRequest& request) {
  const bool coarseFromSecond = request.coarseFromSecond;
  const uint32_t filterMode = request.filterMode;
  const RangeFilterLevels& first = request.first;
  const RangeFilterLevels& second = request.second;
  const size_t w = request.guide.width(), h = request.guide.height();
  const size_t fw = std::max(w, kMinimumLevel), fh = std::max(h, kMinimumLevel);
  const size_t hw = std::max((w + 1) >> 1, kMinimumLevel), hh = std::max((h + 1) >> 1, kMinimumLevel);
  const size_t cw = std::max((w + 31) >> 5, kMinimumLevel), ch = std::max((h + 31) >> 5, kMinimumLevel);
  GuideLevels levels;
  levels.full = GuideOfSize(request.guide, fw, fh, &levels.compactGuide);
  Plane<uint16_t> compactSecond;
  const PlaneView<const uint16_t> coarseSource =
      coarseFromSecond ? GuideOfSize(request.secondGuide, fw, fh, &compactSecond) : levels.full;
  if (filterMode == 0) {
    levels.half = ResamplePlane(levels.full, hw, hh, 4);
    levels.coarse = ResamplePlane(coarseSource, cw, ch, 1);
    return levels;
  }
  {
    Plane<uint16_t> boxed = BoxDownscalePlane(levels.full, hw, hh, 2);
    Plane<uint16_t> smoothed = ResamplePlane(Read(boxed), hw, hh, 1);
    levels.half = RangeFilterPlane(Read(smoothed), first, second);
  }
  Plane<uint16_t> boxed = BoxDownscalePlane(coarseSource, hw, hh, 2);
  Plane<uint16_t> coarse = BoxDownscalePlane(Read(boxed), cw, ch, 16);
  levels.coarse = SmoothPlaneEdgeWeighted(coarse.view());
  return levels;
}

Plane<uint16_t> MakeWeightedGuide(const std::array<PlaneView<uint16_t>, 3>& p, size_t width, size_t height, bool scaled,
                                  const std::array<double, 4>& k, const std::array<double, 4>& g) {
  Plane<uint16_t> out = Plane<uint16_t>::Create(width, height);
  const double u = (k[1] + k[2]) * 0.5, v = (k[0] + k[3]) * 0.5;
  auto term = [](double t) { return std::min(TruncateToInt32(t + 0.5), 16383); };
  ForEachRow(RunsOfImage(width, height), [&](int row) {
    const auto y = static_cast<size_t>(row);
    for (size_t x = 0; x < width; ++x) {
      const double a = p[0].row(y)[x], b = p[1].row(y)[x], c = p[2].row(y)[x];
      // Terms are capped above only; with negative gains their sum wraps.
      int32_t sum;
      if (scaled) {
        sum = WrapAdd(WrapAdd(term(a * 3 * k[0] / g[0] / 2.5), term(b * 3 * k[1] / g[1] / 2.5)),
                      WrapAdd(term(b * 3 * k[2] / g[2] / 2.5), term(c * k[3] / g[3] / 2.5)));
      } else {
        sum = WrapAdd(WrapAdd(term(a * u / g[0]), term(b * v / g[1])), WrapAdd(term(b * v / g[2]), term(c * u / g[3])));
      }
      out.row(y)[x] = static_cast<uint16_t>(std::clamp(sum, 0, 65535));
    }
  });
  return out;
}

Plane<uint16_t> MakeScaledGuide(PlaneView<const uint16_t> plane, size_t width, size_t height) {
  Plane<uint16_t> out = Plane<uint16_t>::Create(width, height);
  ForEachRow(RunsOfImage(width, height), [&](int y) {
    const uint16_t* in = plane.row(size_t(y));
    uint16_t* to = out.row(size_t(y));
    for (size_t x = 0; x < width; ++x) to[x] = static_cast<uint16_t>(in[x] << 2);
  });
  return out;
}

Status RunGuidedToneStage(GuidedToneRequest request) {
  ToneParamRecord& record = request.record;
  const GuideLevels levels = MakeGuideLevels(request.guides);

  // The stage works on the input with the tone offset added; the offset comes off the output afterwards.
  // When the gain goes to the output plane, the stage reads the caller's mosaic, adding the offset as it
  // reads, tones each row over its own gain plane as soon as the row is merged, and writes the caller's plane
  // from that one, the offset taken off, only once it has finished, so that a cancel leaves the caller's
  // plane as it was. The other roads read a copy with the offset added.
  const bool gainToOutput = !request.stage.lumaGiven && !request.stage.planesMode;
  int32_t offset = record.apply.inputOffset;
  if (request.stage.planesMode) {
    record.apply.inputOffset = record.apply.outputOffset = 0;
    offset = 0;
  }
  record.luma.blackOffset = offset;
  ToneStageRequest stage = request.stage;
  stage.params = &record;
  Plane<uint16_t> copy;
  if (gainToOutput) {
    stage.inputOffset = offset;
    stage.outputWrittenLast = true;
  } else {
    copy = Plane<uint16_t>::Create(request.stage.input.width(), request.stage.input.height());
    ApplyPlaneOffset(AsSigned(request.stage.input), AsSigned(copy.view()), offset, false);
    stage.input = Read(copy);
    stage.outputWrittenLast = false;
  }
  stage.levels = {levels.full, Read(levels.half), Read(levels.coarse)};
  bool written = false;
  const Status status = RunMultiScaleToneStage(stage, &written);
  if (gainToOutput) return status;
  if (offset != 0 && written) ApplyPlaneOffset(AsSigned(request.stage.output), -offset, false);
  return status;
}

}  // namespace xel::stages
