// One row of the 3 x 3 binomial smoothing, for the whole-plane pass and for the stages that smooth a few
// rows at a time into scratch rows of their own.
#pragma once

#include <cstdint>
#include <cstring>

#include "rawnr/kernels.h"

namespace xel::rawnr {

// The middle one of three rows (w samples each) smoothed into out: a vertical then a horizontal 1 2 1 pass,
// each rounding and truncating by 4, through `column` (w 32-bit samples of scratch). The outer columns are
// copied.
inline void SmoothRow3x3(const int16_t* up, const int16_t* mid, const int16_t* down, int w, int32_t* column,
                         int16_t* out) {
  for (int x = 0; x < w; ++x) column[x] = (up[x] + 2 * mid[x] + down[x] + 2) / 4;
  for (int x = 1; x < w - 1; ++x)
    out[x] = static_cast<int16_t>((column[x - 1] + 2 * column[x] + column[x + 1] + 2) / 4);
  out[0] = mid[0];
  out[w - 1] = mid[w - 1];
}

// Row y of src smoothed into out (w samples) as above; the outer rows are copied.
inline void SmoothRow3x3(ConstView16 src, int y, int32_t* column, int16_t* out) {
  const int w = static_cast<int>(src.width());
  const int h = static_cast<int>(src.height());
  const int16_t* mid = src.row(y);
  if (y == 0 || y == h - 1) {
    std::memcpy(out, mid, w * sizeof(int16_t));
    return;
  }
  SmoothRow3x3(src.row(y - 1), mid, src.row(y + 1), w, column, out);
}

}  // namespace xel::rawnr
