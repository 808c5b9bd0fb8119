// The driver's own passes on the scene: colour regions (35), window gains (36) and the gain map (37).
#include <cstring>
#include <memory>
#include <vector>

#include <algorithm>

#include "core/camera_model.h"
#include "harness.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

std::unique_ptr<reference::Image> FourPlaneImage(bool fromScene) {
  auto image = std::make_unique<reference::Image>(kWidth, kHeight, kWidth * 2);
  const auto& s = Scene();
  for (uint32_t y = 0; y < kHeight && fromScene; ++y) {
    uint16_t* planes[4] = {image->Row<uint16_t>(1, y), image->Row<uint16_t>(2, y), image->Row<uint16_t>(3, y),
                           image->Row<uint16_t>(4, y)};
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint16_t r = s.at(s.red, x, y), g = s.at(s.green, x, y), b = s.at(s.blue, x, y);
      planes[0][x] = r;
      planes[1][x] = g;
      planes[2][x] = b;
      planes[3][x] = uint16_t((77 * r + 150 * g + 29 * b) >> 8);
    }
  }
  image->DescribeRecord(5, 1, 16, {1, 2, 3, 4});
  return image;
}

void SetCommonPassSettings(reference::Settings& settings, uint32_t modelId) {
  settings.Set<uint32_t>(XEL_PROP_REGION_MODEL_ID, modelId);
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 100);
  settings.Set<uint32_t>(XEL_PROP_EXPOSURE_STEP_CODE, 1);
  settings.Set<double>(XEL_PROP_EXPOSURE_STEP_VALUE, 0.0);
  const uint8_t offsets[48] = {};
  settings.Set(XEL_PROP_IMAGE_OFFSETS, offsets);
  settings.Set<double>(XEL_PROP_FALLOFF_AMOUNT, 20.0);
  settings.Set<double>(XEL_PROP_FALLOFF_DIVISOR, 1.0);
  std::vector<int32_t> falloff(65536);
  for (size_t i = 0; i < falloff.size(); ++i) falloff[i] = int32_t(1000000 - std::min<size_t>(i, 13999) * 30);
  settings.SetBytes(XEL_PROP_FALLOFF_TABLE, falloff.data(), falloff.size() * 4);
  settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4000);
  const uint32_t tone[72] = {};
  settings.Set(XEL_PROP_TONE_CURVE_BLOCK, tone);
  settings.Set(XEL_PROP_SECOND_TONE_CURVE_BLOCK, tone);
  const double centre[2] = {kWidth / 2.0, kHeight / 2.0};
  settings.Set(XEL_PROP_OPTICAL_CENTRE, centre);
  const double origin[2] = {0.0, 0.0};
  settings.Set(XEL_PROP_REGION_ORIGIN, origin);
  const uint32_t whiteBalance[4] = {2048, 1024, 1024, 1600};
  settings.Set(XEL_PROP_WHITE_BALANCE, whiteBalance);
}

// A camera model the passes serve.
uint32_t ServedModelId() { return GetCameraModelId(90); }

void circuit35(benchmark::State& state) {
  static auto source = FourPlaneImage(true);
  static auto destination = FourPlaneImage(false);
  reference::Settings settings;
  SetCommonPassSettings(settings, ServedModelId());
  // Two regions over the frame, one with an exclusion zone.
  uint8_t record[332] = {};
  const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(record + at, &v, 2); };
  const auto put32 = [&](size_t at, int32_t v) { std::memcpy(record + at, &v, 4); };
  put16(0, 1);
  for (int i = 0; i < 2; ++i) {
    put16(2 + 2 * i, 3000);
    put16(8 + 2 * i, 1);
    put16(14 + 2 * i, 16);
    put16(20 + 2 * i, uint16_t(2000 + 2000 * i));
    put16(26 + 2 * i, 2000);
    for (size_t side : {32u, 44u, 56u, 68u}) put32(side + 4 * i, 1500);
    put16(308 + 2 * i, 64);
    put16(314 + 2 * i, 128);
    put16(320 + 2 * i, 96);
    put16(326 + 2 * i, 64);
  }
  put16(20 + 4, 60000);
  put16(26 + 4, 60000);
  put16(86, 2500);
  put16(92, 2000);
  for (size_t side : {100u, 112u, 124u, 136u}) put32(side, 300);
  for (int i = 0; i < 9; ++i) put16(284 + 2 * i, 16);
  settings.SetBytes(XEL_PROP_COLOR_REGIONS, record, sizeof(record));
  const int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(35, settings.handle(), source->handle(), nullptr, nullptr,
                                              destination->handle(), region, nullptr, nullptr, nullptr, nullptr);
  });
}

void circuit36(benchmark::State& state) {
  static auto source = FourPlaneImage(true);
  static auto destination = FourPlaneImage(false);
  reference::Settings settings;
  SetCommonPassSettings(settings, ServedModelId());
  uint16_t record[42] = {};
  record[1] = 1024;
  record[2] = 320;
  record[3] = 213;
  record[4] = 200;
  record[5] = 150;
  record[6] = record[7] = record[8] = 1;
  record[9] = 1024;
  record[10] = 400;
  record[11] = 1024;
  for (int w = 0; w < 3; ++w) {
    uint16_t* window = record + 12 + 10 * w;
    window[0] = 1;
    window[1] = window[2] = 3;
    window[3] = uint16_t(200 + 200 * w);
    window[4] = 250;
    window[7] = 100;
    window[8] = uint16_t(-4);
    window[9] = 255;
  }
  settings.Set(XEL_PROP_WINDOW_GAINS, record);
  settings.Set<double>(XEL_PROP_WINDOW_EV, 1.0);
  const int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(36, settings.handle(), source->handle(), source->handle(), nullptr,
                                              destination->handle(), region, nullptr, nullptr, nullptr, nullptr);
  });
}

void circuit37(benchmark::State& state) {
  static const auto images = [] {
    std::vector<std::unique_ptr<reference::Image>> made;
    const auto& s = Scene();
    for (int i = 0; i < 4; ++i) {
      auto image = std::make_unique<reference::Image>(kWidth, kHeight, kWidth * 2);
      for (uint32_t y = 0; y < kHeight; ++y) {
        uint16_t* row = image->Row<uint16_t>(9, y);
        for (uint32_t x = 0; x < kWidth; ++x) row[x] = uint16_t(std::min(65535, s.at(s.green, x, y) * 4));
      }
      made.push_back(std::move(image));
    }
    return made;
  }();
  reference::Settings settings;
  std::vector<int32_t> curve(131072);
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = int32_t(std::min<size_t>(i * 9 / 8, 65535));
  settings.SetBytes(XEL_PROP_GAIN_TONE_CURVE, curve.data(), curve.size() * 4);
  std::vector<uint8_t> params(1768, 0);
  const double limit = 2.0;
  std::memcpy(params.data(), &limit, 8);
  for (int table = 0; table < 4; ++table)
    for (int row = 0; row < 11; ++row)
      for (int j = 0; j < 9; ++j) {
        const int knot = (table % 2 == 0 ? j : 8 + j) * 16 - 1;
        const int32_t v = std::max(0, table < 2 ? knot : knot + (knot < 128 ? 12 : 0));
        std::memcpy(params.data() + 184 + table * 396 + (row * 9 + j) * 4, &v, 4);
      }
  settings.SetBytes(XEL_PROP_GAIN_MAP_PARAMS, params.data(), params.size());
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(37, settings.handle(), images[0]->handle(), images[1]->handle(),
                                              images[2]->handle(), images[3]->handle(), nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
  });
}

XEL_BENCHMARK(circuit35);
XEL_BENCHMARK(circuit36);
XEL_BENCHMARK(circuit37);

}  // namespace
}  // namespace xel::bench
