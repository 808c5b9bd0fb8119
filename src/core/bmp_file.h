// Bitmap files for looking at planes with outside tools: the 14-byte file header, the 40-byte information
// header, a palette for 8-bit pictures, then the rows bottom row first, each padded to a multiple of 4
// bytes, at 10000 pixels per metre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "core/rgb_bitmap.h"

namespace xel {

// 8 bits per pixel with a 256-entry grey palette, or 24 bits (blue, green, red bytes).
enum class BmpDepth { kGrey8 = 8, kColour24 = 24 };

// fillRow(y, bytes) writes the width x (depth / 8) bytes of image row y (top row 0). False when the file
// cannot be made or written, or the size is below 1.
template <class FillRow>
bool WriteBmpFile(const std::filesystem::path& path, int32_t width, int32_t height, BmpDepth depth, FillRow&& fillRow) {
  if (width < 1 || height < 1) return false;
  const size_t pixelBytes = depth == BmpDepth::kGrey8 ? 1 : 3;
  const size_t rowBytes = (size_t(width) * pixelBytes + 3) / 4 * 4;
  const size_t paletteBytes = depth == BmpDepth::kGrey8 ? 256 * 4 : 0;
  const size_t dataOffset = 14 + sizeof(BitmapInfoHeader) + paletteBytes;
  const size_t fileBytes = dataOffset + rowBytes * size_t(height);
  if (fileBytes > 0x7FFFFFFF) return false;
  std::vector<uint8_t> head(dataOffset, 0);
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(head.data() + at, &v, 4); };
  head[0] = 'B', head[1] = 'M';
  put32(2, static_cast<uint32_t>(fileBytes));
  put32(10, static_cast<uint32_t>(dataOffset));
  const BitmapInfoHeader info{40,
                              width,
                              height,
                              1,
                              static_cast<uint16_t>(depth),
                              0,
                              static_cast<uint32_t>(rowBytes * height),
                              10000,
                              10000,
                              depth == BmpDepth::kGrey8 ? 256u : 0u,
                              0};
  std::memcpy(head.data() + 14, &info, sizeof(info));
  for (size_t i = 0; i < paletteBytes / 4; ++i) {
    uint8_t* entry = head.data() + 14 + sizeof(info) + 4 * i;
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> row(rowBytes, 0);
  for (int32_t y = height - 1; y >= 0; --y) {
    fillRow(y, std::span<uint8_t>(row.data(), size_t(width) * pixelBytes));
    file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(file);
}

}  // namespace xel
