// Filling large planes in row bands. A plane's fresh pages are touched first by whichever thread writes
// them, so zeroing or copying a plane of many megabytes on one thread leaves the others idle while the
// system clears its pages; these spread that over the row-band threads. The bytes are those of
// Plane::Zeroed and CopyPlane.
#pragma once

#include <cstring>

#include "core/plane.h"
#include "core/row_bands.h"

namespace xel {

template <class T>
void CopyPlaneInBands(PlaneView<const T> from, PlaneView<T> to) {
  ParallelRows(static_cast<int>(from.height()), 0, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y)
      std::memcpy(to.row(y), from.row(y), from.width() * sizeof(T));
  });
}

template <class T>
Plane<T> ZeroedPlaneInBands(size_t width, size_t height) {
  Plane<T> plane = Plane<T>::Create(width, height);
  const PlaneView<T> view = plane.view();
  ParallelRows(static_cast<int>(height), 0, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y)
      std::memset(view.row(y), 0, static_cast<size_t>(view.stride()) * sizeof(T));
  });
  return plane;
}

}  // namespace xel
