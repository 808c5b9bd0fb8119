// Edge directions of the middle and full-size levels: every sample of the tone-mapped luminance gets the
// one of twelve directions along which its neighbours differ least, and an edge strength (the spread
// between the best and the worst direction, less a noise threshold). A 3 x 3 majority then smooths the
// labels; the directional filter follows them.
#include "core/lanes.h"
#include "rawnr/edge_directions.h"
#include "rawnr/stages.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

// For the columns [begin, end): over the twelve directions, the least and the greatest sum of absolute
// differences between the site and its kSamples neighbours along the direction, and the first direction
// of the least sum, at [x - begin]. 32-bit lanes: a sum of six differences of 16-bit samples needs 19
// bits.
template <int kSamples>
void SpreadOfDirections(const int16_t* const (&taps)[kDirections][6], const int16_t* centre, int begin, int end,
                        int32_t* mn, int32_t* mx, int32_t* best) {
  For32(begin, end, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V c = LoadWide<V>(centre + x);
    V lo{}, hi{}, at{};
    for (int d = 0; d < kDirections; ++d) {
      V sum = Magnitude(c - LoadWide<V>(taps[d][0] + x));
      for (int j = 1; j < kSamples; ++j) sum += Magnitude(c - LoadWide<V>(taps[d][j] + x));
      if (d == 0) {
        lo = hi = sum;
        continue;
      }
      at = sum < lo ? V{} + d : at;
      lo = Min(lo, sum);
      hi = Max(hi, sum);
    }
    Store(mn + x - begin, lo);
    Store(mx + x - begin, hi);
    Store(best + x - begin, at);
  });
}

template <class V>
[[gnu::always_inline]] inline V LoadLabels(const uint8_t* p) {
  if constexpr (std::is_same_v<V, int32_t>)
    return *p;
  else
    return Load<V>(p);
}
template <class V>
[[gnu::always_inline]] inline void StoreLabels(uint8_t* p, V labels) {
  if constexpr (std::is_same_v<V, int32_t>)
    *p = static_cast<uint8_t>(labels);
  else
    Store(p, labels);
}

}  // namespace

void ClassifyEdgeDirections(const nrparams::Ynr2Record& rec, ConstView16 tone, PlaneView<uint8_t> labels,
                            View16 strength, const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet() || (rec.gainR | rec.gainG | rec.gainB) == 0) return;
  const Curve table = BuildEdgeNoiseTable(rec.direction.slope, rec.direction.knot, 512);
  const int w = static_cast<int>(tone.width());
  const int h = static_cast<int>(tone.height());
  const bool radial = static_cast<bool>(options.radial);
  // The long form sums six samples a direction and brings its spread back to the four-sample scale.
  const bool longSums = radial || options.levelCount == 7;
  const int samples = longSums ? 6 : 4;
  const int shift = RecordShift(12 - rec.direction.gainShift);
  // Columns are taken in chunks whose least and greatest sums and first best direction stay in the
  // first-level cache.
  constexpr int kChunk = 256;
  ForRowBands(4, h - 4, tone.width(), [&](int first, int end) {
    int32_t mn[kChunk], mx[kChunk], best[kChunk];
    const int16_t* taps[kDirections][6];
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      const int16_t* row = tone.row(y);
      uint8_t* lab = labels.row(y);
      int16_t* str = strength.row(y);
      for (int d = 0; d < kDirections; ++d)
        for (int j = 0; j < samples; ++j) {
          const DirectionOffset o = kEdgeDirectionOffsets[d][j];
          taps[d][j] = tone.row(y + o.dy) + o.dx;
        }
      for (int x0 = 4; x0 < w - 4; x0 += kChunk) {
        const int n = std::min(kChunk, w - 4 - x0);
        const int16_t* c = row + x0;
        if (longSums)
          SpreadOfDirections<6>(taps, row, x0, x0 + n, mn, mx, best);
        else
          SpreadOfDirections<4>(taps, row, x0, x0 + n, mn, mx, best);
        for (int i = 0; i < n; ++i) {
          const int x = x0 + i;
          int32_t lo = mn[i], hi = mx[i];
          if (longSums && !radial) lo = 4 * lo / 6, hi = 4 * hi / 6;
          int32_t t =
              (table[CurveIndex(c[i], rec.direction.offset, rec.direction.indexShift)] * rec.directionGain) >> shift;
          if (radial) t = t * options.radial.At(x, y) / 1024;
          t = Clamp(t, 0, 16383);
          lab[x] = static_cast<uint8_t>(best[i]);
          str[x] = static_cast<int16_t>(Clamp(((hi - lo) >> 2) - t * rec.directionWeight / 32, 0, 32767));
        }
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
    // Thirty-two labels at a time in 8-bit lanes (a count is at most 9), one at a time at the end.
    ForColumns<I8x32, int32_t, 32>(1, w - 1, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      V window[9];
      for (int k = 0; k < 9; ++k) window[k] = LoadLabels<V>(rows[k / 3] + x + k % 3 - 1);
      // Counts are kept negative (a comparison's true is all ones); the first direction of the most wins.
      V best{}, most{};
      for (int d = 0; d < kDirections; ++d) {
        V count{};
        for (int k = 0; k < 9; ++k) count += Mask(window[k] == Splat<V>(d));
        if (d == 0) {
          most = count;
          continue;
        }
        best = count < most ? Splat<V>(d) : best;
        most = Min(most, count);
      }
      StoreLabels(o + x, best);
    });
  });
}

}  // namespace xel::rawnr
