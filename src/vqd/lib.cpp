/*
 * Creates the stages' images and expands piecewise-linear register curves into 1024-entry tables.
 * A tall image is cleared by several threads, a small one by the caller. Each table builder walks
 * its segments, restarting the position at every segment start, and limits the entries to 0..2047;
 * the two variants share a filler whose arithmetic wraps and limit the table afterwards.
 */
#include "vqd/lib.h"

#include <cstdio>
#include <cstring>

#include "core/row_bands.h"
#include "core/rows.h"
#include "vqd/stage.h"

namespace xel::vqd {

Image NewImage(size_t width, size_t height) {
  constexpr size_t kRowsPerBand = 64;  // a smaller image is cleared on the calling thread
  Image image = Image::Create(width, height);
  const size_t rowBytes = static_cast<size_t>(image.stride()) * sizeof(int16_t);
  // One band per 64 full rows, at most one per worker: 200 rows with 8 workers give 3 bands, 100
  // rows give 1.
  const int bands = static_cast<int>(std::min<size_t>(height / kRowsPerBand, size_t(GetWorkerThreadCount())));
  if (bands <= 1 || width == 0) {
    if (height != 0 && width != 0) std::memset(image.row(0), 0, rowBytes * height);
    return image;
  }
  ForEachRowRange(CutBands{0, static_cast<int>(height), bands, &EqualChunk}, [&](int first, int end) {
    std::memset(image.row(static_cast<size_t>(first)), 0, rowBytes * static_cast<size_t>(end - first));
  });
  return image;
}

Image NewUnclearedImage(size_t width, size_t height) { return Image::Create(width, height); }

// A slope is the rise per 2^shift entries, counted from the segment's own start. With start value
// 1024, slope 128 and shift 6 in segment 5, entry 513 is 1024 + (128 >> 6) = 1026.
Table1024 BuildPwlTable(const Segments9& slopes, const Segments9& starts) {
  static constexpr int kStart[10] = {0, 64, 128, 256, 384, 512, 640, 768, 896, 1024};
  static constexpr int kShift[9] = {4, 5, 5, 5, 5, 6, 6, 6, 6};
  Table1024 table;
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j < kStart[k + 1] - kStart[k]; ++j)
      table[kStart[k] + j] = Clamp(starts[k] + ((j * slopes[k]) >> kShift[k]), 0, 2047);
  return table;
}

namespace {

// entry(start of k + j) = start value + ((j x slope) >> shift), unlimited; 32-bit products wrap.
template <size_t N>
void FillSegments(Table1024& table, const std::array<int32_t, N>& slopes, const std::array<int32_t, N>& starts,
                  const int (&first)[N + 1], const int (&shift)[N]) {
  for (size_t k = 0; k < N; ++k)
    for (int j = 0; j < first[k + 1] - first[k]; ++j)
      table[first[k] + j] = WrapAdd(starts[k], WrapMul(j, slopes[k]) >> shift[k]);
}

void LimitTable(Table1024& table) {
  for (int32_t& v : table) v = Clamp(v, 0, 2047);
}

}  // namespace

Table1024 BuildVqdPwlTableUniform(const Segments9& slopes, const Segments9& starts) {
  static constexpr int kStart[10] = {0, 64, 128, 256, 384, 512, 640, 768, 896, 1024};
  // Against BuildPwlTable, the same slope rises half as fast in the first segment and twice as
  // fast in the last four.
  static constexpr int kShift[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  Table1024 table;
  FillSegments(table, slopes, starts, kStart, kShift);
  LimitTable(table);
  return table;
}

Table1024 BuildVqdPwlTable5(const Segments5& slopes, const Segments5& starts) {
  static constexpr int kStart[6] = {0, 64, 128, 256, 512, 1024};
  static constexpr int kShift[5] = {4, 5, 5, 5, 6};
  Table1024 table;
  FillSegments(table, slopes, starts, kStart, kShift);
  LimitTable(table);
  return table;
}

bool DumpVqdTable(std::span<const int32_t> table, const char* path, int32_t n) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    std::printf("[ERROR] file open error:%s\n", path);
    return false;
  }
  // A negative n is raised to 0 before the cast, so it leaves an empty file rather than the whole
  // table.
  const size_t count = std::min(table.size(), static_cast<size_t>(std::max(n, 0)));
  for (size_t i = 0; i < count; ++i) std::fprintf(file, "%d,%d\n", static_cast<int>(i), table[i]);
  // Closing writes out what is still buffered, so a failure there must count too.
  return std::fclose(file) == 0;
}

}  // namespace xel::vqd
