/*
 * Makes, alters, copies and dumps tagged images for debugging. Both creators go through one
 * template that checks the size, zeroes the samples and sets the tag; clones and slot filling
 * build on the 16-bit creator. The sums share one in-place walk over the samples, and the constant
 * ones also move the running offset, which a copy then takes over. The 16-bit dumps differ only in
 * the function that turns a sample into the written word, while the 32-bit dump lays out its bytes
 * itself.
 */
#include "vqd/debug_images.h"

#include <cassert>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/fixed_point.h"
#include "core/raw_file.h"

namespace xel::vqd {
namespace {

constexpr uint32_t kLibraryLine = 66;  // the tag AllocVqdImages gives its images

template <class T>
std::unique_ptr<TaggedImage<T>> Create(int32_t width, int32_t height, std::string_view file, uint32_t line) {
  // Tested while still signed: a negative size cast to size_t would ask for a huge plane.
  if (width < 1 || height < 1) return nullptr;
  auto image = std::make_unique<TaggedImage<T>>();
  image->samples = Plane<T>::Zeroed(size_t(width), size_t(height));
  image->tag = MakeCreatorTag(file, line);
  return image;
}

// Visits rows from the top and each row from the left; AddVqdImages keeps its own sample count and
// relies on this order.
template <class F>
void ForEachSample(VqdImage16& image, F f) {
  for (int y = 0; y < image.height(); ++y) {
    int16_t* row = image.samples.row(size_t(y));
    for (int x = 0; x < image.width(); ++x) row[x] = f(row[x]);
  }
}

std::string DumpPath(std::string_view fileName) { return std::string(kVqdDumpFolder) + std::string(fileName); }

template <class Value>
bool Dump16(const VqdImage16& image, std::string_view fileName, Value value) {
  return WriteRaw16File(DumpPath(fileName), image.samples.width(), image.samples.height(),
                        [&](size_t x, size_t y) { return value(image.samples.row(y)[x]); });
}

}  // namespace

CreatorTag MakeCreatorTag(std::string_view file, uint32_t line) {
  CreatorTag tag;
  // At most 255 characters are copied into the zeroed array, so a terminating zero always remains:
  // of a 300-character path the first 255 are kept.
  const size_t n = std::min(file.size(), tag.file.size() - 1);
  std::memcpy(tag.file.data(), file.data(), n);
  tag.line = line;
  return tag;
}

std::unique_ptr<VqdImage16> CreateVqdImage16(int32_t width, int32_t height, std::string_view file, uint32_t line) {
  return Create<int16_t>(width, height, file, line);
}

std::unique_ptr<VqdImage32> CreateVqdImage32(int32_t width, int32_t height, std::string_view file, uint32_t line) {
  return Create<int32_t>(width, height, file, line);
}

// Null when the source has no samples, since the creator refuses that size. The offset comes
// across with CopyVqdImage; the tag does not.
std::unique_ptr<VqdImage16> CloneVqdImage(const VqdImage16& source, std::string_view file, uint32_t line) {
  auto image = CreateVqdImage16(source.width(), source.height(), file, line);
  if (image) CopyVqdImage(*image, source);
  return image;
}

void FreeVqdImage32(std::unique_ptr<VqdImage32>& image) { image.reset(); }

void AddVqdImages(VqdImage16& a, const VqdImage16& b) {
  const size_t bw = b.samples.width();
  assert(size_t(a.width()) * size_t(a.height()) <= bw * b.samples.height());
  size_t i = 0;
  ForEachSample(a, [&](int16_t v) {
    // i counts a's samples and is split by b's width: with b 4 wide, sample 6 is row 1, column 2.
    // An empty a never gets here, so nothing is divided.
    const int16_t add = b.samples.row(i / bw)[i % bw];
    ++i;
    return static_cast<int16_t>(v + add);
  });
}

void AddVqdConst(VqdImage16& image, int16_t c) {
  ForEachSample(image, [c](int16_t v) { return static_cast<int16_t>(v + c); });
  image.offset = WrapAdd(image.offset, int32_t{c});
}

// v + c is formed in int, so 32000 + 1000 is limited from 33000 to 32767 instead of wrapping
// first. The upper limit is applied last and wins if the two cross.
void AddVqdConstClamped(VqdImage16& image, int16_t c, int32_t lo, int32_t hi) {
  const int32_t low = std::max(lo, -32768), high = std::min(hi, 32767);
  ForEachSample(image, [&](int16_t v) { return static_cast<int16_t>(std::min(std::max(v + c, low), high)); });
  image.offset = WrapAdd(image.offset, int32_t{c});
}

// Fills the upper left corner; a larger destination keeps its other samples, and its tag stays its
// own.
void CopyVqdImage(VqdImage16& destination, const VqdImage16& source) {
  assert(destination.width() >= source.width() && destination.height() >= source.height());
  CopyPlane(source.samples.view(),
            destination.samples.view().crop(0, 0, source.samples.width(), source.samples.height()));
  destination.offset = source.offset;
}

int32_t AllocVqdImagesTagged(std::span<std::unique_ptr<VqdImage16>> slots, int32_t width, int32_t height,
                             std::string_view name, uint32_t line) {
  for (std::unique_ptr<VqdImage16>& slot : slots) {
    // Assigning releases whatever the slot held. All slots share one size, so a refused size
    // already stops at the first slot.
    slot = CreateVqdImage16(width, height, name, line);
    if (!slot) return 3;
  }
  return 0;
}

int32_t AllocVqdImages(std::span<std::unique_ptr<VqdImage16>> slots, int32_t width, int32_t height) {
  return AllocVqdImagesTagged(slots, width, height, "lib", kLibraryLine);
}

void FreeVqdImages(std::span<std::unique_ptr<VqdImage16>> slots) {
  for (std::unique_ptr<VqdImage16>& slot : slots) slot.reset();
}

bool DumpVqdImage16(const VqdImage16& image, std::string_view fileName) {
  return Dump16(image, fileName, [](int16_t v) { return static_cast<uint16_t>(v); });
}

// The sum is taken modulo 65536: sample -1 with c = 1 is written as 0.
bool DumpVqdImage16Plus(const VqdImage16& image, std::string_view fileName, uint16_t c) {
  return Dump16(image, fileName, [c](int16_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) + c); });
}

bool DumpVqdImage16NonNeg(const VqdImage16& image, std::string_view fileName) {
  return Dump16(image, fileName, [](int16_t v) { return static_cast<uint16_t>(std::max<int16_t>(v, 0)); });
}

bool DumpVqdImage32(const VqdImage32& image, std::string_view fileName) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(image.width()) * size_t(image.height()) * 4);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const auto v = static_cast<uint32_t>(image.samples.row(size_t(y))[x]);
      // Bytes go out lowest first by shifting, whatever the host's byte order: 0x01020304 becomes
      // 04 03 02 01.
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  std::ofstream file(DumpPath(fileName), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  return static_cast<bool>(file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())));
}

int32_t VqdDebugNothing() { return 0; }

}  // namespace xel::vqd
