// Raw sample files for looking at planes with outside tools: rows of 16-bit little-endian values, top row
// first, with no header, width x height x 2 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace xel {

// Writes height rows of width values; sampleAt(x, y) gives each. False when the file cannot be made or
// written.
template <class SampleAt>
bool WriteRaw16File(const std::filesystem::path& path, size_t width, size_t height, SampleAt&& sampleAt);

// Reads width x height values; a file that ends early leaves the rest 0. False when it cannot be opened;
// std::bad_alloc for a size whose samples could not fit in memory.
bool ReadRaw16File(const std::filesystem::path& path, size_t width, size_t height, std::vector<uint16_t>* values);

template <class SampleAt>
bool WriteRaw16File(const std::filesystem::path& path, size_t width, size_t height, SampleAt&& sampleAt) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  std::vector<uint8_t> row(width * 2);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint16_t v = sampleAt(x, y);
      row[2 * x] = static_cast<uint8_t>(v & 0xFF);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (!file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()))) return false;
  }
  return true;
}

}  // namespace xel
