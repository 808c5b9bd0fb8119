// RGB image buffers to and from packed 24-bit device-independent bitmaps in movable memory: a 40-byte
// header, then rows of blue, green, red bytes, each row padded to a multiple of 4 bytes. A bitmap with a
// positive height stores its bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rgb_image.h"
#include "platform/platform.h"

namespace xel {

struct BitmapInfoHeader {
  uint32_t size;  // 40
  int32_t width;
  int32_t height;
  uint16_t planes;       // 1
  uint16_t bitCount;     // 24
  uint32_t compression;  // 0, none
  uint32_t imageBytes;
  int32_t xPixelsPerMetre;
  int32_t yPixelsPerMetre;
  uint32_t coloursUsed;
  uint32_t coloursImportant;
};
static_assert(offsetof(BitmapInfoHeader, planes) == 12 && offsetof(BitmapInfoHeader, compression) == 16 &&
              sizeof(BitmapInfoHeader) == 40);

// A zeroed bitmap of that size; null for a negative size, one that does not fit 2^31 bytes, or no memory.
platform::MovableMemory AllocDib24(int32_t width, int32_t height);

// A new buffer of format 0 (the bytes as they are) or 2 (each byte b as b * 256) with the bitmap's rows
// top row first. Null for another format, a bitmap that is not an uncompressed 24-bit one or is shorter
// than its header says, or no memory. The bitmap stays with the caller.
RgbImageBuffer* RgbImageBufferFromDib(platform::MovableMemory bitmap, uint16_t format);

// A new bitmap of the buffer's size; format 0 is copied, format 2 gives the high byte of each sample, and
// other formats leave the pixels zero. bottomUp stores row y as bitmap row height - 1 - y; otherwise as row
// y. Null for a null buffer or no memory.
platform::MovableMemory RgbImageBufferToDib(const RgbImageBuffer* buffer, bool bottomUp = true);

}  // namespace xel
