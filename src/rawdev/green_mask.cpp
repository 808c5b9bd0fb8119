// The green mismatch mask: cells whose two greens disagree throughout their neighbourhood.
#include <cstdlib>

#include "core/row_bands.h"
#include "rawdev/green_modes.h"

namespace xel::rawdev {
namespace {

// G2 as the packed plane it is read from: a column one past the end is the next row's first sample,
// rows below the image are 0.
int32_t SecondGreen(PlaneView<const int16_t> g2, size_t x, size_t y) {
  if (x >= g2.width()) x -= g2.width(), ++y;
  return y < g2.height() ? g2.row(y)[x] : 0;
}

bool GreensDisagree(PlaneView<const int16_t> g1, PlaneView<const int16_t> g2, int16_t threshold, size_t x, size_t y) {
  for (size_t wy = y - 3; wy <= y + 3; ++wy)
    for (size_t wx = x - 3; wx <= x + 3; ++wx) {
      const int32_t difference = g1.row(wy)[wx] - SecondGreen(g2, wx + 1, wy + 1);
      if (static_cast<int16_t>(std::abs(difference)) <= threshold) return false;
    }
  return true;
}

}  // namespace

void BuildGreenMismatchRows(const GreenMismatchInputs& in, PlaneView<uint8_t> rows, size_t firstPair, size_t endPair) {
  const size_t width = rows.width();
  for (size_t pair = firstPair; pair < endPair; ++pair) {
    const size_t y = 2 * pair;
    uint8_t *top = rows.row(y - 2 * firstPair), *bottom = rows.row(y + 1 - 2 * firstPair);
    for (size_t x = 2; x + 3 < width; x += 2) {
      const uint8_t value = x >= 4 && pair >= 2 && GreensDisagree(in.g1, in.g2, in.threshold, x, y) ? 1 : 0;
      top[x] = top[x + 1] = bottom[x] = bottom[x + 1] = value;
    }
    if (in.vectorRoundings && pair >= 2 && width >= 3)
      for (uint8_t* row : {top, bottom}) row[width - 3] = row[width - 2] = 0;
  }
}

void BuildGreenMismatchMask(PlaneView<const int16_t> g1, PlaneView<const int16_t> g2, int16_t threshold,
                            PlaneView<uint8_t> mask, CancelWord cancel, bool vectorRoundings) {
  if (cancel.IsSet()) return;
  const GreenMismatchInputs in{g1, g2, threshold, vectorRoundings};
  ParallelRows(static_cast<int>(mask.height() / 2), 3, 0, [&](const RowBandJob& band) {
    for (size_t pair = band.firstRow; pair <= band.lastRow; ++pair) {
      if (cancel.IsSet()) return;
      BuildGreenMismatchRows(in, mask.crop(0, 2 * pair, mask.width(), 2), pair, pair + 1);
    }
  });
}

}  // namespace xel::rawdev
