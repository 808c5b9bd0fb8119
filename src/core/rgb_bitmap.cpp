/*
 * Moves pixels between RgbImageBuffer and bitmaps in movable memory, turning the row order over
 * where the two differ. AllocDib24 sizes the block and writes the header, and RgbImageBufferToDib
 * fills in the rows behind it. RgbImageBufferFromDib instead checks a given header against the
 * block's real size before it reads a pixel. All three reach the bytes through LockedBitmap, and
 * compute sizes in 64 bits so that large dimensions do not wrap.
 */
#include "core/rgb_bitmap.h"

#include <cstring>
#include <limits>

namespace xel {
namespace {

constexpr uint16_t kBitsPerPixel = 24;

// A row of 5 pixels has 15 bytes and takes 16.
uint64_t DibRowBytes(uint64_t width) { return (3 * width + 3) / 4 * 4; }

// Unlocks on every way out.
class LockedBitmap {
 public:
  explicit LockedBitmap(platform::MovableMemory memory)
      : memory_(memory), bytes_(static_cast<uint8_t*>(platform::LockMovable(memory))) {}
  ~LockedBitmap() {
    if (bytes_ != nullptr) platform::UnlockMovable(memory_);
  }
  LockedBitmap(const LockedBitmap&) = delete;
  LockedBitmap& operator=(const LockedBitmap&) = delete;
  uint8_t* bytes() const { return bytes_; }

 private:
  platform::MovableMemory memory_;
  uint8_t* bytes_;
};

}  // namespace

platform::MovableMemory AllocDib24(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  const uint64_t bytes = sizeof(BitmapInfoHeader) + DibRowBytes(uint64_t(width)) * uint64_t(height);
  if (bytes > uint64_t{std::numeric_limits<int32_t>::max()}) return nullptr;
  platform::MovableMemory memory = platform::AllocateMovable(bytes);
  const LockedBitmap locked(memory);
  if (locked.bytes() == nullptr) {
    // The destructor of locked finds null bytes and skips the unlock, so the freed handle is not
    // used again.
    platform::FreeMovable(memory);
    return nullptr;
  }
  BitmapInfoHeader header{};
  header.size = sizeof(BitmapInfoHeader);
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bitCount = kBitsPerPixel;
  std::memcpy(locked.bytes(), &header, sizeof header);
  return memory;
}

RgbImageBuffer* RgbImageBufferFromDib(platform::MovableMemory bitmap, uint16_t format) {
  if (format != kRgbFormatBgr8 && format != kRgbFormatBgr16) return nullptr;
  const LockedBitmap locked(bitmap);
  if (locked.bytes() == nullptr || platform::MovableSize(bitmap) < sizeof(BitmapInfoHeader)) return nullptr;
  BitmapInfoHeader header;
  std::memcpy(&header, locked.bytes(), sizeof header);
  // A negative height, which marks a bitmap stored top row first, is refused. A header longer than
  // 40 bytes passes, because the rows are looked for at header.size.
  if (header.bitCount != kBitsPerPixel || header.compression != 0 || header.width < 0 || header.height < 0 ||
      header.size < sizeof(BitmapInfoHeader))
    return nullptr;
  const uint64_t rowBytes = DibRowBytes(uint64_t(header.width));
  // Every row must be there with its padding, the last one included, before the loop below reads
  // any.
  if (platform::MovableSize(bitmap) < header.size + rowBytes * uint64_t(header.height)) return nullptr;
  const auto width = static_cast<uint32_t>(header.width), height = static_cast<uint32_t>(header.height);
  RgbImageBuffer* buffer = CreateRgbImageBuffer(format, width, height);
  if (buffer == nullptr) return nullptr;
  const uint8_t* rows = locked.bytes() + header.size;
  for (uint32_t y = 0; y < height; ++y) {
    // With a height of 3, buffer row 0 comes from stored row 2.
    const uint8_t* in = rows + (height - 1 - y) * rowBytes;
    uint8_t* out = buffer->pixels + size_t{y} * buffer->stride;
    if (format == kRgbFormatBgr8) {
      std::memcpy(out, in, size_t{width} * 3);
    } else {
      for (size_t i = 0; i < size_t{width} * 3; ++i) {
        // 0x80 becomes 0x8000; RgbImageBufferToDib takes the high byte, so the trip there and back
        // restores the sample.
        const uint16_t sample = static_cast<uint16_t>(in[i] << 8);
        std::memcpy(out + 2 * i, &sample, 2);
      }
    }
  }
  return buffer;
}

platform::MovableMemory RgbImageBufferToDib(const RgbImageBuffer* buffer, bool bottomUp) {
  // AllocDib24 takes signed sizes, so larger values are turned away before the casts.
  if (buffer == nullptr || buffer->width > uint32_t(std::numeric_limits<int32_t>::max()) ||
      buffer->height > uint32_t(std::numeric_limits<int32_t>::max()))
    return nullptr;
  platform::MovableMemory memory = AllocDib24(int32_t(buffer->width), int32_t(buffer->height));
  const LockedBitmap locked(memory);
  if (locked.bytes() == nullptr) return nullptr;
  const uint64_t rowBytes = DibRowBytes(buffer->width);
  uint8_t* rows = locked.bytes() + sizeof(BitmapInfoHeader);
  for (uint32_t y = 0; y < buffer->height; ++y) {
    uint8_t* out = rows + (bottomUp ? buffer->height - 1 - y : y) * rowBytes;
    const uint8_t* in = buffer->pixels + size_t{y} * buffer->stride;
    if (buffer->format == kRgbFormatBgr8) {
      std::memcpy(out, in, size_t{buffer->width} * 3);
    } else if (buffer->format == kRgbFormatBgr16) {
      // Narrowing cuts off and does not round: 0x80FF gives 0x80.
      for (size_t i = 0; i < size_t{buffer->width} * 3; ++i) out[i] = in[2 * i + 1];  // the high byte
    }
  }
  return memory;
}

}  // namespace xel
