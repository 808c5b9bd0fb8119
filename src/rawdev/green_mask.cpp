// The green mismatch mask: cells whose two greens disagree throughout their neighbourhood.
//
// A cell is marked when no G1 sample of its 7 x 7 window agrees with the G2 sample diagonally below and
// right of it. Each row's agreement flags are made once (sixteen columns at a time) and kept while the
// windows of four row pairs hold the row; a row pair joins the seven window rows' flags into one flag a
// column, then along the row the flags of the seven columns around each cell, eight cells at a time from
// the flags taken two columns to a 32-bit word. Every pair of a window is tested; the flags are those of
// a test that stops at the first pair that agrees.
#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/row_bands.h"
#include "rawdev/green_modes.h"

namespace xel::rawdev {
namespace {

using lanes::I16x16;
using lanes::I32x8;

// G2 one column past the end of row y, as the packed picture it is read from holds it: the next row's
// first sample, 0 below the image.
int32_t SecondGreenPastEnd(const GreenMismatchInputs& in, size_t y) {
  const PlaneView<const int16_t> first = in.pictureFirstColumn.empty() ? in.g2 : in.pictureFirstColumn;
  return y + 1 < first.height() ? first.row(y + 1)[0] : 0;
}

// |a - b| taken to 16 bits, as a cast of the 32-bit magnitude gives it: the larger less the smaller,
// wrapping, in lanes.
template <class V>
[[gnu::always_inline]] inline V Spread(V a, V b) {
  if constexpr (std::is_same_v<V, int16_t>)
    return static_cast<int16_t>(std::abs(a - b));
  else
    return lanes::WrapSub16(lanes::Max(a, b), lanes::Min(a, b));
}

// For every column c of [1, W - 1]: all ones where the G1 sample of row wy agrees with its G2 neighbour
// within the threshold, else 0.
void AgreeingColumns(const GreenMismatchInputs& in, size_t wy, size_t width, int16_t* agrees) {
  const int16_t* first = in.g1.row(wy);
  const int16_t* second = wy + 1 < in.g2.height() ? in.g2.row(wy + 1) + 1 : nullptr;
  lanes::For16(1, static_cast<int>(width) - 1, [&]<class V>(int x, lanes::Lane<V>) {
    const V g2 = second != nullptr ? lanes::Load<V>(second + x) : V{};
    lanes::Store(agrees + x,
                 static_cast<V>(lanes::Mask(Spread(lanes::Load<V>(first + x), g2) <= lanes::Splat<V>(in.threshold))));
  });
  const size_t last = width - 1;
  const int32_t spread = static_cast<int16_t>(std::abs(first[last] - SecondGreenPastEnd(in, wy + 1)));
  agrees[last] = spread <= in.threshold ? int16_t{-1} : int16_t{0};
}

// The rows' agreement flags of the window rows y - 3 .. y + 3 of a row pair, joined into one flag a
// column. Each row's flags are made once, into a ring of eight rows, and serve the four pairs whose
// windows hold the row.
class WindowRows {
 public:
  explicit WindowRows(size_t width) : width_(width), flags_(kSlots * width) {}

  // All ones where some G1 sample of column c in rows y - 3 .. y + 3 agrees with its G2 neighbour.
  [[gnu::always_inline]] void Join(const GreenMismatchInputs& in, size_t y, int16_t* agrees) {
    std::fill(agrees, agrees + width_, int16_t{0});
    for (size_t wy = y - 3; wy <= y + 3; ++wy) {
      int16_t* row = flags_.data() + (wy % kSlots) * width_;
      if (held_[wy % kSlots] != wy) {
        AgreeingColumns(in, wy, width_, row);
        held_[wy % kSlots] = wy;
      }
      lanes::For16(1, static_cast<int>(width_), [&]<class V>(int x, lanes::Lane<V>) {
        lanes::Store(agrees + x, static_cast<V>(lanes::Load<V>(agrees + x) | lanes::Load<V>(row + x)));
      });
    }
  }

 private:
  static constexpr size_t kSlots = 8;
  size_t width_;
  std::vector<int16_t> flags_;
  size_t held_[kSlots] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

// The flags of cells x, x + 2, ... (x even, 4 <= x <= W - 4) from the column flags: a cell is marked when
// none of columns x - 3 .. x + 3 agrees. Word k of the flags holds columns 2k (low half) and 2k + 1, so
// the window is words x / 2 - 1 .. x / 2 + 1 and the high half of word x / 2 - 2.
template <class V>
[[gnu::always_inline]] inline V CellsMarked(const int16_t* agrees, size_t x) {
  const V outer = lanes::Load<V>(agrees + x - 4) & lanes::Splat<V>(static_cast<int32_t>(0xffff0000u));
  const V joined = outer | lanes::Load<V>(agrees + x - 2) | lanes::Load<V>(agrees + x) | lanes::Load<V>(agrees + x + 2);
  return static_cast<V>(lanes::Mask(joined == V{}));
}

void MarkCells(const int16_t* agrees, size_t width, uint8_t* top, uint8_t* bottom) {
  using Bytes = int8_t __attribute__((vector_size(16)));
  size_t x = 4;
  for (; x + 14 + 3 < width; x += 16) {
    // Each cell's flag stands in both halves of its word: as 16-bit lanes, one for each of its columns.
    const I16x16 columns = reinterpret_cast<I16x16>(CellsMarked<I32x8>(agrees, x)) & lanes::Splat<I16x16>(1);
    const Bytes bytes = __builtin_convertvector(columns, Bytes);
    lanes::Store(top + x, bytes);
    lanes::Store(bottom + x, bytes);
  }
  for (; x + 3 < width; x += 2) {
    const uint8_t value = CellsMarked<int32_t>(agrees, x) != 0 ? 1 : 0;
    top[x] = top[x + 1] = bottom[x] = bottom[x + 1] = value;
  }
}

void MismatchRows(const GreenMismatchInputs& in, PlaneView<uint8_t> rows, size_t firstPair, size_t endPair) {
  const size_t width = rows.width();
  std::vector<int16_t> agrees(width);
  WindowRows window(width);
  for (size_t pair = firstPair; pair < endPair; ++pair) {
    const size_t y = 2 * pair;
    uint8_t *top = rows.row(y - 2 * firstPair), *bottom = rows.row(y + 1 - 2 * firstPair);
    // Columns 2 and 3, and every cell of the first pair, are not tested.
    for (size_t x = 2; x + 3 < width; x += 2)
      if (x < 4 || pair < 2) top[x] = top[x + 1] = bottom[x] = bottom[x + 1] = 0;
    if (pair < 2) continue;
    // The first tested cell, 4, reads columns 1 .. 7: a narrower row has none.
    if (width >= 8) {
      window.Join(in, y, agrees.data());
      MarkCells(agrees.data(), width, top, bottom);
    }
    if (in.vectorRoundings && width >= 3)
      for (uint8_t* row : {top, bottom}) row[width - 3] = row[width - 2] = 0;
  }
}

}  // namespace

void BuildGreenMismatchRows(const GreenMismatchInputs& in, PlaneView<uint8_t> rows, size_t firstPair, size_t endPair) {
  Vectorised([&] { MismatchRows(in, rows, firstPair, endPair); });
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
