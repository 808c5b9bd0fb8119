/*
 * Creates, converts, copies, crops and pastes pixel buffers, each a struct that holds a heap block
 * and a pointer to the pixels within it. Functions that return a new buffer allocate the struct
 * and the block separately, and FreeRgbImageBuffer releases both; InitRgbImageBuffer fills a
 * struct that the caller provides. Row steps come from the stride and pixel steps from
 * GetRgbFormatPixelSize, where 0 marks an unknown format. Pasting between different formats goes
 * through ConvertToNewRgbImageBuffer, which in turn relies on ConvertRgbImageBuffer for the
 * samples.
 */
#include "core/rgb_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/memory.h"

namespace xel {

// Frees the block alone. The pixels pointer leads into that block, so both are cleared together.
RgbPixelsOwner::~RgbPixelsOwner() {
  std::free(buffer_.block);
  buffer_.block = nullptr;
  buffer_.pixels = nullptr;
}
namespace {

constexpr uint32_t kPixelAlignment = 16;
constexpr size_t kBlockSlack = 28;  // room to align the pixels within the block

bool IsInitialisableFormat(uint16_t format) { return GetRgbFormatPixelSize(format) != 0; }

uint8_t* AlignUp(void* block) {
  const auto address = reinterpret_cast<uintptr_t>(block);
  // Moves forward by at most 15 bytes, which kBlockSlack covers: 0x1008 becomes 0x1010.
  return reinterpret_cast<uint8_t*>((address + kPixelAlignment - 1) & ~uintptr_t{kPixelAlignment - 1});
}

bool Is16Bit(uint16_t format) { return format == kRgbFormatBgr16 || format == kRgbFormatRgb16; }
bool IsBitmapOrder(uint16_t format) { return format == kRgbFormatBgr8 || format == kRgbFormatBgr16; }
bool IsThreeChannel(uint16_t format) { return format == 0 || format == 2 || format == 8 || format == 10; }

template <class T>
T ReadSample(const uint8_t* p) {
  T v;
  // Copied bytewise because p need not be aligned for T.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

uint16_t ReadAs16(const uint8_t* pixel, int channel, bool source16) {
  if (source16) return ReadSample<uint16_t>(pixel + 2 * channel);
  // 0 becomes 127 and 255 becomes 65407, near the middle of the 256 values that share the high
  // byte, so WriteFrom16 gets the original byte back.
  return static_cast<uint16_t>(pixel[channel] * 256 + 127);  // an 8-bit sample widened
}

void WriteFrom16(uint8_t* pixel, int channel, uint16_t value, bool destination16) {
  if (destination16)
    std::memcpy(pixel + 2 * channel, &value, 2);
  else
    pixel[channel] = static_cast<uint8_t>(value >> 8);  // a 16-bit sample narrowed to its high byte
}

void CopyAttributes(RgbImageBuffer* destination, const RgbImageBuffer* source) {
  destination->attribute0 = source->attribute0;
  destination->attribute1 = source->attribute1;
  destination->attribute2 = source->attribute2;
}

}  // namespace

uint32_t GetRgbFormatPixelSize(uint16_t format) {
  switch (format) {
    case kRgbFormatBgr8:
    case kRgbFormatRgb8:
      return 3;
    case kRgbFormatBgr16:
    case kRgbFormatRgb16:
      return 6;
    case kRgbFormatPixel8:
      return 8;
    case kRgbFormatPixel10:
      return 10;
    default:
      return 0;
  }
}

// Returns 1 on success and 0 otherwise. The struct's old contents are overwritten without being
// freed, so a block it still owns must be released first. An unknown format leaves the struct
// untouched; a refused size or a failed allocation leaves it with null block and pixels.
int InitRgbImageBuffer(RgbImageBuffer* buffer, uint16_t format, uint32_t width, uint32_t height) {
  if (buffer == nullptr || !IsInitialisableFormat(format)) return 0;
  *buffer = RgbImageBuffer{nullptr, nullptr, width, height, 0, format, 0, 0, 0};
  // A width of 5 is padded to 8 pixels; at 3 bytes each that makes 24, and the stride becomes 32.
  const uint64_t paddedWidth = (uint64_t{width} + 3) / 4 * 4;
  const uint64_t stride = (paddedWidth * GetRgbFormatPixelSize(format) + 15) / 16 * 16;
  // Rounds to the next multiple of 4 above the height, so there is at least one spare row: 5 gives
  // 8, and 8 gives 12.
  const uint64_t rows = 4 * ((uint64_t{height} + 4) / 4);
  const uint64_t bytes = rows * stride + kBlockSlack;
  // The stride test also guards the product: with a stride below 2^32 and at most 2^32 rows, bytes
  // cannot wrap in 64 bits.
  if (stride > std::numeric_limits<uint32_t>::max() || bytes > uint64_t{std::numeric_limits<int32_t>::max()}) return 0;
  buffer->stride = static_cast<uint32_t>(stride);
  buffer->block = AllocateHeapBlock(bytes);
  if (buffer->block == nullptr) return 0;
  buffer->pixels = AlignUp(buffer->block);
  return 1;
}

// Null means no memory, or a format or size that InitRgbImageBuffer refuses. The result goes back
// through FreeRgbImageBuffer.
RgbImageBuffer* CreateRgbImageBuffer(uint16_t format, uint32_t width, uint32_t height) {
  auto* buffer = static_cast<RgbImageBuffer*>(std::malloc(sizeof(RgbImageBuffer)));
  if (buffer != nullptr && InitRgbImageBuffer(buffer, format, width, height) == 0) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

// Takes the stride as given, adding no padding or spare rows, and refuses one too short for a row
// of pixels.
RgbImageBuffer* CreateRgbImageBufferWithStride(uint16_t format, uint32_t width, uint32_t height, uint32_t stride) {
  if (!IsThreeChannel(format) || uint64_t{stride} < uint64_t{width} * GetRgbFormatPixelSize(format)) return nullptr;
  const uint64_t bytes = uint64_t{height} * stride + kBlockSlack;
  if (bytes > uint64_t{std::numeric_limits<int32_t>::max()}) return nullptr;
  auto* buffer = static_cast<RgbImageBuffer*>(std::malloc(sizeof(RgbImageBuffer)));
  if (buffer == nullptr) return nullptr;
  *buffer = RgbImageBuffer{nullptr, AllocateHeapBlock(bytes), width, height, stride, format, 0, 0, 0};
  if (buffer->block == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  buffer->pixels = AlignUp(buffer->block);
  return buffer;
}

// Copies all fields and whole rows, padding included. The new block is exactly stride * height
// bytes, so the pixels start at its first byte and are not moved up by AlignUp, and spare rows of
// the source are not carried over.
RgbImageBuffer* CloneRgbImageBuffer(const RgbImageBuffer* source) {
  if (source == nullptr) return nullptr;
  auto* copy = static_cast<RgbImageBuffer*>(std::malloc(sizeof(RgbImageBuffer)));
  if (copy == nullptr) return nullptr;
  *copy = *source;
  const size_t bytes = size_t{source->stride} * source->height;
  // Asks for at least 1 byte, so that a null block means a failed allocation and not an empty
  // image.
  copy->block = AllocateHeapBlock(bytes == 0 ? 1 : bytes);
  if (copy->block == nullptr) {
    std::free(copy);
    return nullptr;
  }
  copy->pixels = static_cast<uint8_t*>(copy->block);
  if (bytes != 0 && source->pixels != nullptr) std::memcpy(copy->pixels, source->pixels, bytes);
  return copy;
}

// Takes the address of the caller's pointer to null it, so a second call does nothing.
void FreeRgbImageBuffer(RgbImageBuffer** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  std::free((*buffer)->block);
  std::free(*buffer);
  *buffer = nullptr;
}

// Returns 1 on success. Identical pointers count as done, but two buffers of equal format are
// refused, so callers copy those themselves. A larger destination keeps its pixels outside the
// source's area.
int ConvertRgbImageBuffer(RgbImageBuffer* destination, const RgbImageBuffer* source) {
  if (destination == source) return 1;
  if (destination == nullptr || source == nullptr) return 0;
  const uint16_t from = source->format, to = destination->format;
  if (!IsThreeChannel(from) || !IsThreeChannel(to) || from == to) return 0;
  if (destination->width < source->width || destination->height < source->height) return 0;
  // The twelve converters are one rule: widen or narrow each sample, and reverse the channel order when
  // the two orders differ.
  const bool from16 = Is16Bit(from), to16 = Is16Bit(to);
  const bool swap = IsBitmapOrder(from) != IsBitmapOrder(to);
  const uint32_t fromSize = GetRgbFormatPixelSize(from), toSize = GetRgbFormatPixelSize(to);
  for (uint32_t y = 0; y < source->height; ++y) {
    const uint8_t* in = source->pixels + size_t{y} * source->stride;
    uint8_t* out = destination->pixels + size_t{y} * destination->stride;
    for (uint32_t x = 0; x < source->width; ++x, in += fromSize, out += toSize) {
      // Going through 16 bits loses nothing: 16-bit samples pass unchanged, and 8-bit ones are
      // widened and narrowed back to the same byte.
      const uint16_t s0 = ReadAs16(in, 0, from16), s1 = ReadAs16(in, 1, from16), s2 = ReadAs16(in, 2, from16);
      WriteFrom16(out, 0, swap ? s2 : s0, to16);
      WriteFrom16(out, 1, s1, to16);
      WriteFrom16(out, 2, swap ? s0 : s2, to16);
    }
  }
  CopyAttributes(destination, source);
  return 1;
}

RgbImageBuffer* ConvertToNewRgbImageBuffer(const RgbImageBuffer* source, uint16_t format) {
  if (source == nullptr || GetRgbFormatPixelSize(format) == 0) return nullptr;
  RgbImageBuffer* result = CreateRgbImageBuffer(format, source->width, source->height);
  if (result == nullptr) return nullptr;
  if (format != source->format) {
    // The free also nulls result, so a refused conversion returns null.
    if (ConvertRgbImageBuffer(result, source) == 0) FreeRgbImageBuffer(&result);
    return result;
  }
  // Rows are copied one by one because the source's stride may differ from the new buffer's.
  const size_t rowBytes = size_t{source->width} * GetRgbFormatPixelSize(format);
  for (uint32_t y = 0; y < source->height; ++y)
    std::memcpy(result->pixels + size_t{y} * result->stride, source->pixels + size_t{y} * source->stride, rowBytes);
  CopyAttributes(result, source);
  return result;
}

// Returns 1 even when nothing overlaps, and 0 for a null buffer or a failed conversion. The
// destination keeps its own attributes.
int PasteRgbImageBuffer(RgbImageBuffer* destination, const RgbImageBuffer* source, uint32_t x, uint32_t y) {
  if (destination == nullptr || source == nullptr) return 0;
  RgbImageBuffer* converted = nullptr;
  if (source->format != destination->format) {
    converted = ConvertToNewRgbImageBuffer(source, destination->format);
    if (converted == nullptr) return 0;
    // converted still owns the temporary, which is freed at the end; without a conversion it is
    // null and that call does nothing.
    source = converted;
  }
  const uint32_t pixelSize = GetRgbFormatPixelSize(destination->format);
  // Positions at or past the destination's edge copy nothing.
  const int64_t w = std::min<int64_t>(source->width, int64_t{destination->width} - x);
  // Signed 64-bit arithmetic lets the difference go negative: a height of 100 with y = 120 gives
  // -20, and the copy is skipped.
  const int64_t h = std::min<int64_t>(source->height, int64_t{destination->height} - y);
  if (pixelSize != 0 && w > 0 && h > 0) {
    for (int64_t r = 0; r < h; ++r)
      std::memcpy(destination->pixels + (size_t{y} + r) * destination->stride + size_t{x} * pixelSize,
                  source->pixels + size_t(r) * source->stride, size_t(w) * pixelSize);
  }
  FreeRgbImageBuffer(&converted);
  return 1;
}

RgbImageBuffer* CropRgbImageBuffer(const RgbImageBuffer* source, uint32_t x, uint32_t y, uint32_t width,
                                   uint32_t height) {
  if (source == nullptr || x >= source->width || y >= source->height) return nullptr;
  // x lies inside the source here, so the subtraction cannot wrap: with a source width of 100 and
  // x = 90, a request for 50 is cut to 10.
  width = std::min(width, source->width - x);
  height = std::min(height, source->height - y);
  RgbImageBuffer* crop = CreateRgbImageBuffer(source->format, width, height);
  if (crop == nullptr) return nullptr;
  const uint32_t pixelSize = GetRgbFormatPixelSize(source->format);
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(crop->pixels + size_t{r} * crop->stride,
                source->pixels + (size_t{y} + r) * source->stride + size_t{x} * pixelSize, size_t{width} * pixelSize);
  CopyAttributes(crop, source);
  return crop;
}

}  // namespace xel
