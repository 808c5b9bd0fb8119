// The padded work area: where it lies, that it holds the source's samples, and that its border keeps
// the Bayer phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "circuit/work_area.h"
#include "core/memory.h"
#include "core/row_bands.h"

namespace xel::circuit {
namespace {

// A source whose every sample names its own position: value = y * width + x + 1 (0 stays "unfilled").
struct NumberedSource {
  uint32_t width, height;
  std::vector<uint16_t> samples;
  NumberedSource(uint32_t w, uint32_t h) : width(w), height(h), samples(size_t(w) * h) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) samples[size_t(y) * w + x] = static_cast<uint16_t>(y * w + x + 1);
  }
  PlaneView<const uint16_t> view() const { return {samples.data(), width, height, ptrdiff_t(width)}; }
};

// A value no numbered source here reaches.
constexpr uint16_t kStale = 0xabcd;

// A fresh area plane whose every sample, the rows' padding too, holds kStale: a sample the copy leaves
// unwritten shows.
Plane<uint16_t> StaleAreaPlane(uint32_t width, uint32_t height) {
  Plane<uint16_t> area = Plane<uint16_t>::Create(width, height);
  for (size_t y = 0; y < height; ++y) std::fill_n(area.row(y), area.view().stride(), kStale);
  return area;
}

TEST(WorkAreaGeometry, OriginLiesOnTheSensorGridAMarginBeforeTheRegion) {
  // Sensor x 1000, region x 10: the grid point before 1010 is 992; 256 before it is raised by blocks to -8.
  const WorkAreaGeometry g = ComputeWorkAreaGeometry(4000, 3000, {10, 0, 100, 100}, 1000.0, 0.0, {32, 256, 0});
  EXPECT_EQ(g.originX, -8);
  EXPECT_EQ(g.frameX, 18);
  EXPECT_DOUBLE_EQ(g.sensorX, 992.0);
  // The width covers the frame to the next block and the margin: 18 + 100 rounded up to 128, + 256.
  EXPECT_EQ(g.width, 384u);
  // A fraction of exactly .5 rounds up.
  EXPECT_EQ(ComputeWorkAreaGeometry(4000, 3000, {10, 0, 100, 100}, 999.5, 0.0, {32, 256, 0}).originX, -8);
}

TEST(WorkAreaGeometry, IsRaisedToTheMinimumAndStopsABlockPastTheSource) {
  const WorkAreaGeometry small = ComputeWorkAreaGeometry(64, 64, {0, 0, 64, 64}, 0.0, 0.0, {32, 256, 1024});
  EXPECT_EQ(small.width, 1024u);
  EXPECT_EQ(small.height, 1024u);
  const WorkAreaGeometry clipped = ComputeWorkAreaGeometry(64, 64, {0, 0, 64, 64}, 0.0, 0.0, {32, 256, 0});
  EXPECT_LE(clipped.originX + int64_t{clipped.width}, 64 + 32);
  EXPECT_GE(clipped.originX, -32);
  // Asked for, the whole margin lies beyond the source on every side, on the grid.
  const WorkAreaGeometry full =
      ComputeWorkAreaGeometry(64, 64, {0, 0, 64, 64}, 8.0, 0.0, {32, 256, 0, /*fullMarginAtEdges=*/true});
  EXPECT_EQ(full.originX, -256 - 8);  // the grid point before sensor x 8 is 0
  EXPECT_EQ(full.frameX, 264);
  EXPECT_EQ(full.width, 352u + 256u);  // the frame ends at 328, rounded up to the block: 352, + 256
  EXPECT_EQ(full.originY, -256);
  EXPECT_EQ(full.height, 256u + 64u + 256u);
}

// Every area sample is the source sample at its own position when that exists, and otherwise one of the
// same colour; an odd last column past the source and the rows' padding are 0.
void ExpectSourceSamplesOfTheSamePhase(const NumberedSource& source, const WorkAreaGeometry& g,
                                       PlaneView<const uint16_t> area) {
  const int64_t realRightEnd = int64_t{source.width} - g.originX;  // area column past the last real one
  const int64_t filledEnd = realRightEnd + (int64_t(area.width()) - realRightEnd) / 2 * 2;
  for (size_t y = 0; y < area.height(); ++y) {
    for (size_t x = area.width(); x < size_t(area.stride()); ++x)
      ASSERT_EQ(area.row(y)[x], 0) << "x " << x << " y " << y;
    for (size_t x = 0; x < area.width(); ++x) {
      const int64_t sx = int64_t(x) + g.originX, sy = int64_t(y) + g.originY;
      const uint16_t v = area.at(x, y);
      if (int64_t(x) >= filledEnd) {
        EXPECT_EQ(v, 0) << "x " << x << " y " << y;
        continue;
      }
      ASSERT_NE(v, 0) << "x " << x << " y " << y;
      ASSERT_NE(v, kStale) << "x " << x << " y " << y;
      const int64_t fromX = (v - 1) % source.width, fromY = (v - 1) / source.width;
      if (sx >= 0 && sx < source.width && sy >= 0 && sy < source.height) {
        ASSERT_EQ(fromX, sx) << "x " << x << " y " << y;
        ASSERT_EQ(fromY, sy) << "x " << x << " y " << y;
      } else {
        ASSERT_EQ((fromX ^ sx) & 1, 0) << "x " << x << " y " << y;
        ASSERT_EQ((fromY ^ sy) & 1, 0) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(WorkArea, HoldsTheRegionsPixelsAndKeepsThePhaseInItsBorder) {
  const NumberedSource source(96, 80);
  // A region away from the left edge, at both parities and with fractions on both sides of one half.
  for (const double sensorX : {100.0, 101.0, 100.3, 100.7}) {
    for (const double sensorY : {40.0, 41.0, 40.2}) {
      for (const Region region : {Region{10, 6, 40, 30}, Region{33, 17, 50, 41}}) {
        SCOPED_TRACE(testing::Message() << "sensor " << sensorX << ", " << sensorY << " region x " << region.x);
        const WorkAreaGeometry g =
            ComputeWorkAreaGeometry(source.width, source.height, region, sensorX, sensorY, {16, 24, 0});
        Plane<uint16_t> area = StaleAreaPlane(g.width, g.height);
        CopyIntoWorkArea(source.view(), g, area);
        ExpectSourceSamplesOfTheSamePhase(source, g, area.view());
        // The frame names the region.
        EXPECT_EQ(area.view().at(size_t(g.frameX), size_t(g.frameY)),
                  source.view().at(size_t(region.x), size_t(region.y)));
      }
    }
  }
}

// The border rules as they read for a whole image at an even whole sensor position, where area column
// L is source column 0 and area row T source row 0.
std::vector<uint16_t> WholeImageBorderRules(const NumberedSource& s, const WorkAreaGeometry& g) {
  const size_t W2 = g.width, H2 = g.height;
  const int64_t L = -g.originX, T = -g.originY;
  const int64_t R = int64_t(W2) + g.originX - s.width, B = int64_t(H2) + g.originY - s.height;
  std::vector<uint16_t> area(W2 * H2, 0);
  for (int64_t y = 0; y < int64_t(H2); ++y) {
    int64_t row = y < T ? (y & 1) : y > int64_t(H2) - B - 1 ? (s.height - 2) + ((y - (T + s.height)) & 1) : y - T;
    uint16_t* out = &area[size_t(y) * W2];
    for (uint32_t x = 0; x < s.width; ++x) out[L + x] = s.samples[size_t(row) * s.width + x];
    for (int64_t x = 0; x < L; ++x) out[x] = out[L + (x & 1)];
    const int64_t E = ((s.width + L) >> 1) * 2;
    for (int64_t k = 0; k < R / 2; ++k)
      for (int j = 0; j < 2; ++j) out[E + 2 * k + j] = out[std::max<int64_t>(E - 4 - 2 * k, 0) + j];
  }
  return area;
}

TEST(WorkArea, AWholeEvenImageAtAnEvenPositionFollowsTheBorderRules) {
  const NumberedSource source(64, 48);
  const WorkAreaGeometry g = ComputeWorkAreaGeometry(64, 48, {0, 0, 64, 48}, 200.0, 100.0, {16, 32, 160});
  ASSERT_EQ(g.originX % 2, 0);
  Plane<uint16_t> area = StaleAreaPlane(g.width, g.height);
  CopyIntoWorkArea(source.view(), g, area);
  const std::vector<uint16_t> expected = WholeImageBorderRules(source, g);
  for (size_t y = 0; y < g.height; ++y)
    for (size_t x = 0; x < g.width; ++x)
      ASSERT_EQ(area.view().at(x, y), expected[y * g.width + x]) << "x " << x << " y " << y;
}

// An area of several huge pages, packed into a fresh block whose unwritten bytes would show, follows the same
// rules on any thread count: its rows go out by the pages they end in, and no row is left or written twice.
TEST(WorkArea, AnAreaOfSeveralPagesFollowsTheBorderRulesOnAnyThreadCount) {
  const NumberedSource source(2000, 1500);  // numbers wrap at 16 bits, but no two rows are alike
  const WorkAreaGeometry g = ComputeWorkAreaGeometry(2000, 1500, {0, 0, 2000, 1500}, 200.0, 100.0, {16, 32, 0});
  ASSERT_GT(size_t{g.width} * g.height * 2, size_t{4} << 20);  // three pages or more
  const std::vector<uint16_t> expected = WholeImageBorderRules(source, g);
  FillBlocksForTesting(0xab);
  for (const uint32_t threads : {1u, 3u, 8u}) {
    SetWorkerThreadCount(threads);
    const PackedWorkArea area = CopyIntoPackedWorkArea(source.view(), g);
    for (size_t y = 0; y < g.height; ++y)
      for (size_t x = 0; x < g.width; ++x)
        ASSERT_EQ(area.view.at(x, y), expected[y * g.width + x]) << "x " << x << " y " << y << ", " << threads;
  }
  FillBlocksForTesting(-1);
  SetWorkerThreadCount(0);
}

// A plane of stale samples comes out as a zeroed one does, the odd last column past the source and the rows'
// padding set to 0. Areas of odd widths (the odd column left over, or covered by the mirrored pairs), a source
// of odd width, and an empty source.
TEST(WorkArea, AStalePlaneComesOutAsAZeroedOne) {
  struct Case {
    uint32_t sourceWidth, sourceHeight, width, height;
    int64_t originX, originY;
  } cases[] = {{7, 5, 12, 9, -2, -2},
               {7, 5, 11, 9, -2, -2},
               {8, 6, 13, 7, -3, 1},
               {96, 80, 131, 101, -17, -9},
               {0, 0, 6, 4, -2, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.sourceWidth << " x " << c.sourceHeight << ", area " << c.width);
    const NumberedSource source(c.sourceWidth, c.sourceHeight);
    WorkAreaGeometry g{};
    g.originX = c.originX, g.originY = c.originY, g.width = c.width, g.height = c.height;
    Plane<uint16_t> zeroed = Plane<uint16_t>::Zeroed(c.width, c.height);
    CopyIntoWorkArea(source.view(), g, zeroed);
    Plane<uint16_t> stale = StaleAreaPlane(c.width, c.height);
    ASSERT_GT(size_t(stale.view().stride()), size_t(c.width)) << "no padding to check";
    CopyIntoWorkArea(source.view(), g, stale);
    for (size_t y = 0; y < c.height; ++y)
      for (size_t x = 0; x < size_t(stale.view().stride()); ++x)
        ASSERT_EQ(stale.row(y)[x], x < c.width ? zeroed.view().at(x, y) : 0) << "x " << x << " y " << y;
  }
}

TEST(WorkAreaScatter, WritesFourPlanesInOrderAndStopsAtTheirEdges) {
  // A 6 x 5 result of four samples a pixel, scattered from (1, 1) into 4 x 3 planes shifted by (1, 2).
  const size_t w = 6, h = 5, pitch = w * 8 + 8;
  std::vector<uint16_t> pixels(pitch / 2 * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) pixels[y * pitch / 2 + 4 * x + c] = uint16_t(1000 * c + 10 * y + x);
  std::vector<uint16_t> planes[4];
  std::array<PlaneView<uint16_t>, 4> views;
  for (int c = 0; c < 4; ++c) {
    planes[c].assign(4 * 3, 0xFFFF);
    views[c] = {planes[c].data(), 4, 3, 4};
  }
  ScatterFourChannels({pixels.data(), pitch, w, h}, 1, 1, 1, 2, views);
  for (int c = 0; c < 4; ++c)
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 4; ++x) {
        // Destination (x, y) comes from result (x + 1, y + 2); result column 0 is before the first.
        const uint16_t expected = uint16_t(1000 * c + 10 * (y + 2) + (x + 1));
        EXPECT_EQ(views[c].at(x, y), expected) << c << " " << x << " " << y;
      }
}

TEST(WorkAreaCopyBack, TakesTheFrameFromOneColumnBeforeIt) {
  const NumberedSource areaSource(20, 12);
  WorkAreaGeometry g{};
  g.frameX = 3;
  g.frameY = 2;
  std::vector<uint16_t> target(8 * 4, 0);
  CopyWorkAreaBack(areaSource.view(), g, {target.data(), 8, 4, 8});
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 8; ++x) EXPECT_EQ(target[y * 8 + x], areaSource.view().at(x + 2, y + 2));
  // A source taller than the area left of the frame keeps its rows past the area.
  std::vector<uint16_t> tall(8 * 20, 7);
  CopyWorkAreaBack(areaSource.view(), g, {tall.data(), 8, 20, 8});
  EXPECT_EQ(tall[19 * 8], 7);
}

}  // namespace
}  // namespace xel::circuit
