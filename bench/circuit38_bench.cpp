// Circuit 38 on the scene's R, G and B planes: the multi-scale noise reduction at both strengths 10.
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
}

void circuit38(benchmark::State& state) {
  reference::ReferenceHost::Register();
  reference::Settings settings;
  SetRecipe(settings);
  auto image = reference::Image::Make16(kWidth, kHeight);
  const auto& scene = Scene();
  const std::vector<uint16_t>* planes[3] = {&scene.red, &scene.green, &scene.blue};
  for (uint32_t c = 0; c < 3; ++c)
    std::memcpy(image->Plane(6 + c), planes[c]->data(), planes[c]->size() * sizeof(uint16_t));
  image->Plane(9);
  // Every iteration works on the previous one's result: the same work on a smoother picture.
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(38, settings.handle(), image->handle(), nullptr, nullptr, image->handle(),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

XEL_BENCHMARK(circuit38);

}  // namespace
}  // namespace xel::bench
