// The combined development's preview planes: the edge-directed demosaic, the area reduction and the
// chroma edge weights.
#include "circuit/preview_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace xel::circuit {
namespace {

Plane<int16_t> MosaicOf(size_t width, size_t height, const std::function<int(size_t, size_t)>& value) {
  Plane<int16_t> m = Plane<int16_t>::Create(width, height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) m.row(y)[x] = static_cast<int16_t>(value(x, y));
  return m;
}

PreviewPlanes Preview(const Plane<int16_t>& mosaic, int32_t scale, CameraModelIndex index, int32_t black = 2048) {
  return DevelopPreviewPlanes({mosaic.view(), scale, index, black, 100});
}

// A flat mosaic gives flat colours in both forms and at any scale, from below black to the highlights,
// which stop where the planes' range ends once the black level is added. The demosaic's means truncate
// toward zero, which lifts a negative level by one or two at some sites; a reduction by other than a power of
// two loses up to one to its truncations.
TEST(PreviewPlanes, AFlatMosaicGivesItsLevelInEveryPlane) {
  struct Case {
    int level, expected, tolerance;
  } cases[] = {{-100, -100, 2}, {-3000, -2048, 1}, {0, 0, 0},
               {3000, 3000, 0}, {30700, 30700, 0}, {31000, 32767 - 2048, 0}};
  for (CameraModelIndex index : {0u, 95u})
    for (int32_t scale : {256, 128, 77})
      for (const Case& c : cases) {
        const PreviewPlanes p = Preview(MosaicOf(40, 24, [&](size_t, size_t) { return c.level; }), scale, index);
        const int tolerance = std::max(c.tolerance, scale == 77 ? 1 : 0);
        ASSERT_EQ(p.green.width(), 40u * scale / 256);
        ASSERT_EQ(p.green.height(), 24u * scale / 256);
        for (const Plane<int16_t>* plane : {&p.red, &p.green, &p.blue})
          for (size_t y = 0; y < plane->height(); ++y)
            for (size_t x = 0; x < plane->width(); ++x)
              ASSERT_NEAR(plane->row(y)[x], c.expected, tolerance) << index << " " << scale << " " << c.level;
      }
}

// Across an edge the green of red and blue sites follows the edge: an edge down the columns keeps every
// column's level, and one along the rows every row's, where a plain mean would blur it over three.
TEST(PreviewPlanes, GreenFollowsAnEdgeInEitherDirection) {
  auto step = [](size_t i) { return i < 20 ? 1000 : 9000; };
  for (bool downColumns : {true, false}) {
    const Plane<int16_t> mosaic = MosaicOf(40, 40, [&](size_t x, size_t y) { return step(downColumns ? x : y); });
    const PreviewPlanes p = Preview(mosaic, 256, 0);
    for (size_t y = 0; y < 40; ++y)
      for (size_t x = 0; x < 40; ++x) ASSERT_EQ(p.green.row(y)[x], step(downColumns ? x : y)) << x << "," << y;
  }
}

TEST(PreviewPlanes, TheAreaReductionAveragesTheCellsItCovers) {
  // Halving: the mean of each 2 x 2 block, rounded down.
  Plane<uint16_t> source = Plane<uint16_t>::Create(4, 2);
  const uint16_t values[2][4] = {{10, 21, 100, 100}, {30, 40, 7, 0}};
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 4; ++x) source.row(y)[x] = values[y][x];
  Plane<uint16_t> half = Plane<uint16_t>::Create(2, 1);
  DownscaleArea(source.view(), half.view(), 128, AreaSamples::kSigned);
  EXPECT_EQ(half.row(0)[0], (10 + 21 + 30 + 40) / 4);
  EXPECT_EQ(half.row(0)[1], (100 + 100 + 7 + 0) / 4);

  // Three quarters: each output weighs the inputs by their overlap with its cell, within the fixed
  // point's truncations. Input sample k covers [0.75 k, 0.75 (k + 1)) of the output cells.
  Plane<uint16_t> ramp = Plane<uint16_t>::Create(64, 64);
  for (size_t y = 0; y < 64; ++y)
    for (size_t x = 0; x < 64; ++x) ramp.row(y)[x] = static_cast<uint16_t>(100 * x + 7 * y);
  Plane<uint16_t> reduced = Plane<uint16_t>::Create(48, 48);
  DownscaleArea(ramp.view(), reduced.view(), 192, AreaSamples::kSigned);
  auto weightedIndex = [](size_t cell) {
    double sum = 0;
    for (size_t k = 0; k < 64; ++k)
      sum += std::max(0.0, std::min(0.75 * (k + 1), cell + 1.0) - std::max(0.75 * k, double(cell))) * k;
    return sum;
  };
  for (size_t j = 0; j < 48; ++j)
    for (size_t i = 0; i < 48; ++i)
      ASSERT_NEAR(reduced.row(j)[i], 100 * weightedIndex(i) + 7 * weightedIndex(j), 2) << i << "," << j;

  // The signed form reads samples from 32768 on by their low 15 bits; the unsigned one keeps them.
  Plane<uint16_t> high = Plane<uint16_t>::Create(2, 2);
  for (size_t y = 0; y < 2; ++y) high.row(y)[0] = high.row(y)[1] = 40000;
  Plane<uint16_t> one = Plane<uint16_t>::Create(1, 1);
  DownscaleArea(high.view(), one.view(), 128, AreaSamples::kSigned);
  EXPECT_EQ(one.row(0)[0], 40000 - 32768);
  DownscaleArea(high.view(), one.view(), 128, AreaSamples::kUnsigned);
  EXPECT_EQ(one.row(0)[0], 40000);
}

// The later models turn red and blue into differences from the green candidate nearer to them, more so
// at low ISO; a red patch keeps its colour through the reduction and back.
TEST(PreviewPlanes, TheLuminanceFormKeepsAColour) {
  const Plane<int16_t> mosaic = MosaicOf(48, 48, [](size_t x, size_t y) {
    const bool green = ((x ^ y) & 1) == 0, red = (y & 1) == 0 && !green;
    return green ? 2000 : (red ? 6000 : 1000);
  });
  const PreviewPlanes p = Preview(mosaic, 128, 95);
  for (size_t y = 2; y < 22; ++y)
    for (size_t x = 2; x < 22; ++x) {
      ASSERT_NEAR(p.red.row(y)[x], 6000, 2) << x << "," << y;
      ASSERT_NEAR(p.green.row(y)[x], 2000, 2) << x << "," << y;
      ASSERT_NEAR(p.blue.row(y)[x], 1000, 2) << x << "," << y;
    }
}

TEST(PreviewPlanes, ChromaEdgeWeightsFallWithTheIso) {
  struct Case {
    CameraModelIndex index;
    uint32_t iso;
    int32_t weight;
  } cases[] = {
      {0, 50, 32},  {0, 20, 32},   {0, 1250, 2},  {0, 1600, 0},  {0, 112, 31},  // 32 x 0.52 + 30 x 0.48
      {92, 50, 20}, {94, 100, 20}, {96, 125, 20}, {92, 400, 16}, {93, 50, 32}, {0, 409600, 0}, {0, 500000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetChromaEdgeWeight(c.index, c.iso), c.weight) << c.index << " " << c.iso;
}

}  // namespace
}  // namespace xel::circuit
