// Circuit 40: the tone stage on a 6000 x 4000 mosaic, guided by planes of one eighth of its size.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "harness.h"
#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

void circuit40(benchmark::State& state) {
  const auto& s = Scene();
  static auto source = reference::Image::Make16(kWidth, kHeight);
  static auto second = reference::Image::Make16(kWidth / 8, kHeight / 8);
  // Plane 1 only: the host answers null for the planes 6 to 9 it does not have.
  static auto destination = reference::Image::Make16(kWidth, kHeight);
  static reference::Settings settings;
  const std::vector<int16_t> mosaic = scene::MakeMosaic(s, {});
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      source->Row<uint16_t>(1, y)[x] = static_cast<uint16_t>(std::max<int16_t>(mosaic[size_t{y} * kWidth + x], 0));
  for (uint32_t y = 0; y < kHeight / 8; ++y)
    for (uint32_t x = 0; x < kWidth / 8; ++x) {
      const size_t i = size_t{y} * 8 * kWidth + size_t{x} * 8;
      second->Row<uint16_t>(6, y)[x] = s.red[i];
      second->Row<uint16_t>(7, y)[x] = s.green[i];
      second->Row<uint16_t>(8, y)[x] = s.blue[i];
    }
  settings.Set<uint32_t>(XEL_PROP_TONE_SWITCH, 1);
  settings.Set<uint32_t>(XEL_PROP_TONE_PRESENT, 0);
  std::array<uint8_t, 48> geometry{};
  const uint32_t size[2] = {kWidth, kHeight};
  std::memcpy(&geometry[40], size, sizeof size);
  settings.Set(XEL_PROP_LEVEL_GEOMETRY, geometry);
  std::array<uint8_t, 980> gains{};
  const int16_t unity[4] = {1024, 1024, 1024, 1024};
  std::memcpy(&gains[16], unity, sizeof unity);
  settings.Set(XEL_PROP_WINDOW_STATISTIC, gains);
  uint32_t cancel = 0;
  Measure(state, [&] {
    reference::ReferenceHost::NullPlaneOnNthCall(1);  // no plane 6: the destination's plane 1 is toned
    return XelCSProcessImageProcessingCircuit(40, settings.handle(), source->handle(), second->handle(), nullptr,
                                              destination->handle(), nullptr, nullptr, nullptr, nullptr, &cancel);
  });
}

XEL_BENCHMARK(circuit40);

}  // namespace
}  // namespace xel::bench
