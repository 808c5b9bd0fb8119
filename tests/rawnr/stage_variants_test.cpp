// The stage forms that no level runs, each on planes small enough to work their answers out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "rawnr/stage_variants.h"

namespace xel::rawnr {
namespace {

Plane16 Rows(size_t w, std::initializer_list<std::initializer_list<int>> rows) {
  Plane16 p = Plane16::Create(w, rows.size());
  size_t y = 0;
  for (const auto& row : rows) {
    size_t x = 0;
    for (int v : row) p.row(y)[x++] = static_cast<int16_t>(v);
    ++y;
  }
  return p;
}

Plane16 Filled(size_t w, size_t h, int16_t v) {
  Plane16 p = Plane16::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill_n(p.row(y), w, v);
  return p;
}

std::vector<int> RowOf(const Plane16& p, size_t y) { return {p.row(y), p.row(y) + p.width()}; }

TEST(StageVariants, InterleavedHalvingReadsTheFirstChannelAroundOddPixels) {
  // 5 x 5 pixels of three channels; the first channel is 16 x (10 row + column), the others large.
  Plane16 src = Plane16::Create(15, 5);
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 5; ++x) {
      src.row(y)[3 * x] = static_cast<int16_t>(16 * (10 * y + x));
      src.row(y)[3 * x + 1] = src.row(y)[3 * x + 2] = 30000;
    }
  Plane16 dst = Filled(2, 2, 7);
  DownscaleInterleavedChannel(src, dst);
  // A binomial average of a plane that is linear in x and y is its centre value.
  EXPECT_EQ(RowOf(dst, 0), (std::vector<int>{16 * 11, 16 * 13}));
  EXPECT_EQ(RowOf(dst, 1), (std::vector<int>{16 * 31, 16 * 33}));
  // One sample of 160 right of the first centre: weight 2 there and left of the second.
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 5; ++x) src.row(y)[3 * x] = 0;
  src.row(1)[3 * 2] = 160;
  src.row(4)[3 * 4] = -1;  // a corner weight: -1 / 16 truncates to 0
  DownscaleInterleavedChannel(src, dst);
  EXPECT_EQ(RowOf(dst, 0), (std::vector<int>{20, 20}));
  EXPECT_EQ(RowOf(dst, 1), (std::vector<int>{0, 0}));
}

TEST(StageVariants, EnlargementHalvesBetweenSamplesAndRepeatsTheLastRowAndColumn) {
  Plane16 src = Rows(3, {{10, 20, 41}, {30, 50, 0}});
  Plane16 dst = Filled(6, 4, 7);
  UpscalePlane2x(src, dst);
  EXPECT_EQ(RowOf(dst, 0), (std::vector<int>{10, 15, 20, 30, 41, 41}));
  EXPECT_EQ(RowOf(dst, 1), (std::vector<int>{20, 27, 35, 27, 20, 20}));  // ((30 + 50) / 2 + 15) / 2 = 27
  EXPECT_EQ(RowOf(dst, 2), (std::vector<int>{30, 40, 50, 25, 0, 0}));
  EXPECT_EQ(RowOf(dst, 3), RowOf(dst, 2));
  // One source row: the last-row rule alone; halves truncate toward zero.
  Plane16 one = Rows(2, {{7, -4}});
  Plane16 big = Filled(4, 2, 9);
  UpscalePlane2x(one, big);
  EXPECT_EQ(RowOf(big, 0), (std::vector<int>{7, 1, -4, -4}));
  EXPECT_EQ(RowOf(big, 1), RowOf(big, 0));
}

TEST(StageVariants, SmoothedHalvingSpreadsABrightSampleFirst) {
  // Smoothing 1600 at (2, 2) gives 400 there, 200 beside it, 100 at the diagonals; the halving then
  // gives (4 x 400 + 2 x 4 x 200 + 4 x 100) / 16 = 225 at d(1, 1), where the plain halving gives 400.
  Plane16 src = Filled(6, 6, 0);
  src.row(2)[2] = 1600;
  Plane16 dst = Filled(3, 3, 7);
  DownscalePlane2xSmoothed(src, dst);
  EXPECT_EQ(dst.row(1)[1], 225);
  EXPECT_EQ(dst.row(0)[1], 37);  // row 0's rule: 2 x 200 + 100 + 100 over 16
  EXPECT_EQ(dst.row(0)[0], 6);   // the corner rule: 100 at (1, 1) over 16
  Plane16 flat = Filled(8, 6, 300);
  Plane16 half = Filled(4, 3, 7);
  DownscalePlane2xSmoothed(flat, half);
  for (size_t y = 0; y < 3; ++y) EXPECT_EQ(RowOf(half, y), std::vector<int>(4, 300));
}

struct OwnedBuffer : RgbImageBuffer {
  OwnedBuffer() : RgbImageBuffer{} {}
  ~OwnedBuffer() { std::free(block); }
  const uint16_t* pixel(size_t x, size_t y, size_t step) const {
    return reinterpret_cast<const uint16_t*>(pixels + y * stride) + step * x;
  }
};

TEST(StageVariants, PlainConversionUsesEachPixelsOwnSamples) {
  // A lone bright luminance at x = 3 stays where it is (a seven-tap smoothing would give it 2000).
  Plane16 y = Rows(8, {{1000, 0, 0, 8000, 0, 32767, 0, 0}});
  Plane16 a = Rows(8, {{0, 256, 0, 0, 0, 32767, 0, 0}});
  Plane16 b = Rows(8, {{0, 0, 0, 0, 0, 0, 0, 0}});
  OwnedBuffer out;
  out.block = std::malloc(4);
  ConvertToBgryImagePlain(y, a, b, 0, &out, CancelWord());
  ASSERT_NE(out.pixels, nullptr);
  EXPECT_EQ(out.format, kRgbFormatPixel8);
  EXPECT_EQ(out.stride, 64u);
  EXPECT_EQ(out.width, 8u);
  const auto px = [&](size_t x) { return std::vector<int>(out.pixel(x, 0, 4), out.pixel(x, 0, 4) + 4); };
  EXPECT_EQ(px(0), (std::vector<int>{1000, 1000, 1000, 1000}));
  EXPECT_EQ(px(1), (std::vector<int>{0, 0, 179, 0}));  // -77 clamped, -77 clamped, 179
  EXPECT_EQ(px(3), (std::vector<int>{8000, 8000, 8000, 8000}));
  EXPECT_EQ(px(5), (std::vector<int>{22911, 22911, 32767, 32767}));  // 179 x 32767 / 256
  ConvertToBgryImagePlain(y, a, b, 1200, &out, CancelWord());
  EXPECT_EQ(px(0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(px(3), (std::vector<int>{6800, 6800, 6800, 6800}));

  const uint32_t stop = 1;
  const CancelWord cancelled(&stop);
  uint8_t* before = out.pixels;
  ConvertToBgryImagePlain(y, a, b, 0, &out, cancelled);
  EXPECT_EQ(out.pixels, before);
}

TEST(StageVariants, BgrRowsWriteThreeSamplesAPixel) {
  Plane16 y = Rows(2, {{1, 1}, {1000, 0}, {2000, 0}});
  Plane16 a = Rows(2, {{0, 0}, {0, 256}, {0, 0}});
  Plane16 b = Filled(2, 3, 0);
  std::vector<uint16_t> samples(3 * 8, 0xABCD);  // three rows of 16 bytes
  RgbImageBuffer out{};
  out.pixels = reinterpret_cast<uint8_t*>(samples.data());
  out.stride = 16;
  ConvertToBgrRows(y, a, b, 0, out, 1, 3);
  EXPECT_EQ(std::vector<uint16_t>(samples.begin(), samples.begin() + 8), std::vector<uint16_t>(8, 0xABCD));
  EXPECT_EQ(std::vector<uint16_t>(samples.begin() + 8, samples.begin() + 16),
            (std::vector<uint16_t>{1000, 1000, 1000, 0, 0, 179, 0xABCD, 0xABCD}));
  EXPECT_EQ(std::vector<uint16_t>(samples.begin() + 16, samples.begin() + 19),
            (std::vector<uint16_t>{2000, 2000, 2000}));
}

TEST(StageVariants, ScaledSubtractionAtAlternateSites) {
  Plane16 p = Filled(4, 3, 100);
  Plane16 q = Rows(4, {{64, 32, 16, 320}, {999, 999, 999, 999}, {999, 999, 999, 999}});
  SubtractScaledPlaneSites(2, 4, p, q, CancelWord());
  EXPECT_EQ(RowOf(p, 0), (std::vector<int>{100, 98, 100, 80}));  // 32 x 2 >> 5, 320 x 2 >> 5
  EXPECT_EQ(RowOf(p, 1), (std::vector<int>{92, 100, 98, 100}));  // 64 x 4 >> 5, 16 x 4 >> 5 (q's even row)
  EXPECT_EQ(RowOf(p, 2), std::vector<int>(4, 100));              // the row without a pair
  Plane16 r = Filled(2, 2, 100);
  Plane16 s = Rows(2, {{-64, 320}, {0, 0}});
  SubtractScaledPlaneSites(32, 1, r, s, CancelWord());
  EXPECT_EQ(RowOf(r, 0), (std::vector<int>{100, 0}));    // never below 0
  EXPECT_EQ(RowOf(r, 1), (std::vector<int>{102, 100}));  // -64 >> 5 is -2
  SubtractScaledPlaneSites(0, 0, r, s, CancelWord());
  EXPECT_EQ(RowOf(r, 0), (std::vector<int>{100, 0}));
}

// One sample of every plane.
struct Sample {
  int r, g1, g2, b, e, direction;
};
struct Planes {
  Plane16 r, g1, g2, b, e, d, outR, outB, outG;
  explicit Planes(const Sample& s)
      : r(Filled(1, 1, int16_t(s.r))),
        g1(Filled(1, 1, int16_t(s.g1))),
        g2(Filled(1, 1, int16_t(s.g2))),
        b(Filled(1, 1, int16_t(s.b))),
        e(Filled(1, 1, int16_t(s.e))),
        d(Filled(1, 1, int16_t(s.direction))),
        outR(Filled(1, 1, 0)),
        outB(Filled(1, 1, 0)),
        outG(Filled(1, 1, 0)) {}
  ConstBayerPlanes bayer() const { return {r, g1, g2, b}; }
  std::pair<int, int> out() const { return {outR.row(0)[0], outB.row(0)[0]}; }
};

TEST(StageVariants, BlendedWithACallersRecord) {
  ColorDiffControl fixed;
  fixed.fixedWeightOn = 1;
  fixed.fixedWeight = 128;
  // R 1000 takes G2 (600) as its nearer green, B 100 takes G1 (400); the average is 500.
  Planes p({1000, 400, 600, 100, 0, 0});
  ColorDiffBlendedEx(p.bayer(), fixed, p.outG, p.outR, p.outB, CancelWord());
  EXPECT_EQ(p.outG.row(0)[0], 500);
  EXPECT_EQ(p.out(), std::make_pair(450, -350));  // (500 + 400) / 2; (-300 - 400) / 2

  // Offset 0, gain 1, no weight shift: the greens 500 and 520 normalise to a mismatch of 32 (level 32,
  // bucket 2, normaliser 128, 19 >> 4 = 1), so the weight is 128.
  ColorDiffControl soft;
  soft.weightOffset = 0;
  soft.weightGain = 1;
  soft.weightShiftSelector = 3;
  Planes q({1000, 500, 520, 0, 0, 0});
  ColorDiffBlendedEx(q.bayer(), soft, q.outG, q.outR, q.outB, CancelWord());
  EXPECT_EQ(q.out(), std::make_pair(485, -505));  // (490 + 480) / 2; (-500 - 510) / 2
}

TEST(StageVariants, BlendedWithTheBuiltInRecordIsTheLevelStage) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> level(0, 16383);
  Plane16 r = Plane16::Create(37, 5), g1 = Plane16::Create(37, 5), g2 = Plane16::Create(37, 5),
          b = Plane16::Create(37, 5);
  for (Plane16* p : {&r, &g1, &g2, &b})
    for (size_t y = 0; y < 5; ++y)
      for (size_t x = 0; x < 37; ++x) p->row(y)[x] = static_cast<int16_t>(level(random));
  for (size_t x = 0; x < 37; ++x) g2.row(2)[x] = static_cast<int16_t>(g1.row(2)[x] + x);  // small mismatches
  Plane16 green = Filled(37, 5, 0), a = Filled(37, 5, 0), bd = Filled(37, 5, 0);
  Plane16 greenEx = Filled(37, 5, 1), aEx = Filled(37, 5, 1), bdEx = Filled(37, 5, 1);
  ASSERT_TRUE(ColorDiffBlended({r, g1, g2, b}, green, a, bd, CancelWord()));
  ColorDiffBlendedEx({r, g1, g2, b}, ColorDiffControl{}, greenEx, aEx, bdEx, CancelWord());
  for (size_t y = 0; y < 5; ++y) {
    EXPECT_EQ(RowOf(greenEx, y), RowOf(green, y));
    EXPECT_EQ(RowOf(aEx, y), RowOf(a, y));
    EXPECT_EQ(RowOf(bdEx, y), RowOf(bd, y));
  }
}

TEST(StageVariants, BySignPairsTheOtherWay) {
  struct Case {
    Sample s;
    std::pair<int, int> out;
  };
  for (const Case& c : {
           // Direction 0 pairs R with G1: (0, -10) is nearer than the average's (20, -30).
           Case{{100, 100, 60, 50, 80, 0}, {0, -10}},
           // Neither pair is nearer; against E and the other pairing both colours differ in sign.
           Case{{105, 90, 110, 95, 100, 0}, {5, -5}},
           // A negative direction pairs R with G2; the other pairing is the nearer one.
           Case{{100, 98, 60, 50, 80, -1}, {2, -10}},
           // Nothing holds: R keeps R - E (9 is not below 0), B takes its nearer green G2.
           Case{{100, 90, 110, 200, 100, -1}, {0, 90}},
           // Nothing holds: R is as near G1 (10) as G2 (-11, magnitude 10), and the tie takes G2.
           Case{{100, 90, 111, 40, 70, -1}, {-11, -30}},
       }) {
    Planes p(c.s);
    ASSERT_TRUE(ColorDiffBySign(p.bayer(), p.e, p.d, p.outR, p.outB, CancelWord()));
    EXPECT_EQ(p.out(), c.out) << c.s.r << " " << c.s.direction;
  }
}

TEST(StageVariants, SteeringChoosesPairsTestsAndScales) {
  // R 100, G1 90, G2 70, B 60, E 95: across G1 is (10, -10), across G2 (30, -30), the average (5, -35),
  // and the nearer-green rule gives (5, -10).
  const Sample s{100, 90, 70, 60, 95, -1};
  const ColorDiffTest force{1, 0, 0}, block{0, 1, 0}, invert{0, 0, 1};
  struct Case {
    ColorDiffSteering steering;
    std::pair<int, int> out;
  };
  ColorDiffSteering primary;
  primary.primary = force;
  ColorDiffSteering g1First = primary, both = primary, bySign = primary, offset = primary;
  g1First.g1First = 1;
  both.g1First = both.g2First = 1;
  bySign.directionSign = 1;  // a negative direction now pairs R with G1
  offset.directionSign = 1;
  offset.directionOffset = 5;  // -1 + 5 is not negative
  ColorDiffSteering average, secondary, none, inverted, halved, departure;
  average.opposite = force;
  secondary.primary = secondary.opposite = block;
  secondary.secondary = force;
  none.primary = none.opposite = none.secondary = block;
  inverted.primary = invert;  // 59 is not below 39; inverted, the primary pair is taken
  halved = primary;
  halved.scale = 16;
  halved.scaleMode = 2;
  departure = halved;
  departure.scaleMode = 3;
  for (const Case& c :
       {Case{primary, {30, -30}}, Case{g1First, {10, -10}}, Case{both, {30, -30}}, Case{bySign, {10, -10}},
        Case{offset, {30, -30}}, Case{average, {5, -35}}, Case{secondary, {10, -10}}, Case{none, {5, -10}},
        Case{inverted, {30, -30}}, Case{halved, {15, -15}}, Case{departure, {17, -33}}}) {
    Planes p(s);
    ASSERT_TRUE(ColorDiffControlled(p.bayer(), p.e, p.d, c.steering, p.outR, p.outB, CancelWord()));
    EXPECT_EQ(p.out(), c.out) << &c;
  }
  // Mode 0 scales only where both colours' pairs differ in sign: both colours lie between the greens.
  ColorDiffSteering where = primary;
  where.scale = 16;
  where.scaleMode = 0;
  Planes between({100, 90, 110, 100, 100, -1});
  ASSERT_TRUE(
      ColorDiffControlled(between.bayer(), between.e, between.d, where, between.outR, between.outB, CancelWord()));
  EXPECT_EQ(between.out(), std::make_pair(-5, 5));
  Planes outside(s);
  ASSERT_TRUE(
      ColorDiffControlled(outside.bayer(), outside.e, outside.d, where, outside.outR, outside.outB, CancelWord()));
  EXPECT_EQ(outside.out(), std::make_pair(30, -30));
}

TEST(StageVariants, UnsteeredControlIsTheBySignRule) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> level(0, 4000), direction(-50, 50);
  for (int i = 0; i < 2000; ++i) {
    const Sample s{level(random), level(random), level(random), level(random), level(random), direction(random)};
    Planes a(s), b(s);
    ASSERT_TRUE(ColorDiffBySign(a.bayer(), a.e, a.d, a.outR, a.outB, CancelWord()));
    ASSERT_TRUE(ColorDiffControlled(b.bayer(), b.e, b.d, ColorDiffSteering{}, b.outR, b.outB, CancelWord()));
    ASSERT_EQ(a.out(), b.out()) << s.r << " " << s.g1 << " " << s.g2 << " " << s.b << " " << s.e;
  }
}

}  // namespace
}  // namespace xel::rawnr
