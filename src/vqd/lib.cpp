#include "vqd/lib.h"

#include <cstring>

#include "core/row_bands.h"

namespace xel::vqd {

Image NewImage(size_t width, size_t height) {
  constexpr size_t kRowsPerBand = 64;  // a smaller image is cleared on the calling thread
  Image image = Image::Create(width, height);
  const size_t rowBytes = static_cast<size_t>(image.stride()) * sizeof(int16_t);
  const int bands = static_cast<int>(std::min<size_t>(height / kRowsPerBand, size_t(GetWorkerThreadCount())));
  if (bands <= 1 || width == 0) {
    if (height != 0 && width != 0) std::memset(image.row(0), 0, rowBytes * height);
    return image;
  }
  (void)RunBands(bands, 4, [&](int k) {
    const size_t first = height * static_cast<size_t>(k) / static_cast<size_t>(bands);
    const size_t end = height * static_cast<size_t>(k + 1) / static_cast<size_t>(bands);
    std::memset(image.row(first), 0, rowBytes * (end - first));
    return true;
  });
  return image;
}

Table1024 BuildPwlTable(const Segments9& slopes, const Segments9& starts) {
  static constexpr int kStart[10] = {0, 64, 128, 256, 384, 512, 640, 768, 896, 1024};
  static constexpr int kShift[9] = {4, 5, 5, 5, 5, 6, 6, 6, 6};
  Table1024 table;
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j < kStart[k + 1] - kStart[k]; ++j)
      table[kStart[k] + j] = Clamp(starts[k] + ((j * slopes[k]) >> kShift[k]), 0, 2047);
  return table;
}

}  // namespace xel::vqd
