#include "rawdev/colour_modes.h"

#include <gtest/gtest.h>

#include <functional>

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

}  // namespace
}  // namespace xel::rawdev
