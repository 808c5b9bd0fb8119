// Pass 2 of the Bayer filter: the pass-1 result is held within a lower and an upper bound that follow the
// source value, per site; near a highlight (a marked sample within the site's radius, vertically and then
// horizontally) the sample instead takes the source plus the pass-1 correction averaged over its 3 x 3
// same-colour neighbours.
//
// Pass 3 limits how far a sample may stray from a local estimate: the residual of the pass-2 value over its
// estimate is held between 0 and the residual of the source over its own. In a mosaic the estimates are
// made at the two cross sites from their four neighbours, along the flatter direction; in a colour plane
// the guides (another colour's source and result) are the estimates, and near highlights the sample is
// pulled toward the guide's change carried onto the source.

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "stages/fir_correction.h"
#include "stages/fir_internal.h"

// The row kernels pass vectors by value; they are local to this file and inlined, so the calling
// convention the warning is about never crosses a boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace xel::stages {
namespace {

using fir::FoldIndex;
using fir::kSampleMax;
using fir::SiteOf;

constexpr int kMaxReach = 16;  // rows of the vertical dilation on either side
constexpr int kRun = 32;       // rows a run of the pool's workers takes

// A site's bounds as the lanes of a row see them: each lane (or a single sample) its column's curve.
template <class V>
struct CurveLanes {
  V k1, k2, b0, b1, b2, s0, s1, s2;
};

// Even columns take the first curve, odd ones the second; lanes start at an even column.
template <class V>
CurveLanes<V> AlternatingCurves(const RangeSegments& even, const RangeSegments& odd) {
  auto pair = [](int32_t e, int32_t o) {
    if constexpr (std::is_arithmetic_v<V>) {
      return V(e);
    } else {
      V v;
      for (size_t i = 0; i < sizeof(V) / sizeof(int32_t); ++i) v[i] = (i & 1) == 0 ? e : o;
      return v;
    }
  };
  return {pair(even.k1, odd.k1), pair(even.k2, odd.k2), pair(even.b0, odd.b0), pair(even.b1, odd.b1),
          pair(even.b2, odd.b2), pair(even.s0, odd.s0), pair(even.s1, odd.s1), pair(even.s2, odd.s2)};
}

// The curve of the source value v (0..32767): three segments from 0 upward, held to 0..32767.
template <class V>
[[gnu::always_inline]] inline V CurveAt(const CurveLanes<V>& g, V v) {
  using lanes::WrapDifference, lanes::WrapProduct, lanes::WrapSum;
  const V first = WrapSum(WrapProduct(g.s0, v) >> 7, g.b0);
  const V second = WrapSum(WrapProduct(WrapDifference(v, g.k1), g.s1) >> 7, g.b1);
  const V third = WrapSum(WrapProduct(WrapDifference(v, g.k2), g.s2) >> 7, g.b2);
  const V value = lanes::Select(lanes::Mask(v < g.k1), first, lanes::Select(lanes::Mask(v < g.k2), second, third));
  return lanes::ClampLanes(value, 0, kSampleMax);
}

// A value held within the bounds its source sample gives: at least the lower, then at most the upper.
template <class V>
[[gnu::always_inline]] inline V HeldWithinBounds(V value, V source, const CurveLanes<V>& low,
                                                 const CurveLanes<V>& high) {
  const V index = lanes::Max(source, lanes::Splat<V>(0));
  const V lo = CurveAt(low, index), hi = CurveAt(high, index);
  return lanes::Select(lanes::Mask(value < lo), lo, lanes::Min(value, hi));
}

// The bounds of a row's even and odd columns.
struct RowBounds {
  const RangeSegments *lowEven, *lowOdd, *highEven, *highOdd;
};

// out = each value held within its column's bounds, eight columns at a time.
void HoldRow(const RowBounds& b, const int16_t* __restrict src, const int16_t* __restrict value, int width,
             int16_t* __restrict out) {
  using lanes::I32x8;
  const CurveLanes<I32x8> low = AlternatingCurves<I32x8>(*b.lowEven, *b.lowOdd);
  const CurveLanes<I32x8> high = AlternatingCurves<I32x8>(*b.highEven, *b.highOdd);
  const int columns8 = width - width % 8;
  for (int x = 0; x < columns8; x += 8)
    lanes::StoreNarrow(out + x, HeldWithinBounds(lanes::LoadWide(value + x), lanes::LoadWide(src + x), low, high));
  const CurveLanes<int32_t> lowOf[2] = {AlternatingCurves<int32_t>(*b.lowEven, *b.lowEven),
                                        AlternatingCurves<int32_t>(*b.lowOdd, *b.lowOdd)};
  const CurveLanes<int32_t> highOf[2] = {AlternatingCurves<int32_t>(*b.highEven, *b.highEven),
                                         AlternatingCurves<int32_t>(*b.highOdd, *b.highOdd)};
  for (int x = columns8; x < width; ++x)
    out[x] = int16_t(HeldWithinBounds<int32_t>(value[x], src[x], lowOf[x & 1], highOf[x & 1]));
}

// A running count over every other column of a row padded by `pad` folded columns on each side: the
// marks at columns u, u - 2, u - 4, ... Index i stands for column i - pad.
struct ParityCounts {
  std::vector<int32_t> sum;
  int pad;
};

// The marks of a mask row added to a row of dilated marks at the columns whose `keep` is 1 (all of them,
// or those of one parity). The row runners hand their loops pointers they cannot prove apart, so the
// straight loops take theirs here.
void AddMarks(const uint8_t* __restrict marks, const uint8_t* __restrict keep, int width, uint8_t* __restrict dilated) {
  for (int x = 0; x < width; ++x) dilated[x] |= uint8_t(marks[x] != 0) & keep[x];
}

// The rows above, at and below a sample (a row outside the plane being the sample's own), of the pass-1
// result and of the source.
struct NeighbourRows {
  const int16_t *pass1Above, *sourceAbove, *pass1, *source, *pass1Below, *sourceBelow;
};

// The pass-1 correction weighted 1 2 1 down each column, then 1 2 1 across the columns step apart, for
// columns step .. width - step - 1.
void SumCorrections(const NeighbourRows& rows, int width, int step, int32_t* __restrict down,
                    int32_t* __restrict across) {
  const int16_t* __restrict p1Above = rows.pass1Above, * __restrict srcAbove = rows.sourceAbove;
  const int16_t* __restrict p1 = rows.pass1, * __restrict src = rows.source;
  const int16_t* __restrict p1Below = rows.pass1Below, * __restrict srcBelow = rows.sourceBelow;
  for (int x = 0; x < width; ++x)
    down[x] = (p1Above[x] - srcAbove[x]) + 2 * (p1[x] - src[x]) + (p1Below[x] - srcBelow[x]);
  for (int x = step; x < width - step; ++x) across[x] = down[x - step] + 2 * down[x] + down[x + step];
}

// sum / 16 rounded half away from zero: the mean of the 3 x 3 weighted corrections.
template <class V>
[[gnu::always_inline]] inline V MeanOfSixteen(V sum) {
  return lanes::Select(lanes::Mask(sum >= 0), (sum + 8) >> 4, -((8 - sum) >> 4));
}

// A row's running mark counts (index: column, reaching 70 columns past either side) and its columns of
// each parity.
struct NearInputs {
  const int32_t* counts;
  const uint8_t* evenColumns;
  const uint8_t* oddColumns;
  int width;
};

// Near in the sample's own colour: a mark among its same-colour columns within twice its site's radius.
void MarkNearOwnColour(const NearInputs& in, const int32_t (&radius)[2], uint8_t* __restrict near) {
  const int32_t* __restrict counts = in.counts;
  const uint8_t* __restrict even = in.evenColumns;
  const uint8_t* __restrict odd = in.oddColumns;
  int32_t reach[2];
  uint8_t reaches[2];
  for (int parity = 0; parity < 2; ++parity) {
    const int64_t r = std::clamp<int64_t>(int64_t{2} * radius[parity], -1, 2 * 33);
    reaches[parity] = r >= 0;
    reach[parity] = int32_t(std::max<int64_t>(r, 0));
  }
  const int32_t r0 = reach[0], r1 = reach[1];
  const uint8_t on0 = reaches[0], on1 = reaches[1];
  for (int x = 0; x < in.width; ++x)
    near[x] = uint8_t((even[x] & on0 & uint8_t(counts[x + r0] - counts[x - r0 - 2] > 0)) |
                      (odd[x] & on1 & uint8_t(counts[x + r1] - counts[x - r1 - 2] > 0)));
}

// Near in any colour, by cells of two columns: a mark counts when its own site's radius, at most 8
// cells, reaches. cells[c] is the answer for the cell that starts at column c (cells[-1] must exist).
void MarkNearAllColours(const NearInputs& in, const int32_t (&radius)[2], uint8_t* __restrict cells,
                        uint8_t* __restrict near) {
  const int32_t* __restrict counts = in.counts;
  const uint8_t* __restrict even = in.evenColumns;
  const uint8_t* __restrict odd = in.oddColumns;
  const int32_t d0 = std::min(radius[0], 8), d1 = std::min(radius[1], 8);
  const uint8_t on0 = d0 >= 0, on1 = d1 >= 0;
  const int32_t e0 = std::max(d0, 0), e1 = std::max(d1, 0);
  for (int c = 0; c < in.width; ++c)
    cells[c] = uint8_t((on0 & uint8_t(counts[c + 2 * e0] - counts[c - 2 * e0 - 2] > 0)) |
                       (on1 & uint8_t(counts[c + 2 * e1 + 1] - counts[c - 2 * e1 - 1] > 0)));
  for (int x = 0; x < in.width; ++x) near[x] = uint8_t((even[x] & cells[x]) | (odd[x] & cells[x - 1]));
}

// Away from the sides, a sample near a highlight takes the source plus its averaged correction, held to
// 0..32767; the others keep the pass-1 value. Lanes of columns x, x + 1, ... (or column x alone).
template <class V>
[[gnu::always_inline]] inline V CorrectedNear(V near, V correction, V source, V pass1) {
  return lanes::Select(lanes::Mask(near != 0), lanes::ClampLanes(source + MeanOfSixteen(correction), 0, kSampleMax),
                       pass1);
}

void CorrectNear(const uint8_t* near, const int32_t* correction, const int16_t* src, const int16_t* pass1, int step,
                 int width, int16_t* values) {
  using lanes::I32x8;
  int x = step;
  for (; x + 8 <= width - step; x += 8)
    lanes::StoreNarrow(values + x, CorrectedNear(lanes::LoadBytes<I32x8>(near + x), lanes::Load<I32x8>(correction + x),
                                                 lanes::LoadWide(src + x), lanes::LoadWide(pass1 + x)));
  for (; x < width - step; ++x) values[x] = int16_t(CorrectedNear<int32_t>(near[x], correction[x], src[x], pass1[x]));
}

}  // namespace

Status RunBayerFirPass2(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<const int16_t> pass1,
                        PlaneView<int16_t> output) {
  const PlaneView<const int16_t> source = planes.source;
  const int width = int(source.width()), height = int(source.height());
  const bool masked = params.maskEnable != 0;
  const int step = planes.bayerMode ? 2 : 1;
  const int pad = 2 * 33 + 4;  // the widest horizontal reach, 2 x the largest radius, and the count's own

  // Without the mask the dilation sweep ends before its first row, so only the correction steps.
  const ReporterSteps steps{planes.reporter, masked ? 2 : 1};
  return fir::ForEachRun(source.width(), source.height(), kRun, [&](int firstRow, int endRow) {
    std::vector<uint8_t> dilated(static_cast<size_t>(width));
    // 1 at every column, at the even ones only and at the odd ones only.
    std::vector<uint8_t> columnsKept[3];
    for (int parity = 0; parity < 3; ++parity) {
      columnsKept[parity].resize(size_t(width));
      for (int x = 0; x < width; ++x) columnsKept[parity][size_t(x)] = parity == 2 || (x & 1) == parity;
    }
    ParityCounts counts{std::vector<int32_t>(size_t(width) + 2 * pad), pad};
    std::vector<int32_t> columnCorrection(static_cast<size_t>(width)), correction(static_cast<size_t>(width));
    // Whether each column lies near a highlight (one leading entry, for the cells of two columns), and the
    // values the bounds then hold.
    std::vector<uint8_t> nearCells(size_t(width) + 1), near(static_cast<size_t>(width));
    std::vector<int16_t> values(static_cast<size_t>(width));
    return ForEachRowOfRange(steps, firstRow, endRow, 1, [&](int y) {
      const int16_t* src = source.row(size_t(y));
      const int16_t* p1 = pass1.row(size_t(y));
      int16_t* out = output.row(size_t(y));
      // Everything that depends on the site depends on the column's parity within the row.
      int32_t radius[2];
      for (int parity = 0; parity < 2; ++parity) radius[parity] = params.maskRadius[SiteOf(size_t(parity), size_t(y))];
      const BayerFirParams::SiteRanges& evenRanges = params.ranges[SiteOf(0, size_t(y))];
      const BayerFirParams::SiteRanges& oddRanges = params.ranges[SiteOf(1, size_t(y))];
      const RowBounds bounds{&evenRanges.rangeLow, &oddRanges.rangeLow, &evenRanges.rangeHigh, &oddRanges.rangeHigh};
      bool anyNear = false;
      if (masked) {
        // Vertically: the marks within the radius, same-colour rows only or all of them. Row y + k counts
        // for the columns of one parity, of both or of none.
        const PlaneView<const uint8_t> mask = planes.mask;
        std::fill(dilated.begin(), dilated.end(), uint8_t{0});
        for (int k = -kMaxReach; k <= kMaxReach; ++k) {
          bool reached[2];
          for (int parity = 0; parity < 2; ++parity)
            reached[parity] =
                params.maskAllColours == 0
                    ? (k & 1) == 0 && std::abs(k) <= int64_t{2} * radius[parity]
                    : std::abs(k) <= int64_t{2} * params.maskRadius[SiteOf(size_t(parity), size_t(y + k))];
          if (!reached[0] && !reached[1]) continue;
          const uint8_t* m = mask.row(size_t(std::clamp(y + k, 0, height - 1)));
          const uint8_t* keep = columnsKept[reached[0] && reached[1] ? 2 : reached[0] ? 0 : 1].data();
          Vectorised([&] { AddMarks(m, keep, width, dilated.data()); });
        }
        // Horizontally, through counts over every other column; a row without marks is near nowhere.
        anyNear = std::find(dilated.begin(), dilated.end(), uint8_t{1}) != dilated.end();
        if (anyNear) {
          // The folded columns on either side; inside the row the column is its own.
          int32_t* sum = counts.sum.data();
          auto countFolded = [&](int i) {
            sum[i] = (i >= 2 ? sum[i - 2] : 0) + dilated[size_t(FoldIndex(i - pad, width))];
          };
          for (int i = 0; i < pad; ++i) countFolded(i);
          for (int i = pad; i < pad + width; ++i) sum[i] = sum[i - 2] + dilated[size_t(i - pad)];
          for (int i = pad + width; i < width + 2 * pad; ++i) countFolded(i);
          // The pass-1 correction over the 3 x 3 same-colour neighbours, weighted 1 2 1 down and then
          // across, for the columns whose neighbours lie in the row; a row outside the plane is the
          // sample's own.
          const int above = y - step >= 0 ? y - step : y, below = y + step < height ? y + step : y;
          const NeighbourRows rows{pass1.row(size_t(above)), source.row(size_t(above)), p1, src,
                                   pass1.row(size_t(below)), source.row(size_t(below))};
          Vectorised([&] { SumCorrections(rows, width, step, columnCorrection.data(), correction.data()); });
        }
      }
      const int16_t* value = p1;
      if (anyNear) {
        const NearInputs in{counts.sum.data() + pad, columnsKept[0].data(), columnsKept[1].data(), width};
        Vectorised([&] {
          if (params.maskAllColours == 0)
            MarkNearOwnColour(in, radius, near.data());
          else
            MarkNearAllColours(in, radius, nearCells.data() + 1, near.data());
          CorrectNear(near.data(), correction.data(), src, p1, step, width, values.data());
        });
        // At the sides the rows and columns outside the plane fold.
        auto side = [&](int x) {
          if (near[size_t(x)] == 0) {
            values[size_t(x)] = p1[x];
            return;
          }
          int32_t sum = 0;
          for (int b = -1; b <= 1; ++b) {
            for (int a = -1; a <= 1; ++a) {
              const int64_t row = FoldIndex(y + b * step, height), col = FoldIndex(x + a * step, width);
              const int32_t weight = (a == 0 ? 2 : 1) * (b == 0 ? 2 : 1);
              sum += weight * (pass1.row(size_t(row))[col] - source.row(size_t(row))[col]);
            }
          }
          values[size_t(x)] = int16_t(std::clamp(src[x] + MeanOfSixteen<int32_t>(sum), 0, kSampleMax));
        };
        for (int x = 0; x < std::min(step, width); ++x) side(x);
        for (int x = std::max(step, width - step); x < width; ++x) side(x);
        value = values.data();
      }
      Vectorised([&] { HoldRow(bounds, src, value, width, out); });
    });
  });
}

namespace {

// The marks of a mask row added to each column's count.
void CountMarks(const uint8_t* __restrict marks, int width, int32_t* __restrict counts) {
  for (int x = 0; x < width; ++x) counts[x] += marks[x];
}

// q plus the median of 0, the pass-2 residual u = b - q and the source residual w = s - p.
inline int32_t HoldResidual(int32_t s, int32_t b, int32_t p, int32_t q) {
  const int32_t u = b - q, w = s - p;
  if ((u ^ w) < 0) return q;
  return std::abs(u) > std::abs(w) ? q + w : b;
}

// The five rows y - 2 .. y + 2 of a plane, clamped to the plane.
struct RowWindow {
  const int16_t* rows[5];
  RowWindow(PlaneView<const int16_t> plane, int y) {
    const int last = int(plane.height()) - 1;
    for (int k = 0; k < 5; ++k) rows[k] = plane.row(size_t(std::clamp(y + k - 2, 0, last)));
  }
};

// How the direction contrast moves an estimate: its excess over the threshold, scaled by 2^(5 - shift).
struct EdgeShape {
  int32_t threshold;
  int left, right;
  explicit EdgeShape(const BayerFirParams& params)
      : threshold(params.edgeThreshold),
        left(params.edgeShift <= 4 ? LimitShift(WrapSub(5, params.edgeShift)) : 0),
        right(params.edgeShift <= 4 ? 0 : LimitShift(WrapSub(params.edgeShift, 5))) {}
};

// The samples around a cross site that its estimate reads: the row's two on either side, and the rows'
// one and two above and below.
template <class V>
struct CrossNeighbours {
  V west2, west, centre, east, east2, north2, north, south, south2;
};

// Lanes of columns x, x + 1, ... (or column x alone).
template <class V>
[[gnu::always_inline]] inline CrossNeighbours<V> NeighboursOf(const RowWindow& window, int x) {
  using lanes::LoadWide;
  const int16_t* row = window.rows[2] + x;
  return {LoadWide<V>(row - 2),
          LoadWide<V>(row - 1),
          LoadWide<V>(row),
          LoadWide<V>(row + 1),
          LoadWide<V>(row + 2),
          LoadWide<V>(window.rows[0] + x),
          LoadWide<V>(window.rows[1] + x),
          LoadWide<V>(window.rows[3] + x),
          LoadWide<V>(window.rows[4] + x)};
}

// Lanes of every other column, x, x + 2, ..., x + 14: each 32-bit word of a row holds a column's sample
// in its low half and the next column's in its high half (the processor is little-endian), so one load
// gives eight samples of either parity, each widened with its sign by a shift.
[[gnu::always_inline]] inline lanes::I32x8 LowHalves(const int16_t* p) {
  return (lanes::Load<lanes::I32x8>(p) << 16) >> 16;
}
[[gnu::always_inline]] inline lanes::I32x8 HighHalves(const int16_t* p) { return lanes::Load<lanes::I32x8>(p) >> 16; }
[[gnu::always_inline]] inline CrossNeighbours<lanes::I32x8> EveryOtherNeighboursOf(const RowWindow& window, int x) {
  const int16_t* row = window.rows[2] + x;
  return {LowHalves(row - 2),
          HighHalves(row - 2),
          LowHalves(row),
          HighHalves(row),
          LowHalves(row + 2),
          LowHalves(window.rows[0] + x),
          LowHalves(window.rows[1] + x),
          LowHalves(window.rows[3] + x),
          LowHalves(window.rows[4] + x)};
}

// The estimate at a cross site from its four neighbours, moved from their mean toward the pair along the
// flatter direction by the direction contrast.
template <class V>
[[gnu::always_inline]] inline V CrossEstimate(const CrossNeighbours<V>& n, const EdgeShape& shape) {
  using lanes::Magnitude;
  const V mean = (n.west + n.east + n.north + n.south) / 4;
  const V horizontal = Magnitude(2 * n.centre - n.west2 - n.east2) + Magnitude(n.east - n.west);
  const V vertical = Magnitude(2 * n.centre - n.north2 - n.south2) + Magnitude(n.north - n.south);
  const V contrast = vertical - horizontal;
  const V m = lanes::Min((Magnitude(contrast) + 4) >> 3, lanes::Splat<V>(kSampleMax));
  V e = lanes::Max(lanes::WrapDifference(m, lanes::Splat<V>(shape.threshold)), lanes::Splat<V>(0));
  e = lanes::ShiftLeftUnsigned(e, shape.left) >> shape.right;
  e = lanes::Min(e, lanes::Splat<V>(16));
  const V pair = lanes::Select(lanes::Mask(contrast <= 0), n.north + n.south, n.west + n.east);
  const V moved = lanes::WrapSum(mean, lanes::WrapProduct(pair / 2 - mean, e) / 16);
  return lanes::ClampLanes(moved, 0, kSampleMax);
}

// The estimates of columns 2 .. width - 3 alike, eight at a time, so that the loop runs straight; the
// caller keeps those of the cross sites.
void EstimateRow(const RowWindow& window, int width, const EdgeShape& shape, int32_t* estimate) {
  int x = 2;
  for (; x + 8 <= width - 2; x += 8)
    lanes::Store(estimate + x, CrossEstimate(NeighboursOf<lanes::I32x8>(window, x), shape));
  for (; x < width - 2; ++x) estimate[x] = CrossEstimate(NeighboursOf<int32_t>(window, x), shape);
}

// HoldResidual in lanes (or on one sample): each lane makes the same choice among q, q + w and b.
template <class V>
[[gnu::always_inline]] inline V HoldResidualLanes(V s, V b, V p, V q) {
  using lanes::Magnitude, lanes::Mask, lanes::Select;
  const V u = b - q, w = s - p;
  return Select(Mask((u ^ w) < 0), q, Select(Mask(Magnitude(u) > Magnitude(w)), q + w, b));
}

// The cross sites first, first + 2, ... below width - 2 of a row whose other samples already hold their
// pass-2 value: each takes its pass-2 value's residual over its estimate, held between 0 and the source's
// residual over its own (the guide direct). Eight sites at a time, from the words of two columns each;
// the estimates are made at the cross sites only.
void HoldCrossResiduals(const RowWindow& source, const RowWindow& pass2, int first, int width, const EdgeShape& shape,
                        int16_t* out) {
  using lanes::I32x8;
  int x = first;
  // A word load at x + 2 reaches column x + 17.
  for (; x + 18 <= width; x += 16) {
    const CrossNeighbours<I32x8> s = EveryOtherNeighboursOf(source, x), b = EveryOtherNeighboursOf(pass2, x);
    const I32x8 held = lanes::ClampLanes(
        HoldResidualLanes(s.centre, b.centre, CrossEstimate(s, shape), CrossEstimate(b, shape)), 0, kSampleMax);
    // The low half of each word is the cross site; the high half keeps the next column's value.
    const I32x8 words = lanes::Load<I32x8>(out + x);
    lanes::Store(out + x, (words & ~0xffff) | held);
  }
  for (; x < width - 2; x += 2) {
    const int32_t held =
        HoldResidual(source.rows[2][x], pass2.rows[2][x], CrossEstimate(NeighboursOf<int32_t>(source, x), shape),
                     CrossEstimate(NeighboursOf<int32_t>(pass2, x), shape));
    out[x] = int16_t(std::clamp(held, 0, kSampleMax));
  }
}

// 0..2048 from the spread of the 5 x 5 same-colour window of the source; outside samples count as 0.
int32_t LocalRangeWeight(PlaneView<const int16_t> plane, int x, int y, int32_t threshold, int32_t gain) {
  int32_t lo = 16384, hi = 0;
  for (int dy = -4; dy <= 4; dy += 2) {
    for (int dx = -4; dx <= 4; dx += 2) {
      const int u = x + dx, v = y + dy;
      const bool inside = u >= 0 && v >= 0 && size_t(u) < plane.width() && size_t(v) < plane.height();
      const int32_t sample = inside ? plane.row(size_t(v))[u] : 0;
      lo = std::min(lo, sample);
      hi = std::max(hi, sample);
    }
  }
  const int32_t range = std::min((hi - lo + 4) >> 3, 2047);
  if (range < threshold) return 0;
  return std::min(WrapMul(WrapSub(range, threshold), gain) >> 4, 2048);
}

// The guide's weights on a colour plane.
struct GuideWeights {
  bool direct;
  int32_t threshold, gain;
};

// One row of a guided colour plane, its samples one after another. A sample with marks in its window
// (unless the guide is direct) that lies below its source or above the guide's candidate s + q - p moves
// toward that candidate by a weight of at most 2048 (in 2^-11) that grows with the marks; any other sample
// takes the guide's residual held between 0 and its own. counts[x + 34] - counts[x] are the marks in the
// window of sample x. Source and guide values are 16-bit, so the sums stay well inside 32 bits; the
// weight's products wrap as 32-bit words do.
void GuideColourRow(const int16_t* src, const int16_t* pass2, const int16_t* before, const int16_t* after,
                    const int32_t* counts, int width, const GuideWeights& guide, int16_t* __restrict out) {
  using lanes::Mask, lanes::Select, lanes::Splat, lanes::WrapProduct, lanes::WrapSum;
  lanes::ForColumns<lanes::I32x8, int32_t, 8>(0, width, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V s = lanes::LoadWide<V>(src + x), b = lanes::LoadWide<V>(pass2 + x);
    const V p = lanes::LoadWide<V>(before + x), q = lanes::LoadWide<V>(after + x);
    const V n = lanes::Load<V>(counts + x + 34) - lanes::Load<V>(counts + x);
    const V candidate = s + q - p;
    const V weight =
        lanes::Min(WrapSum(WrapProduct(lanes::WrapDifference(n, Splat<V>(guide.threshold)), Splat<V>(guide.gain)) >> 4,
                           Splat<V>(2048)),
                   Splat<V>(2048));
    const V moved = Select(Mask(s < b) | Mask(b < candidate), WrapSum(b, WrapProduct(weight, candidate - b) >> 11), b);
    const V nearMarks = Mask(n > 0) & Splat<V>(guide.direct ? 0 : -1);
    lanes::StoreNarrow(out + x,
                       lanes::ClampLanes(Select(nearMarks, moved, HoldResidualLanes(s, b, p, q)), 0, kSampleMax));
  });
}

// Adds the marks of the row entering a column of rows and takes away those of the row leaving it.
void SlideMarks(const uint8_t* __restrict entering, const uint8_t* __restrict leaving, int width,
                int32_t* __restrict counts) {
  for (int x = 0; x < width; ++x) counts[x] += int32_t(entering[x]) - int32_t(leaving[x]);
}

}  // namespace

Status RunBayerFirPass3(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<const int16_t> pass2,
                        PlaneView<const int16_t> guideBefore, PlaneView<const int16_t> guideAfter,
                        PlaneView<int16_t> output) {
  if (!planes.bayerMode && (guideBefore.empty() || guideAfter.empty())) return Status::kCallbacksMissing;
  const PlaneView<const int16_t> source = planes.source;
  const int width = int(source.width()), height = int(source.height());
  const bool guided = params.guideEnable != 0;
  constexpr int kCountRows = 16;                     // on either side: a column of 33 rows
  constexpr int kCountLeft = 17, kCountWindow = 34;  // columns x - 17 .. x + 16
  const EdgeShape edges(params);

  return fir::ForEachRun(source.width(), source.height(), kRun, [&](int firstRow, int endRow) {
    std::vector<int32_t> column, columnCounts, sourceEstimate, resultEstimate;
    int countedRow = -2;  // the row whose window column holds, none yet
    if (!planes.bayerMode && guided) {
      column.resize(size_t(width));
      columnCounts.resize(size_t(width) + kCountWindow);
    }
    if (planes.bayerMode && guided && params.guideDirect == 0) {
      sourceEstimate.resize(size_t(width));
      resultEstimate.resize(size_t(width));
    }
    // Each row makes both sweeps' steps.
    return ForEachRowOfRange(ReporterSteps{planes.reporter, 2}, firstRow, endRow, 1, [&](int y) {
      const int16_t* src = source.row(size_t(y));
      const int16_t* b = pass2.row(size_t(y));
      int16_t* out = output.row(size_t(y));
      // A guided colour plane's row writes every sample; the others start from pass 2's.
      if (planes.bayerMode || !guided) std::copy(b, b + width, out);
      if (guided && planes.bayerMode) {
        // Cross sites within two columns of a side keep the pass-2 value.
        if (params.guideDirect != 0) {
          Vectorised([&] {
            HoldCrossResiduals(RowWindow(source, y), RowWindow(pass2, y), 2 + ((y + 1) & 1), width, edges, out);
          });
        } else {
          Vectorised([&] {
            EstimateRow(RowWindow(source, y), width, edges, sourceEstimate.data());
            EstimateRow(RowWindow(pass2, y), width, edges, resultEstimate.data());
          });
          for (int x = 2 + ((y + 1) & 1); x < width - 2; x += 2) {
            const int32_t held = HoldResidual(src[x], b[x], sourceEstimate[size_t(x)], resultEstimate[size_t(x)]);
            const int32_t weight = LocalRangeWeight(source, x, y, params.guideThreshold, params.guideGain);
            out[x] = fir::ClampSample(WrapAdd(b[x], WrapMul(WrapSub(held, b[x]), weight) >> 11));
          }
        }
      } else if (guided) {
        // The marks in a column of 33 rows (rows outside the plane repeat its edge rows): summed whole
        // on a run's first row, then moved down a row at a time. The column sums are then summed as
        // they run along the row (index i: column i - 17).
        const PlaneView<const uint8_t> mask = planes.mask;
        auto markRow = [&](int r) { return mask.row(size_t(std::clamp(r, 0, height - 1))); };
        if (y == countedRow + 1) {
          Vectorised([&] { SlideMarks(markRow(y + kCountRows), markRow(y - kCountRows - 1), width, column.data()); });
        } else {
          std::fill(column.begin(), column.end(), 0);
          for (int k = -kCountRows; k <= kCountRows; ++k) {
            const uint8_t* m = markRow(y + k);
            Vectorised([&] { CountMarks(m, width, column.data()); });
          }
        }
        countedRow = y;
        // Only the columns beyond either side fold back inside.
        auto addFolded = [&](int i) {
          columnCounts[size_t(i) + 1] = columnCounts[size_t(i)] + column[size_t(FoldIndex(i - kCountLeft, width))];
        };
        columnCounts[0] = 0;
        for (int i = 0; i < kCountLeft; ++i) addFolded(i);
        for (int i = kCountLeft; i < width + kCountLeft; ++i)
          columnCounts[size_t(i) + 1] = columnCounts[size_t(i)] + column[size_t(i - kCountLeft)];
        for (int i = width + kCountLeft; i < width + kCountWindow - 1; ++i) addFolded(i);
        const GuideWeights weights{params.guideDirect != 0, params.guideThreshold, params.guideGain};
        const int16_t* before = guideBefore.row(size_t(y));
        const int16_t* after = guideAfter.row(size_t(y));
        Vectorised([&] { GuideColourRow(src, b, before, after, columnCounts.data(), width, weights, out); });
      }
    });
  });
}

}  // namespace xel::stages
