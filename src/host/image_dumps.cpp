// Debug writers of the host's image planes and the pixel-format tests beside them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "core/raw_file.h"
#include "host/host_image_record.h"

namespace xel::host {
namespace {

bool FormatIn(int32_t format, std::initializer_list<int32_t> codes) {
  return std::find(codes.begin(), codes.end(), format) != codes.end();
}

// The stem is joined outside the fixed buffer, so a long path is not cut. Stem "a" with a 640 x
// 480 image, fully valid, gives "a_size(640x480)_valid(0,0)(640x480).raw".
std::string DumpName(const char* stem, const XelHostImageRecord& r, const ValidRect& v, const char* suffix) {
  char name[160];
  std::snprintf(name, sizeof(name), "_size(%dx%d)_valid(%d,%d)(%dx%d)%s.raw", r.width, r.height, v.x, v.y, v.width,
                v.height, suffix);
  return std::string(stem) + name;
}

// How many planes hold an image's samples: three colour planes of formats 2 and 3 and four of format 5
// when planar, one plane for every other format and for interleaved samples; 0 for an unknown format.
int PlaneCountOf(int32_t format, uint32_t layout) {
  // Tested before the layout, so an interleaved image of format 13 counts 0 planes, not 1, and
  // DumpImageRaw rejects it.
  if (format < 1 || format > 12) return 0;
  if (layout != 1) return 1;
  return format == 2 || format == 3 ? 3 : format == 5 ? 4 : 1;
}

}  // namespace

// The planar and not-planar sets are complements only among codes 3, 10, 11 and 12; format 5 is in
// neither, whatever its layout.
bool IsPixelFormatIn(PixelFormatSet set, int32_t format, uint32_t layout) {
  switch (set) {
    case PixelFormatSet::k3_10_11_12Planar:
      return FormatIn(format, {3, 10, 11, 12}) && layout == 1;
    case PixelFormatSet::k3_10_11_12NotPlanar:
      return FormatIn(format, {3, 10, 11, 12}) && layout != 1;
    case PixelFormatSet::k11_12:
      return FormatIn(format, {11, 12});
    case PixelFormatSet::k3_12:
      return FormatIn(format, {3, 12});
    case PixelFormatSet::k10_11:
      return FormatIn(format, {10, 11});
    case PixelFormatSet::k3_10_11_12:
      return FormatIn(format, {3, 10, 11, 12});
    case PixelFormatSet::k2_4_6_7_8:
      return FormatIn(format, {2, 4, 6, 7, 8});
  }
  return false;
}

// The arguments and format are checked before the file is opened, because opening truncates: a
// rejected call leaves an earlier dump intact.
bool DumpImageRaw(const XelHostImageRecord* record, const char* prefix, const ValidRect& valid) {
  if (record == nullptr || prefix == nullptr || record->height < 0 || record->rowStride < 0) return false;
  const int planes = PlaneCountOf(record->pixelFormat, record->layout);
  if (planes == 0) return false;
  std::ofstream file(DumpName(prefix, *record, valid, ""), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  // Only the planes the format has: the host need not clear the slots of the others.
  for (int i = 0; i < planes; ++i) {
    // A null plane leaves no gap: planar format 2 without plane 1 gives planes 0 and 2 back to
    // back.
    if (record->planes[i] == nullptr) continue;
    // Widened before the product so that a large image does not overflow int. Row padding is
    // written too: a stride of 1280 bytes and 480 rows make 614400 bytes a plane.
    file.write(static_cast<const char*>(record->planes[i]), std::streamsize{record->rowStride} * record->height);
  }
  // A failed write leaves the stream failed for the later ones, so one test covers all planes.
  return static_cast<bool>(file);
}

bool DumpImagePlusMinusRaw(const XelHostImageRecord* record, const char* folder, const char* name,
                           const ValidRect& valid, bool split) {
  // Half the stride must reach a width that is not negative, so the conversions to size_t below
  // never see a negative number.
  if (record == nullptr || folder == nullptr || name == nullptr || record->planes[0] == nullptr ||
      record->bitsPerSample != 16 || record->width < 0 || record->height < 0 || record->rowStride / 2 < record->width)
    return false;
  const auto* samples = static_cast<const uint16_t*>(record->planes[0]);
  const size_t stride = static_cast<size_t>(record->rowStride / 2);
  const auto at = [&](size_t x, size_t y) { return samples[y * stride + x]; };
  const std::filesystem::path base = std::filesystem::path(folder) / name;
  const auto w = static_cast<size_t>(record->width), h = static_cast<size_t>(record->height);
  const bool plus =
      WriteRaw16File(DumpName(base.string().c_str(), *record, valid, "_plus"), w, h, [&](size_t x, size_t y) {
        const uint16_t v = at(x, y);
        return split && static_cast<int16_t>(v) < 0 ? uint16_t{0} : v;
      });
  if (!split) return plus;
  // Attempted even when the plus file failed; the result needs both.
  const bool minus =
      WriteRaw16File(DumpName(base.string().c_str(), *record, valid, "_minus"), w, h, [&](size_t x, size_t y) {
        const auto v = static_cast<int16_t>(at(x, y));
        // Negated in 32 bits, so -32768 becomes 32768, which still fits the unsigned sample.
        return static_cast<uint16_t>(v < 0 ? -int32_t{v} : 0);
      });
  return plus && minus;
}

}  // namespace xel::host
