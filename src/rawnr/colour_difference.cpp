// The first stage of every level: a green reference and the two colour differences R - G and B - G.
// The full-size level takes the green along the local edge, the middle levels blend the difference
// against the green average with the one against the nearer green where the two greens disagree, and the
// coarsest level takes the green average alone. All three are point operations; the first two run in
// lanes.
#include <algorithm>
#include <optional>

#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/green_mask.h"
#include "rawnr/greens.h"
#include "rawnr/level_stages.h"
#include "rawnr/smooth_rows.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

// The mismatch weight of the middle levels (0..256) from the two greens; the constants are the
// level's built-in control values.
constexpr int32_t kLevelShift = 4;
constexpr int32_t kMismatchShift = 4;  // twice the halved shift 2
constexpr int32_t kWeightOffset = 20;
constexpr int32_t kWeightGain = 15;
constexpr int32_t kWeightShift = 1;  // 3 minus the selector 2

template <class V>
[[gnu::always_inline]] inline V MismatchWeight(V g1, V g2) {
  const V level = Max(g1, g2) >> kLevelShift;
  const V bucket = 0 - (Mask(level > 8) + Mask(level > 16) + Mask(level > 32) + Mask(level > 64) + Mask(level > 128) +
                        Mask(level > 256) + Mask(level > 512));
  const V normaliser = ClampLanes<V>(256 - ((level * 32) >> bucket), 0, 127) + 128;
  const V mismatch =
      ClampLanes<V>(((lanes::OnesMagnitude<V>(g1 - g2) >> kMismatchShift) * normaliser) >> bucket, 0, 255);
  return ClampLanes<V>(((mismatch - kWeightOffset) * kWeightGain * 4) >> kWeightShift, 0, 256);
}

// The four samples of one row of a level's planes.
struct SiteRows {
  const int16_t *r, *g1, *g2, *b;
};
SiteRows RowsAt(const ConstBayerPlanes& in, int y) { return {in.r.row(y), in.g1.row(y), in.g2.row(y), in.b.row(y)}; }

// One row of the directional difference; `directions` is the row of the direction map, `pe` that of the
// green average. Eight columns at a time in 32-bit lanes, the last one at a time (the plain form); each
// column reads only its own samples, so the outputs may be written over the inputs.
void ColorDiffRow(const SiteRows& in, const int16_t* pe, const int16_t* directions, int w, int16_t* oR, int16_t* oB) {
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V r = LoadWide<V>(in.r + x), g1 = LoadWide<V>(in.g1 + x), g2 = LoadWide<V>(in.g2 + x),
            b = LoadWide<V>(in.b + x);
    const V e = LoadWide<V>(pe + x);
    const V vertical = Mask(LoadWide<V>(directions + x) < 0);
    const V dr = r - Select<V>(vertical, g1, g2);
    const V db = b - Select<V>(vertical, g2, g1);
    const V alongEdge = Mask(lanes::OnesMagnitude<V>(dr) + lanes::OnesMagnitude<V>(db) <
                             lanes::OnesMagnitude<V>(r - e) + lanes::OnesMagnitude<V>(b - e));
    StoreNarrow(oR + x, Select<V>(alongEdge, dr, r - NearerGreen<V>(r, g1, g2, e)));
    StoreNarrow(oB + x, Select<V>(alongEdge, db, b - NearerGreen<V>(b, g1, g2, e)));
  });
}

// The gradient direction map's rows 2k and 2k + 1 of `steering`: 0 on the outer rows and on the last row
// of an odd height.
void DirectionPair(const ConstBayerPlanes& steering, int k, int w, int16_t* directions) {
  const int pairs = static_cast<int>(steering.r.height()) / 2;
  if (k >= 1 && k < pairs - 1)
    GradientDirectionPair(steering, k, w, directions, directions + w);
  else
    std::fill(directions, directions + 2 * static_cast<size_t>(w), int16_t{0});
}

// One row of the middle levels' blended differences and green average, eight columns at a time in 32-bit
// lanes, the last one at a time.
[[gnu::always_inline]] inline void BlendedDiffRow(const SiteRows& in, int w, int16_t* oG, int16_t* oR, int16_t* oB) {
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V r = LoadWide<V>(in.r + x), g1 = LoadWide<V>(in.g1 + x), g2 = LoadWide<V>(in.g2 + x),
            b = LoadWide<V>(in.b + x);
    const V weight = MismatchWeight<V>(g1, g2);
    const V a = (g1 + g2) / 2;
    const V nr = NearerGreen<V>(r, g1, g2, a);
    const V nb = NearerGreen<V>(b, g1, g2, a);
    StoreNarrow(oG + x, a);
    StoreNarrow(oR + x, ((r - a) * (256 - weight) + (r - nr) * weight) >> 8);
    StoreNarrow(oB + x, ((b - nb) * weight + (b - a) * (256 - weight)) >> 8);
  });
}

}  // namespace

bool ColorDiffByDirection(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions, View16 outR,
                          View16 outB, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, cancel, [&](int y) {
        ColorDiffRow(RowsAt(in, y), greenAverage.row(y), directions.row(y), w, outR.row(y), outB.row(y));
      }));
  return !cancel.IsSet();
}

bool ColorDiffAlongGradients(const ConstBayerPlanes& in, const ConstBayerPlanes& steering,
                             const SteeredDifferences& out, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  const int h = static_cast<int>(in.r.height());
  const bool keepAverage = !out.greenAverage.empty();
  const bool masks = !out.mask.empty() && w > 0 && h > 0;
  std::optional<GreenMaskRows> maskRows;
  if (masks) {
    maskRows.emplace(*out.record, w);
    std::memset(out.mask.row(0), 0, w);
    std::memset(out.mask.row(h - 1), 0, w);
  }
  // Each thread's rows of a pair's directions, of the green average when that is not kept, and of the mask's
  // flags when it is made, made once for every run it takes.
  struct PairScratch {
    Buffer<int16_t> directions, average;
    std::optional<GreenMaskScratch> mask;
  };
  const auto makeScratch = [&] {
    PairScratch scratch{AllocateBuffer<int16_t>(2 * static_cast<size_t>(w)),
                        keepAverage ? Buffer<int16_t>() : AllocateBuffer<int16_t>(w),
                        {}};
    if (masks) scratch.mask.emplace(in.r.width());
    return scratch;
  };
  const SharedRuns runs = LevelRuns(0, (h + 1) / 2, in.r.width() * 2);
  ForEachRunVectorised(runs, makeScratch, [&](PairScratch& scratch, int first, int end) {
    int16_t* const directions = scratch.directions.get();
    const RowRing<uint8_t> flags = masks ? scratch.mask->flags(in.r.height()) : RowRing<uint8_t>();
    int32_t* const thresholds = masks ? scratch.mask->thresholds.get() : nullptr;
    if (masks) maskRows->StartRows(steering.g1, steering.g2, 2 * first, flags, thresholds);
    for (int k = first; k < end; ++k) {
      if (cancel.IsSet()) return;
      DirectionPair(steering, k, w, directions);
      for (int y = 2 * k; y < std::min(2 * k + 2, h); ++y) {
        int16_t* const average = keepAverage ? out.greenAverage.row(y) : scratch.average.get();
        AverageRow(steering.g1.row(y), steering.g2.row(y), w, average);
        ColorDiffRow(RowsAt(in, y), average, directions + static_cast<size_t>(y - 2 * k) * w, w, out.r.row(y),
                     out.b.row(y));
        if (masks) maskRows->MarkRow(steering.g1, steering.g2, y, flags, thresholds, out.mask);
      }
    }
  });
  return !cancel.IsSet();
}

bool SmoothedColorDiffAndGreenMask(const CnrRecord& record, const ConstBayerPlanes& reference,
                                   const SmoothedDifferences& out, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(reference.r.width());
  const int h = static_cast<int>(reference.r.height());
  if (w == 0 || h == 0) return true;
  const GreenMaskRows maskRows(record, w);
  const PlaneView<uint8_t> mask = out.mask;
  std::memset(mask.row(0), 0, w);
  std::memset(mask.row(h - 1), 0, w);
  const bool keepAverage = !out.greenAverage.empty();
  // Each thread's scratch, made once for every run it takes: rings of the smoothed greens of three rows, the
  // mask's ring of flags and row of thresholds, row y's smoothed red and blue, its green average when that is
  // not kept, and a pair's directions. A run writes every row of it before reading it, so nothing carries
  // from one run to the next.
  const size_t n = static_cast<size_t>(w);
  struct SmoothedScratch {
    Buffer<int16_t> directions, average, red, blue, greens1, greens2;
    Buffer<int32_t> column;
    GreenMaskScratch mask;
  };
  const auto makeScratch = [n, keepAverage] {
    const auto rows16 = [](size_t count) { return AllocateBuffer<int16_t>(count); };
    return SmoothedScratch{rows16(2 * n),
                           keepAverage ? Buffer<int16_t>() : rows16(n),
                           rows16(n),
                           rows16(n),
                           rows16(3 * n),
                           rows16(3 * n),
                           AllocateBuffer<int32_t>(n),
                           GreenMaskScratch(n)};
  };
  const SharedRuns runs = LevelRuns(0, (h + 1) / 2, reference.r.width() * 2);
  ForEachRunVectorised(runs, makeScratch, [&](SmoothedScratch& scratch, int first, int end) {
    int16_t* const directions = scratch.directions.get();
    int16_t *const red = scratch.red.get(), *const blue = scratch.blue.get();
    int32_t *const column = scratch.column.get(), *const thresholds = scratch.mask.thresholds.get();
    const size_t height = static_cast<size_t>(h);
    const RowRing<int16_t> greens1(scratch.greens1.get(), n, height, 3), greens2(scratch.greens2.get(), n, height, 3);
    const RowRing<uint8_t> flags = scratch.mask.flags(height);
    const auto smoothGreens = [&](int y) {
      if (y < 0 || y >= h) return;
      const auto row = static_cast<size_t>(y);
      SmoothRow3x3(reference.g1, y, column, greens1.row(row));
      SmoothRow3x3(reference.g2, y, column, greens2.row(row));
    };
    const int top = 2 * first;
    for (int y = top - 2; y <= top; ++y) smoothGreens(y);
    maskRows.StartRows(greens1, greens2, top, flags, thresholds);
    for (int k = first; k < end; ++k) {
      if (cancel.IsSet()) return;
      DirectionPair(reference, k, w, directions);
      for (int y = 2 * k; y < std::min(2 * k + 2, h); ++y) {
        // Row y + 1 takes the slot of row y - 2, which nothing reads any more.
        smoothGreens(y + 1);
        SmoothRow3x3(reference.r, y, column, red);
        SmoothRow3x3(reference.b, y, column, blue);
        int16_t* const average = keepAverage ? out.greenAverage.row(y) : scratch.average.get();
        AverageRow(reference.g1.row(y), reference.g2.row(y), w, average);
        const auto row = static_cast<size_t>(y);
        const SiteRows smoothed{red, greens1.row(row), greens2.row(row), blue};
        ColorDiffRow(smoothed, average, directions + static_cast<size_t>(y - 2 * k) * n, w, out.r.row(y), out.b.row(y));
        maskRows.MarkRow(greens1, greens2, y, flags, thresholds, mask);
      }
    }
  });
  return !cancel.IsSet();
}

bool ColorDiffBlended(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  static_cast<void>(ForEachRowVectorised(
      PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, cancel,
      [&](int y) { BlendedDiffRow(RowsAt(in, y), w, outGreen.row(y), outR.row(y), outB.row(y)); }));
  return !cancel.IsSet();
}

bool ColorDiffBlendedAndGreenMask(const CnrRecord& record, const ConstBayerPlanes& in, View16 outGreen, View16 outR,
                                  View16 outB, PlaneView<uint8_t> mask, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  const int h = static_cast<int>(in.r.height());
  if (w == 0 || h == 0) return true;
  const GreenMaskRows maskRows(record, w);
  std::memset(mask.row(0), 0, w);
  std::memset(mask.row(h - 1), 0, w);
  const auto makeScratch = [&] { return GreenMaskScratch(in.r.width()); };
  ForEachRunVectorised(LevelRuns(0, h, in.r.width()), makeScratch, [&](GreenMaskScratch& scratch, int first, int end) {
    maskRows.MarkRows(in.g1, in.g2, first, end, scratch.flags(in.r.height()), scratch.thresholds.get(), mask, cancel,
                      [&](int y) { BlendedDiffRow(RowsAt(in, y), w, outGreen.row(y), outR.row(y), outB.row(y)); });
  });
  return !cancel.IsSet();
}

bool ColorDiffSimple(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel) {
  return ForEachSample(in, cancel, [&](int y, int x) {
    const int32_t a = (in.g1.row(y)[x] + in.g2.row(y)[x]) / 2;
    outGreen.row(y)[x] = static_cast<int16_t>(a);
    outR.row(y)[x] = static_cast<int16_t>(in.r.row(y)[x] - a);
    outB.row(y)[x] = static_cast<int16_t>(in.b.row(y)[x] - a);
  });
}

}  // namespace xel::rawnr
