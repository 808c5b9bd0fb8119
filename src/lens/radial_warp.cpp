// A colour's row read through a radial rule, four samples at a time in doubles. Each lane makes the plain
// form's operations in the same order; its truncations and clamps are written as selects, so the samples
// do not depend on the lanes or the processor. A lane reads its two curve entries, and each row's two
// samples, at once. Red and blue of the same shift lie at the same radius: their rows go together and
// take the square root and the height's division once for both. A row goes in chunks, each through short
// loops of independent groups (radii, then each colour's scale, then its reads), so that the square roots
// and divisions of neighbouring groups overlap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu.h"
#include "core/lanes.h"
#include "lens/bilinear_lanes.h"
#include "lens/radial_resample.h"

namespace xel::lens {
namespace {

constexpr int32_t kSampleMax = 32767;

using lanes::F64x4;
using lanes::I32x4;

inline F64x4 Splat(double v) { return lanes::SplatDouble(v); }
inline I32x4 Splat(int32_t v) { return lanes::Splat4(v); }

// What a colour's reads at four columns of row y share before its curve is read: the offset from the
// centre across, the radius, the height over the curves and the curve position (entry and fraction).
// Colours whose shifts are the same share all of it.
struct RadiusLanes {
  F64x4 dx, r, t, f;
  I32x4 i;
};
[[gnu::always_inline]] inline RadiusLanes RadiusOfLanes(const RadialRule& rule, int colour, F64x4 column, double dy) {
  const RadialGeometry& g = rule.geometry;
  const F64x4 dx = (column - Splat(g.cx)) + Splat(g.shift[colour].x);
  const F64x4 squared = Splat(dy * dy) + dx * dx;
  F64x4 r;
  for (int k = 0; k < 4; ++k) r[k] = std::sqrt(squared[k]);
  const F64x4 t = r * Splat(rule.pitchMm) / Splat(kCurveHeightMm);
  const F64x4 u = t * Splat(kSamplesPerHeight);
  I32x4 i = lanes::TruncateToInt32(u);
  i = i < Splat(0) ? Splat(0) : i;
  i = i > Splat(int32_t{kCurveSamples} - 2) ? Splat(int32_t{kCurveSamples} - 2) : i;
  return {dx, r, t, u - lanes::Floor(u), i};
}

// The scale of a colour's offset from the centre at four columns (as RadialRule::Source): where it reads
// lies s x the offset from the centre, 0 at the centre. Without a linear term (kLinear false, for a colour
// whose linear term is 0 or -0) its product and quotient, a zero of either sign, are left out: adding one
// to c * gain changes nothing but the sign of a zero, which the sum with r > 0 then drops, so the position
// is the same to the bit. Where t is infinite or NaN the product would be NaN, but then so is the curve's
// fraction, and c with it.
template <bool kLinear>
[[gnu::always_inline]] inline F64x4 ScaleAtRadius(const RadialRule& rule, int colour, const RadiusLanes& at,
                                                  std::span<const double> curve) {
  const RadialGeometry& g = rule.geometry;
  const auto [below, above] = ReadEntryPairs(curve.data(), at.i);
  const F64x4 c = (Splat(1.0) - at.f) * below + at.f * above;
  F64x4 curveTerm = c * Splat(g.gain);
  if constexpr (kLinear) curveTerm = curveTerm + at.t * Splat(g.linear[colour]) / Splat(kCurveHeightMm);
  const F64x4 scaled = (curveTerm / Splat(rule.pitchMm) + at.r) / at.r;
  return at.r > Splat(0.0) ? scaled : Splat(0.0);
}

// Where the rule reads four columns of row y, from the scale of their offsets dx across and dy down.
struct SourceLanes {
  F64x4 x, y;
};
[[gnu::always_inline]] inline SourceLanes SourceOfScale(const RadialRule& rule, F64x4 s, F64x4 dx, double dy) {
  const RadialGeometry& g = rule.geometry;
  return {s * dx + Splat(g.cx) - Splat(static_cast<double>(g.columnOffset)),
          s * Splat(dy) + Splat(g.cy) - Splat(static_cast<double>(g.rowOffset))};
}

template <bool kLinear>
[[gnu::always_inline]] inline SourceLanes SourceAtRadius(const RadialRule& rule, int colour, const RadiusLanes& at,
                                                         double dy, std::span<const double> curve) {
  return SourceOfScale(rule, ScaleAtRadius<kLinear>(rule, colour, at, curve), at.dx, dy);
}

struct ReadLanes {
  I32x4 value;
  F64x4 fx, fy;
};
template <class T>
[[gnu::always_inline]] inline ReadLanes ReadBilinearLanes(PlaneView<const T> plane, SourceLanes at) {
  const AxisLanes ax = LimitAxisLanes(at.x, 0, static_cast<int64_t>(plane.width()));
  const AxisLanes ay = LimitAxisLanes(at.y, 0, static_cast<int64_t>(plane.height()));
  const T* upper[4];
  const T* lower[4];
  for (int k = 0; k < 4; ++k) {
    upper[k] = plane.row(static_cast<size_t>(ay.whole[k])) + ax.whole[k];
    lower[k] = upper[k] + plane.stride();
  }
  const auto [p00, p01] = ReadSamplePairs<int16_t>(upper);
  const auto [p10, p11] = ReadSamplePairs<int16_t>(lower);
  return {lanes::TruncateToInt32(BlendLanes(p00, p01, p10, p11, ax.fraction, ay.fraction)), ax.fraction, ay.fraction};
}

[[gnu::always_inline]] inline I32x4 LimitSample(I32x4 value) {
  value = value < Splat(0) ? Splat(0) : value;
  return value > Splat(kSampleMax) ? Splat(kSampleMax) : value;
}

// The row of a colour at the sources of four columns, limited, into out[0..3].
[[gnu::always_inline]] inline void WarpFour(const RadialRule& rule, F64x4 s, F64x4 dx, double dy,
                                            PlaneView<const uint16_t> plane, uint16_t* out) {
  const I32x4 value = LimitSample(ReadBilinearLanes(plane, SourceOfScale(rule, s, dx, dy)).value);
  lanes::Store(out, __builtin_convertvector(value, lanes::I16x4));
}

// The row's distance from the centre, as RadialRule::Source takes it.
[[gnu::always_inline]] inline double RowOffsetFromCentre(const RadialRule& rule, int colour, size_t y) {
  const RadialGeometry& g = rule.geometry;
  return static_cast<double>(static_cast<int64_t>(y) + g.rowOffset) - g.cy - g.shift[colour].y;
}

// Whole numbers below 2^53, so stepping them by 4 is exact.
[[gnu::always_inline]] inline F64x4 FirstColumns(const RadialGeometry& g) {
  const double first = static_cast<double>(int64_t{g.columnOffset});
  return F64x4{first, first + 1, first + 2, first + 3};
}

// A colour's row to warp: its colour, its plane and where the row goes.
struct ColourRow {
  int colour;
  PlaneView<const uint16_t> plane;
  uint16_t* out;
};

// Groups of four columns a chunk of a row takes through each stage.
constexpr size_t kChunkGroups = 32;

template <bool kLinear>
[[gnu::always_inline]] inline void ScaleGroups(const RadialRule& rule, int colour, const RadiusLanes* radii,
                                               size_t groups, F64x4* scale) {
  const std::span<const double> curve = rule.curves->colour(colour);
  for (size_t g = 0; g < groups; ++g) scale[g] = ScaleAtRadius<kLinear>(rule, colour, radii[g], curve);
}

// Columns 0 to 4 x groups of row y for one colour, or for both where their shifts are the same: the radius
// is that of the first colour's shift, made once for all of them. A chunk of 128 columns goes through
// three short loops, its values kept on the stack between them: the radii, then for each colour its scale
// (the curve read and the two divisions), then its reads. The groups of a loop do not depend on each other,
// so the processor overlaps the square roots and divisions of many groups, where one loop body, too long
// for the processor to look past, waited on each group's chain of square root, divisions and reads in
// turn. Each value is stored and read back as it is, so every lane makes the plain form's operations.
template <size_t kColours>
void WarpGroups(const RadialRule& sharedRule, size_t y, const std::array<ColourRow, kColours>& sharedRows,
                size_t groups) {
  // The stores may not change them: their fields stay in registers.
  const RadialRule rule = sharedRule;
  const std::array<ColourRow, kColours> rows = sharedRows;
  const int radiusColour = rows[0].colour;
  const double dy = RowOffsetFromCentre(rule, radiusColour, y);
  F64x4 column = FirstColumns(rule.geometry);
  RadiusLanes radii[kChunkGroups];
  F64x4 scale[kChunkGroups];
  for (size_t first = 0; first < groups; first += kChunkGroups) {
    const size_t count = std::min(kChunkGroups, groups - first);
    for (size_t g = 0; g < count; ++g, column += Splat(4.0)) radii[g] = RadiusOfLanes(rule, radiusColour, column, dy);
    for (const ColourRow& row : rows) {
      if (rule.geometry.linear[row.colour] != 0)
        ScaleGroups<true>(rule, row.colour, radii, count, scale);
      else
        ScaleGroups<false>(rule, row.colour, radii, count, scale);
      uint16_t* out = row.out + 4 * first;
      for (size_t g = 0; g < count; ++g) WarpFour(rule, scale[g], radii[g].dx, dy, row.plane, out + 4 * g);
    }
  }
}

// Mosaic sites first, first + 2, ... of row y, four at a time while the last one's right neighbour lies
// in the row; the first must have a left neighbour. Answers the column after the last site done.
template <bool kLinear>
size_t WarpMosaicLanes(const MosaicRowWarp& warp, size_t y, size_t first, int16_t* out) {
  const RadialRule& rule = warp.rule;
  const RadialGeometry& g = rule.geometry;
  const int colour = static_cast<int>(y & 1);
  const PlaneView<const int16_t> plane = colour == 0 ? warp.red : warp.blue;
  const PlaneView<const int16_t> green = warp.green;
  const size_t w = green.width(), h = green.height();
  const double dy = RowOffsetFromCentre(rule, colour, y);
  const std::span<const double> curve = rule.curves->colour(colour);
  // Rows beyond the plane repeat its edge; the columns need no limit here.
  const int16_t* rows[3] = {green.row(y == 0 ? 0 : y - 1), green.row(y), green.row(y + 1 < h ? y + 1 : h - 1)};
  size_t x = first;
  for (; x + 8 <= w; x += 8) {
    const double start = static_cast<double>(static_cast<int64_t>(x) + g.columnOffset);
    const F64x4 column = {start, start + 2, start + 4, start + 6};
    const ReadLanes read = ReadBilinearLanes(
        plane, SourceAtRadius<kLinear>(rule, colour, RadiusOfLanes(rule, colour, column, dy), dy, curve));
    // n[a][b]: green at row y + a - 1, column x + b - 1 of each lane, from the columns x - 1 to x + 7 of
    // the three rows, read eight at a time.
    F64x4 n[3][3];
    for (int a = 0; a < 3; ++a) {
      const lanes::I16x8 from = lanes::Load<lanes::I16x8>(rows[a] + x - 1),
                         next = lanes::Load<lanes::I16x8>(rows[a] + x);
      n[a][0] = lanes::ToDouble(__builtin_convertvector(__builtin_shufflevector(from, from, 0, 2, 4, 6), I32x4));
      n[a][1] = lanes::ToDouble(__builtin_convertvector(__builtin_shufflevector(from, from, 1, 3, 5, 7), I32x4));
      n[a][2] = lanes::ToDouble(__builtin_convertvector(__builtin_shufflevector(next, next, 1, 3, 5, 7), I32x4));
    }
    const F64x4 ux = Splat(1.0) - read.fx, uy = Splat(1.0) - read.fy;
    // Green blended over each 2 x 2 corner of the neighbourhood with the read's fractions.
    F64x4 corner[2][2]{};
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        corner[a][b] = __builtin_convertvector(
            lanes::TruncateToInt32(BlendLanes(n[a][b], n[a][b + 1], n[a + 1][b], n[a + 1][b + 1], ux, uy)), F64x4);
    const I32x4 blended =
        lanes::TruncateToInt32(BlendLanes(corner[0][0], corner[0][1], corner[1][0], corner[1][1], read.fx, read.fy));
    const I32x4 detail = __builtin_convertvector(n[1][1], I32x4) - blended;
    const I32x4 value = LimitSample(read.value + detail);
    for (int k = 0; k < 4; ++k) out[x + 2 * k] = static_cast<int16_t>(value[k]);
  }
  return x;
}

}  // namespace

void WarpRadialRowPlain(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> colourPlane,
                        uint16_t* out, size_t begin, size_t end) {
  for (size_t x = begin; x < end; ++x) {
    const BilinearRead read = ReadBilinear<uint16_t>(colourPlane, rule.Source(colour, x, y));
    out[x] = static_cast<uint16_t>(std::clamp(read.value, 0, kSampleMax));
  }
}

void WarpRadialRow(const RadialRule& rule, int colour, size_t y, PlaneView<const uint16_t> colourPlane, uint16_t* out) {
  const size_t width = colourPlane.width(), lanes = width - width % 4;
  Vectorised([&] { WarpGroups<1>(rule, y, {ColourRow{colour, colourPlane, out}}, lanes / 4); });
  WarpRadialRowPlain(rule, colour, y, colourPlane, out, lanes, width);
}

void WarpRadialRows(const RadialRule& rule, size_t y, const std::array<PlaneView<const uint16_t>, 2>& planes,
                    const std::array<uint16_t*, 2>& out) {
  const RadialGeometry& g = rule.geometry;
  const size_t width = planes[0].width(), lanes = width - width % 4;
  if (std::memcmp(&g.shift[0], &g.shift[1], sizeof(Position)) != 0 || planes[1].width() != width) {
    for (int colour = 0; colour < 2; ++colour) WarpRadialRow(rule, colour, y, planes[colour], out[colour]);
    return;
  }
  Vectorised([&] {
    WarpGroups<2>(rule, y, {ColourRow{0, planes[0], out[0]}, ColourRow{1, planes[1], out[1]}}, lanes / 4);
  });
  for (int colour = 0; colour < 2; ++colour)
    WarpRadialRowPlain(rule, colour, y, planes[colour], out[colour], lanes, width);
}

void WarpMosaicRowPlain(const MosaicRowWarp& warp, size_t y, int16_t* out, size_t begin, size_t end) {
  const int colour = static_cast<int>(y & 1);
  const PlaneView<const int16_t> plane = colour == 0 ? warp.red : warp.blue;
  for (size_t x = begin + ((begin ^ y) & 1); x < end; x += 2) {
    const BilinearRead read = ReadBilinear(plane, warp.rule.Source(colour, x, y));
    const int64_t value = int64_t{read.value} + GreenDetail(warp.green, x, y, read.fx, read.fy);
    out[x] = static_cast<int16_t>(std::clamp<int64_t>(value, 0, kSampleMax));
  }
}

void WarpMosaicRow(const MosaicRowWarp& warp, size_t y, int16_t* out) {
  const size_t w = warp.green.width();
  // The first red site has no left neighbour; the blue ones start at column 1.
  const size_t first = (y & 1) != 0 ? 1 : 2;
  size_t next = first;
  Vectorised([&] {
    next = warp.rule.geometry.linear[y & 1] == 0 ? WarpMosaicLanes<false>(warp, y, first, out)
                                                 : WarpMosaicLanes<true>(warp, y, first, out);
  });
  WarpMosaicRowPlain(warp, y, out, 0, std::min(first, w));
  WarpMosaicRowPlain(warp, y, out, next, w);
}

}  // namespace xel::lens
