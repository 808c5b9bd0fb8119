// Passes 2 and 3 of the Bayer filter: the range bounds, the smoothing near highlights, and the residual
// hold in both plane kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/row_bands.h"
#include "fir_test_support.h"
#include "stages/fir_correction.h"

namespace xel::stages {
namespace {

using testing::FlatPlane;
using testing::IdentityRecord;

TEST(FirPass2, DefaultCurvesBoundTheResultBySourceValue) {
  auto p = IdentityRecord();
  SetBayerFirDefaults(p.get());
  p->maskEnable = 0;
  // Column x of row 0 holds the source value; pass 1 is 0 in row 0 and 32767 in row 1 (the same sources).
  const int values[] = {-7, 0, 300, 511, 512, 1000, 4511, 4512, 9000, 32767};
  const size_t w = std::size(values);
  Plane<int16_t> src = Plane<int16_t>::Create(w, 2), pass1 = Plane<int16_t>::Create(w, 2);
  for (size_t x = 0; x < w; ++x) {
    src.row(0)[x] = src.row(1)[x] = int16_t(values[x]);
    pass1.row(0)[x] = 0;
    pass1.row(1)[x] = 32767;
  }
  Plane<int16_t> out = Plane<int16_t>::Create(w, 2);
  ASSERT_EQ(RunBayerFirPass2(*p, {src, {}, true, nullptr}, pass1, out.view()), Status::kOk);
  for (size_t x = 0; x < w; ++x) {
    const int i = std::max(values[x], 0);
    const int lo = i < 512    ? i
                   : i < 4512 ? 512 + ((i - 512) * 51 >> 7)
                              : std::min(2112 + ((i - 4512) * 26 >> 7), 32767);
    EXPECT_EQ(out.row(0)[x], lo) << values[x];
    EXPECT_EQ(out.row(1)[x], std::max(lo, 16383)) << values[x];  // a lower bound above the upper one wins
  }
}

TEST(FirPass2, NearAHighlightTheCorrectionIsAveraged) {
  // A flat source of 1000 under a random pass-1 result, one highlight at (20, 20).
  const size_t w = 48, h = 48;
  const Plane<int16_t> src = FlatPlane(w, h, 1000);
  const Plane<int16_t> pass1 = testing::RandomPlane(w, h, 500, 3000, 11);
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill(mask.row(y), mask.row(y) + w, 0);
  mask.row(20)[20] = 1;
  // The source plus the binomial 3 x 3 mean of the same-colour corrections.
  auto averaged = [&](size_t x, size_t y) {
    int d = 0;
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a)
        d += (2 - std::abs(a)) * (2 - std::abs(b)) * (pass1.row(size_t(int(y) + 2 * b))[int(x) + 2 * a] - 1000);
    return 1000 + (d >= 0 ? (d + 8) >> 4 : -((8 - d) >> 4));
  };
  struct Case {
    int32_t radius, allColours;
    size_t x, y;
    bool near;
  };
  const Case cases[] = {{0, 0, 20, 20, true},  {0, 0, 22, 20, false}, {2, 0, 24, 24, true},
                        {2, 0, 26, 20, false}, {2, 0, 21, 20, false}, {2, 1, 21, 21, true},
                        {2, 1, 25, 20, true},  {2, 1, 26, 20, false}, {-1, 0, 20, 20, false}};
  for (const Case& c : cases) {
    auto p = IdentityRecord();
    p->maskRadius = {c.radius, c.radius, c.radius};
    p->maskAllColours = c.allColours;
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass2(*p, {src, mask.view(), true, nullptr}, pass1, out.view()), Status::kOk);
    ASSERT_NE(averaged(c.x, c.y), pass1.row(c.y)[c.x]);  // the two outcomes differ here
    EXPECT_EQ(out.row(c.y)[c.x], c.near ? averaged(c.x, c.y) : pass1.row(c.y)[c.x])
        << c.radius << c.allColours << " " << c.x << "," << c.y;
  }
}

TEST(FirPass2, BordersRepeatTheRowAndFoldTheColumns) {
  // Everything near: the corner sample averages folded neighbours, an interior top sample its own row.
  auto p = IdentityRecord();
  const size_t w = 8, h = 6;
  const Plane<int16_t> src = FlatPlane(w, h, 100);
  Plane<int16_t> pass1 = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) pass1.row(y)[x] = int16_t(100 + 16 * (x + 10 * y));
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill(mask.row(y), mask.row(y) + w, 1);
  Plane<int16_t> out = Plane<int16_t>::Create(w, h);
  ASSERT_EQ(RunBayerFirPass2(*p, {src, mask.view(), true, nullptr}, pass1, out.view()), Status::kOk);
  auto d = [&](int x, int y) { return 16 * (x + 10 * y); };
  // (3, 0): rows -2 and 2 become rows 0 and 2; columns 1 and 5 stay.
  const int top = 3 * (d(1, 0) + 2 * d(3, 0) + d(5, 0)) + (d(1, 2) + 2 * d(3, 2) + d(5, 2));
  EXPECT_EQ(out.row(0)[3], 100 + (top + 8) / 16);
  // (0, 0): column -2 folds to 0, row -2 to 0.
  const int corner =
      4 * d(0, 0) + 2 * (d(0, 0) + d(2, 0) + d(0, 0) + d(0, 2)) + (d(0, 0) + d(2, 0) + d(0, 2) + d(2, 2));
  EXPECT_EQ(out.row(0)[0], 100 + (corner + 8) / 16);
}

TEST(FirPass3, BayerCrossSitesHoldTheResidual) {
  // Flat 1000 with one cross site (21, 20) raised to 1100; its pass-2 value varies, its neighbours stay.
  const size_t w = 48, h = 48, x = 21, y = 20;
  Plane<int16_t> src = FlatPlane(w, h, 1000);
  src.row(y)[x] = 1100;
  struct Case {
    int16_t pass2;
    int32_t direct, gain;
    int expected;
  };
  const Case cases[] = {
      {900, 1, 0, 1000},    // opposite residuals: the estimate
      {1050, 1, 0, 1050},   // within the source's residual: kept
      {1200, 1, 0, 1100},   // beyond it: the estimate plus the source's residual
      {900, 0, 2048, 981},  // weighted by the window's spread: range 13, weight 1664
      {900, 0, 16, 900},    // weight 13: too little to move
  };
  for (const Case& c : cases) {
    auto p = IdentityRecord();
    p->guideDirect = c.direct;
    p->guideGain = c.gain;
    p->guideThreshold = 0;
    Plane<int16_t> pass2 = FlatPlane(w, h, 1000);
    pass2.row(y)[x] = c.pass2;
    pass2.row(30)[30] = 777;  // a site-1 sample: always the pass-2 value
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass3(*p, {src, {}, true, nullptr}, pass2, {}, {}, out.view()), Status::kOk);
    EXPECT_EQ(out.row(y)[x], c.expected) << c.pass2 << " " << c.direct;
    EXPECT_EQ(out.row(30)[30], 777);
    p->guideEnable = 0;
    ASSERT_EQ(RunBayerFirPass3(*p, {src, {}, true, nullptr}, pass2, {}, {}, out.view()), Status::kOk);
    EXPECT_EQ(out.row(y)[x], c.pass2);
  }
}

TEST(FirPass3, ColourPlanesFollowTheGuideNearHighlights) {
  const size_t w = 64, h = 64;
  const Plane<int16_t> src = FlatPlane(w, h, 1000), before = FlatPlane(w, h, 2000);
  const Plane<int16_t> after = FlatPlane(w, h, 2050);  // candidate 1050
  const Plane<int16_t> pass2 = FlatPlane(w, h, 1100);
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill(mask.row(y), mask.row(y) + w, 0);
  mask.row(20)[20] = 1;  // counted at columns 4..37 of rows 4..36
  struct Case {
    int32_t threshold, gain;
    size_t x, y;
    int expected;
  };
  const Case cases[] = {
      {1, 0, 4, 4, 1050},      // count 1 at the threshold: the candidate
      {3, 512, 37, 36, 1051},  // weight 2048 - 64: 1100 + floor(-50 * 1984 / 2048)
      {1, 0, 38, 20, 1100},    // no count: the hold, residuals -950 and -1000 keep the pass-2 value
      {1, 0, 3, 20, 1100},
  };
  for (const Case& c : cases) {
    auto p = IdentityRecord();
    p->guideDirect = 0;
    p->guideThreshold = c.threshold;
    p->guideGain = c.gain;
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass3(*p, {src, mask.view(), false, nullptr}, pass2, before, after, out.view()), Status::kOk);
    EXPECT_EQ(out.row(c.y)[c.x], c.expected) << c.x << "," << c.y;
  }
  auto p = IdentityRecord();
  Plane<int16_t> out = Plane<int16_t>::Create(w, h);
  EXPECT_EQ(RunBayerFirPass3(*p, {src, mask.view(), false, nullptr}, pass2, before, {}, out.view()),
            Status::kCallbacksMissing);
}

// ---- A plain reading of both passes, sample by sample, every read folded or clamped where it lands ----

int Site(int64_t x, int64_t y) { return ((x + y) & 1) == 0 ? 1 : (y & 1) == 0 ? 0 : 2; }
int64_t Fold(int64_t u, int64_t n) { return u < 0 ? (u & 1) : u >= n ? ((u & 1) | (n - 2)) : u; }
int32_t Clamp15(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 32767)); }

int32_t RangeBound(const RangeSegments& g, int32_t i) {
  int64_t v;
  if (i < g.k1)
    v = ((int64_t{g.s0} * i) >> 7) + g.b0;
  else if (i < g.k2)
    v = ((int64_t{i - g.k1} * g.s1) >> 7) + g.b1;
  else
    v = ((int64_t{i - g.k2} * g.s2) >> 7) + g.b2;
  return Clamp15(v);
}

Plane<int16_t> ReferencePass2(const BayerFirParams& p, PlaneView<const int16_t> src, PlaneView<const int16_t> pass1,
                              PlaneView<const uint8_t> mask, bool bayer) {
  const int64_t w = int64_t(src.width()), h = int64_t(src.height());
  auto at = [](auto plane, int64_t x, int64_t y) { return int32_t(plane.row(size_t(y))[x]); };
  auto radius = [&](int64_t x, int64_t y) { return int64_t{p.maskRadius[Site(x, y)]}; };
  std::vector<uint8_t> dilated(size_t(w * h), 0);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int64_t k = -16; k <= 16; ++k) {
        const bool counted =
            p.maskAllColours == 0 ? k % 2 == 0 && std::abs(k) <= 2 * radius(x, y) : std::abs(k) <= 2 * radius(x, y + k);
        if (counted && at(mask, x, std::clamp<int64_t>(y + k, 0, h - 1)) != 0) dilated[size_t(y * w + x)] = 1;
      }
  Plane<int16_t> out = Plane<int16_t>::Create(size_t(w), size_t(h));
  const int64_t s = bayer ? 2 : 1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      int32_t v = at(pass1, x, y);
      if (p.maskEnable != 0) {
        bool near = false;
        auto hit = [&](int64_t u) { return dilated[size_t(y * w + Fold(u, w))] != 0; };
        if (p.maskAllColours == 0) {
          for (int64_t k = -2 * radius(x, y); k <= 2 * radius(x, y); k += 2) near = near || hit(x + k);
        } else {
          const int64_t cell = x >> 1;  // rounded down
          for (int64_t u = 2 * (cell - 8); u <= 2 * (cell + 8) + 1; ++u) {
            const int64_t d = std::abs((u >> 1) - cell);
            near = near || (d <= radius(u, y) && d <= 8 && hit(u));
          }
        }
        if (near) {
          int32_t sum = 0;
          for (int64_t b = -1; b <= 1; ++b)
            for (int64_t a = -1; a <= 1; ++a) {
              int64_t col = x + a * s, row = y + b * s;
              if (x >= s && x <= w - s - 1) {
                if (row < 0 || row >= h) row = y;
              } else {
                col = Fold(col, w);
                row = Fold(row, h);
              }
              const int32_t weight = a == 0 && b == 0 ? 4 : (a == 0 || b == 0 ? 2 : 1);
              sum += weight * (at(pass1, col, row) - at(src, col, row));
            }
          const int32_t mean = sum >= 0 ? (sum + 8) >> 4 : -((8 - sum) >> 4);
          v = Clamp15(int64_t{at(src, x, y)} + mean);
        }
      }
      const int32_t i = std::max(at(src, x, y), 0);
      const int32_t lo = RangeBound(p.ranges[Site(x, y)].rangeLow, i);
      const int32_t hi = RangeBound(p.ranges[Site(x, y)].rangeHigh, i);
      out.row(size_t(y))[x] = int16_t(v < lo ? lo : std::min(v, hi));
    }
  return out;
}

int32_t Hold(int32_t s, int32_t b, int32_t p, int32_t q) {
  const int32_t u = b - q, w = s - p;
  if ((u ^ w) < 0) return q;
  return std::abs(u) > std::abs(w) ? q + w : b;
}

Plane<int16_t> ReferencePass3(const BayerFirParams& p, PlaneView<const int16_t> src, PlaneView<const int16_t> pass2,
                              PlaneView<const uint8_t> mask, bool bayer, PlaneView<const int16_t> before,
                              PlaneView<const int16_t> after) {
  const int64_t w = int64_t(src.width()), h = int64_t(src.height());
  auto at = [&](PlaneView<const int16_t> plane, int64_t x, int64_t y) {
    return int32_t(plane.row(size_t(std::clamp<int64_t>(y, 0, h - 1)))[x]);
  };
  auto estimate = [&](PlaneView<const int16_t> I, int64_t x, int64_t y) {
    const int32_t a4 = (at(I, x - 1, y) + at(I, x + 1, y) + at(I, x, y - 1) + at(I, x, y + 1)) / 4;
    const int32_t hg =
        std::abs(2 * at(I, x, y) - at(I, x - 2, y) - at(I, x + 2, y)) + std::abs(at(I, x + 1, y) - at(I, x - 1, y));
    const int32_t vg =
        std::abs(2 * at(I, x, y) - at(I, x, y - 2) - at(I, x, y + 2)) + std::abs(at(I, x, y - 1) - at(I, x, y + 1));
    const int32_t d = vg - hg;
    const int32_t m = std::min((std::abs(d) + 4) >> 3, 32767);
    int32_t e = std::max(m - p.edgeThreshold, 0);
    e = p.edgeShift <= 4 ? e << (5 - p.edgeShift) : e >> (p.edgeShift - 5);
    e = std::min(e, 16);
    const int32_t pair = d <= 0 ? at(I, x, y - 1) + at(I, x, y + 1) : at(I, x - 1, y) + at(I, x + 1, y);
    return Clamp15(a4 + ((pair / 2 - a4) * e) / 16);
  };
  auto rangeWeight = [&](int64_t x, int64_t y) {
    int32_t lo = 16384, hi = 0;
    for (int64_t dy = -4; dy <= 4; dy += 2)
      for (int64_t dx = -4; dx <= 4; dx += 2) {
        const bool inside = x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h;
        const int32_t v = inside ? at(src, x + dx, y + dy) : 0;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    const int32_t range = std::min((hi - lo + 4) >> 3, 2047);
    return range < p.guideThreshold ? 0 : std::min(((range - p.guideThreshold) * p.guideGain) >> 4, 2048);
  };
  std::vector<int32_t> count(size_t(w * h), 0);
  if (!bayer)
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        for (int64_t k = -16; k <= 16; ++k)
          count[size_t(y * w + x)] += mask.row(size_t(std::clamp<int64_t>(y + k, 0, h - 1)))[x];
  Plane<int16_t> out = Plane<int16_t>::Create(size_t(w), size_t(h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const int32_t s = at(src, x, y), b = at(pass2, x, y);
      int32_t v = b;
      if (p.guideEnable != 0 && bayer && Site(x, y) != 1 && x >= 2 && x <= w - 3) {
        const int32_t t = Hold(s, b, estimate(src, x, y), estimate(pass2, x, y));
        v = p.guideDirect == 0 ? b + (((t - b) * rangeWeight(x, y)) >> 11) : t;
      } else if (p.guideEnable != 0 && !bayer) {
        const int32_t pb = at(before, x, y), qa = at(after, x, y), candidate = s + qa - pb;
        int32_t n = 0;
        for (int64_t u = x - 17; u <= x + 16; ++u) n += count[size_t(y * w + Fold(u, w))];
        if (p.guideDirect == 0 && n > 0) {
          if (s < b || b < candidate) {
            // At the gain's ends the weight's product wraps as 32-bit words do.
            const int32_t weight = std::min((WrapMul(n - p.guideThreshold, p.guideGain) >> 4) + 2048, 2048);
            v = WrapAdd(b, WrapMul(weight, candidate - b) >> 11);
          }
        } else {
          v = Hold(s, b, pb, qa);
        }
      }
      out.row(size_t(y))[x] = int16_t(Clamp15(v));
    }
  return out;
}

// Random records, planes and highlights, on planes small enough that the borders reach everywhere.
TEST(FirPasses2And3, AgreeWithAPlainReadingOnRandomInput) {
  std::mt19937 rng(21);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto segments = [&](bool upper) {
    const int k1 = uniform(-50, 6000), k2 = k1 + uniform(-100, 20000);
    return RangeSegments{k1,
                         k2,
                         uniform(-200, upper ? 30000 : 3000),
                         uniform(-200, upper ? 32000 : 6000),
                         uniform(0, upper ? 33000 : 12000),
                         uniform(-64, 256),
                         uniform(-64, 256),
                         uniform(-64, 256)};
  };
  for (int round = 0; round < 48; ++round) {
    const bool bayer = round % 2 == 0;
    const size_t w = size_t(uniform(3, 45)), h = size_t(uniform(3, 40));
    auto p = IdentityRecord();
    p->maskEnable = uniform(0, 5) != 0;
    p->maskAllColours = uniform(0, 1);
    for (int32_t& r : p->maskRadius) r = uniform(-1, 33);
    for (auto& r : p->ranges) r = {segments(false), segments(true)};
    p->guideEnable = uniform(0, 5) != 0;
    p->guideDirect = uniform(0, 1);
    // Two of every eight rounds (colour planes) take the ends of the block's 16-bit gain, where the
    // weight of a window with fewer marks than the threshold falls far below zero.
    p->guideGain = round % 8 == 3 ? 32767 : round % 8 == 7 ? -32768 : uniform(-40, 300);
    p->guideThreshold = uniform(-5, 40);
    p->edgeThreshold = uniform(0, 60);
    p->edgeShift = uniform(0, 9);
    const Plane<int16_t> src = testing::RandomPlane(w, h, -300, 32767, unsigned(round));
    const Plane<int16_t> pass1 = testing::RandomPlane(w, h, 0, 32767, unsigned(round + 100));
    const Plane<int16_t> before = testing::RandomPlane(w, h, -200, 32767, unsigned(round + 200));
    const Plane<int16_t> after = testing::RandomPlane(w, h, -200, 32767, unsigned(round + 300));
    Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
    const int hits = uniform(0, 40);  // in a thousand
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) mask.row(y)[x] = uniform(0, 999) < hits;

    const Plane<int16_t> expected2 = ReferencePass2(*p, src, pass1, mask.view(), bayer);
    for (bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> pass2 = Plane<int16_t>::Create(w, h);
      ASSERT_EQ(RunBayerFirPass2(*p, {src, mask.view(), bayer, nullptr}, pass1, pass2.view()), Status::kOk);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
          ASSERT_EQ(pass2.row(y)[x], expected2.row(y)[x])
              << "round " << round << " " << avx2 << " at " << x << "," << y;

      Plane<int16_t> out = Plane<int16_t>::Create(w, h);
      ASSERT_EQ(RunBayerFirPass3(*p, {src, mask.view(), bayer, nullptr}, pass2, before, after, out.view()),
                Status::kOk);
      const Plane<int16_t> expected3 = ReferencePass3(*p, src, pass2, mask.view(), bayer, before, after);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
          ASSERT_EQ(out.row(y)[x], expected3.row(y)[x]) << "round " << round << " at " << x << "," << y;
    }
    DisableAvx2ForTesting(false);
  }
}

// A guided colour plane large enough for its rows to go out over the pool in runs, so that the marks'
// column is counted afresh at rows inside the plane and carried down from there, its rows clamped at the
// top and bottom; marks dense enough for the count to change from row to row.
TEST(FirPass3, ColourPlaneMarksHoldAcrossRunsOnAnyThreadCount) {
  const size_t w = 301, h = 250;
  std::mt19937 rng(24);
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) mask.row(y)[x] = std::uniform_int_distribution<int>(0, 99)(rng) < 2;
  const Plane<int16_t> src = testing::RandomPlane(w, h, 0, 32767, 31);
  const Plane<int16_t> pass2 = testing::RandomPlane(w, h, 0, 32767, 32);
  const Plane<int16_t> before = testing::RandomPlane(w, h, 0, 32767, 33);
  const Plane<int16_t> after = testing::RandomPlane(w, h, 0, 32767, 34);
  auto p = IdentityRecord();
  p->guideEnable = 1;
  p->guideDirect = 0;
  p->guideThreshold = 24;  // the counts run from about 4 to 60, on both sides of it
  p->guideGain = 100;
  const Plane<int16_t> expected = ReferencePass3(*p, src, pass2, mask.view(), false, before, after);
  for (const auto& [threads, avx2] : {std::pair{1u, true}, std::pair{3u, false}, std::pair{8u, true}}) {
    SetWorkerThreadCount(threads);
    DisableAvx2ForTesting(!avx2);
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass3(*p, {src, mask.view(), false, nullptr}, pass2, before, after, out.view()), Status::kOk);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        ASSERT_EQ(out.row(y)[x], expected.row(y)[x]) << threads << " threads, AVX2 " << avx2 << " at " << x << "," << y;
  }
  SetWorkerThreadCount(0);
  DisableAvx2ForTesting(false);
}

// Every source value, both ends of the 16-bit range among them, under curves whose break points, bases
// and slopes sit at the ends of the block's 16-bit words (and break points beyond the samples), each site
// with curves of its own; pass-1 values over the whole 16-bit range. The plane is large enough for its
// rows to go out over the pool.
TEST(FirPass2, BoundsFollowTheirCurvesAtEverySourceValue) {
  const RangeSegments curves[] = {
      {-32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767},
      {32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768},  // the second segment never reached
      {0, 0, 0, 0, 0, 0, 0, 128},                                    // the third segment from 0: i itself
      {40000, 50000, 5, 0, 0, 100, 0, 0},                            // the first segment everywhere
      {-(1 << 20), -(1 << 19), 0, 0, 7, 0, 0, 3},                    // the third segment everywhere
      {100, 200, 30000, -30000, 12000, -32768, 32767, -1},
      {1, 32767, -5, 32767, 0, 0, -1, 0},  // the last value alone in the third
  };
  constexpr int kCurves = int(std::size(curves));
  // The negative ends, then every value from 0 to 32767, three times over an odd width, so that each
  // value meets columns of both parities.
  std::vector<int16_t> values = {-32768, -1};
  for (int v = 0; v <= 32767; ++v) values.push_back(int16_t(v));
  const size_t w = 263, h = (3 * values.size() + w - 1) / w;
  Plane<int16_t> src = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) src.row(y)[x] = values[(y * w + x) % values.size()];
  const Plane<int16_t> pass1 = testing::RandomPlane(w, h, -32768, 32767, 4);
  for (int c = 0; c < kCurves; ++c) {
    auto p = IdentityRecord();
    p->maskEnable = 0;
    for (int s = 0; s < 3; ++s) p->ranges[s] = {curves[(c + s) % kCurves], curves[(c + s + 3) % kCurves]};
    for (const auto& [threads, avx2] : {std::pair{1u, true}, std::pair{8u, true}, std::pair{3u, false}}) {
      SetWorkerThreadCount(threads);
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> out = Plane<int16_t>::Create(w, h);
      ASSERT_EQ(RunBayerFirPass2(*p, {src, {}, true, nullptr}, pass1, out.view()), Status::kOk);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          const int32_t i = std::max<int32_t>(src.row(y)[x], 0), v = pass1.row(y)[x];
          const BayerFirParams::SiteRanges& r = p->ranges[Site(int64_t(x), int64_t(y))];
          const int32_t lo = RangeBound(r.rangeLow, i), hi = RangeBound(r.rangeHigh, i);
          ASSERT_EQ(out.row(y)[x], v < lo ? lo : std::min(v, hi))
              << "curves " << c << ", " << threads << " threads, AVX2 " << avx2 << ", source " << src.row(y)[x]
              << " at " << x << "," << y;
        }
    }
  }
  SetWorkerThreadCount(0);
  DisableAvx2ForTesting(false);
}

// The estimate at a cross site (21, 20) worked by hand. The site and the samples two rows away are 0, the
// rest of the source 0 unless given; the pass-2 result is 700 around a site of 100, so its estimate is 700
// and its residual -600, beyond the source's residual 0 - p: the site takes 700 - p.
//  - Neighbours summing to -2 (west and east -1001, north and south 1000), the samples two columns away
//    -32: horizontal gradient 64, vertical 0, contrast -64, e = (64 + 4) >> 3 = 8, the pair north and
//    south; the mean -2 / 4 truncates to 0 (not -1), so p = 0 + (1000 - 0) * 8 / 16 = 500 (not 499).
//  - A flat cross (north and south 400, west and east 0) under an edge threshold of -16: contrast 0 takes
//    the vertical pair, e = 0 + 16, so p = 200 + (400 - 200) * 16 / 16 = 400 (the other pair gives 0).
//  - North -1 and south -2, west and east 1001, the samples two columns away -60 and -61: vertical
//    gradient 1, horizontal 121, contrast -120, e = 124 >> 3 = 15, the pair -3, whose half truncates to -1
//    (not -2); mean 1999 / 4 = 499, p = 499 + (-500 * 15) / 16 = 499 - 468 = 31 (not 30).
TEST(FirPass3, TheBayerEstimateAtHand) {
  struct Case {
    int16_t west, north, south, twoLeft, twoRight;  // east as west
    int32_t edgeThreshold, estimate;
  };
  const Case cases[] = {
      {-1001, 1000, 1000, -32, -32, 0, 500}, {0, 400, 400, 0, 0, -16, 400}, {1001, -1, -2, -60, -61, 0, 31}};
  const size_t w = 40, h = 40, x = 21, y = 20;
  for (const Case& c : cases) {
    Plane<int16_t> src = FlatPlane(w, h, 0);
    src.row(y)[x - 1] = src.row(y)[x + 1] = c.west;
    src.row(y - 1)[x] = c.north;
    src.row(y + 1)[x] = c.south;
    src.row(y)[x - 2] = c.twoLeft;
    src.row(y)[x + 2] = c.twoRight;
    Plane<int16_t> pass2 = FlatPlane(w, h, 700);
    pass2.row(y)[x] = 100;
    auto p = IdentityRecord();
    p->guideDirect = 1;
    p->edgeThreshold = c.edgeThreshold;
    p->edgeShift = 5;
    for (bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> out = Plane<int16_t>::Create(w, h);
      ASSERT_EQ(RunBayerFirPass3(*p, {src, {}, true, nullptr}, pass2, {}, {}, out.view()), Status::kOk);
      EXPECT_EQ(out.row(y)[x], 700 - c.estimate) << c.west << " " << c.north << " " << avx2;
    }
  }
  DisableAvx2ForTesting(false);
}

TEST(FirRecord, RadiiAboveTheWindowAreRefused) {
  auto p = IdentityRecord();
  p->maskRadius = {2, 33, 2};
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 16));
  p->maskRadius = {2, 2, 34};
  EXPECT_FALSE(IsBayerFirRecordUsable(*p, 16, 16));
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 1));  // a single row holds no site 2
  p->maskEnable = 0;
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 16));
  p->firKernels[1].halfTaps = 10;
  EXPECT_FALSE(IsBayerFirRecordUsable(*p, 16, 16));
  p->kernel2dEnable = 1;
  for (int size : {0, 17, 34}) {
    p->kernel2dSize = size;
    EXPECT_FALSE(IsBayerFirRecordUsable(*p, 16, 16)) << size;
  }
  p->kernel2dSize = 65;
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 16));
}

}  // namespace
}  // namespace xel::stages
