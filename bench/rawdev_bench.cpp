// The development's hot kernels on one thread, one strip of 6000 x 64 output rows at a time: the colour
// walk of the red and blue candidates, the greens, the roughness consensus and mean, and the level
// clipping of two sets, the candidate selection; and the whole interpolation of a band of the 24 MP work
// area's width in whole rows and in column tiles. Items are pixels.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/plane.h"
#include "core/row_bands.h"
#include "rawdev/candidate_select.h"
#include "rawdev/clip_levels.h"
#include "rawdev/colour_interpolation.h"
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

// The greens three at a time, as the colour interpolation makes them: along the row, the column and
// from all four sides (0); the weighted ones and their blend (1). Items are pixels of each plane.
void green_family(benchmark::State& state) {
  const Plane<int16_t> r = StripPlane(1), g1 = StripPlane(2), g2 = StripPlane(3), b = StripPlane(4);
  const Plane<int16_t> average = StripPlane(5);
  std::array<Plane<int16_t>, 3> out;
  for (Plane<int16_t>& o : out) o = Plane<int16_t>::Create(kStripWidth, kPlaneRows);
  const auto view = [](const Plane<int16_t>& p) {
    return PlaneView<int16_t>(const_cast<int16_t*>(p.row(0)), p.width(), p.height(), p.stride());
  };
  const GreenModeInputs in{{view(r), view(g1), view(g2), view(b)}, average.view(), {}, 700, {}};
  const GreenFamily family = state.range(0) == 0 ? GreenFamily::kDirectional : GreenFamily::kWeighted;
  for (auto _ : state) {
    InterpolateGreenFamily(in, family, {out[0].view(), out[1].view(), out[2].view()}, 1, 1 + kStripRows / 2);
    benchmark::DoNotOptimize(out[2].row(4)[100]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 3 * kStripWidth * kStripRows));
}
BENCHMARK(green_family)->Arg(0)->Arg(1);

// The four roughness maps of three candidates, in single (1) and double (0) precision.
void roughness_measure(benchmark::State& state) {
  std::array<Plane<int16_t>, 9> candidates;
  for (size_t i = 0; i < candidates.size(); ++i) candidates[i] = StripPlane(static_cast<uint32_t>(i + 1));
  const auto set = [&](size_t i) {
    return CandidateSet{candidates[3 * i].view(), candidates[3 * i + 1].view(), candidates[3 * i + 2].view()};
  };
  std::array<Plane<int16_t>, 4> maps;
  for (Plane<int16_t>& m : maps) m = Plane<int16_t>::Create(kStripWidth, kPlaneRows);
  const RoughnessInputs in{set(0), set(1), set(2), maps[0].view(), maps[1].view()};
  const RoughnessMaps out{maps[0].view(), maps[1].view(), maps[2].view(), maps[3].view()};
  for (auto _ : state) {
    MeasureRoughnessRows(in, out, state.range(0) != 0, 4, 4 + kStripRows);
    benchmark::DoNotOptimize(maps[0].row(4)[100]);
  }
  Pixels(state);
}
BENCHMARK(roughness_measure)->Arg(0)->Arg(1);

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

// The hole fill of the consensus's result: holes where a pixel's neighbours overruled it.
void roughness_fill(benchmark::State& state) {
  Plane<int16_t> vertical = StripPlane(1), horizontal = StripPlane(2), a = StripPlane(4), b = StripPlane(5);
  const RoughnessMaps maps{vertical.view(), horizontal.view(), vertical.view(), vertical.view()};
  MarkConsensusRows(maps, a.view(), b.view(), 1, 5, 1, kPlaneRows - 1);
  for (auto _ : state) {
    FillHoleRows(a.view(), vertical.view(), 1, 4, 4 + kStripRows);
    benchmark::DoNotOptimize(vertical.row(4)[100]);
  }
  Pixels(state);
}
BENCHMARK(roughness_fill);

// The level clipping of a working and a reference set, without and with the green ratio test.
void clip_levels(benchmark::State& state) {
  SetWorkerThreadCount(1);
  std::array<Plane<int16_t>, 8> planes;
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = StripPlane(static_cast<uint32_t>(i + 1));
  const auto set = [&](size_t i) {
    return BayerPlaneSet{planes[i].view(), planes[i + 1].view(), planes[i + 2].view(), planes[i + 3].view()};
  };
  ClipStageParams params;
  params.levels = {6000, 5200, 5200, 7000};
  params.blackLevel = 512;
  params.whiteLevel12 = 3583;
  params.spreadBlend = 1.0;
  params.ratioSwitch = state.range(0) != 0;
  params.ratioBounds = {1.2, 0.4, 1.1, 0.3};
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunClipLevelStage(params, set(0), set(4), CancelWord()));
  }
  SetWorkerThreadCount(0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStripWidth * kPlaneRows));
}
BENCHMARK(clip_levels)->Arg(0)->Arg(1);

// The choice among the five candidates by the roughness maps.
void candidate_select(benchmark::State& state) {
  std::array<Plane<int16_t>, 15> candidates;
  for (size_t i = 0; i < candidates.size(); ++i) candidates[i] = StripPlane(static_cast<uint32_t>(i + 1));
  const auto set = [&](size_t i) {
    return CandidateSet{candidates[3 * i].view(), candidates[3 * i + 1].view(), candidates[3 * i + 2].view()};
  };
  const Candidates in{set(0), set(1), set(2), set(3), set(4)};
  // Roughness maps of 0 .. 799, so that every rule has pixels.
  std::array<Plane<int16_t>, 4> maps;
  std::mt19937 random(9);
  for (Plane<int16_t>& m : maps) {
    m = Plane<int16_t>::Create(kStripWidth, kPlaneRows);
    for (size_t y = 0; y < kPlaneRows; ++y)
      for (size_t x = 0; x < kStripWidth; ++x) m.row(y)[x] = static_cast<int16_t>(random() % 800);
  }
  Plane<uint8_t> mask = Plane<uint8_t>::Create(kStripWidth, kPlaneRows);
  for (size_t y = 0; y < kPlaneRows; ++y)
    for (size_t x = 0; x < kStripWidth; ++x) mask.row(y)[x] = static_cast<uint8_t>(random() % 8 == 0);
  OwnedBayerPlanes out = OwnedBayerPlanes::Create(kStripWidth, kPlaneRows);
  const SelectionLimits limits{2.0, 100, 300, 20, 60, 150, 600};
  for (auto _ : state) {
    SelectCandidateRows(in, {maps[0].view(), maps[1].view(), maps[2].view(), maps[3].view()}, mask.view(), limits,
                        out.view(), 4, 4 + kStripRows);
    benchmark::DoNotOptimize(out.r.row(4)[100]);
  }
  Pixels(state);
}
BENCHMARK(candidate_select);

// The whole interpolation, on one thread, of a band as wide as the 24 MP work area and four strips high: in
// whole rows (0), as one thread takes it, and in the tiles of several threads (1536), whose strip planes
// are a fifth as large; for their instruction counts and, under a cache simulation, their misses.
void colour_interpolation(benchmark::State& state) {
  constexpr size_t kWidth = 6256, kHeight = 4 * kStripRows;
  std::vector<uint16_t> mosaic(kWidth * kHeight);
  std::mt19937 random(11);
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x)
      mosaic[y * kWidth + x] = static_cast<uint16_t>(2000 + (x * 3 + y * 5) % 6000 + random() % 400);
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(kWidth, kHeight);
  SplitBayerBilinear({mosaic.data(), kWidth, kHeight, static_cast<ptrdiff_t>(kWidth)}, working.view(), {.offset = 512});
  FillPlaneFrames(working.view(), 2);
  InterpolationParams params;
  params.roughness = {Consensus::k3x3, 5, true};
  params.selection = {2.0, 100, 300, 20, 60, 150, 600};
  params.smoothing = {.gain = 8, .strength = 16, .lowThreshold = 4, .slope = 2, .offset = 8, .highThreshold = 64};
  params.vectorRoundings = true;
  params.tileColumns = static_cast<size_t>(state.range(0));
  SetWorkerThreadCount(1);
  for (auto _ : state) {
    OwnedBayerPlanes interpolated;
    benchmark::DoNotOptimize(InterpolateColours(working.view(), params, {}, CancelWord(), &interpolated));
  }
  SetWorkerThreadCount(0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight));
}
BENCHMARK(colour_interpolation)->Arg(0)->Arg(1536);

}  // namespace
}  // namespace xel::rawdev
