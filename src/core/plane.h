// Planes of samples. Plane<T> owns its rows (move-only, 64-byte aligned rows, uninitialised unless asked);
// PlaneView<T> borrows them (pointer, size, stride in samples) and can be cropped. Host planes, engine
// planes and work planes are all one of the two. The rows of a plane that is never made whole sit in a ring
// of slots: RowRing borrows them, OwnRowRing holds its own.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "core/memory.h"

namespace xel {

template <class T>
class PlaneView {
 public:
  using Sample = T;

  PlaneView() = default;
  PlaneView(T* data, size_t width, size_t height, ptrdiff_t stride)
      : data_(data), width_(width), height_(height), stride_(stride) {}

  // A view of const samples from one of mutable samples.
  template <class U, class = std::enable_if_t<std::is_same_v<const U, T>>>
  PlaneView(const PlaneView<U>& other)  // NOLINT(google-explicit-constructor)
      : data_(other.data()), width_(other.width()), height_(other.height()), stride_(other.stride()) {}

  T* row(size_t y) const {
    assert(y < height_);
    return data_ + static_cast<ptrdiff_t>(y) * stride_;
  }
  T& at(size_t x, size_t y) const { return row(y)[x]; }

  T* data() const { return data_; }
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  ptrdiff_t stride() const { return stride_; }  // samples from one row to the next
  bool empty() const { return data_ == nullptr || width_ == 0 || height_ == 0; }

  PlaneView crop(size_t x, size_t y, size_t width, size_t height) const {
    assert(x + width <= width_ && y + height <= height_);
    return PlaneView(data_ + static_cast<ptrdiff_t>(y) * stride_ + static_cast<ptrdiff_t>(x), width, height, stride_);
  }

 private:
  T* data_ = nullptr;
  size_t width_ = 0;
  size_t height_ = 0;
  ptrdiff_t stride_ = 0;
};

// The rows of a plane that is never made whole, kept in a ring of `slots` rows that its maker fills as the
// readers reach them: row y lies in slot y % slots, `stride` samples from the slot before. A reader sees the
// plane's size and must ask only for rows the ring holds at that moment. Like a view it does not own them.
template <class T>
class RowRing {
 public:
  RowRing() = default;
  RowRing(T* rows, size_t width, size_t height, size_t slots)
      : RowRing(rows, width, height, slots, static_cast<ptrdiff_t>(width)) {}
  RowRing(T* rows, size_t width, size_t height, size_t slots, ptrdiff_t stride)
      : rows_(rows), width_(width), height_(height), slots_(slots), stride_(stride) {
    assert(slots > 0);
  }

  T* row(size_t y) const { return rows_ + static_cast<ptrdiff_t>(slot(y)) * stride_; }
  // The slot row y lies in, for what a ring's maker keeps beside each slot (the row it holds, a flag).
  size_t slot(size_t y) const { return y % slots_; }
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t slots() const { return slots_; }

 private:
  T* rows_ = nullptr;
  size_t width_ = 0;
  size_t height_ = 0;
  size_t slots_ = 1;
  ptrdiff_t stride_ = 0;
};

// Which row each slot of a RowRing of kSlots slots holds, for a maker that fills a slot only when a reader
// asks for a row the slot does not hold (a slot's samples depending on its row alone). A slot holds no row
// until its first is made, and none while one is being made: a maker that fails part-way leaves its slot
// holding nothing, never a row it does not hold. Only the makers given to Get write the slots, and a row
// handed back stays as it is until a row of the same slot is next asked for.
template <size_t kSlots>
class SlotRows {
 public:
  SlotRows() { rows_.fill(kNone); }

  // Row y of the ring, made into its slot by make(row) first unless the slot holds it already.
  template <class T, class Make>
  [[gnu::always_inline]] T* Get(const RowRing<T>& ring, size_t y, Make&& make) {
    assert(ring.slots() == kSlots && y < ring.height());
    T* row = ring.row(y);
    size_t& held = rows_[ring.slot(y)];
    if (held != y) {
      held = kNone;
      make(row);
      held = y;
    }
    return row;
  }

 private:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::array<size_t, kSlots> rows_;
};

// Samples from one row start to the next in a plane whose rows start on 64-byte boundaries. A width whose
// rounding up would wrap, or not fit a stride, is refused as a block that could not be had.
template <class T>
ptrdiff_t AlignedStride(size_t width) {
  const size_t perLine = kBlockAlignment / sizeof(T);
  if (width > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()) - (perLine - 1)) throw std::bad_alloc();
  return static_cast<ptrdiff_t>((width + perLine - 1) / perLine * perLine);
}

template <class T>
class Plane {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Plane() = default;

  // Rows start on 64-byte boundaries; the samples are not initialised.
  static Plane Create(size_t width, size_t height) {
    bool zero;
    return Make(width, height, &zero);
  }
  // Every sample of every row's stride 0. A block fresh from the system is zero already and is left
  // untouched, so that its pages are first touched by whichever pass writes them; any other is cleared by
  // clear(view), which must set every sample of the view's strides to 0.
  template <class Clear>
  static Plane Zeroed(size_t width, size_t height, Clear&& clear) {
    bool zero = false;
    Plane plane = Make(width, height, &zero);
    if (plane.block_ && !zero) clear(plane.view());
    return plane;
  }
  static Plane Zeroed(size_t width, size_t height) {
    return Zeroed(width, height, [](PlaneView<T> all) {
      std::memset(all.data(), 0, static_cast<size_t>(all.stride()) * all.height() * sizeof(T));
    });
  }

  T* row(size_t y) { return view().row(y); }
  const T* row(size_t y) const { return view().row(y); }
  PlaneView<T> view() { return PlaneView<T>(block_.get(), width_, height_, stride_); }
  PlaneView<const T> view() const { return PlaneView<const T>(block_.get(), width_, height_, stride_); }
  operator PlaneView<T>() { return view(); }              // NOLINT(google-explicit-constructor)
  operator PlaneView<const T>() const { return view(); }  // NOLINT(google-explicit-constructor)

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  ptrdiff_t stride() const { return stride_; }
  bool empty() const { return !block_ || width_ == 0 || height_ == 0; }

 private:
  static Plane Make(size_t width, size_t height, bool* zero) {
    Plane plane;
    plane.width_ = width;
    plane.height_ = height;
    plane.stride_ = AlignedStride<T>(width);
    const size_t samples = static_cast<size_t>(plane.stride_) * height;
    if (samples != 0) plane.block_ = AllocateBuffer<T>(samples, zero);
    return plane;
  }

  Buffer<T> block_;
  size_t width_ = 0;
  size_t height_ = 0;
  ptrdiff_t stride_ = 0;
};

// A RowRing with rows of its own: `slots` rows of `width` samples, each starting on a 64-byte boundary, that
// hold the rows of a plane of `height` rows which is never made whole. Moving it leaves its rows where they
// are, so a ring kept in a moved scratch record still holds the rows it held.
template <class T>
class OwnRowRing {
 public:
  OwnRowRing(size_t width, size_t height, size_t slots)
      : rows_(Plane<T>::Create(width, slots)), ring_(rows_.row(0), width, height, slots, rows_.stride()) {}
  T* row(int y) { return ring_.row(static_cast<size_t>(y)); }
  const T* row(int y) const { return ring_.row(static_cast<size_t>(y)); }
  size_t slot(int y) const { return ring_.slot(static_cast<size_t>(y)); }
  // Its slots as a borrowed ring, for a maker that fills them through SlotRows; only from a ring it may
  // change, as its writable rows are.
  const RowRing<T>& ring() { return ring_; }

 private:
  Plane<T> rows_;
  RowRing<T> ring_;
};

// Planes that live and die together, laid one after another in one block: one allocation where there
// would be many, and one large enough for the allocator to map on huge pages. Their rows start on 64-byte
// boundaries as a Plane's do.
class PlaneCarver {
 public:
  explicit PlaneCarver(std::byte* block) : block_(block) {}

  // The next plane of the block; before the block exists (a carver over null) it only counts the bytes.
  template <class T>
  PlaneView<T> Take(size_t width, size_t height) {
    static_assert(std::is_trivially_copyable_v<T> && kBlockAlignment % alignof(T) == 0);
    const auto stride = static_cast<size_t>(AlignedStride<T>(width));
    if (height != 0 && stride > static_cast<size_t>(-1) / sizeof(T) / height) throw std::bad_alloc();
    const size_t bytes = stride * height * sizeof(T);  // whole 64-byte lines, so the next plane stays aligned
    if (bytes > static_cast<size_t>(-1) - used_) throw std::bad_alloc();
    T* data = block_ == nullptr ? nullptr : reinterpret_cast<T*>(block_ + used_);
    used_ += bytes;
    return PlaneView<T>(data, width, height, static_cast<ptrdiff_t>(stride));
  }
  size_t used() const { return used_; }  // bytes taken so far

 private:
  std::byte* block_;
  size_t used_ = 0;
};

// Runs carve(carver) twice, to count the planes' bytes and then to take them from one new block, which it
// answers: the views carve keeps of the second run live as long as the block.
template <class Carve>
Buffer<std::byte> CarvePlanes(Carve&& carve) {
  PlaneCarver counter(nullptr);
  carve(counter);
  if (counter.used() == 0) return {};
  Buffer<std::byte> block = AllocateBuffer<std::byte>(counter.used());
  PlaneCarver carver(block.get());
  carve(carver);
  return block;
}

// Copies the samples of one view into another of the same size.
template <class T>
void CopyPlane(PlaneView<const T> from, PlaneView<T> to) {
  assert(from.width() == to.width() && from.height() == to.height());
  for (size_t y = 0; y < from.height(); ++y) std::memcpy(to.row(y), from.row(y), from.width() * sizeof(T));
}

// A new plane holding a copy of the view's samples.
template <class T>
Plane<std::remove_const_t<T>> ClonePlane(PlaneView<T> from) {
  using Sample = std::remove_const_t<T>;
  Plane<Sample> copy = Plane<Sample>::Create(from.width(), from.height());
  CopyPlane(PlaneView<const Sample>(from), copy.view());
  return copy;
}

}  // namespace xel
