// Green first: at red and blue sites an edge-directed interpolation picks the horizontal or vertical pair
// of greens, or blends them by how strongly the gradients disagree; the border, which the interpolation
// cannot reach, repeats the nearest interpolated value. Then two passes over the rows, each row taking the
// colour of its sites (red on even rows, blue on odd ones): green resampled at the colour's displaced
// positions gives the colour-minus-green difference, which is resampled back between the colour's own
// sites and green added again. The colours read neither each other's sites nor their own once written, so
// both go through each pass together. Four sites of a row go at a time in doubles, each lane making the
// one-site form's operations in its order.
#include "lens/lateral_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/row_bands.h"
#include "core/rows.h"
#include "lens/bilinear_lanes.h"

namespace xel::lens {
namespace {

constexpr int32_t kLinearMax = 16383;

// The edge threshold by green level for the cameras tuned for it, 4 x 0..256; empty elsewhere.
std::vector<uint32_t> GreenThresholdTable(bool tuned, uint32_t caLevel) {
  const uint32_t low = caLevel / 16;
  if (!tuned || low >= 256) return {};
  std::vector<uint32_t> table(16384);
  for (int64_t v = 0; v < 16384; ++v) {
    const int64_t t = v < 2400 ? low : v <= 10000 ? low + (256 - int64_t{low}) * (v - 2400) / 7600 : 256;
    table[v] = static_cast<uint32_t>(4 * t);
  }
  return table;
}

// No disagreement of DirectedGreen reaches 2^18 (its four magnitudes are at most 65535 and 98302 each
// side), so 16 of them plus half a threshold stay below 2^23, and from a threshold of 2^23 on the blend's
// quotient is 0 as it is for 2^23 itself: the division may take the threshold held to that.
constexpr int32_t kBlendThresholdCap = 1 << 23;

// Green at a red or blue site from the greens beside it (left, right horizontal, up, down vertical) and
// the curvature of the site's own colour along both axes; 0..65535. Eight sites in 32-bit lanes or one.
template <class V>
[[gnu::always_inline]] inline V DirectedGreen(V left, V right, V up, V down, V curvatureH, V curvatureV, V threshold) {
  using lanes::Magnitude, lanes::Mask, lanes::Select, lanes::Splat, lanes::TruncatedShift;
  const V disagreement =
      (Magnitude(up - down) + Magnitude(curvatureV)) - (Magnitude(left - right) + Magnitude(curvatureH));
  const V h = TruncatedShift<1>(left + right) + TruncatedShift<2>(curvatureH);
  const V v = TruncatedShift<1>(up + down) + TruncatedShift<2>(curvatureV);
  const V hLimited = lanes::ClampLanes(h, 0, 65535), vLimited = lanes::ClampLanes(v, 0, 65535);
  // Where neither direction wins outright the disagreement's magnitude lies below threshold - 1, so below
  // the divisor, and the weight within 0..32. Lanes that a direction wins are not kept: their magnitude is
  // held to the divisor, which keeps every quotient at most 16.
  const V divisor = lanes::ClampLanes(threshold, 1, kBlendThresholdCap);
  const V numerator = TruncatedShift<1>(divisor) + 16 * lanes::Min(Magnitude(disagreement), divisor);
  V quotient;
  if constexpr (std::is_arithmetic_v<V>)
    quotient = numerator / divisor;
  else
    quotient = lanes::DivideBounded(numerator, divisor);
  const V weight =
      Select(Mask(disagreement > 0), 16 + quotient, Select(Mask(disagreement < 0), 16 - quotient, Splat<V>(16)));
  const V blended = lanes::Max(((32 - weight) * vLimited + weight * hLimited) >> 5, Splat<V>(0));
  return Select(Mask(disagreement >= threshold - 1), hLimited,
                Select(Mask(-disagreement >= threshold - 1), vLimited, blended));
}

// The even and odd columns of a row from column p on: eight of each in 32-bit lanes from one load of
// sixteen samples, or the sample at p and the one after it.
template <class V>
struct ColumnPair {
  V even, odd;
};
template <class V>
[[gnu::always_inline]] inline ColumnPair<V> ReadColumnPair(const int16_t* p) {
  if constexpr (std::is_arithmetic_v<V>) {
    return {p[0], p[1]};
  } else {
    const lanes::I16x16 v = lanes::Load16(p);
    const lanes::I16x8 even = __builtin_shufflevector(v, v, 0, 2, 4, 6, 8, 10, 12, 14);
    const lanes::I16x8 odd = __builtin_shufflevector(v, v, 1, 3, 5, 7, 9, 11, 13, 15);
    return {__builtin_convertvector(even, V), __builtin_convertvector(odd, V)};
  }
}

// Eight values (or one) for the columns x, x + 2, ..., and eight (or one) for x + 1, x + 3, ..., written
// side by side from x on as 16-bit samples; every value lies in 0..65535.
template <class V>
[[gnu::always_inline]] inline void StoreColumnPair(uint16_t* p, V even, V odd) {
  if constexpr (std::is_arithmetic_v<V>) {
    p[0] = static_cast<uint16_t>(even), p[1] = static_cast<uint16_t>(odd);
  } else {
    using U16x8 = uint16_t __attribute__((vector_size(16)));
    const U16x8 e = __builtin_convertvector(even, U16x8), o = __builtin_convertvector(odd, U16x8);
    lanes::Store(p, __builtin_shufflevector(e, o, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  }
}

// Green of the cells from column x on (eight cells or one) of the cell whose top row is y: its green
// sites as they are (0 below), the directed green at its red site (y, x + 1) and blue site (y + 1, x).
// at(r) is mosaic row y + r, for r in -2..3; the reads reach columns x - 2 to x + 17 (x + 3 for one).
template <class V, class Row, class Threshold>
[[gnu::always_inline]] inline void GreenOfCells(const Row& at, int64_t x, const Threshold& threshold, uint16_t* even,
                                                uint16_t* odd) {
  using lanes::Min, lanes::Max, lanes::Splat;
  const auto same = [](V s) { return Min(s, Splat<V>(kLinearMax)); };
  const ColumnPair<V> above2 = ReadColumnPair<V>(at(-2) + x), above = ReadColumnPair<V>(at(-1) + x);
  const ColumnPair<V> left = ReadColumnPair<V>(at(0) + x - 2), site = ReadColumnPair<V>(at(0) + x),
                      right = ReadColumnPair<V>(at(0) + x + 2);
  const ColumnPair<V> belowLeft = ReadColumnPair<V>(at(1) + x - 2), below = ReadColumnPair<V>(at(1) + x),
                      belowRight = ReadColumnPair<V>(at(1) + x + 2);
  const ColumnPair<V> below2 = ReadColumnPair<V>(at(2) + x), below3 = ReadColumnPair<V>(at(3) + x);
  // Red at the odd columns of row y.
  const V red = same(site.odd);
  const V greenAtRed =
      DirectedGreen<V>(site.even, right.even, above.odd, below.odd, 2 * red - same(left.odd) - same(right.odd),
                       2 * red - same(above2.odd) - same(below2.odd), threshold(site.even));
  StoreColumnPair<V>(even + x, Max(site.even, Splat<V>(0)), greenAtRed);
  // Blue at the even columns of row y + 1.
  const V blue = same(below.even);
  const V greenAtBlue = DirectedGreen<V>(belowLeft.odd, below.odd, site.even, below2.even,
                                         2 * blue - same(belowLeft.even) - same(belowRight.even),
                                         2 * blue - same(above.even) - same(below3.even), threshold(below.odd));
  StoreColumnPair<V>(odd + x, greenAtBlue, Max(below.odd, Splat<V>(0)));
}

// Green at every site, 0..65535: the mosaic's greens (0 below), the directed greens, and the border.
Plane<uint16_t> InterpolateGreen(PlaneView<const int16_t> mosaic, const std::vector<uint32_t>& thresholds,
                                 uint32_t caLevel) {
  const auto w = static_cast<int64_t>(mosaic.width()), h = static_cast<int64_t>(mosaic.height());
  Plane<uint16_t> green = Plane<uint16_t>::Create(mosaic.width(), mosaic.height());
  const int64_t firstCellRow = 1, lastCellRow = h / 2 - 2, firstCellColumn = 1, lastCellColumn = (w - 2) / 2 - 1;
  if (lastCellRow < firstCellRow || lastCellColumn < firstCellColumn) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        green.row(y)[x] = static_cast<uint16_t>(std::max<int32_t>(mosaic.row(static_cast<size_t>(y))[x], 0));
    return green;
  }
  const int32_t fixedThreshold = static_cast<int32_t>(caLevel / 4);
  const auto threshold = [&]<class V>(V greenValue) -> V {
    if (thresholds.empty()) return lanes::Splat<V>(fixedThreshold);
    const V index = lanes::ClampLanes(greenValue, 0, kLinearMax);
    if constexpr (std::is_arithmetic_v<V>) {
      return static_cast<V>(thresholds[static_cast<size_t>(index)]);
    } else {
      V t;
      for (size_t k = 0; k < lanes::kLanes; ++k) t[k] = static_cast<int32_t>(thresholds[static_cast<size_t>(index[k])]);
      return t;
    }
  };
  ForEachRowVectorised(PoolRows{static_cast<int>(firstCellRow), static_cast<int>(lastCellRow + 1)}, [&](int i) {
    const int64_t y = 2 * int64_t{i};
    const auto at = [&](int64_t r) { return mosaic.row(static_cast<size_t>(y + r)); };
    uint16_t* even = green.row(static_cast<size_t>(y));
    uint16_t* odd = green.row(static_cast<size_t>(y + 1));
    int64_t j = firstCellColumn;
    for (; j + 7 <= lastCellColumn; j += 8) GreenOfCells<lanes::I32x8>(at, 2 * j, threshold, even, odd);
    for (; j <= lastCellColumn; ++j) GreenOfCells<int32_t>(at, 2 * j, threshold, even, odd);
  });
  // The border repeats the nearest interpolated value.
  const int64_t x0 = 2 * firstCellColumn, x1 = 2 * lastCellColumn + 1, y0 = 2 * firstCellRow, y1 = 2 * lastCellRow + 1;
  for (int64_t y = y0; y <= y1; ++y) {
    uint16_t* row = green.row(y);
    std::fill(row, row + x0, row[x0]);
    std::fill(row + x1 + 1, row + w, row[x1]);
  }
  for (int64_t y = 0; y < y0; ++y) std::copy(green.row(y0), green.row(y0) + w, green.row(y));
  for (int64_t y = y1 + 1; y < h; ++y) std::copy(green.row(y1), green.row(y1) + w, green.row(y));
  return green;
}

struct ColourPass {
  double cx, cy;
  int32_t offX, offY;
  double pitchMm;
  std::span<const double> curve;
  double shiftX, shiftY;  // pixels
  SampleRect area;        // the valid area
  int64_t siteColumn;     // the column parity of the colour's sites
};

// Each row's colour: red on even rows, blue on odd ones.
struct ColourPasses {
  ColourPass ofRow[2];
  const ColourPass& At(int64_t y) const { return ofRow[y & 1]; }
};

// The colour differences, one row for each pair of mosaic rows: red at the odd columns of a pair's even
// row, blue at the even columns of its odd row, each in its own column.
struct Differences {
  PlaneView<int32_t> plane;
  int32_t* Row(int64_t y) const { return plane.row(static_cast<size_t>(y >> 1)); }
  double At(int64_t x, int64_t y) const { return Row(y)[x]; }
};

struct Source {
  int64_t ix, iy;
  double fx, fy;
};

// Where the site (x, y) takes its value from; `inward` moves toward the centre (the first pass).
Source DisplacedPosition(const ColourPass& pass, int64_t x, int64_t y, bool inward, size_t limit) {
  const double sx0 = inward ? -pass.shiftX : pass.shiftX, sy0 = inward ? -pass.shiftY : pass.shiftY;
  const double dx = static_cast<double>(x + pass.offX) - pass.cx + sx0;
  const double dy = static_cast<double>(y + pass.offY) - pass.cy + sy0;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double t = r * pass.pitchMm / kCurveHeightMm;
  const double u = t * 4096;  // this stage reads the curves with 4096 samples per 21.635 mm
  const int64_t k = TruncateToInt64(u);
  const double f = u - std::floor(u);
  const double c =
      k >= 0 && static_cast<size_t>(k) < limit ? (1 - f) * pass.curve[k] + f * pass.curve[k + 1] : pass.curve[limit];
  const double d = c / pass.pitchMm;
  const double s = r == 0 ? 0 : ((inward ? -d : d) + r) / r;
  const double sxp = s * dx + pass.cx - pass.offX, syp = s * dy + pass.cy - pass.offY;
  const int64_t ix = TruncateToInt64(sxp), iy = TruncateToInt64(syp);
  return {ix, iy, sxp - static_cast<double>(ix), syp - static_cast<double>(iy)};
}

void LimitToArea(int64_t& i, double& f, int64_t start, int64_t length) {
  if (i < start) {
    i = start, f = 0;
  } else if (i > start + length - 2) {
    i = start + length - 2, f = 1;
  }
}

// The four values from (bx, by) `step` apart blended; every read lies inside the valid area.
template <class At>
int32_t Bilinear(const At& at, int64_t bx, int64_t by, int64_t step, double fx, double fy) {
  const double a = at(bx, by), b = at(bx + step, by), c = at(bx, by + step), d = at(bx + step, by + step);
  return TruncateToInt32(a + (b - a) * fx + (c - a) * fy + (d - c - b + a) * fx * fy);
}

// The colour's two nearest sites along one axis, two pixels apart, and the fraction between them: from
// a position on the sites' row or column, and from one beside it. The area's last or first line keeps
// the pair inside.
void OnSite(int64_t base, double f, int64_t end, int64_t& b, double& g) {
  if (base + 2 > end)
    b = base - 2, g = 1;
  else
    b = base, g = f / 2;
}
void OffSite(int64_t base, double f, int64_t start, int64_t& b, double& g) {
  if (base - 1 < start)
    b = start + 1, g = 0;
  else
    b = base - 1, g = f / 2 + 0.5;
}

// Between the colour's own sites, two pixels apart. A row holds one colour's sites, so the position's
// row parity says whether it lies on their rows and its column parity whether on their columns.
int32_t ResampleSameColour(const ColourPass& pass, const Differences& difference, Source p) {
  LimitToArea(p.ix, p.fx, pass.area.left, pass.area.width);
  LimitToArea(p.iy, p.fy, pass.area.top, pass.area.height);
  const int64_t x0 = pass.area.left, y0 = pass.area.top;
  const int64_t xEnd = x0 + pass.area.width - 1, yEnd = y0 + pass.area.height - 1;
  const int64_t siteRow = pass.siteColumn ^ 1;
  int64_t bx, by;
  double fx, fy;
  if ((p.ix & 1) == pass.siteColumn)
    OnSite(p.ix, p.fx, xEnd, bx, fx);
  else
    OffSite(p.ix, p.fx, x0, bx, fx);
  if ((p.iy & 1) == siteRow)
    OnSite(p.iy, p.fy, yEnd, by, fy);
  else
    OffSite(p.iy, p.fy, y0, by, fy);
  return Bilinear([&](int64_t x, int64_t y) { return difference.At(x, y); }, bx, by, 2, fx, fy);
}

// ---- Four sites of a row at a time ----

using lanes::F64x4;
using lanes::I32x4;
using lanes::SplatDouble;

struct SourceLanes {
  AxisLanes x, y;
};

// DisplacedPosition of sites x, x + 2, x + 4 and x + 6 of row y, in two steps: the radius and the curve
// position of the sites, then where they read, limited to the area.
using DoubleMask = decltype(F64x4{} < F64x4{});
struct RadiusLanes {
  F64x4 dx, r, f;
  I32x4 k;
  DoubleMask interpolated;  // the curve is read between two entries, not at the limit
};

// The row's offset from the centre down, and that of the sites from x on across.
[[gnu::always_inline]] inline double RowOffset(const ColourPass& pass, int64_t y, bool inward) {
  const double sy0 = inward ? -pass.shiftY : pass.shiftY;
  return static_cast<double>(y + pass.offY) - pass.cy + sy0;
}
[[gnu::always_inline]] inline F64x4 SiteOffsets(const ColourPass& pass, int64_t x, bool inward) {
  const double sx0 = inward ? -pass.shiftX : pass.shiftX;
  // Whole numbers below 2^53, so the steps of 2 are exact.
  return (SplatDouble(static_cast<double>(x + pass.offX)) + F64x4{0, 2, 4, 6} - pass.cx) + sx0;
}

[[gnu::always_inline]] inline RadiusLanes RadiusOfSites(const ColourPass& pass, F64x4 dx, double dy, size_t limit) {
  const F64x4 squared = dx * dx + dy * dy;
  F64x4 r;
  for (int k = 0; k < 4; ++k) r[k] = std::sqrt(squared[k]);
  const F64x4 t = r * pass.pitchMm / kCurveHeightMm;
  const F64x4 u = t * 4096.0;
  const F64x4 f = u - lanes::Floor(u);
  // u is never negative; one that is not a number reads entries 0 and 1, as its truncation to 0 does. A
  // lane at or past the limit reads the two entries before it, which it does not keep.
  const DoubleMask interpolated = u < static_cast<double>(limit) || u != u;
  const I32x4 k = lanes::Min(lanes::TruncateToInt32(u), lanes::Splat4(static_cast<int32_t>(limit) - 1));
  return {dx, r, f, k, interpolated};
}

[[gnu::always_inline]] inline SourceLanes SourceOfSites(const ColourPass& pass, const RadiusLanes& at, double dy,
                                                        bool inward, size_t limit) {
  const auto [below, above] = ReadEntryPairs(pass.curve.data(), at.k);
  const F64x4 c = at.interpolated ? (1.0 - at.f) * below + at.f * above : SplatDouble(pass.curve[limit]);
  const F64x4 d = c / pass.pitchMm;
  const F64x4 moved = ((inward ? -d : d) + at.r) / at.r;
  const F64x4 s = at.r == 0 ? SplatDouble(0.0) : moved;
  const F64x4 sxp = s * at.dx + pass.cx - static_cast<double>(pass.offX);
  const F64x4 syp = s * dy + pass.cy - static_cast<double>(pass.offY);
  return {LimitAxisLanes(sxp, pass.area.left, pass.area.width), LimitAxisLanes(syp, pass.area.top, pass.area.height)};
}

// Groups of four sites a chunk of a row takes through each step.
constexpr int64_t kChunkGroups = 32;

// Where the sites of row y from column x on read, four at a time while they last (sites x + 8 g to
// x + 8 g + 6 for g below the count answered, at most kChunkGroups). The radii of all the chunk's groups
// go first, then their sources, then the caller's reads: each loop's groups are independent, so that the
// processor overlaps the square roots and divisions of many groups rather than wait on each group's chain.
[[gnu::always_inline]] inline int64_t ChunkSources(const ColourPass& pass, int64_t y, int64_t x, int64_t end,
                                                   bool inward, size_t limit, SourceLanes* sources) {
  const double dy = RowOffset(pass, y, inward);
  RadiusLanes radii[kChunkGroups];
  int64_t count = 0;
  for (; count < kChunkGroups && x + 8 * count + 6 < end; ++count)
    radii[count] = RadiusOfSites(pass, SiteOffsets(pass, x + 8 * count, inward), dy, limit);
  for (int64_t g = 0; g < count; ++g) sources[g] = SourceOfSites(pass, radii[g], dy, inward, limit);
  return count;
}

// OnSite or OffSite in every lane, by whether the lane lies on the sites' line.
[[gnu::always_inline]] inline void SitePairLanes(const AxisLanes& p, int64_t siteParity, int64_t start, int64_t end,
                                                 I32x4& base, F64x4& fraction) {
  const auto onLine = lanes::Wide((p.whole & 1) == static_cast<int32_t>(siteParity));
  const F64x4 w = p.wholeValue;
  const auto onAtEnd = w + 2.0 > static_cast<double>(end);
  const F64x4 onBase = onAtEnd ? w - 2 : w;
  const F64x4 onFraction = onAtEnd ? SplatDouble(1.0) : p.fraction / 2;
  const auto offAtStart = w - 1.0 < static_cast<double>(start);
  const F64x4 offBase = offAtStart ? SplatDouble(static_cast<double>(start + 1)) : w - 1;
  const F64x4 offFraction = offAtStart ? SplatDouble(0.0) : p.fraction / 2 + 0.5;
  base = lanes::ToInt(onLine != 0 ? onBase : offBase);
  fraction = onLine != 0 ? onFraction : offFraction;
}

// The first pass over the colour's sites of row y from column x on, four at a time while they last;
// answers the column of the first site left.
int64_t DifferenceLanes(const ColourPass& rowPass, int64_t y, int64_t x, int64_t end, PlaneView<const int16_t> mosaic,
                        PlaneView<const uint16_t> green, int32_t* difference) {
  const ColourPass pass = rowPass;  // the stores may not change it: its fields stay in registers
  const int16_t* colour = mosaic.row(static_cast<size_t>(y));
  SourceLanes sources[kChunkGroups];
  while (const int64_t count = ChunkSources(pass, y, x, end, true, kCurveSamples - 1, sources)) {
    for (int64_t g = 0; g < count; ++g, x += 8) {
      const SourceLanes& p = sources[g];
      const uint16_t* upper[4];
      const uint16_t* lower[4];
      for (int k = 0; k < 4; ++k) {
        upper[k] = green.row(static_cast<size_t>(p.y.whole[k])) + p.x.whole[k];
        lower[k] = upper[k] + green.stride();
      }
      const auto [a, b] = ReadSamplePairs<uint16_t>(upper);
      const auto [c, d] = ReadSamplePairs<uint16_t>(lower);
      const I32x4 resampled = lanes::TruncateToInt32(BlendLanes(a, b, c, d, p.x.fraction, p.y.fraction));
      for (int k = 0; k < 4; ++k) difference[x + 2 * k] = colour[x + 2 * k] - resampled[k];
    }
  }
  return x;
}

// The second pass, likewise.
int64_t ColourLanes(const ColourPass& rowPass, int64_t y, int64_t x, int64_t end, const Differences& difference,
                    PlaneView<const uint16_t> green, PlaneView<int16_t> mosaic) {
  const ColourPass pass = rowPass;  // as in DifferenceLanes
  const SampleRect& a = pass.area;
  const uint16_t* greenRow = green.row(static_cast<size_t>(y));
  int16_t* out = mosaic.row(static_cast<size_t>(y));
  SourceLanes sources[kChunkGroups];
  while (const int64_t count = ChunkSources(pass, y, x, end, false, 4095, sources)) {
    for (int64_t g = 0; g < count; ++g, x += 8) {
      const SourceLanes& p = sources[g];
      I32x4 bx, by;
      F64x4 fx, fy;
      SitePairLanes(p.x, pass.siteColumn, a.left, a.left + a.width - 1, bx, fx);
      SitePairLanes(p.y, pass.siteColumn ^ 1, a.top, a.top + a.height - 1, by, fy);
      F64x4 v00, v01, v10, v11;
      for (int k = 0; k < 4; ++k) {
        const int32_t* upper = difference.Row(by[k]) + bx[k];
        const int32_t* lower = difference.Row(by[k] + 2) + bx[k];
        v00[k] = upper[0], v01[k] = upper[2], v10[k] = lower[0], v11[k] = lower[2];
      }
      const I32x4 resampled = lanes::TruncateToInt32(BlendLanes(v00, v01, v10, v11, fx, fy));
      for (int k = 0; k < 4; ++k)
        out[x + 2 * k] = static_cast<int16_t>(std::clamp(resampled[k] + int32_t{greenRow[x + 2 * k]}, 0, 32767));
    }
  }
  return x;
}

// Both passes over the rows of the valid area, each row with its colour's pass. kCancelled, with the
// mosaic as it was, when cancelled before the second.
Status CorrectColours(const ColourPasses& passes, PlaneView<int16_t> mosaic, PlaneView<const uint16_t> green,
                      const Differences& difference, CancelWord cancel) {
  const SampleRect& a = passes.ofRow[0].area;
  const int64_t end = int64_t{a.left} + a.width;
  const auto firstSite = [&](const ColourPass& pass) { return a.left + ((a.left ^ pass.siteColumn) & 1); };
  // Pass 1: green at the colour's inward position gives the difference at the site.
  ForEachRowVectorised(PoolRows{a.top, a.top + a.height}, [&](int row) {
    const int64_t y = row;
    const ColourPass& pass = passes.At(y);
    int32_t* out = difference.Row(y);
    for (int64_t x = DifferenceLanes(pass, y, firstSite(pass), end, mosaic, green, out); x < end; x += 2) {
      Source p = DisplacedPosition(pass, x, y, true, kCurveSamples - 1);
      LimitToArea(p.ix, p.fx, a.left, a.width);
      LimitToArea(p.iy, p.fy, a.top, a.height);
      const auto greenAt = [&](int64_t gx, int64_t gy) -> double { return green.row(static_cast<size_t>(gy))[gx]; };
      out[x] = mosaic.row(static_cast<size_t>(y))[x] - Bilinear(greenAt, p.ix, p.iy, 1, p.fx, p.fy);
    }
  });
  if (cancel.IsSet()) return Status::kCancelled;
  // Pass 2: the difference read back outward between the colour's sites, green added.
  ForEachRowVectorised(PoolRows{a.top, a.top + a.height}, [&](int row) {
    const int64_t y = row;
    const ColourPass& pass = passes.At(y);
    for (int64_t x = ColourLanes(pass, y, firstSite(pass), end, difference, green, mosaic); x < end; x += 2) {
      const Source p = DisplacedPosition(pass, x, y, false, 4095);
      const int64_t value = int64_t{ResampleSameColour(pass, difference, p)} + green.row(static_cast<size_t>(y))[x];
      mosaic.row(static_cast<size_t>(y))[x] = static_cast<int16_t>(std::clamp<int64_t>(value, 0, 32767));
    }
  });
  return Status::kOk;
}

SampleRect ClipToMosaic(SampleRect r, size_t width, size_t height) {
  const int64_t left = std::clamp<int64_t>(r.left, 0, static_cast<int64_t>(width));
  const int64_t top = std::clamp<int64_t>(r.top, 0, static_cast<int64_t>(height));
  const int64_t right = std::clamp<int64_t>(int64_t{r.left} + std::max(r.width, 0), left, static_cast<int64_t>(width));
  const int64_t bottom = std::clamp<int64_t>(int64_t{r.top} + std::max(r.height, 0), top, static_cast<int64_t>(height));
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

}  // namespace

SampleRect LateralValidArea(const LateralStageParams& params, size_t width, size_t height) {
  SampleRect valid = params.validArea;
  if (params.wholeFrame)
    valid =
        params.hostValidArea.width > 100 && params.hostValidArea.height > 100 ? params.hostValidArea : params.imageArea;
  return ClipToMosaic(valid, width, height);
}

Status CorrectLateralAberration(const LateralStageParams& params, const AberrationCurves& curves,
                                PlaneView<int16_t> mosaic, CancelWord cancel) {
  if (cancel.IsSet()) return Status::kCancelled;
  if (mosaic.empty() || params.pixelPitchNm == 0) return Status::kOk;
  const std::vector<uint32_t> thresholds = GreenThresholdTable(params.tunedGreenThresholds, params.caLevel);
  const Plane<uint16_t> green = InterpolateGreen(mosaic, thresholds, params.caLevel);
  if (cancel.IsSet()) return Status::kCancelled;

  const SampleRect valid = LateralValidArea(params, mosaic.width(), mosaic.height());
  if (valid.width < 4 || valid.height < 4) return Status::kOk;

  const double pitchMm = params.pixelPitchNm / 1000.0 / 1000.0;
  const double cx = (params.imageArea.width - 1) * 0.5 + params.imageArea.left + params.opticalShiftX;
  const double cy = (params.imageArea.height - 1) * 0.5 + params.imageArea.top - params.opticalShiftY;
  ColourPasses passes;
  for (int c = 0; c < 2; ++c) {
    ColourPass& pass = passes.ofRow[c];
    pass = {.cx = cx,
            .cy = cy,
            .offX = params.regionOffsetX,
            .offY = params.regionOffsetY,
            .pitchMm = pitchMm,
            .curve = curves.colour(c),
            .shiftX = 0,
            .shiftY = 0,
            .area = valid,
            .siteColumn = 1 - c};
    const double* shift = c == 0 ? params.preShiftRed : params.preShiftBlue;
    if (params.preShift) pass.shiftX = shift[0] / pitchMm, pass.shiftY = -shift[1] / pitchMm;
  }
  // Every difference the second pass reads lies at a site of the valid area, which the first writes.
  Plane<int32_t> difference = Plane<int32_t>::Create(mosaic.width(), (mosaic.height() + 1) / 2);
  return CorrectColours(passes, mosaic, green.view(), {difference.view()}, cancel);
}

}  // namespace xel::lens
