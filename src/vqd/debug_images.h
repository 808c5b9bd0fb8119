// The noise reducer's images for debugging: signed 16- and 32-bit images that remember the source file and
// line that made them and carry a running offset (the sum of the constants added to them), with clamped
// sample access, whole-image sums, copies and raw dumps. The pipeline's own stages work on plain planes;
// these serve whoever looks inside it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/plane.h"

namespace xel::vqd {

// The creating source file (cut to 255 characters) and line. Only diagnostics read it.
struct CreatorTag {
  std::array<char, 256> file{};
  uint32_t line = 0;
};
CreatorTag MakeCreatorTag(std::string_view file, uint32_t line);

template <class T>
struct TaggedImage {
  Plane<T> samples;    // zeroed at creation
  int32_t offset = 0;  // the sum of the constants added; copies carry it
  CreatorTag tag;
  int width() const { return static_cast<int>(samples.width()); }
  int height() const { return static_cast<int>(samples.height()); }
};
using VqdImage16 = TaggedImage<int16_t>;
using VqdImage32 = TaggedImage<int32_t>;

// Null for a width or height below 1. An allocation failure throws std::bad_alloc, as everywhere.
std::unique_ptr<VqdImage16> CreateVqdImage16(int32_t width, int32_t height, std::string_view file, uint32_t line);
std::unique_ptr<VqdImage32> CreateVqdImage32(int32_t width, int32_t height, std::string_view file, uint32_t line);
// A new image of the source's size, samples and offset, tagged with the caller.
std::unique_ptr<VqdImage16> CloneVqdImage(const VqdImage16& source, std::string_view file, uint32_t line);
// Releases the image and empties the slot.
void FreeVqdImage32(std::unique_ptr<VqdImage32>& image);

// Reads clamp x and y into the image (each first to the upper bound, then to 0); writes outside it are
// dropped.
template <class T>
T GetVqdSample(const TaggedImage<T>& image, int32_t x, int32_t y) {
  x = std::min(x, image.width() - 1);
  y = std::min(y, image.height() - 1);
  return image.samples.row(static_cast<size_t>(std::max(y, 0)))[std::max(x, 0)];
}
template <class T>
void SetVqdSample(TaggedImage<T>& image, int32_t x, int32_t y, T value) {
  if (x >= 0 && x < image.width() && y >= 0 && y < image.height()) image.samples.row(size_t(y))[x] = value;
}
inline int16_t GetVqdSample16(const VqdImage16& image, int32_t x, int32_t y) { return GetVqdSample(image, x, y); }
inline int32_t GetVqdSample32(const VqdImage32& image, int32_t x, int32_t y) { return GetVqdSample(image, x, y); }
inline void SetVqdSample16(VqdImage16& image, int32_t x, int32_t y, int16_t v) { SetVqdSample(image, x, y, v); }
inline void SetVqdSample32(VqdImage32& image, int32_t x, int32_t y, int32_t v) { SetVqdSample(image, x, y, v); }

// a[i] += b[i] over the width x height samples of a, taken in row order (b may have another width but
// must hold as many samples), with 16-bit wrap-around.
void AddVqdImages(VqdImage16& a, const VqdImage16& b);
// Every sample plus c with 16-bit wrap-around; the offset grows by c.
void AddVqdConst(VqdImage16& image, int16_t c);
// Every sample plus c, limited to max(lo, -32768) .. min(hi, 32767); the offset grows by c even where
// samples were limited.
void AddVqdConstClamped(VqdImage16& image, int16_t c, int32_t lo, int32_t hi);
// The source's samples and offset into a destination at least as large.
void CopyVqdImage(VqdImage16& destination, const VqdImage16& source);

// Creates images into the slots in order; on the first failure that slot is emptied, the later ones are
// left as they are and the answer is 3; 0 otherwise (also for no slot).
int32_t AllocVqdImages(std::span<std::unique_ptr<VqdImage16>> slots, int32_t width, int32_t height);
// The same with every image made tagged (name, line) instead of with this library's own place.
int32_t AllocVqdImagesTagged(std::span<std::unique_ptr<VqdImage16>> slots, int32_t width, int32_t height,
                             std::string_view name, uint32_t line);
void FreeVqdImages(std::span<std::unique_ptr<VqdImage16>> slots);

// Raw dumps: rows of little-endian samples, written into the dump folder (the file name alone is the
// path while the folder is empty). The 16-bit forms write the samples, the samples plus c, or the
// samples with negatives as 0; nothing is written when the file cannot be made. False then.
inline constexpr std::string_view kVqdDumpFolder = "";
bool DumpVqdImage16(const VqdImage16& image, std::string_view fileName);
bool DumpVqdImage16Plus(const VqdImage16& image, std::string_view fileName, uint16_t c);
bool DumpVqdImage16NonNeg(const VqdImage16& image, std::string_view fileName);
bool DumpVqdImage32(const VqdImage32& image, std::string_view fileName);

// Kept for the library's table of debugging entries: does nothing and answers 0.
int32_t VqdDebugNothing();

}  // namespace xel::vqd
