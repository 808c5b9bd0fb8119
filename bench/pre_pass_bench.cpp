// The Bayer pre-pass alone, as circuit 11 runs it on its work area before the development: the scene's
// mosaic on black 2048, the filter designed for an F16 shot at strength 3 (the circuit rows' settings), in
// separable terms for the unknown camera and as one 33 x 33 kernel for model 77. The design, the copy with
// the level, the three passes and the write back are timed; the mosaic is restored between calls. On the
// benchmark's threads and on one (the form to count instructions in).
#include <algorithm>
#include <vector>

#include "call_table.h"
#include "circuit/circuit_settings.h"
#include "circuit/pre_pass.h"
#include "core/camera_model.h"
#include "core/plane.h"
#include "harness.h"
#include "reference_host.h"
#include "xel/properties.h"

namespace xel::bench {
namespace {

void PrePass(benchmark::State& state, bool square, int threads) {
  reference::ReferenceHost::Register();
  reference::Settings settings;
  calls::SetPrePass(settings);
  // The rows' unknown camera, whose top bit makes it one that designs its filter.
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, square ? GetCameraModelId(77) : 0x80000123u);
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);

  const std::vector<uint16_t> samples = [] {
    scene::MosaicOptions options;
    options.electronsPerLevel = 4.0;
    const std::vector<int16_t> mosaic = scene::MakeMosaic(Scene(), options);
    std::vector<uint16_t> levelled(mosaic.size());
    for (size_t i = 0; i < mosaic.size(); ++i) levelled[i] = uint16_t(std::clamp(mosaic[i] + 2048, 0, 32767));
    return levelled;
  }();
  Plane<uint16_t> mosaic = Plane<uint16_t>::Create(kWidth, kHeight);
  auto restore = [&] {
    for (size_t y = 0; y < kHeight; ++y) std::copy_n(samples.data() + y * kWidth, kWidth, mosaic.row(y));
  };

  const circuit::CircuitCall call{11,      settings.handle(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr,           nullptr, nullptr, nullptr};
  circuit::CircuitSettings circuitSettings;
  circuit::ReadCircuitSettings(call, &circuitSettings);
  const circuit::PrePassPlanes planes{mosaic.view(), {}, nullptr};
  // The worker count is set before each call: the first measurement sets the benchmarks' own.
  Measure(
      state, [&] { return StatusCode(circuit::RunBayerPrePass(call, circuitSettings, planes)); },
      uint64_t{kWidth} * kHeight,
      [&] {
        calls::UseWorkerThreads(uint32_t(threads));
        restore();
      });
  calls::UseWorkerThreads(kThreads);
}

// The colour-plane form as circuit 38 runs it before its noise reduction: the scene's red, green and blue
// planes (planes 6, 7 and 8), the same settings, restored between calls.
void PrePassColours(benchmark::State& state, int threads) {
  reference::ReferenceHost::Register();
  reference::Settings settings;
  calls::SetPrePass(settings);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);

  const scene::RgbScene& scene = Scene();
  const std::vector<uint16_t>* samples[3] = {&scene.red, &scene.green, &scene.blue};
  Plane<uint16_t> colours[3] = {Plane<uint16_t>::Create(kWidth, kHeight), Plane<uint16_t>::Create(kWidth, kHeight),
                                Plane<uint16_t>::Create(kWidth, kHeight)};
  auto restore = [&] {
    for (int c = 0; c < 3; ++c)
      for (size_t y = 0; y < kHeight; ++y) std::copy_n(samples[c]->data() + y * kWidth, kWidth, colours[c].row(y));
  };

  const circuit::CircuitCall call{38,      settings.handle(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr,           nullptr, nullptr, nullptr};
  circuit::CircuitSettings circuitSettings;
  circuit::ReadCircuitSettings(call, &circuitSettings);
  const circuit::PrePassPlanes planes{{}, {colours[0].view(), colours[1].view(), colours[2].view()}, nullptr};
  Measure(
      state, [&] { return StatusCode(circuit::RunBayerPrePass(call, circuitSettings, planes)); },
      uint64_t{kWidth} * kHeight,
      [&] {
        calls::UseWorkerThreads(uint32_t(threads));
        restore();
      });
  calls::UseWorkerThreads(kThreads);
}

void bayer_prepass(benchmark::State& state) { PrePass(state, false, kThreads); }
void bayer_prepass_2d(benchmark::State& state) { PrePass(state, true, kThreads); }
void bayer_prepass_1_thread(benchmark::State& state) { PrePass(state, false, 1); }
void bayer_prepass_2d_1_thread(benchmark::State& state) { PrePass(state, true, 1); }
void bayer_prepass_colours(benchmark::State& state) { PrePassColours(state, kThreads); }
void bayer_prepass_colours_1_thread(benchmark::State& state) { PrePassColours(state, 1); }

XEL_BENCHMARK(bayer_prepass);
XEL_BENCHMARK(bayer_prepass_2d);
XEL_BENCHMARK(bayer_prepass_1_thread);
XEL_BENCHMARK(bayer_prepass_2d_1_thread);
XEL_BENCHMARK(bayer_prepass_colours);
XEL_BENCHMARK(bayer_prepass_colours_1_thread);

}  // namespace
}  // namespace xel::bench
