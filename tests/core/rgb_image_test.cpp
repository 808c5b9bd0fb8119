// The RGB image buffer: layout, conversions, clone and paste.
#include <gtest/gtest.h>

#include <cstring>

#include "core/rgb_bitmap.h"
#include "core/rgb_image.h"

namespace xel {
namespace {

// Checks RGB image buffers from allocation through conversion, pasting, cloning and cropping to
// exchange with 24-bit bitmaps. Each test builds small images, writes known samples through the
// pixel pointer and compares what the library hands back. Rows are reached by multiplying by the
// stride, because a row may end in padding. Refused requests show as a null pointer from the
// creating calls and as 0 from converting or pasting in place. Buffers are released through the
// address of their pointer, which becomes null, while bitmaps are movable memory that must be
// locked to be read and freed separately.
TEST(RgbImage, StrideAndRowsAreRoundedUp) {
  RgbImageBuffer* buffer = CreateRgbImageBuffer(kRgbFormatBgr8, 5, 8);
  ASSERT_NE(buffer, nullptr);
  // The width is rounded up before the bytes are: 5 pixels alone would be 15 bytes and give a
  // stride of 16, but 8 pixels are 24 bytes and give 32.
  EXPECT_EQ(buffer->stride, 32u);  // 8 pixels of 3 bytes, to a multiple of 16
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->pixels) % 16, 0u);
  FreeRgbImageBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  buffer = CreateRgbImageBuffer(kRgbFormatBgr16, 4, 1);
  ASSERT_NE(buffer, nullptr);
  // A width of 4 is not raised to 8 here: 4 pixels of 6 bytes are 24, rounded up to 32, where 8
  // pixels would need 48.
  EXPECT_EQ(buffer->stride, 32u);
  FreeRgbImageBuffer(&buffer);
  for (uint16_t format : {1, 3, 9, 11, 7}) EXPECT_EQ(CreateRgbImageBuffer(format, 4, 4), nullptr) << format;
  EXPECT_EQ(CreateRgbImageBuffer(kRgbFormatPixel10, 1u << 30, 4), nullptr);  // too large for the block size
}

TEST(RgbImage, ConversionsWidenNarrowAndSwap) {
  RgbImageBuffer* source = CreateRgbImageBuffer(kRgbFormatBgr8, 1, 1);
  ASSERT_NE(source, nullptr);
  source->pixels[0] = 0x80, source->pixels[1] = 0x10, source->pixels[2] = 0xFF;
  // Set to a value of its own so that the check on each result shows the attribute travels with
  // the pixels.
  source->attribute1 = 77;
  struct Case {
    uint16_t format;
    uint16_t s0, s1, s2;
  };
  // Widening turns 0x80 into 0x80 * 256 + 127 = 0x807F, and the swapped cases list the same
  // samples from last to first.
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
    // For the two RGB cases the way back must also undo the channel swap, or the bytes would come
    // out reversed.
    RgbImageBuffer* back = ConvertToNewRgbImageBuffer(out, kRgbFormatBgr8);  // narrowing keeps the high byte
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->pixels, source->pixels, 3), 0);
    FreeRgbImageBuffer(&back);
    FreeRgbImageBuffer(&out);
  }
  EXPECT_EQ(ConvertToNewRgbImageBuffer(source, kRgbFormatPixel8), nullptr);
  FreeRgbImageBuffer(&source);
}

// The twelve converters as their table gives them: destination by source, whether the channel order is
// kept or reversed and whether samples widen (b x 256 + 127) or narrow (the high byte).
TEST(RgbImage, EveryConverterFollowsItsTableEntry) {
  enum Order { kSame, kSwap };
  struct Entry {
    uint16_t destination, source;
    Order order;
  };
  // These are the twelve ordered pairs of the four formats 0, 2, 8 and 10. Order is kept between 0
  // and 2 and between 8 and 10, and reversed across those two groups.
  const Entry table[] = {
      {0, 8, kSwap}, {0, 2, kSame}, {0, 10, kSwap}, {8, 0, kSwap},  {8, 2, kSwap},  {8, 10, kSame},
      {2, 0, kSame}, {2, 8, kSwap}, {2, 10, kSwap}, {10, 0, kSwap}, {10, 8, kSame}, {10, 2, kSwap},
  };
  const auto wide = [](uint16_t format) { return format == 2 || format == 10; };
  uint32_t seed = 12345;
  // The seed is advanced first and its bits 8 to 23 are returned, since the lowest bits of such a
  // generator repeat after very few steps. The fixed start makes each run use the same samples.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint16_t(seed >> 8); };
  for (const Entry& e : table) {
    RgbImageBuffer* source = CreateRgbImageBuffer(e.source, 3, 2);
    RgbImageBuffer* destination = CreateRgbImageBuffer(e.destination, 4, 3);  // larger than the source
    ASSERT_TRUE(source && destination);
    uint16_t samples[2][3][3];
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = wide(e.source) ? next() : uint16_t(next() & 0xFF);
          samples[y][x][c] = v;
          uint8_t* at = source->pixels + y * source->stride + x * GetRgbFormatPixelSize(e.source);
          if (wide(e.source))
            std::memcpy(at + 2 * c, &v, 2);
          else
            at[c] = uint8_t(v);
        }
    ASSERT_EQ(ConvertRgbImageBuffer(destination, source), 1) << e.destination << " " << e.source;
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) {
          // With a swap, channel 0 is expected to hold source sample 2, channel 1 stays in place
          // and channel 2 takes sample 0.
          uint16_t v = samples[y][x][e.order == kSame ? c : 2 - c];
          if (wide(e.destination) && !wide(e.source)) v = uint16_t(v * 256 + 127);
          if (!wide(e.destination) && wide(e.source)) v = uint16_t(v >> 8);
          const uint8_t* at = destination->pixels + y * destination->stride + x * GetRgbFormatPixelSize(e.destination);
          // For 8-bit destinations this byte is the answer; for wide ones it is replaced by the
          // two bytes at 2 * c.
          uint16_t got = at[c];
          if (wide(e.destination)) std::memcpy(&got, at + 2 * c, 2);
          EXPECT_EQ(got, v) << e.destination << " from " << e.source << " at " << x << "," << y << "," << c;
        }
    EXPECT_EQ(ConvertRgbImageBuffer(source, destination), 0);  // the destination would be the smaller
    FreeRgbImageBuffer(&source);
    FreeRgbImageBuffer(&destination);
  }
}

TEST(RgbImage, CloneCopiesPixelsAndPasteClips) {
  RgbImageBuffer* big = CreateRgbImageBuffer(kRgbFormatBgr8, 100, 100);
  RgbImageBuffer* small = CreateRgbImageBuffer(kRgbFormatBgr8, 10, 10);
  ASSERT_TRUE(big && small);
  // Only the 300 pixel bytes of a row are cleared, so the count below stops at 300 and never looks
  // at padding.
  for (uint32_t y = 0; y < 100; ++y) std::memset(big->pixels + y * big->stride, 0, 300);
  for (uint32_t y = 0; y < 10; ++y) std::memset(small->pixels + y * small->stride, 9, 30);
  // Columns 95 to 104 are asked for but the image ends at 99, so 5 of the 10 columns land and the
  // call still succeeds.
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
  // Whole strides are compared, so the clone must keep the same stride and match in the padding
  // bytes too.
  EXPECT_EQ(std::memcmp(copy->pixels, big->pixels, size_t{big->stride} * 100), 0);
  FreeRgbImageBuffer(&copy);
  FreeRgbImageBuffer(&big);
  FreeRgbImageBuffer(&small);
}

// A buffer whose pixel (x, y), channel c holds the byte x * 16 + y * 4 + c.
RgbImageBuffer* Pattern(uint32_t width, uint32_t height) {
  RgbImageBuffer* buffer = CreateRgbImageBuffer(kRgbFormatBgr8, width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * 3; ++x)
      buffer->pixels[y * buffer->stride + x] = uint8_t((x / 3) * 16 + y * 4 + x % 3);
  return buffer;
}

TEST(RgbImage, StrideCreationTakesRowsOfAtLeastAPixelRow) {
  // A stride of 15 is exactly 5 pixels of 3 bytes and is taken as given, without rounding; only
  // the first row is then sure to be aligned to 16.
  RgbImageBuffer* buffer = CreateRgbImageBufferWithStride(kRgbFormatBgr8, 5, 3, 15);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->stride, 15u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->pixels) % 16, 0u);
  std::memset(buffer->pixels, 1, 3 * 15);  // the whole image fits its block
  FreeRgbImageBuffer(&buffer);
  EXPECT_EQ(CreateRgbImageBufferWithStride(kRgbFormatBgr8, 5, 3, 14), nullptr);
  // Five pixels of 6 bytes need 30, so 29 is one byte short.
  EXPECT_EQ(CreateRgbImageBufferWithStride(kRgbFormatBgr16, 5, 3, 29), nullptr);
  // A stride of 64 is ample for one pixel, which leaves the format as the reason for refusal.
  for (uint16_t format : {1, 3, 9, 11, 254, 255}) EXPECT_EQ(CreateRgbImageBufferWithStride(format, 1, 1, 64), nullptr);
  // The product is 2^32, which would wrap to 0 in 32-bit arithmetic.
  EXPECT_EQ(CreateRgbImageBufferWithStride(kRgbFormatBgr8, 1, 1u << 20, 1u << 12), nullptr);  // 4 GiB
}

TEST(RgbImage, CropCopiesTheClippedRegion) {
  RgbImageBuffer* source = Pattern(10, 10);
  source->attribute2 = 9;
  // From column 8 and row 7 of a 10 by 10 image only 2 columns and 3 rows remain of the 5 by 5
  // asked for.
  RgbImageBuffer* crop = CropRgbImageBuffer(source, 8, 7, 5, 5);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->width, 2u);
  EXPECT_EQ(crop->height, 3u);
  EXPECT_EQ(crop->attribute2, 9u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 6; ++x)
      EXPECT_EQ(crop->pixels[y * crop->stride + x], uint8_t((8 + x / 3) * 16 + (7 + y) * 4 + x % 3));
  FreeRgbImageBuffer(&crop);
  // An origin on the edge leaves no pixels and gives null, whereas pasting at the edge counts as
  // success.
  EXPECT_EQ(CropRgbImageBuffer(source, 10, 0, 1, 1), nullptr);
  EXPECT_EQ(CropRgbImageBuffer(source, 0, 10, 1, 1), nullptr);
  EXPECT_EQ(CropRgbImageBuffer(nullptr, 0, 0, 1, 1), nullptr);
  FreeRgbImageBuffer(&source);
}

TEST(RgbImage, BitmapsAreBottomUpAndPaddedToFourBytes) {
  platform::MovableMemory bitmap = AllocDib24(5, 3);
  ASSERT_NE(bitmap, nullptr);
  // A 40-byte header is followed by 3 rows of 15 bytes padded to 16, 88 in all; the block may be
  // larger than requested, hence the lower bound.
  EXPECT_GE(platform::MovableSize(bitmap), 40u + 16 * 3);
  const auto* bytes = static_cast<const uint8_t*>(platform::LockMovable(bitmap));
  BitmapInfoHeader header;
  std::memcpy(&header, bytes, sizeof header);
  EXPECT_EQ(header.size, 40u);
  EXPECT_EQ(header.width, 5);
  EXPECT_EQ(header.height, 3);
  EXPECT_EQ(header.planes, 1);
  EXPECT_EQ(header.bitCount, 24);
  EXPECT_EQ(header.compression, 0u);
  for (size_t i = 40; i < 40 + 16 * 3; ++i) EXPECT_EQ(bytes[i], 0) << i;
  platform::UnlockMovable(bitmap);
  platform::FreeMovable(bitmap);
  EXPECT_EQ(AllocDib24(-1, 3), nullptr);
  EXPECT_EQ(AllocDib24(1 << 30, 4), nullptr);

  RgbImageBuffer* source = Pattern(5, 3);
  bitmap = RgbImageBufferToDib(source);
  ASSERT_NE(bitmap, nullptr);
  bytes = static_cast<const uint8_t*>(platform::LockMovable(bitmap));
  EXPECT_EQ(std::memcmp(bytes + 40, source->pixels + 2 * source->stride, 15), 0);  // the bottom row first
  EXPECT_EQ(bytes[40 + 15], 0);                                                    // the row's padding
  platform::UnlockMovable(bitmap);

  // Reading does not use up the bitmap: it serves both calls here and stays the caller's to free.
  RgbImageBuffer* back = RgbImageBufferFromDib(bitmap, kRgbFormatBgr8);
  RgbImageBuffer* wide = RgbImageBufferFromDib(bitmap, kRgbFormatBgr16);
  ASSERT_TRUE(back && wide);
  EXPECT_EQ(wide->format, kRgbFormatBgr16);
  for (uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(std::memcmp(back->pixels + y * back->stride, source->pixels + y * source->stride, 15), 0) << y;
    for (uint32_t i = 0; i < 15; ++i) {
      uint16_t sample;
      std::memcpy(&sample, wide->pixels + y * wide->stride + 2 * i, 2);
      // Widening from a bitmap leaves the low byte 0, unlike the converters' 127: 0x10 becomes
      // 0x1000 here, not 0x107F.
      EXPECT_EQ(sample, source->pixels[y * source->stride + i] * 256);
    }
  }
  platform::MovableMemory narrowed = RgbImageBufferToDib(wide, false);  // top row first, high bytes
  ASSERT_NE(narrowed, nullptr);
  const auto* top = static_cast<const uint8_t*>(platform::LockMovable(narrowed));
  EXPECT_EQ(std::memcmp(top + 40, source->pixels, 15), 0);
  platform::UnlockMovable(narrowed);
  for (RgbImageBuffer** b : {&source, &back, &wide}) FreeRgbImageBuffer(b);
  platform::FreeMovable(narrowed);

  // A header that promises more rows than the block holds is refused.
  auto* header3 = static_cast<uint8_t*>(platform::LockMovable(bitmap));
  const int32_t tall = 100;
  // Only the height changes: 100 rows of 16 bytes and the header would need 1640 bytes, against
  // the 88 the bitmap was made for.
  std::memcpy(header3 + offsetof(BitmapInfoHeader, height), &tall, 4);
  platform::UnlockMovable(bitmap);
  EXPECT_EQ(RgbImageBufferFromDib(bitmap, kRgbFormatBgr8), nullptr);
  EXPECT_EQ(RgbImageBufferFromDib(bitmap, kRgbFormatRgb8), nullptr);
  EXPECT_EQ(RgbImageBufferFromDib(nullptr, kRgbFormatBgr8), nullptr);
  // The refused reads leave ownership with the caller, so the bitmap is freed here.
  platform::FreeMovable(bitmap);
}

}  // namespace
}  // namespace xel
