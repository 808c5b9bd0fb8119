// Circuit 42 on the scene's noisy mosaic: the half-size preview, its colour-aberration correction and
// the multi-scale noise reduction at both strengths 10.
#include <cstring>
#include <vector>

#include "harness.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

void SetRecipe(reference::Settings& s) {
  s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);  // unknown camera: the default tables
  s.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
  s.Set<double>(XEL_PROP_ALT_ISO_INDEX, 10.0);
  s.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, 10.0);
  s.Set<double>(XEL_PROP_ISO_INDEX, 10.0);
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  s.SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof(gains));
  std::vector<uint8_t> levels(312, 0);
  const double depth = 14.0, white = 16383.0, one = 1.0;
  std::memcpy(levels.data(), &depth, 8);
  std::memcpy(levels.data() + 16, &white, 8);
  s.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
  std::vector<uint8_t> clip(112, 0);
  std::memcpy(clip.data(), &one, 8);
  s.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
  // A lateral colour aberration of a few tenths of a percent, about the preview's centre.
  s.Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
  s.Set<double>(XEL_PROP_CA_RED, 5.0);
  s.Set<double>(XEL_PROP_CA_BLUE, -5.0);
  const double centre[2] = {kWidth / 4.0, kHeight / 4.0};
  s.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
}

void circuit42(benchmark::State& state) {
  reference::ReferenceHost::Register();
  reference::Settings settings;
  SetRecipe(settings);
  auto source = reference::Image::Make16(kWidth, kHeight);
  const std::vector<int16_t> mosaic = scene::MakeMosaic(Scene(), {.electronsPerLevel = 2.0, .readNoise = 20.0});
  std::memcpy(source->Plane(1), mosaic.data(), mosaic.size() * sizeof(int16_t));
  auto destination = reference::Image::Make16(kWidth / 2, kHeight / 2);
  for (uint32_t p = 6; p <= 9; ++p) destination->Plane(p);
  const int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(42, settings.handle(), source->handle(), nullptr, nullptr,
                                              destination->handle(), region, nullptr, nullptr, nullptr, nullptr);
  });
}

XEL_BENCHMARK(circuit42);

}  // namespace
}  // namespace xel::bench
