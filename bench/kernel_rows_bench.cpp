// Micro-benchmarks of single kernels, beside the circuit rows that run them: each kernel's vector form
// against its plain form on one thread, and the Bayer filter's three passes as the pre-pass runs them on
// the benchmark's threads. Same units as the rows (copies of a 24 MP plane).
#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "core/plane.h"
#include "harness.h"
#include "lens/aberration_curves.h"
#include "lens/lateral_stage.h"
#include "lens/radial_resample.h"
#include "rawdev/preview_demosaic.h"
#include "stages/fir_correction.h"
#include "stages/fringe_internal.h"

namespace xel::bench {
namespace {

Plane<uint16_t> RandomPlane(size_t width, size_t height, int low, int high, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(low, high);
  Plane<uint16_t> plane = Plane<uint16_t>::Create(width, height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) plane.row(y)[x] = uint16_t(sample(random));
  return plane;
}

// A quarter-size colour plane (red or blue of the mosaic) warped by a radial rule, as the colour-aberration
// correction does it, one row after another.
template <bool kLanes>
void RadialWarp(benchmark::State& state) {
  constexpr size_t kW = kWidth / 2, kH = kHeight / 2;
  const Plane<uint16_t> colour = RandomPlane(kW, kH, 0, 16000, 1);
  Plane<uint16_t> out = Plane<uint16_t>::Create(kW, kH);
  auto curves = std::make_unique<lens::AberrationCurves>();
  for (size_t i = 0; i < lens::kCurveSamples * 2; ++i) curves->samples[i] = 0.004 * double(i % 4000) / 4000.0;
  const lens::RadialRule rule{{kW / 2.0, kH / 2.0, 0, 0, 1.0, {0.2, -0.3}, {}}, 0.0039, curves.get()};
  Measure(
      state,
      [&] {
        for (size_t y = 0; y < kH; ++y) {
          if (kLanes)
            lens::WarpRadialRow(rule, int(y & 1), y, colour.view(), out.row(y));
          else
            lens::WarpRadialRowPlain(rule, int(y & 1), y, colour.view(), out.row(y), 0, kW);
        }
        benchmark::DoNotOptimize(out.row(0));
        return 0u;
      },
      uint64_t{kW} * kH);
}
void radial_warp_lanes(benchmark::State& state) { RadialWarp<true>(state); }
void radial_warp_plain(benchmark::State& state) { RadialWarp<false>(state); }

// A red and a blue plane warped a row at a time, both colours of a row together, as the colour-aberration
// correction does it: one centre, no linear terms.
void radial_warp_both(benchmark::State& state) {
  constexpr size_t kW = kWidth / 2, kH = kHeight / 2;
  const std::array<Plane<uint16_t>, 2> colours = {RandomPlane(kW, kH, 0, 16000, 1), RandomPlane(kW, kH, 0, 16000, 2)};
  std::array<Plane<uint16_t>, 2> out = {Plane<uint16_t>::Create(kW, kH), Plane<uint16_t>::Create(kW, kH)};
  auto curves = std::make_unique<lens::AberrationCurves>();
  for (size_t i = 0; i < lens::kCurveSamples * 2; ++i) curves->samples[i] = 0.004 * double(i % 4000) / 4000.0;
  const lens::RadialRule rule{{kW / 2.0, kH / 2.0, 0, 0, 1.0, {0.0, 0.0}, {}}, 0.0039, curves.get()};
  Measure(
      state,
      [&] {
        for (size_t y = 0; y < kH; ++y)
          lens::WarpRadialRows(rule, y, {colours[0].view(), colours[1].view()}, {out[0].row(y), out[1].row(y)});
        benchmark::DoNotOptimize(out[0].row(0));
        return 0u;
      },
      2 * uint64_t{kW} * kH);
}

// The restoration's lateral correction of a 3000 x 2000 mosaic (its green, then both passes over the
// colour sites), on the benchmark's threads.
void lateral_stage(benchmark::State& state) {
  constexpr size_t kW = kWidth / 2, kH = kHeight / 2;
  const Plane<uint16_t> random = RandomPlane(kW, kH, 0, 16000, 7);
  Plane<int16_t> mosaic = Plane<int16_t>::Create(kW, kH);
  auto curves = std::make_unique<lens::AberrationCurves>();
  for (size_t i = 0; i < lens::kCurveSamples * 2; ++i) curves->samples[i] = 0.004 * double(i % 4000) / 4000.0;
  lens::LateralStageParams params;
  params.imageArea = {0, 0, int32_t(kW), int32_t(kH)};
  params.pixelPitchNm = 4300;
  params.caLevel = 1000;
  Measure(
      state, [&] { return static_cast<uint32_t>(lens::CorrectLateralAberration(params, *curves, mosaic.view(), {})); },
      uint64_t{kW} * kH,
      [&] {
        for (size_t y = 0; y < kH; ++y) std::copy_n(random.row(y), kW, mosaic.row(y));
      });
}

// The red and blue sites of a whole 24 MP mosaic warped with green detail, as the development's mosaic
// correction does it, one row after another.
template <bool kLanes>
void MosaicWarp(benchmark::State& state) {
  std::array<Plane<uint16_t>, 3> planes;
  for (unsigned p = 0; p < 3; ++p) planes[p] = RandomPlane(kWidth, kHeight, 0, 16000, 3 + p);
  auto view = [&](int p) {
    return PlaneView<const int16_t>(reinterpret_cast<const int16_t*>(planes[p].view().data()), kWidth, kHeight,
                                    planes[p].view().stride());
  };
  Plane<int16_t> out = Plane<int16_t>::Create(kWidth, kHeight);
  auto curves = std::make_unique<lens::AberrationCurves>();
  for (size_t i = 0; i < lens::kCurveSamples * 2; ++i) curves->samples[i] = 0.004 * double(i % 4000) / 4000.0;
  const lens::MosaicRowWarp warp{
      {{kWidth / 2.0, kHeight / 2.0, 0, 0, 1.0, {0.2, -0.3}, {}}, 0.0039, curves.get()}, view(0), view(1), view(2)};
  Measure(state, [&] {
    for (size_t y = 0; y < kHeight; ++y) {
      if (kLanes)
        lens::WarpMosaicRow(warp, y, out.row(y));
      else
        lens::WarpMosaicRowPlain(warp, y, out.row(y), 0, kWidth);
    }
    benchmark::DoNotOptimize(out.row(0));
    return 0u;
  });
}
void mosaic_warp_lanes(benchmark::State& state) { MosaicWarp<true>(state); }
void mosaic_warp_plain(benchmark::State& state) { MosaicWarp<false>(state); }

// The preview's edge-directed demosaic of a quarter of the mosaic (3000 x 2000), with the candidate planes.
template <bool kLanes>
void PreviewDemosaic(benchmark::State& state) {
  constexpr size_t kW = kWidth / 2, kH = kHeight / 2;
  const Plane<uint16_t> mosaic = RandomPlane(kW, kH, 1800, 16000, 2);
  std::array<Plane<uint16_t>, 5> planes;
  for (auto& p : planes) p = Plane<uint16_t>::Create(kW, kH);
  const rawdev::DemosaicPlanes out{planes[0].view(), planes[1].view(), planes[2].view(), planes[3].view(),
                                   planes[4].view()};
  const PlaneView<const int16_t> in(reinterpret_cast<const int16_t*>(mosaic.row(0)), kW, kH, mosaic.view().stride());
  Measure(
      state,
      [&] {
        kLanes ? rawdev::DemosaicAdaptiveGrbg(in, 0, 2048, out) : rawdev::DemosaicAdaptiveGrbgPlain(in, 0, 2048, out);
        return 0u;
      },
      uint64_t{kW} * kH);
}
void preview_demosaic_lanes(benchmark::State& state) { PreviewDemosaic<true>(state); }
void preview_demosaic_plain(benchmark::State& state) { PreviewDemosaic<false>(state); }

// The whole preview of a quarter of the mosaic (3000 x 2000) at half scale in the later models' form: the
// demosaic with its candidates, the luminance and colour differences, the reduction and the recombination.
void preview_planes(benchmark::State& state) {
  constexpr size_t kW = kWidth / 2, kH = kHeight / 2;
  const Plane<uint16_t> mosaic = RandomPlane(kW, kH, 1800, 16000, 2);
  const PlaneView<const int16_t> in(reinterpret_cast<const int16_t*>(mosaic.row(0)), kW, kH, mosaic.view().stride());
  Measure(
      state,
      [&] {
        const rawdev::PreviewPlanes p =
            rawdev::DevelopPreviewPlanes({in, 128, PreviewChroma::kEdgeWeighted, 2048, 100});
        benchmark::DoNotOptimize(p.green.row(0)[0]);
        return 0u;  // Measure reads the answer as a status
      },
      uint64_t{kW} * kH);
}

// The fringe filter's B limits over a half-size plane (3000 x 2000) of gained samples, as the fringe map
// works them out, row by row: side by side, or pixel by pixel.
template <bool kLanes>
void FringeLimits(benchmark::State& state) {
  constexpr size_t kW = kWidth / 2, kH = kHeight / 2;
  const Plane<uint16_t> b = RandomPlane(kW, kH, 0, 65535, 3), g = RandomPlane(kW, kH, 0, 65535, 4),
                        r = RandomPlane(kW, kH, 0, 65535, 5);
  const stages::FringeParams& params = stages::kFringeParamsB;
  const stages::LimitRule rule{true, double(params.chromaNum) / params.chromaDen, params.limitMatrix};
  std::vector<int32_t> rb(kW), rg(kW), rr(kW), limit(kW);
  Measure(
      state,
      [&] {
        for (size_t y = 0; y < kH; ++y) {
          std::copy_n(b.row(y), kW, rb.data());
          std::copy_n(g.row(y), kW, rg.data());
          std::copy_n(r.row(y), kW, rr.data());
          if (kLanes) {
            stages::ChannelLimits(rule, rb.data(), rg.data(), rr.data(), int32_t(kW), limit.data());
          } else {
            for (size_t x = 0; x < kW; ++x)
              limit[x] = stages::ChannelLimit(true, rb[x], rg[x], rr[x], rule.chroma,
                                              stages::MatrixLimit(rule.matrix, rg[x], rr[x]));
          }
          benchmark::DoNotOptimize(limit.data());
        }
        return 0u;
      },
      uint64_t{kW} * kH);
}
void fringe_limits_lanes(benchmark::State& state) { FringeLimits<true>(state); }
void fringe_limits_plain(benchmark::State& state) { FringeLimits<false>(state); }

// The fringe filter alone (half planes, both maps, the correction) on the scene's 24 MP picture packed
// as B, G, R and a fourth sample, on the benchmark's threads.
void fringe_filter(benchmark::State& state) {
  const auto& s = Scene();
  Plane<uint16_t> source = Plane<uint16_t>::Create(4 * kWidth, kHeight);
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) {
      uint16_t* p = source.row(y) + 4 * x;
      const size_t i = y * kWidth + x;
      p[0] = s.blue[i];
      p[1] = p[3] = s.green[i];
      p[2] = s.red[i];
    }
  Plane<uint16_t> filtered = Plane<uint16_t>::Create(4 * kWidth, kHeight);
  for (size_t y = 0; y < kHeight; ++y) std::copy_n(source.row(y), 4 * kWidth, filtered.row(y));
  stages::FringeFilterRequest request;
  request.destination = {filtered.view(), 4};
  request.source = {PlaneView<const uint16_t>(source.view()), 4};
  request.region = {21, 21, int32_t(kWidth) - 21, int32_t(kHeight) - 21};
  Measure(state, [&] { return StatusCode(stages::RunRgbFilterStep(request)); });
}

// The scene's 24 MP mosaic, with the pre-pass's level of 2048 added.
Plane<int16_t> SceneMosaic() {
  scene::MosaicOptions options;
  options.electronsPerLevel = 4.0;
  const std::vector<int16_t> samples = scene::MakeMosaic(Scene(), options);
  Plane<int16_t> mosaic = Plane<int16_t>::Create(kWidth, kHeight);
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) mosaic.row(y)[x] = int16_t(std::min(samples[y * kWidth + x] + 2048, 32767));
  return mosaic;
}

// The Bayer filter on the scene's mosaic with its default record: the separable road, the limits and the
// residual hold, on the benchmark's threads.
void bayer_filter(benchmark::State& state) {
  const Plane<int16_t> mosaic = SceneMosaic();
  Plane<int16_t> out = Plane<int16_t>::Create(kWidth, kHeight);
  auto record = std::make_unique<stages::BayerFirParams>();
  stages::SetBayerFirDefaults(record.get());
  stages::BayerFirCorrection c;
  c.params = record.get();
  c.source = mosaic.view();
  c.output = out.view();
  Measure(state, [&] { return StatusCode(stages::RunBayerFirCorrection(c)); });
}

XEL_BENCHMARK(radial_warp_lanes);
XEL_BENCHMARK(radial_warp_plain);
XEL_BENCHMARK(radial_warp_both);
XEL_BENCHMARK(lateral_stage);
XEL_BENCHMARK(mosaic_warp_lanes);
XEL_BENCHMARK(mosaic_warp_plain);
XEL_BENCHMARK(preview_demosaic_lanes);
XEL_BENCHMARK(preview_demosaic_plain);
XEL_BENCHMARK(preview_planes);
XEL_BENCHMARK(fringe_limits_lanes);
XEL_BENCHMARK(fringe_limits_plain);
XEL_BENCHMARK(fringe_filter);
XEL_BENCHMARK(bayer_filter);

}  // namespace
}  // namespace xel::bench
