// The green difference mask: where the sensor's two greens step in opposite directions by more than a
// level-dependent threshold, horizontally or vertically, a site is flagged; a site is marked when more
// flags than a limit lie in its 3 x 3 block and the area is bright enough. The chroma blend reads it.
#include <vector>

#include "rawnr/stages.h"

namespace xel::rawnr {

bool BuildGreenDifferenceMask(const CnrRecord& rec, ConstView16 g1, ConstView16 g2, PlaneView<uint8_t> mask,
                              const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(g1.width());
  const int h = static_cast<int>(g1.height());
  if (w == 0 || h == 0) return true;
  Buffer<int32_t> table = AllocateBuffer<int32_t>(16384);
  FillCurve(table.get(), kMismatchCurve, rec.greenSplitCurve.slope, rec.greenSplitCurve.knee,
            [&](int32_t v) { return (v * rec.greenSplitCurveGain) >> 7; });
  // The flags of row y (none on the first and last rows and in the last column).
  const auto flagRow = [&](int y, uint8_t* f) {
    if (y <= 0 || y >= h - 1) {
      std::memset(f, 0, w);
      return;
    }
    const int16_t* a = g1.row(y);
    const int16_t* b = g2.row(y);
    const int16_t* aUp = g1.row(y - 1);
    const int16_t* bUp = g2.row(y - 1);
    for (int x = 0; x < w - 1; ++x) {
      const int32_t dh1 = a[x] - a[x + 1], dh2 = b[x] - b[x + 1];
      const int32_t dv1 = a[x] - aUp[x], dv2 = b[x] - bUp[x];
      const int32_t t = table[Clamp((a[x] + b[x]) / 2, 0, 16383)];
      const int32_t u = -t - 1;
      f[x] = static_cast<uint8_t>(((dh1 > t) & (dh2 < u)) | ((dh1 < u) & (dh2 > t)) | ((dv1 > t) & (dv2 < u)) |
                                  ((dv1 < u) & (dv2 > t)));
    }
    f[w - 1] = 0;
  };
  std::memset(mask.row(0), 0, w);
  std::memset(mask.row(h - 1), 0, w);
  // Each band keeps the flags of three rows, working out the row below as it goes; a band's first two
  // rows of flags are worked out again rather than shared with the band above.
  ForRowBands(1, h - 1, g1.width(), [&](int first, int end) {
    std::vector<uint8_t> ring(3 * static_cast<size_t>(w));
    const auto flags = [&](int y) { return ring.data() + static_cast<size_t>(y % 3) * w; };
    flagRow(first - 1, flags(first - 1));
    flagRow(first, flags(first));
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      flagRow(y + 1, flags(y + 1));
      const uint8_t* f0 = flags(y - 1);
      const uint8_t* f1 = flags(y);
      const uint8_t* f2 = flags(y + 1);
      const int16_t* a = g1.row(y);
      const int16_t* b = g2.row(y);
      uint8_t* m = mask.row(y);
      for (int x = 1; x < w - 1; ++x) {
        const int32_t count =
            f0[x - 1] + f0[x] + f0[x + 1] + f1[x - 1] + f1[x] + f1[x + 1] + f2[x - 1] + f2[x] + f2[x + 1];
        m[x] = static_cast<uint8_t>((count > rec.greenSplitCountLimit) &
                                    (((a[x] + b[x]) >> 1) > rec.greenSplitLevelLimit));
      }
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
