// The relighting engine's image tools that no stage calls: arithmetic with the level, crops and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "facerelighting/image_tools.h"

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

}  // namespace
}  // namespace xel::facerelighting
