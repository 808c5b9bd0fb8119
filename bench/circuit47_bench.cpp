// Circuit 47: relighting maps for two faces far apart on a 6000 x 4000 picture, so that the full-size
// pass covers most of the frame.
#include <algorithm>
#include <cmath>
#include <memory>

#include "harness.h"
#include "reference_host.h"
#include "xel/faces.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

constexpr double kLandmarkMm[12][2] = {{-17, 0},   {-46, 0},  {-32, 0},   {17, 0},   {46, 0},  {32, 0},
                                       {-27, -63}, {27, -63}, {-18, -40}, {18, -40}, {0, -36}, {0, -65}};

// A face 600 px wide with its eye line at (cx, cy); 12.8 pixels a landmark unit.
void DescribeFace(int k, double cx, double cy, XelFaceDetectionRecord* d, XelFaceSelectionRecord* s) {
  constexpr double kPxPerMm = 600.0 / 150, kScale = 12.8;
  d->faceCount = uint16_t(k + 1);
  d->entries[k].faceSize = 72;
  for (auto& score : d->blocks[k].scores) score = 1000;
  for (int m = 0; m < 12; ++m) {
    d->blocks[k].landmarks[m][0] =
        uint16_t(std::lround(320 + (cx + kLandmarkMm[m][0] * kPxPerMm - kWidth / 2.0) / kScale));
    d->blocks[k].landmarks[m][1] =
        uint16_t(std::lround(213 + (cy - kLandmarkMm[m][1] * kPxPerMm - kHeight / 2.0) / kScale));
  }
  s->flags[k] = 1;
  const uint16_t samples[5] = {1000, 1100, 1000, 1000, 900};
  for (int i = 0; i < 5; ++i) s->brightness[i][k] = samples[i];
}

void circuit47(benchmark::State& state) {
  const auto& s = Scene();
  static auto source = reference::Image::Make16(kWidth, kHeight);
  static auto destination = reference::Image::Make16(kWidth, kHeight);
  static reference::Settings settings;
  source->DescribeRecord(2, 1, 16, {1, 2, 3});
  destination->DescribeRecord(2, 1, 16, {1, 2, 3});
  for (uint32_t y = 0; y < kHeight; ++y) {
    const size_t row = size_t{y} * kWidth;
    std::copy_n(&s.red[row], kWidth, source->Row<uint16_t>(1, y));
    std::copy_n(&s.green[row], kWidth, source->Row<uint16_t>(2, y));
    std::copy_n(&s.blue[row], kWidth, source->Row<uint16_t>(3, y));
  }
  XelFaceDetectionRecord detection{};
  XelFaceSelectionRecord selection{};
  DescribeFace(0, 1200, 1400, &detection, &selection);
  DescribeFace(1, 4800, 2600, &detection, &selection);
  settings.SetBytes(XEL_PROP_FACE_DETECTION, &detection, sizeof(detection));
  settings.SetBytes(XEL_PROP_FACE_SELECTION, &selection, sizeof(selection));
  uint32_t cancel = 0;
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(47, settings.handle(), source->handle(), nullptr, nullptr,
                                              destination->handle(), nullptr, nullptr, nullptr, nullptr, &cancel);
  });
}

XEL_BENCHMARK(circuit47);

}  // namespace
}  // namespace xel::bench
