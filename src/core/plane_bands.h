// Filling large planes over the worker pool. A plane's fresh pages are touched first by whichever thread
// writes them, so zeroing or copying a plane of many megabytes on one thread leaves the others idle while
// the system clears its pages. The rows of a plane go out by the huge pages they end in (ForEachRowByPages),
// so that no two threads wait on the clearing of one page; a small plane stays on the calling thread. The
// fills' bytes are those of Plane::Zeroed and CopyPlane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/plane.h"
#include "core/rows.h"

namespace xel {

// The rows of a plane cut by the huge pages they end in, for a pass that writes a fresh plane for the first
// time: piece k holds rows [First(k), First(k + 1)). A thread's first write to a fresh huge page has the system
// clear all of it while any other thread that writes the page waits, so chunks of rows that end inside a
// page, as a plain row loop's do, would have neighbours wait on each other's clearing. Where the system
// offers no huge pages the pieces are 2 MB. Rows of 0 bytes, or no rows, make no piece.
class RowsByPages {
 public:
  RowsByPages(const void* data, size_t rowBytes, size_t rows);
  int count() const { return count_; }
  size_t First(int k) const;

 private:
  size_t rowBytes_, rows_, piece_;
  uintptr_t start_ = 0, firstPiece_ = 0;
  int count_ = 0;
};

// row(y) for every row of a plane that this pass writes first, over the pool by RowsByPages: a piece writes
// its own page first and its first row, which may start in the page before, last, when the piece of that
// page has long touched it. The pieces are taken as the threads come free, several a thread. A plane of no
// bytes calls nothing.
template <class T, class Row>
void ForEachRowByPages(PlaneView<T> plane, Row&& row) {
  const RowsByPages pieces(plane.data(), size_t(plane.stride()) * sizeof(T), plane.height());
  if (pieces.count() == 0) return;
  const size_t samplesOfPiece = plane.height() * size_t(plane.stride()) / size_t(pieces.count());
  ForEachRow(PoolRowsOrCaller{0, pieces.count(), samplesOfPiece}, [&](int k) {
    const size_t first = pieces.First(k), end = pieces.First(k + 1);
    if (first >= end) return;
    for (size_t y = first + 1; y < end; ++y) row(y);
    row(first);
  });
}

// Copies the width of every row of `from` into `to`; the destination's padding is left as it was. The rows
// go out by the destination's pages, the plane that is often fresh.
template <class T>
void CopyPlaneInBands(PlaneView<const T> from, PlaneView<T> to) {
  const PlaneView<T> rows = to.crop(0, 0, from.width(), from.height());
  ForEachRowByPages(rows, [&](size_t y) { std::memcpy(rows.row(y), from.row(y), from.width() * sizeof(T)); });
}

// Clears every row of a view whose rows lie one after the other (stride included).
template <class T>
void ZeroPlaneInBands(PlaneView<T> view) {
  ForEachRowByPages(view,
                    [&](size_t y) { std::memset(view.row(y), 0, static_cast<size_t>(view.stride()) * sizeof(T)); });
}

template <class T>
Plane<T> ZeroedPlaneInBands(size_t width, size_t height) {
  Plane<T> plane = Plane<T>::Create(width, height);
  ZeroPlaneInBands(plane.view());
  return plane;
}

}  // namespace xel
