#include "circuit/tone_request.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/fixed_point.h"
#include "host/image.h"
#include "host/properties.h"
#include "host/settings.h"

namespace xel::circuit {
namespace {

namespace property = host::property;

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
  stages::RangeFilterLevels first{4, 1, 4, 12, 24}, second{12, 1, 4, 32, 128};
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
  const bool coarseFromSecond = request.camera->tone.coarseFromSecondGuide || dvModel;
  if (request.guide.empty() || (coarseFromSecond && request.secondGuide.empty())) return Status::kOutOfMemory;

  stages::GuidedToneRequest guided;
  guided.record = setup.record;
  guided.guides = {request.guide, request.secondGuide, coarseFromSecond, tone.filterMode, setup.first, setup.second};
  stages::ToneStageRequest& stage = guided.stage;
  stage.input = request.input;
  stage.output = request.output;
  stage.region = request.frameB;
  stage.upsampledWidth = tone.upsampledW;
  stage.upsampledHeight = tone.upsampledH;
  stage.originX = static_cast<int32_t>(tone.window[0]);
  stage.originY = static_cast<int32_t>(tone.window[1]);
  stage.lumaGiven = !haveSettings;
  stage.planesMode = dvModel;
  stage.extra = request.extra;
  stage.progress = request.progress;
  stage.progressContext = request.progressContext;
  return stages::RunGuidedToneStage(std::move(guided));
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
  out->first = stages::MakeScaledGuide(planes[0], info.width, info.height);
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
  out->first = stages::MakeWeightedGuide(p, info.width, info.height, scaled, kd, gd);
  if (haveThird) out->second = stages::MakeWeightedGuide(q, info.width, info.height, scaled, kd, gd);
  return Status::kOk;
}

}  // namespace xel::circuit
