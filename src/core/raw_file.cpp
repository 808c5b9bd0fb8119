/*
 * Reads the file row by row, joining each byte pair low byte first, so the values do not depend on
 * the machine's byte order.
 */
#include "core/raw_file.h"

#include <new>

namespace xel {

bool ReadRaw16File(const std::filesystem::path& path, size_t width, size_t height, std::vector<uint16_t>* values) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  if (height != 0 && width > SIZE_MAX / 2 / height) throw std::bad_alloc();  // no such plane fits in memory
  values->assign(width * height, 0);
  std::vector<uint8_t> row(width * 2);
  for (size_t y = 0; y < height && file; ++y) {
    file.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
    // A short read still delivers its whole samples; an odd last byte is dropped, and the failed
    // stream ends the loop.
    const size_t got = static_cast<size_t>(file.gcount()) / 2;
    for (size_t x = 0; x < got; ++x)
      (*values)[y * width + x] = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
  }
  return true;
}

}  // namespace xel
