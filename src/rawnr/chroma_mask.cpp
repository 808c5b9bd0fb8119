// The green difference mask: where the sensor's two greens step in opposite directions by more than a
// level-dependent threshold, horizontally or vertically, a site is flagged; a site is marked when more
// flags than a limit lie in its 3 x 3 block and the area is bright enough. The chroma blend reads it.
#include <vector>

#include "core/lanes.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {

using namespace lanes;

bool BuildGreenDifferenceMask(const CnrRecord& rec, ConstView16 g1, ConstView16 g2, PlaneView<uint8_t> mask,
                              const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(g1.width());
  const int h = static_cast<int>(g1.height());
  if (w == 0 || h == 0) return true;
  Buffer<int32_t> table = AllocateBuffer<int32_t>(16384);
  FillCurve(table.get(), kMismatchCurve, rec.greenSplitCurve.slope, rec.greenSplitCurve.knee,
            [&](int32_t v) { return (v * rec.greenSplitCurveGain) >> 7; });
  // The flags of row y (none on the first and last rows and in the last column), eight columns at a time
  // in 32-bit lanes: the threshold's index in lanes, its look-up one sample at a time, then the tests.
  const auto flagRow = [&](int y, uint8_t* f, int32_t* threshold) {
    if (y <= 0 || y >= h - 1) {
      std::memset(f, 0, w);
      return;
    }
    const int16_t* a = g1.row(y);
    const int16_t* b = g2.row(y);
    const int16_t* aUp = g1.row(y - 1);
    const int16_t* bUp = g2.row(y - 1);
    For32(0, w - 1, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      Store(threshold + x, ClampLanes((LoadWide<V>(a + x) + LoadWide<V>(b + x)) / 2, 0, 16383));
    });
    for (int x = 0; x < w - 1; ++x) threshold[x] = table.get()[threshold[x]];
    For32(0, w - 1, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const V ax = LoadWide<V>(a + x), bx = LoadWide<V>(b + x);
      const V dh1 = ax - LoadWide<V>(a + x + 1), dh2 = bx - LoadWide<V>(b + x + 1);
      const V dv1 = ax - LoadWide<V>(aUp + x), dv2 = bx - LoadWide<V>(bUp + x);
      const V t = Load<V>(threshold + x);
      const V u = -t - 1;
      const V flagged = (Mask(dh1 > t) & Mask(dh2 < u)) | (Mask(dh1 < u) & Mask(dh2 > t)) |
                        (Mask(dv1 > t) & Mask(dv2 < u)) | (Mask(dv1 < u) & Mask(dv2 > t));
      StoreBytes(f + x, -flagged);
    });
    f[w - 1] = 0;
  };
  std::memset(mask.row(0), 0, w);
  std::memset(mask.row(h - 1), 0, w);
  // Each band keeps the flags of three rows, working out the row below as it goes; a band's first two
  // rows of flags are worked out again rather than shared with the band above.
  ForEachRowRangeVectorised(PoolRowsOrCaller{1, h - 1, g1.width()}, [&](int first, int end) {
    std::vector<uint8_t> ring(3 * static_cast<size_t>(w));
    std::vector<int32_t> threshold(w);
    const auto flags = [&](int y) { return ring.data() + static_cast<size_t>(y % 3) * w; };
    flagRow(first - 1, flags(first - 1), threshold.data());
    flagRow(first, flags(first), threshold.data());
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      flagRow(y + 1, flags(y + 1), threshold.data());
      const uint8_t* f[3] = {flags(y - 1), flags(y), flags(y + 1)};
      const int16_t* a = g1.row(y);
      const int16_t* b = g2.row(y);
      uint8_t* m = mask.row(y);
      For32(1, w - 1, [&](int x, auto lane) {
        using V = typename decltype(lane)::type;
        V count{};
        for (const uint8_t* row : f)
          count += LoadBytes<V>(row + x - 1) + LoadBytes<V>(row + x) + LoadBytes<V>(row + x + 1);
        const V level = (LoadWide<V>(a + x) + LoadWide<V>(b + x)) >> 1;
        StoreBytes(m + x, -(Mask(count > rec.greenSplitCountLimit) & Mask(level > rec.greenSplitLevelLimit)));
      });
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
