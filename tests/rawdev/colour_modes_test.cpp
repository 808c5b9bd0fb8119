#include "rawdev/colour_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "core/cpu.h"

namespace xel::rawdev {
namespace {

constexpr int16_t kUntouched = -4321;

TEST(ColourModes, EstimateBand) {
  struct Case {
    int32_t anchor, estimate, out;
  } cases[] = {
      {1000, 1500, 1500}, {1000, 1600, 1500}, {1000, 600, 666}, {3, 1, 2},
      {3, 2, 2},          {4, 1, 2},          {0, 77, 0},       {30000, 50000, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(BoundEstimate(c.estimate, c.anchor), c.out) << c.anchor << " " << c.estimate;
}

struct ColourFixture {
  ColourFixture(size_t w, size_t h)
      : source(Plane<int16_t>::Create(w, h)), guide(Plane<int16_t>::Create(w, h)), out(Plane<int16_t>::Create(w, h)) {
    Reset();
  }
  void Reset() {
    Fill(out, [](size_t, size_t) { return kUntouched; });
  }
  static void Fill(Plane<int16_t>& p, const std::function<int(size_t, size_t)>& f) {
    for (size_t y = 0; y < p.height(); ++y)
      for (size_t x = 0; x < p.width(); ++x) p.row(y)[x] = static_cast<int16_t>(f(x, y));
  }
  void Run(uint32_t mode, CancelWord cancel = {}) {
    InterpolateBayerMode(source.view(), guide.view(), mode, out.view(), cancel);
  }
  Plane<int16_t> source, guide, out;
};

TEST(ColourModes, SourceEqualToGuideGivesTheGuideInsideTheFrame) {
  for (auto [w, h] : {std::pair<size_t, size_t>{12, 10}, {13, 11}}) {
    ColourFixture f(w, h);
    const auto pattern = [](size_t x, size_t y) { return 1000 + static_cast<int>(37 * x + 53 * y) % 400; };
    ColourFixture::Fill(f.source, pattern);
    ColourFixture::Fill(f.guide, pattern);
    for (uint32_t mode = 0; mode < 18; ++mode) {
      f.Reset();
      f.Run(mode);
      const size_t lastX = w % 2 == 0 ? w - 3 : w - 4, lastY = h % 2 == 0 ? h - 3 : h - 4;
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          const bool inside = x >= 2 && x <= lastX && y >= 2 && y <= lastY;
          EXPECT_EQ(f.out.row(y)[x], inside ? pattern(x, y) : kUntouched) << mode << " at " << x << "," << y;
        }
    }
  }
}

TEST(ColourModes, ModesOfOneFamilyAgreeAndUnknownModesWriteNothing) {
  ColourFixture f(16, 12);
  ColourFixture::Fill(f.source, [](size_t x, size_t y) { return 900 + static_cast<int>((x * x + 3 * y * y) % 700); });
  ColourFixture::Fill(f.guide, [](size_t x, size_t y) { return 800 + static_cast<int>((5 * x + y * x) % 500); });
  const auto result = [&](uint32_t mode) {
    f.Reset();
    f.Run(mode);
    std::vector<int16_t> v;
    for (size_t y = 0; y < 12; ++y) v.insert(v.end(), f.out.row(y), f.out.row(y) + 16);
    return v;
  };
  for (auto family : {std::vector<uint32_t>{0, 2, 8}, {1, 3, 9}, {4, 10}, {5, 11}, {6, 12}, {7, 13}})
    for (uint32_t mode : family) EXPECT_EQ(result(mode), result(family[0])) << mode;
  EXPECT_NE(result(0), result(4));
  EXPECT_NE(result(4), result(6));
  const std::vector<int16_t> untouched(16 * 12, kUntouched);
  EXPECT_EQ(result(18), untouched);
  uint32_t word = 1;
  f.Reset();
  f.Run(0, CancelWord(&word));
  EXPECT_EQ(f.out.row(4)[4], kUntouched);
}

TEST(ColourModes, DiagonalPairsHalveSourceAndGuideApart) {
  // Blue source (mode 7, main diagonal) at the R site (5, 2): S up-left + down-right = 3, G = -1 + 0.
  ColourFixture f(12, 10);
  ColourFixture::Fill(f.source, [](size_t, size_t) { return 1000; });
  ColourFixture::Fill(f.guide, [](size_t, size_t) { return 1000; });
  f.source.row(1)[4] = 1, f.source.row(3)[6] = 2, f.source.row(2)[5] = 1000;
  f.guide.row(1)[4] = -1, f.guide.row(3)[6] = 0, f.guide.row(2)[5] = 1000;
  f.Run(7);
  // 3 / 2 - (-1) / 2 = 1 - 0 above the guide's 1000, inside the band around 1000.
  EXPECT_EQ(f.out.row(2)[5], 1001);
}

TEST(ColourModes, OwnSitesRefinedAlongRowAndColumn) {
  // The red site (5, 4), neighbours as laid out by `along` (the row for mode 14, the column for 16).
  const auto run = [](uint32_t mode, bool vectorRoundings = false) {
    ColourFixture f(16, 10);
    ColourFixture::Fill(f.source, [](size_t, size_t) { return 1000; });
    ColourFixture::Fill(f.guide, [](size_t, size_t) { return 500; });
    const bool row = mode == 14;
    const auto at = [&](Plane<int16_t>& p, int along, int across) -> int16_t& {
      return row ? p.row(4 + across)[5 + along] : p.row(4 + along)[5 + across];
    };
    at(f.source, -2, 0) = 900, at(f.source, 2, 0) = 1200, at(f.source, 0, -2) = 1000, at(f.source, 0, 2) = 1100;
    at(f.guide, 0, 0) = 500, at(f.guide, -1, 0) = 480, at(f.guide, 1, 0) = 520, at(f.guide, -2, 0) = 450;
    at(f.guide, 2, 0) = 700, at(f.guide, 0, -1) = 500, at(f.guide, 0, 1) = 540;
    InterpolateBayerMode(f.source.view(), f.guide.view(), mode, f.out.view(), CancelWord(), vectorRoundings);
    return f.out.row(4)[5];
  };
  EXPECT_EQ(run(14), 987);        // w 512: (975 x 512 + 512 x 1000) / 1024 = 987.5, truncated
  EXPECT_EQ(run(16), 994);        // q 512, w 141312 / 650 = 217: 994.7, truncated
  EXPECT_EQ(run(14, true), 988);  // rounded to the nearest, ties to even
  EXPECT_EQ(run(16, true), 995);
}

// A plain reading of the rules, one site at a time: the guide plus the mean colour difference of the
// neighbours the rule names, held in the band around the site's own value; the own sites of modes 14 to
// 17 blend toward the same-colour sites two samples away, in integers or as the vector forms round.
struct PlainModes {
  const Plane<int16_t>& s;
  const Plane<int16_t>& g;
  int32_t S(int y, int x) const { return s.row(static_cast<size_t>(y))[x]; }
  int32_t G(int y, int x) const { return g.row(static_cast<size_t>(y))[x]; }
  int32_t D(int y, int x) const { return S(y, x) - G(y, x); }
  static int32_t Mag(int32_t v) { return v >= 0 ? v : -v - 1; }

  static int32_t Band(int32_t e, int32_t a) {
    const double hi = a * 1.5, lo = a / 1.5;
    if (e > hi)
      e = static_cast<int32_t>(std::trunc(hi));
    else if (e < lo)
      e = static_cast<int32_t>(std::trunc(lo));
    return std::clamp(e, 0, 32767);
  }
  int32_t Horizontal(int y, int x) const { return Band((D(y, x - 1) + D(y, x + 1)) / 2 + G(y, x), S(y, x)); }
  int32_t Vertical(int y, int x) const { return Band((D(y - 1, x) + D(y + 1, x)) / 2 + G(y, x), S(y, x)); }
  int32_t Diag4(int y, int x) const {
    return Band((D(y - 1, x - 1) + D(y - 1, x + 1) + D(y + 1, x - 1) + D(y + 1, x + 1)) / 4 + G(y, x), S(y, x));
  }
  int32_t MainPair(int y, int x) const {
    return Band((S(y - 1, x - 1) + S(y + 1, x + 1)) / 2 - (G(y - 1, x - 1) + G(y + 1, x + 1)) / 2 + G(y, x), S(y, x));
  }
  int32_t AntiPair(int y, int x) const {
    return Band((S(y - 1, x + 1) + S(y + 1, x - 1)) / 2 - (G(y - 1, x + 1) + G(y + 1, x - 1)) / 2 + G(y, x), S(y, x));
  }
  int32_t Refine(int y, int x, bool horizontal, bool vectorForm) const {
    const int32_t a0 = S(y, x);
    const int32_t dv = Mag(2 * a0 - S(y - 2, x) - S(y + 2, x)) + Mag(G(y - 1, x) - G(y + 1, x));
    const int32_t dh = Mag(2 * a0 - S(y, x - 2) - S(y, x + 2)) + Mag(G(y, x - 1) - G(y, x + 1));
    int32_t w = 0;
    if (dh != 0 || dv != 0) {
      if (!vectorForm) {
        w = 1024 * dv / (dh + dv);
        if (!horizontal) w = 1024 * dh / (dh + w);
      } else {
        w = static_cast<int32_t>(static_cast<float>(1024 * dv) / static_cast<float>(dh + dv));
        if (!horizontal) w = static_cast<int32_t>(static_cast<float>(1024 * dh) / static_cast<float>(dh + w));
      }
    }
    int32_t e, p, q;
    if (horizontal) {
      e = (D(y, x - 2) + D(y, x + 2)) / 2 + G(y, x), p = S(y, x - 2), q = S(y, x + 2);
    } else {
      e = (D(y - 2, x) + D(y + 2, x)) / 2 + G(y, x), p = S(y - 2, x), q = S(y + 2, x);
      if (vectorForm) e = std::clamp(e, -32768, 32767);
    }
    if (!vectorForm) {
      int32_t v = (e * w + (1024 - w) * a0) / 1024;
      const double hi = a0 * 1.2, lo = a0 / 1.2;
      if (v > hi)
        v = static_cast<int32_t>(std::trunc(hi));
      else if (v < lo)
        v = static_cast<int32_t>(std::trunc(lo));
      else if (!(std::min(p, q) < v && v < std::max(p, q)))
        v = a0;
      return std::clamp(std::clamp(v, -32768, 32767), 0, 32767);
    }
    const float v = std::nearbyint(static_cast<float>(e * w + (1024 - w) * a0) / 1024.0f);
    const float hi = static_cast<float>(a0) * 1.2f, lo = static_cast<float>(a0) * 0.8333333f;
    float chosen = v;
    if (v > hi)
      chosen = hi;
    else if (v < lo)
      chosen = lo;
    else if (!(static_cast<float>(std::min(p, q)) < v && v < static_cast<float>(std::max(p, q))))
      chosen = static_cast<float>(a0);
    const auto t = static_cast<int64_t>(std::trunc(chosen));
    return static_cast<int32_t>(std::max<int64_t>(std::clamp<int64_t>(t, -32768, 32767), 0));
  }

  // The value of a cell position (0 upper left, 1 upper right, 2 lower left, 3 lower right).
  int32_t At(uint32_t mode, int position, int y, int x, bool vectorForm) const {
    const bool red = mode % 2 == 0;
    const int own = red ? 1 : 2, opposite = red ? 2 : 1;
    if (position == own) {
      if (mode == 14 || mode == 15) return Refine(y, x, true, vectorForm);
      if (mode == 16 || mode == 17) return Refine(y, x, false, vectorForm);
      return static_cast<int16_t>(S(y, x));
    }
    if (position == opposite) {
      if (mode == 4 || mode == 5 || mode == 10 || mode == 11) return AntiPair(y, x);
      if (mode == 6 || mode == 7 || mode == 12 || mode == 13) return MainPair(y, x);
      return Diag4(y, x);
    }
    // Upper left takes the row for red, the column for blue; lower right the other.
    return (position == 0) == red ? Horizontal(y, x) : Vertical(y, x);
  }
};

TEST(ColourModes, PlainReadingAgreesOnRandomPlanes) {
  std::mt19937 random(7);
  // Widths that leave one to seven columns past the last whole group of eight, with and without AVX2.
  for (auto [w, h] : {std::pair<int, int>{30, 14}, {23, 9}, {53, 12}})
    for (bool avx2Off : {false, true}) {
      DisableAvx2ForTesting(avx2Off);
      ColourFixture f(static_cast<size_t>(w), static_cast<size_t>(h));
      for (int trial = 0; trial < 4; ++trial) {
        // Mostly picture-like values, with now and then a sample anywhere in the 16-bit range; the last
        // trial takes small values, whose estimates often fall exactly on the band's edges.
        const auto sample = [&](size_t, size_t) {
          if (trial == 3) return static_cast<int>(random() % 19) - 6;
          const int base = static_cast<int>(random() % 20000) + 1000 * trial;
          return random() % 16 == 0 ? static_cast<int>(random() % 65536) - 32768 : base;
        };
        ColourFixture::Fill(f.source, sample);
        ColourFixture::Fill(f.guide, sample);
        const PlainModes plain{f.source, f.guide};
        for (uint32_t mode = 0; mode < 18; ++mode)
          for (bool vectorForm : {false, true}) {
            f.Reset();
            InterpolateBayerMode(f.source.view(), f.guide.view(), mode, f.out.view(), CancelWord(), vectorForm);
            const int vectorEnd = vectorForm && w >= 14 ? 8 * (((w - 14) >> 3) + 1) : 0;
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                const bool inCell = y >= 2 && y / 2 <= h / 2 - 2 && x >= 2 && (x & ~1) <= w - 4;
                const int cellX = x & ~1;
                const int position = (y % 2) * 2 + (x % 2);
                const int32_t expected = inCell ? plain.At(mode, position, y, x, cellX <= vectorEnd) : kUntouched;
                ASSERT_EQ(f.out.row(static_cast<size_t>(y))[x], static_cast<int16_t>(expected))
                    << "mode " << mode << (vectorForm ? " vector" : "") << (avx2Off ? " no AVX2" : "") << " at " << x
                    << "," << y;
              }
          }
      }
    }
  DisableAvx2ForTesting(false);
}

// Estimates placed on the band's edges for every anchor a sample can take, negative ones included:
// a = S and E = G at the sites that estimate, while every red site has S = G, so the colour differences
// around them vanish. The own red sites of mode 14 take anchors in steps along each row, so that the
// row gradient is 0 and the estimate alone decides the blend, placed on the edges of the 1.2 band.
TEST(ColourModes, EstimatesOnTheBandEdgesOfEveryAnchor) {
  const auto compare = [](ColourFixture& f, uint32_t mode, bool vectorForm) {
    f.Reset();
    InterpolateBayerMode(f.source.view(), f.guide.view(), mode, f.out.view(), CancelWord(), vectorForm);
    const PlainModes plain{f.source, f.guide};
    const int w = static_cast<int>(f.out.width()), h = static_cast<int>(f.out.height());
    const int vectorEnd = vectorForm ? 8 * (((w - 14) >> 3) + 1) : 0;
    for (int y = 2; y / 2 <= h / 2 - 2; ++y)
      for (int x = 2; (x & ~1) <= w - 4; ++x) {
        const int32_t expected = plain.At(mode, (y % 2) * 2 + x % 2, y, x, (x & ~1) <= vectorEnd);
        ASSERT_EQ(f.out.row(static_cast<size_t>(y))[x], static_cast<int16_t>(expected))
            << "mode " << mode << (vectorForm ? " vector" : "") << " at " << x << "," << y << " anchor "
            << f.source.row(static_cast<size_t>(y))[x];
      }
  };
  const auto toSample = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };

  // The sites the walk writes: rows 2 .. 2 (h / 2 - 2) + 1, columns 2 .. the last cell's second.
  const auto walked = [](const ColourFixture& f, size_t x, size_t y) {
    const size_t w = f.out.width(), h = f.out.height();
    return y >= 2 && y / 2 <= h / 2 - 2 && x >= 2 && (x & ~size_t{1}) + 4 <= w;
  };
  std::mt19937 random(3);
  const auto any = [&] { return static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768); };

  // 1.5: three estimating sites a cell, six estimates an anchor (either side of 3a / 2 and of 2a / 3).
  {
    ColourFixture f(517, 1040);
    int32_t anchor = -32768, edge = 0, placed = 0;
    for (size_t y = 0; y < f.source.height(); ++y)
      for (size_t x = 0; x < f.source.width(); ++x) {
        int16_t &s = f.source.row(y)[x], &g = f.guide.row(y)[x];
        if ((y % 2 == 0 && x % 2 == 1) || !walked(f, x, y)) {
          s = g = any();
          continue;
        }
        const int32_t centre = edge < 3 ? 3 * anchor / 2 : 2 * anchor / 3;
        s = static_cast<int16_t>(anchor), g = toSample(centre + edge % 3 - 1);
        if (++edge == 6) edge = 0, ++placed, anchor = anchor == 32767 ? -32768 : anchor + 1;
      }
    ASSERT_GE(placed, 65536);
    for (bool avx2Off : {false, true}) {
      DisableAvx2ForTesting(avx2Off);
      for (uint32_t mode : {0, 4, 6, 14}) compare(f, mode, false);
    }
  }

  // 1.2 (mode 14): along each even row the red anchors rise by a fixed step, and the guide is 0 at the
  // greens and at every other red site; at the red sites between, the row gradient is then 0, the weight
  // 1024 and the blend the estimate a0 + G, which G places either side of 6 a0 / 5 and of 5 a0 / 6.
  {
    ColourFixture f(205, 1200);
    int32_t edge = 0;
    for (size_t y = 0; y < f.source.height(); ++y) {
      const int32_t step = static_cast<int32_t>(random() % 601) - 300;
      const int32_t base =
          std::clamp<int32_t>(any(), -32768 - std::min(0, step * 102), 32767 - std::max(0, step * 102));
      for (size_t x = 0; x < f.source.width(); ++x) {
        int16_t &s = f.source.row(y)[x], &g = f.guide.row(y)[x];
        if (y % 2 == 1) {
          s = any(), g = x % 2 == 1 ? static_cast<int16_t>(7 * y) : any();  // G2 sites differ row to row
          continue;
        }
        if (x % 2 == 0) {
          s = any(), g = 0;
          continue;
        }
        const auto a0 = static_cast<int32_t>(base + step * static_cast<int32_t>(x / 2));
        s = static_cast<int16_t>(a0), g = 0;
        if (x % 4 == 1 && walked(f, x, y)) {
          const int32_t centre = edge < 3 ? 6 * a0 / 5 : 5 * a0 / 6;
          g = toSample(centre - a0 + edge % 3 - 1);
          if (++edge == 6) edge = 0;
        }
      }
    }
    for (bool avx2Off : {false, true}) {
      DisableAvx2ForTesting(avx2Off);
      for (bool vectorForm : {false, true}) compare(f, 14, vectorForm);
    }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawdev
