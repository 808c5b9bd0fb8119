#include "rawdev/green_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "core/cpu.h"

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

TEST(GreenModes, LinearInterpolationThroughTwoPoints) {
  EXPECT_DOUBLE_EQ(InterpolateLinear(2, 6, 10, 30, 3), 15);
  EXPECT_DOUBLE_EQ(InterpolateLinear(2, 6, 10, 30, 8), 40);  // beyond the second point the line goes on
  EXPECT_DOUBLE_EQ(InterpolateLinear(6, 2, 30, 10, 3), 15);  // the points in either order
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

// A plain reading of the seven methods at one site of a cell.
struct PlainGreens {
  const GreenFixture& f;
  static int32_t Mag(int32_t v) { return v >= 0 ? v : -v - 1; }
  static int32_t At(const Plane<int16_t>& p, int y, int x) { return p.row(static_cast<size_t>(y))[x]; }
  static int32_t Limit(int32_t v, std::initializer_list<int32_t> greens) {
    const int32_t hi = std::max(greens), lo = std::min(greens);
    return v > hi ? hi : v < lo ? lo : v;
  }

  // A red site (upper right of its cell) or a blue one (lower left).
  int32_t ColourSite(GreenMode mode, int y, int x, bool red) const {
    const Plane<int16_t>& c = red ? f.planes.r : f.planes.b;
    const Plane<int16_t>& rowGreen = red ? f.planes.g1 : f.planes.g2;
    const Plane<int16_t>& columnGreen = red ? f.planes.g2 : f.planes.g1;
    const int32_t hl = At(rowGreen, y, x - 1), hr = At(rowGreen, y, x + 1);
    const int32_t vu = At(columnGreen, y - 1, x), vd = At(columnGreen, y + 1, x);
    const int32_t c0 = At(c, y, x), cl = At(c, y, x - 2), cr = At(c, y, x + 2), cu = At(c, y - 2, x),
                  cd = At(c, y + 2, x);
    const int32_t gV = Mag(vu - vd) + Mag(2 * c0 - cu - cd), gH = Mag(hl - hr) + Mag(2 * c0 - cl - cr);
    int32_t wV = 0, wH = 0;
    if (gV != 0 || gH != 0) wV = gV * 1024 / (gH + gV), wH = gH * 1024 / (gH + wV);
    wV = std::min<int32_t>(wV, f.limit), wH = std::min<int32_t>(wH, f.limit);
    const auto eh = [&](int32_t w) {
      return ((2 * (c0 + hl + hr) - cr - cl) / 4 * w + (1024 - w) * ((hl + hr) / 2)) / 1024;
    };
    const auto ev = [&](int32_t w) {
      return ((2 * (c0 + vu + vd) - cd - cu) / 4 * w + (1024 - w) * ((vu + vd) / 2)) / 1024;
    };
    switch (mode) {
      case GreenMode::kHorizontal:
        return Limit((2 * (hl + hr + c0) - cl - cr) / 4, {hl, hr});
      case GreenMode::kVertical:
        return Limit((2 * (vu + vd + c0) - cu - cd) / 4, {vu, vd});
      case GreenMode::kIsotropic:
        return Limit((4 * c0 - cu - cd - cl - cr) / 8 + (hl + hr + vu + vd) / 4, {hl, hr, vu, vd});
      case GreenMode::kBlend:
        return Limit((eh(wV) + ev(wH)) / 2, {hl, hr, vu, vd});
      case GreenMode::kWeightedHorizontal:
        return Limit(eh(wV), {hl, hr});
      case GreenMode::kWeightedVertical:
        return Limit(ev(wH), {vu, vd});
      default:
        return Steered(y, x, (vu + vd) / 2, (hl + hr) / 2);
    }
  }
  // The steered smoothing at any site, with its column and row estimates.
  int32_t Steered(int y, int x, int32_t ve, int32_t he) const {
    const GreenSmoothing& p = f.smoothing;
    const int32_t d = At(f.directions, y, x), g = At(f.average, y, x);
    const int32_t n = g >> 8, e = (-d) >> 2, s = p.strength;
    int32_t fs;
    if (n >= 33)
      fs = (s / 2 - ((s / 4) * (n - 32)) / 32) * e;
    else if (n >= 17)
      fs = (s - ((s / 2) * (n - 16)) / 16) * e;
    else
      fs = s * e;
    const int32_t t = fs / 16;
    int32_t w;
    if (t < 0)
      w = t >= -p.lowThreshold ? 0 : t <= -p.highThreshold ? -32 : (t * p.slope + p.offset) / 4;
    else
      w = t <= p.lowThreshold ? 0 : t >= p.highThreshold ? 32 : (t * p.slope - p.offset) / 4;
    if (w >= 1) return g + (((ve - g) * w / 32) * p.gain) / 8;
    return g + (-(((he - g) * w / 32) * p.gain)) / 8;
  }
  int32_t GreenSite(GreenMode mode, int y, int x, bool first) const {
    const Plane<int16_t>& p = first ? f.planes.g1 : f.planes.g2;
    if (mode != GreenMode::kSteeredSmoothing) return At(p, y, x);
    return Steered(y, x, (At(p, y - 2, x) + At(p, y + 2, x) + 6 * At(p, y, x)) / 8,
                   (At(p, y, x - 2) + 6 * At(p, y, x) + At(p, y, x + 2)) / 8);
  }
};

TEST(GreenModes, PlainReadingAgreesOnRandomPlanes) {
  std::mt19937 random(19);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  // Widths that leave none to six columns past the last whole group of eight, with and without AVX2.
  for (auto [w, h] : {std::pair<int, int>{26, 14}, {21, 11}, {47, 10}})
    for (int trial = 0; trial < 8; ++trial) {
      DisableAvx2ForTesting(trial % 2 == 1);
      GreenFixture f(static_cast<size_t>(w), static_cast<size_t>(h));
      const auto sample = [&](size_t, size_t) {
        return uniform(0, 15) == 0 ? uniform(-2000, 32767) : uniform(0, 16383);
      };
      for (auto* p : {&f.planes.r, &f.planes.g1, &f.planes.g2, &f.planes.b, &f.average}) GreenFixture::Fill(*p, sample);
      GreenFixture::Fill(f.directions, [&](size_t, size_t) { return uniform(-3000, 3000); });
      f.limit = static_cast<int16_t>(uniform(300, 1200));
      f.smoothing = {uniform(0, 16), uniform(-8, 64),  uniform(0, 40),
                     uniform(0, 12), uniform(-20, 40), uniform(40, 300)};
      const PlainGreens plain{f};
      for (GreenMode mode :
           {GreenMode::kHorizontal, GreenMode::kVertical, GreenMode::kIsotropic, GreenMode::kBlend,
            GreenMode::kWeightedHorizontal, GreenMode::kWeightedVertical, GreenMode::kSteeredSmoothing}) {
        GreenFixture::Fill(f.out, [](size_t, size_t) { return kUntouched; });
        f.Run(mode);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool inCell = y >= 2 && y / 2 <= h / 2 - 2 && x >= 2 && (x & ~1) + 3 < w;
            int32_t expected = kUntouched;
            if (inCell) {
              const bool evenRow = y % 2 == 0, evenColumn = x % 2 == 0;
              if (evenRow == evenColumn)
                expected = plain.GreenSite(mode, y, x, evenRow);
              else
                expected = plain.ColourSite(mode, y, x, evenRow);
            }
            ASSERT_EQ(f.out.row(static_cast<size_t>(y))[x], static_cast<int16_t>(expected))
                << "mode " << static_cast<int>(mode) << " trial " << trial << " at " << x << "," << y;
          }
      }
    }
  DisableAvx2ForTesting(false);
}

// The steered green's strength at the edges of the level's three ranges (levels 16 | 17 and 32 | 33, and
// a negative level), with a strength whose halves and quarters shift the product there and a ramp wide
// enough that every change of the strength moves the weight; every site against the plain reading, on a
// width with groups of sixteen, eight and single columns, both instruction sets.
TEST(GreenModes, SteeredStrengthAtTheEdgesOfTheLevels) {
  std::mt19937 random(31);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  constexpr int kLevels[] = {16, 17, 32, 33, -1, 127};
  const size_t w = 47, h = 12;
  for (int strength : {64, 100, -40})
    for (bool avx2Off : {false, true}) {
      DisableAvx2ForTesting(avx2Off);
      GreenFixture f(w, h);
      const auto sample = [&](size_t, size_t) { return uniform(0, 16383); };
      for (auto* p : {&f.planes.r, &f.planes.g1, &f.planes.g2, &f.planes.b}) GreenFixture::Fill(*p, sample);
      GreenFixture::Fill(f.average,
                         [&](size_t x, size_t y) { return 256 * kLevels[(x / 2 + y / 2) % 6] + uniform(0, 255); });
      GreenFixture::Fill(f.directions, [&](size_t, size_t) { return uniform(-3000, 3000); });
      f.smoothing = {
          .gain = 8, .strength = strength, .lowThreshold = 0, .slope = 3, .offset = 5, .highThreshold = 30000};
      f.Run(GreenMode::kSteeredSmoothing);
      const PlainGreens plain{f};
      for (int y = 2; y / 2 <= static_cast<int>(h) / 2 - 2; ++y)
        for (int x = 2; (x & ~1) + 3 < static_cast<int>(w); ++x) {
          const bool evenRow = y % 2 == 0;
          const int32_t expected = evenRow == (x % 2 == 0)
                                       ? plain.GreenSite(GreenMode::kSteeredSmoothing, y, x, evenRow)
                                       : plain.ColourSite(GreenMode::kSteeredSmoothing, y, x, evenRow);
          ASSERT_EQ(f.out.row(static_cast<size_t>(y))[x], static_cast<int16_t>(expected))
              << "strength " << strength << " at " << x << "," << y << (avx2Off ? ", no AVX2" : "");
        }
    }
  DisableAvx2ForTesting(false);
}

// A sibling module's record may carry any words. With a slope and a gain near the ends of the 32-bit range
// (and a strength near its top) the steered green's weights and products wrap, and the single-site form, which works
// the columns past the last group of eight, must wrap them as the lanes do: the same samples on planes of several
// widths put each site in lanes on one width and alone on another, and every width gives every site what the widest
// gives.
TEST(GreenModes, SteeredSingleSitesWrapAsTheLanesDo) {
  const auto hashed = [](size_t x, size_t y, uint32_t salt) {
    uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ salt;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    return v ^ (v >> 13);
  };
  const size_t h = 12;
  const auto run = [&](size_t w, bool avx2Off, int32_t strength) {
    DisableAvx2ForTesting(avx2Off);
    auto f = std::make_unique<GreenFixture>(w, h);
    uint32_t salt = 1;
    for (auto* p : {&f->planes.r, &f->planes.g1, &f->planes.g2, &f->planes.b, &f->average}) {
      GreenFixture::Fill(*p, [&](size_t x, size_t y) { return static_cast<int>(hashed(x, y, salt) % 16384); });
      ++salt;
    }
    GreenFixture::Fill(f->directions,
                       [&](size_t x, size_t y) { return static_cast<int>(hashed(x, y, 99) % 6001) - 3000; });
    f->smoothing = {.gain = 0x7ffffff1,
                    .strength = strength,
                    .lowThreshold = 0,
                    .slope = 0x12345679,
                    .offset = -0x3fffffff,
                    .highThreshold = 0x7fffffff};
    f->Run(GreenMode::kSteeredSmoothing);
    return f;
  };
  for (int32_t strength : {64, 0x7ffffff0})
    for (bool avx2Off : {false, true}) {
      const auto widest = run(47, avx2Off, strength);
      for (size_t w = 33; w < 47; ++w) {
        const auto f = run(w, avx2Off, strength);
        for (int y = 2; y / 2 <= static_cast<int>(h) / 2 - 2; ++y)
          for (int x = 2; (x & ~1) + 3 < static_cast<int>(w); ++x)
            ASSERT_EQ(f->out.row(static_cast<size_t>(y))[x], widest->out.row(static_cast<size_t>(y))[x])
                << "width " << w << " at " << x << "," << y << (avx2Off ? ", no AVX2" : "");
      }
    }
  DisableAvx2ForTesting(false);
}

// Thresholds of the least 32-bit word, whose negation is the word itself: every site whose direction value
// is negative (a direction map value above 0) takes the average, every other smooths fully along the
// column. The planes change along the row only, so each site's column estimate is its column's green.
TEST(GreenModes, SteeredThresholdsOfTheLeastWord) {
  const size_t w = 47, h = 12;
  const auto green = [](size_t x, size_t) { return 2000 + static_cast<int>(37 * x % 500); };
  const auto average = [](size_t x, size_t y) { return 1000 + static_cast<int>(x + 3 * y); };
  const auto direction = [](size_t x, size_t y) { return static_cast<int>((x * 7 + y * 3) % 5) * 150 - 300; };
  constexpr int32_t kLeast = INT32_MIN;
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    GreenFixture f(w, h);
    for (auto* p : {&f.planes.r, &f.planes.g1, &f.planes.g2, &f.planes.b}) GreenFixture::Fill(*p, green);
    GreenFixture::Fill(f.average, average);
    GreenFixture::Fill(f.directions, direction);
    f.smoothing = {.gain = 8, .strength = 64, .lowThreshold = kLeast, .slope = 3, .offset = 5, .highThreshold = kLeast};
    f.Run(GreenMode::kSteeredSmoothing);
    for (size_t y = 2; y / 2 <= h / 2 - 2; ++y)
      for (size_t x = 2; (x & ~size_t{1}) + 3 < w; ++x) {
        const int expected = direction(x, y) > 0 ? average(x, y) : green(x, y);
        ASSERT_EQ(f.out.row(y)[x], expected) << x << "," << y << (avx2Off ? ", no AVX2" : "");
      }
  }
  DisableAvx2ForTesting(false);
}

// The families' single pass gives each of its three planes as the mode alone gives it, on widths with
// tails past the groups of sixteen and eight, samples now and then far outside a picture's, both
// instruction sets.
TEST(GreenModes, FamiliesInOnePassGiveEachModesPlane) {
  std::mt19937 random(23);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  struct Family {
    GreenFamily family;
    GreenMode modes[3];
  } families[] = {
      {GreenFamily::kDirectional, {GreenMode::kHorizontal, GreenMode::kVertical, GreenMode::kIsotropic}},
      {GreenFamily::kWeighted, {GreenMode::kWeightedHorizontal, GreenMode::kWeightedVertical, GreenMode::kBlend}},
  };
  for (auto [w, h] : {std::pair<size_t, size_t>{26, 14}, {37, 11}, {47, 10}})
    for (bool avx2Off : {false, true}) {
      DisableAvx2ForTesting(avx2Off);
      GreenFixture f(w, h);
      const auto sample = [&](size_t, size_t) {
        return uniform(0, 7) == 0 ? uniform(-32768, 32767) : uniform(0, 16383);
      };
      for (auto* p : {&f.planes.r, &f.planes.g1, &f.planes.g2, &f.planes.b, &f.average}) GreenFixture::Fill(*p, sample);
      f.limit = static_cast<int16_t>(uniform(300, 1200));
      for (const Family& family : families) {
        std::array<Plane<int16_t>, 3> together;
        for (Plane<int16_t>& p : together) {
          p = Plane<int16_t>::Create(w, h);
          GreenFixture::Fill(p, [](size_t, size_t) { return kUntouched; });
        }
        InterpolateGreenFamily(f.inputs(), family.family, {together[0].view(), together[1].view(), together[2].view()},
                               1, h / 2 - 1);
        for (size_t i = 0; i < 3; ++i) {
          GreenFixture::Fill(f.out, [](size_t, size_t) { return kUntouched; });
          f.Run(family.modes[i]);
          for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
              ASSERT_EQ(together[i].row(y)[x], f.out.row(y)[x])
                  << "mode " << static_cast<int>(family.modes[i]) << " at " << x << "," << y << ", width " << w
                  << (avx2Off ? ", no AVX2" : "");
        }
      }
    }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawdev
