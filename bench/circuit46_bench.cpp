// Circuit 46 on the scene's noisy mosaic: the hardware-model noise reduction of the whole picture at ISO
// 1600, handed to a plug-in D that does nothing.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "harness.h"
#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

constexpr int32_t kBlack = 2048;
constexpr uint32_t kModel100 = 0x80000064;  // the placeholder id of the camera the circuit serves

void circuit46(benchmark::State& state) {
  static auto source = reference::Image::Make16(kWidth, kHeight);
  static auto second = reference::Image::Make16(kWidth, kHeight);
  static auto destination = reference::Image::Make16(kWidth, kHeight);
  static reference::Settings settings;
  const uint32_t gains[4] = {2048, 1024, 1024, 1536};  // R, G1, G2, B
  // Photon noise of variance 4 x level, and some read noise.
  const std::vector<int16_t> mosaic = scene::MakeMosaic(Scene(), {scene::BayerPattern::kGrbg, 0.25, 8.0, 1});
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const int32_t v = mosaic[size_t{y} * kWidth + x];
      const uint32_t phase = (y & 1) * 2 + ((x + 1) & 1);
      source->Row<int16_t>(9, y)[x] = source->Row<int16_t>(10, y)[x] = static_cast<int16_t>(v + kBlack);
      source->Row<int16_t>(11, y)[x] =
          static_cast<int16_t>(std::clamp<int64_t>((int64_t{v} * gains[phase] + 512) >> 10, 0, 32767));
    }
  for (uint32_t id = 6; id <= 9; ++id) destination->Plane(id);
  second->Plane(1);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, kModel100);
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
  settings.SetBytes(XEL_PROP_NR_WHITE_BALANCE, gains, sizeof(gains));
  settings.SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof(gains));
  const uint32_t black[4] = {kBlack, kBlack, kBlack, kBlack};
  settings.SetBytes(XEL_PROP_BLACK_LEVELS, black, sizeof(black));
  std::vector<uint32_t> gamma(131072);
  for (size_t i = 0; i < gamma.size(); ++i)
    gamma[i] = uint32_t(std::lround(65535 * std::pow(std::min<double>(double(i), 32767) / 32767.0, 1 / 2.2)));
  settings.SetBytes(XEL_PROP_GAIN_TONE_CURVE, gamma.data(), gamma.size() * sizeof(uint32_t));
  const int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(46, settings.handle(), source->handle(), second->handle(), nullptr,
                                              destination->handle(), region, nullptr, nullptr, nullptr, nullptr);
  });
}

XEL_BENCHMARK(circuit46);

}  // namespace
}  // namespace xel::bench
