// Face relighting from end to end: the picture to 8-bit luma and chroma, the plan of every relit face,
// the pyramid of guides, each face's maps and lights, and the merge into the two full-size maps.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/thread_pool.h"
#include "facerelighting/facerelighting.h"
#include "facerelighting/relight_stages.h"

namespace xel::facerelighting {

namespace {

// Eight samples of a colour stream (or one), `step` samples apart, widened to 32-bit lanes.
template <class V>
[[gnu::always_inline]] inline V LoadColour(const uint16_t* p, size_t step) {
  if constexpr (std::is_arithmetic_v<V>) {
    return *p;
  } else {
    if (step == 1) return lanes::LoadWide<V>(p);
    return V{p[0], p[step], p[2 * step], p[3 * step], p[4 * step], p[5 * step], p[6 * step], p[7 * step]};
  }
}

// A chroma numerator to the 8-bit scale: its quotient by 4096 truncated and held to 32767, then divided
// by 256 toward zero. The hold binds only on full blue for Cb and full red for Cr, whose quotients are
// exactly 32768; the lowest quotient, -32767, never reaches the bottom of the range.
template <class V>
[[gnu::always_inline]] inline V ChromaByte(V n) {
  return lanes::TruncatedShift<8>(lanes::Min(lanes::TruncatedShift<12>(n), lanes::Splat<V>(32767)));
}

}  // namespace

// The weights in 1/4096 sum to 4096 for luma and to 0 for each chroma, so the numerators are whole and
// lie within 2^28: exact in 32-bit lanes as in doubles, where their quotients by 4096 truncate as integer
// division does, and clamping before the truncation or after it gives the same. Luma's clamp binds only
// on its top, 65535.5, which truncates to 65535 anyway.
void PictureRows::Make(int v, int x0, int count, uint16_t* luma, int16_t* cb, int16_t* cr) const {
  const RgbInput& in = picture_;
  if (in.channel[0] == nullptr || in.channel[1] == nullptr || in.channel[2] == nullptr) {
    std::fill_n(luma, count, uint16_t{0});
    std::fill_n(cb, count, int16_t{0});
    std::fill_n(cr, count, int16_t{0});
    return;
  }
  const size_t step = in.pixelStep;
  const ptrdiff_t row = v * in.rowStride + ptrdiff_t(size_t(x0) * step);
  Vectorised([&] {
    lanes::For32(0, count, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const ptrdiff_t at = row + ptrdiff_t(size_t(x) * step);
      const V r = LoadColour<V>(in.channel[0] + at, step), g = LoadColour<V>(in.channel[1] + at, step),
              b = LoadColour<V>(in.channel[2] + at, step);
      lanes::StoreNarrow(luma + x, ((1224 * r + 2404 * g + 468 * b + 2048) >> 12) >> 8);
      lanes::StoreNarrow(cb + x, ChromaByte(2048 * b - 1357 * g - 691 * r + 2048));
      lanes::StoreNarrow(cr + x, ChromaByte(2048 * r - 1715 * g - 334 * b + 2048));
    });
  });
}

FaceSet ConvertToYCbCr(const RgbInput& in) {
  FaceSet set = AllocateFaceSet(in.width, in.height, true);
  const PictureRows rows(in);
  ParallelFor(0, in.height, [&](int y) { rows.Make(y, 0, in.width, set.p0.row(y), set.p1.row(y), set.p2.row(y)); });
  return set;
}

void YCbCrToRgb601(PlaneView<const uint16_t> y, PlaneView<const int16_t> cb, PlaneView<const int16_t> cr,
                   PlaneView<uint16_t> r, PlaneView<uint16_t> g, PlaneView<uint16_t> b) {
  const auto colour = [](int32_t v) { return static_cast<uint16_t>(std::clamp(v / 4096, 0, 65535)); };
  for (size_t row = 0; row < y.height(); ++row)
    for (size_t x = 0; x < y.width(); ++x) {
      const int32_t l = y.row(row)[x], u = cb.row(row)[x], v = cr.row(row)[x];
      r.row(row)[x] = colour(4096 * l + 5742 * v - 2 * u + 2048);
      g.row(row)[x] = colour(4098 * l - 1412 * u - 2925 * v + 2048);
      b.row(row)[x] = colour(4095 * l + 7254 * u + 2048);
    }
}

bool FaceIsRelit(const RelightSettings& settings, int face) {
  const int count = std::min<int>(settings.detection.faceCount, XEL_MAX_FACES);
  return face >= 0 && face < count && settings.selection.flags[face] == 1;
}

void RunFaceRelighting(const RgbInput& input, const RelightSettings& settings, const MapTarget& target) {
  const RelightPlan plan = PlanFaces(settings);
  // With no face to relight the maps are neutral whatever the picture holds, so it is not looked at.
  if (plan.faces.empty()) return FillNeutralMaps(target());
  // The planes the stages drop serve the ones they make after them.
  const BlockReuseScope reuse;
  // Level 0 is the picture itself, converted a row at a time by the passes that read it: the halving
  // to level 1 and the last pass, whose guides it is.
  const PictureRows level0(input);
  std::array<FaceSet, 6> pyramid = BuildFacePyramid(level0);
  std::vector<LightMaps> lights(plan.faces.size());
  BuildFacesMaps(pyramid, plan.faces,
                 [&](size_t f, FaceMaps&& maps) { lights[f] = RenderFaceLights(maps, plan.faces[f]); });
  ComposeRelightMaps(level0, std::move(pyramid), lights, target);
}

}  // namespace xel::facerelighting
