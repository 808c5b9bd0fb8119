// A small owned image of interleaved three-channel pixels, 8 or 16 bits a channel in either channel order,
// with padded rows and a 16-byte aligned pixel block. RAW development hands its results over in this
// record, and its debug dumps clone, paste and free it. The record crosses to plug-ins, so its layout is
// fixed; the C heap holds it, so whoever receives it can free it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xel {

enum RgbFormat : uint16_t {
  kRgbFormatBgr8 = 0,   // blue, green, red: bitmap byte order
  kRgbFormatRgb8 = 8,   // the reverse order
  kRgbFormatBgr16 = 2,  // 16-bit little-endian samples in the order of kRgbFormatBgr8
  kRgbFormatRgb16 = 10,
  kRgbFormatPixel8 = 254,  // 8-byte pixels (four 16-bit samples); not convertible
  kRgbFormatPixel10 = 255,
};

struct RgbImageBuffer {
  uint8_t* pixels;  // row 0, inside block
  void* block;      // the owned pixel block, or null
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes from one row to the next
  uint16_t format;
  uint16_t attribute0;  // carried unread; a development result sets it to 1 (0x10002 with format 2)
  uint32_t attribute1;
  uint32_t attribute2;
};
static_assert(offsetof(RgbImageBuffer, width) == 16 && offsetof(RgbImageBuffer, stride) == 24 &&
              offsetof(RgbImageBuffer, format) == 28 && sizeof(RgbImageBuffer) == 40);

// Frees the pixel block of a buffer held by value when the owner goes, however its scope is left.
class RgbPixelsOwner {
 public:
  explicit RgbPixelsOwner(RgbImageBuffer& buffer) : buffer_(buffer) {}
  RgbPixelsOwner(const RgbPixelsOwner&) = delete;
  RgbPixelsOwner& operator=(const RgbPixelsOwner&) = delete;
  ~RgbPixelsOwner();

 private:
  RgbImageBuffer& buffer_;
};

uint32_t GetRgbFormatPixelSize(uint16_t format);  // 0 for a format without pixels

// 1 when the buffer was made; 0 for an unknown format, a size that does not fit, or no memory.
int InitRgbImageBuffer(RgbImageBuffer* buffer, uint16_t format, uint32_t width, uint32_t height);
RgbImageBuffer* CreateRgbImageBuffer(uint16_t format, uint32_t width, uint32_t height);
// Rows stride bytes apart: the three-channel formats only, and at least a row of pixels.
RgbImageBuffer* CreateRgbImageBufferWithStride(uint16_t format, uint32_t width, uint32_t height, uint32_t stride);
RgbImageBuffer* CloneRgbImageBuffer(const RgbImageBuffer* source);
void FreeRgbImageBuffer(RgbImageBuffer** buffer);

// Converts every pixel of source into destination's format (destination at least as large); 1 on success,
// 0 for a pair of formats without a converter.
int ConvertRgbImageBuffer(RgbImageBuffer* destination, const RgbImageBuffer* source);
RgbImageBuffer* ConvertToNewRgbImageBuffer(const RgbImageBuffer* source, uint16_t format);
// Copies source into destination at (x, y), clipped to destination; converts first when formats differ.
int PasteRgbImageBuffer(RgbImageBuffer* destination, const RgbImageBuffer* source, uint32_t x, uint32_t y);
// A new buffer with the part of source from (x, y), clipped to source; null when (x, y) lies outside it.
RgbImageBuffer* CropRgbImageBuffer(const RgbImageBuffer* source, uint32_t x, uint32_t y, uint32_t width,
                                   uint32_t height);

}  // namespace xel
