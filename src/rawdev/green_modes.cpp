// The green interpolation kernels: one pass over the 2 x 2 cells of a pair of rows.
#include "rawdev/green_modes.h"

#include <algorithm>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/row_bands.h"
#include "rawdev/parity_lanes.h"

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
    f = WrapMul(WrapSub(p.strength / 2, WrapMul(p.strength / 4, level - 32) / 32), e);
  else if (level >= 17)
    f = WrapMul(WrapSub(p.strength, WrapMul(p.strength / 2, level - 16) / 16), e);
  else
    f = WrapMul(p.strength, e);
  const int32_t t = f / 16;
  // The thresholds are the record's words as well: their negations wrap, so that the least word stays itself.
  if (t < 0) {
    if (t >= WrapSub(0, p.lowThreshold)) return 0;
    if (t <= WrapSub(0, p.highThreshold)) return -32;
    return WrapAdd(WrapMul(t, p.slope), p.offset) / 4;
  }
  if (t <= p.lowThreshold) return 0;
  if (t >= p.highThreshold) return 32;
  return WrapSub(WrapMul(t, p.slope), p.offset) / 4;
}

int32_t Steered(const GreenSmoothing& p, int32_t average, int32_t weight, int32_t columnMean, int32_t rowMean) {
  // A sibling module's record may carry any words, and so its weights any value: the products and the
  // negation wrap as 32-bit words, as they do in the lanes. With the built-in tables they stay far inside
  // the word (weights -32..32, gains -1..10, differences of 16-bit samples), so the wrap never shows there.
  if (weight >= 1) return average + WrapMul(WrapMul(columnMean - average, weight) / 32, p.gain) / 8;
  return average + WrapSub(0, WrapMul(WrapMul(rowMean - average, weight) / 32, p.gain)) / 8;
}

// What one row of a pair reads: the colour of its colour sites, the green of its green sites (the
// colour sites' neighbours along the row) and the other green (their neighbours along the column). The
// upper row of a pair holds G1 R, the lower B G2.
struct GreenRow {
  PlaneView<int16_t> own, rowGreen, columnGreen;
  bool colourOnOdd;  // the colour sites are the odd columns
};

// One sample of row y at column x.
template <GreenMode mode>
int16_t GreenSample(const GreenModeInputs& in, const GreenRow& r, size_t x, size_t y) {
  const bool colour = (x % 2 == 1) == r.colourOnOdd;
  if constexpr (mode == GreenMode::kSteeredSmoothing) {
    const GreenSmoothing& s = in.smoothing;
    const int32_t g = in.average.row(y)[x];
    const int32_t w = SteeringWeight(s, in.directions.row(y)[x], g);
    int32_t column, row;
    if (colour) {
      column = (r.columnGreen.row(y - 1)[x] + r.columnGreen.row(y + 1)[x]) / 2;
      row = (r.rowGreen.row(y)[x - 1] + r.rowGreen.row(y)[x + 1]) / 2;
    } else {
      const PlaneView<int16_t> plane = r.rowGreen;
      const int32_t centre = plane.row(y)[x];
      column = (plane.row(y - 2)[x] + plane.row(y + 2)[x] + 6 * centre) / 8;
      row = (plane.row(y)[x - 2] + 6 * centre + plane.row(y)[x + 2]) / 8;
    }
    return static_cast<int16_t>(Steered(s, g, w, column, row));
  } else {
    if (!colour) return r.rowGreen.row(y)[x];
    return static_cast<int16_t>(
        ColourSiteGreen(ReadColourSite(r.own, r.rowGreen, r.columnGreen, x, y), mode, in.weightLimit));
  }
}

// ---- Eight neighbouring samples at a time: each lane as GreenSample gives its sample ----

using lanes::I32x8;

struct ColourSiteLanes {
  I32x8 centre, left2, right2, up2, down2;  // own colour
  I32x8 left, right, up, down;              // greens
};

// The colour sites' neighbourhoods at eight columns from x on, as load widens the samples from a column:
// eight neighbouring columns, or eight of one parity.
template <class Load>
[[gnu::always_inline]] inline ColourSiteLanes ReadColourLanes(const GreenRow& r, size_t x, size_t y, Load load) {
  const auto at = [x, load](PlaneView<int16_t> p, size_t row, ptrdiff_t dx) {
    return load(p.row(row) + static_cast<ptrdiff_t>(x) + dx);
  };
  return {at(r.own, y, 0),
          at(r.own, y, -2),
          at(r.own, y, 2),
          at(r.own, y - 2, 0),
          at(r.own, y + 2, 0),
          at(r.rowGreen, y, -1),
          at(r.rowGreen, y, 1),
          at(r.columnGreen, y - 1, 0),
          at(r.columnGreen, y + 1, 0)};
}

// ClampToNeighbourRange.
[[gnu::always_inline]] inline I32x8 ClampLanes(I32x8 v, I32x8 low, I32x8 high) {
  return v > high ? high : lanes::Max(v, low);
}

[[gnu::always_inline]] inline I32x8 RowEstimateLanes(const ColourSiteLanes& s, I32x8 weight) {
  const I32x8 corrected = (2 * (s.centre + s.left + s.right) - s.right2 - s.left2) / 4;
  return (corrected * weight + (1024 - weight) * ((s.left + s.right) / 2)) / 1024;
}
[[gnu::always_inline]] inline I32x8 ColumnEstimateLanes(const ColourSiteLanes& s, I32x8 weight) {
  const I32x8 corrected = (2 * (s.centre + s.up + s.down) - s.down2 - s.up2) / 4;
  return (corrected * weight + (1024 - weight) * ((s.up + s.down) / 2)) / 1024;
}

// Weights: the quotients are at most 1024, their numerators below 2^28.
struct BlendWeightLanes {
  I32x8 row, column;
};
[[gnu::always_inline]] inline BlendWeightLanes WeightLanes(const ColourSiteLanes& s, int16_t limit) {
  const auto mag = [](I32x8 v) { return lanes::OnesComplementMagnitude(v); };
  const I32x8 gV = mag(s.up - s.down) + mag(2 * s.centre - s.up2 - s.down2);
  const I32x8 gH = mag(s.left - s.right) + mag(2 * s.centre - s.left2 - s.right2);
  const I32x8 flat = (gV == 0) & (gH == 0);
  const I32x8 wV = lanes::DivideBounded(gV * 1024, flat ? 1 : gH + gV);
  const I32x8 wH = lanes::DivideBounded(gH * 1024, flat ? 1 : gH + wV);
  const I32x8 most = lanes::Splat(limit);
  return {flat ? 0 : lanes::Min(wV, most), flat ? 0 : lanes::Min(wH, most)};
}

template <GreenMode mode>
[[gnu::always_inline]] inline I32x8 ColourSiteGreenLanes(const ColourSiteLanes& s, int16_t limit) {
  const I32x8 rowLow = lanes::Min(s.left, s.right), rowHigh = lanes::Max(s.left, s.right);
  const I32x8 columnLow = lanes::Min(s.up, s.down), columnHigh = lanes::Max(s.up, s.down);
  const auto clampRow = [&](I32x8 v) { return ClampLanes(v, rowLow, rowHigh); };
  const auto clampColumn = [&](I32x8 v) { return ClampLanes(v, columnLow, columnHigh); };
  const auto clampAll = [&](I32x8 v) {
    return ClampLanes(v, lanes::Min(rowLow, columnLow), lanes::Max(rowHigh, columnHigh));
  };
  if constexpr (mode == GreenMode::kHorizontal)
    return clampRow((2 * (s.left + s.right + s.centre) - s.left2 - s.right2) / 4);
  else if constexpr (mode == GreenMode::kVertical)
    return clampColumn((2 * (s.up + s.down + s.centre) - s.up2 - s.down2) / 4);
  else if constexpr (mode == GreenMode::kIsotropic)
    return clampAll((4 * s.centre - s.up2 - s.down2 - s.left2 - s.right2) / 8 + (s.left + s.right + s.up + s.down) / 4);
  else if constexpr (mode == GreenMode::kBlend) {
    const BlendWeightLanes w = WeightLanes(s, limit);
    return clampAll((RowEstimateLanes(s, w.row) + ColumnEstimateLanes(s, w.column)) / 2);
  } else if constexpr (mode == GreenMode::kWeightedHorizontal)
    return clampRow(RowEstimateLanes(s, WeightLanes(s, limit).row));
  else
    return clampColumn(ColumnEstimateLanes(s, WeightLanes(s, limit).column));
}

// SteeringWeight and Steered, the products, differences and negations wrapping as WrapMul's and WrapSub's do.
[[gnu::always_inline]] inline I32x8 SteeringWeightLanes(const GreenSmoothing& p, I32x8 direction, I32x8 average) {
  using lanes::WrapMul;
  const I32x8 level = average >> 8;
  const I32x8 e = (-direction) >> 2;
  // The strength for the lane's level first, then one product: a product of the chosen factor is the
  // chosen product.
  const I32x8 strength = lanes::Splat(p.strength);
  const I32x8 high =
      lanes::WrapDifference(lanes::Splat(p.strength / 2), WrapMul(lanes::Splat(p.strength / 4), level - 32) / 32);
  const I32x8 middle = lanes::WrapDifference(strength, WrapMul(lanes::Splat(p.strength / 2), level - 16) / 16);
  const I32x8 f = WrapMul(level >= 33 ? high : level >= 17 ? middle : strength, e);
  const I32x8 t = f / 16;
  const I32x8 slope = lanes::Splat(p.slope), offset = lanes::Splat(p.offset);
  const auto wrap = [](lanes::U32x8 v) { return reinterpret_cast<I32x8>(v); };
  const auto word = [](I32x8 v) { return reinterpret_cast<lanes::U32x8>(v); };
  const I32x8 ramp =
      t < 0 ? wrap(word(WrapMul(t, slope)) + word(offset)) : wrap(word(WrapMul(t, slope)) - word(offset));
  const I32x8 negative = t >= WrapSub(0, p.lowThreshold) ? 0 : t <= WrapSub(0, p.highThreshold) ? -32 : ramp / 4;
  const I32x8 positive = t <= p.lowThreshold ? 0 : t >= p.highThreshold ? 32 : ramp / 4;
  return t < 0 ? negative : positive;
}

[[gnu::always_inline]] inline I32x8 SteeredLanes(const GreenSmoothing& p, I32x8 average, I32x8 weight, I32x8 columnMean,
                                                 I32x8 rowMean) {
  // Along the column for a positive weight, else along the row with the product negated: the two
  // roads differ in the mean they read and the sign before the last division alone.
  const I32x8 along = weight >= 1;
  const I32x8 product =
      lanes::WrapMul(lanes::WrapMul((along ? columnMean : rowMean) - average, weight) / 32, lanes::Splat(p.gain));
  return average + (along ? product : lanes::WrapDifference(I32x8{}, product)) / 8;
}

template <GreenMode mode>
[[gnu::always_inline]] inline I32x8 GreenLanes(const GreenModeInputs& in, const GreenRow& r, size_t x, size_t y) {
  const auto at = [x](PlaneView<int16_t> p, size_t row, ptrdiff_t dx) {
    return lanes::LoadWide(p.row(row) + static_cast<ptrdiff_t>(x) + dx);
  };
  const I32x8 colourOnLane = r.colourOnOdd ? lanes::kOddLanes : ~lanes::kOddLanes;
  if constexpr (mode == GreenMode::kSteeredSmoothing) {
    const GreenSmoothing& s = in.smoothing;
    const I32x8 g = lanes::LoadWide(in.average.row(y) + x);
    const I32x8 w = SteeringWeightLanes(s, lanes::LoadWide(in.directions.row(y) + x), g);
    const I32x8 centre = at(r.rowGreen, y, 0);
    const I32x8 greenColumn = (at(r.rowGreen, y - 2, 0) + at(r.rowGreen, y + 2, 0) + 6 * centre) / 8;
    const I32x8 greenRow = (at(r.rowGreen, y, -2) + 6 * centre + at(r.rowGreen, y, 2)) / 8;
    const I32x8 colourColumn = (at(r.columnGreen, y - 1, 0) + at(r.columnGreen, y + 1, 0)) / 2;
    const I32x8 colourRow = (at(r.rowGreen, y, -1) + at(r.rowGreen, y, 1)) / 2;
    const I32x8 column = colourOnLane != 0 ? colourColumn : greenColumn;
    const I32x8 row = colourOnLane != 0 ? colourRow : greenRow;
    return SteeredLanes(s, g, w, column, row);
  } else {
    const auto wide = [](const int16_t* p) { return lanes::LoadWide(p); };
    return colourOnLane != 0 ? ColourSiteGreenLanes<mode>(ReadColourLanes(r, x, y, wide), in.weightLimit)
                             : at(r.rowGreen, y, 0);
  }
}

// Sixteen samples from the even column x on, the colour sites on parity kColour: each parity's eight
// worked out by its own rule alone. The modes other than the steered smoothing go together, one plane
// each: they read the same neighbourhoods, and the weighted ones the same weights, which the compiler
// then works out once.
template <int kColour, GreenMode... kModes>
[[gnu::always_inline]] inline void GreenSixteen(const GreenModeInputs& in, const GreenRow& r,
                                                int16_t* const (&o)[sizeof...(kModes)], size_t x, size_t y) {
  constexpr int kGreen = 1 - kColour;
  const auto at = [x]<int kParity>(PlaneView<int16_t> p, size_t row, ptrdiff_t dx) {
    return LoadParity<kParity>(p.row(row) + static_cast<ptrdiff_t>(x) + dx);
  };
  const auto store = [x](int16_t* out, I32x8 colour, I32x8 green) {
    if constexpr (kColour == 0)
      StoreInterleaved(out + x, colour, green);
    else
      StoreInterleaved(out + x, green, colour);
  };
  if constexpr (((kModes == GreenMode::kSteeredSmoothing) || ...)) {
    static_assert(sizeof...(kModes) == 1);
    const GreenSmoothing& s = in.smoothing;
    const auto steered = [&]<int kParity>(I32x8 column, I32x8 row) {
      const I32x8 g = LoadParity<kParity>(in.average.row(y) + x);
      const I32x8 w = SteeringWeightLanes(s, LoadParity<kParity>(in.directions.row(y) + x), g);
      return SteeredLanes(s, g, w, column, row);
    };
    const auto green3 = [&](size_t row, ptrdiff_t dx) { return at.template operator()<kGreen>(r.rowGreen, row, dx); };
    const I32x8 centre = green3(y, 0);
    const I32x8 green = steered.template operator()<kGreen>((green3(y - 2, 0) + green3(y + 2, 0) + 6 * centre) / 8,
                                                            (green3(y, -2) + 6 * centre + green3(y, 2)) / 8);
    const auto colour3 = [&](PlaneView<int16_t> p, size_t row, ptrdiff_t dx) {
      return at.template operator()<kColour>(p, row, dx);
    };
    const I32x8 colour =
        steered.template operator()<kColour>((colour3(r.columnGreen, y - 1, 0) + colour3(r.columnGreen, y + 1, 0)) / 2,
                                             (colour3(r.rowGreen, y, -1) + colour3(r.rowGreen, y, 1)) / 2);
    store(o[0], colour, green);
  } else {
    const auto parity = [](const int16_t* p) { return LoadParity<kColour>(p); };
    const ColourSiteLanes site = ReadColourLanes(r, x, y, parity);
    const I32x8 green = at.template operator()<kGreen>(r.rowGreen, y, 0);
    size_t plane = 0;
    ((store(o[plane++], ColourSiteGreenLanes<kModes>(site, in.weightLimit), green)), ...);
  }
}

// Columns [2, end) of row y in each mode, one plane each: sixteen at a time, then eight, then the rest
// one by one.
template <GreenMode... kModes>
void GreenRowSamples(const GreenModeInputs& in, const GreenRow& r, const PlaneView<int16_t> (&out)[sizeof...(kModes)],
                     size_t y, size_t end) {
  int16_t* o[sizeof...(kModes)];
  for (size_t i = 0; i < sizeof...(kModes); ++i) o[i] = out[i].row(y);
  size_t x = 2;
  for (; x + 2 * lanes::kLanes <= end; x += 2 * lanes::kLanes) {
    if (r.colourOnOdd)
      GreenSixteen<1, kModes...>(in, r, o, x, y);
    else
      GreenSixteen<0, kModes...>(in, r, o, x, y);
  }
  const size_t tail = x;
  size_t plane = 0;
  (
      [&] {
        int16_t* row = o[plane++];
        size_t column = tail;
        for (; column + lanes::kLanes <= end; column += lanes::kLanes)
          lanes::StoreNarrow(row + column, GreenLanes<kModes>(in, r, column, y));
        for (; column < end; ++column) row[column] = GreenSample<kModes>(in, r, column, y);
      }(),
      ...);
}

// The pair of rows y, y + 1: G1 R / B G2 cells from column 2 while a cell and two columns beyond it fit.
template <GreenMode... kModes>
void GreenRowPair(const GreenModeInputs& in, const PlaneView<int16_t> (&out)[sizeof...(kModes)], size_t y) {
  const BayerPlaneSet& p = in.planes;
  const size_t width = out[0].width();
  if (width < 6) return;
  const size_t end = 2 + 2 * ((width - 4) / 2);
  GreenRowSamples<kModes...>(in, {p.r, p.g1, p.g2, true}, out, y, end);
  GreenRowSamples<kModes...>(in, {p.b, p.g2, p.g1, false}, out, y + 1, end);
}

template <GreenMode... kModes>
void RunPairs(const GreenModeInputs& in, const PlaneView<int16_t> (&out)[sizeof...(kModes)], size_t first, size_t end) {
  for (size_t pair = first; pair < end; ++pair) GreenRowPair<kModes...>(in, out, 2 * pair);
}

// The pairs [first, end) in one mode, the mode fixed for the compiler.
void GreenPairs(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, size_t first, size_t end) {
  const PlaneView<int16_t> planes[1] = {out};
  switch (mode) {
    case GreenMode::kHorizontal:
      return RunPairs<GreenMode::kHorizontal>(in, planes, first, end);
    case GreenMode::kVertical:
      return RunPairs<GreenMode::kVertical>(in, planes, first, end);
    case GreenMode::kIsotropic:
      return RunPairs<GreenMode::kIsotropic>(in, planes, first, end);
    case GreenMode::kBlend:
      return RunPairs<GreenMode::kBlend>(in, planes, first, end);
    case GreenMode::kWeightedHorizontal:
      return RunPairs<GreenMode::kWeightedHorizontal>(in, planes, first, end);
    case GreenMode::kWeightedVertical:
      return RunPairs<GreenMode::kWeightedVertical>(in, planes, first, end);
    case GreenMode::kSteeredSmoothing:
      return RunPairs<GreenMode::kSteeredSmoothing>(in, planes, first, end);
  }
}

}  // namespace

void InterpolateGreenPairs(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, size_t firstPair,
                           size_t endPair) {
  Vectorised([&] { GreenPairs(in, mode, out, firstPair, endPair); });
}

void InterpolateGreenFamily(const GreenModeInputs& in, GreenFamily family, const std::array<PlaneView<int16_t>, 3>& out,
                            size_t firstPair, size_t endPair) {
  const PlaneView<int16_t> planes[3] = {out[0], out[1], out[2]};
  Vectorised([&] {
    if (family == GreenFamily::kDirectional)
      RunPairs<GreenMode::kHorizontal, GreenMode::kVertical, GreenMode::kIsotropic>(in, planes, firstPair, endPair);
    else
      RunPairs<GreenMode::kWeightedHorizontal, GreenMode::kWeightedVertical, GreenMode::kBlend>(in, planes, firstPair,
                                                                                                endPair);
  });
}

void InterpolateGreenMode(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, CancelWord cancel) {
  if (cancel.IsSet()) return;
  ParallelRows(static_cast<int>(out.height() / 2), 3, 0, [&](const RowBandJob& band) {
    for (size_t pair = band.firstRow; pair <= band.lastRow; ++pair) {
      if (cancel.IsSet()) return;
      Vectorised([&] { GreenPairs(in, mode, out, pair, pair + 1); });
    }
  });
}

}  // namespace xel::rawdev
