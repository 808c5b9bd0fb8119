// Writes an 8-bit grey picture, for looking at what a test made (planes, maps, results), into the folder
// XEL_PICTURES names; without it nothing is written.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace xel {

inline void WriteGreyPng(const std::string& name, int width, int height, const std::vector<uint8_t>& pixels) {
  const char* folder = std::getenv("XEL_PICTURES");
  if (folder == nullptr) return;
  FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
  if (file == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels.data() + size_t(y) * width);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

}  // namespace xel
