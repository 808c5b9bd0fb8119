// The green interpolation kernels: one pass over the 2 x 2 cells of a pair of rows.
#include "rawdev/green_modes.h"

#include <algorithm>

#include "core/fixed_point.h"
#include "core/row_bands.h"

namespace xel::rawdev {

int32_t ClampToNeighbourRange(int32_t v, int16_t a, int16_t b, int16_t c, int16_t d) {
  const int32_t high = std::max({a, b, c, d}), low = std::min({a, b, c, d});
  return v > high ? high : std::max(v, low);
}

namespace {

// The neighbourhood of a red or blue site: its own colour two samples away and the four greens beside it.
struct ColourSite {
  int32_t centre, left2, right2, up2, down2;  // own colour
  int16_t left, right, up, down;              // greens
};

[[gnu::always_inline]] inline ColourSite ReadColourSite(PlaneView<int16_t> own, PlaneView<int16_t> rowGreen,
                                                        PlaneView<int16_t> columnGreen, size_t x, size_t y) {
  return {own.row(y)[x],          own.row(y)[x - 2],         own.row(y)[x + 2],
          own.row(y - 2)[x],      own.row(y + 2)[x],         rowGreen.row(y)[x - 1],
          rowGreen.row(y)[x + 1], columnGreen.row(y - 1)[x], columnGreen.row(y + 1)[x]};
}

// The row estimate with its Laplacian correction, blended toward the plain mean by 1024 - weight.
int32_t RowEstimate(const ColourSite& s, int32_t weight) {
  const int32_t corrected = (2 * (s.centre + s.left + s.right) - s.right2 - s.left2) / 4;
  return (corrected * weight + (1024 - weight) * ((s.left + s.right) / 2)) / 1024;
}
int32_t ColumnEstimate(const ColourSite& s, int32_t weight) {
  const int32_t corrected = (2 * (s.centre + s.up + s.down) - s.down2 - s.up2) / 4;
  return (corrected * weight + (1024 - weight) * ((s.up + s.down) / 2)) / 1024;
}

// The blend weights from the row and column gradients. The second divides by the row gradient plus the
// first weight, not by the gradient sum; results rely on it.
struct BlendWeights {
  int32_t row, column;  // for the row estimate (from the column gradient) and the column estimate
};
[[gnu::always_inline]] inline BlendWeights Weights(const ColourSite& s, int16_t limit) {
  const auto mag = OnesComplementMagnitude;
  const int32_t gV = mag(s.up - s.down) + mag(2 * s.centre - s.up2 - s.down2);
  const int32_t gH = mag(s.left - s.right) + mag(2 * s.centre - s.left2 - s.right2);
  if (gV == 0 && gH == 0) return {0, 0};
  const int32_t wV = gV * 1024 / (gH + gV);
  const int32_t wH = gH * 1024 / (gH + wV);
  return {std::min<int32_t>(wV, limit), std::min<int32_t>(wH, limit)};
}

[[gnu::always_inline]] inline int32_t ColourSiteGreen(const ColourSite& s, GreenMode mode, int16_t limit) {
  const auto clampRow = [&](int32_t v) { return ClampToNeighbourRange(v, s.left, s.right, s.left, s.right); };
  const auto clampColumn = [&](int32_t v) { return ClampToNeighbourRange(v, s.up, s.down, s.up, s.down); };
  const auto clampAll = [&](int32_t v) { return ClampToNeighbourRange(v, s.left, s.right, s.up, s.down); };
  switch (mode) {
    case GreenMode::kHorizontal:
      return clampRow((2 * (s.left + s.right + s.centre) - s.left2 - s.right2) / 4);
    case GreenMode::kVertical:
      return clampColumn((2 * (s.up + s.down + s.centre) - s.up2 - s.down2) / 4);
    case GreenMode::kIsotropic:
      return clampAll((4 * s.centre - s.up2 - s.down2 - s.left2 - s.right2) / 8 +
                      (s.left + s.right + s.up + s.down) / 4);
    case GreenMode::kBlend: {
      const BlendWeights w = Weights(s, limit);
      return clampAll((RowEstimate(s, w.row) + ColumnEstimate(s, w.column)) / 2);
    }
    case GreenMode::kWeightedHorizontal:
      return clampRow(RowEstimate(s, Weights(s, limit).row));
    case GreenMode::kWeightedVertical:
      return clampColumn(ColumnEstimate(s, Weights(s, limit).column));
    case GreenMode::kSteeredSmoothing:
      break;
  }
  return s.centre;
}

// The steering weight of a site: -32 (smooth along the row) .. 32 (along the column).
int32_t SteeringWeight(const GreenSmoothing& p, int32_t direction, int32_t average) {
  const int32_t level = average >> 8;
  const int32_t e = (-direction) >> 2;
  int32_t f;
  if (level >= 33)
    f = WrapMul(p.strength / 2 - WrapMul(p.strength / 4, level - 32) / 32, e);
  else if (level >= 17)
    f = WrapMul(p.strength - WrapMul(p.strength / 2, level - 16) / 16, e);
  else
    f = WrapMul(p.strength, e);
  const int32_t t = f / 16;
  if (t < 0) {
    if (t >= -p.lowThreshold) return 0;
    if (t <= -p.highThreshold) return -32;
    return WrapAdd(WrapMul(t, p.slope), p.offset) / 4;
  }
  if (t <= p.lowThreshold) return 0;
  if (t >= p.highThreshold) return 32;
  return WrapSub(WrapMul(t, p.slope), p.offset) / 4;
}

int32_t Steered(const GreenSmoothing& p, int32_t average, int32_t weight, int32_t columnMean, int32_t rowMean) {
  if (weight >= 1) return average + WrapMul((columnMean - average) * weight / 32, p.gain) / 8;
  return average + (-WrapMul((rowMean - average) * weight / 32, p.gain)) / 8;
}

// The pair of rows y, y + 1: G1 R / B G2 cells from column 2 on.
template <GreenMode mode>
void GreenRowPair(const GreenModeInputs& in, PlaneView<int16_t> out, size_t y) {
  const BayerPlaneSet& p = in.planes;
  const size_t width = out.width();
  for (size_t x = 2; x + 3 < width; x += 2) {
    if constexpr (mode == GreenMode::kSteeredSmoothing) {
      const GreenSmoothing& s = in.smoothing;
      const auto greenSite = [&](PlaneView<int16_t> plane, size_t sx, size_t sy) {
        const int32_t g = in.average.row(sy)[sx];
        const int32_t w = SteeringWeight(s, in.directions.row(sy)[sx], g);
        const int32_t centre = plane.row(sy)[sx];
        const int32_t column = (plane.row(sy - 2)[sx] + plane.row(sy + 2)[sx] + 6 * centre) / 8;
        const int32_t row = (plane.row(sy)[sx - 2] + 6 * centre + plane.row(sy)[sx + 2]) / 8;
        out.row(sy)[sx] = static_cast<int16_t>(Steered(s, g, w, column, row));
      };
      const auto colourSite = [&](PlaneView<int16_t> rowGreen, PlaneView<int16_t> columnGreen, size_t sx, size_t sy) {
        const int32_t g = in.average.row(sy)[sx];
        const int32_t w = SteeringWeight(s, in.directions.row(sy)[sx], g);
        const int32_t column = (columnGreen.row(sy - 1)[sx] + columnGreen.row(sy + 1)[sx]) / 2;
        const int32_t row = (rowGreen.row(sy)[sx - 1] + rowGreen.row(sy)[sx + 1]) / 2;
        out.row(sy)[sx] = static_cast<int16_t>(Steered(s, g, w, column, row));
      };
      greenSite(p.g1, x, y);
      colourSite(p.g1, p.g2, x + 1, y);
      colourSite(p.g2, p.g1, x, y + 1);
      greenSite(p.g2, x + 1, y + 1);
    } else {
      out.row(y)[x] = p.g1.row(y)[x];
      out.row(y + 1)[x + 1] = p.g2.row(y + 1)[x + 1];
      out.row(y)[x + 1] =
          static_cast<int16_t>(ColourSiteGreen(ReadColourSite(p.r, p.g1, p.g2, x + 1, y), mode, in.weightLimit));
      out.row(y + 1)[x] =
          static_cast<int16_t>(ColourSiteGreen(ReadColourSite(p.b, p.g2, p.g1, x, y + 1), mode, in.weightLimit));
    }
  }
}

// The pairs [first, end) in one mode, the mode fixed for the compiler.
void GreenPairs(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, size_t first, size_t end) {
  const auto run = [&]<GreenMode kMode>() {
    for (size_t pair = first; pair < end; ++pair) GreenRowPair<kMode>(in, out, 2 * pair);
  };
  switch (mode) {
    case GreenMode::kHorizontal:
      return run.template operator()<GreenMode::kHorizontal>();
    case GreenMode::kVertical:
      return run.template operator()<GreenMode::kVertical>();
    case GreenMode::kIsotropic:
      return run.template operator()<GreenMode::kIsotropic>();
    case GreenMode::kBlend:
      return run.template operator()<GreenMode::kBlend>();
    case GreenMode::kWeightedHorizontal:
      return run.template operator()<GreenMode::kWeightedHorizontal>();
    case GreenMode::kWeightedVertical:
      return run.template operator()<GreenMode::kWeightedVertical>();
    case GreenMode::kSteeredSmoothing:
      return run.template operator()<GreenMode::kSteeredSmoothing>();
  }
}

}  // namespace

void InterpolateGreenPairs(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, size_t firstPair,
                           size_t endPair) {
  GreenPairs(in, mode, out, firstPair, endPair);
}

void InterpolateGreenMode(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, CancelWord cancel) {
  if (cancel.IsSet()) return;
  ParallelRows(static_cast<int>(out.height() / 2), 3, 0, [&](const RowBandJob& band) {
    for (size_t pair = band.firstRow; pair <= band.lastRow; ++pair) {
      if (cancel.IsSet()) return;
      GreenPairs(in, mode, out, pair, pair + 1);
    }
  });
}

}  // namespace xel::rawdev
