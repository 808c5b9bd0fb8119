// The development's hot kernels on one thread, one strip of 6000 x 64 output rows at a time: the colour
// walk of the red and blue candidates, the greens, and the roughness consensus and mean. Items are pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/plane.h"
#include "rawdev/colour_modes.h"
#include "rawdev/green_modes.h"
#include "rawdev/roughness.h"

namespace xel::rawdev {
namespace {

constexpr size_t kStripWidth = 6000, kStripRows = 64, kPlaneRows = kStripRows + 8;

// Picture-like samples: a slow ramp with noise, the same for every run.
Plane<int16_t> StripPlane(uint32_t seed) {
  Plane<int16_t> p = Plane<int16_t>::Create(kStripWidth, kPlaneRows);
  std::mt19937 random(seed);
  for (size_t y = 0; y < kPlaneRows; ++y)
    for (size_t x = 0; x < kStripWidth; ++x)
      p.row(y)[x] = static_cast<int16_t>(2000 + (x * 3 + y * 5) % 6000 + random() % 400);
  return p;
}

void Pixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStripWidth * kStripRows));
}

// Mode 0 (the four diagonals), mode 4 (a diagonal pair) and mode 14 (own sites refined along the row).
void colour_walk(benchmark::State& state) {
  const Plane<int16_t> source = StripPlane(1), guide = StripPlane(2);
  Plane<int16_t> out = Plane<int16_t>::Create(kStripWidth, kPlaneRows);
  const auto mode = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    InterpolateBayerPairs(source.view(), guide.view(), mode, out.view(), 2, 2 + kStripRows / 2, true);
    benchmark::DoNotOptimize(out.row(4)[100]);
  }
  Pixels(state);
}
BENCHMARK(colour_walk)->Arg(0)->Arg(4)->Arg(14);

// The greens: along the row, the gradient-weighted blend and the steered smoothing.
void green_pairs(benchmark::State& state) {
  const Plane<int16_t> r = StripPlane(1), g1 = StripPlane(2), g2 = StripPlane(3), b = StripPlane(4);
  const Plane<int16_t> average = StripPlane(5), directions = StripPlane(6);
  Plane<int16_t> out = Plane<int16_t>::Create(kStripWidth, kPlaneRows);
  const auto view = [](const Plane<int16_t>& p) {
    return PlaneView<int16_t>(const_cast<int16_t*>(p.row(0)), p.width(), p.height(), p.stride());
  };
  const GreenModeInputs in{
      {view(r), view(g1), view(g2), view(b)}, average.view(), directions.view(), 700, {8, 24, 10, 6, 12, 120}};
  const auto mode = static_cast<GreenMode>(state.range(0));
  for (auto _ : state) {
    InterpolateGreenPairs(in, mode, out.view(), 1, 1 + kStripRows / 2);
    benchmark::DoNotOptimize(out.row(4)[100]);
  }
  Pixels(state);
}
BENCHMARK(green_pairs)->Arg(0)->Arg(3)->Arg(7);

// The roughness consensus over 3 x 3 and 5 x 5 windows, then the 3 x 3 mean of one map.
void roughness_consensus(benchmark::State& state) {
  Plane<int16_t> vertical = StripPlane(1), horizontal = StripPlane(2), diagonal = StripPlane(3);
  Plane<int16_t> a = StripPlane(4), b = StripPlane(5), mean = StripPlane(6);
  const RoughnessMaps maps{vertical.view(), horizontal.view(), diagonal.view(), diagonal.view()};
  const int radius = static_cast<int>(state.range(0));
  for (auto _ : state) {
    MarkConsensusRows(maps, a.view(), b.view(), radius, 3, 4, 4 + kStripRows);
    MeanRows(vertical.view(), mean.view(), 4, 4 + kStripRows);
    benchmark::DoNotOptimize(a.row(4)[100]);
  }
  Pixels(state);
}
BENCHMARK(roughness_consensus)->Arg(1)->Arg(2);

}  // namespace
}  // namespace xel::rawdev
