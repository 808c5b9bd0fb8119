// The chroma median: every interior sample of a colour difference becomes the median of its 3 x 3 or
// 5 x 5 window. Both work on sorted columns: each column of the window's height is sorted once and
// serves every window that holds it. The 5 x 5 median merges neighbouring sorted columns in pairs (each
// pair once, shared by the two windows that hold it), merges two pairs only as far as the six middle
// ranks of their twenty, and picks the thirteenth of twenty-five from those and the fifth column. Every
// step is a min/max network written once over a lane type: sixteen columns at a time in a vector, one at
// a time for the last columns of a row. Any exact median gives the same samples.
#include <utility>

#include "core/lanes.h"
#include "rawnr/in_place_strips.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

template <class V>
[[gnu::always_inline]] inline void Exchange(V& lo, V& hi) {
  const V a = lo;
  lo = Min(a, hi);
  hi = Max(a, hi);
}

// A comparator network: after Exchange(v[i], v[j]) for each pair in order, the wires hold the result.
struct Comparator {
  int lo, hi;
};
template <size_t kCount>
using Network = std::array<Comparator, kCount>;

template <auto& kNet, class V, size_t... I>
inline void ApplyNetwork(V* v, std::index_sequence<I...>) {
  (Exchange(v[kNet[I].lo], v[kNet[I].hi]), ...);
}
template <auto& kNet, class V>
inline void Apply(V* v) {
  ApplyNetwork<kNet>(v, std::make_index_sequence<kNet.size()>());
}

// Sorts five wires.
constexpr Network<9> kSort5{{{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3}, {0, 2}, {1, 4}, {1, 3}, {1, 2}}};
// Merges two ascending runs of five (wires 0..4 and 5..9); the union ascends along kMerged10.
constexpr Network<13> kMerge10{
    {{0, 5}, {4, 9}, {4, 5}, {2, 7}, {2, 4}, {7, 5}, {1, 6}, {3, 8}, {3, 6}, {1, 2}, {3, 4}, {6, 7}, {8, 5}}};
constexpr int kMerged10[10] = {0, 1, 2, 3, 4, 6, 7, 8, 5, 9};
// Of two ascending runs of ten (wires 0..9 and 10..19), the ranks 7 to 12 of their union, on the wires
// kMiddleOf20: the odd-even merge of the two runs without the exchanges that cannot reach those ranks.
constexpr Network<25> kMiddle20{{{0, 10}, {8, 18},  {8, 10}, {4, 14},  {4, 8},  {14, 10}, {2, 12}, {6, 16},  {6, 12},
                                 {6, 8},  {12, 14}, {1, 11}, {9, 19},  {9, 11}, {5, 15},  {5, 9},  {15, 11}, {3, 13},
                                 {7, 17}, {7, 13},  {7, 9},  {13, 15}, {7, 8},  {9, 12},  {13, 14}}};
constexpr int kMiddleOf20[6] = {7, 8, 9, 12, 13, 14};

// Columns are taken in chunks whose sorted columns and pairs stay in the first-level cache.
constexpr int kChunk = 512;

// ---- 3 x 3 ------------------------------------------------------------------------------------------
// The median of nine from three sorted columns: the median of the greatest low, the middle middle and
// the least high.
void Median3x3Row(const int16_t* const rows[3], int16_t* out, int w) {
  int16_t sorted[3][kChunk + 2];
  for (int x0 = 1; x0 < w - 1; x0 += kChunk) {
    const int n = std::min(kChunk, w - 1 - x0);
    const int base = x0 - 1;  // the chunk's first column
    For16(base, x0 + n + 1, [&](int c, auto lane) {
      using V = typename decltype(lane)::type;
      V v[3] = {Load<V>(rows[0] + c), Load<V>(rows[1] + c), Load<V>(rows[2] + c)};
      Exchange(v[0], v[1]), Exchange(v[1], v[2]), Exchange(v[0], v[1]);
      for (int k = 0; k < 3; ++k) Store(sorted[k] + c - base, v[k]);
    });
    For16(x0, x0 + n, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const int i = x - base;
      V lo = Max(Max(Load<V>(sorted[0] + i - 1), Load<V>(sorted[0] + i)), Load<V>(sorted[0] + i + 1));
      V mid[3] = {Load<V>(sorted[1] + i - 1), Load<V>(sorted[1] + i), Load<V>(sorted[1] + i + 1)};
      V hi = Min(Min(Load<V>(sorted[2] + i - 1), Load<V>(sorted[2] + i)), Load<V>(sorted[2] + i + 1));
      Exchange(mid[0], mid[1]), Exchange(mid[1], mid[2]), Exchange(mid[0], mid[1]);
      V m = mid[1];
      Exchange(lo, m), Exchange(m, hi), Exchange(lo, m);
      Store(out + x, m);
    });
  }
}

// ---- 5 x 5 ------------------------------------------------------------------------------------------
void Median5x5Row(const int16_t* const rows[5], int16_t* out, int w) {
  // For the columns of a chunk less two on each side: the sorted columns and the pairs (column c with
  // c + 1), indexed from the chunk's first column.
  int16_t sorted[5][kChunk + 4];
  int16_t pairs[10][kChunk + 2];
  for (int x0 = 2; x0 < w - 2; x0 += kChunk) {
    const int n = std::min(kChunk, w - 2 - x0);
    const int base = x0 - 2;
    For16(base, x0 + n + 2, [&](int c, auto lane) {
      using V = typename decltype(lane)::type;
      V v[5];
      for (int k = 0; k < 5; ++k) v[k] = Load<V>(rows[k] + c);
      Apply<kSort5>(v);
      for (int k = 0; k < 5; ++k) Store(sorted[k] + c - base, v[k]);
    });
    For16(base, x0 + n, [&](int c, auto lane) {
      using V = typename decltype(lane)::type;
      const int i = c - base;
      V v[10];
      for (int k = 0; k < 5; ++k) v[k] = Load<V>(sorted[k] + i), v[5 + k] = Load<V>(sorted[k] + i + 1);
      Apply<kMerge10>(v);
      for (int k = 0; k < 10; ++k) Store(pairs[k] + i, v[kMerged10[k]]);
    });
    // The window of x: the pairs at x - 2 and x, and the column x + 2.
    For16(x0, x0 + n, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const int i = x - base;
      V v[20];
      for (int k = 0; k < 10; ++k) v[k] = Load<V>(pairs[k] + i - 2), v[10 + k] = Load<V>(pairs[k] + i);
      Apply<kMiddle20>(v);
      V m[6];
      for (int k = 0; k < 6; ++k) m[k] = v[kMiddleOf20[k]];
      // Twenty ranks 7..12 and an ascending five: the 13th of all is the 6th of these eleven, the least
      // over the splits of six between them of the greater of each split's two largest.
      V f[5];
      for (int k = 0; k < 5; ++k) f[k] = Load<V>(sorted[k] + i + 2);
      V median = m[5];
      for (int k = 0; k < 5; ++k) median = Min(median, Max(m[k], f[4 - k]));
      Store(out + x, median);
    });
  }
}

}  // namespace

bool MedianFilterPlane(ConstView16 src, View16 dst, bool threeByThree, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(src.width());
  const int h = static_cast<int>(src.height());
  const int r = threeByThree ? 1 : 2;
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{r, h - r, src.width()}, cancel, [&](int y) {
    if (threeByThree) {
      const int16_t* rows[3] = {src.row(y - 1), src.row(y), src.row(y + 1)};
      Median3x3Row(rows, dst.row(y), w);
    } else {
      const int16_t* rows[5] = {src.row(y - 2), src.row(y - 1), src.row(y), src.row(y + 1), src.row(y + 2)};
      Median5x5Row(rows, dst.row(y), w);
    }
  }));
  return !cancel.IsSet();
}

bool MedianFilterInPlace(std::span<const View16> planes, bool threeByThree, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  if (planes.empty()) return true;
  const int w = static_cast<int>(planes[0].width());
  const int h = static_cast<int>(planes[0].height());
  const int r = threeByThree ? 1 : 2;
  if (w <= 2 * r) return true;
  const InPlaceStrips strips(h, r, static_cast<int>(planes.size()), StripRowsOfLevel(h));
  Plane16 aside = Plane16::Create(static_cast<size_t>(w), strips.AsideRows());
  const auto noScratch = [] { return 0; };
  RewriteInStrips(planes, strips, aside, cancel, noScratch,
                  [&](int&, int, int, const int16_t* const* rows, int16_t* out) {
                    // The outer columns stay; the median writes the others.
                    std::memcpy(out, rows[r], r * sizeof(int16_t));
                    std::memcpy(out + w - r, rows[r] + w - r, r * sizeof(int16_t));
                    if (threeByThree)
                      Median3x3Row(rows, out, w);
                    else
                      Median5x5Row(rows, out, w);
                  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
