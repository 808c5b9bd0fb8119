// The detail circuits on the whole scene: 44 with its default (adaptive) coring, 45 with its own band on; and
// the per-sample kernels of their stages on 24 MP planes, on the benchmark's threads.
#include <random>

#include "core/thread_pool.h"
#include "detail/adaptive_control.h"
#include "detail/band_stage.h"
#include "detail/detail_curves.h"
#include "detail/detail_params.h"
#include "harness.h"

namespace xel::bench {
namespace {

void circuit44(benchmark::State& state) { MeasureRow(state, "circuit44"); }
void circuit45(benchmark::State& state) { MeasureRow(state, "circuit45"); }

XEL_BENCHMARK(circuit44);
XEL_BENCHMARK(circuit45);

// A benchmark-sized plane of samples drawn from low..high.
template <class T>
Plane<T> RandomPlane(int32_t low, int32_t high, unsigned seed) {
  // A fixed seed gives the same samples on every run with the same standard library, so timings of
  // data-dependent branches stay comparable.
  std::mt19937 random(seed);
  // Both bounds can be drawn. Samples are drawn as 32-bit integers and then cast, so the range
  // must fit T: 0 to 16383 fits uint16_t, while a negative low would wrap.
  std::uniform_int_distribution<int32_t> sample(low, high);
  Plane<T> plane = Plane<T>::Create(kWidth, kHeight);
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) plane.row(y)[x] = static_cast<T>(sample(random));
  return plane;
}

// Planes in the ranges the stages hand each other; the colour planes are the host's.
struct KernelPlanes {
  // Each plane has its own seed, so no two inputs are copies of each other even where their ranges
  // agree.
  detail::IntPlane layer = RandomPlane<int32_t>(-3000, 3000, 1), level = RandomPlane<int32_t>(0, 4000, 2);
  Plane<uint16_t> colour1 = RandomPlane<uint16_t>(0, 16383, 3), reference = RandomPlane<uint16_t>(0, 16383, 4);
  Plane<uint16_t> colour3 = RandomPlane<uint16_t>(0, 16383, 5);
  detail::IntPlane small = RandomPlane<int32_t>(0, 255, 6);
  Plane<uint16_t> brightness = RandomPlane<uint16_t>(0, 4000, 7);
  detail::IntPlane out = detail::MakeIntPlane(kWidth, kHeight), out2 = detail::MakeIntPlane(kWidth, kHeight);
  detail::MultiBandSection section = detail::DefaultMultiBandSection();
};
// Built on first use and shared by the four kernel rows, which saves drawing seven 24 MP planes
// for each. The output planes are shared too, so a row finds there what the last one wrote.
KernelPlanes& Planes() {
  static KernelPlanes planes;
  return planes;
}

template <class Kernel>
void MeasureKernel(benchmark::State& state, Kernel kernel) {
  KernelPlanes& p = Planes();
  // Fetched before the measurement, so that obtaining the pool is not part of the timed call.
  const auto pool = CRVTThread::GetInstance();
  Measure(state, [&] {
    kernel(p);
    benchmark::DoNotOptimize(p.out.row(0));
    return 0u;
  });
}

void detail_core_layer(benchmark::State& state) {
  MeasureKernel(state, [](KernelPlanes& p) {
    detail::CoreLayer(p.layer.view(), p.small.view(), p.section.fineCoring[0], p.out.view());
  });
}
void detail_colour_weight(benchmark::State& state) {
  MeasureKernel(state, [](KernelPlanes& p) {
    detail::BuildColourWeight(p.section, {{}, p.colour1.view(), p.reference.view(), p.colour3.view(), {}},
                              p.level.view(), p.out.view(), p.out2.view());
  });
}
void detail_region_boost(benchmark::State& state) {
  MeasureKernel(state, [](KernelPlanes& p) {
    // Made anew inside the timed call, so no progress carries over from one iteration to the next.
    CountingProgress progress(nullptr, nullptr, 100);
    (void)detail::BuildRegionBoost(p.section, {{}, p.colour1.view(), p.reference.view(), p.colour3.view(), {}},
                                   p.small.view(), p.small.view(), p.out.view(), progress);
  });
}
void detail_coring_levels(benchmark::State& state) {
  MeasureKernel(state, [](KernelPlanes& p) {
    // One plane serves as five of the six inputs. The row therefore reads about 96 MB of 32-bit
    // and 48 MB of 16-bit samples, less memory traffic than six separate planes would cause.
    detail::BuildCoringLevels(
        p.section,
        {p.small.view(), p.brightness.view(), p.small.view(), p.small.view(), p.small.view(), p.small.view()},
        p.out.view(), p.out2.view());
  });
}

XEL_BENCHMARK(detail_core_layer);
XEL_BENCHMARK(detail_colour_weight);
XEL_BENCHMARK(detail_region_boost);
XEL_BENCHMARK(detail_coring_levels);

}  // namespace
}  // namespace xel::bench
