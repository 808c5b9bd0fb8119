// The roughness maps: measuring, consensus, hole fill and mean.
#include "rawdev/roughness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/plane_bands.h"
#include "core/row_bands.h"
#include "core/rows.h"

namespace xel::rawdev {
namespace {

// The spread of a candidate at three pixels in a line: the population variances of R - G, G and G - B,
// summed (blue's first for the vertical map), square-rooted and truncated. The plain form works in double
// precision; the vector form in single precision, its differences saturated to 16 bits and its thirds
// multiplied by the nearest float.
template <class Real>
struct Spread {
  static Real Difference(int32_t v) {
    if constexpr (sizeof(Real) == sizeof(float)) return static_cast<Real>(std::clamp(v, -32768, 32767));
    return static_cast<Real>(v);
  }
  static Real Variance(Real s0, Real s1, Real s2) {
    if constexpr (sizeof(Real) == sizeof(float)) {
      constexpr float kThird = 1.0f / 3.0f;
      const float m = (s0 + s1 + s2) * kThird;
      return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) * kThird;
    } else {
      const double m = (s0 + s1 + s2) / 3;
      return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) / 3;
    }
  }
};

// 32 bytes of floats or doubles, with their samples as 32- and 16-bit words.
template <class Real>
struct LanesOf;
template <>
struct LanesOf<float> {
  using Reals = lanes::F32x8;
  using Ints = lanes::I32x8;
  using Shorts = lanes::I16x8;
};
template <>
struct LanesOf<double> {
  using Reals = lanes::F64x4;
  using Ints = lanes::I32x4;
  using Shorts = lanes::I16x4;
};

// The loads go through the helpers of core/lanes.h, which the compiler widens and converts at full width
// (one widening load of eight samples; a vector conversion of eight it splits into halves).
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Ints LoadLanes(const int16_t* p) {
  if constexpr (sizeof(Real) == sizeof(double))
    return lanes::Load4(p);
  else
    return lanes::LoadWide(p);
}
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Reals RealLanes(typename LanesOf<Real>::Ints v) {
  if constexpr (sizeof(Real) == sizeof(double)) return lanes::ToDouble(v);
  return __builtin_convertvector(v, typename LanesOf<Real>::Reals);
}
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Reals DifferenceLanes(typename LanesOf<Real>::Ints v) {
  if constexpr (sizeof(Real) == sizeof(float)) v = lanes::ClampLanes(v, -32768, 32767);
  return RealLanes<Real>(v);
}
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Reals VarianceLanes(typename LanesOf<Real>::Reals s0,
                                                                          typename LanesOf<Real>::Reals s1,
                                                                          typename LanesOf<Real>::Reals s2) {
  if constexpr (sizeof(Real) == sizeof(float)) {
    constexpr float kThird = 1.0f / 3.0f;
    const auto m = (s0 + s1 + s2) * kThird;
    return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) * kThird;
  } else {
    const auto m = (s0 + s1 + s2) / 3;
    return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) / 3;
  }
}

// One map over columns [x0, x1) of row y, along (dx, dy): 32 bytes of lanes at a time (eight floats or
// four doubles), the rest one by one; the operations and their order are those of one pixel at a time.
// The spread is never negative and its root below 2^31, so the truncated root limited to 32767 is the
// root converted to an integer, then limited.
template <class Real>
void MeasureSpan(const CandidateSet& c, size_t y, ptrdiff_t dx, ptrdiff_t dy, bool blueFirst, size_t x0, size_t x1,
                 int16_t* __restrict out) {
  const auto rows = [&](PlaneView<const int16_t> plane, ptrdiff_t k) {
    return plane.row(static_cast<size_t>(static_cast<ptrdiff_t>(y) + k * dy)) + k * dx;
  };
  const int16_t *r0 = rows(c.r, -1), *r1 = rows(c.r, 0), *r2 = rows(c.r, 1);
  const int16_t *g0 = rows(c.g, -1), *g1 = rows(c.g, 0), *g2 = rows(c.g, 1);
  const int16_t *b0 = rows(c.b, -1), *b1 = rows(c.b, 0), *b2 = rows(c.b, 1);
  using Reals = typename LanesOf<Real>::Reals;
  using Ints = typename LanesOf<Real>::Ints;
  using Shorts = typename LanesOf<Real>::Shorts;
  constexpr size_t kWide = sizeof(Reals) / sizeof(Real);
  size_t x = x0;
  for (; x + kWide <= x1; x += kWide) {
    const Ints R0 = LoadLanes<Real>(r0 + x), R1 = LoadLanes<Real>(r1 + x), R2 = LoadLanes<Real>(r2 + x);
    const Ints G0 = LoadLanes<Real>(g0 + x), G1 = LoadLanes<Real>(g1 + x), G2 = LoadLanes<Real>(g2 + x);
    const Ints B0 = LoadLanes<Real>(b0 + x), B1 = LoadLanes<Real>(b1 + x), B2 = LoadLanes<Real>(b2 + x);
    const Reals vr = VarianceLanes<Real>(DifferenceLanes<Real>(R0 - G0), DifferenceLanes<Real>(R1 - G1),
                                         DifferenceLanes<Real>(R2 - G2));
    const Reals vg = VarianceLanes<Real>(RealLanes<Real>(G0), RealLanes<Real>(G1), RealLanes<Real>(G2));
    const Reals vb = VarianceLanes<Real>(DifferenceLanes<Real>(G0 - B0), DifferenceLanes<Real>(G1 - B1),
                                         DifferenceLanes<Real>(G2 - B2));
    const Reals sum = blueFirst ? vb + (vr + vg) : (vr + vg) + vb;
    Reals root;
    for (size_t i = 0; i < kWide; ++i) root[i] = std::sqrt(sum[i]);
    Ints value = __builtin_convertvector(root, Ints);
    value = value > 32767 ? 32767 : value;
    const Shorts narrow = __builtin_convertvector(value, Shorts);
    std::memcpy(out + x, &narrow, sizeof narrow);
  }
  using S = Spread<Real>;
  for (; x < x1; ++x) {
    const Real vr =
        S::Variance(S::Difference(r0[x] - g0[x]), S::Difference(r1[x] - g1[x]), S::Difference(r2[x] - g2[x]));
    const Real vg = S::Variance(static_cast<Real>(g0[x]), static_cast<Real>(g1[x]), static_cast<Real>(g2[x]));
    const Real vb =
        S::Variance(S::Difference(g0[x] - b0[x]), S::Difference(g1[x] - b1[x]), S::Difference(g2[x] - b2[x]));
    const Real sum = blueFirst ? vb + (vr + vg) : (vr + vg) + vb;
    out[x] = static_cast<int16_t>(std::min(std::trunc(std::sqrt(sum)), static_cast<Real>(32767)));
  }
}

void MeasureRow(const RoughnessInputs& in, const RoughnessMaps& maps, bool vectorRoundings, size_t y) {
  const size_t width = maps.vertical.width();
  // The columns the vector form takes in whole groups of eight from column 1, within 1 .. W - 3.
  const size_t groupEnd = vectorRoundings && width >= 11 ? 8 * ((width - 3) / 8) : 0;
  struct Map {
    const CandidateSet& candidate;
    ptrdiff_t dx, dy;
    bool blueFirst;
    PlaneView<int16_t> out;
  };
  const Map list[] = {{in.vertical, 0, 1, true, maps.vertical},
                      {in.horizontal, 1, 0, false, maps.horizontal},
                      {in.isotropic, 1, 1, false, maps.mainDiagonal},
                      {in.isotropic, -1, 1, false, maps.antiDiagonal}};
  Vectorised([&] {
    for (const Map& m : list) {
      MeasureSpan<float>(m.candidate, y, m.dx, m.dy, m.blueFirst, 1, groupEnd + 1, m.out.row(y));
      MeasureSpan<double>(m.candidate, y, m.dx, m.dy, m.blueFirst, groupEnd + 1, width - 1, m.out.row(y));
    }
  });
}

// Where the row-versus-column sign of a pixel is contradicted by at least `threshold` neighbours, a hole
// (0) in the plane of the direction it chose. Sixteen pixels at a time in 16-bit lanes (the signs are
// 16-bit words and the counts at most 25), the rest one by one.
void ConsensusRow(const RoughnessMaps& maps, PlaneView<int16_t> a, PlaneView<int16_t> b, int radius, int16_t threshold,
                  size_t y) {
  const size_t width = maps.vertical.width(), k = static_cast<size_t>(radius);
  const auto sign = [&](size_t qx, size_t qy) {
    return static_cast<int16_t>(maps.vertical.row(qy)[qx] - maps.horizontal.row(qy)[qx]);
  };
  const int16_t *vertical = maps.vertical.row(y), *horizontal = maps.horizontal.row(y);
  int16_t *outA = a.row(y), *outB = b.row(y);
  size_t x = k;
  constexpr size_t kWide = 16;
  for (; x + kWide + k <= width; x += kWide) {
    using lanes::I16x16;
    const I16x16 v = lanes::Load16(vertical + x), h = lanes::Load16(horizontal + x);
    const I16x16 c = lanes::WrapSub16(v, h);
    const I16x16 positive = c > 0, negative = c < 0;
    I16x16 countA{}, countB{};
    for (size_t qy = y - k; qy <= y + k; ++qy) {
      const int16_t *qv = maps.vertical.row(qy), *qh = maps.horizontal.row(qy);
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const I16x16 d = lanes::WrapSub16(lanes::Load16(qv + qx), lanes::Load16(qh + qx));
        countA -= positive & (d < 0);
        countB -= negative & (d >= 1);
      }
    }
    const I16x16 limit = I16x16{} + threshold;
    const I16x16 holeA = countA >= limit, holeB = ~holeA & (countB >= limit);
    lanes::Store16(outA + x, holeA ? I16x16{} : v);
    lanes::Store16(outB + x, holeB ? I16x16{} : h);
  }
  for (; x + k < width; ++x) {
    const int16_t c = sign(x, y);
    int countA = 0, countB = 0;
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const int16_t d = sign(qx, qy);
        countA += c > 0 && d < 0;
        countB += c < 0 && d >= 1;
      }
    if (countA >= threshold) {
      outA[x] = 0, outB[x] = horizontal[x];
    } else if (countB < threshold) {
      outA[x] = vertical[x], outB[x] = horizontal[x];
    } else {
      outA[x] = vertical[x], outB[x] = 0;
    }
  }
}

// A zero of the source takes the mean of its non-zero neighbours, when it has any. Eight pixels at a
// time: the centre of a hole adds nothing to the sum or the count, and sums of at most 24 samples divide
// exactly by DivideBounded; a run with a negative sum, whose unsigned quotient the lanes do not form,
// goes one pixel at a time.
void FillHolesRow(PlaneView<const int16_t> source, PlaneView<int16_t> map, int radius, size_t y) {
  const size_t width = map.width(), k = static_cast<size_t>(radius);
  const int16_t* centre = source.row(y);
  int16_t* out = map.row(y);
  const auto fillOne = [&](size_t x) {
    if (centre[x] != 0) return;
    int32_t sum = 0;
    uint32_t count = 0;
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const int16_t s = source.row(qy)[qx];
        if ((qx != x || qy != y) && s != 0) sum += s, ++count;
      }
    if (count > 0) out[x] = static_cast<int16_t>(static_cast<uint32_t>(sum) / count);
  };
  const auto any = [](lanes::I32x8 mask) {
    bool set = false;
    for (size_t i = 0; i < lanes::kLanes; ++i) set |= mask[i] != 0;
    return set;
  };
  size_t x = k;
  for (; x + lanes::kLanes + k <= width; x += lanes::kLanes) {
    using lanes::I32x8;
    const I32x8 hole = lanes::LoadWide(centre + x) == 0;
    if (!any(hole)) continue;
    I32x8 sum{}, count{};
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const I32x8 s = lanes::LoadWide(source.row(qy) + qx);
        sum += s;
        count -= s != 0;
      }
    const I32x8 fill = hole & (count > 0);
    if (any(fill & (sum < 0))) {
      for (size_t i = 0; i < lanes::kLanes; ++i) fillOne(x + i);
      continue;
    }
    const I32x8 mean = lanes::DivideBounded(fill ? sum : 0, fill ? count : 1);
    lanes::StoreNarrow(out + x, fill ? mean : lanes::LoadWide(out + x));
  }
  for (; x + k < width; ++x) fillOne(x);
}

// The mean of the 3 x 3 window; the first and last columns keep the source's samples. Eight at a time:
// the sums lie below 2^19, where DivideSmall is exact.
void MeanRow(PlaneView<const int16_t> source, PlaneView<int16_t> map, size_t y) {
  const size_t width = map.width();
  const int16_t* rows[3] = {source.row(y - 1), source.row(y), source.row(y + 1)};
  int16_t* out = map.row(y);
  size_t x = 1;
  for (; x + lanes::kLanes + 1 <= width; x += lanes::kLanes) {
    lanes::I32x8 sum = lanes::Splat(4);
    for (const int16_t* row : rows)
      sum += lanes::LoadWide(row + x - 1) + lanes::LoadWide(row + x) + lanes::LoadWide(row + x + 1);
    lanes::StoreNarrow(out + x, lanes::DivideSmall<9>(sum));
  }
  for (; x + 1 < width; ++x) {
    int32_t sum = 4;
    for (const int16_t* row : rows) sum += row[x - 1] + row[x] + row[x + 1];
    out[x] = static_cast<int16_t>(sum / 9);
  }
  out[0] = rows[1][0];
  if (width > 1) out[width - 1] = rows[1][width - 1];
}

}  // namespace

int ConsensusRadius(Consensus consensus) {
  return consensus == Consensus::k3x3 ? 1 : consensus == Consensus::k5x5 ? 2 : 0;
}

void MeasureRoughnessRows(const RoughnessInputs& in, const RoughnessMaps& maps, bool vectorRoundings, size_t first,
                          size_t end) {
  for (size_t y = first; y < end; ++y) MeasureRow(in, maps, vectorRoundings, y);
}

void MarkConsensusRows(const RoughnessMaps& maps, PlaneView<int16_t> a, PlaneView<int16_t> b, int radius,
                       int16_t threshold, size_t first, size_t end) {
  Vectorised([&] {
    for (size_t y = first; y < end; ++y) ConsensusRow(maps, a, b, radius, threshold, y);
  });
}

void FillHoleRows(PlaneView<const int16_t> source, PlaneView<int16_t> map, int radius, size_t first, size_t end) {
  Vectorised([&] {
    for (size_t y = first; y < end; ++y) FillHolesRow(source, map, radius, y);
  });
}

void MeanRows(PlaneView<const int16_t> source, PlaneView<int16_t> map, size_t first, size_t end) {
  Vectorised([&] {
    for (size_t y = first; y < end; ++y) MeanRow(source, map, y);
  });
}

bool BuildDirectionRoughnessMaps(const RoughnessInputs& in, const RoughnessParams& params, const RoughnessMaps& maps,
                                 StageProgress* progress, CancelWord cancel) {
  constexpr double kPassStep = 15.0, kFinalStep = 100.0;
  const auto step = [&](double amount) { return progress == nullptr || IsOk(progress->Step(amount)); };
  const size_t height = maps.vertical.height();

  static_cast<void>(ForEachRow(BandRows{static_cast<int>(height), 3}, cancel,
                               [&](size_t y) { MeasureRow(in, maps, params.vectorRoundings, y); }));
  if (!step(kPassStep)) return false;

  const int radius = ConsensusRadius(params.consensus);
  const int kernelRows = 2 * radius + 1;
  if (radius > 0)
    ForEachRow(BandRows{static_cast<int>(height), kernelRows}, [&](size_t y) {
      Vectorised([&] { ConsensusRow(maps, in.scratchA, in.scratchB, radius, params.consensusThreshold, y); });
    });
  if (!step(kPassStep)) return false;
  if (radius > 0) {
    ForEachRow(BandRows{static_cast<int>(height), kernelRows},
               [&](size_t y) { Vectorised([&] { FillHolesRow(in.scratchA, maps.vertical, radius, y); }); });
    ForEachRow(BandRows{static_cast<int>(height), kernelRows},
               [&](size_t y) { Vectorised([&] { FillHolesRow(in.scratchB, maps.horizontal, radius, y); }); });
  }
  if (!step(kPassStep)) return false;

  Plane<int16_t> copy = Plane<int16_t>::Create(maps.vertical.width(), height);
  const PlaneView<int16_t> order[] = {maps.vertical, maps.horizontal, maps.mainDiagonal, maps.antiDiagonal};
  for (size_t i = 0; i < 4; ++i) {
    CopyPlaneInBands<int16_t>(order[i], copy.view());
    ForEachRow(BandRows{static_cast<int>(height), 3},
               [&](size_t y) { Vectorised([&] { MeanRow(copy.view(), order[i], y); }); });
    if (i < 3 && !step(kPassStep)) return false;
  }
  return step(kFinalStep);
}

}  // namespace xel::rawdev
