// The green difference mask of a level's two green planes; the chroma blend reads it.
#include "core/memory.h"
#include "rawnr/green_mask.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {

bool BuildGreenDifferenceMask(const CnrRecord& rec, ConstView16 g1, ConstView16 g2, PlaneView<uint8_t> mask,
                              const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(g1.width());
  const int h = static_cast<int>(g1.height());
  if (w == 0 || h == 0) return true;
  const GreenMaskRows rows(rec, w);
  // No flags on the first and last rows; the mask is 0 there and in the first and last columns, so that
  // every sample of it is written.
  const auto flagRow = [&](int y, uint8_t* f, int32_t* threshold) {
    if (y <= 0 || y >= h - 1)
      rows.NoFlags(f);
    else
      rows.Flags(g1.row(y), g2.row(y), g1.row(y - 1), g2.row(y - 1), f, threshold);
  };
  std::memset(mask.row(0), 0, w);
  std::memset(mask.row(h - 1), 0, w);
  // Each run keeps the flags of three rows, working out the row below as it goes; a run's first two rows of
  // flags are worked out again rather than shared with the run above. The ring and the row of thresholds are
  // each thread's, made once for every run it takes.
  struct RingScratch {
    Buffer<uint8_t> ring;
    Buffer<int32_t> threshold;
  };
  const auto makeScratch = [w] {
    return RingScratch{AllocateBuffer<uint8_t>(3 * static_cast<size_t>(w)), AllocateBuffer<int32_t>(w)};
  };
  ForEachRunVectorised(LevelRuns(1, h - 1, g1.width()), makeScratch, [&](RingScratch& scratch, int first, int end) {
    uint8_t* const ring = scratch.ring.get();
    int32_t* const threshold = scratch.threshold.get();
    const auto flags = [&](int y) { return ring + static_cast<size_t>(y % 3) * w; };
    flagRow(first - 1, flags(first - 1), threshold);
    flagRow(first, flags(first), threshold);
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      flagRow(y + 1, flags(y + 1), threshold);
      mask.row(y)[0] = mask.row(y)[w - 1] = 0;
      rows.Mark(flags(y - 1), flags(y), flags(y + 1), g1.row(y), g2.row(y), mask.row(y));
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
