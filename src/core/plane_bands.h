// Filling large planes over the worker pool. A plane's fresh pages are touched first by whichever thread
// writes them, so zeroing or copying a plane of many megabytes on one thread leaves the others idle while
// the system clears its pages; these spread that over the pool's workers (a small plane stays on the calling
// thread). The bytes are those of Plane::Zeroed, CopyPlane and ClonePlane. A pass that first writes a fresh plane row
// by row can share its rows by the plane's huge pages (ForEachRowByPages), so that no two threads wait on the clearing
// of one page.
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

// Clears the whole stride of row y of a view whose rows lie one after the other.
template <class T>
void ZeroRowWithStride(PlaneView<T> view, size_t y) {
  std::memset(view.row(y), 0, static_cast<size_t>(view.stride()) * sizeof(T));
}

// Clears every row of a view whose rows lie one after the other (stride included), by its huge pages: for a
// plane that this pass writes first.
template <class T>
void ZeroPlaneByPages(PlaneView<T> view) {
  ForEachRowByPages(view, [&](size_t y) { ZeroRowWithStride(view, y); });
}

// The plane fills. A copy or a clear of a given plane, which may be written, goes out in runs of 16 rows:
// pieces of a whole huge page are too coarse to share evenly over eight threads, and a thread held up by
// the system holds up its page's rows. A zeroed plane that the call has just made is left as the system gives it
// where its block is fresh, and otherwise cleared by its pages, each first touched by the one thread that
// clears it (a kept block may still hold pages nobody has touched).
template <class T>
void CopyPlaneInBands(PlaneView<const T> from, PlaneView<T> to) {
  ForEachRow(RunsOfImage(from.width(), from.height()), [&](int y) {
    std::memcpy(to.row(static_cast<size_t>(y)), from.row(static_cast<size_t>(y)), from.width() * sizeof(T));
  });
}

// A new plane holding a copy of the view's samples (ClonePlane), written by its pages, since its block is
// most often fresh: a copy by pages into fresh pages takes a third of the faults of one in runs, and one of
// 16-bit samples into a kept block no more time.
template <class T>
Plane<T> ClonePlaneInBands(PlaneView<const T> from) {
  Plane<T> copy = Plane<T>::Create(from.width(), from.height());
  const PlaneView<T> to = copy.view();
  ForEachRowByPages(to, [&](size_t y) { std::memcpy(to.row(y), from.row(y), from.width() * sizeof(T)); });
  return copy;
}

// Clears every row of a view whose rows lie one after the other (stride included).
template <class T>
void ZeroPlaneInBands(PlaneView<T> view) {
  ForEachRow(RunsOfImage(static_cast<size_t>(view.stride()), view.height()),
             [&](int y) { ZeroRowWithStride(view, static_cast<size_t>(y)); });
}

// A zeroed plane (Plane::Zeroed) whose block, where it is not fresh from the system, is cleared over the pool.
template <class T>
Plane<T> ZeroedPlaneInBands(size_t width, size_t height) {
  return Plane<T>::Zeroed(width, height, [](PlaneView<T> all) { ZeroPlaneByPages(all); });
}

}  // namespace xel
