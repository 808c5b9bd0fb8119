// The last step of the noise reduction: luminance and colour differences back to blue, green, red and
// luminance per pixel, black subtracted, in a fresh block of the caller's image buffer. Before the
// conversion the luminance (for some cameras all three planes) is smoothed along the row with seven taps,
// or all three 3 x 3 when the image asks for it. Only the fourth channel keeps the unsmoothed luminance:
// the colour channels are meant to be recombined with it.
#include <cstdlib>
#include <new>
#include <type_traits>

#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

// Blue, green, red and luminance of eight pixels (or one), from the smoothed luminance times 256, the two
// differences and the luminance, black subtracted and held to 0..32767; the eight are interleaved into
// four-channel pixels.
template <class V>
[[gnu::always_inline]] inline void WritePixels(uint16_t* px, V scaledLuma, V a, V b, V luma, int32_t k) {
  const V blue = ClampLanes<V>((227 * b - 77 * a + scaledLuma) / 256 - k, 0, 32767);
  const V green = ClampLanes<V>((scaledLuma - 29 * b - 77 * a) / 256 - k, 0, 32767);
  const V red = ClampLanes<V>((179 * a - 29 * b + scaledLuma) / 256 - k, 0, 32767);
  const V y = ClampLanes<V>(luma - k, 0, 32767);
  if constexpr (std::is_arithmetic_v<V>) {
    px[0] = static_cast<uint16_t>(blue), px[1] = static_cast<uint16_t>(green);
    px[2] = static_cast<uint16_t>(red), px[3] = static_cast<uint16_t>(y);
  } else {
    // Pairs (blue, green) and (red, luminance) side by side, then the pairs of each pixel together.
    const I16x8 b16 = __builtin_convertvector(blue, I16x8), g16 = __builtin_convertvector(green, I16x8);
    const I16x8 r16 = __builtin_convertvector(red, I16x8), y16 = __builtin_convertvector(y, I16x8);
    const I32x4 bgLow = reinterpret_cast<I32x4>(__builtin_shufflevector(b16, g16, 0, 8, 1, 9, 2, 10, 3, 11));
    const I32x4 bgHigh = reinterpret_cast<I32x4>(__builtin_shufflevector(b16, g16, 4, 12, 5, 13, 6, 14, 7, 15));
    const I32x4 ryLow = reinterpret_cast<I32x4>(__builtin_shufflevector(r16, y16, 0, 8, 1, 9, 2, 10, 3, 11));
    const I32x4 ryHigh = reinterpret_cast<I32x4>(__builtin_shufflevector(r16, y16, 4, 12, 5, 13, 6, 14, 7, 15));
    Store(px, __builtin_shufflevector(bgLow, ryLow, 0, 4, 1, 5));
    Store(px + 8, __builtin_shufflevector(bgLow, ryLow, 2, 6, 3, 7));
    Store(px + 16, __builtin_shufflevector(bgHigh, ryHigh, 0, 4, 1, 5));
    Store(px + 24, __builtin_shufflevector(bgHigh, ryHigh, 2, 6, 3, 7));
  }
}

// (3, 8, 13, 16, 13, 8, 3) / 64 around x.
template <class V>
[[gnu::always_inline]] inline V SevenTap(const int16_t* p, int x) {
  auto at = [&](int j) { return LoadWide<V>(p + x + j); };
  return (3 * (at(-3) + at(3)) + 8 * (at(-2) + at(2)) + 13 * (at(-1) + at(1)) + 16 * at(0)) / 64;
}

// Two truncating 1-2-1 passes, vertical first.
template <class V>
[[gnu::always_inline]] inline V Binomial3x3(const int16_t* up, const int16_t* mid, const int16_t* down, int x) {
  auto v = [&](int j) {
    return (LoadWide<V>(up + x + j) + 2 * LoadWide<V>(mid + x + j) + LoadWide<V>(down + x + j) + 2) / 4;
  };
  return (v(-1) + 2 * v(0) + v(1) + 2) / 4;
}

}  // namespace

OutputSmoothing OutputSmoothingOf(RowSmoothing rowSmoothing, bool smoothedOutput) {
  if (smoothedOutput) return OutputSmoothing::kThreeByThree;
  return rowSmoothing == RowSmoothing::kAllChannels ? OutputSmoothing::kAllAlongRow : OutputSmoothing::kLumaAlongRow;
}

void AllocateBgryImage(size_t w, size_t h, RgbImageBuffer* out) {
  std::free(out->block);
  out->block = nullptr;
  out->pixels = nullptr;
  constexpr size_t kPixelBytes = 8;
  if (w != 0 && h > SIZE_MAX / kPixelBytes / w) throw std::bad_alloc();
  void* block = AllocateZeroedHeapBlock(w * h == 0 ? 1 : w * h, kPixelBytes);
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
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, hi, w}, cancel, [&](int y) {
    const int16_t* py = luma.row(y);
    const int16_t* pa = a.row(y);
    const int16_t* pb = b.row(y);
    uint16_t* px = reinterpret_cast<uint16_t*>(out->pixels + static_cast<size_t>(y) * out->stride);
    // The columns [begin, end) in lanes, the others unsmoothed. The lane steps are inlined by force: left
    // to itself, GCC 12 keeps them out of line, compiled for the base target, and the AVX2 copy of the rows
    // then calls their 128-bit form.
    const auto convert = [&](int begin, int end, auto&& pixels) {
      for (int x = 0; x < std::min(begin, wi); ++x)
        WritePixels<int32_t>(px + 4 * x, 256 * py[x], pa[x], pb[x], py[x], k);
      For32(begin, end, pixels);
      for (int x = std::max(end, begin); x < wi; ++x)
        WritePixels<int32_t>(px + 4 * x, 256 * py[x], pa[x], pb[x], py[x], k);
    };
    if (smoothing == OutputSmoothing::kThreeByThree) {
      if (y == 0 || y == hi - 1 || wi < 3) {
        convert(0, 0, [](int, auto) {});
        return;
      }
      const int16_t* yu = luma.row(y - 1);
      const int16_t* yd = luma.row(y + 1);
      const int16_t* au = a.row(y - 1);
      const int16_t* ad = a.row(y + 1);
      const int16_t* bu = b.row(y - 1);
      const int16_t* bd = b.row(y + 1);
      convert(
          1, wi - 1, [&](int x, auto lane) __attribute__((always_inline)) {
            using V = typename decltype(lane)::type;
            WritePixels(px + 4 * x, 256 * Binomial3x3<V>(yu, py, yd, x), Binomial3x3<V>(au, pa, ad, x),
                        Binomial3x3<V>(bu, pb, bd, x), LoadWide<V>(py + x), k);
          });
      return;
    }
    const int first = 3;
    const int end = wi > 6 ? wi - 3 : first;
    if (smoothing == OutputSmoothing::kAllAlongRow) {
      convert(
          first, end, [&](int x, auto lane) __attribute__((always_inline)) {
            using V = typename decltype(lane)::type;
            WritePixels(px + 4 * x, 256 * SevenTap<V>(py, x), SevenTap<V>(pa, x), SevenTap<V>(pb, x),
                        LoadWide<V>(py + x), k);
          });
    } else {
      convert(
          first, end, [&](int x, auto lane) __attribute__((always_inline)) {
            using V = typename decltype(lane)::type;
            WritePixels(px + 4 * x, 256 * SevenTap<V>(py, x), LoadWide<V>(pa + x), LoadWide<V>(pb + x),
                        LoadWide<V>(py + x), k);
          });
    }
  }));
}

}  // namespace xel::rawnr
