#include "rawdev/colour_interpolation.h"

#include <gtest/gtest.h>

#include <vector>

namespace xel::rawdev {
namespace {

// The interpolation record a host would send, with the values tuned for the development.
InterpRecord TunedRecord() {
  InterpRecord r{};
  r.diagonalRatio = 2.0;
  r.greenWeightLimit = 1024, r.mismatchThreshold = 256;
  r.consensus3x3 = 1, r.consensus3x3Threshold = 5;
  r.mismatchChromaLow = 512, r.mismatchChromaHigh = 2048;
  r.flatLimit = 32, r.smoothLimit = 1024;
  r.diagonalLow = 256, r.diagonalHigh = 32767;
  return r;
}

TEST(ColourInterpolation, FlatColourComesBackAtEveryPixel) {
  const size_t w = 40, h = 30;
  const int32_t offset = 512;
  std::vector<uint16_t> mosaic(w * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      mosaic[y * w + x] = y % 2 == 0 ? (x % 2 == 0 ? 2000 : 3000) : (x % 2 == 0 ? 1000 : 2000);
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(w, h);
  SplitBayerBilinear({mosaic.data(), w, h, static_cast<ptrdiff_t>(w)}, working.view(), {.offset = offset});
  FillPlaneFrames(working.view(), 2);
  Plane<int16_t> directions = Plane<int16_t>::Zeroed(w, h);
  std::vector<double> steps;
  const InterpolationProgress progress{[&](double s) {
                                         steps.push_back(s);
                                         return true;
                                       },
                                       {}};
  ASSERT_TRUE(InterpolateColours(working.view(), std::move(directions), ReadInterpRecord(TunedRecord(), {}, false),
                                 progress, CancelWord()));
  EXPECT_EQ(steps, (std::vector<double>{10, 5, 10}));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      ASSERT_EQ(working.r.row(y)[x], 3000 + offset) << x << "," << y;
      ASSERT_EQ(working.g1.row(y)[x], 2000 + offset) << x << "," << y;
      ASSERT_EQ(working.g2.row(y)[x], 2000 + offset) << x << "," << y;
      ASSERT_EQ(working.b.row(y)[x], 1000 + offset) << x << "," << y;
    }
}

TEST(ColourInterpolation, StopsWhenTheProgressSaysSo) {
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(16, 12);
  for (auto* p : {&working.r, &working.g1, &working.g2, &working.b})
    for (size_t y = 0; y < 12; ++y)
      for (size_t x = 0; x < 16; ++x) p->row(y)[x] = 700;
  Plane<int16_t> directions = Plane<int16_t>::Zeroed(16, 12);
  int calls = 0;
  const InterpolationProgress progress{[&](double) { return ++calls < 2; }, {}};
  EXPECT_FALSE(InterpolateColours(working.view(), std::move(directions), ReadInterpRecord(TunedRecord(), {}, false),
                                  progress, CancelWord()));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace xel::rawdev
