// The last step of the noise reduction: luminance and colour differences back to blue, green, red and
// luminance per pixel, black subtracted, in a fresh block of the caller's image buffer. Before the
// conversion the luminance (for some cameras all three planes) is smoothed along the row with seven taps,
// or all three 3 x 3 when the image asks for it. Only the fourth channel keeps the unsmoothed luminance:
// the colour channels are meant to be recombined with it.
#include <cstdlib>
#include <new>
#include <vector>

#include "rawnr/stages.h"

namespace xel::rawnr {
namespace {

inline uint16_t Channel(int32_t v) { return static_cast<uint16_t>(Clamp(v, 0, 32767)); }

inline void WritePixel(uint16_t* px, int32_t scaledLuma, int32_t a, int32_t b, int32_t luma, int32_t k) {
  px[0] = Channel((227 * b - 77 * a + scaledLuma) / 256 - k);
  px[1] = Channel((scaledLuma - 29 * b - 77 * a) / 256 - k);
  px[2] = Channel((179 * a - 29 * b + scaledLuma) / 256 - k);
  px[3] = Channel(luma - k);
}

// (3, 8, 13, 16, 13, 8, 3) / 64 around x.
inline int32_t SevenTap(const int16_t* p, int x) {
  return (3 * (p[x - 3] + p[x + 3]) + 8 * (p[x - 2] + p[x + 2]) + 13 * (p[x - 1] + p[x + 1]) + 16 * p[x]) / 64;
}

// Two truncating 1-2-1 passes, vertical first.
inline int32_t Binomial3x3(const int16_t* up, const int16_t* mid, const int16_t* down, int x) {
  auto v = [&](int j) { return (up[j] + 2 * mid[j] + down[j] + 2) / 4; };
  return (v(x - 1) + 2 * v(x) + v(x + 1) + 2) / 4;
}

}  // namespace

OutputSmoothing OutputSmoothingOf(int32_t modelIndex, bool smoothedOutput) {
  if (smoothedOutput) return OutputSmoothing::kThreeByThree;
  if (modelIndex == 90 || modelIndex == 92 || modelIndex >= 99) return OutputSmoothing::kAllAlongRow;
  return OutputSmoothing::kLumaAlongRow;
}

void AllocateBgryImage(size_t w, size_t h, RgbImageBuffer* out) {
  std::free(out->block);
  out->block = nullptr;
  out->pixels = nullptr;
  constexpr size_t kPixelBytes = 8;
  if (w != 0 && h > SIZE_MAX / kPixelBytes / w) throw std::bad_alloc();
  void* block = std::calloc(w * h == 0 ? 1 : w * h, kPixelBytes);
  if (block == nullptr) throw std::bad_alloc();
  out->block = block;
  out->pixels = static_cast<uint8_t*>(block);
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->stride = static_cast<uint32_t>(w * kPixelBytes);
  out->format = kRgbFormatPixel8;
}

void ConvertToBgryImage(ConstView16 luma, ConstView16 a, ConstView16 b, OutputSmoothing smoothing, int32_t setupLevel,
                        RgbImageBuffer* out, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const size_t w = luma.width(), h = luma.height();
  AllocateBgryImage(w, h, out);

  const int wi = static_cast<int>(w), hi = static_cast<int>(h);
  const int32_t k = setupLevel;
  ForRows(0, hi, w, cancel, [&](int y) {
    const int16_t* py = luma.row(y);
    const int16_t* pa = a.row(y);
    const int16_t* pb = b.row(y);
    uint16_t* px = reinterpret_cast<uint16_t*>(out->pixels + static_cast<size_t>(y) * out->stride);
    auto plain = [&](int x) { WritePixel(px + 4 * x, 256 * py[x], pa[x], pb[x], py[x], k); };
    if (smoothing == OutputSmoothing::kThreeByThree) {
      if (y == 0 || y == hi - 1 || wi < 3) {
        for (int x = 0; x < wi; ++x) plain(x);
        return;
      }
      const int16_t* yu = luma.row(y - 1);
      const int16_t* yd = luma.row(y + 1);
      const int16_t* au = a.row(y - 1);
      const int16_t* ad = a.row(y + 1);
      const int16_t* bu = b.row(y - 1);
      const int16_t* bd = b.row(y + 1);
      plain(0);
      for (int x = 1; x < wi - 1; ++x)
        WritePixel(px + 4 * x, 256 * Binomial3x3(yu, py, yd, x), Binomial3x3(au, pa, ad, x), Binomial3x3(bu, pb, bd, x),
                   py[x], k);
      plain(wi - 1);
      return;
    }
    const int first = 3;
    const int end = wi > 6 ? wi - 3 : first;
    for (int x = 0; x < std::min(first, wi); ++x) plain(x);
    if (smoothing == OutputSmoothing::kAllAlongRow) {
      for (int x = first; x < end; ++x)
        WritePixel(px + 4 * x, 256 * SevenTap(py, x), SevenTap(pa, x), SevenTap(pb, x), py[x], k);
    } else {
      for (int x = first; x < end; ++x) WritePixel(px + 4 * x, 256 * SevenTap(py, x), pa[x], pb[x], py[x], k);
    }
    for (int x = std::max(end, first); x < wi; ++x) plain(x);
  });
}

}  // namespace xel::rawnr
