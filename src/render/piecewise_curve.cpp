/*
 * Copies the host's words into the parameter record, then fills the table in two passes: the three
 * segments and their clamp first, then the rising and falling limits, which take the clamped
 * entries as their upper bound.
 */
#include "render/piecewise_curve.h"

#include <algorithm>
#include <cstring>

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {

PiecewiseCurveParams PiecewiseCurveParams::FromWords(const int32_t* words) {
  static_assert(sizeof(PiecewiseCurveParams) == 11 * sizeof(int32_t));
  PiecewiseCurveParams p;
  std::memcpy(&p, words, sizeof(p));
  return p;
}

void BuildPiecewiseCurve(int32_t* table, int n, const PiecewiseCurveParams& p) {
  auto segment = [&](int32_t first, int32_t end, int32_t origin, int32_t start, int32_t slope) {
    // The loop bounds keep knees outside 0..n from writing past the table. A slope of 8 lowers
    // entry origin + 100 by 800 >> 4 = 50.
    for (int32_t i = std::max(first, 0); i < std::min(end, n); ++i) table[i] = start - (((i - origin) * slope) >> 4);
  };
  segment(0, p.knee1, 0, p.start[0], p.slope[0]);
  segment(p.knee1, p.knee2, p.knee1, p.start[1], p.slope[1]);
  segment(p.knee2, n, p.knee2, p.start[2], p.slope[2]);
  for (int i = 0; i < n; ++i) table[i] = std::clamp(table[i], 0, 1023);

  const int32_t fallEnd = p.fallEndCode != 0 ? (p.fallEndCode + 24) * 32 : 1024;
  for (int32_t i = 0; i < n; ++i) {
    // With rise 0 the falling limit applies from entry 0; otherwise it takes over at max(knee1,
    // 513).
    if ((i < p.knee1 || i <= 512) && p.rise != 0) {
      table[i] = std::min(table[i], i * p.rise);
    } else if (p.fall != 0) {
      table[i] = i > fallEnd ? 0 : std::min(table[i], ((fallEnd - i) * p.fall) >> 2);
    }
  }
}

}  // namespace xel::render
