// Edge directions of the middle and full-size levels: every sample of the tone-mapped luminance gets the
// one of twelve directions along which its neighbours differ least, and an edge strength (the spread
// between the best and the worst direction, less a noise threshold). A 3 x 3 majority then smooths the
// labels, and a 3 x 3 binomial the strength; the levels run all three in one pass of runs, the raw rows in
// each thread's rings. The directional filter follows the labels. The threshold's gain, radial gain and
// weight are host words: their products wrap as 32-bit words.
#include <algorithm>
#include <cstring>

#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/curve_index.h"
#include "rawnr/edge_directions.h"
#include "rawnr/level_stages.h"
#include "rawnr/smooth_rows.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

// Neighbouring directions share pairs of samples: the nearest two of directions 0, 1 and 11 are the
// site's vertical neighbours, the next two of directions 1 and 2 lie at (-1, -2) and (1, 2), and so on
// around the circle. A direction's sum of distances is the sum of its pairs' sums, each pair's worked out
// once a site; the twelve directions' four-sample sums take twelve pairs where they would take
// twenty-four. The integers are exact in any order, so the sums are those of the direction's samples.
struct DirectionPairs {
  int count = 0;                               // distinct pairs
  DirectionOffset pair[kDirections * 3][2]{};  // the two offsets of each
  int of[kDirections][3]{};                    // each direction's pairs, nearest first
};

constexpr DirectionPairs PairsOfDirections(int samples) {
  DirectionPairs pairs;
  const auto same = [](DirectionOffset a, DirectionOffset b) { return a.dx == b.dx && a.dy == b.dy; };
  for (int d = 0; d < kDirections; ++d)
    for (int p = 0; p < samples / 2; ++p) {
      const DirectionOffset a = kEdgeDirectionOffsets[d][2 * p], b = kEdgeDirectionOffsets[d][2 * p + 1];
      int k = 0;
      while (k < pairs.count && !((same(pairs.pair[k][0], a) && same(pairs.pair[k][1], b)) ||
                                  (same(pairs.pair[k][0], b) && same(pairs.pair[k][1], a))))
        ++k;
      if (k == pairs.count) {
        pairs.pair[k][0] = a, pairs.pair[k][1] = b;
        ++pairs.count;
      }
      pairs.of[d][p] = k;
    }
  return pairs;
}
template <int kSamples>
inline constexpr DirectionPairs kPairs = PairsOfDirections(kSamples);
static_assert(kPairs<4>.count == 12 && kPairs<6>.count == 24);

// The two samples of each distinct pair at a row's first column.
using PairTaps = const int16_t * [kDirections * 3][2];

// Over the twelve directions the least and the greatest of the sums, and the first direction of the least.
template <class V>
struct Spread {
  V lo{}, hi{}, at{};
  [[gnu::always_inline]] void Take(int d, V sum, V direction) {
    if (d == 0) {
      lo = hi = sum;
      return;
    }
    at = sum < lo ? direction : at;
    lo = Min(lo, sum);
    hi = Max(hi, sum);
  }
};

// For the columns [begin, end): over the twelve directions, the least and the greatest sum of absolute
// differences between the site and its kSamples neighbours along the direction, and the first direction
// of the least sum, at [x - begin]. 32-bit lanes: a sum of six differences of 16-bit samples needs 19
// bits.
template <int kSamples>
void SpreadOfDirections(const PairTaps& taps, const int16_t* centre, int begin, int end, int32_t* mn, int32_t* mx,
                        int32_t* best) {
  constexpr const DirectionPairs& kOf = kPairs<kSamples>;
  For32(begin, end, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V c = LoadWide<V>(centre + x);
    V pair[kOf.count];
#pragma GCC unroll 24
    for (int k = 0; k < kOf.count; ++k)
      pair[k] = Magnitude(c - LoadWide<V>(taps[k][0] + x)) + Magnitude(c - LoadWide<V>(taps[k][1] + x));
    Spread<V> spread;
#pragma GCC unroll 12
    for (int d = 0; d < kDirections; ++d) {
      V sum = pair[kOf.of[d][0]];
      for (int p = 1; p < kSamples / 2; ++p) sum += pair[kOf.of[d][p]];
      spread.Take(d, sum, V{} + d);
    }
    Store(mn + x - begin, spread.lo);
    Store(mx + x - begin, spread.hi);
    Store(best + x - begin, spread.at);
  });
}

// The same for four samples a direction whose every sample lies in 0..16383, sixteen columns at a time
// in 16-bit lanes: a difference is at most 16383 in magnitude and a sum of four at most 65532, unsigned.
using U16x16 = uint16_t __attribute__((vector_size(32)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
constexpr int32_t kNarrowLimit = 16383;

// Sixteen samples, or one widened to 32 bits.
template <class V>
[[gnu::always_inline]] inline V LoadColumns(const int16_t* p) {
  if constexpr (std::is_arithmetic_v<V>)
    return *p;
  else
    return Load<V>(p);
}

void NarrowSpreadOfDirections(const PairTaps& taps, const int16_t* centre, int begin, int end, uint16_t* mn,
                              uint16_t* mx, uint16_t* best) {
  constexpr const DirectionPairs& kOf = kPairs<4>;
  ForColumns<I16x16, int32_t, 16>(begin, end, [&](int x, auto lane) {
    using S = typename decltype(lane)::type;  // signed, for the differences
    constexpr bool kSingle = std::is_arithmetic_v<S>;
    using V = std::conditional_t<kSingle, int32_t, U16x16>;  // unsigned, for the sums
    const S c = LoadColumns<S>(centre + x);
    const auto distance = [&](const int16_t* p) {
      const S v = LoadColumns<S>(p + x);
      return reinterpret_cast<V>(Magnitude(S(c - v)));
    };
    V pair[kOf.count];
#pragma GCC unroll 12
    for (int k = 0; k < kOf.count; ++k) pair[k] = distance(taps[k][0]) + distance(taps[k][1]);
    Spread<V> spread;
    V direction{};
#pragma GCC unroll 12
    for (int d = 0; d < kDirections; ++d, direction += 1)
      spread.Take(d, pair[kOf.of[d][0]] + pair[kOf.of[d][1]], direction);
    if constexpr (kSingle) {
      mn[x - begin] = static_cast<uint16_t>(spread.lo);
      mx[x - begin] = static_cast<uint16_t>(spread.hi);
      best[x - begin] = static_cast<uint16_t>(spread.at);
    } else {
      Store(mn + x - begin, spread.lo);
      Store(mx + x - begin, spread.hi);
      Store(best + x - begin, spread.at);
    }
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
using U8x32 = uint8_t __attribute__((vector_size(32)));

// A comparison as all ones or zero in the lanes' own type, or as -1 or 0 for one label.
template <class V, class M>
[[gnu::always_inline]] inline V AllOnes(M m) {
  if constexpr (std::is_arithmetic_v<V>)
    return -static_cast<V>(m);
  else
    return reinterpret_cast<V>(m);
}
template <class V>
[[gnu::always_inline]] inline void StoreLabels(uint8_t* p, V labels) {
  if constexpr (std::is_same_v<V, int32_t>)
    *p = static_cast<uint8_t>(labels);
  else
    Store(p, labels);
}

// The classification of one level: its tables, worked out once a pass, and the row that classifies the
// samples more than four from a border.
class EdgeClassifier {
 public:
  EdgeClassifier(const nrparams::Ynr2Record& rec, ConstView16 tone, const LumaLevelOptions& options)
      : rec_(rec),
        tone_(tone),
        radial_(options.radial),
        w_(static_cast<int>(tone.width())),
        h_(static_cast<int>(tone.height())),
        // What is not classified is 0: every sample of a level whose gains are all 0.
        active_((rec.gainR | rec.gainG | rec.gainB) != 0),
        // The long form sums six samples a direction and brings its spread back to the four-sample scale.
        longSums_(static_cast<bool>(options.radial) || options.levelCount == 7) {
    const Curve table = BuildEdgeNoiseTable(rec.direction.slope, rec.direction.knot, 512);
    const int shift = RecordShift(WrapSub(12, rec.direction.gainShift));
    // The threshold of each curve entry, gained (the gain is a host word: its product wraps as a 32-bit
    // word) and shifted, and what the strength loses to it, held to 0..16383 and weighed (another host word).
    for (size_t i = 0; i < table.size(); ++i) {
      gained_[i] = WrapMul(table[i], rec.directionGain) >> shift;
      loss_[i] = WrapMul(Clamp(gained_[i], 0, 16383), rec.directionWeight) / 32;
    }
  }

  // Whether row y is classified; the others, and the samples within four of the left and right, are 0.
  bool Classifies(int y) const { return active_ && y >= 4 && y < h_ - 4; }
  bool Active() const { return active_; }
  // Whether the four-sample sums may take 16-bit lanes (the long sums never do).
  bool MayNarrow() const { return !longSums_; }

  static void ClearRow(uint8_t* lab, int16_t* str, int from, int to) {
    if (to <= from) return;
    std::memset(lab + from, 0, static_cast<size_t>(to - from));
    std::memset(str + from, 0, static_cast<size_t>(to - from) * sizeof(int16_t));
  }

  // Row y (one that Classifies) into lab and str, its outer columns 0; `narrow` when rows y - 2 .. y + 2 all
  // lie in 0..16383, for the four-sample sums in 16-bit lanes, which give the same labels and strengths.
  [[gnu::always_inline]] void Row(int y, bool narrow, uint8_t* lab, int16_t* str) const {
    const int w = w_;
    ClearRow(lab, str, 0, std::min(4, w));
    ClearRow(lab, str, std::max(w - 4, 0), w);
    // Columns are taken in chunks whose least and greatest sums and first best direction stay in the
    // first-level cache.
    constexpr int kChunk = 256;
    int32_t mn[kChunk], mx[kChunk], best[kChunk], threshold[kChunk];
    uint16_t mn16[kChunk], mx16[kChunk], best16[kChunk];
    PairTaps taps;
    const nrparams::Ynr2Record& rec = rec_;
    const bool radial = static_cast<bool>(radial_);
    const bool longSums = longSums_;
    const int16_t* row = tone_.row(y);
    const DirectionPairs& pairs = longSums ? kPairs<6> : kPairs<4>;
    for (int k = 0; k < pairs.count; ++k)
      for (int j = 0; j < 2; ++j) {
        const DirectionOffset o = pairs.pair[k][j];
        taps[k][j] = tone_.row(y + o.dy) + o.dx;
      }
    for (int x0 = 4; x0 < w - 4; x0 += kChunk) {
      const int n = std::min(kChunk, w - 4 - x0);
      const int16_t* c = row + x0;
      const auto finish = [&](const auto* lows, const auto* highs, const auto* bests) {
        if (radial) {
          for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            const int32_t lo = lows[i], hi = highs[i];
            const int32_t t = Clamp(
                WrapMul(gained_[CurveIndex(c[i], rec.direction.offset, rec.direction.indexShift)], radial_.At(x, y)) /
                    1024,
                0, 16383);
            lab[x] = static_cast<uint8_t>(bests[i]);
            str[x] = static_cast<int16_t>(Clamp(((hi - lo) >> 2) - WrapMul(t, rec.directionWeight) / 32, 0, 32767));
          }
          return;
        }
        // The noise threshold's curve index in lanes, the look-up of what the strength loses to it one sample
        // at a time, the rest in lanes.
        For32(0, n, [&](int i, auto lane) {
          using V = typename decltype(lane)::type;
          Store(threshold + i, CurveIndexLanes(LoadWide<V>(c + i), rec.direction.offset, rec.direction.indexShift));
        });
#pragma GCC unroll 4
        for (int i = 0; i < n; ++i) threshold[i] = loss_[threshold[i]];
        For32(0, n, [&](int i, auto lane) {
          using V = typename decltype(lane)::type;
          V lo = LoadAsInt<V>(lows + i), hi = LoadAsInt<V>(highs + i);
          if (longSums) lo = 4 * lo / 6, hi = 4 * hi / 6;
          StoreBytes(lab + x0 + i, LoadAsInt<V>(bests + i));
          StoreNarrow(str + x0 + i, ClampLanes(((hi - lo) >> 2) - Load<V>(threshold + i), 0, 32767));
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

  // Which of the tone's rows [first, end) lie in 0..16383, one flag a row into `flags`.
  void NarrowRows(int first, int end, uint8_t* flags) const {
    for (int y = first; y < end; ++y) flags[y - first] = RowIsNarrow(tone_.row(y), w_);
  }

 private:
  const nrparams::Ynr2Record& rec_;
  ConstView16 tone_;
  const RadialGain& radial_;
  int w_, h_;
  bool active_, longSums_;
  Curve gained_, loss_;
};

// The rows the classification's narrow test reaches on either side, as a run's list of flags counts them.
bool AllNarrow(const uint8_t* flagOfFirst) {
  return std::all_of(flagOfFirst, flagOfFirst + 2 * kNarrowReach + 1, [](uint8_t in) { return in != 0; });
}

// Row y of the 3 x 3 majority of the labels in rows[0..2] (rows y - 1, y, y + 1) into o; the outer columns
// keep their labels. Thirty-two labels at a time in unsigned 8-bit lanes, one at a time at the end. Each
// label of the window counts the others that equal it (at most 8, one comparison a pair of the nine) and
// becomes a key, its count above the label turned over, 15 - label: the greatest key is the first
// direction of the most. A label that names no direction keys 0 and is never taken; a window with none
// takes 0.
[[gnu::always_inline]] inline void SmoothLabelsRow(const uint8_t* const rows[3], int w, uint8_t* o) {
  o[0] = rows[1][0];
  o[w - 1] = rows[1][w - 1];
  if (w < 3) return;
  ForColumns<U8x32, int32_t, 32>(1, w - 1, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    V window[9], others[9] = {};
    for (int k = 0; k < 9; ++k) window[k] = LoadLabels<V>(rows[k / 3] + x + k % 3 - 1);
#pragma GCC unroll 9
    for (int a = 0; a < 9; ++a)
#pragma GCC unroll 8
      for (int b = a + 1; b < 9; ++b) {
        const V same = AllOnes<V>(window[a] == window[b]);  // subtracted, all ones adds one
        others[a] -= same;
        others[b] -= same;
      }
    V key{};
    for (int k = 0; k < 9; ++k) {
      const V named = AllOnes<V>(window[k] < Splat<V>(kDirections));
      key = Max(key, ((others[k] << 4) | (Splat<V>(15) - window[k])) & named);
    }
    const V best = (Splat<V>(15) - (key & Splat<V>(15))) & ~AllOnes<V>(key == Splat<V>(0));
    StoreLabels(o + x, best);
  });
}

}  // namespace

void ClassifyEdgeDirections(const nrparams::Ynr2Record& rec, ConstView16 tone, PlaneView<uint8_t> labels,
                            View16 strength, const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(tone.width());
  const int h = static_cast<int>(tone.height());
  const EdgeClassifier classifier(rec, tone, options);
  const auto clearRow = [&](int y) { EdgeClassifier::ClearRow(labels.row(y), strength.row(y), 0, w); };
  if (!classifier.Active()) {
    ForEachRow(PoolRowsOrCaller{0, h, tone.width()}, [&](int y) { clearRow(y); });
    return;
  }
  for (int y = 0; y < h; ++y)
    if (!classifier.Classifies(y)) clearRow(y);
  // Which of a run's rows, and of those its four-sample sums reach, lie in 0..16383: each thread's list,
  // made once for every run it takes, room for the longest run (the long sums keep none).
  const SharedRuns runs = LevelRuns(4, h - 4, tone.width());
  const size_t narrowRowsOfRun = classifier.MayNarrow() ? static_cast<size_t>(runs.run) + 2 * kNarrowReach : 0;
  const auto makeNarrowRows = [narrowRowsOfRun] {
    return narrowRowsOfRun == 0 ? Buffer<uint8_t>() : AllocateBuffer<uint8_t>(narrowRowsOfRun);
  };
  ForEachRunVectorised(runs, makeNarrowRows, [&](Buffer<uint8_t>& narrowRows, int first, int end) {
    if (classifier.MayNarrow()) classifier.NarrowRows(first - kNarrowReach, end + kNarrowReach, narrowRows.get());
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      const bool narrow = classifier.MayNarrow() && AllNarrow(narrowRows.get() + (y - first));
      classifier.Row(y, narrow, labels.row(y), strength.row(y));
    }
  });
}

void ClassifyAndSmoothEdgeDirections(const nrparams::Ynr2Record& rec, ConstView16 tone, PlaneView<uint8_t> labels,
                                     View16 strength, const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(tone.width());
  const int h = static_cast<int>(tone.height());
  if (w == 0 || h == 0) return;
  const EdgeClassifier classifier(rec, tone, options);
  // The first and last rows: no labels, and the strength of rows that are never classified.
  for (const int y : {0, h - 1}) EdgeClassifier::ClearRow(labels.row(y), strength.row(y), 0, w);
  // Each thread's scratch, made once for every run it takes: rings of the labels and strengths of three rows
  // as the classification leaves them, the smoothing's column sums and the narrow flags of
  // the rows a run classifies and those their sums reach. A run classifies the row above and the row below
  // its own again rather than share them with the runs beside it, and writes every scratch row it reads.
  const SharedRuns runs = LevelRuns(1, h - 1, tone.width());
  const size_t n = static_cast<size_t>(w);
  const size_t narrowRowsOfRun = static_cast<size_t>(runs.run) + 2 + 2 * kNarrowReach;
  struct ClassifiedScratch {
    Buffer<uint8_t> labels, narrow;
    Buffer<int16_t> strength;
    Buffer<int32_t> column;
  };
  const auto makeScratch = [&] {
    return ClassifiedScratch{AllocateBuffer<uint8_t>(3 * n), AllocateBuffer<uint8_t>(narrowRowsOfRun),
                             AllocateBuffer<int16_t>(3 * n), AllocateBuffer<int32_t>(n)};
  };
  ForEachRunVectorised(runs, makeScratch, [&](ClassifiedScratch& scratch, int first, int end) {
    int32_t* const column = scratch.column.get();
    uint8_t* const narrowRows = scratch.narrow.get();
    const size_t height = static_cast<size_t>(h);
    const RowRing<uint8_t> labelRing(scratch.labels.get(), n, height, 3);
    const RowRing<int16_t> strengthRing(scratch.strength.get(), n, height, 3);
    const auto labelRow = [&](int y) { return labelRing.row(static_cast<size_t>(y)); };
    const auto strengthRow = [&](int y) { return strengthRing.row(static_cast<size_t>(y)); };
    // The classified rows of this run, first - 1 .. end, and the flags of the rows their sums reach.
    const int classifiedFirst = std::max(first - 1, 4), classifiedEnd = std::min(end + 1, h - 4);
    const int flagsFirst = classifiedFirst - kNarrowReach;
    const bool mayNarrow = classifier.MayNarrow() && classifier.Active() && classifiedFirst < classifiedEnd;
    if (mayNarrow) classifier.NarrowRows(flagsFirst, classifiedEnd + kNarrowReach, narrowRows);
    const auto classify = [&](int y) {
      if (!classifier.Classifies(y)) {
        EdgeClassifier::ClearRow(labelRow(y), strengthRow(y), 0, w);
        return;
      }
      const bool narrow = mayNarrow && AllNarrow(narrowRows + (y - kNarrowReach - flagsFirst));
      classifier.Row(y, narrow, labelRow(y), strengthRow(y));
    };
    classify(first - 1);
    classify(first);
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      classify(y + 1);
      const uint8_t* const rows[3] = {labelRow(y - 1), labelRow(y), labelRow(y + 1)};
      SmoothLabelsRow(rows, w, labels.row(y));
      SmoothRow3x3(strengthRow(y - 1), strengthRow(y), strengthRow(y + 1), w, column, strength.row(y));
    }
  });
}

void SmoothDirectionLabels(PlaneView<const uint8_t> labels, PlaneView<uint8_t> out, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(labels.width());
  const int h = static_cast<int>(labels.height());
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{1, h - 1, labels.width()}, cancel, [&](int y) {
    const uint8_t* const rows[3] = {labels.row(y - 1), labels.row(y), labels.row(y + 1)};
    SmoothLabelsRow(rows, w, out.row(y));
  }));
}

}  // namespace xel::rawnr
