// Plane operations of the pyramid: the 3 x 3 binomial smoothing, the vertical-minus-horizontal gradient
// map of the full-size mosaic and the mean of two planes.
#include <type_traits>

#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/greens.h"
#include "rawnr/level_stages.h"
#include "rawnr/smooth_rows.h"

namespace xel::rawnr {

void SmoothPlane3x3(ConstView16 src, View16 dst, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(src.width());
  const int h = static_cast<int>(src.height());
  if (w == 0 || h == 0) return;
  std::memcpy(dst.row(0), src.row(0), w * sizeof(int16_t));
  std::memcpy(dst.row(h - 1), src.row(h - 1), w * sizeof(int16_t));
  // Each thread's column sums, made once for every run it takes.
  const auto makeColumn = [w] { return AllocateBuffer<int32_t>(w); };
  const SharedRuns runs = LevelRuns(1, h - 1, src.width());
  ForEachRunVectorised(runs, makeColumn, [&](Buffer<int32_t>& column, int first, int end) {
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      SmoothRow3x3(src, y, column.get(), dst.row(y));
    }
  });
}

namespace {

using namespace lanes;

// The map at the sites of plane P at columns c.. of row y whose vertical neighbours lie in Q and
// horizontal ones in S: the change across and along P vertically, less that horizontally, each capped
// at 32767 (one's complement magnitudes), kept as a 16-bit word. In 32-bit lanes or for one sample.
template <class V>
[[gnu::always_inline]] inline V SiteDirection(ConstView16 p, ConstView16 q, ConstView16 s, int y, int c) {
  const int16_t* pr = p.row(y);
  const V centre2 = 2 * LoadWide<V>(pr + c);
  const V vertical =
      Min(lanes::OnesMagnitude<V>(LoadWide<V>(q.row(y - 1) + c) - LoadWide<V>(q.row(y + 1) + c)) +
              lanes::OnesMagnitude<V>(centre2 - LoadWide<V>(p.row(y - 2) + c) - LoadWide<V>(p.row(y + 2) + c)),
          Splat<V>(32767));
  const V horizontal = Min(lanes::OnesMagnitude<V>(LoadWide<V>(s.row(y) + c - 1) - LoadWide<V>(s.row(y) + c + 1)) +
                               lanes::OnesMagnitude<V>(centre2 - LoadWide<V>(pr + c - 2) - LoadWide<V>(pr + c + 2)),
                           Splat<V>(32767));
  return vertical - horizontal;
}

}  // namespace

void GradientDirectionPair(const ConstBayerPlanes& in, int k, int w, int16_t* m0, int16_t* m1) {
  const int y0 = 2 * k;   // G1 and R sites
  const int y1 = y0 + 1;  // B and G2 sites
  // Columns 2 .. w - 3: even ones hold G1 and B sites, odd ones R and G2 sites. Eight columns at a time
  // from an even one, both kinds of site worked out and each lane taking its own; the last columns one
  // at a time.
  Vectorised([&] {
    For32(
        2, w - 2, [&](int x, auto lane) __attribute__((always_inline)) {
          using V = typename decltype(lane)::type;
          const V g1Sites = SiteDirection<V>(in.g1, in.b, in.r, y0, x),
                  rSites = SiteDirection<V>(in.r, in.g2, in.g1, y0, x);
          const V bSites = SiteDirection<V>(in.b, in.g1, in.g2, y1, x),
                  g2Sites = SiteDirection<V>(in.g2, in.r, in.b, y1, x);
          if constexpr (std::is_arithmetic_v<V>) {
            m0[x] = static_cast<int16_t>((x & 1) != 0 ? rSites : g1Sites);
            m1[x] = static_cast<int16_t>((x & 1) != 0 ? g2Sites : bSites);
          } else {
            StoreNarrow(m0 + x, (rSites & kOddLanes) | (g1Sites & ~kOddLanes));
            StoreNarrow(m1 + x, (g2Sites & kOddLanes) | (bSites & ~kOddLanes));
          }
        });
  });
  // The two outer columns on either side (the R and G2 sites beside an odd width's last G1 and B sites
  // among them).
  for (int x : {0, 1, w - 2, w - 1}) {
    if (x >= 0 && x < w) m0[x] = m1[x] = 0;
  }
}

bool BuildGradientDirectionMap(const ConstBayerPlanes& in, View16 map, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(map.width());
  const int pairs = static_cast<int>(map.height()) / 2;
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{1, pairs - 1, map.width() * 2}, cancel, [&](int k) {
    GradientDirectionPair(in, k, w, map.row(2 * k), map.row(2 * k + 1));
  }));
  return !cancel.IsSet();
}

void MapGradientDirectionPair(const BayerPlanes& planes, size_t pair, int16_t* upper, int16_t* lower) {
  GradientDirectionPair(Const(planes), static_cast<int>(pair), static_cast<int>(planes.r.width()), upper, lower);
}

void AveragePlanes(ConstView16 a, ConstView16 b, View16 c, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(c.width());
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(c.height()), c.width()}, cancel,
                                         [&](int y) { AverageRow(a.row(y), b.row(y), w, c.row(y)); }));
}

// ---- Curves ------------------------------------------------------------------------------------------
// A scale is a host word: its product with the value wraps as a 32-bit word.

Curve BuildLumaNoiseTable(const int32_t* slope, const int32_t* base, int32_t scale) {
  Curve t;
  FillCurve(t.data(), kLumaCurve, slope, base, [&](int32_t v) { return WrapMul(Clamp(v, 0, 2047), scale) >> 9; });
  return t;
}

Curve BuildLumaNoiseTableShifted(const int32_t* slope, const int32_t* base, int32_t scale, int32_t shift) {
  Curve t;
  const int32_t s = RecordShift(WrapSub(12, shift));
  FillCurve(t.data(), kLumaCurve, slope, base, [&](int32_t v) { return WrapMul(Clamp(v, 0, 2047), scale) >> s; });
  return t;
}

Curve BuildEdgeNoiseTable(const int32_t* slope, const int32_t* base, int32_t scale) {
  Curve t;
  FillCurve(t.data(), kEdgeCurve, slope, base, [&](int32_t v) { return WrapMul(v, scale) >> 9; });
  return t;
}

Curve BuildChromaNoiseTable(const int32_t* base, const int32_t* slope) {
  Curve t;
  FillCurve(t.data(), kChromaCurve, slope, base, [](int32_t v) { return Clamp(v, 0, 2047); });
  return t;
}

// ---- Radial gain -------------------------------------------------------------------------------------

RadialGain MakeRadialGain(const RadialGainTable* table, int32_t levelScale) {
  RadialGain g;
  if (table == nullptr) return g;
  g.table = table;
  const double hw = table->frameWidth * 0.5;
  const double hh = table->frameHeight * 0.5;
  g.maxRadius = std::sqrt(hw * hw + hh * hh);
  g.scale = levelScale;
  return g;
}

int32_t RadialGain::At(int32_t x, int32_t y) const {
  const double dx = static_cast<double>(x * scale + table->offsetX) - table->centreX;
  const double dy = static_cast<double>(y * scale + table->offsetY) - table->centreY;
  // A frame of no size puts every sample at the rim.
  const double r = maxRadius > 0.0 ? std::sqrt(dx * dx + dy * dy) * 8192.0 / maxRadius : 8191.0;
  const int32_t d = std::min(TruncateToInt32(r), 8191);
  const int32_t i = std::min(d >> 8, 31);
  const int32_t f = d & 255;
  return table->gain[i] + (((table->gain[i + 1] - table->gain[i]) * f) >> 8);
}

}  // namespace xel::rawnr
