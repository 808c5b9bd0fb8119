// Window filters that rewrite planes in place: each row of the rows [reach, h - reach) of a few planes of
// one size becomes a function of the rows within `reach` of it as they were, so that no copy of a plane is
// made whole. The rows go out over the pool in strips; a strip reads `reach` rows beyond either end, which
// the strips beside it overwrite, so before any strip runs the `reach` rows on either side of each cut
// between two strips are kept aside, and a strip holds each row's result back in a ring of reach + 1 rows
// until the last of its own rows that reads that row as it was has been filtered. Neither depends on which
// thread takes which strip.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "core/rows.h"
#include "rawnr/kernels.h"

namespace xel::rawnr {

// The strips and where their kept rows and rings lie in the aside plane: the cuts' rows first (plane by
// plane), then each strip's ring. Strips are at least cutRows + ringRows high, so that the aside rows of
// count strips of n = h - 2 * reach rows, cutRows * (count - 1) + ringRows * count, stay under
// n + ringRows: the aside plane need be no higher than the planes.
struct InPlaceStrips {
  InPlaceStrips(int height, int reachRows, int planeCount, int leastRows)
      : h(height),
        reach(reachRows),
        cutRows(2 * reachRows * planeCount),
        ringRows(reachRows + 1),
        rows(std::max(leastRows, cutRows + ringRows)),
        count(height > 2 * reachRows ? (height - 2 * reachRows + rows - 1) / rows : 0) {}
  int Begin(int s) const { return reach + s * rows; }
  int End(int s) const { return std::min(Begin(s + 1), h - reach); }
  size_t AsideRows() const {
    return count == 0 ? 0 : static_cast<size_t>(count - 1) * cutRows + static_cast<size_t>(count) * ringRows;
  }
  // Row Begin(c) - reach + k of plane i as kept at cut c (between strips c - 1 and c, 1 <= c < count).
  size_t CutRow(int c, int i, int k) const {
    return static_cast<size_t>(c - 1) * cutRows + static_cast<size_t>(i) * 2 * reach + static_cast<size_t>(k);
  }
  // The ring of strip s, as it holds row y.
  size_t RingRow(int s, int y) const {
    return static_cast<size_t>(count - 1) * cutRows + static_cast<size_t>(s) * ringRows +
           static_cast<size_t>(y % ringRows);
  }
  int h, reach, cutRows, ringRows, rows, count;
};

// The most rows a window here reaches.
inline constexpr int kMostInPlaceReach = 4;

// Rewrites rows [reach, h - reach) of each plane (one size, none of them `aside`) in place, in strips of at
// least leastRows rows: filterRow(scratch, i, y, rows, out) writes row y of plane i into out (w samples)
// from rows[k], row y - reach + k of plane i as it was. Each thread's scratch comes from makeScratch(),
// once for every strip it takes. `aside` has the planes' width and at least strips.AsideRows() rows; its
// samples are left as they fall. The cancel word is read before each row.
template <class MakeScratch, class FilterRow>
void RewriteInStrips(std::span<const View16> planes, const InPlaceStrips& strips, View16 aside,
                     const CancelWord& cancel, MakeScratch makeScratch, FilterRow filterRow) {
  if (planes.empty() || strips.count == 0 || cancel.IsSet()) return;
  const int h = strips.h, reach = strips.reach;
  const size_t width = planes[0].width();
  const size_t rowBytes = width * sizeof(int16_t);
  const int planeCount = static_cast<int>(planes.size());
  ForEachRow(PoolRowsOrCaller{1, strips.count, width * static_cast<size_t>(strips.cutRows)}, [&](int c) {
    for (int i = 0; i < planeCount; ++i)
      for (int k = 0; k < 2 * reach; ++k)
        std::memcpy(aside.row(strips.CutRow(c, i, k)), planes[i].row(strips.Begin(c) - reach + k), rowBytes);
  });
  const auto runs = SharedRuns::OrCaller(0, strips.count, width * static_cast<size_t>(strips.rows), 1);
  ForEachRunVectorised(runs, makeScratch, [&](auto& scratch, int first, int last) {
    for (int s = first; s < last; ++s) {
      const int begin = strips.Begin(s), end = strips.End(s);
      for (int i = 0; i < planeCount; ++i) {
        // Row yy as this strip reads it: its own rows and those that no strip writes from the plane, the
        // rows of the strips beside it from those kept aside.
        const auto source = [&](int yy) -> const int16_t* {
          if ((yy >= begin && yy < end) || yy < reach || yy >= h - reach) return planes[i].row(yy);
          const int c = yy < begin ? s : s + 1;
          return aside.row(strips.CutRow(c, i, yy - (strips.Begin(c) - reach)));
        };
        const auto writeBack = [&](int y) { std::memcpy(planes[i].row(y), aside.row(strips.RingRow(s, y)), rowBytes); };
        for (int y = begin; y < end; ++y) {
          if (cancel.IsSet()) return;
          const int16_t* rows[2 * kMostInPlaceReach + 1];
          for (int k = 0; k <= 2 * reach; ++k) rows[k] = source(y - reach + k);
          filterRow(scratch, i, y, rows, aside.row(strips.RingRow(s, y)));
          // No later row of this strip reads row y - reach.
          if (y - reach >= begin) writeBack(y - reach);
        }
        for (int y = std::max(begin, end - reach); y < end; ++y) writeBack(y);
      }
    }
  });
}

}  // namespace xel::rawnr
