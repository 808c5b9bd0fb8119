// Raw 16-bit files of integer planes, for looking at a pipeline's planes with outside tools.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "core/raw_file.h"
#include "detail/int_plane.h"

namespace xel::detail {
namespace {

// Writes integer planes to 16-bit files through one shared template, which takes a per-sample
// conversion and a choice of whether failures are printed, and reads such files back into planes.
// The dumps return nothing, so a silent one leaves its caller no sign of failure.
enum class Report { kOnStandardOutput, kSilently };

template <class Convert>
void Dump(ConstIntView plane, const char* fileName, Report report, Convert convert) {
  if (plane.empty() || fileName == nullptr) return;
  try {
    const bool written = WriteRaw16File(fileName, plane.width(), plane.height(), [&](size_t x, size_t y) {
      return static_cast<uint16_t>(convert(plane.row(y)[x]));
    });
    if (!written && report == Report::kOnStandardOutput)
      std::printf("ERROR: %s を書き出しオープンできません\n", fileName);
  } catch (const std::bad_alloc&) {
    if (report == Report::kOnStandardOutput)
      std::printf("ERROR: メモリ不足で %s を書き出しできませんでした\n", fileName);
  }
}

}  // namespace

IntPlane LoadIntPlaneRaw16(const char* path, int32_t width, int32_t height) {
  // Checked before the casts to size_t, which would turn a negative size into a huge one.
  if (path == nullptr || width < 1 || height < 1) return IntPlane();
  std::vector<uint16_t> values;
  if (!ReadRaw16File(path, size_t(width), size_t(height), &values)) return IntPlane();
  IntPlane plane = MakeIntPlane(size_t(width), size_t(height));
  // The file's rows are packed: at width 640, row 2 starts at value 1280. Samples widen unsigned,
  // so a dumped -1 comes back as 65535.
  for (size_t y = 0; y < size_t(height); ++y)
    std::copy_n(values.begin() + static_cast<ptrdiff_t>(y * size_t(width)), width, plane.row(y));
  return plane;
}

void DumpIntPlaneRaw16(ConstIntView plane, const char* fileName) {
  // Keeps the low 16 bits: -1 is written as 65535, 65536 as 0.
  Dump(plane, fileName, Report::kOnStandardOutput, [](int32_t v) { return v & 0xFFFF; });
}

void DumpIntPlaneRaw16Biased(ConstIntView plane, const char* fileName, int32_t bias) {
  // The bias goes on before the clamp, so negatives can survive: with 32768, -5 becomes 32763 and
  // -40000 becomes 0.
  Dump(plane, fileName, Report::kOnStandardOutput, [bias](int32_t v) { return Clamp(WrapAdd(v, bias), 0, 65535); });
}

void DumpIntPlaneRaw16Clamped(ConstIntView plane, const char* fileName) {
  Dump(plane, fileName, Report::kSilently, [](int32_t v) { return Clamp(v, 0, 65535); });
}

}  // namespace xel::detail
