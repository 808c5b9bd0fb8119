// The detail pipelines compute on planes of signed 32-bit samples. Sample arithmetic wraps as 32-bit
// two's complement (host words reach most formulas), divisions truncate toward zero and right shifts
// floor. Every whole-plane operation shares its rows out over the worker pool and gives exactly the
// result of a serial loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/progress.h"
#include "core/rows.h"
#include "core/status.h"

namespace xel::detail {

using IntPlane = Plane<int32_t>;
using IntView = PlaneView<int32_t>;
using ConstIntView = PlaneView<const int32_t>;
// The host's unsigned 16-bit samples, read where they lie.
using HostView = PlaneView<const uint16_t>;
// The brightness that indexes the gain curves and the coarse coring table: the colours' mix smoothed by 1 2 1
// both ways and divided by 16, 0..4095, so held in 16 bits.
using BrightnessPlane = Plane<uint16_t>;
using BrightnessView = PlaneView<const uint16_t>;

// The rows of a pass over a plane of `height` rows, in runs taken by the pool's workers as each is free, so
// that a worker that starts late or is held up leaves its runs to the others rather than holding up the
// pass for a whole band. A pass that makes rows in a ring starts each run's ring a kernel's reach above the
// run. The runs shrink: each takes the rows left over twice the workers, long ones first (few rows made
// twice) and runs of 16 rows at the end, so that the workers finish within a short run of each other.
// Runs of 64 throughout left the workers idle for half a run at each pass's end on average.
inline constexpr int kPlaneRunRows = 16;
inline SharedRuns PlaneRuns(size_t height) {
  return SharedRuns{0, static_cast<int>(height), kPlaneRunRows, /*shrinking=*/true};
}

// `rows` scratch rows of width samples for each thread of a pass in PlaneRuns; none for no rows.
inline auto ScratchRows(size_t width, size_t rows) {
  return [samples = width * rows] { return samples == 0 ? Buffer<int32_t>() : AllocateBuffer<int32_t>(samples); };
}

inline IntPlane MakeIntPlane(size_t width, size_t height) { return IntPlane::Create(width, height); }

// The element-wise map: out(x, y) = f(in(x, y)...). out may be one of the inputs. An input may also be a view
// of the host's 16-bit samples, read where they lie and widened by their type.
template <class F, class... In>
void MapSamples(IntView out, F f, PlaneView<In>... in) {
  const size_t width = out.width();
  ForEachRowVectorised(PlaneRuns(out.height()), [&](size_t y) {
    // A copy of the formula, whose captured values the row's stores cannot reach.
    [kernel = f, width](int32_t* o, const auto*... rows) {
      for (size_t x = 0; x < width; ++x) o[x] = kernel(rows[x]...);
    }(out.row(y), static_cast<const In*>(in.row(y))...);
  });
}

// Limits a signed detail sample to its range.
inline int32_t ClampDetail(int32_t v) { return Clamp(v, -16384, 16383); }

// v shifted left by n, or right by -n when n is negative; counts limited to 0..31.
inline int32_t ShiftBy(int32_t v, int32_t n) { return n >= 0 ? WrapShiftLeft(v, n) : ShiftRight(v, WrapSub(0, n)); }

inline void FillIntPlane(IntView plane, int32_t value) {
  MapSamples(plane, [value]() { return value; });
}

// Planes of one pipeline's size, kept for reuse within its call: a fresh plane costs the system's clearing of
// its pages, which is dearer than most passes that fill it. A plane taken holds whatever its last user left
// in it. Taking a plane where one was made and giving it back where it was released holds no more memory at
// once than making and releasing them.
class PlaneStock {
 public:
  PlaneStock(size_t width, size_t height) : width_(width), height_(height) {}
  IntPlane Take() {
    if (kept_.empty()) return MakeIntPlane(width_, height_);
    IntPlane plane = std::move(kept_.back());
    kept_.pop_back();
    return plane;
  }
  // Leaves `plane` empty; an empty plane is not kept.
  void Give(IntPlane& plane) {
    if (!plane.empty()) kept_.push_back(std::move(plane));
    plane = IntPlane();
  }

 private:
  size_t width_, height_;
  std::vector<IntPlane> kept_;
};

// A plane with a level carried beside its samples: 0 in a new plane, copied with the samples, moved by the
// added constant and the shifts, and read by nothing that computes a sample. The pipelines do without it.
struct LevelIntPlane {
  IntPlane samples;
  int32_t offset = 0;
};
LevelIntPlane CloneLevelIntPlane(const LevelIntPlane& from);
void CopyLevelIntPlane(const LevelIntPlane& from, LevelIntPlane& to);  // to holds at least as many samples
void AddIntPlaneConst(LevelIntPlane& plane, int32_t c);
// Left by n, or right by -n rounding halves up ((v + 2^(-n - 1)) >> -n); the level shifts without the
// rounding term. Counts are limited to 31 either way.
LevelIntPlane& ShiftIntPlane(LevelIntPlane& plane, int32_t n);
// The same shifts with no rounding term (a right shift floors), rows shared over the pool.
void ShiftIntPlaneParallel(LevelIntPlane& plane, int32_t n);

// Stores the value when (x, y) lies inside the plane; elsewhere nothing.
inline void SetIntPlanePixel(IntView plane, int64_t x, int64_t y, int32_t value) {
  if (x >= 0 && y >= 0 && x < static_cast<int64_t>(plane.width()) && y < static_cast<int64_t>(plane.height()))
    plane.row(static_cast<size_t>(y))[x] = value;
}

// Raw 16-bit files of planes (rows of little-endian values, no header), for looking at a pipeline's
// planes; nothing in the pipelines calls them. The load gives an empty plane for a size below 1 or a file
// that cannot be opened, and zeros where the file ends early. The dumps write the low 16 bits of each
// sample, the sample plus a bias limited to 0..65535, or the sample limited to 0..65535; the first two
// report a file they cannot write on the standard output.
IntPlane LoadIntPlaneRaw16(const char* path, int32_t width, int32_t height);
void DumpIntPlaneRaw16(ConstIntView plane, const char* fileName);
void DumpIntPlaneRaw16Biased(ConstIntView plane, const char* fileName, int32_t bias);
void DumpIntPlaneRaw16Clamped(ConstIntView plane, const char* fileName);

}  // namespace xel::detail

// Ends the enclosing function with the status of expr unless it is 0.
#define DETAIL_TRY(expr)                                       \
  do {                                                         \
    if (const ::xel::Status s_ = (expr); !IsOk(s_)) return s_; \
  } while (false)
