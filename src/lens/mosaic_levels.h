// The mosaic's levels on the way into the restoration and back out of it, one mosaic row at a time: a
// row's columns alternate between two colours, each with its own black level and gain. Four columns go
// at a time in doubles, which hold every product and quotient here exactly or round them as the one-sample
// form does, each lane making that form's operations in its order; the columns after the last four go one
// at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/lanes.h"

namespace xel::lens {

// Per column parity of a row: the colour's black level and gain.
struct RowLevels {
  int32_t black[2];
  int32_t gain[2];
};

// Samples as the host gave them to the working scale: (sample - black) * gain / 1024 truncated toward
// zero, plus the pedestal, held at most at 32767 and kept as its low 16 bits; the sample is read as
// signed. The first `columns` columns of the row (an even count).
[[gnu::always_inline]] inline void NormaliseRow(uint16_t* row, size_t columns, const RowLevels& levels,
                                                int32_t pedestal) {
  using lanes::F64x4, lanes::I32x4;
  // The products stay below 2^33 and the division by 1024 is exact in doubles, so truncating the
  // quotient truncates the integer one; the result lies within 32 bits.
  const I32x4 black = {levels.black[0], levels.black[1], levels.black[0], levels.black[1]};
  const F64x4 gain = {double(levels.gain[0]), double(levels.gain[1]), double(levels.gain[0]), double(levels.gain[1])};
  auto* signedRow = reinterpret_cast<int16_t*>(row);
  size_t x = 0;
  for (; x + 4 <= columns; x += 4) {
    const F64x4 scaled = lanes::ToDouble(lanes::Load4(signedRow + x) - black) * gain / 1024.0;
    lanes::Store4(signedRow + x, lanes::Min(lanes::ToInt(scaled) + pedestal, lanes::Splat4(32767)));
  }
  for (; x < columns; ++x) {
    const int64_t v = (int64_t{signedRow[x]} - levels.black[x % 2]) * levels.gain[x % 2] / 1024 + pedestal;
    row[x] = static_cast<uint16_t>(std::min<int64_t>(v, 32767));
  }
}

// The working scale back to the host's: (sample - pedestal) * 1024 / gain in doubles, truncated toward
// zero, plus black, held to [low, 65535]; the sample of column x is samples[x % 2][x / 2], read as
// signed. Writes 2 * cells columns of the row.
[[gnu::always_inline]] inline void ScaleBackRow(uint16_t* row, const uint16_t* const (&samples)[2], size_t cells,
                                                const RowLevels& levels, int32_t pedestal, int32_t low) {
  using lanes::F64x4, lanes::I32x4, lanes::Splat4, lanes::U16x4;
  const auto* even = reinterpret_cast<const int16_t*>(samples[0]);
  const auto* odd = reinterpret_cast<const int16_t*>(samples[1]);
  const I32x4 black = {levels.black[0], levels.black[1], levels.black[0], levels.black[1]};
  const F64x4 gain = {double(levels.gain[0]), double(levels.gain[1]), double(levels.gain[0]), double(levels.gain[1])};
  // (sample - pedestal) * 1024 lies within 2^26, and so does each quotient.
  const auto scaled = [&](I32x4 p) {
    const I32x4 quotient = lanes::ToInt(lanes::ToDouble((p - pedestal) * 1024) / gain);
    return lanes::Min(lanes::Max(quotient + black, Splat4(low)), Splat4(65535));
  };
  size_t i = 0;
  for (; i + 4 <= cells; i += 4) {
    const I32x4 a = lanes::Load4(even + i), b = lanes::Load4(odd + i);
    const U16x4 first = __builtin_convertvector(scaled(__builtin_shufflevector(a, b, 0, 4, 1, 5)), U16x4);
    const U16x4 second = __builtin_convertvector(scaled(__builtin_shufflevector(a, b, 2, 6, 3, 7)), U16x4);
    lanes::Store(row + 2 * i, __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7));
  }
  for (; i < cells; ++i)
    for (size_t column = 0; column < 2; ++column) {
      const int32_t p = (column == 0 ? even : odd)[i];
      const auto quotient = static_cast<int32_t>(static_cast<double>((p - pedestal) * 1024) / levels.gain[column]);
      row[2 * i + column] = static_cast<uint16_t>(std::clamp(quotient + levels.black[column], low, 65535));
    }
}

}  // namespace xel::lens
