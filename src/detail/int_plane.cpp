/*
 * Changes whole planes in place and moves the level beside the samples by the same constant or
 * shift. Cloning allocates a new plane, while copying fills one the caller already has. The
 * constant and the rounding shift run as serial loops; ShiftIntPlaneParallel goes through
 * MapSamples.
 */
#include "detail/int_plane.h"

namespace xel::detail {

LevelIntPlane CloneLevelIntPlane(const LevelIntPlane& from) { return {ClonePlane(from.samples.view()), from.offset}; }

void CopyLevelIntPlane(const LevelIntPlane& from, LevelIntPlane& to) {
  CopyPlane<int32_t>(from.samples.view(), to.samples.view());
  to.offset = from.offset;
}

void AddIntPlaneConst(LevelIntPlane& plane, int32_t c) {
  for (size_t y = 0; y < plane.samples.height(); ++y) {
    int32_t* row = plane.samples.row(y);
    for (size_t x = 0; x < plane.samples.width(); ++x) row[x] = WrapAdd(row[x], c);
  }
  plane.offset = WrapAdd(plane.offset, c);
}

LevelIntPlane& ShiftIntPlane(LevelIntPlane& plane, int32_t n) {
  const int32_t s = n < 0 ? LimitShift(WrapSub(0, n)) : 0;
  // No rounding term for a zero shift, where s - 1 would be a negative count. For n = -3 the term
  // is 4: a sample of 12 becomes 16 >> 3 = 2, while a level of 12 becomes 1.
  const int32_t half = s > 0 ? int32_t{1} << (s - 1) : 0;
  for (size_t y = 0; y < plane.samples.height(); ++y) {
    int32_t* row = plane.samples.row(y);
    for (size_t x = 0; x < plane.samples.width(); ++x)
      row[x] = n >= 0 ? WrapShiftLeft(row[x], n) : ShiftRight(WrapAdd(row[x], half), s);
  }
  plane.offset = ShiftBy(plane.offset, n);
  return plane;
}

void ShiftIntPlaneParallel(LevelIntPlane& plane, int32_t n) {
  // Input and output may be the same plane because each sample depends only on itself.
  MapSamples(
      plane.samples.view(), [n](int32_t v) { return ShiftBy(v, n); }, plane.samples.view());
  plane.offset = ShiftBy(plane.offset, n);
}

}  // namespace xel::detail
