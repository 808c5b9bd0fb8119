// Circuit 11's built-in development of the scene's noisy mosaic at both strengths 10 with the vector
// kernel forms, without and with the lateral colour-aberration correction.
#include <cstring>
#include <vector>

#include "harness.h"
#include "reference_host.h"
#include "xel/lens.h"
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
  s.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, 3583);
  s.Set<uint32_t>(XEL_PROP_FAST_KERNELS, 1);
  std::vector<uint8_t> levels(312, 0), clip(112, 0), interp(520, 0);
  const double depth = 14.0, white = 16383.0, one = 1.0, two = 2.0;
  std::memcpy(levels.data(), &depth, 8);
  std::memcpy(levels.data() + 16, &white, 8);
  std::memcpy(clip.data(), &one, 8);
  const int32_t words[12] = {1024, 256, 1, 5, 0, 0, 512, 2048, 32, 1024, 256, 32767};
  std::memcpy(interp.data(), &two, 8);
  std::memcpy(interp.data() + 8, words, sizeof(words));
  s.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
  s.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
  s.SetBytes(XEL_PROP_INTERP_RECORD, interp.data(), interp.size());
}

// Red 0.3 % larger than green at the corners of a 6.4 um sensor, blue 0.2 % smaller.
void SetAberration(reference::Settings& s) {
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 2;
  record.knotPositions[1] = 4095;
  record.redKnots[0] = record.blueKnots[0] = 16384;
  record.redKnots[1] = static_cast<uint16_t>(16384 + 0.003 * 21.635 * 81920);
  record.blueKnots[1] = static_cast<uint16_t>(16384 - 0.002 * 21.635 * 81920);
  s.SetBytes(XEL_PROP_LENS_CA_RECORD, &record, sizeof(record));
  s.Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
  const double centre[2] = {kWidth / 2.0, kHeight / 2.0};
  s.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
}

void Develop(benchmark::State& state, bool aberration) {
  reference::ReferenceHost::Register();
  reference::Settings settings;
  SetRecipe(settings);
  if (aberration) SetAberration(settings);
  static const std::vector<int16_t> mosaic = scene::MakeMosaic(Scene(), {.electronsPerLevel = 0.125, .readNoise = 40});
  auto source = reference::Image::Make16(kWidth, kHeight);
  auto destination = reference::Image::Make16(kWidth, kHeight);
  for (uint32_t plane = 6; plane <= 9; ++plane) destination->Plane(plane);
  const int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  std::memcpy(source->Plane(1), mosaic.data(), mosaic.size() * sizeof(int16_t));
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(11, settings.handle(), source->handle(), nullptr, nullptr,
                                              destination->handle(), region, nullptr, nullptr, nullptr, nullptr);
  });
}

void circuit11(benchmark::State& state) { Develop(state, false); }
void circuit11_aberration(benchmark::State& state) { Develop(state, true); }

XEL_BENCHMARK(circuit11);
XEL_BENCHMARK(circuit11_aberration);

}  // namespace
}  // namespace xel::bench
