// Filling large planes over the worker pool. A plane's fresh pages are touched first by whichever thread
// writes them, so zeroing or copying a plane of many megabytes on one thread leaves the others idle while
// the system clears its pages; these spread that over the pool's workers in runs of rows (a small plane
// stays on the calling thread). The bytes are those of Plane::Zeroed and CopyPlane.
#pragma once

#include <cstring>

#include "core/plane.h"
#include "core/rows.h"

namespace xel {

template <class T>
void CopyPlaneInBands(PlaneView<const T> from, PlaneView<T> to) {
  ForEachRow(RunsOfImage(from.width(), from.height()), [&](int y) {
    std::memcpy(to.row(static_cast<size_t>(y)), from.row(static_cast<size_t>(y)), from.width() * sizeof(T));
  });
}

// Clears every row of a view whose rows lie one after the other (stride included).
template <class T>
void ZeroPlaneInBands(PlaneView<T> view) {
  ForEachRow(RunsOfImage(static_cast<size_t>(view.stride()), view.height()), [&](int y) {
    std::memset(view.row(static_cast<size_t>(y)), 0, static_cast<size_t>(view.stride()) * sizeof(T));
  });
}

template <class T>
Plane<T> ZeroedPlaneInBands(size_t width, size_t height) {
  Plane<T> plane = Plane<T>::Create(width, height);
  ZeroPlaneInBands(plane.view());
  return plane;
}

}  // namespace xel
