#include <gtest/gtest.h>

#include "rawdev/green_modes.h"

namespace xel::rawdev {
namespace {

constexpr uint8_t kUntouched = 7;

struct MaskFixture {
  MaskFixture(size_t w, size_t h)
      : g1(Plane<int16_t>::Create(w, h)), g2(Plane<int16_t>::Create(w, h)), mask(Plane<uint8_t>::Create(w, h)) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) mask.row(y)[x] = kUntouched;
  }
  void Run(int16_t threshold, CancelWord cancel = {}) {
    BuildGreenMismatchMask(g1.view(), g2.view(), threshold, mask.view(), cancel);
  }
  Plane<int16_t> g1, g2;
  Plane<uint8_t> mask;
};

TEST(GreenMask, GreensThatAgreeDiagonallyGiveNoMark) {
  const size_t w = 16, h = 14;
  MaskFixture f(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      f.g1.row(y)[x] = static_cast<int16_t>(100 * y + 7 * x);
      // G2 one row and one column on holds the same value; beyond the planes' edges the window reads 0.
      f.g2.row(y)[x] = static_cast<int16_t>(y == 0 || x == 0 ? 0 : 100 * (y - 1) + 7 * (x - 1));
    }
  f.Run(0);
  for (size_t y = 2; y < h - 2; ++y)
    for (size_t x = 2; x < w - 2; ++x) EXPECT_EQ(f.mask.row(y)[x], 0) << x << "," << y;
}

TEST(GreenMask, GreensThatDisagreeEverywhereMarkTheTestedCells) {
  const size_t w = 16, h = 14;
  MaskFixture f(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) f.g1.row(y)[x] = 500, f.g2.row(y)[x] = 100;
  f.Run(300);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      uint8_t expected = kUntouched;
      if (y >= 2 && y < h - 2 && x >= 2 && x < w - 2) expected = 0;
      // The last pair of rows reads the row below the image as 0, which still differs by 500.
      if (y >= 4 && y < h - 2 && x >= 4 && x < w - 2) expected = 1;
      EXPECT_EQ(f.mask.row(y)[x], expected) << x << "," << y;
    }
  BuildGreenMismatchMask(f.g1.view(), f.g2.view(), 300, f.mask.view(), CancelWord(), true);
  for (size_t y = 4; y < h - 2; ++y) {
    EXPECT_EQ(f.mask.row(y)[w - 4], 1);
    EXPECT_EQ(f.mask.row(y)[w - 3], 0);  // the vector form's last columns
    EXPECT_EQ(f.mask.row(y)[w - 2], 0);
  }
  f.Run(500);  // a difference equal to the threshold does not count
  EXPECT_EQ(f.mask.row(6)[6], 0);
}

TEST(GreenMask, CancelledBeforeTheCallWritesNothing) {
  MaskFixture f(16, 14);
  uint32_t word = 1;
  f.Run(0, CancelWord(&word));
  for (size_t y = 0; y < 14; ++y)
    for (size_t x = 0; x < 16; ++x) ASSERT_EQ(f.mask.row(y)[x], kUntouched);
}

}  // namespace
}  // namespace xel::rawdev
