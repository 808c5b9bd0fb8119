// Circuit 41: analysis of a dual-pixel shot, and rendering it refocused, on the synthetic scene; and the
// contrast map alone, on the benchmark's threads.
#include <memory>
#include <random>
#include <vector>

#include "dualpixel/stage.h"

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
  Measure(state, [&] {
    reference::ImageList out;
    return shot.Run(1, shot.inputs, out);
  });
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
  Measure(state, [&] {
    reference::ImageList out;
    return shot.Run(2, in, out);
  });
  shot.settings.Remove(XEL_PROP_DP_REFOCUS_AMOUNT);
  shot.settings.Remove(XEL_PROP_DP_REFOCUS_STRENGTH);
}

// The contrast map of a 24 MP rectangle whose halves split the full sum unevenly, with the analysis's
// parameters and no masks held: each row's masks are measured as it goes.
void dualpixel_contrast_map(benchmark::State& state) {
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
  Measure(state, [&] {
    BuildContrastMap(stage, nullptr, map.view());
    benchmark::DoNotOptimize(map.row(0));
    return 0u;
  });
}

XEL_BENCHMARK(circuit41_analyse);
XEL_BENCHMARK(circuit41_render);
XEL_BENCHMARK(dualpixel_contrast_map);

}  // namespace
}  // namespace xel::bench
