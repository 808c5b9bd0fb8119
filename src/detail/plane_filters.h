// Short one-dimensional integer filters along the rows or the columns of a plane. The first tap weighs
// the leftmost (or topmost) sample. The samples within the kernel's half-width of the edge keep their
// input values: no sample outside the plane is read and no border is invented. A sum is either divided
// (truncating toward zero) or shifted right (flooring); both are compile-time constants. The plane filtered
// may be a work plane or a view of the host's 16-bit samples, widened by their type as they are read.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "detail/int_plane.h"

namespace xel::detail {

template <int... Taps>
struct Kernel {
  static constexpr std::array<int32_t, sizeof...(Taps)> taps{Taps...};
  static constexpr int radius = static_cast<int>(sizeof...(Taps) - 1) / 2;
  static_assert(sizeof...(Taps) % 2 == 1);
};

template <int N>
struct Divide {
  static_assert(N > 0);
  static constexpr int32_t Apply(int32_t sum) { return sum / N; }
};
template <int N>
struct Shift {
  static constexpr int32_t Apply(int32_t sum) { return sum >> N; }
};

enum class Axis { kRows, kColumns };

// Every sample as it is read.
struct AsRead {
  constexpr int32_t operator()(int32_t v) const { return v; }
};

// One row of a filter along the rows: `in` to `out` (not the same row), the samples within the kernel's
// reach of the ends passed through as they are. A row of at most 2 x radius samples has no sample the kernel
// reaches over: its two ends meet and every sample passes through. The ends and the middle are one loop
// each over bounds worked out first, with no early return: GCC 12 splits an early return's loop out into a
// part of its own, which is the same for every kernel, folds those parts into one and keeps the bounds it
// proved for the smallest radius, so that a wider kernel's narrow rows would lose their later samples.
template <class K, class Norm, class Pre, class Post, class S>
inline void FilterRowAlong(const S* in, int32_t* out, size_t width, Pre pre, Post post) {
  constexpr size_t r = static_cast<size_t>(K::radius);
  const size_t begin = std::min(r, width);               // the first sample filtered
  const size_t end = width > 2 * r ? width - r : begin;  // one past the last; begin when none is
  for (size_t x = 0; x < begin; ++x) out[x] = post(pre(in[x]));
  for (size_t x = begin; x < end; ++x) {
    int32_t sum = 0;
    for (size_t k = 0; k < 2 * r + 1; ++k) sum += K::taps[k] * pre(in[x - r + k]);
    out[x] = post(Norm::Apply(sum));
  }
  for (size_t x = end; x < width; ++x) out[x] = post(pre(in[x]));
}

// One row of a filter along the columns, over the kernel's rows `rows` (topmost first), none of them `out`.
template <class K, class Norm, class Pre, class Post, class S>
inline void FilterAcrossRows(const S* const* rows, int32_t* out, size_t width, Pre pre, Post post) {
  constexpr int taps = 2 * K::radius + 1;
  const S* in[taps];
  for (int k = 0; k < taps; ++k) in[k] = rows[k];
  for (size_t x = 0; x < width; ++x) {
    int32_t sum = 0;
    for (int k = 0; k < taps; ++k) sum += K::taps[k] * pre(in[k][x]);
    out[x] = post(Norm::Apply(sum));
  }
}

// Row y of a filter along the columns of `from` (a plane's view or a RowRing), into `out`; the rows within
// the kernel's reach of the top and the bottom pass through as they are.
template <class K, class Norm, class Pre, class Post, class View>
inline void FilterRowAcross(const View& from, size_t y, int32_t* out, Pre pre, Post post) {
  using S = std::remove_pointer_t<decltype(from.row(y))>;
  constexpr int r = K::radius;
  const size_t width = from.width();
  if (y < static_cast<size_t>(r) || y + r >= from.height()) {
    const S* in = from.row(y);
    for (size_t x = 0; x < width; ++x) out[x] = post(pre(in[x]));
    return;
  }
  const S* rows[2 * r + 1];
  for (int k = 0; k < 2 * r + 1; ++k) rows[k] = from.row(y - r + k);
  FilterAcrossRows<K, Norm>(rows, out, width, pre, post);
}

// Filters `from` into `to` (same size), each input sample first passed through `pre` and each output sample
// through `post` (border samples too): a per-sample step before or after the filter costs no pass of its own.
// Along the rows `to` may be `from` itself; along the columns it must be another plane.
template <Axis axis, class K, class Norm, class Pre = AsRead, class Post = AsRead, class S>
void Filter(PlaneView<S> from, IntView to, Pre pre = {}, Post post = {}) {
  const size_t width = from.width();
  const bool inPlace = axis == Axis::kRows && static_cast<const void*>(from.data()) == to.data();
  const auto rowsOfRun = [&](Buffer<int32_t>& scratch, int first, int end) {
    for (int yi = first; yi < end; ++yi) {
      const size_t y = static_cast<size_t>(yi);
      if constexpr (axis == Axis::kRows) {
        const S* in = from.row(y);
        if constexpr (sizeof(S) == sizeof(int32_t)) {  // only a work plane can be `to` itself
          if (inPlace) {
            std::memcpy(scratch.get(), in, width * sizeof(int32_t));
            in = scratch.get();
          }
        }
        FilterRowAlong<K, Norm>(in, to.row(y), width, pre, post);
      } else {
        FilterRowAcross<K, Norm>(from, y, to.row(y), pre, post);
      }
    }
  };
  ForEachRunVectorised(PlaneRuns(from.height()), ScratchRows(width, inPlace ? 1 : 0), rowsOfRun);
}

// The rows of a filter along the columns over a plane that is never made whole: make(v, row) writes row v of
// that plane, and the rows the filter reaches are made into a ring of its height as they are first needed.
// Rows are asked for in increasing order from row 0 (or the last Start's row) on; each row is that of
// FilterColumns over the plane.
template <class ColumnK, class ColumnNorm, class Make>
class MadeRowsAcross {
 public:
  MadeRowsAcross(size_t width, size_t height, Make make) : height_(height), make_(make), ring_(width, height, kSlots) {}

  // Starts a band of rows at firstRow afresh: no row made before is read again.
  void Start(size_t firstRow) { next_ = firstRow > kReach ? firstRow - kReach : 0; }

  // Row y into `out`; the rows within the kernel's reach of the top and the bottom pass through as made.
  void Row(size_t y, int32_t* __restrict out) {
    const RowRing<int32_t> ring = ring_.view();
    for (; next_ <= std::min(y + kReach, height_ - 1); ++next_) make_(next_, ring.row(next_));
    FilterRowAcross<ColumnK, ColumnNorm>(ring, y, out, AsRead{}, AsRead{});
  }

 private:
  static constexpr size_t kReach = static_cast<size_t>(ColumnK::radius), kSlots = 2 * kReach + 1;

  size_t height_, next_ = 0;
  Make make_;
  OwnRowRing<int32_t> ring_;
};

// The rows of a filter along the columns and then one along the rows over a plane that is never made whole,
// made as MadeRowsAcross makes them; each row is that of FilterColumns into a plane and FilterRows of that
// plane, and is valid until the next.
template <class ColumnK, class ColumnNorm, class RowK, class RowNorm, class Make>
class MadeRowsFilter {
 public:
  MadeRowsFilter(size_t width, size_t height, Make make)
      : width_(width), across_(width, height, make), rows_(AllocateBuffer<int32_t>(2 * width)) {}

  void Start(size_t firstRow) { across_.Start(firstRow); }

  const int32_t* Row(size_t y) {
    int32_t* const across = rows_.get();
    int32_t* const along = across + width_;
    across_.Row(y, across);
    FilterRowAlong<RowK, RowNorm>(across, along, width_, AsRead{}, AsRead{});
    return along;
  }

 private:
  size_t width_;
  MadeRowsAcross<ColumnK, ColumnNorm, Make> across_;
  Buffer<int32_t> rows_;
};

template <class K, class Norm, class Pre = AsRead, class Post = AsRead, class S>
void FilterRows(PlaneView<S> from, IntView to, Pre pre = {}, Post post = {}) {
  Filter<Axis::kRows, K, Norm>(from, to, pre, post);
}
template <class K, class Norm, class Pre = AsRead, class Post = AsRead, class S>
void FilterColumns(PlaneView<S> from, IntView to, Pre pre = {}, Post post = {}) {
  Filter<Axis::kColumns, K, Norm>(from, to, pre, post);
}

// The kernels of the pipelines.
using Smooth3 = Kernel<1, 2, 1>;
using Smooth5 = Kernel<1, 4, 6, 4, 1>;
using Smooth7 = Kernel<1, 1, 1, 2, 1, 1, 1>;
using HighPass3 = Kernel<-1, 2, -1>;
using HighPass5 = Kernel<-1, 0, 2, 0, -1>;
using Slope5 = Kernel<-1, -1, 0, 1, 1>;
using Smooth3Wide = Kernel<4, 8, 4>;
using Slope3 = Kernel<1, 0, -1>;
using Slope3Double = Kernel<-2, 0, 2>;
using Trailing4 = Kernel<0, 1, 1, 1, 1>;

// Each smoothing's sum divided by the sum of its taps, truncating toward zero.
using Smooth3Norm = Divide<4>;
using Smooth5Norm = Divide<16>;
using Smooth7Norm = Divide<8>;

// Row y of `from` (a plane's view or a RowRing) smoothed 3 x 3 into `out`: Smooth3 along the columns and then
// along the rows. `across` is a scratch row of its width, which receives the column smoothing.
template <class View>
inline void Smooth3x3Row(const View& from, size_t y, int32_t* __restrict across, int32_t* __restrict out) {
  FilterRowAcross<Smooth3, Smooth3Norm>(from, y, across, AsRead{}, AsRead{});
  FilterRowAlong<Smooth3, Smooth3Norm>(across, out, from.width(), AsRead{}, AsRead{});
}

// The rows of the 3 x 3 smoothing over a plane that is never made whole (see MadeRowsFilter).
template <class Make>
using MadeRowsSmooth3x3 = MadeRowsFilter<Smooth3, Smooth3Norm, Smooth3, Smooth3Norm, Make>;

}  // namespace xel::detail
