// The first stage of every level: a green reference and the two colour differences R - G and B - G.
// The full-size level takes the green along the local edge, the middle levels blend the difference
// against the green average with the one against the nearer green where the two greens disagree, and the
// coarsest level takes the green average alone. All three are point operations; the first two run in
// lanes.
#include <algorithm>
#include <vector>

#include "core/lanes.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

// The green of the two nearer to v (a tie takes g2), or the average when that is nearer still.
template <class V>
[[gnu::always_inline]] inline V NearerGreen(V v, V g1, V g2, V average) {
  const V q = Select<V>(Mask(lanes::OnesMagnitude<V>(v - g1) < lanes::OnesMagnitude<V>(v - g2)), g1, g2);
  return Select<V>(Mask(lanes::OnesMagnitude<V>(v - q) < lanes::OnesMagnitude<V>(v - average)), q, average);
}

template <class Sample>
bool ForEachSample(const ConstBayerPlanes& in, const CancelWord& cancel, Sample&& sample) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, cancel, [&](int y) {
        for (int x = 0; x < w; ++x) sample(y, x);
      }));
  return !cancel.IsSet();
}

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

// One row of the directional difference; `directions` is the row of the direction map, `pe` that of the
// green average. Eight columns at a time in 32-bit lanes, the last one at a time (the plain form); each
// column reads only its own samples, so the outputs may be written over the inputs.
void ColorDiffRow(const ConstBayerPlanes& in, const int16_t* pe, const int16_t* directions, int y, int w, View16 outR,
                  View16 outB) {
  const int16_t *pr = in.r.row(y), *pg1 = in.g1.row(y), *pg2 = in.g2.row(y), *pb = in.b.row(y);
  int16_t* oR = outR.row(y);
  int16_t* oB = outB.row(y);
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V r = LoadWide<V>(pr + x), g1 = LoadWide<V>(pg1 + x), g2 = LoadWide<V>(pg2 + x), b = LoadWide<V>(pb + x);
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

}  // namespace

bool ColorDiffByDirection(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions, View16 outR,
                          View16 outB, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, cancel,
                           [&](int y) { ColorDiffRow(in, greenAverage.row(y), directions.row(y), y, w, outR, outB); }));
  return !cancel.IsSet();
}

bool ColorDiffAlongGradients(const ConstBayerPlanes& in, const ConstBayerPlanes& steering, View16 outR, View16 outB,
                             const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  const int h = static_cast<int>(in.r.height());
  const int pairs = h / 2;
  ForEachRowRangeVectorised(PoolRowsOrCaller{0, (h + 1) / 2, in.r.width() * 2}, [&](int first, int end) {
    std::vector<int16_t> directions(2 * static_cast<size_t>(w)), average(w);
    for (int k = first; k < end; ++k) {
      if (cancel.IsSet()) return;
      // The map is 0 on the outer rows (and on the last row of an odd height).
      if (k >= 1 && k < pairs - 1)
        GradientDirectionPair(steering, k, w, directions.data(), directions.data() + w);
      else
        std::fill(directions.begin(), directions.end(), int16_t{0});
      for (int y = 2 * k; y < std::min(2 * k + 2, h); ++y) {
        const int16_t *g1 = steering.g1.row(y), *g2 = steering.g2.row(y);
        for (int x = 0; x < w; ++x) average[x] = static_cast<int16_t>((g1[x] + g2[x]) / 2);
        ColorDiffRow(in, average.data(), directions.data() + static_cast<size_t>(y - 2 * k) * w, y, w, outR, outB);
      }
    }
  });
  return !cancel.IsSet();
}

bool ColorDiffBlended(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, cancel, [&](int y) {
        const int16_t *pr = in.r.row(y), *pg1 = in.g1.row(y), *pg2 = in.g2.row(y), *pb = in.b.row(y);
        int16_t *oG = outGreen.row(y), *oR = outR.row(y), *oB = outB.row(y);
        For32(0, w, [&](int x, auto lane) {
          using V = typename decltype(lane)::type;
          const V r = LoadWide<V>(pr + x), g1 = LoadWide<V>(pg1 + x), g2 = LoadWide<V>(pg2 + x),
                  b = LoadWide<V>(pb + x);
          const V weight = MismatchWeight<V>(g1, g2);
          const V a = (g1 + g2) / 2;
          const V nr = NearerGreen<V>(r, g1, g2, a);
          const V nb = NearerGreen<V>(b, g1, g2, a);
          StoreNarrow(oG + x, a);
          StoreNarrow(oR + x, ((r - a) * (256 - weight) + (r - nr) * weight) >> 8);
          StoreNarrow(oB + x, ((b - nb) * weight + (b - a) * (256 - weight)) >> 8);
        });
      }));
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
