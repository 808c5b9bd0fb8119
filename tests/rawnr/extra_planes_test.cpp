// The extra planes of the extended pyramid, tested directly: no circuit asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rawnr/extra_planes.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

Plane16 Filled(size_t w, size_t h, int16_t v) {
  Plane16 p = Plane16::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill_n(p.row(y), w, v);
  return p;
}

TEST(ExtraPlanesMid, FlatColourGradesZeroAndABrightGreenGradesThree) {
  const int w = 40, h = 30;
  Plane16 r = Filled(w, h, 900), g = Filled(w, h, 1000), b = Filled(w, h, 700);
  Plane16 red = Filled(w, h, -1), blue = Filled(w, h, -1);
  ASSERT_TRUE(BuildExtraPlanesMid(ExtraLevelRecordOf(4), {r, g, b, red, blue, {}, {}}, CancelWord()));
  const int margin = 10;  // the horizontal windows are 21 samples wide
  EXPECT_EQ(red.row(10)[margin], 0);
  EXPECT_EQ(blue.row(10)[w - margin - 1], 0);
  EXPECT_EQ(red.row(4)[20], -1);  // rows 0..4 and the last five are not written
  EXPECT_EQ(red.row(h - 5)[20], -1);
  EXPECT_EQ(red.row(10)[margin - 1], -1);
  // A green above 13000 anywhere in a window: that direction scores 3.
  g.row(12)[20] = 14000;
  ASSERT_TRUE(BuildExtraPlanesMid(ExtraLevelRecordOf(4), {r, g, b, red, blue, {}, {}}, CancelWord()));
  EXPECT_EQ(red.row(12)[25], 3);  // horizontally within reach
  EXPECT_EQ(red.row(14)[20], 3);  // vertically
  EXPECT_EQ(red.row(20)[20], 0);  // out of every window
  // Level 2 also takes the larger of its grade and the coarser level's, upsampled.
  Plane16 coarse = Filled(w / 2, h / 2, 2);
  g.row(12)[20] = 1000;
  ASSERT_TRUE(BuildExtraPlanesMid(ExtraLevelRecordOf(2), {r, g, b, red, blue, coarse, coarse}, CancelWord()));
  EXPECT_EQ(red.row(10)[20], 2);
  ASSERT_TRUE(BuildExtraPlanesMid(ExtraLevelRecordOf(4), {r, g, b, red, blue, coarse, coarse}, CancelWord()));
  EXPECT_EQ(red.row(10)[20], 0);  // level 4 ignores the coarser level
}

TEST(ExtraPlanesFull, BuiltInRecordsTurnTheRedSideOffAndClampTheBlue) {
  const int w = 8, h = 6;
  Plane16 tiny = Filled(1, 1, 5), up = Filled(w, h, 0);
  UpsampleExtraPlane(tiny, up);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(up.row(y)[x], 5);

  Plane16 r = Filled(w, h, 3000), g = Filled(w, h, 2000), b = Filled(w, h, 6000);
  Plane16 red = Filled(w, h, 9), blue = Filled(w, h, 9);
  BuildExtraPlanesFull(ExtraFilterRecordFor(512), {r, g, b, red, blue}, CancelWord());
  EXPECT_EQ(red.row(2)[3], 0);  // the red side is off
  EXPECT_EQ(red.row(0)[3], 9);  // rows 0 and height - 1 keep their values
  EXPECT_EQ(blue.row(2)[0], 0);
  EXPECT_EQ(blue.row(2)[w - 1], 0);
  // A green of 13107 or more above black keeps the blue side off too.
  Plane16 bright = Filled(w, h, 13107 + 512);
  blue = Filled(w, h, 9);
  BuildExtraPlanesFull(ExtraFilterRecordFor(512), {r, bright, b, red, blue}, CancelWord());
  EXPECT_EQ(blue.row(2)[3], 0);

  Plane16 a = Filled(w, h, 20000), bd = Filled(w, h, 20000);
  Plane16 none = Filled(w, h, 0), some = Filled(w, h, 1);
  ApplyExtraPlanesToChroma(ExtraCorrectionRecordFor(512), {a, bd, g, none, none}, CancelWord());
  EXPECT_EQ(bd.row(2)[2], 20000);  // no extra sample: untouched
  ApplyExtraPlanesToChroma(ExtraCorrectionRecordFor(512), {a, bd, g, none, some}, CancelWord());
  EXPECT_EQ(bd.row(2)[2], 16383);  // clamped even where nothing is taken off
  EXPECT_EQ(a.row(2)[2], 20000);
}

TEST(ExtraPlanesPyramid, TheExtendedPyramidRunsWithThem) {
  const size_t w = 100, h = 70;
  Plane16 p[4] = {Filled(w, h, 3000), Filled(w, h, 2500), Filled(w, h, 2500), Filled(w, h, 1800)};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 50; x < w; ++x) p[0].row(y)[x] = 9000;  // a red edge
  BayerPlanes planes{p[0], p[1], p[2], p[3]};
  NoiseReductionParams params;
  params.setupLevel = 512;
  params.extended = true;
  params.useExtraPlanes = true;
  RgbImageBuffer out{};
  ASSERT_EQ(Status::kOk, ReduceRawNoise(params, planes, planes, &out, nullptr, CancelWord()));
  EXPECT_EQ(out.width, w);
  EXPECT_EQ(out.height, h);
  // Separate reference planes with the same samples give the same image as the planes themselves.
  Plane16 q[4] = {Filled(w, h, 3000), Filled(w, h, 2500), Filled(w, h, 2500), Filled(w, h, 1800)};
  Plane16 ref[4] = {Filled(w, h, 3000), Filled(w, h, 2500), Filled(w, h, 2500), Filled(w, h, 1800)};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 50; x < w; ++x) q[0].row(y)[x] = ref[0].row(y)[x] = 9000;
  RgbImageBuffer separate{};
  ASSERT_EQ(Status::kOk, ReduceRawNoise(params, {q[0], q[1], q[2], q[3]}, {ref[0], ref[1], ref[2], ref[3]}, &separate,
                                        nullptr, CancelWord()));
  Plane16 p2[4] = {Filled(w, h, 3000), Filled(w, h, 2500), Filled(w, h, 2500), Filled(w, h, 1800)};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 50; x < w; ++x) p2[0].row(y)[x] = 9000;
  std::free(out.block);
  out = {};
  ASSERT_EQ(Status::kOk, ReduceRawNoise(params, {p2[0], p2[1], p2[2], p2[3]}, {p2[0], p2[1], p2[2], p2[3]}, &out,
                                        nullptr, CancelWord()));
  EXPECT_EQ(std::memcmp(out.pixels, separate.pixels, w * h * 8), 0);
  std::free(out.block);
  std::free(separate.block);
}

}  // namespace
}  // namespace xel::rawnr
