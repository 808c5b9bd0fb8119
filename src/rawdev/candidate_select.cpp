// The candidate selection, one pixel at a time in a fixed order of rules.
#include "rawdev/candidate_select.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"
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

void SelectRow(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
               const SelectionLimits& lim, const BayerPlaneSet& out, size_t y) {
  const size_t width = out.r.width();
  const auto sample = [y](const CandidateSet& c, size_t x) -> Rgb {
    return {static_cast<double>(c.r.row(y)[x]), static_cast<double>(c.g.row(y)[x]), static_cast<double>(c.b.row(y)[x])};
  };
  for (size_t x = 0; x < width; ++x) {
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

}  // namespace

void SelectInterpolationCandidates(const Candidates& in, const RoughnessMaps& maps,
                                   PlaneView<const uint8_t> mismatchMask, const SelectionLimits& lim,
                                   const BayerPlaneSet& out, CancelWord cancel) {
  if (cancel.IsSet()) return;
  ParallelRows(static_cast<int>(out.r.height()), 0, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y) {
      if (cancel.IsSet()) return;
      SelectRow(in, maps, mismatchMask, lim, out, y);
    }
  });
}

void SelectCandidateRows(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
                         const SelectionLimits& limits, const BayerPlaneSet& out, size_t first, size_t end) {
  for (size_t y = first; y < end; ++y) SelectRow(in, maps, mismatchMask, limits, out, y);
}

}  // namespace xel::rawdev
