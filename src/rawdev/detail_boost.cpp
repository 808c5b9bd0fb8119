// The development's small plane stages, each row compiled also for AVX2.
#include "rawdev/detail_boost.h"

#include <algorithm>

#include "core/fixed_point.h"
#include "core/rows.h"

namespace xel::rawdev {
namespace {

// The last cell column of the pair-row stages: 2 + 2 k for k up to (width - margin) >> 1.
ptrdiff_t LastCell(size_t width, ptrdiff_t margin) {
  // With margin 5 and width 10, span is 5 and the last cell starts at column 6. It covers columns
  // 6 and 7, whose right neighbour, column 8, still lies inside the row.
  const ptrdiff_t span = static_cast<ptrdiff_t>(width) - margin;
  // A row too narrow for one cell gives -1, so loops that start at column 2 do not run.
  return span < 0 ? -1 : 2 + 2 * (span >> 1);
}

}  // namespace

void ClampPlanesToLimit(const BayerPlaneSet& planes, int32_t limit, CancelWord cancel) {
  if (cancel.IsSet()) return;
  // The row count comes from the red plane, so the other three must have at least as many rows.
  // The returned result is dropped: callers learn of a cancelled run from the cancel word.
  static_cast<void>(ForEachRowVectorised(BandRows{static_cast<int>(planes.r.height())}, cancel, [&](size_t y) {
    for (const auto& plane : {planes.r, planes.g1, planes.g2, planes.b}) {
      int16_t* row = plane.row(y);
      for (size_t x = 0; x < plane.width(); ++x)
        if (row[x] > limit) row[x] = static_cast<int16_t>(limit);
    }
  }));
}

void AverageGreenPlanes(PlaneView<const int16_t> g1, PlaneView<const int16_t> g2, PlaneView<int16_t> out,
                        CancelWord cancel) {
  if (cancel.IsSet()) return;
  static_cast<void>(ForEachRowVectorised(BandRows{static_cast<int>(out.height())}, cancel, [&](size_t y) {
    const int16_t *a = g1.row(y), *b = g2.row(y);
    int16_t* o = out.row(y);
    // The sum is formed as int and cannot overflow; the division drops the fraction toward zero,
    // so -3 gives -1.
    for (size_t x = 0; x < out.width(); ++x) o[x] = static_cast<int16_t>((a[x] + b[x]) / 2);
  }));
}

// The output must be a separate plane, since each estimate reads the unmodified samples of all
// eight neighbours.
void ComputeMosaicLuma(PlaneView<const int16_t> mosaic, PlaneView<int16_t> out, const LumaWeights& k,
                       CancelWord cancel) {
  if (cancel.IsSet() || mosaic.width() <= 4) return;
  const ptrdiff_t last = LastCell(mosaic.width(), 5);
  static_cast<void>(ForEachRowVectorised(BandRows{static_cast<int>(mosaic.height() / 2), 3}, cancel, [&](int pair) {
    const size_t y0 = 2 * static_cast<size_t>(pair);
    for (size_t y = y0; y <= y0 + 1; ++y) {
      const int16_t *up = mosaic.row(y - 1), *row = mosaic.row(y), *down = mosaic.row(y + 1);
      for (ptrdiff_t x0 = 2; x0 <= last; x0 += 2)
        for (ptrdiff_t x = x0; x <= x0 + 1; ++x) {
          const int32_t c = row[x];
          const int32_t h = (row[x - 1] + row[x + 1]) >> 1, v = (up[x] + down[x]) >> 1;
          const int32_t o = (row[x - 1] + row[x + 1] + up[x] + down[x]) >> 2;
          const int32_t e = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
          // The parities select the site's colour: k1 weights the colour of even rows and even
          // columns, k3 that of odd rows and odd columns, k2 the two greens.
          const bool evenRow = y % 2 == 0, evenColumn = x % 2 == 0;
          int32_t value;
          if (evenRow && evenColumn)
            value = e * k.k3 + o * k.k2 + c * k.k1;
          else if (evenRow)
            value = ((e + c) >> 1) * k.k2 + v * k.k3 + h * k.k1;
          else if (evenColumn)
            value = ((e + c) >> 1) * k.k2 + h * k.k3 + v * k.k1;
          else
            value = e * k.k1 + o * k.k2 + c * k.k3;
          // The default weights add up to 256, so a flat area of 1000 gives 256000 >> 8 = 1000.
          out.row(y)[x] = static_cast<int16_t>(value >> 8);
        }
    }
  }));
}

void SmoothMosaic(PlaneView<const int16_t> mosaic, PlaneView<int16_t> out, CancelWord cancel) {
  if (cancel.IsSet() || mosaic.width() <= 5) return;
  // Margin 6, one more than for the luma, because the kernel reaches x + 2: at width 10 the last
  // written column is 7, which reads column 9.
  const ptrdiff_t last = LastCell(mosaic.width(), 6);
  static_cast<void>(ForEachRowVectorised(BandRows{static_cast<int>(mosaic.height() / 2), 3}, cancel, [&](int pair) {
    const size_t y0 = 2 * static_cast<size_t>(pair);
    for (size_t y = y0; y <= y0 + 1; ++y) {
      const int16_t* row = mosaic.row(y);
      int16_t* o = out.row(y);
      // Samples two columns apart share a colour. A lone 800 among zeros becomes 600 and leaves
      // 100 on either side.
      for (ptrdiff_t x = 2; x <= last + 1; ++x) o[x] = static_cast<int16_t>((row[x - 2] + 6 * row[x] + row[x + 2]) / 8);
    }
  }));
}

std::vector<int32_t> BuildDetailGainTable(const DetailGainCurve& c) {
  struct Segment {
    int first, end, divisor;
  };
  constexpr Segment kSegments[5] = {{0, 64, 16}, {64, 128, 32}, {128, 256, 32}, {256, 512, 32}, {512, 1024, 64}};
  std::vector<int32_t> table(1024);
  const int shift = LimitShift(12 - c.shift);
  for (int s = 0; s < 5; ++s)
    for (int i = kSegments[s].first; i < kSegments[s].end; ++i) {
      // Each segment counts from its own first index and so starts exactly at its offset: slope 32
      // and offset 100 give 132 at index 96.
      const int32_t t = WrapAdd(WrapMul(c.slopes[s], i - kSegments[s].first) / kSegments[s].divisor, c.offsets[s]);
      table[static_cast<size_t>(i)] = WrapMul(std::clamp(t, 0, 2047), c.gain) >> shift;
    }
  return table;
}

void BoostMosaicDetail(const DetailBoostInputs& in, PlaneView<int16_t> out, CancelWord cancel) {
  // Without a table nothing is written, so the output keeps what the caller put there.
  if (cancel.IsSet() || out.width() <= 5 || in.gains == nullptr) return;
  const ptrdiff_t last = LastCell(out.width(), 6);
  // The mask keeps the shift count within 0 .. 31, where shifting an int is defined.
  const int lumaShift = (in.lumaShift + 1) & 31;
  static_cast<void>(ForEachRowVectorised(BandRows{static_cast<int>(out.height() / 2), 3}, cancel, [&](int pair) {
    const size_t y = 2 * static_cast<size_t>(pair);
    for (ptrdiff_t x = 2; x <= last; x += 2) {
      // The luma of the cell's even-row, even-column site sets one gain for all four sites. Luma
      // below black takes entry 0; the upper bound matches the table's 1024 entries.
      const int32_t index = std::clamp((in.luma.row(y)[x] - in.lumaBlack) >> lumaShift, 0, 1023);
      // Together with the division by 128 below, a table entry of 8192 adds the detail exactly
      // once.
      const int32_t gain = (*in.gains)[static_cast<size_t>(index)] >> 6;
      for (size_t sy = y; sy <= y + 1; ++sy)
        for (ptrdiff_t sx = x; sx <= x + 1; ++sx) {
          // Rows 2 and 3 read rows 0 and 1 of the smoothed plane, which SmoothMosaic leaves
          // unwritten; the caller must fill them beforehand, as BoostDetail does by starting from
          // a copy.
          const int32_t blur =
              (in.smoothed.row(sy - 2)[sx] + 6 * in.smoothed.row(sy)[sx] + in.smoothed.row(sy + 2)[sx]) / 8;
          // Division rather than a shift treats both signs alike: at gain 64, a detail of 1 or -1
          // adds nothing.
          const int32_t value = in.base.row(sy)[sx] + WrapMul(in.centre.row(sy)[sx] - blur, gain) / 128;
          out.row(sy)[sx] = std::max<int16_t>(static_cast<int16_t>(value), 0);
        }
    }
  }));
}

}  // namespace xel::rawdev
