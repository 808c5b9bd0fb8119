// The 2x upsampling of a coarser level's plane onto a level: a coarse sample sits on the even position,
// odd positions take the truncated mean of their two or four coarse neighbours, and the last coarse row
// and column repeat beyond the coarse plane.
#pragma once

#include "rawnr/kernels.h"

namespace xel::rawnr {

// The coarse rows that serve level row y: the row itself and the one below (the same at the edge).
struct CoarseRows {
  const int16_t* upper;
  const int16_t* lower;
  bool odd;  // y is odd
};
inline CoarseRows CoarseRowsFor(ConstView16 coarse, int y) {
  const int ch = static_cast<int>(coarse.height());
  const int iy = std::min(y / 2, ch - 1);
  const int below = y / 2 < ch - 1 ? iy + 1 : iy;
  return {coarse.row(iy), coarse.row(below), (y & 1) != 0};
}

// How two samples are halved: the luminance and chroma blends truncate toward zero, the extra planes
// shift (toward minus infinity).
enum class Halving { kTruncate, kShift };

// The upsampled value at level column x (x >= 0).
template <Halving kHalving = Halving::kTruncate>
inline int32_t UpsampleAt(const CoarseRows& rows, int cw, int x) {
  auto half = [](int32_t v) { return kHalving == Halving::kTruncate ? v / 2 : v >> 1; };
  const int ix = std::min(x >> 1, cw - 1);
  const int right = (x >> 1) < cw - 1 ? ix + 1 : ix;
  const int32_t p00 = rows.upper[ix], p10 = rows.upper[right];
  const int32_t p01 = rows.lower[ix], p11 = rows.lower[right];
  const bool oddX = (x & 1) != 0;
  if (!oddX && !rows.odd) return p00;
  if (oddX && !rows.odd) return half(p00 + p10);
  if (!oddX) return half(p00 + p01);
  return half(half(p00 + p10) + half(p01 + p11));
}

// The upsampled values at level columns [x0, x0 + n) into out: as UpsampleAt, with the row's phase
// settled once and the columns taken in pairs (an even one and the odd one after it share their coarse
// samples) while the right neighbour lies inside the coarse plane.
template <Halving kHalving = Halving::kTruncate>
inline void UpsampleRow(const CoarseRows& rows, int cw, int x0, int n, int32_t* out) {
  auto half = [](int32_t v) { return kHalving == Halving::kTruncate ? v / 2 : v >> 1; };
  const int end = x0 + n;
  int x = x0;
  if (x < end && (x & 1) != 0) *out++ = UpsampleAt<kHalving>(rows, cw, x++);
  const int pairs = std::max(0, std::min(end - x, 2 * cw - 2 - x) / 2);
  const int16_t* upper = rows.upper + (x >> 1);
  const int16_t* lower = rows.lower + (x >> 1);
  if (!rows.odd) {
    for (int i = 0; i < pairs; ++i) {
      const int32_t p00 = upper[i], p10 = upper[i + 1];
      out[2 * i] = p00;
      out[2 * i + 1] = half(p00 + p10);
    }
  } else {
    for (int i = 0; i < pairs; ++i) {
      const int32_t p00 = upper[i], p10 = upper[i + 1], p01 = lower[i], p11 = lower[i + 1];
      out[2 * i] = half(p00 + p01);
      out[2 * i + 1] = half(half(p00 + p10) + half(p01 + p11));
    }
  }
  out += 2 * pairs;
  for (x += 2 * pairs; x < end; ++x) *out++ = UpsampleAt<kHalving>(rows, cw, x);
}

}  // namespace xel::rawnr
