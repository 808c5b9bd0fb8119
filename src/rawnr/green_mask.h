// The rows of the green difference mask, for the whole-plane mask and for the stages that make it from
// greens they work out a few rows at a time. Where the sensor's two greens step in opposite directions by
// more than a level-dependent threshold, horizontally or vertically, a site is flagged; a site is marked
// when more flags than a limit lie in its 3 x 3 block and the area is bright enough.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/stop.h"
#include "rawnr/kernels.h"
#include "rawnr/rawnr.h"

namespace xel::rawnr {

// A thread's scratch for the mask's row steps (StartRows, MarkRow and MarkRows), made once for every run it
// takes: a ring of the flags of three rows and a row of thresholds.
struct GreenMaskScratch {
  explicit GreenMaskScratch(size_t width)
      : width(width), flagRows(AllocateBuffer<uint8_t>(3 * width)), thresholds(AllocateBuffer<int32_t>(width)) {}
  RowRing<uint8_t> flags(size_t height) const { return RowRing<uint8_t>(flagRows.get(), width, height, 3); }

  size_t width;
  Buffer<uint8_t> flagRows;
  Buffer<int32_t> thresholds;
};

class GreenMaskRows {
 public:
  GreenMaskRows(const CnrRecord& record, int width) : record_(record), width_(width) {
    // The curve's values and the gain are host words: their products wrap as 32-bit words.
    FillCurve(threshold_.get(), kMismatchCurve, record.greenSplitCurve.slope, record.greenSplitCurve.knee,
              [&](int32_t v) { return WrapMul(v, record.greenSplitCurveGain) >> 7; });
  }

  // The flags of a row (none in the last column) from the two greens of that row and of the row above,
  // eight columns at a time in 32-bit lanes: the threshold's index in lanes, its look-up one sample at a
  // time, then the tests. `thresholds` is scratch of the row's width.
  [[gnu::always_inline]] void Flags(const int16_t* g1, const int16_t* g2, const int16_t* g1Up, const int16_t* g2Up,
                                    uint8_t* flags, int32_t* thresholds) const {
    using namespace lanes;
    const int w = width_;
    For32(0, w - 1, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      Store(thresholds + x, ClampLanes((LoadWide<V>(g1 + x) + LoadWide<V>(g2 + x)) / 2, 0, 16383));
    });
    const int32_t* table = threshold_.get();
#pragma GCC unroll 4
    for (int x = 0; x < w - 1; ++x) thresholds[x] = table[thresholds[x]];
    For32(0, w - 1, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const V ax = LoadWide<V>(g1 + x), bx = LoadWide<V>(g2 + x);
      const V dh1 = ax - LoadWide<V>(g1 + x + 1), dh2 = bx - LoadWide<V>(g2 + x + 1);
      const V dv1 = ax - LoadWide<V>(g1Up + x), dv2 = bx - LoadWide<V>(g2Up + x);
      const V t = Load<V>(thresholds + x);
      const V u = -t - 1;
      const V flagged = (Mask(dh1 > t) & Mask(dh2 < u)) | (Mask(dh1 < u) & Mask(dh2 > t)) |
                        (Mask(dv1 > t) & Mask(dv2 < u)) | (Mask(dv1 < u) & Mask(dv2 > t));
      StoreBytes(flags + x, -flagged);
    });
    flags[w - 1] = 0;
  }
  // A row without flags: the first and last rows of the plane.
  void NoFlags(uint8_t* flags) const { std::memset(flags, 0, width_); }
  // Row y's flags into its slot of the ring: they read the greens of rows y - 1 and y, and the first and last
  // rows have none. Row -1's would be read by no row. The greens g1 and g2 (here and below) are planes, or
  // rings of rows that hold those rows when they are read.
  template <class Greens>
  [[gnu::always_inline]] void FlagRow(const Greens& g1, const Greens& g2, int y, RowRing<uint8_t> flags,
                                      int32_t* thresholds) const {
    if (y < 0) return;
    const auto row = static_cast<size_t>(y);
    uint8_t* const f = flags.row(row);
    if (y == 0 || y >= static_cast<int>(g1.height()) - 1)
      NoFlags(f);
    else
      Flags(g1.row(row), g2.row(row), g1.row(row - 1), g2.row(row - 1), f, thresholds);
  }

  // Rows [first, end) of the mask of the greens g1 and g2, whose rows 0 and height - 1 have none (the caller
  // clears them): `flags` keeps the flags of three rows and `thresholds` is a row of scratch. The run works out
  // the flags of the row above its first again rather than share them with the run above. `alongside(y)` runs
  // first at each row, for a pass that reads the same rows; the run stops before a row when the cancel word
  // is set.
  template <class Greens, class Alongside>
  [[gnu::always_inline]] void MarkRows(const Greens& g1, const Greens& g2, int first, int end, RowRing<uint8_t> flags,
                                       int32_t* thresholds, PlaneView<uint8_t> mask, const CancelWord& cancel,
                                       Alongside&& alongside) const {
    StartRows(g1, g2, first, flags, thresholds);
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      alongside(y);
      MarkRow(g1, g2, y, flags, thresholds, mask);
    }
  }
  // The same a row at a time, for a pass whose rows come in steps of its own: StartRows before a run's
  // first row, then MarkRow at each of its rows in order. Greens kept in rings hold rows first - 2 .. first
  // for StartRows and rows y - 1 .. y + 1 for MarkRow at row y.
  template <class Greens>
  [[gnu::always_inline]] void StartRows(const Greens& g1, const Greens& g2, int first, RowRing<uint8_t> flags,
                                        int32_t* thresholds) const {
    FlagRow(g1, g2, first - 1, flags, thresholds);
    FlagRow(g1, g2, first, flags, thresholds);
  }
  template <class Greens>
  [[gnu::always_inline]] void MarkRow(const Greens& g1, const Greens& g2, int y, RowRing<uint8_t> flags,
                                      int32_t* thresholds, PlaneView<uint8_t> mask) const {
    const int w = width_, h = static_cast<int>(g1.height());
    // Row y + 1 takes the slot of row y - 2, which nothing reads any more.
    FlagRow(g1, g2, y + 1, flags, thresholds);
    if (y < 1 || y >= h - 1) return;
    uint8_t* const m = mask.row(y);
    m[0] = m[w - 1] = 0;
    const auto row = [&](int v) { return flags.row(static_cast<size_t>(v)); };
    const auto at = static_cast<size_t>(y);
    Mark(row(y - 1), row(y), row(y + 1), g1.row(at), g2.row(at), m);
  }

  // Columns 1 .. w - 2 of a mask row from the flags of the rows above, at and below it and the row's greens.
  [[gnu::always_inline]] void Mark(const uint8_t* above, const uint8_t* at, const uint8_t* below, const int16_t* g1,
                                   const int16_t* g2, uint8_t* mask) const {
    using namespace lanes;
    const uint8_t* f[3] = {above, at, below};
    For32(1, width_ - 1, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      V count{};
      for (const uint8_t* row : f)
        count += LoadBytes<V>(row + x - 1) + LoadBytes<V>(row + x) + LoadBytes<V>(row + x + 1);
      const V level = (LoadWide<V>(g1 + x) + LoadWide<V>(g2 + x)) >> 1;
      StoreBytes(mask + x, -(Mask(count > record_.greenSplitCountLimit) & Mask(level > record_.greenSplitLevelLimit)));
    });
  }

 private:
  const CnrRecord& record_;
  int width_;
  Buffer<int32_t> threshold_ = AllocateBuffer<int32_t>(16384);
};

}  // namespace xel::rawnr
