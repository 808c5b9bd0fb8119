// Edge directions of the middle and full-size levels: every sample of the tone-mapped luminance gets the
// one of twelve directions along which its neighbours differ least, and an edge strength (the spread
// between the best and the worst direction, less a noise threshold). A 3 x 3 majority then smooths the
// labels; the directional filter follows them.
#include <vector>

#include "rawnr/edge_directions.h"
#include "rawnr/stages.h"

namespace xel::rawnr {

void ClassifyEdgeDirections(const nrparams::Ynr2Record& rec, ConstView16 tone, PlaneView<uint8_t> labels,
                            View16 strength, const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet() || (rec.gainR | rec.gainG | rec.gainB) == 0) return;
  const Curve table = BuildEdgeNoiseTable(rec.direction.slope, rec.direction.knot, 512);
  const int w = static_cast<int>(tone.width());
  const int h = static_cast<int>(tone.height());
  for (int y = 0; y < h; ++y) std::memset(labels.row(y), 0, w);
  const bool radial = static_cast<bool>(options.radial);
  // The long form sums six samples a direction and brings its spread back to the four-sample scale.
  const bool longSums = radial || options.levelCount == 7;
  const int samples = longSums ? 6 : 4;
  const int shift = RecordShift(12 - rec.direction.gainShift);
  ForRowBands(4, h - 4, tone.width(), [&](int first, int end) {
    std::vector<int32_t> sums(static_cast<size_t>(kDirections) * w);
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      const int16_t* c = tone.row(y);
      std::fill(sums.begin(), sums.end(), 0);
      for (int d = 0; d < kDirections; ++d) {
        int32_t* s = sums.data() + static_cast<size_t>(d) * w;
        for (int j = 0; j < samples; ++j) {
          const DirectionOffset o = kEdgeDirectionOffsets[d][j];
          const int16_t* v = tone.row(y + o.dy) + o.dx;
          for (int x = 4; x < w - 4; ++x) s[x] += std::abs(c[x] - v[x]);
        }
      }
      uint8_t* lab = labels.row(y);
      int16_t* str = strength.row(y);
      for (int x = 4; x < w - 4; ++x) {
        int32_t mn = sums[x], mx = sums[x], best = 0;
        for (int d = 1; d < kDirections; ++d) {
          const int32_t s = sums[static_cast<size_t>(d) * w + x];
          best = s < mn ? d : best;
          mn = std::min(mn, s);
          mx = std::max(mx, s);
        }
        if (longSums && !radial) mn = 4 * mn / 6, mx = 4 * mx / 6;
        int32_t t =
            (table[CurveIndex(c[x], rec.direction.offset, rec.direction.indexShift)] * rec.directionGain) >> shift;
        if (radial) t = t * options.radial.At(x, y) / 1024;
        t = Clamp(t, 0, 16383);
        lab[x] = static_cast<uint8_t>(best);
        str[x] = static_cast<int16_t>(Clamp(((mx - mn) >> 2) - t * rec.directionWeight / 32, 0, 32767));
      }
    }
  });
}

void SmoothDirectionLabels(PlaneView<const uint8_t> labels, PlaneView<uint8_t> out, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(labels.width());
  const int h = static_cast<int>(labels.height());
  ForRows(1, h - 1, labels.width(), cancel, [&](int y) {
    const uint8_t* rows[3] = {labels.row(y - 1), labels.row(y), labels.row(y + 1)};
    uint8_t* o = out.row(y);
    o[0] = rows[1][0];
    o[w - 1] = rows[1][w - 1];
    if (w < 3) return;
    int count[kDirections] = {};
    auto add = [&](int x, int step) {
      for (const uint8_t* r : rows) count[r[x]] += step;
    };
    add(0, 1), add(1, 1), add(2, 1);
    for (int x = 1; x < w - 1; ++x) {
      int best = 0;
      for (int d = 1; d < kDirections; ++d) best = count[d] > count[best] ? d : best;
      o[x] = static_cast<uint8_t>(best);
      if (x + 2 < w) add(x - 1, -1), add(x + 2, 1);
    }
  });
}

}  // namespace xel::rawnr
