// The candidate selection, one pixel at a time in a fixed order of rules.
#include "rawdev/candidate_select.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/row_bands.h"

namespace xel::rawdev {
namespace {

struct Rgb {
  double r, g, b;
};

// Share of the first direction from two roughness values: 0 or 1 when one of them is 0, and an even
// share when both are, so that no pixel depends on another.
double Share(double first, double second) {
  if (first == 0 && second == 0) return 0.5;
  return first / (second + first);
}

double Fourth(double x) { return (x * x) * (x * x); }

int16_t Store(double v) {
  const auto s = static_cast<int16_t>(static_cast<int32_t>(v));
  return std::max<int16_t>(s, 0);
}

// Columns [first, width) of row y, one pixel at a time.
void SelectPixels(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
                  const SelectionLimits& lim, const BayerPlaneSet& out, size_t y, size_t first) {
  const size_t width = out.r.width();
  const auto sample = [y](const CandidateSet& c, size_t x) -> Rgb {
    return {static_cast<double>(c.r.row(y)[x]), static_cast<double>(c.g.row(y)[x]), static_cast<double>(c.b.row(y)[x])};
  };
  for (size_t x = first; x < width; ++x) {
    double h = maps.horizontal.row(y)[x], v = maps.vertical.row(y)[x];
    double m = maps.mainDiagonal.row(y)[x], a = maps.antiDiagonal.row(y)[x];
    if (h < 0 || v < 0) h = v = 0;
    if (m < 0 || a < 0) m = a = 0;
    const Rgb horizontal = sample(in.horizontal, x), vertical = sample(in.vertical, x);
    const Rgb fallback = sample(in.fallback, x);
    const auto blend = [&](double w) -> Rgb {
      return {vertical.r * w + horizontal.r * (1 - w), vertical.g * w + horizontal.g * (1 - w),
              vertical.b * w + horizontal.b * (1 - w)};
    };
    const int32_t dr = in.fallback.r.row(y)[x] - in.fallback.g.row(y)[x];
    const int32_t db = in.fallback.g.row(y)[x] - in.fallback.b.row(y)[x];
    // The squares are 32-bit words: differences of samples with the top bit set wrap.
    const double chroma = std::sqrt(static_cast<double>(WrapMul(dr, dr)) + static_cast<double>(WrapMul(db, db)));
    Rgb result;
    if (mismatchMask.row(y)[x] == 1 && chroma > lim.mismatchChromaLow) {
      const double alpha =
          std::clamp((chroma - lim.mismatchChromaLow) / (lim.mismatchChromaHigh - lim.mismatchChromaLow), 0.0, 1.0);
      const Rgb mixed = blend(Share(Fourth(h), Fourth(v)));
      result = {mixed.r * (1 - alpha) + fallback.r * alpha, mixed.g * (1 - alpha) + fallback.g * alpha,
                mixed.b * (1 - alpha) + fallback.b * alpha};
    } else if (lim.flatLimit > h && lim.flatLimit > v) {
      result = fallback;
    } else if (lim.smoothLimit > h && lim.smoothLimit > v) {
      result = blend(Share(Fourth(h), Fourth(v)));
    } else if (lim.diagonalLow < v && v < lim.diagonalHigh && lim.diagonalLow < h && h < lim.diagonalHigh &&
               (m > a * lim.diagonalRatio || a > m * lim.diagonalRatio)) {
      result = sample(m > a * lim.diagonalRatio ? in.antiDiagonal : in.mainDiagonal, x);
    } else if (h > v) {
      result = vertical;
    } else if (v > h) {
      result = horizontal;
    } else {
      result = blend(Share(h, v));
    }
    out.r.row(y)[x] = Store(result.r);
    out.g1.row(y)[x] = out.g2.row(y)[x] = Store(result.g);
    out.b.row(y)[x] = Store(result.b);
  }
}

// ---- Four pixels at a time in double precision: every rule worked out, then chosen in the rules'
// order, each lane as SelectPixels gives its pixel ----

using lanes::F64x4;
using lanes::I32x4;
using lanes::I64x4;

struct RgbLanes {
  F64x4 r, g, b;
};

[[gnu::always_inline]] inline RgbLanes Choose(I64x4 when, const RgbLanes& a, const RgbLanes& b) {
  return {when ? a.r : b.r, when ? a.g : b.g, when ? a.b : b.b};
}

[[gnu::always_inline]] inline F64x4 ShareLanes(F64x4 first, F64x4 second) {
  return ((first == 0) & (second == 0)) ? lanes::SplatDouble(0.5) : first / (second + first);
}

[[gnu::always_inline]] inline F64x4 FourthLanes(F64x4 x) { return (x * x) * (x * x); }

[[gnu::always_inline]] inline I32x4 StoreLanes(F64x4 v) {
  const I32x4 word = lanes::ToInt(v);
  // The low 16 bits as a signed sample, then at least 0.
  const I32x4 sample = (word << 16) >> 16;
  return lanes::Max(sample, I32x4{});
}

// The row's samples of one candidate.
struct RgbRow {
  const int16_t *r, *g, *b;
};

// What the rules read at four pixels: the maps and the five candidates in doubles.
struct FourPixels {
  F64x4 h, v, m, a;
  RgbLanes horizontal, vertical, antiDiagonal, mainDiagonal, fallback;
};

struct StoredLanes {
  I32x4 r, g, b;
};

// Four pixels from column x on: every rule worked out, then chosen.
[[gnu::always_inline]] inline StoredLanes SelectFour(FourPixels p, const SelectionLimits& lim, const uint8_t* maskRow,
                                                     const RgbRow& fallbackRow, size_t x) {
  using lanes::SplatDouble;
  using lanes::ToDouble;
  F64x4 &h = p.h, &v = p.v, &m = p.m, &a = p.a;
  const I64x4 rowColumnOff = (h < 0) | (v < 0), diagonalOff = (m < 0) | (a < 0);
  h = rowColumnOff ? F64x4{} : h, v = rowColumnOff ? F64x4{} : v;
  m = diagonalOff ? F64x4{} : m, a = diagonalOff ? F64x4{} : a;
  const RgbLanes &horizontal = p.horizontal, &vertical = p.vertical, &fallback = p.fallback;
  const auto blend = [&](F64x4 w) -> RgbLanes {
    return {vertical.r * w + horizontal.r * (1 - w), vertical.g * w + horizontal.g * (1 - w),
            vertical.b * w + horizontal.b * (1 - w)};
  };
  const RgbLanes smooth = blend(ShareLanes(FourthLanes(h), FourthLanes(v)));
  const F64x4 ratio = SplatDouble(lim.diagonalRatio);
  const F64x4 diagonalLow = SplatDouble(lim.diagonalLow), diagonalHigh = SplatDouble(lim.diagonalHigh);
  const I64x4 mainRougher = m > a * ratio;
  const I64x4 diagonal =
      (diagonalLow < v) & (v < diagonalHigh) & (diagonalLow < h) & (h < diagonalHigh) & (mainRougher | (a > m * ratio));
  const F64x4 flat = SplatDouble(lim.flatLimit), smoothLimit = SplatDouble(lim.smoothLimit);

  // From the last rule back to the first, so that the first that holds decides. The last rule holds
  // only where h equals v, whose share is exactly a half (h / (h + h) or both 0).
  RgbLanes result = blend(SplatDouble(0.5));
  result = Choose(v > h, horizontal, result);
  result = Choose(h > v, vertical, result);
  result = Choose(diagonal, Choose(mainRougher, p.antiDiagonal, p.mainDiagonal), result);
  result = Choose((smoothLimit > h) & (smoothLimit > v), smooth, result);
  result = Choose((flat > h) & (flat > v), fallback, result);

  // The first rule, whose chroma and blend are worked out only where a lane's greens are mismatched.
  uint8_t maskBytes[4];
  std::memcpy(maskBytes, maskRow + x, sizeof maskBytes);
  const I64x4 mismatched = I64x4{maskBytes[0], maskBytes[1], maskBytes[2], maskBytes[3]} == 1;
  if (mismatched[0] | mismatched[1] | mismatched[2] | mismatched[3]) {
    const I32x4 fr = lanes::Load4(fallbackRow.r + x), fg = lanes::Load4(fallbackRow.g + x);
    const I32x4 fb = lanes::Load4(fallbackRow.b + x);
    const I32x4 dr = fr - fg, db = fg - fb;
    const F64x4 squares = ToDouble(lanes::WrapMul4(dr, dr)) + ToDouble(lanes::WrapMul4(db, db));
    F64x4 chroma;
    for (int i = 0; i < 4; ++i) chroma[i] = std::sqrt(squares[i]);
    const F64x4 low = SplatDouble(lim.mismatchChromaLow), high = SplatDouble(lim.mismatchChromaHigh);
    F64x4 alpha = (chroma - low) / (high - low);
    alpha = alpha < 0.0 ? F64x4{} : 1.0 < alpha ? SplatDouble(1.0) : alpha;
    const RgbLanes mixed = {smooth.r * (1 - alpha) + fallback.r * alpha, smooth.g * (1 - alpha) + fallback.g * alpha,
                            smooth.b * (1 - alpha) + fallback.b * alpha};
    result = Choose(mismatched & (chroma > low), mixed, result);
  }
  return {StoreLanes(result.r), StoreLanes(result.g), StoreLanes(result.b)};
}

// Eight samples from p on in two groups of four doubles. Widened through one vector of eight, which the
// compiler turns into two whole-width conversions (four at a time it converts in halves).
[[gnu::always_inline]] inline void LoadDoubles8(const int16_t* p, F64x4& low, F64x4& high) {
  using F64x8 = double __attribute__((vector_size(64)));
  const F64x8 d = __builtin_convertvector(lanes::LoadWide(p), F64x8);
  low = __builtin_shufflevector(d, d, 0, 1, 2, 3);
  high = __builtin_shufflevector(d, d, 4, 5, 6, 7);
}

void SelectRow(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
               const SelectionLimits& lim, const BayerPlaneSet& out, size_t y) {
  const size_t width = out.r.width();
  // The row's samples of every plane, found once for the row.
  const auto rowOf = [y](const CandidateSet& c) { return RgbRow{c.r.row(y), c.g.row(y), c.b.row(y)}; };
  const RgbRow horizontalRow = rowOf(in.horizontal), verticalRow = rowOf(in.vertical);
  const RgbRow antiRow = rowOf(in.antiDiagonal), mainRow = rowOf(in.mainDiagonal), fallbackRow = rowOf(in.fallback);
  const int16_t *const hRow = maps.horizontal.row(y), *const vRow = maps.vertical.row(y);
  const int16_t *const mRow = maps.mainDiagonal.row(y), *const aRow = maps.antiDiagonal.row(y);
  const uint8_t* const maskRow = mismatchMask.row(y);
  int16_t *const rOut = out.r.row(y), *const g1Out = out.g1.row(y), *const g2Out = out.g2.row(y);
  int16_t* const bOut = out.b.row(y);
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    FourPixels q[2];
    const auto load = [&](const int16_t* row, F64x4 FourPixels::*field) {
      LoadDoubles8(row + x, q[0].*field, q[1].*field);
    };
    const auto loadRgb = [&](const RgbRow& row, RgbLanes FourPixels::*field) {
      LoadDoubles8(row.r + x, (q[0].*field).r, (q[1].*field).r);
      LoadDoubles8(row.g + x, (q[0].*field).g, (q[1].*field).g);
      LoadDoubles8(row.b + x, (q[0].*field).b, (q[1].*field).b);
    };
    load(hRow, &FourPixels::h), load(vRow, &FourPixels::v), load(mRow, &FourPixels::m), load(aRow, &FourPixels::a);
    loadRgb(horizontalRow, &FourPixels::horizontal), loadRgb(verticalRow, &FourPixels::vertical);
    loadRgb(antiRow, &FourPixels::antiDiagonal), loadRgb(mainRow, &FourPixels::mainDiagonal);
    loadRgb(fallbackRow, &FourPixels::fallback);
    const StoredLanes first = SelectFour(q[0], lim, maskRow, fallbackRow, x);
    const StoredLanes second = SelectFour(q[1], lim, maskRow, fallbackRow, x + 4);
    const auto store = [x](int16_t* row, I32x4 low, I32x4 high) {
      lanes::StoreNarrow(row + x, __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7));
    };
    store(rOut, first.r, second.r);
    store(g1Out, first.g, second.g);
    store(g2Out, first.g, second.g);
    store(bOut, first.b, second.b);
  }
  for (; x + 4 <= width; x += 4) {
    const auto load = [x](const int16_t* row) { return lanes::ToDouble(lanes::Load4(row + x)); };
    const auto rgb = [&](const RgbRow& row) -> RgbLanes { return {load(row.r), load(row.g), load(row.b)}; };
    const FourPixels p{load(hRow),       load(vRow),   load(mRow),   load(aRow),      rgb(horizontalRow),
                       rgb(verticalRow), rgb(antiRow), rgb(mainRow), rgb(fallbackRow)};
    const StoredLanes s = SelectFour(p, lim, maskRow, fallbackRow, x);
    lanes::Store4(rOut + x, s.r);
    lanes::Store4(g1Out + x, s.g);
    lanes::Store4(g2Out + x, s.g);
    lanes::Store4(bOut + x, s.b);
  }
  SelectPixels(in, maps, mismatchMask, lim, out, y, x);
}

}  // namespace

void SelectInterpolationCandidates(const Candidates& in, const RoughnessMaps& maps,
                                   PlaneView<const uint8_t> mismatchMask, const SelectionLimits& lim,
                                   const BayerPlaneSet& out, CancelWord cancel) {
  if (cancel.IsSet()) return;
  ParallelRows(static_cast<int>(out.r.height()), 0, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y) {
      if (cancel.IsSet()) return;
      Vectorised([&] { SelectRow(in, maps, mismatchMask, lim, out, y); });
    }
  });
}

void SelectCandidateRows(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
                         const SelectionLimits& limits, const BayerPlaneSet& out, size_t first, size_t end) {
  Vectorised([&] {
    for (size_t y = first; y < end; ++y) SelectRow(in, maps, mismatchMask, limits, out, y);
  });
}

}  // namespace xel::rawdev
