// Whole-image operations and files of the relighting engine's 64-bit working images that no stage calls:
// pixel arithmetic, Bayer-site clearing, crops, and raw and bitmap files for looking at them. An image
// carries a level beside its pixels, which the shifts and the added constant move with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/plane.h"

namespace xel::facerelighting {

struct LevelImage {
  Plane<int64_t> pixels;
  int32_t level = 0;
};
LevelImage MakeLevelImage(size_t width, size_t height);  // zero pixels, level 0

void AbsolutePixels(LevelImage& image);
void AddPixels(LevelImage& a, const LevelImage& b);       // a += b, sample by sample; b at least as large
void SubtractPixels(LevelImage& a, const LevelImage& b);  // a -= b
void AddConstant(LevelImage& image, int64_t value);       // also to the level (as a 32-bit word)

// Left by s, right by s (toward minus infinity), or right by s adding 2^(s - 1) first; the level the same
// way. Counts are limited to 0..63 (0..31 for the level).
enum class PixelShift { kLeft, kRight, kRightRounded };
void ShiftPixels(LevelImage& image, PixelShift shift, int32_t count);
void MultiplyShiftPixels(LevelImage& image, int64_t factor, int32_t shift);  // (v x factor) >> shift

// Clears the samples whose 2 x 2 Bayer site has its bit set in the mask: bit (y mod 2) x 2 + (x mod 2).
void ZeroBayerSites(LevelImage& image, uint32_t mask);
void CopyPixels(const LevelImage& from, LevelImage& to);  // pixels and level of an image of the same size

// A new image of the rectangle [x0, x1) x [y0, y1); positions outside read the nearest edge pixel. Empty
// for an empty rectangle or an empty image.
LevelImage CropImage(const LevelImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Raw files, rows top first, little-endian: 16-bit values (the low 16 bits plus an offset, or the value
// limited to 0..65535), 64-bit values plus an offset, and four images interleaved as 32-bit words (the low
// 32 bits). Readers give empty images when the file cannot be opened and zeros where it ends early.
enum class Raw16Form { kLowBitsPlusOffset, kClamped };
bool SaveRaw16(const LevelImage& image, const std::filesystem::path& path, Raw16Form form, int64_t offset = 0);
LevelImage LoadRaw16(const std::filesystem::path& path, size_t width, size_t height);
bool SaveRaw64(const LevelImage& image, const std::filesystem::path& path, int64_t offset = 0);
LevelImage LoadRaw64(const std::filesystem::path& path, size_t width, size_t height);
bool SaveInterleaved32(const LevelImage* const (&images)[4], const std::filesystem::path& path);
bool LoadInterleaved32(const std::filesystem::path& path, size_t width, size_t height, LevelImage (&images)[4]);

// Bitmaps: 8-bit grey with (p - lo) x 255 / (hi - lo), 8-bit grey with (p >> shift) + offset (a negative
// shift shifts left), and 24-bit colour from three images scaled as the first; each limited to 0..255.
bool SaveGreyBmp(const LevelImage& image, const std::filesystem::path& path, int64_t lo, int64_t hi);
bool SaveDetailGreyBmp(const LevelImage& image, const std::filesystem::path& path, int32_t shift, int64_t offset);
bool SaveColourBmp(const LevelImage& red, const LevelImage& green, const LevelImage& blue,
                   const std::filesystem::path& path, int64_t lo, int64_t hi);

// Positions: whether (x, y) lies inside, and x or y limited into the image.
bool IsInside(const LevelImage& image, int32_t x, int32_t y);
int32_t ClampX(const LevelImage& image, int32_t x);
int32_t ClampY(const LevelImage& image, int32_t y);

// The image read bilinearly at (x / scale, y / scale), rounded to the nearest integer (halves away from
// zero; our choice of rounding). The clamped form reads positions outside from the nearest edge pixel,
// the other as 0. The scale is limited to 1 .. 2^30.
int64_t SampleBilinear(const LevelImage& image, int32_t x, int32_t y, int32_t scale);
int64_t SampleBilinearUnclamped(const LevelImage& image, int32_t x, int32_t y, int32_t scale);

// Exchanges the pixels and levels of two images.
void SwapImages(LevelImage& a, LevelImage& b);
// An image of a caller's row-major pixels, level 0. The images own their rows (aligned, from the one
// allocator), so the samples are copied in and the caller keeps its buffer. Empty when the buffer holds
// fewer than width x height pixels.
LevelImage WrapPixels(std::span<const int64_t> pixels, size_t width, size_t height);

// Raw bytes: each pixel limited to 0..255, rows top first.
bool SaveRaw8(const LevelImage& image, const std::filesystem::path& path);
// Packed 4:2:2 bytes U, Y0, V, Y1 for each pair of pixels, rows top first: Y from luma limited to 0..255,
// U from the blue-difference image and V from the red-difference one, each taken at the pair's first
// pixel and limited to -128..127 (as a signed byte). An odd last pixel is its own pair (Y1 = Y0).
bool SaveYuv422(const LevelImage& luma, const LevelImage& blueDifference, const LevelImage& redDifference,
                const std::filesystem::path& path);

}  // namespace xel::facerelighting
