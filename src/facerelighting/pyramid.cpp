// The pyramid of guides: luma and chroma at six levels, each made from the one above by a prefiltered
// downscale (by two, and by three for the last). A level that does not divide evenly is first padded by
// repeating its last column and row. Level 0, the picture's own, is not held: the halving to level 1
// makes its rows as it reads them.
#include "core/thread_pool.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"

namespace xel::facerelighting {
namespace {

int CeilDiv(int a, int b) { return (a + b - 1) / b; }
int EvenCeil(int width, int n) {
  const int e = CeilDiv(width, n);
  return e + (e % 2) + (width % 2);
}

// Row y of a plane of width x height padded by dx columns and, through the rows past its last, dy rows.
template <class T>
void PadRow(const Plane<T>& plane, int width, int height, int dx, int y, Plane<T>& out) {
  const T* in = plane.row(std::min(y, height - 1));
  T* row = out.row(y);
  std::copy_n(in, width, row);
  std::fill_n(row + width, dx, in[width - 1]);
}

}  // namespace

std::array<LevelSize, 6> ComputePyramidLevelSizes(int width, int height) {
  return {{{width, height},
           {width / 2, height / 2},
           {width / 4, height / 4},
           {EvenCeil(width, 8), CeilDiv(height, 8)},
           {EvenCeil(width, 16), CeilDiv(height, 16)},
           {EvenCeil(width, 48), CeilDiv(height, 48)}}};
}

FaceSet PadFaceSet(const FaceSet& set, int dx, int dy) {
  // Every sample is written, so the planes are not cleared first.
  FaceSet out = AllocateFaceSet(set.width + dx, set.height + dy, set.hasChroma());
  ParallelFor(0, out.height, [&](int y) {
    PadRow(set.p0, set.width, set.height, dx, y, out.p0);
    if (!set.hasChroma()) return;
    PadRow(set.p1, set.width, set.height, dx, y, out.p1);
    PadRow(set.p2, set.width, set.height, dx, y, out.p2);
  });
  return out;
}

namespace {

// Levels from..5, each from the level above, which the pyramid holds.
void BuildLevels(const std::array<LevelSize, 6>& sizes, int from, std::array<FaceSet, 6>& pyramid) {
  for (int k = from; k < 6; ++k) {
    const int f = k == 5 ? 3 : 2;
    const int dx = std::max(0, f * sizes[k].width - sizes[k - 1].width);
    const int dy = std::max(0, f * sizes[k].height - sizes[k - 1].height);
    if (dx < 1 && dy < 1) {
      pyramid[k] = DownscaleFaceSet(pyramid[k - 1], sizes[k].width, sizes[k].height);
    } else {
      const FaceSet padded = PadFaceSet(pyramid[k - 1], dx, dy);
      pyramid[k] = DownscaleFaceSet(padded, sizes[k].width, sizes[k].height);
    }
  }
}

}  // namespace

std::array<FaceSet, 6> BuildFacePyramid(FaceSet level0) {
  const auto sizes = ComputePyramidLevelSizes(level0.width, level0.height);
  std::array<FaceSet, 6> pyramid;
  pyramid[0] = std::move(level0);
  BuildLevels(sizes, 1, pyramid);
  return pyramid;
}

// Level 1 is never padded: half of level 0, rounded down, never asks for a row or column past it.
std::array<FaceSet, 6> BuildFacePyramid(const SetRows& level0) {
  const auto sizes = ComputePyramidLevelSizes(level0.width(), level0.height());
  std::array<FaceSet, 6> pyramid;
  pyramid[1] = DownscaleFaceSet(level0, sizes[1].width, sizes[1].height);
  BuildLevels(sizes, 2, pyramid);
  return pyramid;
}

}  // namespace xel::facerelighting
