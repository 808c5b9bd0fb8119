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
  const auto makeScratch = [&] { return GreenMaskScratch(g1.width()); };
  ForEachRunVectorised(LevelRuns(1, h - 1, g1.width()), makeScratch,
                       [&](GreenMaskScratch& scratch, int first, int end) {
                         rows.MarkRows(g1, g2, first, end, scratch.flags(g1.height()), scratch.thresholds.get(), mask,
                                       cancel, [](int) {});
                       });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
