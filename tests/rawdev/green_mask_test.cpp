#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "core/cpu.h"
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
  // The last column's G2 neighbour is the next row's first sample: one that agrees with G1 at (w - 1, 6)
  // clears the last cells of the pairs whose windows hold row 6, and no other.
  f.g2.row(8)[0] = 500;
  f.Run(300);
  for (size_t y = 4; y < h - 2; ++y) {
    EXPECT_EQ(f.mask.row(y)[w - 4], y < 10 ? 0 : 1) << y;
    EXPECT_EQ(f.mask.row(y)[w - 6], 1) << y;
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

// The kernel's compilation without AVX2 while it lives.
struct Avx2Off {
  explicit Avx2Off(bool off) { DisableAvx2ForTesting(off); }
  ~Avx2Off() { DisableAvx2ForTesting(false); }
};

// A plain reading over the samples as the planes lay them out, row after row with zero rows below: a
// tested cell is 1 when all 49 differences of its window, taken to 16 bits, exceed the threshold.
TEST(GreenMask, PlainReadingAgreesOnRandomGreens) {
  std::mt19937 random(37);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  // Widths of one, two and three vectors of columns with their odd ends; rows too narrow for a tested
  // cell, down to none, and the narrowest with one; a threshold below 0 agrees only where the 16-bit
  // difference wraps.
  for (auto [w, h, threshold] : {std::tuple<int, int, int16_t>{30, 22, 200},
                                 {27, 19, 200},
                                 {53, 21, 200},
                                 {70, 16, -2},
                                 {0, 12, 200},
                                 {1, 12, 200},
                                 {7, 12, 200},
                                 {8, 12, 200}})
    for (bool vectorForm : {false, true})
      for (bool withoutAvx2 : {false, true}) {
        const Avx2Off avx2Off(withoutAvx2);
        MaskFixture f(static_cast<size_t>(w), static_cast<size_t>(h));
        std::vector<int32_t> g2Samples(static_cast<size_t>(w * (h + 2)), 0);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Blocks where the greens part by 300, noise of 60, and a few samples at the ends of the range.
            const bool apart = ((x / 14) + (y / 11)) % 2 == 0;
            int g1 = 1000 + uniform(-30, 30), g2 = 1000 + (apart ? 300 : 0) + uniform(-30, 30);
            if (uniform(0, 400) == 0) g1 = 32767, g2 = -32768;
            if (uniform(0, 400) == 0) g1 = -32768, g2 = 32767;
            f.g1.row(static_cast<size_t>(y))[x] = static_cast<int16_t>(g1);
            f.g2.row(static_cast<size_t>(y))[x] = static_cast<int16_t>(g2);
            g2Samples[static_cast<size_t>(y * w + x)] = static_cast<int16_t>(g2);
          }
        BuildGreenMismatchMask(f.g1.view(), f.g2.view(), threshold, f.mask.view(), CancelWord(), vectorForm);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int cellX = x & ~1, pair = y / 2;
            int expected = kUntouched;
            if (pair >= 1 && pair <= h / 2 - 2 && cellX >= 2 && cellX < w - 3) {
              expected = 0;
              if (cellX >= 4 && pair >= 2) {
                int count = 0;
                for (int dy = -3; dy <= 3; ++dy)
                  for (int dx = -3; dx <= 3; ++dx) {
                    const int y0 = 2 * pair + dy, x0 = cellX + dx;
                    const int32_t d =
                        f.g1.row(static_cast<size_t>(y0))[x0] - g2Samples[static_cast<size_t>((y0 + 1) * w + x0 + 1)];
                    if (static_cast<int16_t>(std::abs(d)) > threshold) ++count;
                  }
                expected = count == 49 ? 1 : 0;
              }
            }
            if (vectorForm && pair >= 2 && pair <= h / 2 - 2 && (x == w - 3 || x == w - 2)) expected = 0;
            ASSERT_EQ(f.mask.row(static_cast<size_t>(y))[x], expected)
                << (vectorForm ? "vector " : "") << (withoutAvx2 ? "without AVX2 " : "") << w << " at " << x << ","
                << y;
          }
        // The same cells a few row pairs at a time, each run seeing only its own rows, and every pair in
        // one run, whose window rows are made once and serve the pairs after.
        for (const size_t chunk : {size_t{1}, size_t{3}, size_t{64}}) {
          MaskFixture pieces(static_cast<size_t>(w), static_cast<size_t>(h));
          const GreenMismatchInputs in{f.g1.view(), f.g2.view(), threshold, vectorForm};
          for (size_t first = 1; first < static_cast<size_t>(h / 2 - 1); first += chunk) {
            const size_t end = std::min(first + chunk, static_cast<size_t>(h / 2 - 1));
            BuildGreenMismatchRows(in, pieces.mask.view().crop(0, 2 * first, static_cast<size_t>(w), 2 * (end - first)),
                                   first, end);
          }
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              ASSERT_EQ(pieces.mask.row(static_cast<size_t>(y))[x], f.mask.row(static_cast<size_t>(y))[x])
                  << "pairs of " << chunk << ", " << w << " at " << x << "," << y;
        }
      }
}

}  // namespace
}  // namespace xel::rawdev
