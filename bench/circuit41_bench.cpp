// Circuit 41: analysis of a dual-pixel shot, and rendering it refocused, on the synthetic scene; the
// contrast map alone, on the benchmark's threads and on one; and the filters' row kernels in their lane
// form against the pass-per-term loops they replace, on one thread over the rows of a 24 MP plane.
#include <memory>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

#include "call_table.h"
#include "harness.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

constexpr uint16_t kBlack = 2048;

struct DualPixelShot {
  reference::Settings settings;
  reference::ImageList inputs, analysed;

  DualPixelShot() {
    reference::ReferenceHost::Register();
    const auto& s = Scene();
    auto full = std::make_shared<reference::Image>(kWidth, kHeight, kWidth * 2, 1);
    auto a = std::make_shared<reference::Image>(kWidth, kHeight, kWidth * 2, 2);
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint16_t* f = full->Row<uint16_t>(1, y);
      uint16_t* h = a->Row<uint16_t>(1, y);
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Half the scene's level, so that the halves stay below the signal limit of the shading fit.
        const uint32_t level = s.at(s.green, x, y) / 2;
        const double share = 0.38 + 0.24 * x / (kWidth - 1);
        f[x] = static_cast<uint16_t>(level + kBlack);
        h[x] = static_cast<uint16_t>(share * level + kBlack);
      }
    }
    inputs.children = {full, a};
    settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 400);
    const uint32_t f[2] = {28, 10};
    settings.SetBytes(XEL_PROP_F_NUMBER, f, sizeof(f));
  }

  uint32_t Run(uint32_t mode, reference::ImageList& in, reference::ImageList& out) {
    return XelCSProcessImageProcessingCircuitEx(41, nullptr, mode, settings.handle(), in.handle(), out.handle(),
                                                nullptr, nullptr, 0, nullptr);
  }
};

DualPixelShot& Shot() {
  static DualPixelShot shot;
  return shot;
}

void circuit41_analyse(benchmark::State& state) {
  DualPixelShot& shot = Shot();
  reference::ImageList out;
  Measure(
      state, [&] { return shot.Run(1, shot.inputs, out); }, uint64_t{kWidth} * kHeight, [&] { out.children.clear(); });
}

void circuit41_render(benchmark::State& state) {
  DualPixelShot& shot = Shot();
  reference::ImageList in;
  {
    reference::ImageList analysed;
    if (shot.Run(1, shot.inputs, analysed) != 0) state.SkipWithError("analysis failed");
    in.children = analysed.children;
    in.children.push_back(shot.inputs.children[0]);
  }
  shot.settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, -5.0);
  shot.settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 5.0);
  reference::ImageList out;
  Measure(
      state, [&] { return shot.Run(2, in, out); }, uint64_t{kWidth} * kHeight, [&] { out.children.clear(); });
  shot.settings.Remove(XEL_PROP_DP_REFOCUS_AMOUNT);
  shot.settings.Remove(XEL_PROP_DP_REFOCUS_STRENGTH);
}

// The contrast map of a 24 MP rectangle whose halves split the full sum unevenly, with the analysis's
// parameters and no masks held: each row's masks are measured as it goes; on the given worker count.
void ContrastMap(benchmark::State& state, int threads) {
  using namespace dualpixel;
  DualPixelStage stage;
  stage.width = int(kWidth), stage.height = int(kHeight);
  stage.planeFull = MakeOwnPlane(stage.width, stage.height, 0, 0);
  stage.planeA = MakeOwnPlane(stage.width, stage.height, 0, 0);
  stage.planeB = MakeOwnPlane(stage.width, stage.height, 0, 0);
  std::mt19937 random(41);
  std::uniform_int_distribution<int> level(0, 7000), share(30, 70);
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) {
      const int full = level(random), a = full * share(random) / 100;
      stage.planeFull.data.row(y)[x] = int16_t(full);
      stage.planeA.data.row(y)[x] = int16_t(a);
      stage.planeB.data.row(y)[x] = int16_t(full - a);
    }
  DualPixelShotInfo shot{};
  shot.iso = 400, shot.fNumber10 = 28, shot.defectRowOffset = 4;
  shot.whiteLevel12 = shot.whiteLevel03 = 16383;
  for (auto& b : shot.blackLevel) b = 2048;
  ComputeDualPixelParams({&stage.planeFull.params, &stage.planeA.params, &stage.planeB.params, &stage}, shot,
                         {0, 0, stage.width, stage.height}, "");
  Plane<uint8_t> map = Plane<uint8_t>::Create(kWidth, kHeight);
  const auto run = [&] {
    BuildContrastMap(stage, nullptr, map.view());
    benchmark::DoNotOptimize(map.row(0));
    return 0u;
  };
  if (threads == kThreads) {
    Measure(state, run);
    return;
  }
  // The worker count is set before each call: the first measurement sets the benchmarks' own.
  Measure(state, run, uint64_t{kWidth} * kHeight, [threads] { calls::UseWorkerThreads(uint32_t(threads)); });
  calls::UseWorkerThreads(kThreads);
}
void dualpixel_contrast_map(benchmark::State& state) { ContrastMap(state, kThreads); }
void dualpixel_contrast_map_1_thread(benchmark::State& state) { ContrastMap(state, 1); }

// The 7-tap band-pass of a level row into doubles and the nine-row vertical sum of the box mean, for
// every row of the plane, reading a ring of nine rows that stays in cache as the contrast map's does.
template <bool kLanes>
void RowFilter(benchmark::State& state) {
  constexpr int kW = int(kWidth), kRows = 9;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(0.0f, 8000.0f);
  std::vector<std::vector<float>> levels(kRows, std::vector<float>(kW, 0.0f));
  for (auto& row : levels)
    for (float& v : row) v = sample(random);
  const double taps[7] = {0, 2.22, 1.08, -3.36, -1.08, 1.14, 0};
  std::vector<std::vector<double>> across(kRows, std::vector<double>(kW, 0.0));
  Measure(state, [&] {
    for (size_t y = 0; y < kHeight; ++y) {
      const float* src = levels[y % kRows].data();
      double* dst = across[y % kRows].data();
      Vectorised([&] {
        if (kLanes) {
          dualpixel::FilterRow(src, dst, 3, kW - 3, 3, 7, [&](int j) { return taps[j]; });
        } else {
          for (int x = 3; x < kW - 3; ++x) dst[x] = 0.0;
          for (int j = 0; j < 7; ++j)
            for (int x = 3; x < kW - 3; ++x) dst[x] += src[x - 3 + j] * taps[j];
        }
      });
    }
    benchmark::DoNotOptimize(across[0].data());
    return 0u;
  });
}
void dualpixel_row_filter_lanes(benchmark::State& state) { RowFilter<true>(state); }
void dualpixel_row_filter_plain(benchmark::State& state) { RowFilter<false>(state); }

template <bool kLanes>
void RowSum(benchmark::State& state) {
  constexpr int kW = int(kWidth), kRows = 9;
  std::mt19937 random(4);
  std::uniform_real_distribution<double> sample(0.0, 1.0);
  std::vector<std::vector<double>> box(kRows, std::vector<double>(kW, 0.0));
  std::vector<const double*> rows;
  for (auto& row : box) {
    for (double& v : row) v = sample(random);
    rows.push_back(row.data());
  }
  std::vector<double> out(kW, 0.0);
  double* c = out.data();
  Measure(state, [&] {
    for (size_t y = 0; y < kHeight; ++y) {
      Vectorised([&] {
        if (kLanes) {
          dualpixel::SumRows(rows.data(), kRows, c, 4, kW - 4);
        } else {
          for (int x = 4; x < kW - 4; ++x) c[x] = 0.0;
          for (int i = 0; i < kRows; ++i)
            for (int x = 4; x < kW - 4; ++x) c[x] += rows[size_t(i)][x];
        }
      });
      benchmark::DoNotOptimize(c);
    }
    return 0u;
  });
}
void dualpixel_row_sum_lanes(benchmark::State& state) { RowSum<true>(state); }
void dualpixel_row_sum_plain(benchmark::State& state) { RowSum<false>(state); }

XEL_BENCHMARK(circuit41_analyse);
XEL_BENCHMARK(circuit41_render);
XEL_BENCHMARK(dualpixel_contrast_map);
XEL_BENCHMARK(dualpixel_contrast_map_1_thread);
XEL_BENCHMARK(dualpixel_row_filter_lanes);
XEL_BENCHMARK(dualpixel_row_filter_plain);
XEL_BENCHMARK(dualpixel_row_sum_lanes);
XEL_BENCHMARK(dualpixel_row_sum_plain);

}  // namespace
}  // namespace xel::bench
