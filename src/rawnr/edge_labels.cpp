// Edge directions of the middle and full-size levels: every sample of the tone-mapped luminance gets the
// one of twelve directions along which its neighbours differ least, and an edge strength (the spread
// between the best and the worst direction, less a noise threshold). A 3 x 3 majority then smooths the
// labels; the directional filter follows them.
#include <algorithm>
#include <vector>

#include "core/lanes.h"
#include "rawnr/edge_directions.h"
#include "rawnr/level_stages.h"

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

// The same for four samples a direction whose every sample lies in 0..16383, sixteen columns at a time
// in unsigned 16-bit lanes: a difference is at most 16383 and a sum of four at most 65532.
using U16x16 = uint16_t __attribute__((vector_size(32)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
constexpr int32_t kNarrowLimit = 16383;

template <class V>
[[gnu::always_inline]] inline V LoadNarrow(const int16_t* p) {
  if constexpr (std::is_same_v<V, int32_t>)
    return *p;
  else
    return Load<V>(p);
}
template <class V>
[[gnu::always_inline]] inline void StoreWords(uint16_t* p, V v) {
  if constexpr (std::is_same_v<V, int32_t>)
    *p = static_cast<uint16_t>(v);
  else
    Store(p, v);
}

void NarrowSpreadOfDirections(const int16_t* const (&taps)[kDirections][6], const int16_t* centre, int begin, int end,
                              uint16_t* mn, uint16_t* mx, uint16_t* best) {
  ForColumns<U16x16, int32_t, 16>(begin, end, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V c = LoadNarrow<V>(centre + x);
    const auto distance = [&](const int16_t* p) {
      const V v = LoadNarrow<V>(p + x);
      return Max(c, v) - Min(c, v);
    };
    V lo{}, hi{}, at{};
    for (int d = 0; d < kDirections; ++d) {
      const V sum = distance(taps[d][0]) + distance(taps[d][1]) + distance(taps[d][2]) + distance(taps[d][3]);
      if (d == 0) {
        lo = hi = sum;
        continue;
      }
      at = sum < lo ? Splat<V>(d) : at;
      lo = Min(lo, sum);
      hi = Max(hi, sum);
    }
    StoreWords(mn + x - begin, lo);
    StoreWords(mx + x - begin, hi);
    StoreWords(best + x - begin, at);
  });
}

// Whether every sample of a row lies in 0..16383 (as unsigned words, no greater than 16383).
bool RowIsNarrow(const int16_t* row, int w) {
  U16x16 most{};
  int x = 0;
  for (; x + 16 <= w; x += 16) most = Max(most, Load<U16x16>(row + x));
  uint16_t greatest = 0;
  for (int i = 0; i < 16; ++i) greatest = std::max(greatest, most[i]);
  for (; x < w; ++x) greatest = std::max(greatest, static_cast<uint16_t>(row[x]));
  return greatest <= kNarrowLimit;
}

// The rows that the four-sample form reaches on either side.
constexpr int kNarrowReach = 2;

// Eight results of either form (or one) as 32-bit lanes.
template <class V, class T>
[[gnu::always_inline]] inline V LoadAsInt(const T* p) {
  if constexpr (std::is_same_v<V, int32_t>)
    return *p;
  else if constexpr (std::is_same_v<T, int32_t>)
    return Load<V>(p);
  else
    return __builtin_convertvector(Load<U16x8>(p), I32x8);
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
  ForEachRowRangeVectorised(PoolRowsOrCaller{4, h - 4, tone.width()}, [&](int first, int end) {
    int32_t mn[kChunk], mx[kChunk], best[kChunk], threshold[kChunk];
    uint16_t mn16[kChunk], mx16[kChunk], best16[kChunk];
    const int16_t* taps[kDirections][6];
    // Which of the band's rows, and of those its four-sample sums reach, lie in 0..16383.
    std::vector<uint8_t> narrowRows;
    if (!longSums) {
      for (int y = first - kNarrowReach; y < end + kNarrowReach; ++y) narrowRows.push_back(RowIsNarrow(tone.row(y), w));
    }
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
      const bool narrow = !longSums && std::all_of(narrowRows.begin() + (y - first),
                                                   narrowRows.begin() + (y - first) + 2 * kNarrowReach + 1,
                                                   [](uint8_t in) { return in != 0; });
      for (int x0 = 4; x0 < w - 4; x0 += kChunk) {
        const int n = std::min(kChunk, w - 4 - x0);
        const int16_t* c = row + x0;
        const auto finish = [&](const auto* lows, const auto* highs, const auto* bests) {
          if (radial) {
            for (int i = 0; i < n; ++i) {
              const int x = x0 + i;
              const int32_t lo = lows[i], hi = highs[i];
              int32_t t =
                  (table[CurveIndex(c[i], rec.direction.offset, rec.direction.indexShift)] * rec.directionGain) >>
                  shift;
              t = Clamp(t * options.radial.At(x, y) / 1024, 0, 16383);
              lab[x] = static_cast<uint8_t>(bests[i]);
              str[x] = static_cast<int16_t>(Clamp(((hi - lo) >> 2) - t * rec.directionWeight / 32, 0, 32767));
            }
            return;
          }
          // The noise threshold's curve index in lanes, its look-up one sample at a time, the rest in lanes.
          For32(0, n, [&](int i, auto lane) {
            using V = typename decltype(lane)::type;
            Store(threshold + i, CurveIndexLanes(LoadWide<V>(c + i), rec.direction.offset, rec.direction.indexShift));
          });
          for (int i = 0; i < n; ++i) threshold[i] = table[threshold[i]];
          For32(0, n, [&](int i, auto lane) {
            using V = typename decltype(lane)::type;
            V lo = LoadAsInt<V>(lows + i), hi = LoadAsInt<V>(highs + i);
            if (longSums) lo = 4 * lo / 6, hi = 4 * hi / 6;
            const V t = ClampLanes((Load<V>(threshold + i) * rec.directionGain) >> shift, 0, 16383);
            StoreBytes(lab + x0 + i, LoadAsInt<V>(bests + i));
            StoreNarrow(str + x0 + i, ClampLanes(((hi - lo) >> 2) - t * rec.directionWeight / 32, 0, 32767));
          });
        };
        if (narrow) {
          NarrowSpreadOfDirections(taps, row, x0, x0 + n, mn16, mx16, best16);
          finish(mn16, mx16, best16);
          continue;
        }
        if (longSums)
          SpreadOfDirections<6>(taps, row, x0, x0 + n, mn, mx, best);
        else
          SpreadOfDirections<4>(taps, row, x0, x0 + n, mn, mx, best);
        finish(mn, mx, best);
      }
    }
  });
}

void SmoothDirectionLabels(PlaneView<const uint8_t> labels, PlaneView<uint8_t> out, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(labels.width());
  const int h = static_cast<int>(labels.height());
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{1, h - 1, labels.width()}, cancel, [&](int y) {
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
      // The direction is carried in lanes and stepped by one: a byte vector splatted from a counter
      // would be built lane by lane.
      V best{}, most{}, direction{};
      for (int d = 0; d < kDirections; ++d, direction += 1) {
        V count{};
        for (int k = 0; k < 9; ++k) count += Mask(window[k] == direction);
        if (d == 0) {
          most = count;
          continue;
        }
        best = count < most ? direction : best;
        most = Min(most, count);
      }
      StoreLabels(o + x, best);
    });
  }));
}

}  // namespace xel::rawnr
