// Face relighting from end to end: the picture to 8-bit luma and chroma, the plan of every relit face,
// the pyramid of guides, each face's maps and lights, and the merge into the two full-size maps.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/thread_pool.h"
#include "facerelighting/facerelighting.h"
#include "facerelighting/relight_stages.h"

namespace xel::facerelighting {

FaceSet ConvertToYCbCr(const RgbInput& in) {
  if (in.channel[0] == nullptr || in.channel[1] == nullptr || in.channel[2] == nullptr)
    return MakeFaceSet(in.width, in.height, true);
  FaceSet set = AllocateFaceSet(in.width, in.height, true);
  ParallelFor(0, in.height, [&](int y) {
    const ptrdiff_t row = y * in.rowStride;
    for (int x = 0; x < in.width; ++x) {
      const ptrdiff_t at = row + ptrdiff_t(x * in.pixelStep);
      const double r = in.channel[0][at], g = in.channel[1][at], b = in.channel[2][at];
      const double luma = std::clamp((1224 * r + 2404 * g + 468 * b + 2048) / 4096, 0.0, 65535.0);
      const double cb = std::clamp((2048 * b - 1357 * g - 691 * r + 2048) / 4096, -32768.0, 32767.0);
      const double cr = std::clamp((2048 * r - 1715 * g - 334 * b + 2048) / 4096, -32768.0, 32767.0);
      set.p0.row(y)[x] = uint16_t(uint16_t(luma) >> 8);
      set.p1.row(y)[x] = int16_t(int32_t(cb) / 256);
      set.p2.row(y)[x] = int16_t(int32_t(cr) / 256);
    }
  });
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

RelightMaps RunFaceRelighting(const RgbInput& input, const RelightSettings& settings) {
  const RelightPlan plan = PlanFaces(settings);
  // With no face to relight the maps are neutral whatever the picture holds, so it is not looked at.
  if (plan.faces.empty()) return NeutralRelightMaps(input.width, input.height);
  std::array<FaceSet, 6> pyramid = BuildFacePyramid(ConvertToYCbCr(input));
  std::vector<LightMaps> lights;
  for (const FacePlan& face : plan.faces) lights.push_back(RenderFaceLights(BuildFaceMaps(pyramid, face), face));
  return ComposeRelightMaps(std::move(pyramid), lights);
}

}  // namespace xel::facerelighting
