#include "circuit/tone_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "circuit/plane_ops.h"
#include "core/fixed_point.h"
#include "core/plane_bands.h"
#include "core/rows.h"
#include "host/image.h"
#include "host/properties.h"
#include "host/settings.h"
#include "stages/tone_params.h"

namespace xel::circuit {
namespace {

namespace property = host::property;

constexpr size_t kMinimumLevel = 8;  // no guide level is smaller than 8 x 8

// The column and row of a colour phase (1..4, and 5..8 alike) of the 2 x 2 Bayer cell.
std::array<int32_t, 2> PhaseOffset(uint32_t code) {
  if (code >= 5 && code <= 8) code -= 4;
  switch (code) {
    case 1:
      return {1, 0};
    case 3:
      return {1, 1};
    case 4:
      return {0, 1};
    default:
      return {0, 0};
  }
}

template <class T>
T ReadAt(const uint8_t* bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

// The window statistic record holds four i16 reference gains from this byte on.
constexpr size_t kReferenceGainsByte = 16;

// A compact copy of at least 8 x 8: samples beyond the plane repeat its last row and column.
Plane<uint16_t> CompactGuide(PlaneView<const uint16_t> guide, size_t width, size_t height) {
  Plane<uint16_t> out = Plane<uint16_t>::Create(width, height);
  ForEachRow(static_cast<int>(height), [&](int row) {
    const auto y = static_cast<size_t>(row);
    const uint16_t* in = guide.row(std::min(y, guide.height() - 1));
    uint16_t* to = out.row(y);
    for (size_t x = 0; x < width; ++x) to[x] = in[std::min(x, guide.width() - 1)];
  });
  return out;
}

PlaneView<const uint16_t> Read(const Plane<uint16_t>& p) { return p.view(); }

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
  Plane<uint16_t> current = Plane<uint16_t>::Create(w, h);
  ScalePlane16Bilinear(source, current.view());
  for (int i = 0; i < k - 1; ++i) {
    Plane<uint16_t> smoothed = Plane<uint16_t>::Create(w, h);
    SmoothPlane3x3(Read(current), smoothed.view());
    current = Plane<uint16_t>::Create(w / 2, h / 2);
    ScalePlane16Bilinear(Read(smoothed), current.view());
    w /= 2;
    h /= 2;
  }
  Plane<uint16_t> smoothed = Plane<uint16_t>::Create(w, h);
  SmoothPlane5x5(Read(current), smoothed.view());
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

struct Levels {
  Plane<uint16_t> full, half, coarse;
};

// Level 1 is the guide itself, level 2 half of it, level 3 one 32nd.
Levels MakeGuideLevels(const ToneCircuitRequest& request, uint32_t filterMode, bool coarseFromSecond,
                       const RangeFilterLevels& first, const RangeFilterLevels& second) {
  const size_t w = request.guide.width(), h = request.guide.height();
  const size_t fw = std::max(w, kMinimumLevel), fh = std::max(h, kMinimumLevel);
  const size_t hw = std::max((w + 1) >> 1, kMinimumLevel), hh = std::max((h + 1) >> 1, kMinimumLevel);
  const size_t cw = std::max((w + 31) >> 5, kMinimumLevel), ch = std::max((h + 31) >> 5, kMinimumLevel);
  Levels levels;
  levels.full = CompactGuide(request.guide, fw, fh);
  Plane<uint16_t> secondFull;
  if (coarseFromSecond) secondFull = CompactGuide(request.secondGuide, fw, fh);
  const PlaneView<const uint16_t> coarseSource = coarseFromSecond ? Read(secondFull) : Read(levels.full);
  if (filterMode == 0) {
    levels.half = ResamplePlane(Read(levels.full), hw, hh, 4);
    levels.coarse = ResamplePlane(coarseSource, cw, ch, 1);
    return levels;
  }
  {
    Plane<uint16_t> boxed = BoxDownscalePlane(Read(levels.full), hw, hh, 2);
    Plane<uint16_t> smoothed = ResamplePlane(Read(boxed), hw, hh, 1);
    levels.half = RangeFilterPlane(Read(smoothed), first, second);
  }
  Plane<uint16_t> boxed = BoxDownscalePlane(coarseSource, hw, hh, 2);
  Plane<uint16_t> coarse = BoxDownscalePlane(Read(boxed), cw, ch, 16);
  levels.coarse = SmoothPlaneEdgeWeighted(coarse.view());
  return levels;
}

// Whether the stage runs, how it filters the guide, where its window lies and the size the finest level
// is enlarged to, from the host's settings; without settings it always runs over the picture.
struct ToneRun {
  bool run = false;
  uint32_t filterMode = 1;
  std::array<uint32_t, 4> window{};
  uint32_t upsampledW = 0, upsampledH = 0;
};

ToneRun DecideToneRun(const ToneCircuitRequest& request, const host::Settings& settings, bool dvModel) {
  ToneRun t;
  t.upsampledW = static_cast<uint32_t>(request.input.width());
  t.upsampledH = static_cast<uint32_t>(request.input.height());
  if (request.settings == nullptr) {
    t.run = true;
    return t;
  }
  if (settings.Get(property::kToneSwitch) != 0) t.run = settings.Has(property::kTonePresentId);
  t.window = settings.Get(property::kToneWindow);
  const property::LevelGeometry geometry = property::ParseLevelGeometry(settings.Get(property::kLevelGeometry));
  const uint32_t rx = geometry.originX, ry = geometry.originY;
  // An absent geometry would leave no enlarged level 1: the picture's size stands in.
  if (geometry.developedWidth != 0 && geometry.developedHeight != 0) {
    t.upsampledW = geometry.developedWidth;
    t.upsampledH = geometry.developedHeight;
  }
  if (settings.Get(property::kTonePlacement) != 1 && !dvModel) {
    if (request.rescaleWindow) {
      uint32_t d = settings.Get(property::kGeometryScale);
      if (d == 0) d = 256;
      for (uint32_t& word : t.window) word = (word * 256u) / d;
    } else {
      const auto shift = settings.Get(property::kToneWindowShift);
      const auto phase = PhaseOffset(settings.Get(property::kBayerPhase));
      const int32_t dx = WrapSub(request.frameB.x, request.frameA.x);
      const int32_t dy = WrapSub(request.frameB.y, request.frameA.y);
      t.window[0] = static_cast<uint32_t>(TruncateToInt32(dx + shift[0] - WrapSub(int32_t(rx), phase[0])));
      t.window[1] = static_cast<uint32_t>(TruncateToInt32(dy + shift[1] - WrapSub(int32_t(ry), phase[1])));
    }
  }
  if (dvModel) {
    t.filterMode = 1;
    if (settings.Get(property::kDvToneSwitch) != 0) t.run = true;
  } else {
    t.filterMode = request.filterMode;
  }
  return t;
}

// The stage's record and the guide's range filters for the model, with the host's curve blocks; a block
// the host returns decides again whether the stage runs.
struct ToneSetup {
  stages::ToneParamRecord record;
  RangeFilterLevels first{4, 1, 4, 12, 24}, second{12, 1, 4, 32, 128};
  bool run = true;
};

ToneSetup BuildToneSetup(const ToneCircuitRequest& request, const host::Settings& settings) {
  ToneSetup setup;
  const ToneTraits& camera = request.camera->tone;
  stages::RangeFilterRecord a{}, b{};
  stages::BuildToneParams(camera, &setup.record, &a, &b);
  if (camera.ownRangeFilters) {
    setup.first = {a[0], a[1], a[2], a[3], a[4]};
    setup.second = {b[0], b[1], b[2], b[3], b[4]};
  }
  if (camera.secondCurve) setup.record.secondCurveEnable = 1;
  if (request.settings != nullptr) {
    static_assert(sizeof(stages::ToneCurveBlock) == sizeof(property::ToneCurveBlock));
    stages::ToneCurveBlock block;
    if (const auto main = settings.Read(property::kToneCurveBlock); main.ok()) {
      std::memcpy(&block, &main.value, sizeof block);
      setup.run = block.enable != 0;
      stages::ApplyMainCurveBlock(block, &setup.record);
    }
    if (const auto extra = settings.Read(property::kSecondToneCurveBlock); extra.ok()) {
      std::memcpy(&block, &extra.value, sizeof block);
      setup.run = block.enable != 0;
      stages::ApplySecondCurveBlock(block, &setup.record);
    }
  } else {
    stages::BuildToneParamsPq(request.pqCode, &setup.record);
  }
  return setup;
}

}  // namespace

Status RunToneCircuitStage(const ToneCircuitRequest& request) {
  const host::Settings settings(request.settings);
  const bool haveSettings = request.settings != nullptr;
  const bool dvModel = haveSettings && request.camera->road == DevelopmentRoad::kPluginD;
  const ToneRun tone = DecideToneRun(request, settings, dvModel);
  if (!tone.run) return Status::kOk;
  ToneSetup setup = BuildToneSetup(request, settings);
  if (!setup.run) return Status::kOk;
  // Without settings, and for a DV model, the gain goes only to extra planes (the output at most takes a
  // copy of the input): with none of them the stage would tone nothing and still answer 0.
  if (!haveSettings || dvModel) {
    const auto targets = request.extra.begin() + (dvModel ? 0 : 3);
    const auto targetsEnd = dvModel ? request.extra.begin() + 4 : request.extra.end();
    if (std::all_of(targets, targetsEnd, [](const PlaneView<uint16_t>& p) { return p.empty(); }))
      return Status::kInvalidArgument;
  }
  stages::ToneParamRecord& record = setup.record;

  const bool coarseFromSecond = request.camera->tone.coarseFromSecondGuide || dvModel;
  if (request.guide.empty() || (coarseFromSecond && request.secondGuide.empty())) return Status::kOutOfMemory;
  const Levels levels = MakeGuideLevels(request, tone.filterMode, coarseFromSecond, setup.first, setup.second);

  // The stage works on a copy with the tone offset added; the offset comes off the output afterwards.
  Plane<uint16_t> copy = Plane<uint16_t>::Create(request.input.width(), request.input.height());
  CopyPlaneInBands(request.input, copy.view());
  int32_t offset = record.apply.inputOffset;
  if (dvModel) {
    record.apply.inputOffset = record.apply.outputOffset = 0;
    offset = 0;
  }
  record.luma.blackOffset = offset;
  auto asSigned = [](PlaneView<uint16_t> p) {
    return PlaneView<int16_t>(reinterpret_cast<int16_t*>(p.data()), p.width(), p.height(), p.stride());
  };
  if (offset != 0) {
    if (const Status s = stages::ApplyPlaneOffset(asSigned(copy.view()), offset, false); !IsOk(s)) return s;
  }

  stages::ToneStageRequest stage;
  stage.params = &record;
  stage.input = Read(copy);
  // When the gain goes to the output plane it is applied to the copy, which reaches the host's plane only
  // once the stage has finished: a cancel leaves the host's plane as it was.
  const bool gainToOutput = haveSettings && !dvModel;
  stage.output = gainToOutput ? copy.view() : request.output;
  stage.region = request.frameB;
  stage.upsampledWidth = tone.upsampledW;
  stage.upsampledHeight = tone.upsampledH;
  stage.originX = static_cast<int32_t>(tone.window[0]);
  stage.originY = static_cast<int32_t>(tone.window[1]);
  stage.levels = {Read(levels.full), Read(levels.half), Read(levels.coarse)};
  stage.lumaGiven = !haveSettings;
  stage.planesMode = dvModel;
  stage.extra = request.extra;
  stage.progress = request.progress;
  stage.progressContext = request.progressContext;
  bool written = false;
  const Status status = stages::RunMultiScaleToneStage(stage, &written);
  if (gainToOutput) {
    if (!IsOk(status)) return status;
    if (offset != 0) (void)stages::ApplyPlaneOffset(asSigned(copy.view()), -offset, false);
    CopyPlaneInBands(Read(copy), request.output);
    return Status::kOk;
  }
  if (offset != 0 && written) (void)stages::ApplyPlaneOffset(asSigned(request.output), -offset, false);
  return status;
}

namespace {

// A plane the host answers 0 for without a pointer leaves the guide empty and the call successful: the
// stage then decides (3 when it runs).
Status HostAnswer(Status planeStatus) { return planeStatus == Status::kImageMissing ? Status::kOk : planeStatus; }

}  // namespace

Status GetScaledAuxPlane(XelHandle image, GuidePlanes* out) {
  *out = GuidePlanes{};
  host::ImageInfo info;
  if (const Status s = host::GetImageInfo(image, &info); !IsOk(s)) return s;
  std::array<PlaneView<uint16_t>, 3> planes;
  for (uint32_t i = 0; i < 3; ++i)
    if (const Status s = host::GetPlaneView(image, info, 6 + i, &planes[i]); !IsOk(s)) return HostAnswer(s);
  out->first = Plane<uint16_t>::Create(info.width, info.height);
  ForEachRow(static_cast<int>(info.height), [&](int y) {
    const uint16_t* in = planes[0].row(size_t(y));
    uint16_t* to = out->first.row(size_t(y));
    for (size_t x = 0; x < info.width; ++x) to[x] = static_cast<uint16_t>(in[x] << 2);
  });
  return Status::kOk;
}

namespace {

struct ReferenceGains {
  CameraModelIndex index;
  std::array<int32_t, 4> gains;
};
constexpr ReferenceGains kReferenceGains[] = {
    {90, {1563, 1024, 1024, 1362}}, {78, {1840, 1220, 1220, 520}}, {76, {2651, 1229, 1229, 695}},
    {79, {2651, 1229, 1229, 695}},  {80, {2651, 1229, 1229, 695}}, {86, {2651, 1229, 1229, 695}},
    {87, {2651, 1229, 1229, 695}},
};

// The weighted sum of one image's planes 6, 7, 8.
Plane<uint16_t> WeightedGuide(const std::array<PlaneView<uint16_t>, 3>& p, size_t width, size_t height, bool scaled,
                              const std::array<double, 4>& k, const std::array<double, 4>& g) {
  Plane<uint16_t> out = Plane<uint16_t>::Create(width, height);
  const double u = (k[1] + k[2]) * 0.5, v = (k[0] + k[3]) * 0.5;
  auto term = [](double t) { return std::min(TruncateToInt32(t + 0.5), 16383); };
  ForEachRow(static_cast<int>(height), [&](int row) {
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

}  // namespace

Status GetAuxPlanes(XelHandle settingsHandle, XelHandle second, XelHandle third, CameraModelIndex index,
                    const ToneTraits& tone, GuidePlanes* out) {
  *out = GuidePlanes{};
  const host::Settings settings(settingsHandle);
  host::ImageInfo info, thirdInfo;
  if (const Status s = host::GetImageInfo(second, &info); !IsOk(s)) return s;
  std::array<PlaneView<uint16_t>, 3> p, q;
  for (uint32_t i = 0; i < 3; ++i)
    if (const Status s = host::GetPlaneView(second, info, 6 + i, &p[i]); !IsOk(s)) return HostAnswer(s);
  // Without all three planes of a third image of at least this size there is no second guide; a host that
  // fails a request still fails the call.
  bool haveThird = false;
  if (third != nullptr) {
    if (const Status s = host::GetImageInfo(third, &thirdInfo); !IsOk(s)) return s;
    haveThird = true;
    for (uint32_t i = 0; i < 3 && haveThird; ++i) {
      const Status s = host::GetPlaneView(third, thirdInfo, 6 + i, &q[i]);
      if (!IsOk(s) && s != Status::kImageMissing) return s;
      haveThird = IsOk(s);
    }
    haveThird = haveThird && thirdInfo.width >= info.width && thirdInfo.height >= info.height;
  }

  std::array<int32_t, 4> k{};
  const ReferenceGains* listed = nullptr;
  for (const auto& entry : kReferenceGains)
    if (entry.index == index && index != 0) listed = &entry;
  if (listed != nullptr) {
    k = listed->gains;
  } else {
    const auto block = settings.Get(property::kWindowStatistic);
    for (size_t i = 0; i < 4; ++i) k[i] = ReadAt<int16_t>(block.data(), kReferenceGainsByte + 2 * i);
  }
  std::array<uint32_t, 4> g = settings.Get(property::kWhiteBalance);
  const uint32_t switchWord = settings.Get(property::kGuideGainSwitch);
  const bool scaled = tone.boxFilteredGuides;
  if (scaled && switchWord != 0) {
    for (size_t i = 0; i < 3; ++i) k[i] = TruncateToInt32(3.0 * g[i] / 2.5 + 0.5);
    k[3] = TruncateToInt32(g[3] / 2.5 + 0.5);
  }
  if (listed == nullptr) {
    if (switchWord != 0)
      for (size_t i = 0; i < 4; ++i) k[i] = static_cast<int32_t>(g[i]);
    g = {1024, 1024, 1024, 1024};
  }
  std::array<double, 4> kd, gd;
  for (size_t i = 0; i < 4; ++i) {
    kd[i] = k[i];
    gd[i] = g[i] == 0 ? 1024.0 : double(g[i]);
  }
  out->first = WeightedGuide(p, info.width, info.height, scaled, kd, gd);
  if (haveThird) out->second = WeightedGuide(q, info.width, info.height, scaled, kd, gd);
  return Status::kOk;
}

}  // namespace xel::circuit
