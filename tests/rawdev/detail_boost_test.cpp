#include "rawdev/detail_boost.h"

#include <gtest/gtest.h>

#include <functional>

namespace xel::rawdev {
namespace {

Plane<int16_t> Filled(size_t w, size_t h, const std::function<int(size_t, size_t)>& f) {
  Plane<int16_t> p = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = static_cast<int16_t>(f(x, y));
  return p;
}

TEST(BandStages, LimitLeavesSamplesAtOrBelowIt) {
  OwnedBayerPlanes planes = OwnedBayerPlanes::Create(3, 1);
  const int16_t in[3] = {13120, -5, 20000};
  for (auto* p : {&planes.r, &planes.g1, &planes.g2, &planes.b})
    for (size_t x = 0; x < 3; ++x) p->row(0)[x] = in[x];
  ClampPlanesToLimit(planes.view(), 13120, CancelWord());
  for (auto* p : {&planes.r, &planes.g1, &planes.g2, &planes.b}) {
    EXPECT_EQ(p->row(0)[0], 13120);
    EXPECT_EQ(p->row(0)[1], -5);
    EXPECT_EQ(p->row(0)[2], 13120);
  }
}

TEST(BandStages, GreenAverageTruncatesTowardZero) {
  Plane<int16_t> a = Filled(2, 1, [](size_t x, size_t) { return x == 0 ? 3 : -3; });
  Plane<int16_t> b = Filled(2, 1, [](size_t, size_t) { return 0; });
  Plane<int16_t> out = Plane<int16_t>::Create(2, 1);
  AverageGreenPlanes(a.view(), b.view(), out.view(), CancelWord());
  EXPECT_EQ(out.row(0)[0], 1);
  EXPECT_EQ(out.row(0)[1], -1);
}

TEST(BandStages, FlatMosaicKeepsItsLumaAndSmoothing) {
  Plane<int16_t> m = Filled(12, 10, [](size_t, size_t) { return 2000; });
  Plane<int16_t> luma = Filled(12, 10, [](size_t, size_t) { return -1; });
  Plane<int16_t> smooth = Filled(12, 10, [](size_t, size_t) { return -1; });
  ComputeMosaicLuma(m.view(), luma.view(), {}, CancelWord());
  SmoothMosaic(m.view(), smooth.view(), CancelWord());
  for (size_t y = 0; y < 10; ++y)
    for (size_t x = 0; x < 12; ++x) {
      const bool inside = y >= 2 && y < 8 && x >= 2 && x < 10;
      EXPECT_EQ(luma.row(y)[x], inside ? 2000 : -1) << x << "," << y;
      EXPECT_EQ(smooth.row(y)[x], inside ? 2000 : -1) << x << "," << y;
    }
}

TEST(BandStages, GainTableSegments) {
  DetailGainCurve flat{.slopes = {}, .offsets = {64, 64, 64, 64, 64}, .gain = 4096, .shift = 0};
  for (int32_t v : BuildDetailGainTable(flat)) ASSERT_EQ(v, 64);
  DetailGainCurve rising{.slopes = {16, 32, 0, 0, 64}, .offsets = {0, 100, 3000, 5, 7}, .gain = 4096, .shift = 0};
  const auto t = BuildDetailGainTable(rising);
  EXPECT_EQ(t[63], 63);
  EXPECT_EQ(t[64 + 10], 110);
  EXPECT_EQ(t[200], 2047);  // limited before the gain
  EXPECT_EQ(t[1023], 511 + 7);
}

TEST(BandStages, DetailWithZeroGainCopiesTheBase) {
  const auto base = Filled(12, 10, [](size_t x, size_t) { return x == 4 ? -300 : 900; });
  const auto other = Filled(12, 10, [](size_t x, size_t y) { return static_cast<int>(100 * x + 7 * y); });
  const std::vector<int32_t> zeros(1024, 0);
  Plane<int16_t> out = Filled(12, 10, [](size_t, size_t) { return 55; });
  BoostMosaicDetail({base.view(), other.view(), other.view(), other.view(), 0, 0, &zeros}, out.view(), CancelWord());
  EXPECT_EQ(out.row(4)[5], 900);
  EXPECT_EQ(out.row(4)[4], 0);  // a negative result becomes 0
  EXPECT_EQ(out.row(0)[5], 55);
}

TEST(BandStages, DetailAddsWhatTheSmoothingRemoved) {
  // Centre 1000 over a smoothed plane of 800: the detail 200 comes back at gain 64 / 128, so half of it.
  const auto base = Filled(12, 10, [](size_t, size_t) { return 1000; });
  const auto smooth = Filled(12, 10, [](size_t, size_t) { return 800; });
  const auto luma = Filled(12, 10, [](size_t, size_t) { return 0; });
  const std::vector<int32_t> gains(1024, 64 << 6);
  Plane<int16_t> out = Plane<int16_t>::Create(12, 10);
  BoostMosaicDetail({base.view(), base.view(), smooth.view(), luma.view(), 0, 0, &gains}, out.view(), CancelWord());
  EXPECT_EQ(out.row(4)[4], 1100);
}

}  // namespace
}  // namespace xel::rawdev
