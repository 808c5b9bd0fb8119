// The three lights of a face over the level-3 grid: the three lights are evaluated at every grid point
// from the face's normal, depth and reflectance maps packed into model words, the rows shared out.
#include <array>
#include <span>

#include "core/thread_pool.h"
#include "facerelighting/point_model.h"
#include "facerelighting/relight_stages.h"

namespace xel::facerelighting {
namespace {

constexpr int32_t kFalloffGain[3] = {-32, -57, -170};

// Chunks a thread for the lights' loop: its rows are few and dear (some 80 us each on one thread for a
// face of the benchmark's size), so short chunks leave a held-up thread's rows to the others sooner.
constexpr int kLightChunksPerThread = 16;

}  // namespace

LightMaps RenderFaceLights(const FaceMaps& maps, const FacePlan& face) {
  const int w = maps.normal.width, h = maps.normal.height;
  const size_t count = size_t(w) * h;
  const ModelGrid grid{
      w, h, {maps.normalWords.get(), count}, {maps.depthWords.get(), count}, {maps.specularWords.get(), count}};
  std::array<ModelLight, 3> lights;
  LightMaps out;
  for (int e = 0; e < 3; ++e) {
    const FaceLight& l = face.lights[e];
    lights[size_t(e)] = {l.projectionX,   l.projectionY,      l.axis,    kFalloffGain[e],
                         l.falloffOffset, l.specularExponent, l.position};
    out[e] = Plane<uint16_t>::Create(w, h);
  }
  // A point is decoded once for the three lights; the first two give their diffuse term, the third its
  // specular one.
  ParallelForRange(0, h, kLightChunksPerThread, [&](int first, int end) {
    for (int y = first; y < end; ++y)
      for (int x = 0; x < w; ++x) {
        const ModelPoint point = DecodeModelPoint(grid, x, y);
        for (int e = 0; e < 3; ++e) {
          const ModelOutput o = EvaluateRelightModel(grid, point, lights[size_t(e)], x, y,
                                                     e < 2 ? ModelTerms::kDiffuse : ModelTerms::kSpecular);
          out[e].row(y)[x] = uint16_t((e < 2 ? o.diffuse : o.specular) & 4095);
        }
      }
  });
  return out;
}

}  // namespace xel::facerelighting
