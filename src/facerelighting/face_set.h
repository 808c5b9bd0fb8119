// The three-plane image every stage of face relighting passes on: luma as unsigned samples and two
// chroma planes as signed ones (absent in one-plane maps), the small integer helpers they share, and the
// runs in which several passes over such sets share one loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/function_ref.h"
#include "core/plane.h"
#include "core/rows.h"

namespace xel::facerelighting {

struct FaceSet {
  Plane<uint16_t> p0;
  Plane<int16_t> p1, p2;
  int width = 0, height = 0;
  bool hasChroma() const { return !p1.empty(); }
};

// A set of zero samples (MakeFaceSet), or one whose samples are left as the memory holds them, for a
// stage that writes every one (AllocateFaceSet).
inline FaceSet NewFaceSet(int width, int height, bool chroma, bool zeroed) {
  const auto plane = [&]<class T>(Plane<T>* p) {
    *p = zeroed ? Plane<T>::Zeroed(width, height) : Plane<T>::Create(width, height);
  };
  FaceSet set;
  set.width = width;
  set.height = height;
  plane(&set.p0);
  if (chroma) {
    plane(&set.p1);
    plane(&set.p2);
  }
  return set;
}
inline FaceSet MakeFaceSet(int width, int height, bool chroma) { return NewFaceSet(width, height, chroma, true); }
inline FaceSet AllocateFaceSet(int width, int height, bool chroma) { return NewFaceSet(width, height, chroma, false); }

// Borrowed guide planes of one level (or of a rectangle of it): luma and the two chroma planes.
struct GuideViews {
  PlaneView<const uint16_t> luma;
  PlaneView<const int16_t> cb, cr;
  int width() const { return int(luma.width()); }
  int height() const { return int(luma.height()); }
};

inline GuideViews Guides(const FaceSet& set) { return {set.p0.view(), set.p1.view(), set.p2.view()}; }

// Rows of unsigned planes made one at a time by a pass's worker as its windows first reach them, where
// planes made whole for the pass would be read once and dropped. Each worker has a maker of its own, with
// every block it needs made with it; a row's samples depend on its index alone, whichever maker makes it.
class RowMaker {
 public:
  virtual ~RowMaker() = default;
  // Row v of every plane, one to rows[k] each.
  virtual void Make(int v, std::span<uint16_t* const> rows) = 0;
};
struct MadeRows {
  int planes = 0;  // 1 to 3
  FunctionRef<std::unique_ptr<RowMaker>()> newMaker;
};

// A three-plane set that no stage holds whole (the pyramid's level 0, the picture's own luma and chroma):
// its rows are made where a pass reads them, as often as passes ask, by any thread at once. Every luma
// sample lies within [0, lumaHigh] and every chroma sample within [-chromaMagnitude, chromaMagnitude].
class SetRows {
 public:
  virtual ~SetRows() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int lumaHigh() const = 0;
  virtual int chromaMagnitude() const = 0;
  // Columns [x0, x0 + count) of row v into luma, cb and cr.
  virtual void Make(int v, int x0, int count, uint16_t* luma, int16_t* cb, int16_t* cr) const = 0;
};

// The rows of several passes (or steps) of which none reads another's outputs, for one loop of runs over
// the pool: each pass's rows cut into runs of `runRows`, the passes in the order they are added. The runs
// go out one at a time to the workers, or all on the calling thread when the passes hold fewer than
// kPoolSamples samples in all.
class RunsOfPasses {
 public:
  struct Run {
    size_t pass;
    int first, end;
  };

  explicit RunsOfPasses(int runRows) : runRows_(runRows) {}

  // The rows of pass `pass`, `height` rows of `width` samples.
  void Add(size_t pass, int width, int height) {
    samples_ += size_t(width) * size_t(height);
    for (int y = 0; y < height; y += runRows_) runs_.push_back({pass, y, std::min(y + runRows_, height)});
  }

  bool empty() const { return runs_.empty(); }
  int count() const { return int(runs_.size()); }
  const Run& operator[](int k) const { return runs_[size_t(k)]; }
  // The runs by their index in the order added.
  SharedRuns Shared() const { return {0, count(), samples_ < kPoolSamples ? count() : 1}; }

 private:
  int runRows_;
  std::vector<Run> runs_;
  size_t samples_ = 0;
};

// a where d2 is 0, b where d1 is 0, a weighing d1 / (d1 + d2) in between; distances of 0 and 0 count as
// 1 and 1. Inputs past either knot clamp to its end (negative distances count as 0).
inline int32_t BlendQ12(int32_t a, int32_t b, int64_t d1, int64_t d2) {
  d1 = std::max<int64_t>(d1, 0);
  d2 = std::max<int64_t>(d2, 0);
  if (d1 + d2 == 0) d1 = d2 = 1;
  if (d1 == 0) return b;
  if (d2 == 0) return a;
  while (d1 > 262144) {
    d1 >>= 2;
    d2 >>= 2;
  }
  const int64_t t = d1 * 4096 / (d1 + d2);
  return static_cast<int32_t>((t * a + (4096 - t) * b) / 4096);
}

// The ramp of `value` from `atLow` (at or below knot lo) to `atHigh` (at or above knot hi).
inline int32_t Ramp(int64_t value, int64_t lo, int64_t hi, int32_t atLow, int32_t atHigh) {
  if (value <= lo) return atLow;
  if (value >= hi) return atHigh;
  return BlendQ12(atLow, atHigh, hi - value, value - lo);
}

// 1024 sin and cos of whole degrees from a 91-entry quarter table; below -360 both answer -1.
int32_t SinDeg1024(int32_t degrees);
int32_t CosDeg1024(int32_t degrees);
int32_t TanDeg1024(int32_t degrees);

}  // namespace xel::facerelighting
