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
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "stages/fir_correction.h"
#include "stages/fir_internal.h"

namespace xel::stages {
namespace {

using fir::FoldIndex;
using fir::kSampleMax;
using fir::SiteOf;

constexpr int kTableSize = 32768;  // one bound per source value
constexpr int kMaxReach = 16;      // rows of the vertical dilation on either side
constexpr int kRun = 32;           // rows a run of the pool's workers takes

// The curve as a table: three segments from 0 upward, each entry clamped to 0..32767.
void BuildRangeTable(const RangeSegments& g, uint16_t* table) {
  auto put = [&](int i, int32_t v) { table[i] = uint16_t(std::clamp(v, 0, kSampleMax)); };
  int i = 0;
  for (; i < kTableSize && i < g.k1; ++i) put(i, WrapAdd(WrapMul(g.s0, i) >> 7, g.b0));
  for (; i < kTableSize && i < g.k2; ++i) put(i, WrapAdd(WrapMul(WrapSub(i, g.k1), g.s1) >> 7, g.b1));
  for (; i < kTableSize; ++i) put(i, WrapAdd(WrapMul(WrapSub(i, g.k2), g.s2) >> 7, g.b2));
}

// A running count over every other column of a row padded by `pad` folded columns on each side: the
// marks at columns u, u - 2, u - 4, ... Index i stands for column i - pad.
struct ParityCounts {
  std::vector<int32_t> sum;
  int pad;
  int32_t At(int64_t column) const { return column + pad < 0 ? 0 : sum[size_t(column + pad)]; }
  // Marks at columns first, first + 2, ..., last (same parity).
  int32_t Between(int64_t first, int64_t last) const { return At(last) - At(first - 2); }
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

}  // namespace

Status RunBayerFirPass2(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<const int16_t> pass1,
                        PlaneView<int16_t> output) {
  const PlaneView<const int16_t> source = planes.source;
  const int width = int(source.width()), height = int(source.height());
  Buffer<uint16_t> tables = AllocateBuffer<uint16_t>(6 * size_t(kTableSize));
  for (int s = 0; s < 3; ++s) {
    BuildRangeTable(params.ranges[s].rangeLow, tables.get() + (2 * s) * kTableSize);
    BuildRangeTable(params.ranges[s].rangeHigh, tables.get() + (2 * s + 1) * kTableSize);
  }
  const bool masked = params.maskEnable != 0;
  const int step = planes.bayerMode ? 2 : 1;
  const int pad = 2 * 33 + 4;  // the widest horizontal reach, 2 x the largest radius, and the count's own

  const fir::RowSteps steps{planes.reporter};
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
    for (int y = firstRow; y < endRow; ++y) {
      const int16_t* src = source.row(size_t(y));
      const int16_t* p1 = pass1.row(size_t(y));
      int16_t* out = output.row(size_t(y));
      // Everything that depends on the site depends on the column's parity within the row.
      int32_t radius[2];
      const uint16_t *low[2], *high[2];
      for (int parity = 0; parity < 2; ++parity) {
        const int site = SiteOf(size_t(parity), size_t(y));
        radius[parity] = params.maskRadius[site];
        low[parity] = tables.get() + size_t(2 * site) * kTableSize;
        high[parity] = tables.get() + size_t(2 * site + 1) * kTableSize;
      }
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
          for (int i = 0; i < width + 2 * pad; ++i) {
            const int32_t before = i >= 2 ? counts.sum[size_t(i - 2)] : 0;
            counts.sum[size_t(i)] = before + dilated[size_t(FoldIndex(i - pad, width))];
          }
          // The pass-1 correction over the 3 x 3 same-colour neighbours, weighted 1 2 1 down and then
          // across, for the columns whose neighbours lie in the row; a row outside the plane is the
          // sample's own.
          const int above = y - step >= 0 ? y - step : y, below = y + step < height ? y + step : y;
          const NeighbourRows rows{pass1.row(size_t(above)), source.row(size_t(above)), p1, src,
                                   pass1.row(size_t(below)), source.row(size_t(below))};
          Vectorised([&] { SumCorrections(rows, width, step, columnCorrection.data(), correction.data()); });
        }
      }
      for (int x = 0; x < width; ++x) {
        const int parity = x & 1;
        int32_t v = p1[x];
        if (anyNear) {
          bool near;
          if (params.maskAllColours == 0) {
            const int64_t reach = std::clamp<int64_t>(int64_t{2} * radius[parity], -1, 2 * 33);
            near = reach >= 0 && counts.Between(x - reach, x + reach) > 0;
          } else {
            // Cells of two columns: a mark counts when its own site's radius, at most 8 cells, reaches.
            const int cell = x >> 1;
            near = false;
            for (int markParity = 0; markParity < 2 && !near; ++markParity) {
              const int32_t d = std::min(radius[markParity], 8);
              if (d >= 0) near = counts.Between(2 * (cell - d) + markParity, 2 * (cell + d) + markParity) > 0;
            }
          }
          if (near) {
            // At the sides the rows and columns outside the plane fold.
            int32_t sum = 0;
            if (x >= step && x < width - step) {
              sum = correction[size_t(x)];
            } else {
              for (int b = -1; b <= 1; ++b) {
                for (int a = -1; a <= 1; ++a) {
                  const int64_t row = FoldIndex(y + b * step, height), col = FoldIndex(x + a * step, width);
                  const int32_t weight = (a == 0 ? 2 : 1) * (b == 0 ? 2 : 1);
                  sum += weight * (pass1.row(size_t(row))[col] - source.row(size_t(row))[col]);
                }
              }
            }
            const int32_t mean = sum >= 0 ? (sum + 8) >> 4 : -((8 - sum) >> 4);
            v = std::clamp(src[x] + mean, 0, kSampleMax);
          }
        }
        const int index = std::max<int32_t>(src[x], 0);
        const int32_t lo = low[parity][index], hi = high[parity][index];
        out[x] = int16_t(v < lo ? lo : std::min(v, hi));
      }
      // Without the mask the dilation sweep ends before its first row, so only the correction steps.
      if (!(masked ? steps.StepBothSweeps() : steps.StepRow())) return false;
    }
    return true;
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

// The estimate at a cross site from its four neighbours, moved from their mean toward the pair along the
// flatter direction by the direction contrast. It is formed at every column 2 .. width - 3 alike, so that
// the loop runs straight; the caller keeps those of the cross sites.
void EstimateRow(const RowWindow& window, int width, const BayerFirParams& params, int32_t* estimate) {
  const int16_t *above2 = window.rows[0], *above = window.rows[1], *row = window.rows[2], *below = window.rows[3],
                *below2 = window.rows[4];
  const int32_t threshold = params.edgeThreshold;
  const int left = params.edgeShift <= 4 ? LimitShift(WrapSub(5, params.edgeShift)) : 0;
  const int right = params.edgeShift <= 4 ? 0 : LimitShift(WrapSub(params.edgeShift, 5));
  for (int x = 2; x < width - 2; ++x) {
    const int32_t west = row[x - 1], east = row[x + 1], north = above[x], south = below[x], centre = row[x];
    const int32_t mean = (west + east + north + south) / 4;
    const int32_t horizontal = std::abs(2 * centre - row[x - 2] - row[x + 2]) + std::abs(east - west);
    const int32_t vertical = std::abs(2 * centre - above2[x] - below2[x]) + std::abs(north - south);
    const int32_t contrast = vertical - horizontal;
    const int32_t m = std::min((std::abs(contrast) + 4) >> 3, kSampleMax);
    int32_t e = std::max(WrapSub(m, threshold), 0);
    e = int32_t(uint32_t(e) << left) >> right;
    e = std::min(e, 16);
    const int32_t pair = contrast <= 0 ? north + south : west + east;
    estimate[x] = std::clamp(WrapAdd(mean, WrapMul(pair / 2 - mean, e) / 16), 0, kSampleMax);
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

  const fir::RowSteps steps{planes.reporter};
  return fir::ForEachRun(source.width(), source.height(), kRun, [&](int firstRow, int endRow) {
    std::vector<int32_t> column, columnCounts, sourceEstimate, resultEstimate;
    if (!planes.bayerMode && guided) {
      column.resize(size_t(width));
      columnCounts.resize(size_t(width) + kCountWindow);
    }
    if (planes.bayerMode && guided) {
      sourceEstimate.resize(size_t(width));
      resultEstimate.resize(size_t(width));
    }
    for (int y = firstRow; y < endRow; ++y) {
      const int16_t* src = source.row(size_t(y));
      const int16_t* b = pass2.row(size_t(y));
      int16_t* out = output.row(size_t(y));
      std::copy(b, b + width, out);
      if (guided && planes.bayerMode) {
        Vectorised([&] {
          EstimateRow(RowWindow(source, y), width, params, sourceEstimate.data());
          EstimateRow(RowWindow(pass2, y), width, params, resultEstimate.data());
        });
        // Cross sites within two columns of a side keep the pass-2 value.
        for (int x = 2 + ((y + 1) & 1); x < width - 2; x += 2) {
          const int32_t p = sourceEstimate[size_t(x)];
          const int32_t q = resultEstimate[size_t(x)];
          const int32_t held = HoldResidual(src[x], b[x], p, q);
          int32_t v = held;
          if (params.guideDirect == 0) {
            const int32_t weight = LocalRangeWeight(source, x, y, params.guideThreshold, params.guideGain);
            v = WrapAdd(b[x], WrapMul(WrapSub(held, b[x]), weight) >> 11);
          }
          out[x] = fir::ClampSample(v);
        }
      } else if (guided) {
        // The marks in a column of 33 rows, summed as they run along the row (index i: column i - 17).
        const PlaneView<const uint8_t> mask = planes.mask;
        std::fill(column.begin(), column.end(), 0);
        for (int k = -kCountRows; k <= kCountRows; ++k) {
          const uint8_t* m = mask.row(size_t(std::clamp(y + k, 0, height - 1)));
          Vectorised([&] { CountMarks(m, width, column.data()); });
        }
        columnCounts[0] = 0;
        for (int i = 0; i < width + kCountWindow - 1; ++i)
          columnCounts[size_t(i) + 1] = columnCounts[size_t(i)] + column[size_t(FoldIndex(i - kCountLeft, width))];
        const int16_t* before = guideBefore.row(size_t(y));
        const int16_t* after = guideAfter.row(size_t(y));
        for (int x = 0; x < width; ++x) {
          const int32_t s = src[x], p = before[x], q = after[x];
          const int32_t candidate = s + q - p;
          const int32_t n = columnCounts[size_t(x) + kCountWindow] - columnCounts[size_t(x)];
          int32_t v;
          if (params.guideDirect == 0 && n > 0) {
            v = b[x];
            if (s < b[x] || b[x] < candidate) {
              const int32_t weight =
                  std::min(WrapAdd(WrapMul(WrapSub(n, params.guideThreshold), params.guideGain) >> 4, 2048), 2048);
              v = WrapAdd(b[x], WrapMul(weight, candidate - b[x]) >> 11);
            }
          } else {
            v = HoldResidual(s, b[x], p, q);
          }
          out[x] = fir::ClampSample(v);
        }
      }
      if (!steps.StepBothSweeps()) return false;
    }
    return true;
  });
}

}  // namespace xel::stages
