// The relighting engine's image tools that no stage calls: arithmetic with the level, crops and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "facerelighting/image_tools.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"

namespace xel::facerelighting {
namespace {

LevelImage ImageOf(size_t w, size_t h, const std::vector<int64_t>& samples, int32_t level = 0) {
  LevelImage image = MakeLevelImage(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) image.pixels.row(y)[x] = samples[y * w + x];
  image.level = level;
  return image;
}

LevelImage Clone(const LevelImage& image) {
  LevelImage copy = MakeLevelImage(image.pixels.width(), image.pixels.height());
  CopyPixels(image, copy);
  return copy;
}

std::vector<int64_t> SamplesOf(const LevelImage& image) {
  std::vector<int64_t> out;
  for (size_t y = 0; y < image.pixels.height(); ++y)
    out.insert(out.end(), image.pixels.row(y), image.pixels.row(y) + image.pixels.width());
  return out;
}

TEST(RelightImageTools, ArithmeticMovesTheLevelWithTheShiftsAndTheConstant) {
  LevelImage a = ImageOf(2, 2, {-3, 5, 7, -8}, 6);
  AbsolutePixels(a);
  EXPECT_EQ(SamplesOf(a), (std::vector<int64_t>{3, 5, 7, 8}));
  SubtractPixels(a, ImageOf(2, 2, {6, 1, 1, 1}));
  AddPixels(a, ImageOf(2, 2, {0, 0, 0, -8}));
  EXPECT_EQ(SamplesOf(a), (std::vector<int64_t>{-3, 4, 6, -1}));
  EXPECT_EQ(a.level, 6);

  LevelImage rounded = Clone(a), plain = Clone(a);
  ShiftPixels(rounded, PixelShift::kRightRounded, 1);  // halves go up: -3 -> -1, -1 -> 0
  EXPECT_EQ(SamplesOf(rounded), (std::vector<int64_t>{-1, 2, 3, 0}));
  EXPECT_EQ(rounded.level, 3);
  ShiftPixels(plain, PixelShift::kRight, 1);  // toward minus infinity: -3 -> -2, -1 -> -1
  EXPECT_EQ(SamplesOf(plain), (std::vector<int64_t>{-2, 2, 3, -1}));
  ShiftPixels(plain, PixelShift::kLeft, 2);
  EXPECT_EQ(SamplesOf(plain), (std::vector<int64_t>{-8, 8, 12, -4}));
  EXPECT_EQ(plain.level, 12);
  AddConstant(plain, 10);
  EXPECT_EQ(SamplesOf(plain), (std::vector<int64_t>{2, 18, 22, 6}));
  EXPECT_EQ(plain.level, 22);
  MultiplyShiftPixels(plain, 3, 2);
  EXPECT_EQ(SamplesOf(plain), (std::vector<int64_t>{1, 13, 16, 4}));

  LevelImage ones = ImageOf(2, 2, {1, 1, 1, 1});
  ZeroBayerSites(ones, 0b1001);
  EXPECT_EQ(SamplesOf(ones), (std::vector<int64_t>{0, 1, 1, 0}));
  CopyPixels(plain, ones);
  EXPECT_EQ(SamplesOf(ones), SamplesOf(plain));
  EXPECT_EQ(ones.level, 22);
}

TEST(RelightImageTools, CropsReadOutsidePositionsFromTheNearestEdge) {
  const LevelImage image = ImageOf(3, 2, {0, 1, 2, 3, 4, 5});
  const LevelImage crop = CropImage(image, -1, 1, 2, 3);
  ASSERT_EQ(crop.pixels.width(), 3u);
  EXPECT_EQ(SamplesOf(crop), (std::vector<int64_t>{3, 3, 4, 3, 3, 4}));
  EXPECT_TRUE(CropImage(image, 2, 0, 2, 1).pixels.empty());
}

std::vector<unsigned char> Bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(RelightImageTools, RawFilesRoundTripAndBitmapsScaleIntoBytes) {
  const auto folder = std::filesystem::temp_directory_path() / "xel_relight_tools";
  std::filesystem::create_directories(folder);
  const LevelImage image = ImageOf(3, 2, {-1, 70000, 5, -5, 20, 10});

  ASSERT_TRUE(SaveRaw16(image, folder / "low.raw", Raw16Form::kLowBitsPlusOffset, 2));
  EXPECT_EQ(SamplesOf(LoadRaw16(folder / "low.raw", 3, 2)), (std::vector<int64_t>{1, 4466, 7, 65533, 22, 12}));
  ASSERT_TRUE(SaveRaw16(image, folder / "clamped.raw", Raw16Form::kClamped));
  EXPECT_EQ(SamplesOf(LoadRaw16(folder / "clamped.raw", 3, 2)), (std::vector<int64_t>{0, 65535, 5, 0, 20, 10}));
  ASSERT_TRUE(SaveRaw64(image, folder / "wide.raw", -5));
  EXPECT_EQ(SamplesOf(LoadRaw64(folder / "wide.raw", 3, 2)), (std::vector<int64_t>{-6, 69995, 0, -10, 15, 5}));
  EXPECT_EQ(Bytes(folder / "wide.raw").size(), 48u);
  EXPECT_TRUE(LoadRaw64(folder / "missing.raw", 3, 2).pixels.empty());

  const LevelImage b = ImageOf(3, 2, {1, 2, 3, 4, 5, 6}), c = ImageOf(3, 2, {0, 0, 0, 0, 0, 0x1FFFFFFFF});
  const LevelImage* four[4] = {&image, &b, &c, &b};
  ASSERT_TRUE(SaveInterleaved32(four, folder / "four.raw"));
  LevelImage back[4];
  ASSERT_TRUE(LoadInterleaved32(folder / "four.raw", 3, 2, back));
  EXPECT_EQ(SamplesOf(back[0]), SamplesOf(image));
  EXPECT_EQ(SamplesOf(back[3]), SamplesOf(b));
  EXPECT_EQ(back[2].pixels.row(1)[2], -1);  // the low 32 bits, read as a signed word

  // 3 x 2 grey: headers 14 + 40, a 1024-byte palette, rows of 4 bytes, bottom row first.
  ASSERT_TRUE(SaveGreyBmp(image, folder / "grey.bmp", 0, 10));
  const auto grey = Bytes(folder / "grey.bmp");
  ASSERT_EQ(grey.size(), 14u + 40 + 1024 + 8);
  EXPECT_EQ(grey[0], 'B');
  EXPECT_EQ(grey[14 + 24], 0x10);  // 10000 pixels per metre, low byte
  EXPECT_EQ(grey[14 + 40 + 4 * 200], 200);
  const size_t data = 14 + 40 + 1024;
  EXPECT_EQ((std::vector<unsigned>{grey[data], grey[data + 1], grey[data + 2]}), (std::vector<unsigned>{0, 255, 255}));
  EXPECT_EQ((std::vector<unsigned>{grey[data + 4], grey[data + 5], grey[data + 6]}),
            (std::vector<unsigned>{0, 255, 127}));
  ASSERT_TRUE(SaveDetailGreyBmp(image, folder / "detail.bmp", -1, 100));
  EXPECT_EQ(Bytes(folder / "detail.bmp")[data + 6], 110);  // 5 << 1, plus 100
  ASSERT_TRUE(SaveColourBmp(image, b, c, folder / "colour.bmp", 0, 10));
  const auto colour = Bytes(folder / "colour.bmp");
  ASSERT_EQ(colour.size(), 54u + 2 * 12);
  EXPECT_EQ((std::vector<unsigned>{colour[54], colour[55], colour[56]}), (std::vector<unsigned>{0, 102, 0}));
  std::filesystem::remove_all(folder);
}

TEST(RelightImageTools, PositionsAndBilinearSamples) {
  const LevelImage image = ImageOf(2, 2, {0, 100, 200, 300});
  EXPECT_TRUE(IsInside(image, 1, 1));
  EXPECT_FALSE(IsInside(image, 2, 0));
  EXPECT_FALSE(IsInside(image, 0, -1));
  EXPECT_EQ(ClampX(image, -5), 0);
  EXPECT_EQ(ClampX(image, 9), 1);
  EXPECT_EQ(ClampY(image, 1), 1);
  EXPECT_EQ(ClampY(image, 2), 1);

  struct Case {
    int32_t x, y, scale;
    int64_t clamped, unclamped;  // bilinear weights worked by hand
  };
  for (const Case& c : {
           Case{2, 0, 4, 50, 50},     // halfway along the top row
           Case{1, 0, 4, 25, 25},     // a quarter of the way
           Case{2, 2, 4, 150, 150},   // the centre of the four
           Case{6, 0, 4, 100, 50},    // half past the right edge: the edge again, or half of 0
           Case{-2, 4, 4, 200, 100},  // half before the left edge of the second row
           Case{1, 1, 0, 300, 300},   // a scale below 1 counts as 1
       }) {
    EXPECT_EQ(SampleBilinear(image, c.x, c.y, c.scale), c.clamped) << c.x << "," << c.y;
    EXPECT_EQ(SampleBilinearUnclamped(image, c.x, c.y, c.scale), c.unclamped) << c.x << "," << c.y;
  }
  // To the nearest integer, halves away from zero: 1/3 and 2/3 of 1; one half of 1 and of -1.
  const LevelImage ramp = ImageOf(2, 1, {0, 1});
  EXPECT_EQ(SampleBilinear(ramp, 1, 0, 3), 0);
  EXPECT_EQ(SampleBilinear(ramp, 2, 0, 3), 1);
  EXPECT_EQ(SampleBilinear(ramp, 1, 0, 2), 1);
  EXPECT_EQ(SampleBilinear(ImageOf(2, 1, {0, -1}), 1, 0, 2), -1);
}

TEST(RelightImageTools, SwapAndWrap) {
  LevelImage a = ImageOf(1, 1, {5}, 3), b = ImageOf(2, 1, {6, 7}, -1);
  SwapImages(a, b);
  EXPECT_EQ(SamplesOf(a), (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(a.level, -1);
  EXPECT_EQ(SamplesOf(b), (std::vector<int64_t>{5}));
  EXPECT_EQ(b.level, 3);

  std::vector<int64_t> buffer = {1, 2, 3, 4, 5, 6};
  const LevelImage wrapped = WrapPixels(buffer, 3, 2);
  EXPECT_EQ(SamplesOf(wrapped), buffer);
  EXPECT_EQ(wrapped.pixels.width(), 3u);
  EXPECT_EQ(wrapped.level, 0);
  EXPECT_TRUE(WrapPixels(buffer, 4, 2).pixels.empty());  // the buffer is too short
  EXPECT_TRUE(WrapPixels(buffer, 0, 2).pixels.empty());
}

TEST(RelightImageTools, ByteAndPackedFourTwoTwoFiles) {
  const auto folder = std::filesystem::temp_directory_path() / "xel_relight_bytes";
  std::filesystem::create_directories(folder);
  const auto bytes = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(SaveRaw8(ImageOf(2, 2, {-4, 17, 255, 300}), folder / "bytes.raw"));
  EXPECT_EQ(bytes(folder / "bytes.raw"), (std::vector<uint8_t>{0, 17, 255, 255}));

  // Three pixels a row: the pairs (0, 1) and (2, 2); U and V from each pair's first pixel.
  const LevelImage y = ImageOf(3, 1, {10, 300, -5});
  const LevelImage u = ImageOf(3, 1, {-200, 99, 7});
  const LevelImage v = ImageOf(3, 1, {50, 99, 200});
  ASSERT_TRUE(SaveYuv422(y, u, v, folder / "packed.yuv"));
  EXPECT_EQ(bytes(folder / "packed.yuv"), (std::vector<uint8_t>{0x80, 10, 50, 255, 7, 0, 127, 0}));
  std::filesystem::remove_all(folder);
}

TEST(RelightImageTools, InverseColourConversion) {
  Plane<uint16_t> y = Plane<uint16_t>::Create(4, 1);
  Plane<int16_t> cb = Plane<int16_t>::Create(4, 1), cr = Plane<int16_t>::Create(4, 1);
  const uint16_t luma[4] = {1000, 65535, 0, 0};
  const int16_t blue[4] = {0, 0, 0, 32767}, red[4] = {0, 32767, -32768, 0};
  for (int x = 0; x < 4; ++x) {
    y.row(0)[x] = luma[x];
    cb.row(0)[x] = blue[x];
    cr.row(0)[x] = red[x];
  }
  Plane<uint16_t> r = Plane<uint16_t>::Create(4, 1), g = Plane<uint16_t>::Create(4, 1),
                  b = Plane<uint16_t>::Create(4, 1);
  YCbCrToRgb601(y, cb, cr, r, g, b);
  // Grey 1000 stays 1000 in all three. Full luma with full red difference: G = (4098 x 65535 - 2925 x 32767
  // + 2048) / 4096 = 42168, B = (4095 x 65535 + 2048) / 4096 = 65519. The lowest red difference alone:
  // G = (2925 x 32768 + 2048) / 4096 = 23400. The highest blue difference: B = (7254 x 32767 + 2048) / 4096
  // = 58030, R and G below 0.
  EXPECT_EQ(std::vector<int>(r.row(0), r.row(0) + 4), (std::vector<int>{1000, 65535, 0, 0}));
  EXPECT_EQ(std::vector<int>(g.row(0), g.row(0) + 4), (std::vector<int>{1000, 42168, 23400, 0}));
  EXPECT_EQ(std::vector<int>(b.row(0), b.row(0) + 4), (std::vector<int>{1000, 65519, 0, 58030}));

  // Back from the forward conversion's full 16-bit values the colours return: the two matrices are each
  // other's inverse to within 0.05 % on the diagonal and 0.02 % off it (green's 4098 / 4096 is the
  // largest), about 50 at levels up to 60000, plus the truncations.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> level(2000, 60000);
  for (int i = 0; i < 200; ++i) {
    const double rr = level(random), gg = level(random), bb = level(random);
    y.row(0)[0] = uint16_t(std::clamp((1224 * rr + 2404 * gg + 468 * bb + 2048) / 4096, 0.0, 65535.0));
    cb.row(0)[0] = int16_t(std::clamp((2048 * bb - 1357 * gg - 691 * rr + 2048) / 4096, -32768.0, 32767.0));
    cr.row(0)[0] = int16_t(std::clamp((2048 * rr - 1715 * gg - 334 * bb + 2048) / 4096, -32768.0, 32767.0));
    YCbCrToRgb601(y, cb, cr, r, g, b);
    EXPECT_NEAR(r.row(0)[0], rr, 64) << i;
    EXPECT_NEAR(g.row(0)[0], gg, 64) << i;
    EXPECT_NEAR(b.row(0)[0], bb, 64) << i;
  }
}

TEST(RelightImageTools, BilinearResizesAreCentreAligned) {
  Plane<uint16_t> pair = Plane<uint16_t>::Create(2, 1);
  pair.row(0)[0] = 0;
  pair.row(0)[1] = 100;
  // Four from two: positions -0.25, 0.25, 0.75 and 1.25, the outer ones limited to the edge samples.
  const Plane<uint16_t> wide = ResizePlane16(pair, 4, 1);
  EXPECT_EQ(std::vector<int>(wide.row(0), wide.row(0) + 4), (std::vector<int>{0, 25, 75, 100}));
  Plane<uint16_t> four = Plane<uint16_t>::Create(4, 1);
  for (int x = 0; x < 4; ++x) four.row(0)[x] = uint16_t(100 * x);
  const Plane<uint16_t> narrow = ResizePlane16(four, 2, 1);  // positions 0.5 and 2.5
  EXPECT_EQ(std::vector<int>(narrow.row(0), narrow.row(0) + 2), (std::vector<int>{50, 250}));

  // A plane linear in x and y resizes to the same linear function at the source positions.
  Plane<uint16_t> plane = Plane<uint16_t>::Create(8, 6);
  for (size_t yy = 0; yy < 6; ++yy)
    for (size_t x = 0; x < 8; ++x) plane.row(yy)[x] = uint16_t(40 * x + 1000 * yy);
  const Plane<uint16_t> same = ResizePlane16(plane, 8, 6);
  for (size_t yy = 0; yy < 6; ++yy)
    EXPECT_EQ(std::vector<int>(same.row(yy), same.row(yy) + 8), std::vector<int>(plane.row(yy), plane.row(yy) + 8));
  const Plane<uint16_t> half = ResizePlane16(plane, 4, 3);  // positions 0.5, 2.5, 4.5, 6.5 and 0.5, 2.5, 4.5
  for (size_t yy = 0; yy < 3; ++yy)
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(half.row(yy)[x], 40 * (2 * x + 0.5) + 1000 * (2 * yy + 0.5)) << x;

  Plane<uint8_t> bytes = Plane<uint8_t>::Create(2, 1);
  bytes.row(0)[0] = 0;
  bytes.row(0)[1] = 1;
  const Plane<uint8_t> stretched = ResizePlane8(bytes, 4, 1);  // 0, 0.25, 0.75, 1, each plus a half, truncated
  EXPECT_EQ(std::vector<int>(stretched.row(0), stretched.row(0) + 4), (std::vector<int>{0, 0, 1, 1}));

  // From a plane without samples the result is zero, not the leftovers of a block freed just before.
  {
    Plane<uint16_t> used = Plane<uint16_t>::Create(64, 4);
    for (size_t yy = 0; yy < 4; ++yy) std::fill_n(used.row(yy), 64, uint16_t{0xABCD});
  }
  const Plane<uint16_t> fromNothing = ResizePlane16(Plane<uint16_t>().view(), 64, 4);
  ASSERT_EQ(fromNothing.width(), 64u);
  for (size_t yy = 0; yy < 4; ++yy)
    EXPECT_EQ(std::vector<int>(fromNothing.row(yy), fromNothing.row(yy) + 64), std::vector<int>(64, 0)) << yy;
}

}  // namespace
}  // namespace xel::facerelighting
