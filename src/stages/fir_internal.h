// Small rules the Bayer filter's passes share: sites by parity, the clamps and roundings of the passes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/fixed_point.h"
#include "core/row_bands.h"

namespace xel::stages::fir {

inline constexpr int32_t kSampleMax = 32767;

// 0 = odd column of an even row, 1 = column + row even, 2 = even column of an odd row.
inline int SiteOf(size_t x, size_t y) { return ((x + y) & 1) == 0 ? 1 : (y & 1) == 0 ? 0 : 2; }

inline int16_t ClampSample(int64_t v) { return int16_t(std::clamp<int64_t>(v, 0, kSampleMax)); }

// v / 2^s rounded half away from zero, for every 64-bit v (s at least 1): the magnitude plus the half is
// formed unsigned, where it cannot overflow even at either end of the range.
inline int64_t RoundAway64(int64_t v, int s) {
  const uint64_t half = uint64_t{1} << (s - 1);
  return v >= 0 ? int64_t((uint64_t(v) + half) >> s) : -int64_t((half - uint64_t(v)) >> s);
}

// The blend toward the source: src + (v - src) * weight / 128, rounded half away from zero, 32-bit.
inline int16_t BlendTowardSource(int32_t v, int32_t src, int32_t weight) {
  const int32_t d = WrapMul(WrapSub(v, src), weight);
  const int32_t r = d >= 0 ? WrapAdd(d, 64) >> 7 : WrapSub(0, WrapSub(64, d) >> 7);
  return ClampSample(int64_t{src} + r);
}

// Folds a column or row outside 0..size - 1 back inside, keeping its parity where the size allows.
inline int64_t FoldIndex(int64_t u, int64_t size) {
  if (u < 0)
    u = u & 1;
  else if (u >= size)
    u = (u & 1) | (size - 2);
  return std::clamp<int64_t>(u, 0, size - 1);
}

// Each pass is two sweeps over the rows, each stepping the reporter once a row; a pass that does both in
// one sweep makes both steps at each row, so the host sees every row of both. False when the band must stop.
inline bool StepBothSweeps(const RowBandJobEx& job) { return job.StepRow() && job.StepRow(); }

// Every row and column of the plane, in bands that step the reporter.
inline RowBandsEx AllRows(size_t width, size_t height, CXel4PartProgress* reporter) {
  RowBandsEx bands;
  bands.width = int(width);
  bands.height = int(height);
  bands.progress = reporter;
  return bands;
}

}  // namespace xel::stages::fir
