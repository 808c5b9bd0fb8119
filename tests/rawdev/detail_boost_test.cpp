/*
 * Checks the stages that sharpen a Bayer mosaic, first one by one on tiny hand-computed planes,
 * then chained against a plain scalar model on random mosaics. In the chain, the mosaic yields a
 * luma plane and a horizontally smoothed plane. The boost then reads both, picks a gain from a
 * 1024-entry table by luma, and adds back a share of the difference between mosaic and blur.
 * Planes are prefilled with a marker or a copy of the mosaic, so that writes outside a stage's own
 * sites show up.
 */
#include "rawdev/detail_boost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>

#include "core/cpu.h"

namespace xel::rawdev {
namespace {

// Calls f row by row, left to right, which keeps a generator-driven fill reproducible. The int it
// returns is narrowed to 16 bits.
Plane<int16_t> Filled(size_t w, size_t h, const std::function<int(size_t, size_t)>& f) {
  Plane<int16_t> p = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = static_cast<int16_t>(f(x, y));
  return p;
}

// The limit works in place and only from above: 13120 equals it and stays, 20000 drops to it, and
// -5 shows that there is no floor at 0.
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

// The negative sample tells division from a shift: -3 / 2 is -1, while -3 >> 1 would be -2.
TEST(BandStages, GreenAverageTruncatesTowardZero) {
  Plane<int16_t> a = Filled(2, 1, [](size_t x, size_t) { return x == 0 ? 3 : -3; });
  Plane<int16_t> b = Filled(2, 1, [](size_t, size_t) { return 0; });
  Plane<int16_t> out = Plane<int16_t>::Create(2, 1);
  AverageGreenPlanes(a.view(), b.view(), out.view(), CancelWord());
  EXPECT_EQ(out.row(0)[0], 1);
  EXPECT_EQ(out.row(0)[1], -1);
}

// Both filters have weights that sum to one, so a flat 2000 must come back exactly. The -1 marks
// the two-sample border that neither stage may write.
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
  // A gain of 4096 with shift 0 cancels the final >> 12, so the entries are the bare segment
  // values.
  DetailGainCurve flat{.slopes = {}, .offsets = {64, 64, 64, 64, 64}, .gain = 4096, .shift = 0};
  for (int32_t v : BuildDetailGainTable(flat)) ASSERT_EQ(v, 64);
  DetailGainCurve rising{.slopes = {16, 32, 0, 0, 64}, .offsets = {0, 100, 3000, 5, 7}, .gain = 4096, .shift = 0};
  const auto t = BuildDetailGainTable(rising);
  EXPECT_EQ(t[63], 63);
  // Each segment counts from its own start: entry 74 is 32 * 10 / 32 + 100 = 110.
  EXPECT_EQ(t[64 + 10], 110);
  EXPECT_EQ(t[200], 2047);  // limited before the gain
  EXPECT_EQ(t[1023], 511 + 7);
}

TEST(BandStages, DetailWithZeroGainCopiesTheBase) {
  const auto base = Filled(12, 10, [](size_t x, size_t) { return x == 4 ? -300 : 900; });
  const auto other = Filled(12, 10, [](size_t x, size_t y) { return static_cast<int>(100 * x + 7 * y); });
  // All 1024 entries are needed, because the luma index is clamped to 0..1023.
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
  // The boost drops six fractional bits from an entry, so 64 << 6 acts as 64. The table is
  // constant, so the luma has no influence here.
  const std::vector<int32_t> gains(1024, 64 << 6);
  Plane<int16_t> out = Plane<int16_t>::Create(12, 10);
  BoostMosaicDetail({base.view(), base.view(), smooth.view(), luma.view(), 0, 0, &gains}, out.view(), CancelWord());
  EXPECT_EQ(out.row(4)[4], 1100);
}

// A plain reading of the detail boost as the development runs it: the luma and the smoothing of the
// mosaic, the gain table, and the boost with base = centre = the mosaic, on planes started as copies of
// the mosaic; with and without AVX2.
TEST(BandStages, PlainReadingOfTheDetailBoostAgreesOnRandomMosaics) {
  std::mt19937 random(29);
  // Both ends are included.
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  for (auto [w, h, avx2Off] : {std::tuple<int, int, bool>{26, 14, false}, {23, 13, false}, {23, 13, true}}) {
    DisableAvx2ForTesting(avx2Off);
    // About one sample in 13 comes from the wide range, which brings in negative and near-maximum
    // values.
    const auto mosaic = Filled(static_cast<size_t>(w), static_cast<size_t>(h), [&](size_t, size_t) {
      return uniform(0, 12) == 0 ? uniform(-3000, 32767) : uniform(0, 9000);
    });
    const auto M = [&](int y, int x) -> int32_t { return mosaic.row(static_cast<size_t>(y))[x]; };
    DetailGainCurve curve;
    for (int i = 0; i < 5; ++i) curve.slopes[i] = uniform(-200, 400), curve.offsets[i] = uniform(-100, 2200);
    curve.gain = uniform(0, 8192), curve.shift = uniform(0, 6);
    const int32_t black = uniform(0, 600), lumaShift = uniform(0, 4);

    // The table.
    std::vector<int32_t> table(1024);
    for (int i = 0; i < 1024; ++i) {
      int32_t t;
      if (i < 64)
        t = curve.slopes[0] * i / 16 + curve.offsets[0];
      else if (i < 128)
        t = curve.slopes[1] * (i - 64) / 32 + curve.offsets[1];
      else if (i < 256)
        t = curve.slopes[2] * (i - 128) / 32 + curve.offsets[2];
      else if (i < 512)
        t = curve.slopes[3] * (i - 256) / 32 + curve.offsets[3];
      else
        t = curve.slopes[4] * (i - 512) / 64 + curve.offsets[4];
      // The clamp comes before the gain, so an entry may exceed 2047: with gain 8192 and shift 0,
      // 2047 becomes 4094.
      table[static_cast<size_t>(i)] = (std::clamp(t, 0, 2047) * curve.gain) >> (12 - curve.shift);
    }
    ASSERT_EQ(BuildDetailGainTable(curve), table);

    // Luma and smoothing on the pair rows 2 .. 2 (h / 2) - 3, on their stages' columns.
    std::vector<std::vector<int32_t>> luma(static_cast<size_t>(h)), smooth(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) luma[y].push_back(M(y, x)), smooth[y].push_back(M(y, x));
    // Leaves two rows below for the vertical taps: height 13 gives 9, height 14 gives 11.
    const int lastRow = 2 * (h / 2) - 3;
    for (int y = 2; y <= lastRow; ++y) {
      for (int x = 2; x <= 2 + 2 * ((w - 5) >> 1) + 1; ++x) {
        // These shifts round down for negative sums, unlike the truncating / 8 of the smoothing.
        // Which means get 29, 150 and 77 depends on the parity of row and column, but the weights
        // total 256 at each site, matching the final >> 8.
        const int32_t c = M(y, x), hh = (M(y, x - 1) + M(y, x + 1)) >> 1, vv = (M(y - 1, x) + M(y + 1, x)) >> 1;
        const int32_t o = (M(y, x - 1) + M(y, x + 1) + M(y - 1, x) + M(y + 1, x)) >> 2;
        const int32_t e = (M(y - 1, x - 1) + M(y - 1, x + 1) + M(y + 1, x - 1) + M(y + 1, x + 1)) >> 2;
        int32_t v;
        if (y % 2 == 0 && x % 2 == 0)
          v = e * 29 + o * 150 + c * 77;
        else if (y % 2 == 0)
          v = ((e + c) >> 1) * 150 + vv * 29 + hh * 77;
        else if (x % 2 == 0)
          v = ((e + c) >> 1) * 150 + hh * 29 + vv * 77;
        else
          v = e * 77 + o * 150 + c * 29;
        luma[y][x] = static_cast<int16_t>(v >> 8);
      }
      // On odd widths this ends one cell earlier than the luma: at width 23 the last column is 19,
      // against 21.
      for (int x = 2; x <= 2 + 2 * ((w - 6) >> 1) + 1; ++x)
        smooth[y][x] = static_cast<int16_t>((M(y, x - 2) + 6 * M(y, x) + M(y, x + 2)) / 8);
    }
    // Starting from copies matters beyond the border check: the boost's vertical taps reach rows
    // the smoothing never writes, and must find mosaic samples there.
    const auto copy = [&] {
      Plane<int16_t> p = Plane<int16_t>::Create(mosaic.width(), mosaic.height());
      CopyPlane<int16_t>(mosaic.view(), p.view());
      return p;
    };
    Plane<int16_t> lumaPlane = copy(), smoothPlane = copy(), out = copy();
    ComputeMosaicLuma(mosaic.view(), lumaPlane.view(), LumaWeights{}, CancelWord());
    SmoothMosaic(mosaic.view(), smoothPlane.view(), CancelWord());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(lumaPlane.row(static_cast<size_t>(y))[x], luma[y][x]) << "luma at " << x << "," << y;
        ASSERT_EQ(smoothPlane.row(static_cast<size_t>(y))[x], smooth[y][x]) << "smoothing at " << x << "," << y;
      }
    BoostMosaicDetail({mosaic.view(), mosaic.view(), smoothPlane.view(), lumaPlane.view(), black, lumaShift, &table},
                      out.view(), CancelWord());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int32_t expected = M(y, x);
        // The four sites of a 2x2 cell share one gain, looked up from the luma at its upper left.
        const int cellX = x & ~1, cellY = y & ~1;
        if (y >= 2 && y <= lastRow && cellX >= 2 && cellX <= 2 + 2 * ((w - 6) >> 1)) {
          // With luma 2000, black 400 and lumaShift 1, the index is 1600 >> 2 = 400. Luma below
          // black ends at 0.
          const int32_t index = std::clamp((luma[cellY][cellX] - black) >> ((lumaShift + 1) & 31), 0, 1023);
          const int32_t g = table[static_cast<size_t>(index)] >> 6;
          // Applies the 1-6-1 filter down the already row-smoothed plane, completing a
          // two-dimensional blur. Steps of two stay on the same colour. At rows 2 and 3 the upper
          // tap reads unsmoothed mosaic.
          const int32_t blur = (smooth[y - 2][x] + 6 * smooth[y][x] + smooth[y + 2][x]) / 8;
          // Narrowing happens before the floor at 0, so a sum of 40000 wraps to -25536 and is
          // expected as 0, not 32767.
          const auto value = static_cast<int16_t>(M(y, x) + (M(y, x) - blur) * g / 128);
          expected = std::max<int16_t>(value, 0);
        }
        ASSERT_EQ(out.row(static_cast<size_t>(y))[x], expected) << "boost at " << x << "," << y;
      }
  }
  // The switch outlives the test, so it is reset for whatever runs next.
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawdev
