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
  return (first == 0) & (second == 0) ? lanes::SplatDouble(0.5) : first / (second + first);
}

[[gnu::always_inline]] inline F64x4 FourthLanes(F64x4 x) { return (x * x) * (x * x); }

[[gnu::always_inline]] inline I32x4 StoreLanes(F64x4 v) {
  const I32x4 word = lanes::ToInt(v);
  // The low 16 bits as a signed sample, then at least 0.
  const I32x4 sample = (word << 16) >> 16;
  return lanes::Max(sample, I32x4{});
}

void SelectRow(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
               const SelectionLimits& lim, const BayerPlaneSet& out, size_t y) {
  using lanes::SplatDouble;
  using lanes::ToDouble;
  const size_t width = out.r.width();
  const auto load = [y](PlaneView<const int16_t> p, size_t x) { return lanes::Load4(p.row(y) + x); };
  const auto rgb = [&](const CandidateSet& c, size_t x) -> RgbLanes {
    return {ToDouble(load(c.r, x)), ToDouble(load(c.g, x)), ToDouble(load(c.b, x))};
  };
  const auto map = [y](PlaneView<int16_t> p, size_t x) { return ToDouble(lanes::Load4(p.row(y) + x)); };
  size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    F64x4 h = map(maps.horizontal, x), v = map(maps.vertical, x);
    F64x4 m = map(maps.mainDiagonal, x), a = map(maps.antiDiagonal, x);
    const I64x4 rowColumnOff = (h < 0) | (v < 0), diagonalOff = (m < 0) | (a < 0);
    h = rowColumnOff ? F64x4{} : h, v = rowColumnOff ? F64x4{} : v;
    m = diagonalOff ? F64x4{} : m, a = diagonalOff ? F64x4{} : a;
    const RgbLanes horizontal = rgb(in.horizontal, x), vertical = rgb(in.vertical, x);
    const RgbLanes fallback = rgb(in.fallback, x);
    const auto blend = [&](F64x4 w) -> RgbLanes {
      return {vertical.r * w + horizontal.r * (1 - w), vertical.g * w + horizontal.g * (1 - w),
              vertical.b * w + horizontal.b * (1 - w)};
    };
    const I32x4 fr = load(in.fallback.r, x), fg = load(in.fallback.g, x), fb = load(in.fallback.b, x);
    const I32x4 dr = fr - fg, db = fg - fb;
    const F64x4 squares = ToDouble(lanes::WrapMul4(dr, dr)) + ToDouble(lanes::WrapMul4(db, db));
    F64x4 chroma;
    for (int i = 0; i < 4; ++i) chroma[i] = std::sqrt(squares[i]);
    uint8_t maskBytes[4];
    std::memcpy(maskBytes, mismatchMask.row(y) + x, sizeof maskBytes);
    const I64x4 mismatched = I64x4{maskBytes[0], maskBytes[1], maskBytes[2], maskBytes[3]} == 1;

    const F64x4 low = SplatDouble(lim.mismatchChromaLow), high = SplatDouble(lim.mismatchChromaHigh);
    F64x4 alpha = (chroma - low) / (high - low);
    alpha = alpha < 0.0 ? F64x4{} : 1.0 < alpha ? SplatDouble(1.0) : alpha;
    const RgbLanes smooth = blend(ShareLanes(FourthLanes(h), FourthLanes(v)));
    const RgbLanes mixed = {smooth.r * (1 - alpha) + fallback.r * alpha, smooth.g * (1 - alpha) + fallback.g * alpha,
                            smooth.b * (1 - alpha) + fallback.b * alpha};
    const F64x4 ratio = SplatDouble(lim.diagonalRatio);
    const F64x4 diagonalLow = SplatDouble(lim.diagonalLow), diagonalHigh = SplatDouble(lim.diagonalHigh);
    const I64x4 mainRougher = m > a * ratio;
    const I64x4 diagonal = (diagonalLow < v) & (v < diagonalHigh) & (diagonalLow < h) & (h < diagonalHigh) &
                           (mainRougher | (a > m * ratio));
    const F64x4 flat = SplatDouble(lim.flatLimit), smoothLimit = SplatDouble(lim.smoothLimit);

    // From the last rule back to the first, so that the first that holds decides.
    RgbLanes result = blend(ShareLanes(h, v));
    result = Choose(v > h, horizontal, result);
    result = Choose(h > v, vertical, result);
    result = Choose(diagonal, Choose(mainRougher, rgb(in.antiDiagonal, x), rgb(in.mainDiagonal, x)), result);
    result = Choose((smoothLimit > h) & (smoothLimit > v), smooth, result);
    result = Choose((flat > h) & (flat > v), fallback, result);
    result = Choose(mismatched & (chroma > low), mixed, result);

    const I32x4 r = StoreLanes(result.r), g = StoreLanes(result.g), b = StoreLanes(result.b);
    lanes::Store4(out.r.row(y) + x, r);
    lanes::Store4(out.g1.row(y) + x, g);
    lanes::Store4(out.g2.row(y) + x, g);
    lanes::Store4(out.b.row(y) + x, b);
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
