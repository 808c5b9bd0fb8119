/*
 * Compares what DemosaicTiled writes into four colour planes with values known in advance. A
 * fixture owns the mosaic and the output planes and fills the outputs with a marker, so a sample
 * left unwritten shows. Three tests use small fixed mosaics: flats without and with the chroma
 * filter, and a gradient together with a frame too narrow to process. The last test feeds seeded
 * random mosaics both to the tiled code and to a slow site-by-site model, and requires equal
 * results at each interior site. The model's Run must come before its Out, which reads the planes
 * Run fills.
 */
#include "rawdev/tiled_demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace xel::rawdev {
namespace {

// Negative, while the fixed mosaics hold 0 to 30000, so an output equal to it was never written.
constexpr int16_t kUntouched = -1234;

struct DemosaicFixture {
  DemosaicFixture(size_t w, size_t h, uint16_t flat)
      : w(w), h(h), mosaic(w * h, flat), out(OwnedBayerPlanes::Create(w, h)) {
    for (auto* p : {&out.r, &out.g1, &out.g2, &out.b})
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) p->row(y)[x] = kUntouched;
  }
  // The rows are packed, so the stride equals the width. The outputs are not reset between runs.
  void Run(bool chroma) {
    DemosaicTiled(PlaneView<const uint16_t>(mosaic.data(), w, h, static_cast<ptrdiff_t>(w)), out.view(), chroma);
  }
  size_t w, h;
  std::vector<uint16_t> mosaic;
  OwnedBayerPlanes out;
};

TEST(TiledDemosaic, FlatMosaicStaysFlatInsideTheFrame) {
  for (uint16_t c : {0, 1000, 4095, 30000}) {
    DemosaicFixture f(16, 12, c);
    f.Run(false);
    for (size_t y = 0; y < 12; ++y)
      for (size_t x = 0; x < 16; ++x) {
        // Two samples on each side are left alone: columns 2 to 13 of 16 and rows 2 to 9 of 12.
        const bool inside = x >= 2 && x < 14 && y >= 2 && y < 10;
        for (const auto* p : {&f.out.r, &f.out.g1, &f.out.g2, &f.out.b})
          ASSERT_EQ(p->row(y)[x], inside ? c : kUntouched) << c << " at " << x << "," << y;
      }
  }
}

TEST(TiledDemosaic, ChromaFilterKeepsLumaAndShiftsBrightFlatsSlightly) {
  // In a flat of 4096 the colour differences are 0, but the green reference gives cr = cb = 4096 /
  // 4096 = 1. Red becomes 4096 + 22979 / 16384, cut to 4097, and the derived green 4096 - 17391 /
  // 16384, cut to 4094. At 1000 the same division gives 0 and nothing moves.
  struct Case {
    uint16_t flat;
    int r, g1, g2, b;  // at a G1 site
  } cases[] = {
      {1000, 1000, 1000, 1000, 1000},
      {4096, 4097, 4096, 4094, 4097},  // the reference green enters the chroma sums
      {16383, 16387, 16383, 16379, 16388},
  };
  for (const Case& c : cases) {
    DemosaicFixture f(16, 12, c.flat);
    f.Run(true);
    EXPECT_EQ(f.out.r.row(4)[4], c.r) << c.flat;
    EXPECT_EQ(f.out.g1.row(4)[4], c.g1) << c.flat;
    EXPECT_EQ(f.out.g2.row(4)[4], c.g2) << c.flat;
    EXPECT_EQ(f.out.b.row(4)[4], c.b) << c.flat;
  }
}

TEST(TiledDemosaic, OwnSamplesSurviveAndSmallMosaicsAreLeftAlone) {
  DemosaicFixture f(16, 12, 0);
  // Neighbours differ by at least 34 along a row and 19 down a column, so a sample copied from the
  // next site would be noticed.
  for (size_t y = 0; y < 12; ++y)
    for (size_t x = 0; x < 16; ++x) f.mosaic[y * 16 + x] = static_cast<uint16_t>(500 + 40 * x + 25 * y + (x * y) % 7);
  f.Run(false);
  EXPECT_EQ(f.out.r.row(4)[5], f.mosaic[4 * 16 + 5]);  // red at a red site
  EXPECT_EQ(f.out.b.row(5)[6], f.mosaic[5 * 16 + 6]);  // blue at a blue site
  // Interior columns run from 2 to width - 3, which is 1 here, so the range is empty and the
  // marker must survive.
  DemosaicFixture small(4, 12, 100);
  small.Run(true);
  EXPECT_EQ(small.out.g1.row(4)[2], kUntouched);
}

// A plain reading of the four passes over the interior cells, with threshold 32, vertical weight 0 and
// green gain 1.0; the green work plane's ring outside the cells takes the nearest computed green.
struct PlainDemosaic {
  int w, h;
  std::vector<int32_t> m, g = {}, red = {}, blue = {}, g2 = {};
  static constexpr int32_t T = 32, K = 0, V = 1024;
  // There is no bounds check. The filters reach two samples each way, so callers must stay on
  // sites that pass Inside.
  int32_t M(int y, int x) const { return m[static_cast<size_t>(y * w + x)]; }
  static int32_t Clamp(int32_t v) { return std::clamp(v, 0, 32767); }
  bool Inside(int y, int x) const { return y >= 2 && y <= h - 3 && x >= 2 && x <= w - 3; }
  static bool GreenSite(int y, int x) { return (y % 2) == (x % 2); }

  // Estimates green at a red or blue site from the row and the column, and mixes the two by how
  // much each direction varies.
  int32_t Green(int y, int x) const {
    // The cap applies to the curvature terms alone; the green neighbours below are read uncapped.
    const auto n = [&](int dy, int dx) { return std::min(M(y + dy, x + dx), 16383); };
    const int32_t c = n(0, 0), lh = 2 * c - n(0, -2) - n(0, 2), lv = 2 * c - n(-2, 0) - n(2, 0);
    const int32_t gl = M(y, x - 1), gr = M(y, x + 1), gu = M(y - 1, x), gd = M(y + 1, x);
    const int32_t gh = std::abs(lh) + std::abs(gl - gr), gv = std::abs(lv) + std::abs(gu - gd);
    const int32_t d = (K * gv) / 32 - gh;
    const int32_t eh = (gl + gr) / 2 + lh / 4, ev = (gu + gd) / 2 + lv / 4;
    if (d >= T - 1) return Clamp(eh);
    if (-d >= T - 1) return Clamp(ev);
    // The weight is the row's share out of 32, rounded. For d = -10 it is 16 - (16 + 160) / 32 =
    // 11, so the column estimate gets the other 21.
    const int32_t wt = d > 0 ? 16 + (T / 2 + 16 * d) / T : d < 0 ? 16 - (T / 2 - 16 * d) / T : 16;
    return std::max((Clamp(eh) * wt + Clamp(ev) * (32 - wt)) >> 5, 0);
  }
  // Computes the green that is output, straight from the mosaic. The colour differences in Run use
  // the plane built from Green instead.
  int32_t Refined(int y, int x) const {
    const int32_t c = M(y, x);
    const int32_t lh = 2 * c - M(y, x - 2) - M(y, x + 2), lv = 2 * c - M(y - 2, x) - M(y + 2, x);
    const int32_t gl = M(y, x - 1), gr = M(y, x + 1), gu = M(y - 1, x), gd = M(y + 1, x);
    const int32_t d = (K * (std::abs(lv) + std::abs(gu - gd))) / 32 - std::abs(lh) - std::abs(gl - gr);
    if (GreenSite(y, x)) {
      // Half the site's own sample and an eighth of each diagonal green. A strong direction brings
      // back c in full; d = -10 gives wt = 5, which goes 5/16 of the way from sm to c.
      const int32_t sm = (4 * c + M(y - 1, x - 1) + M(y - 1, x + 1) + M(y + 1, x - 1) + M(y + 1, x + 1)) / 8;
      if (d >= T - 1 || -d >= T - 1) return Clamp(sm + (((c - sm) * V) >> 10));
      const int32_t wt = (T / 2 + 16 * std::abs(d)) / T;
      return Clamp(sm + (((wt * (c - sm) * V) / 16) >> 10));
    }
    const int32_t a = (gl + gr + gu + gd) / 4, eh = (gl + gr + 1) / 2, ev = (gu + gd + 1) / 2;
    if (d >= T - 1) return Clamp(a + (((eh - a) * V) >> 10));
    if (-d >= T - 1) return Clamp(a + (((ev - a) * V) >> 10));
    if (d > 0) return Clamp(a + ((((eh - a) * ((T / 2 + 16 * d) / T) * V) / 16) >> 10));
    if (d < 0) return Clamp(a + ((((ev - a) * ((T / 2 - 16 * d) / T) * V) / 16) >> 10));
    return Clamp(a);
  }
  void Run() {
    const size_t n = static_cast<size_t>(w * h);
    g.assign(n, 0), red.assign(n, 0), blue.assign(n, 0), g2.assign(n, 0);
    const auto at = [&](std::vector<int32_t>& p, int y, int x) -> int32_t& {
      return p[static_cast<size_t>(y * w + x)];
    };
    for (int y = 2; y <= h - 3; ++y)
      for (int x = 2; x <= w - 3; ++x) at(g, y, x) = GreenSite(y, x) ? M(y, x) : Green(y, x);
    // The colour differences next to the border read this ring. Left at 0, it would turn a
    // difference into the whole mosaic sample. The clamped source is always an interior cell, so
    // the fill order does not matter.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!Inside(y, x)) at(g, y, x) = at(g, std::clamp(y, 2, h - 3), std::clamp(x, 2, w - 3));
    for (int y = 2; y <= h - 3; ++y)
      for (int x = 2; x <= w - 3; ++x) {
        const auto d = [&](int dy, int dx) { return M(y + dy, x + dx) - at(g, y + dy, x + dx); };
        const int32_t g0 = at(g, y, x);
        // Interpolates colour minus green and adds the site's own green back. On even rows red
        // lies beside a green site and blue above and below it; on odd rows the two swap, hence
        // the assignments below.
        const int32_t row = Clamp((d(0, -1) + d(0, 1)) / 2 + g0), column = Clamp((d(-1, 0) + d(1, 0)) / 2 + g0);
        const int32_t diagonal = Clamp((d(-1, -1) + d(-1, 1) + d(1, -1) + d(1, 1)) / 4 + g0);
        const bool evenRow = y % 2 == 0, evenColumn = x % 2 == 0;
        if (evenRow && evenColumn) at(red, y, x) = row, at(blue, y, x) = column;         // G1
        if (evenRow && !evenColumn) at(red, y, x) = M(y, x), at(blue, y, x) = diagonal;  // R
        if (!evenRow && evenColumn) at(red, y, x) = diagonal, at(blue, y, x) = M(y, x);  // B
        if (!evenRow && !evenColumn) at(red, y, x) = column, at(blue, y, x) = row;       // G2
      }
    for (int y = 2; y <= h - 3; ++y)
      for (int x = 2; x <= w - 3; ++x) at(g2, y, x) = Refined(y, x);
  }
  // R, G1, G2, B at an interior site.
  std::array<int32_t, 4> Out(int y, int x, bool chroma) const {
    const size_t i = static_cast<size_t>(y * w + x);
    const int32_t w1 = static_cast<int16_t>(red[i]), w2 = static_cast<int16_t>(g2[i]),
                  w3 = static_cast<int16_t>(blue[i]);
    if (!chroma) return {w1, w2, w2, w3};
    const auto mm = [&](int dy, int dx) { return M(y + dy, x + dx); };
    const int32_t c = mm(0, 0);
    // The weights add up to 16: 6 for each of the two nearest samples and 1 for each of four
    // further ones of the same colour.
    const int32_t h6 = std::max((mm(-2, -1) + mm(2, -1) + mm(-2, 1) + mm(2, 1) + 6 * (mm(0, -1) + mm(0, 1))) >> 4, 0);
    const int32_t v6 = std::max((mm(-1, -2) + mm(-1, 2) + mm(1, -2) + mm(1, 2) + 6 * (mm(-1, 0) + mm(1, 0))) >> 4, 0);
    const int32_t weight[3] = {1, 6, 1};
    int32_t s9 = 0;
    for (int i9 = 0; i9 < 3; ++i9)
      for (int j9 = 0; j9 < 3; ++j9) s9 += mm(2 * i9 - 2, 2 * j9 - 2) * weight[i9] * weight[j9];
    s9 = std::max(s9 >> 6, 0);
    const int32_t d4 = std::max((mm(-1, -1) + mm(-1, 1) + mm(1, -1) + mm(1, 1)) >> 2, 0);
    const bool greenSite = GreenSite(y, x);
    const int32_t ref = greenSite ? std::max((4 * c + mm(-1, -1) + mm(-1, 1) + mm(1, -1) + mm(1, 1)) / 8, 0)
                                  : std::max((mm(0, -1) + mm(0, 1) + mm(-1, 0) + mm(1, 0)) / 4, 0);
    // A tie counts as horizontal.
    const bool vert = std::abs(2 * c - mm(-2, 0) - mm(2, 0)) + std::abs(mm(-1, 0) - mm(1, 0)) <
                      std::abs(2 * c - mm(0, -2) - mm(0, 2)) + std::abs(mm(0, -1) - mm(0, 1));
    const bool g1Site = y % 2 == 0 && x % 2 == 0, g2Site = y % 2 == 1 && x % 2 == 1, rSite = y % 2 == 0 && x % 2 == 1;
    // x1 and x2 estimate the two colours, while p and q are two estimates of green, with p taken
    // first. At a G1 site x1 is blue and x2 red; at a G2 site they swap.
    int32_t x1, x2, p, q;
    bool x1Red;
    if (greenSite)
      x1 = v6, x2 = h6, p = vert ? d4 : s9, q = vert ? s9 : d4, x1Red = g2Site;
    else
      x1 = s9, x2 = d4, p = vert ? h6 : v6, q = vert ? v6 : h6, x1Red = rSite;
    const int32_t a1 = x1 - p, a2 = x1 - q, a3 = x1 - ref, b1 = x2 - q, b2 = x2 - p, b3 = x2 - ref;
    // Takes the difference nearest zero. On equal size, one wins over two, and three wins over
    // both: pick(5, -3, 4) gives -3, pick(5, -5, 5) the last 5.
    const auto pick = [](int32_t one, int32_t two, int32_t three) {
      const int32_t first = std::abs(two) < std::abs(one) ? two : one;
      return std::abs(first) < std::abs(three) ? first : three;
    };
    int32_t da = a1, db = b1;
    // The first pair stays only while its total size is strictly below that of the pair measured
    // against ref.
    if (std::abs(a1) + std::abs(b1) >= std::abs(a3) + std::abs(b3)) da = pick(a1, a2, a3), db = pick(b1, b2, b3);
    const int32_t dR = x1Red ? da : db, dB = x1Red ? db : da;
    const int32_t cr = std::clamp((ref + 2048 * dR - 333 * dB) / 4096, -16384, 16383);
    const int32_t cb = std::clamp((ref + 2048 * dB - 691 * dR) / 4096, -16384, 16383);
    const int32_t luma = std::min((1224 * w1 + 2404 * w2 + 468 * w3) / 4096, 32767);
    const int32_t r = Clamp((16384 * luma + 22929 * cr + 50 * cb) / 16384);
    const int32_t gg = Clamp((16384 * luma - 11751 * cr - 5640 * cb) / 16384);
    const int32_t b = Clamp((16384 * luma - 101 * cr + 29040 * cb) / 16384);
    // A green site keeps its refined green in its own plane; the other green plane gets the value
    // derived from luma and chroma.
    if (g1Site) return {r, w2, gg, b};
    if (g2Site) return {r, gg, w2, b};
    return {r, gg, gg, b};
  }
};

TEST(TiledDemosaic, PlainReadingAgreesOnRandomMosaics) {
  // The standard fixes this generator's sequence, and the plain modulo avoids library-specific
  // distributions, so a failing trial can be repeated anywhere.
  std::mt19937 random(23);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  // Odd sizes end on a column and a row of half cells, which the rules of their sites cover too.
  for (int trial = 0; trial < 4; ++trial) {
    const int w = trial < 2 ? 28 : 27, h = trial < 2 ? 18 : 17;
    DemosaicFixture f(w, h, 0);
    // Smooth patches with edges, now and then a sample anywhere in the 16-bit range.
    for (size_t i = 0; i < f.mosaic.size(); ++i) {
      // Runs of seven samples in scan order, one in three bright. Bright samples reach 18000, past
      // the 16383 cap in Green.
      const int base = (i / 7 + trial) % 3 == 0 ? 15000 : 3000;
      f.mosaic[i] = static_cast<uint16_t>(uniform(0, 20) == 0 ? uniform(0, 65535) : base + uniform(0, 3000));
    }
    PlainDemosaic plain{w, h, std::vector<int32_t>(f.mosaic.begin(), f.mosaic.end())};
    // The model works on the samples read as signed 16-bit: 65535 becomes -1 and 40000 becomes
    // -25536.
    for (int32_t& v : plain.m) v = static_cast<int16_t>(v);
    plain.Run();
    for (bool chroma : {false, true}) {
      f.Run(chroma);
      for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
          const auto expected = plain.Out(y, x, chroma);
          const auto sx = static_cast<size_t>(x), sy = static_cast<size_t>(y);
          const std::array<int32_t, 4> got{f.out.r.row(sy)[sx], f.out.g1.row(sy)[sx], f.out.g2.row(sy)[sx],
                                           f.out.b.row(sy)[sx]};
          std::array<int32_t, 4> want;
          for (size_t k = 0; k < 4; ++k) want[k] = static_cast<int16_t>(expected[k]);
          ASSERT_EQ(got, want) << "trial " << trial << (chroma ? " chroma" : "") << " at " << x << "," << y;
        }
    }
  }
}

}  // namespace
}  // namespace xel::rawdev
