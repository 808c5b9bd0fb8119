// Small rules the Bayer filter's passes share: sites by parity, the clamps and roundings of the passes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/fixed_point.h"
#include "core/rows.h"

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

// Every row of a width x height plane in runs of `run` rows, which the pool's workers take as each becomes
// free, so that rows of uneven cost (those near highlights) hold up no band; a plane too small to wake the
// pool for is one run on the calling thread. chunk(first, end) answers false when its rows stopped: the
// result is then kCancelled. The rows do not depend on one another, so the bytes do not depend on the runs.
// Each pass is two sweeps over the rows and steps the reporter once a row of each (ReporterSteps of two a
// row where one sweep does the work of both), so the host sees every row of both.
template <class Chunk>
Status ForEachRun(size_t width, size_t height, int run, Chunk&& chunk) {
  return ForEachRowRangeUntil(SharedRuns::OrCaller(0, int(height), width, run), chunk);
}

}  // namespace xel::stages::fir
