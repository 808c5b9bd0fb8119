// The maps of one face at level 3: the generic head's normals, reflectance and depth warped onto the
// face's landmarks, then smoothed along the picture's own edges with the pyramid as guide, climbing from
// the coarse levels. Small templates start the normals and the reflectance at level 4 and the depth at
// level 5; big templates add detail at level 3 where the face's mask and weight allow. The last pass
// packs the three maps into the light model's words.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "facerelighting/asf_main.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"
#include "facerelighting/warp.h"

namespace xel::facerelighting {
namespace {

constexpr std::array<int32_t, 3> kNormalFill{128, 0, 127};  // a normal toward the camera
constexpr std::array<int32_t, 3> kZeroFill{0, 0, 0};
constexpr AsfPass kLevel4Passes[4] = {kNormalLevel4Pass, kNormalLevel4Pass, kNormalLevel4Pass, kNormalLevel4Pass};
constexpr int kMaskGain = 129;  // a mask of 255 gives a little over full weight before the limit

// Plane 0 the high bytes; the low bytes into plane 1 at even columns and plane 2 at odd ones. With
// `interpolate` the sample a column lacks is the mean of its neighbours (the only one at an end);
// without it the set has no chroma.
FaceSet UnpackTemplate422(const TemplateImage& t, bool interpolate) {
  FaceSet set = MakeFaceSet(t.width, t.height, interpolate);
  for (int y = 0; y < t.height; ++y) {
    const uint16_t* words = &t.words[size_t(y) * t.width];
    for (int x = 0; x < t.width; ++x) set.p0.row(y)[x] = words[x] >> 8;
    if (!interpolate) continue;
    int16_t* planes[2] = {set.p1.row(y), set.p2.row(y)};
    for (int x = 0; x < t.width; ++x) planes[x % 2][x] = int8_t(words[x] & 0xff);
    for (int x = 0; x < t.width; ++x) {
      int16_t* p = planes[1 - x % 2];  // the plane this column lacks
      if (x == 0)
        p[x] = p[x + 1];
      else if (x == t.width - 1)
        p[x] = p[x - 1];
      else
        p[x] = int16_t((p[x - 1] + p[x + 1]) / 2);
    }
  }
  return set;
}

// Where templates go: the face's design and the templates' points, which give their mapping, and the
// level's size.
struct WarpFrame {
  const LandmarkDesign& design;
  const TemplatePoints& points;
  LevelSize size;
};

// A template to warp, unpacked with its chroma or without, the fill of the positions outside it, and the
// frame it goes to.
struct TemplateToWarp {
  const TemplateImage* image;
  bool interpolate;
  std::array<int32_t, 3> fill;
  size_t frame;
};

// Templates unpacked and their warps onto their levels through the face's mappings, listed for one
// pass over the pool with other faces' (WarpSets); the sets must stay put until that pass has run.
template <size_t N>
void WarpInto(const std::array<TemplateToWarp, N>& templates, const std::array<WarpFrame, 3>& frames,
              const std::array<AffineMapping, 3>& mappings, std::array<FaceSet, N>& unpacked,
              std::array<FaceSet, N>& out, std::vector<TemplateWarp>* warps) {
  for (size_t i = 0; i < N; ++i) {
    const TemplateToWarp& t = templates[i];
    unpacked[i] = UnpackTemplate422(*t.image, t.interpolate);
    // The warp writes every sample of every plane the set has.
    const LevelSize size = frames[t.frame].size;
    out[i] = AllocateFaceSet(size.width, size.height, t.interpolate);
    warps->push_back({&unpacked[i], t.fill, &out[i], &mappings[t.frame]});
  }
}

LevelSize SizeOf(const FaceSet& s) { return {s.width, s.height}; }

// A face's frames: the big templates onto level 3, the small normals and reflectance onto level 4, the
// small depth onto level 5.
std::array<WarpFrame, 3> FramesOf(const FacePlan& face, LevelSize level3, LevelSize level4, LevelSize level5) {
  return {{{face.design[0], face.bigPoints, level3},
           {face.design[1], face.smallPoints, level4},
           {face.design[2], face.smallPoints, level5}}};
}

// Top byte: plane 0 up to 255; bits 8-15: the chroma of the column's parity where the set has chroma.
uint32_t PackedWord(const FaceSet& set, int x, int y) {
  const uint32_t high = std::min<uint32_t>(set.p0.row(y)[x], 255);
  uint32_t low = 0;
  if (set.hasChroma()) low = uint8_t(Saturate<int8_t>(x % 2 == 0 ? set.p1.row(y)[x] : set.p2.row(y)[x]));
  return (high << 24) | (low << 8);
}

// Rows [first, end) of the three maps into their words.
void PackMapRows(FaceMaps& maps, int first, int end) {
  const int w = maps.normal.width;
  for (int y = first; y < end; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      maps.normalWords[i] = PackedWord(maps.normal, x, y);
      maps.depthWords[i] = PackedWord(maps.depth, x, y);
      maps.specularWords[i] = PackedWord(maps.reflectance, x, y);
    }
}

}  // namespace

void BuildFacesMaps(const std::array<FaceSet, 6>& pyramid, std::span<const FacePlan> faces,
                    FunctionRef<void(size_t face, FaceMaps&& maps)> done) {
  const LevelSize level3 = SizeOf(pyramid[3]), level4 = SizeOf(pyramid[4]), level5 = SizeOf(pyramid[5]);
  const size_t n = faces.size();

  // Every face's small templates in one loop: the normals and reflectance onto level 4, the depth onto
  // level 5. The big ones (the mask, normals and reflectance onto level 3) are warped a face at a time,
  // just before its blends read them, so that no two faces' level-3 sets are held at once.
  std::vector<std::array<AffineMapping, 3>> mappings(n);
  std::vector<std::array<FaceSet, 3>> smallTemplates(n);
  {
    std::vector<std::array<FaceSet, 3>> unpacked(n);
    std::vector<TemplateWarp> warps;
    for (size_t f = 0; f < n; ++f) {
      const FacePlan& face = faces[f];
      const std::array<WarpFrame, 3> frames = FramesOf(face, level3, level4, level5);
      for (size_t k = 0; k < 3; ++k) mappings[f][k] = FitMapping12Points(frames[k].design, frames[k].points);
      const std::array<TemplateToWarp, 3> templates = {{{&face.smallNormal, true, kNormalFill, 1},
                                                        {face.smallReflectance, false, kZeroFill, 1},
                                                        {face.smallDepth, false, kZeroFill, 2}}};
      WarpInto(templates, frames, mappings[f], unpacked[f], smallTemplates[f], &warps);
    }
    WarpSets(warps);
  }

  // The three maps of every face climb side by side, each pass sharing a loop with the other maps' and
  // faces' passes of the same step: the small normals and reflectance at level 4 and the depth at level 5
  // (with passes as wide as the face is large there). From there on a face at a time: the blends with
  // the big templates at level 3 and the depth at level 4, then the depth at level 3.
  std::vector<std::array<AsfPass, 3>> classPasses(n);
  std::vector<FaceSetChain> chains;
  for (size_t f = 0; f < n; ++f) {
    const AsfPass byClass{faces[f].depthRadiusCode, 35, 64, 18};
    classPasses[f] = {byClass, byClass, byClass};
    chains.push_back({Guides(pyramid[4]), &smallTemplates[f][0], true, kLevel4Passes});
    chains.push_back({Guides(pyramid[4]), &smallTemplates[f][1], false, kLevel4Passes});
    chains.push_back({Guides(pyramid[5]), &smallTemplates[f][2], false, classPasses[f]});
  }
  std::vector<FaceSet> small(3 * n);  // per face the normals and reflectance at level 4, the depth at level 5
  SmoothFaceSets(chains, small);
  smallTemplates = std::vector<std::array<FaceSet, 3>>();

  for (size_t f = 0; f < n; ++f) {
    const FacePlan& face = faces[f];
    // The mask is read only as the blends' weight, its plane 0, which a warp makes the same with or
    // without the chroma planes: it is warped without them.
    std::array<FaceSet, 3> big;  // the mask, the normals, the reflectance
    {
      const std::array<WarpFrame, 3> frames = FramesOf(face, level3, level4, level5);
      const std::array<TemplateToWarp, 3> templates = {{{face.bigMask, false, kZeroFill, 0},
                                                        {&face.bigNormal, true, kNormalFill, 0},
                                                        {face.bigReflectance, false, kZeroFill, 0}}};
      std::array<FaceSet, 3> unpacked;
      std::vector<TemplateWarp> warps;
      WarpInto(templates, frames, mappings[f], unpacked, big, &warps);
      WarpSets(warps);
    }

    // Normals and reflectance: the small template's, doubled, blended with the big one under the mask;
    // the depth tripled onto level 4. One loop makes the three.
    const BlendWeight weight{0, kMaskGain, 0, face.blendWeight, 0};
    const PlaneView<const uint16_t> mask = std::as_const(big[0]).p0.view();
    auto [blendedNormal, blendedReflectance, depth4] =
        ResampleByFactorTogether<3>({{{&small[3 * f], 2, level3.width, level3.height, &big[1], mask, weight},
                                      {&small[3 * f + 1], 2, level3.width, level3.height, &big[2], mask, weight},
                                      {&small[3 * f + 2], 3, level4.width, level4.height, nullptr, {}, {}}}});
    small[3 * f] = {}, small[3 * f + 1] = {}, small[3 * f + 2] = {}, big = {};

    auto [normal, reflectance, depthSmoothed4] =
        SmoothFaceSets<3>({{{Guides(pyramid[3]), &blendedNormal, true, kNormalLevel3Passes},
                            {Guides(pyramid[3]), &blendedReflectance, false, kNormalLevel3Passes},
                            {Guides(pyramid[4]), &depth4, false, {&kDepthPass, 1}}}});
    blendedNormal = {}, blendedReflectance = {}, depth4 = {};
    FaceMaps maps;
    maps.normal = std::move(normal);
    maps.reflectance = std::move(reflectance);

    // The depth's last pass reads its source doubled, a row at a time as its workers' windows reach them,
    // and packs the three maps' rows of each run once it has written the run's depth. Every block is made
    // before the pass starts.
    const size_t count = size_t(level3.width) * size_t(level3.height);
    maps.depth = AllocateFaceSet(level3.width, level3.height, false);  // every sample written
    maps.normalWords = AllocateBuffer<uint32_t>(count);
    maps.depthWords = AllocateBuffer<uint32_t>(count);
    maps.specularWords = AllocateBuffer<uint32_t>(count);
    const PlaneView<const uint16_t> depthSource[1] = {depthSmoothed4.p0.view()};
    const RowsByFactor doubledDepth(depthSource, 2, level3.width, level3.height);
    const auto newMaker = [&] { return doubledDepth.NewMaker(); };
    const auto pack = [&](int first, int end) { PackMapRows(maps, first, end); };
    const PlaneView<uint16_t> depthOut[1] = {maps.depth.p0.view()};
    RunGuidedPassInFrame(Guides(pyramid[3]), MadeRows{1, newMaker}, depthOut, kDepthPass, RowsAround{0, 0, pack});
    done(f, std::move(maps));
  }
}

FaceMaps BuildFaceMaps(const std::array<FaceSet, 6>& pyramid, const FacePlan& face) {
  FaceMaps out;
  BuildFacesMaps(pyramid, {&face, 1}, [&](size_t, FaceMaps&& maps) { out = std::move(maps); });
  return out;
}

}  // namespace xel::facerelighting
