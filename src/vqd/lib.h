// The noise reducer's plane vocabulary: its images are core planes of signed 16-bit samples, read with
// edge clamping where a window leaves the plane; the piecewise-linear tables its registers describe; and
// the small integer helpers every stage shares.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/fixed_point.h"
#include "core/plane.h"

namespace xel::vqd {

using Image = Plane<int16_t>;
using View = PlaneView<int16_t>;
using ConstView = PlaneView<const int16_t>;

// A zeroed image, for the stages that leave some of its samples untouched and read them as 0. A large one is
// cleared in row bands, so that the first touch of its pages is shared out too. A call opens a
// BlockReuseScope (core/memory.h) on its calling thread, so the planes it has finished with serve its later
// images there.
Image NewImage(size_t width, size_t height);
// An image whose stage writes every sample before any is read: not cleared, so that it may hold an earlier
// plane's samples until then, and its fresh pages are first touched by the stage's own rows.
Image NewUnclearedImage(size_t width, size_t height);

// Index limited to 0..n-1: reads outside a plane take the nearest edge sample, whatever its Bayer phase.
constexpr int ClampIndex(int v, int n) { return v >= n ? n - 1 : v < 0 ? 0 : v; }

template <class T>
const T* ClampedRow(PlaneView<T> p, int y) {
  return p.row(static_cast<size_t>(ClampIndex(y, static_cast<int>(p.height()))));
}
inline int32_t Clamped(ConstView p, int x, int y) {
  return ClampedRow(p, y)[ClampIndex(x, static_cast<int>(p.width()))];
}
inline int Width(ConstView p) { return static_cast<int>(p.width()); }
inline int Height(ConstView p) { return static_cast<int>(p.height()); }

// Writes row's samples with pad edge copies on each side: out[pad + x] = row[clamp(x)] for x in -pad..width+pad-1.
template <class T>
void PadRow(const T* row, int width, int pad, T* out) {
  for (int i = 0; i < pad; ++i) out[i] = row[0];
  std::copy(row, row + width, out + pad);
  for (int i = 0; i < pad; ++i) out[pad + width + i] = row[width - 1];
}

// Rows y - radius .. y + radius of a plane with radius edge copies on each side, clamped at every border:
// rows(dy)[x + dx] is the sample at (clamp(x + dx), clamp(y + dy)) for |dx|, |dy| <= radius.
template <class T>
class BasicPaddedRows {
 public:
  BasicPaddedRows(int width, int radius)
      : width_(width),
        radius_(radius),
        pitch_(width + 2 * radius),
        samples_(AllocateBuffer<T>(size_t(2 * radius + 1) * size_t(pitch_))),
        rows_(size_t(2 * radius + 1)) {}
  void Load(PlaneView<const T> plane, int y) {
    for (int dy = -radius_; dy <= radius_; ++dy) {
      T* out = samples_.get() + size_t(dy + radius_) * pitch_;
      rows_[size_t(dy + radius_)] = out + radius_;
      PadRow(ClampedRow(plane, y + dy), width_, radius_, out);
    }
    loaded_ = plane.data();
    made_ = false;
    loadedRow_ = y;
  }
  // The same rows as Load, for a plane whose rows held here have not changed since the last call: after
  // row y - 1 of the same plane only row y + radius is padded anew, into the slot of the row that left.
  void Slide(PlaneView<const T> plane, int y) {
    if (plane.data() != loaded_ || y != loadedRow_ + 1) return Load(plane, y);
    T* freed = rows_.front();
    std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
    rows_.back() = freed;
    PadRow(ClampedRow(plane, y + radius_), width_, radius_, freed - radius_);
    loadedRow_ = y;
  }
  // The same rows for a plane that is never stored whole, made a row as it enters: make(r, out) writes the
  // width samples of row r (0 <= r < height) to out. After row y - k (0 < k <= 2 x radius) only rows
  // y + radius - k + 1 .. y + radius are made, into the slots of the rows that left; a first load makes
  // each of its rows, a clamped edge row once for every copy of it.
  template <class Make>
  void SlideMade(int y, int height, Make&& make) {
    const auto fill = [&](int dy, T* out) {
      make(ClampIndex(y + dy, height), out + radius_);
      PadEdges(out);
    };
    const int moved = y - loadedRow_;
    if (loaded_ == nullptr && made_ && moved >= 1 && moved <= 2 * radius_) {
      std::rotate(rows_.begin(), rows_.begin() + moved, rows_.end());
      for (int dy = radius_ - moved + 1; dy <= radius_; ++dy) fill(dy, rows_[size_t(dy + radius_)] - radius_);
    } else {
      for (int dy = -radius_; dy <= radius_; ++dy) {
        T* out = samples_.get() + size_t(dy + radius_) * pitch_;
        rows_[size_t(dy + radius_)] = out + radius_;
        fill(dy, out);
      }
    }
    loaded_ = nullptr;
    made_ = true;
    loadedRow_ = y;
  }
  const T* operator()(int dy) const { return rows_[size_t(dy + radius_)]; }

 private:
  // A padded row's edge copies, from the row's samples between them.
  void PadEdges(T* out) const {
    for (int i = 0; i < radius_; ++i) out[i] = out[radius_];
    for (int i = 0; i < radius_; ++i) out[radius_ + width_ + i] = out[radius_ + width_ - 1];
  }

  int width_, radius_;
  ptrdiff_t pitch_;
  Buffer<T> samples_;
  std::vector<T*> rows_;       // row dy + radius, past its left edge copies
  const T* loaded_ = nullptr;  // the plane whose rows are held; null for made rows
  bool made_ = false;
  int loadedRow_ = 0;
};
using PaddedRows = BasicPaddedRows<int16_t>;

// 0 below 9, 1 below 17, ... 6 below 513, else 7: the power-of-two class of a level.
constexpr int SizeClass(int32_t length) {
  int s = 0;
  for (int32_t bound = 9; s < 7 && length >= bound; bound = (bound - 1) * 2 + 1) ++s;
  return s;
}

// Threshold and gain curves: nine segments of a slope and a start value, expanded to 1024 entries of 0..2047.
using Table1024 = std::array<int32_t, 1024>;
using Segments9 = std::array<int32_t, 9>;
Table1024 BuildPwlTable(const Segments9& slopes, const Segments9& starts);

// Forms of the table builder that no stage takes: the nine segments all with shift 5, and five segments
// of 64, 64, 128, 256 and 512 entries with shifts 4, 5, 5, 5 and 6.
using Segments5 = std::array<int32_t, 5>;
Table1024 BuildVqdPwlTableUniform(const Segments9& slopes, const Segments9& starts);
Table1024 BuildVqdPwlTable5(const Segments5& slopes, const Segments5& starts);
// The first n entries (at most the table) as "index,value" lines of a text file. When the file cannot be
// made, an "[ERROR] " line naming it goes to standard output and the answer is false.
bool DumpVqdTable(std::span<const int32_t> table, const char* path, int32_t n);

}  // namespace xel::vqd
