// The RGB image buffer: layout, conversions, clone and paste.
#include <gtest/gtest.h>

#include <cstring>

#include "core/rgb_image.h"

namespace xel {
namespace {

TEST(RgbImage, StrideAndRowsAreRoundedUp) {
  RgbImageBuffer* buffer = CreateRgbImageBuffer(kRgbFormatBgr8, 5, 8);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->stride, 32u);  // 8 pixels of 3 bytes, to a multiple of 16
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->pixels) % 16, 0u);
  FreeRgbImageBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  buffer = CreateRgbImageBuffer(kRgbFormatBgr16, 4, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->stride, 32u);
  FreeRgbImageBuffer(&buffer);
  for (uint16_t format : {1, 3, 9, 11, 7}) EXPECT_EQ(CreateRgbImageBuffer(format, 4, 4), nullptr) << format;
  EXPECT_EQ(CreateRgbImageBuffer(kRgbFormatPixel10, 1u << 30, 4), nullptr);  // too large for the block size
}

TEST(RgbImage, ConversionsWidenNarrowAndSwap) {
  RgbImageBuffer* source = CreateRgbImageBuffer(kRgbFormatBgr8, 1, 1);
  ASSERT_NE(source, nullptr);
  source->pixels[0] = 0x80, source->pixels[1] = 0x10, source->pixels[2] = 0xFF;
  source->attribute1 = 77;
  struct Case {
    uint16_t format;
    uint16_t s0, s1, s2;
  };
  for (const Case c : {Case{kRgbFormatBgr16, 0x807F, 0x107F, 0xFF7F}, Case{kRgbFormatRgb16, 0xFF7F, 0x107F, 0x807F},
                       Case{kRgbFormatRgb8, 0xFF, 0x10, 0x80}}) {
    RgbImageBuffer* out = ConvertToNewRgbImageBuffer(source, c.format);
    ASSERT_NE(out, nullptr);
    uint16_t s[3];
    for (int i = 0; i < 3; ++i) {
      if (c.format == kRgbFormatRgb8)
        s[i] = out->pixels[i];
      else
        std::memcpy(&s[i], out->pixels + 2 * i, 2);
    }
    EXPECT_EQ(s[0], c.s0);
    EXPECT_EQ(s[1], c.s1);
    EXPECT_EQ(s[2], c.s2);
    EXPECT_EQ(out->attribute1, 77u);
    RgbImageBuffer* back = ConvertToNewRgbImageBuffer(out, kRgbFormatBgr8);  // narrowing keeps the high byte
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->pixels, source->pixels, 3), 0);
    FreeRgbImageBuffer(&back);
    FreeRgbImageBuffer(&out);
  }
  EXPECT_EQ(ConvertToNewRgbImageBuffer(source, kRgbFormatPixel8), nullptr);
  FreeRgbImageBuffer(&source);
}

TEST(RgbImage, CloneCopiesPixelsAndPasteClips) {
  RgbImageBuffer* big = CreateRgbImageBuffer(kRgbFormatBgr8, 100, 100);
  RgbImageBuffer* small = CreateRgbImageBuffer(kRgbFormatBgr8, 10, 10);
  ASSERT_TRUE(big && small);
  for (uint32_t y = 0; y < 100; ++y) std::memset(big->pixels + y * big->stride, 0, 300);
  for (uint32_t y = 0; y < 10; ++y) std::memset(small->pixels + y * small->stride, 9, 30);
  EXPECT_EQ(PasteRgbImageBuffer(big, small, 95, 0), 1);
  int copied = 0;
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 300; ++x) copied += big->pixels[y * big->stride + x] == 9;
  EXPECT_EQ(copied, 5 * 3 * 10);
  EXPECT_EQ(PasteRgbImageBuffer(big, small, 100, 0), 1);  // at the edge: nothing to copy
  EXPECT_EQ(PasteRgbImageBuffer(nullptr, small, 0, 0), 0);

  RgbImageBuffer* copy = CloneRgbImageBuffer(big);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pixels, copy->block);
  EXPECT_EQ(std::memcmp(copy->pixels, big->pixels, size_t{big->stride} * 100), 0);
  FreeRgbImageBuffer(&copy);
  FreeRgbImageBuffer(&big);
  FreeRgbImageBuffer(&small);
}

}  // namespace
}  // namespace xel
