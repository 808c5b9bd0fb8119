// Circuit 46 on the scene's noisy mosaic: the hardware-model noise reduction of the whole picture at ISO
// 1600, handed to a plug-in D that does nothing. Beside it, its heaviest stages on one thread over a
// level-0 plane set of a quarter of the picture (3000 x 2000): the range-limited smoothing, the blend
// maps, the opposite-green detection, the level-0 colour differences, the luminance half's sigma filter and
// its two filters of the grain.
#include <algorithm>
#include <random>

#include "core/row_bands.h"
#include "harness.h"
#include "vqd/cnr_stages.h"

namespace xel::bench {
namespace {

void circuit46(benchmark::State& state) { MeasureRow(state, "circuit46"); }

XEL_BENCHMARK(circuit46);

// A slow ramp with photon-like noise, so that the smoothing's thresholds take some neighbours and refuse
// others, and the blend maps' tests see texture, colour and green imbalance.
vqd::PlaneSet NoisySet(int width, int height) {
  std::mt19937 random(46);
  std::normal_distribution<double> noise(0.0, 40.0);
  vqd::PlaneSet set = vqd::NewPlaneSet(width, height);
  for (int j = 0; j < 5; ++j)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        set[j].row(y)[x] =
            int16_t(std::clamp(2000.0 + 300 * j + x / 2 + (x > width / 2 ? 1500 : 0) + noise(random), 0.0, 32767.0));
  return set;
}

// Every stage bench runs on the calling thread alone.
struct OneThread {
  OneThread() { SetWorkerThreadCount(1); }
  ~OneThread() { SetWorkerThreadCount(kThreads); }
};

struct StageBench {
  static constexpr int kW = int(kWidth / 2), kH = int(kHeight / 2);
  OneThread oneThread;
  vqd::Registers registers = vqd::DefaultRegisters(0);
  vqd::StageContext context{&registers, nullptr};
  vqd::PlaneSet in = NoisySet(kW, kH);
};

void vqd_smoothing(benchmark::State& state) {
  StageBench b;
  vqd::PlaneSet out = vqd::NewPlaneSet(StageBench::kW, StageBench::kH);
  Measure(
      state,
      [&] {
        const Status s = vqd::RunSmoothing(b.context, b.registers.level[0].smoothing, vqd::ViewOf(b.in), out);
        benchmark::DoNotOptimize(out[0].row(0));
        return static_cast<uint32_t>(s);
      },
      uint64_t{StageBench::kW} * StageBench::kH);
}
XEL_BENCHMARK(vqd_smoothing);

void vqd_blend_map(benchmark::State& state) {
  StageBench b;
  vqd::Image mapA = vqd::NewImage(StageBench::kW, StageBench::kH), mapB = vqd::NewImage(StageBench::kW, StageBench::kH);
  Measure(
      state,
      [&] {
        const Status s = vqd::RunBlendMap(b.context, b.registers.blendMap, vqd::ViewOf(b.in), mapA.view(), mapB.view());
        benchmark::DoNotOptimize(mapB.row(0));
        return static_cast<uint32_t>(s);
      },
      uint64_t{StageBench::kW} * StageBench::kH);
}
XEL_BENCHMARK(vqd_blend_map);

void vqd_og_detection(benchmark::State& state) {
  StageBench b;
  vqd::Image weights = vqd::NewImage(StageBench::kW, StageBench::kH);
  Measure(
      state,
      [&] {
        const Status s = vqd::RunOgDetection(b.context, b.registers.og[0], vqd::ViewOf(b.in), 0, weights.view());
        benchmark::DoNotOptimize(weights.row(0));
        return static_cast<uint32_t>(s);
      },
      uint64_t{StageBench::kW} * StageBench::kH);
}
XEL_BENCHMARK(vqd_og_detection);

void vqd_uv_level0(benchmark::State& state) {
  StageBench b;
  vqd::Image u = vqd::NewImage(StageBench::kW, StageBench::kH), v = vqd::NewImage(StageBench::kW, StageBench::kH);
  vqd::Image directions = vqd::NewImage(StageBench::kW, StageBench::kH);
  Measure(
      state,
      [&] {
        const Status s = vqd::RunUvNoiseLevel0(b.context, b.registers.uv0, vqd::ViewOf(b.in), directions.view(),
                                               {u.view(), v.view(), vqd::View()});
        benchmark::DoNotOptimize(v.row(0));
        return static_cast<uint32_t>(s);
      },
      uint64_t{StageBench::kW} * StageBench::kH);
}
XEL_BENCHMARK(vqd_uv_level0);

void vqd_input_filter(benchmark::State& state) {
  StageBench b;
  vqd::Image filtered = vqd::NewImage(StageBench::kW, StageBench::kH);
  Measure(
      state,
      [&] {
        const Status s = vqd::RunInputFilter(b.context, b.in[vqd::kG1].view(), filtered.view());
        benchmark::DoNotOptimize(filtered.row(0));
        return static_cast<uint32_t>(s);
      },
      uint64_t{StageBench::kW} * StageBench::kH);
}
XEL_BENCHMARK(vqd_input_filter);

// The luminance half's two filters of the grain: the difference of two planes limited by the sigma
// thresholds, then that difference less its local mean.
void vqd_grain_filters(benchmark::State& state) {
  StageBench b;
  vqd::Image limited = vqd::NewImage(StageBench::kW, StageBench::kH),
             grain = vqd::NewImage(StageBench::kW, StageBench::kH);
  Measure(
      state,
      [&] {
        Status s = vqd::RunAcFirst(b.context, b.in[vqd::kG2].view(), b.in[vqd::kG1].view(), limited.view());
        if (IsOk(s)) s = vqd::RunAcSecond(b.context, limited.view(), grain.view());
        benchmark::DoNotOptimize(grain.row(0));
        return static_cast<uint32_t>(s);
      },
      uint64_t{StageBench::kW} * StageBench::kH);
}
XEL_BENCHMARK(vqd_grain_filters);

}  // namespace
}  // namespace xel::bench
