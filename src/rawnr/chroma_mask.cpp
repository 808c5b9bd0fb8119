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
  std::memset(mask.row(0), 0, w);
  std::memset(mask.row(h - 1), 0, w);
  // The ring of flags and the row of thresholds are each thread's, made once for every run it takes.
  struct RingScratch {
    Buffer<uint8_t> ring;
    Buffer<int32_t> threshold;
  };
  const auto makeScratch = [w] {
    return RingScratch{AllocateBuffer<uint8_t>(3 * static_cast<size_t>(w)), AllocateBuffer<int32_t>(w)};
  };
  ForEachRunVectorised(LevelRuns(1, h - 1, g1.width()), makeScratch, [&](RingScratch& scratch, int first, int end) {
    rows.MarkRows(g1, g2, first, end, scratch.ring.get(), scratch.threshold.get(), mask, cancel, [](int) {});
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
