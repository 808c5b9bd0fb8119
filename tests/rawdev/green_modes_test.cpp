#include "rawdev/green_modes.h"

#include <gtest/gtest.h>

#include <functional>

namespace xel::rawdev {
namespace {

constexpr int16_t kUntouched = -999;

struct GreenFixture {
  GreenFixture(size_t w, size_t h)
      : planes(OwnedBayerPlanes::Create(w, h)),
        average(Plane<int16_t>::Create(w, h)),
        directions(Plane<int16_t>::Create(w, h)),
        out(Plane<int16_t>::Create(w, h)) {
    Fill(out, [](size_t, size_t) { return kUntouched; });
  }
  static void Fill(Plane<int16_t>& p, const std::function<int(size_t, size_t)>& f) {
    for (size_t y = 0; y < p.height(); ++y)
      for (size_t x = 0; x < p.width(); ++x) p.row(y)[x] = static_cast<int16_t>(f(x, y));
  }
  GreenModeInputs inputs() { return {planes.view(), average.view(), directions.view(), limit, smoothing}; }
  void Run(GreenMode mode, CancelWord cancel = {}) { InterpolateGreenMode(inputs(), mode, out.view(), cancel); }

  OwnedBayerPlanes planes;
  Plane<int16_t> average, directions, out;
  int16_t limit = 700;
  GreenSmoothing smoothing;
};

bool RedSite(size_t x, size_t y) { return y % 2 == 0 && x % 2 == 1; }
bool BlueSite(size_t x, size_t y) { return y % 2 == 1 && x % 2 == 0; }

TEST(GreenModes, FlatPlanesGiveTheGreensOfEachDirection) {
  const size_t w = 12, h = 10;
  struct Case {
    GreenMode mode;
    int atRed, atBlue;
  } cases[] = {
      {GreenMode::kHorizontal, 100, 300},       {GreenMode::kWeightedHorizontal, 100, 300},
      {GreenMode::kVertical, 300, 100},         {GreenMode::kWeightedVertical, 300, 100},
      {GreenMode::kIsotropic, 200, 200},        {GreenMode::kBlend, 200, 200},
      {GreenMode::kSteeredSmoothing, 200, 200},
  };
  for (const Case& c : cases) {
    GreenFixture f(w, h);
    GreenFixture::Fill(f.planes.r, [](size_t, size_t) { return 500; });
    GreenFixture::Fill(f.planes.g1, [](size_t, size_t) { return 100; });
    GreenFixture::Fill(f.planes.g2, [](size_t, size_t) { return 300; });
    GreenFixture::Fill(f.planes.b, [](size_t, size_t) { return 700; });
    GreenFixture::Fill(f.average, [](size_t, size_t) { return 200; });
    GreenFixture::Fill(f.directions, [](size_t, size_t) { return 0; });
    f.Run(c.mode);
    const bool smoothing = c.mode == GreenMode::kSteeredSmoothing;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const bool written = y >= 2 && y < h - 2 && x >= 2 && x < w - 2;
        int expected = kUntouched;
        if (written)
          expected = smoothing ? 200 : RedSite(x, y) ? c.atRed : BlueSite(x, y) ? c.atBlue : y % 2 == 0 ? 100 : 300;
        EXPECT_EQ(f.out.row(y)[x], expected) << static_cast<int>(c.mode) << " at " << x << "," << y;
      }
  }
}

TEST(GreenModes, EstimateIsLimitedToTheGreensBesideIt) {
  GreenFixture f(12, 10);
  GreenFixture::Fill(f.planes.r, [](size_t x, size_t) { return x == 5 ? 32000 : 0; });
  GreenFixture::Fill(f.planes.g1, [](size_t x, size_t) { return x == 4 ? 30000 : x == 6 ? 28000 : 0; });
  GreenFixture::Fill(f.planes.g2, [](size_t, size_t) { return 0; });
  GreenFixture::Fill(f.planes.b, [](size_t, size_t) { return 0; });
  f.Run(GreenMode::kHorizontal);
  EXPECT_EQ(f.out.row(4)[5], 30000);  // the estimate 45000 stops at the larger green
}

TEST(GreenModes, BlendWeights) {
  EXPECT_EQ(OnesComplementMagnitude(-5), 4);
  EXPECT_EQ(OnesComplementMagnitude(5), 5);
  // The red site (5, 4): row gradient |200 - 400|' + |2000 - 1600| = 599, column gradient
  // |500 - 100| + |2000 - 1800| = 600. Weights: 600 x 1024 / 1199 = 512 for the row estimate and
  // 599 x 1024 / (599 + 512) = 552 for the column estimate. Row estimate: corrected 400, mean 300;
  // column estimate: corrected 350, mean 300.
  struct Case {
    GreenMode mode;
    int16_t limit;
    int expected;
  } cases[] = {
      {GreenMode::kWeightedHorizontal, 1024, (400 * 512 + 512 * 300) / 1024},  // 350
      {GreenMode::kWeightedVertical, 1024, (350 * 552 + 472 * 300) / 1024},    // 326
      {GreenMode::kBlend, 1024, (350 + 326) / 2},
      {GreenMode::kWeightedHorizontal, 500, (400 * 500 + 524 * 300) / 1024},  // 348
      {GreenMode::kWeightedVertical, 500, (350 * 500 + 524 * 300) / 1024},    // 324
  };
  for (const Case& c : cases) {
    GreenFixture f(12, 10);
    f.limit = c.limit;
    GreenFixture::Fill(f.planes.r, [](size_t x, size_t y) {
      if (y == 4) return x == 5 ? 1000 : x == 3 || x == 7 ? 800 : 0;
      return x == 5 && (y == 2 || y == 6) ? 900 : 0;
    });
    GreenFixture::Fill(f.planes.g1, [](size_t x, size_t y) { return y != 4 ? 0 : x == 4 ? 200 : x == 6 ? 400 : 0; });
    GreenFixture::Fill(f.planes.g2, [](size_t x, size_t y) { return x != 5 ? 0 : y == 3 ? 500 : y == 5 ? 100 : 0; });
    GreenFixture::Fill(f.planes.b, [](size_t, size_t) { return 0; });
    f.Run(c.mode);
    EXPECT_EQ(f.out.row(4)[5], c.expected) << static_cast<int>(c.mode) << " " << c.limit;
  }
}

TEST(GreenModes, SteeredSmoothingFollowsTheDirectionMap) {
  // Greens alternate by cell along the row and are flat along the column; the average is 1000.
  struct Case {
    int direction;
    int atDarkGreen;  // at a green site of value 1000 between brighter ones
  } cases[] = {
      {-400, 1000},  // weight 32: smooth along the column, which is flat
      {400, 1020},   // weight -32: smooth along the row: (1080 + 6 x 1000 + 1080) / 8
      {0, 1000},     // weight 0: the average
  };
  for (const Case& c : cases) {
    GreenFixture f(16, 10);
    f.smoothing = {.gain = 8, .strength = 64, .lowThreshold = 10, .slope = 1, .offset = 0, .highThreshold = 200};
    const auto green = [](size_t x, size_t) { return (x / 2) % 2 == 0 ? 1000 : 1080; };
    GreenFixture::Fill(f.planes.g1, green);
    GreenFixture::Fill(f.planes.g2, green);
    GreenFixture::Fill(f.average, [](size_t, size_t) { return 1000; });
    GreenFixture::Fill(f.directions, [&](size_t, size_t) { return c.direction; });
    f.Run(GreenMode::kSteeredSmoothing);
    EXPECT_EQ(f.out.row(4)[4], c.atDarkGreen) << c.direction;  // G1 site, x / 2 even
  }
}

TEST(GreenModes, CancelledBeforeTheCallWritesNothing) {
  GreenFixture f(12, 10);
  uint32_t word = 1;
  f.Run(GreenMode::kIsotropic, CancelWord(&word));
  for (size_t y = 0; y < 10; ++y)
    for (size_t x = 0; x < 12; ++x) ASSERT_EQ(f.out.row(y)[x], kUntouched);
}

}  // namespace
}  // namespace xel::rawdev
