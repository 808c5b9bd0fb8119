// Micro-benchmarks of the face relighting's kernels on the scene's picture as luma and chroma: the guided
// pass in lanes against its per-sample form (two planes, the widest window, at half the picture's size,
// as the composition runs it one level below full size), the pyramid's first prefiltered halving, and the
// six-by-six resampling of the half-size picture back to full size.
// Both run on the benchmark's threads; same units as the rows.
#include <array>
#include <cstdint>

#include "facerelighting/asf_main.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"
#include "harness.h"

namespace xel::bench {
namespace {

using namespace facerelighting;

const FaceSet& ScenePicture() {
  static const FaceSet picture = [] {
    const auto& s = Scene();
    RgbInput input;
    input.channel[0] = s.red.data();
    input.channel[1] = s.green.data();
    input.channel[2] = s.blue.data();
    input.rowStride = ptrdiff_t(s.width);
    input.width = int(s.width);
    input.height = int(s.height);
    return ConvertToYCbCr(input);
  }();
  return picture;
}

const FaceSet& HalfPicture() {
  static const FaceSet half = DownscaleFaceSet(ScenePicture(), int(kWidth / 2), int(kHeight / 2));
  return half;
}

template <bool kLanes>
void GuidedPass(benchmark::State& state) {
  const FaceSet& guides = HalfPicture();
  const AsfPass pass{0, 35, 64, 18};
  // Two unsigned planes, as the composition runs the pass: the luma and the bits of one chroma plane.
  const PlaneView<const uint16_t> sources[] = {guides.p0.view(),
                                               {reinterpret_cast<const uint16_t*>(guides.p1.view().data()),
                                                guides.p1.width(), guides.p1.height(), guides.p1.stride()}};
  Measure(
      state,
      [&] {
        std::array<Plane<uint16_t>, 2> out = {Plane<uint16_t>::Create(size_t(guides.width), size_t(guides.height)),
                                              Plane<uint16_t>::Create(size_t(guides.width), size_t(guides.height))};
        const PlaneView<uint16_t> outputs[] = {out[0].view(), out[1].view()};
        if (kLanes)
          RunGuidedPass(Guides(guides), sources, outputs, pass);
        else
          RunGuidedPassPlain(Guides(guides), sources, outputs, pass);
        benchmark::DoNotOptimize(out[0].row(0));
        return 0u;
      },
      uint64_t{kWidth / 2} * (kHeight / 2));
}
void relight_guided_pass_lanes(benchmark::State& state) { GuidedPass<true>(state); }
void relight_guided_pass_plain(benchmark::State& state) { GuidedPass<false>(state); }

void relight_downscale_half(benchmark::State& state) {
  const FaceSet& picture = ScenePicture();
  Measure(state, [&] {
    const FaceSet half = DownscaleFaceSet(picture, int(kWidth / 2), int(kHeight / 2));
    benchmark::DoNotOptimize(half.p0.row(0));
    return 0u;
  });
}

void relight_resample_double(benchmark::State& state) {
  const FaceSet& half = HalfPicture();
  Measure(state, [&] {
    const FaceSet full = ResampleFaceSet(half, int(kWidth), int(kHeight));
    benchmark::DoNotOptimize(full.p0.row(0));
    return 0u;
  });
}

XEL_BENCHMARK(relight_guided_pass_lanes);
XEL_BENCHMARK(relight_guided_pass_plain);
XEL_BENCHMARK(relight_downscale_half);
XEL_BENCHMARK(relight_resample_double);

}  // namespace
}  // namespace xel::bench
