#include "rawdev/bayer_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "core/cpu.h"

namespace xel::rawdev {
namespace {

constexpr int16_t kUntouched = -7777;

struct Planes {
  Planes(size_t width, size_t height) : owned(OwnedBayerPlanes::Create(width, height)) {
    for (auto* plane : {&owned.r, &owned.g1, &owned.g2, &owned.b})
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) plane->row(y)[x] = kUntouched;
  }
  OwnedBayerPlanes owned;
};

struct Mosaic {
  Mosaic(size_t w, size_t h) : width(w), height(h), samples(w * h) {}
  uint16_t& at(size_t x, size_t y) { return samples[y * width + x]; }
  PlaneView<uint16_t> view() { return {samples.data(), width, height, static_cast<ptrdiff_t>(width)}; }
  size_t width, height;
  std::vector<uint16_t> samples;
};

Mosaic Ramp(size_t w, size_t h) {
  Mosaic m(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) m.at(x, y) = static_cast<uint16_t>(100 + 37 * x + 101 * y + (x * y) % 13);
  return m;
}

TEST(BayerSplit, FillsWholeCellsInsideTheTwoSampleFrame) {
  Mosaic m = Ramp(6, 6);
  Planes p(6, 6);
  SplitBayerBilinear(m.view(), p.owned.view());
  for (const auto* plane : {&p.owned.r, &p.owned.g1, &p.owned.g2, &p.owned.b})
    for (size_t y = 0; y < 6; ++y)
      for (size_t x = 0; x < 6; ++x)
        EXPECT_EQ(plane->row(y)[x] != kUntouched, x >= 2 && x <= 3 && y >= 2 && y <= 3) << x << "," << y;
}

TEST(BayerSplit, SmallMosaicsLeaveThePlanesAlone) {
  for (auto [w, h] : {std::pair<size_t, size_t>{4, 10}, {10, 4}}) {
    Mosaic m = Ramp(w, h);
    Planes p(w, h);
    SplitBayerBilinear(m.view(), p.owned.view());
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) EXPECT_EQ(p.owned.g1.row(y)[x], kUntouched);
  }
}

TEST(BayerSplit, AveragesTruncateAndTheOwnSampleIsCopied) {
  Mosaic m(6, 6);
  // G1 site (2, 2): diagonals 1, 2, 2, 2 and horizontal neighbours 3 and 4; verticals 10 and 13.
  m.at(1, 1) = 1, m.at(3, 1) = 2, m.at(1, 3) = 2, m.at(3, 3) = 2;
  m.at(1, 2) = 3, m.at(3, 2) = 4, m.at(2, 1) = 10, m.at(2, 3) = 13;
  m.at(2, 2) = 40000;  // above 32767: copied with all 16 bits
  Planes p(6, 6);
  SplitBayerBilinear(m.view(), p.owned.view());
  EXPECT_EQ(p.owned.g2.row(2)[2], 1);
  EXPECT_EQ(p.owned.r.row(2)[2], 3);
  EXPECT_EQ(p.owned.b.row(2)[2], 11);
  EXPECT_EQ(static_cast<uint16_t>(p.owned.g1.row(2)[2]), 40000);
  // The R site (3, 2) counts that sample as negative in its horizontal mean: (40000 - 65536 + 0) / 2.
  EXPECT_EQ(p.owned.g1.row(2)[3], (40000 - 65536) / 2);
}

TEST(BayerSplit, OffsetIsAddedAndLimitedAbove) {
  struct Case {
    int32_t offset;
    bool clampReads;
    uint16_t sample;
    uint16_t stored;
  } cases[] = {
      {100, false, 32700, 32767},
      {-50, false, 10, static_cast<uint16_t>(-40)},
      {-50, true, 10, 0},
      {100, true, 500, 600},
  };
  for (const Case& c : cases) {
    Mosaic m(8, 8);
    for (auto& s : m.samples) s = c.sample;
    Planes p(8, 8);
    SplitBayerBilinear(m.view(), p.owned.view(), {.offset = c.offset, .clampReads = c.clampReads});
    for (const auto* plane : {&p.owned.r, &p.owned.g1, &p.owned.g2, &p.owned.b})
      EXPECT_EQ(static_cast<uint16_t>(plane->row(3)[4]), c.stored) << c.offset << " " << c.sample;
  }
}

TEST(BayerMerge, RestoresTheInteriorAndKeepsTheFrame) {
  Mosaic m = Ramp(12, 10);
  const Mosaic original = m;
  Planes p(12, 10);
  SplitBayerBilinear(m.view(), p.owned.view());
  for (auto& s : m.samples) s = 1;
  MergeBayerPlanes(p.owned.view(), m.view(), 2);
  Mosaic copy = original;
  for (size_t y = 0; y < 10; ++y)
    for (size_t x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 10 && y >= 2 && y < 8;
      EXPECT_EQ(m.at(x, y), inside ? copy.at(x, y) : 1) << x << "," << y;
    }
}

TEST(BayerMerge, EmptyMosaicWritesNothing) {
  Planes p(4, 4);
  MergeBayerPlanes(p.owned.view(), PlaneView<uint16_t>(nullptr, 0, 0, 0));
  MergeBayerPlanes(p.owned.view(), PlaneView<uint16_t>(nullptr, 4, 0, 4));
}

TEST(PlaneFrame, TakesTheNearestInteriorSample) {
  Plane<int16_t> plane = Plane<int16_t>::Zeroed(7, 6);
  for (size_t y = 2; y < 4; ++y)
    for (size_t x = 2; x < 5; ++x) plane.row(y)[x] = static_cast<int16_t>(10 * y + x);
  FillPlaneFrame(plane.view(), 2);
  const int16_t expected[6][7] = {
      {22, 22, 22, 23, 24, 24, 24}, {22, 22, 22, 23, 24, 24, 24}, {22, 22, 22, 23, 24, 24, 24},
      {32, 32, 32, 33, 34, 34, 34}, {32, 32, 32, 33, 34, 34, 34}, {32, 32, 32, 33, 34, 34, 34},
  };
  for (size_t y = 0; y < 6; ++y)
    for (size_t x = 0; x < 7; ++x) EXPECT_EQ(plane.row(y)[x], expected[y][x]) << x << "," << y;
}

// A plain reading of the split: each site's own colour copied, the others the truncated mean of the two
// horizontal, two vertical or four diagonal neighbours of that colour, the offset added to what is
// stored (or, with clamped reads, to every sample read, floored at 0), stored at most 32767 and kept to
// its low 16 bits. Widths with no group of sixteen columns, one, and groups with tails of every length;
// offsets that take stores past either end; both instruction sets. The mosaic is a crop from an odd
// column and row of a wider one, so that its rows start off the alignment of its buffer and its stride
// is not its width.
TEST(BayerSplit, PlainReadingAgreesOnRandomMosaics) {
  std::mt19937 random(31);
  for (auto [w, h] : {std::pair<int, int>{18, 12}, {17, 11}, {20, 7}, {35, 9}, {36, 8}, {51, 6}, {53, 10}})
    for (const SplitOptions options :
         {SplitOptions{0, false}, SplitOptions{2048, false}, SplitOptions{-300, false}, SplitOptions{-40000, false},
          SplitOptions{512, true}, SplitOptions{-300, true}, SplitOptions{40000, true}})
      for (bool avx2 : {true, false}) {
        DisableAvx2ForTesting(!avx2);
        constexpr int kLeft = 3, kTop = 1;
        Mosaic m(static_cast<size_t>(w + kLeft + 2), static_cast<size_t>(h + kTop + 1));
        for (auto& s : m.samples) s = static_cast<uint16_t>(random() % 8 == 0 ? random() % 65536 : random() % 31000);
        const PlaneView<uint16_t> crop = m.view().crop(kLeft, kTop, static_cast<size_t>(w), static_cast<size_t>(h));
        const auto read = [&](int y, int x) {
          const int32_t v = static_cast<int16_t>(m.at(static_cast<size_t>(x + kLeft), static_cast<size_t>(y + kTop)));
          return options.clampReads ? std::max(v + options.offset, 0) : v;
        };
        const int32_t storeOffset = options.clampReads ? 0 : options.offset;
        Planes p(static_cast<size_t>(w), static_cast<size_t>(h));
        SplitBayerBilinear(crop, p.owned.view(), options);
        // Planes R, G1, G2, B; the colour of a site by the parity of its row and column.
        const auto colourOf = [](int y, int x) { return y % 2 == 0 ? (x % 2 == 0 ? 1 : 0) : (x % 2 == 0 ? 3 : 2); };
        const std::array<const Plane<int16_t>*, 4> planes{&p.owned.r, &p.owned.g1, &p.owned.g2, &p.owned.b};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool inCell = (y & ~1) >= 2 && (y & ~1) < h - 2 && (x & ~1) >= 2 && (x & ~1) < w - 2;
            for (int plane = 0; plane < 4; ++plane) {
              int32_t expected = kUntouched;
              if (inCell) {
                const int own = colourOf(y, x);
                int32_t v;
                if (plane == own)
                  v = read(y, x);
                else if (plane == colourOf(y, x + 1))
                  v = (read(y, x - 1) + read(y, x + 1)) / 2;
                else if (plane == colourOf(y + 1, x))
                  v = (read(y - 1, x) + read(y + 1, x)) / 2;
                else
                  v = (read(y - 1, x - 1) + read(y - 1, x + 1) + read(y + 1, x - 1) + read(y + 1, x + 1)) / 4;
                expected = static_cast<int16_t>(std::min(v + storeOffset, 32767));
              }
              ASSERT_EQ(planes[static_cast<size_t>(plane)]->row(static_cast<size_t>(y))[x], expected)
                  << "plane " << plane << " offset " << options.offset << " at " << x << "," << y << ", width " << w
                  << ", avx2 " << avx2;
            }
          }
        // The greens alone, split into planes of their own, are those greens and leave the same frame.
        Planes greens(static_cast<size_t>(w), static_cast<size_t>(h));
        SplitBayerGreens(crop, greens.owned.g1.view(), greens.owned.g2.view(), options);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            ASSERT_EQ(greens.owned.g1.row(size_t(y))[x], p.owned.g1.row(size_t(y))[x]) << "G1 at " << x << "," << y;
            ASSERT_EQ(greens.owned.g2.row(size_t(y))[x], p.owned.g2.row(size_t(y))[x]) << "G2 at " << x << "," << y;
          }
        // Filling the frame's columns in the split's own rows gives what filling them afterwards gives,
        // the frame's rows left as the split leaves them, for the whole set and the greens alone.
        SplitOptions framed = options;
        framed.fillFrameColumns = true;
        Planes inSplit(static_cast<size_t>(w), static_cast<size_t>(h)),
            greensInSplit(static_cast<size_t>(w), static_cast<size_t>(h));
        SplitBayerBilinear(crop, inSplit.owned.view(), framed);
        SplitBayerGreens(crop, greensInSplit.owned.g1.view(), greensInSplit.owned.g2.view(), framed);
        const std::array<const Plane<int16_t>*, 4> filled{&inSplit.owned.r, &inSplit.owned.g1, &inSplit.owned.g2,
                                                          &inSplit.owned.b};
        const std::array<Plane<int16_t>*, 4> splitFirst{&p.owned.r, &p.owned.g1, &p.owned.g2, &p.owned.b};
        for (int plane = 0; plane < 4; ++plane) {
          FillPlaneFrameColumns(splitFirst[size_t(plane)]->view(), 2, 0, static_cast<size_t>(h));
          const bool green = plane == 1 || plane == 2;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const int16_t expected = planes[size_t(plane)]->row(size_t(y))[x];
              ASSERT_EQ(filled[size_t(plane)]->row(size_t(y))[x], expected)
                  << "plane " << plane << " at " << x << "," << y << ", width " << w;
              if (green) {
                ASSERT_EQ((plane == 1 ? greensInSplit.owned.g1 : greensInSplit.owned.g2).row(size_t(y))[x], expected)
                    << "green " << plane << " at " << x << "," << y;
              }
            }
        }
        DisableAvx2ForTesting(false);
      }
}

}  // namespace
}  // namespace xel::rawdev
