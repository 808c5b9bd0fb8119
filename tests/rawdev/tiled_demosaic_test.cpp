#include "rawdev/tiled_demosaic.h"

#include <gtest/gtest.h>

#include <vector>

namespace xel::rawdev {
namespace {

constexpr int16_t kUntouched = -1234;

struct DemosaicFixture {
  DemosaicFixture(size_t w, size_t h, uint16_t flat)
      : w(w), h(h), mosaic(w * h, flat), out(OwnedBayerPlanes::Create(w, h)) {
    for (auto* p : {&out.r, &out.g1, &out.g2, &out.b})
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) p->row(y)[x] = kUntouched;
  }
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
        const bool inside = x >= 2 && x < 14 && y >= 2 && y < 10;
        for (const auto* p : {&f.out.r, &f.out.g1, &f.out.g2, &f.out.b})
          ASSERT_EQ(p->row(y)[x], inside ? c : kUntouched) << c << " at " << x << "," << y;
      }
  }
}

TEST(TiledDemosaic, ChromaFilterKeepsLumaAndShiftsBrightFlatsSlightly) {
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
  for (size_t y = 0; y < 12; ++y)
    for (size_t x = 0; x < 16; ++x) f.mosaic[y * 16 + x] = static_cast<uint16_t>(500 + 40 * x + 25 * y + (x * y) % 7);
  f.Run(false);
  EXPECT_EQ(f.out.r.row(4)[5], f.mosaic[4 * 16 + 5]);  // red at a red site
  EXPECT_EQ(f.out.b.row(5)[6], f.mosaic[5 * 16 + 6]);  // blue at a blue site
  DemosaicFixture small(4, 12, 100);
  small.Run(true);
  EXPECT_EQ(small.out.g1.row(4)[2], kUntouched);
}

}  // namespace
}  // namespace xel::rawdev
