// Pass 1 of the Bayer filter: at every sample the sum of four separable FIR terms of its site (a vertical
// kernel, then a horizontal one, each term weighted in Q14), or one two-dimensional kernel; the result may
// be blended back toward the source, and the same sweep marks the highlights for passes 2 and 3.
// Borders repeat the first or last row and column, whatever its colour.

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/aligned_blocks.h"
#include "core/cpu.h"
#include "core/lanes.h"
#include "stages/fir_correction.h"
#include "stages/fir_internal.h"

// The row kernels pass 32-byte vectors by value; they are local to this file and inlined, so the calling
// convention the warning is about never crosses a boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace xel::stages {
namespace {

using fir::ClampSample;
using fir::RoundAway64;
using fir::SiteOf;

constexpr int kMaxTaps = 33;
constexpr int64_t kVerticalLimit = 1073741824;  // the vertical terms are held within -2^30 .. 2^30 - 1
// Rows a run of the pool's workers takes: the two-dimensional road converts the 64 source rows around a run
// besides its own, so its runs are longer.
constexpr int kSeparableRun = 32, kKernel2dRun = 64;

// One site's full kernels, mirrored about their centre tap, and its term weights.
struct SiteKernels {
  int taps;                         // 2n - 1; 0 for a block whose half-tap count is outside 1..17
  int32_t vertical[4][kMaxTaps];    // V0..V3
  int32_t horizontal[4][kMaxTaps];  // H0..H3
  int32_t termWeight[4];
};

SiteKernels BuildSymmetricFirKernels(const FirKernelBlock& block, const std::array<int32_t, 4>& termWeight) {
  SiteKernels k{};
  const int n = block.halfTaps;
  if (uint32_t(n - 1) > 16) return k;
  k.taps = 2 * n - 1;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < k.taps; ++i) {
      const int e = i <= n - 1 ? i : 2 * n - 2 - i;
      k.vertical[j][i] = block.halfKernels[2 * j][e];
      k.horizontal[j][i] = block.halfKernels[2 * j + 1][e];
    }
    k.termWeight[j] = termWeight[j];
  }
  return k;
}

// Each column's blend weight and mask threshold on the even rows ([0]) and on the odd ones ([1]).
struct ColumnSites {
  std::vector<int32_t> weight[2], threshold[2];
  ColumnSites(int width, const auto& weightOf, const auto& thresholdOf) {
    for (int parity = 0; parity < 2; ++parity) {
      weight[parity].resize(size_t(width));
      threshold[parity].resize(size_t(width));
      for (int x = 0; x < width; ++x) {
        weight[parity][size_t(x)] = weightOf(x, parity);
        threshold[parity][size_t(x)] = thresholdOf(x, parity);
      }
    }
  }
};

// Both roads end a row alike: each filtered value, held to 0..32767, may be blended back toward the
// source, and a source at or above its column's threshold marks a highlight. `filtered(x)` gives the
// value of column x.
template <class Filtered>
[[gnu::always_inline]] inline void FinishRow(const BayerFirParams& params, const ColumnSites& sites, int y,
                                             const Filtered& filtered, const int16_t* __restrict src, int width,
                                             uint8_t* __restrict mask, int16_t* __restrict out) {
  const int32_t* __restrict weight = sites.weight[y & 1].data();
  const int32_t* __restrict threshold = sites.threshold[y & 1].data();
  if (params.blendEnable != 0) {
    for (int x = 0; x < width; ++x) out[x] = fir::BlendTowardSource(ClampSample(filtered(x)), src[x], weight[x]);
  } else {
    for (int x = 0; x < width; ++x) out[x] = ClampSample(filtered(x));
  }
  if (mask != nullptr)
    for (int x = 0; x < width; ++x) mask[x] = src[x] >= threshold[x];
}

// An exact 64-bit multiply-add that wraps instead of overflowing on absurd taps.
inline int64_t MulAdd(int64_t sum, int64_t a, int64_t b) { return int64_t(uint64_t(sum) + uint64_t(a) * uint64_t(b)); }

// Which taps and terms the separable road visits: a term without weight at any site, and taps beyond the
// last non-zero one, add exactly nothing and are left out. Designed kernels are mostly zeros toward their
// ends.
struct SeparableReach {
  int activeTerms[4];
  int activeCount = 0;
  int reach = 0;  // taps visited on either side of the centre
};

SeparableReach FindReach(const SiteKernels (&sites)[3]) {
  SeparableReach r;
  const int centre = (sites[0].taps - 1) / 2;
  for (int j = 0; j < 4; ++j) {
    if (sites[0].termWeight[j] == 0 && sites[1].termWeight[j] == 0 && sites[2].termWeight[j] == 0) continue;
    r.activeTerms[r.activeCount++] = j;
    for (const SiteKernels& k : sites)
      for (int i = 0; i < sites[0].taps; ++i)
        if (k.vertical[j][i] != 0 || k.horizontal[j][i] != 0) r.reach = std::max(r.reach, std::abs(i - centre));
  }
  return r;
}

// Whether every site has the same kernels and weights over the visited taps, as the parsed and the designed
// records have: then a row's terms need one set of kernels, else one for each parity of the column.
bool SitesShareKernels(const SiteKernels (&sites)[3], const SeparableReach& r) {
  const int first = (sites[0].taps - 1) / 2 - r.reach, used = 2 * r.reach + 1;
  for (int s = 1; s < 3; ++s)
    for (int a = 0; a < r.activeCount; ++a) {
      const int j = r.activeTerms[a];
      if (sites[s].termWeight[j] != sites[0].termWeight[j]) return false;
      for (int i = first; i < first + used; ++i)
        if (sites[s].vertical[j][i] != sites[0].vertical[j][i] ||
            sites[s].horizontal[j][i] != sites[0].horizontal[j][i])
          return false;
    }
  return true;
}

// Four columns side by side; each lane makes the plain loop's operations, so the vector form does not
// depend on the compiler widening the loop (it does not at -O2).
using lanes::F64x4;
using lanes::I32x4;
using lanes::I64x4;
using U64x4 = uint64_t __attribute__((vector_size(32)));

// One vertical term of a row, tap by tap across the columns, into `term` (the padded row's interior).
// A product of a 32-bit tap and a 16-bit sample needs at most 46 bits and a sum of 33 of them 52, so the
// sums are exact in doubles; the quotient by 16384, rounded half away from zero, then held within
// -2^30 .. 2^30 - 1, is formed exactly as well.
// The first tap that is not 0 stores its products rather than add them to zeros: a sum that differs by
// that only in the sign of a zero gives the same term.
void VerticalTermRow(const int32_t* taps, const int16_t* const* rows, int used, int width, double* sum, int32_t* term) {
  const int columns4 = width - width % 4;
  bool started = false;
  for (int i = 0; i < used; ++i) {
    if (taps[i] == 0) continue;
    const double tap = taps[i];
    const F64x4 tapLanes = {tap, tap, tap, tap};
    const int16_t* __restrict in = rows[i];
    if (started) {
      for (int x = 0; x < columns4; x += 4) {
        const F64x4 samples = lanes::ToDouble(lanes::Load4(in + x));
        lanes::Store(sum + x, lanes::Load<F64x4>(sum + x) + tapLanes * samples);
      }
      for (int x = columns4; x < width; ++x) sum[x] += tap * double(in[x]);
    } else {
      for (int x = 0; x < columns4; x += 4) lanes::Store(sum + x, tapLanes * lanes::ToDouble(lanes::Load4(in + x)));
      for (int x = columns4; x < width; ++x) sum[x] = tap * double(in[x]);
      started = true;
    }
  }
  if (!started) std::fill(sum, sum + width, 0.0);
  constexpr double kHighest = double(kVerticalLimit - 1);
  for (int x = 0; x < columns4; x += 4) {
    const F64x4 v = lanes::Load<F64x4>(sum + x);
    const F64x4 magnitude = (v < 0 ? -v : v) * (1.0 / 16384) + 0.5;
    const F64x4 rounded = magnitude < double(kVerticalLimit) ? magnitude : F64x4{} + double(kVerticalLimit);
    // Truncation toward zero of the signed magnitude is the signed floor of the magnitude.
    const F64x4 held = v < 0 ? -rounded : (rounded > kHighest ? F64x4{} + kHighest : rounded);
    lanes::Store(term + x, __builtin_convertvector(held, I32x4));
  }
  for (int x = columns4; x < width; ++x) {
    const double rounded = std::min(std::abs(sum[x]) * (1.0 / 16384) + 0.5, double(kVerticalLimit));
    const int32_t magnitude = int32_t(rounded);  // truncation: the floor of a non-negative value
    term[x] = sum[x] < 0 ? -magnitude : std::min(magnitude, int32_t(kVerticalLimit - 1));
  }
}

// One horizontal FIR of a padded term row: tap i reads column x + i * step of `term` (which starts `reach`
// steps left of column 0). Products of two 32-bit values are exact in 64 bits; the sum wraps.
// The first tap that is not 0 stores its products.
void HorizontalTermRow(const int32_t* taps, const int32_t* term, int used, int step, int width, int64_t* fir) {
  const int columns4 = width - width % 4;
  bool started = false;
  for (int i = 0; i < used; ++i) {
    if (taps[i] == 0) continue;
    const int64_t tap = taps[i];
    // Both factors sign-extended from 32 bits, so that the product is one widening multiply.
    const I64x4 tapLanes = __builtin_convertvector(lanes::Splat4(taps[i]), I64x4);
    const int32_t* __restrict in = term + i * step;
    if (started) {
      for (int x = 0; x < columns4; x += 4) {
        const I64x4 products = tapLanes * __builtin_convertvector(lanes::Load<I32x4>(in + x), I64x4);
        lanes::Store(fir + x, lanes::Load<U64x4>(fir + x) + U64x4(products));
      }
      for (int x = columns4; x < width; ++x) fir[x] = int64_t(uint64_t(fir[x]) + uint64_t(tap * int64_t(in[x])));
    } else {
      for (int x = 0; x < columns4; x += 4)
        lanes::Store(fir + x, tapLanes * __builtin_convertvector(lanes::Load<I32x4>(in + x), I64x4));
      for (int x = columns4; x < width; ++x) fir[x] = tap * int64_t(in[x]);
      started = true;
    }
  }
  if (!started) std::fill(fir, fir + width, int64_t{0});
}

// The separable road. Each band computes a row's vertical terms, one term at a time, into a padded row (the
// edge columns repeated) and runs the horizontal kernel over it, so the terms never need planes of their own.
// Where the sites' kernels differ, the row is filtered with the kernels of both its sites and each column
// keeps its own site's result.
Status RunSeparableRoad(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<int16_t> output) {
  const PlaneView<const int16_t> source = planes.source;
  const int width = int(source.width()), height = int(source.height());
  SiteKernels sites[3];
  for (int s = 0; s < 3; ++s) sites[s] = BuildSymmetricFirKernels(params.firKernels[s], params.firTermWeight[s]);
  const int taps = sites[0].taps;
  const int centre = (taps - 1) / 2;
  const int step = planes.bayerMode ? 2 : 1;
  const SeparableReach r = FindReach(sites);
  const int* activeTerms = r.activeTerms;
  const int activeCount = r.activeCount, reach = r.reach;
  const int first = centre - reach, used = 2 * reach + 1;
  const int pad = reach * step;
  const bool shared = SitesShareKernels(sites, r);
  // Every column keeps its own site's blend weight and threshold.
  const ColumnSites columnSites(
      width, [&](int x, int parity) { return params.blendWeight[size_t(SiteOf(size_t(x), size_t(parity)))]; },
      [&](int x, int parity) { return params.maskThreshold[size_t(2 * parity + (1 - (x & 1)))]; });

  const fir::RowSteps steps{planes.reporter};
  return fir::ForEachRun(source.width(), source.height(), kSeparableRun, [&](int firstRow, int endRow) {
    const size_t padded = size_t(width) + 2 * size_t(pad);
    const size_t columns = static_cast<size_t>(width);
    std::vector<int32_t> terms(padded), oddTerms(shared ? 0 : columns);
    std::vector<const int16_t*> rows(static_cast<size_t>(used));
    std::vector<double> verticalSum(columns);
    std::vector<int64_t> fir(columns), oddFir(shared ? 0 : columns), total(columns);
    for (int y = firstRow; y < endRow; ++y) {
      for (int i = 0; i < used; ++i) rows[i] = source.row(size_t(std::clamp(y + (i - reach) * step, 0, height - 1)));
      // The sites of the row's even and odd columns.
      const SiteKernels& even = sites[SiteOf(0, size_t(y))];
      const SiteKernels& odd = sites[SiteOf(1, size_t(y))];
      Vectorised([&] {
        // The first term stores its weighted values, the others add theirs.
        if (activeCount == 0) std::fill(total.begin(), total.end(), int64_t{0});
        for (int a = 0; a < activeCount; ++a) {
          const int j = activeTerms[a];
          // The term row holds each column's vertical term by its own site's kernel, the edge columns
          // repeated on either side.
          int32_t* t = terms.data();
          VerticalTermRow(even.vertical[j] + first, rows.data(), used, width, verticalSum.data(), t + pad);
          if (!shared) {
            VerticalTermRow(odd.vertical[j] + first, rows.data(), used, width, verticalSum.data(), oddTerms.data());
            for (int x = 1; x < width; x += 2) t[pad + x] = oddTerms[size_t(x)];
          }
          std::fill(t, t + pad, t[pad]);
          std::fill(t + pad + width, t + padded, t[pad + width - 1]);
          HorizontalTermRow(even.horizontal[j] + first, t, used, step, width, fir.data());
          if (!shared) {
            HorizontalTermRow(odd.horizontal[j] + first, t, used, step, width, oddFir.data());
            for (int x = 1; x < width; x += 2) fir[size_t(x)] = oddFir[size_t(x)];
          }
          const int64_t weights[2] = {even.termWeight[j], odd.termWeight[j]};
          if (a == 0) {
            for (int x = 0; x < width; ++x)
              total[size_t(x)] = MulAdd(0, RoundAway64(fir[size_t(x)], 14), weights[x & 1]);
          } else {
            for (int x = 0; x < width; ++x)
              total[size_t(x)] = MulAdd(total[size_t(x)], RoundAway64(fir[size_t(x)], 14), weights[x & 1]);
          }
        }
      });
      const int64_t* sums = total.data();
      Vectorised([&] {
        FinishRow(
            params, columnSites, y, [sums](int x) { return int64_t(uint64_t(sums[x]) + 8192) >> 14; },
            source.row(size_t(y)), width, planes.mask.empty() ? nullptr : planes.mask.row(size_t(y)),
            output.row(size_t(y)));
      });
      if (!steps.StepBothSweeps()) return false;
    }
    return true;
  });
}

// The two-dimensional road: n = 33 reads same-colour samples two apart, n = 65 adjacent ones. Each row is
// summed tap by tap across all its columns (the order of additions of every sample stays that of its
// taps), from source rows converted to float and padded with their edge samples.
Status RunKernel2dRoad(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<int16_t> output) {
  const PlaneView<const int16_t> source = planes.source;
  const int width = int(source.width()), height = int(source.height());
  const int n = params.kernel2dSize;
  const int step = n == 33 ? 2 : 1;
  const int half = (n - 1) / 2;
  const int pad = half * step;  // 32 either way

  // The blend weight and mask threshold of the row's first column serve the whole row.
  const ColumnSites columnSites(
      width, [&](int, int parity) { return params.blendWeight[parity == 0 ? 1 : 2]; },
      [&](int, int parity) { return params.maskThreshold[parity == 0 ? 1 : 3]; });
  std::vector<float> kernel(size_t(n) * size_t(n));
  std::vector<bool> rowUsed(static_cast<size_t>(n), false);
  for (int ky = 0; ky < n; ++ky)
    for (int kx = 0; kx < n; ++kx) {
      const float w = float(params.kernel2d[ky][kx]);
      kernel[size_t(ky) * n + kx] = w;
      if (w != 0.0f) rowUsed[size_t(ky)] = true;
    }

  const fir::RowSteps steps{planes.reporter};
  return fir::ForEachRun(source.width(), source.height(), kKernel2dRun, [&](int firstRow, int endRow) {
    const size_t padded = size_t(width) + 2 * size_t(pad);
    // The source rows a window reaches, converted once each: a row of the plane stays in slot row % kSlots
    // while the run's windows need it, since they span at most 2 x 32 + 1 neighbouring rows.
    constexpr int kSlots = 2 * 32 + 1;
    std::vector<float> rowSlots(kSlots * padded), sum(static_cast<size_t>(width));
    std::vector<int> slotRow(kSlots, -1);
    auto convertedRow = [&](int r) {
      float* row = rowSlots.data() + size_t(r % kSlots) * padded;
      if (slotRow[size_t(r % kSlots)] != r) {
        slotRow[size_t(r % kSlots)] = r;
        const int16_t* src = source.row(size_t(r));
        Vectorised([&] {
          for (int x = 0; x < pad; ++x) row[x] = float(src[0]);
          for (int x = 0; x < width; ++x) row[pad + x] = float(src[x]);
          for (size_t x = size_t(pad) + width; x < padded; ++x) row[x] = float(src[width - 1]);
        });
      }
      return row;
    };
    for (int y = firstRow; y < endRow; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (int ky = 0; ky < n; ++ky) {
        // A tap of 0 adds nothing to a sum of finite products: rows and taps of zeros are left out.
        if (!rowUsed[size_t(ky)]) continue;
        const float* row = convertedRow(std::clamp(y + (ky - half) * step, 0, height - 1));
        const float* weights = kernel.data() + size_t(ky) * n;
        Vectorised([&] {
          float* __restrict acc = sum.data();
          for (int kx = 0; kx < n; ++kx) {
            const float w = weights[kx];
            if (w == 0.0f) continue;
            const float* __restrict in = row + kx * step;
            for (int x = 0; x < width; ++x) acc[x] += w * in[x];
          }
        });
      }
      const float* sums = sum.data();
      Vectorised([&] {
        FinishRow(
            params, columnSites, y,
            [sums](int x) {
              const float s = sums[x];
              return int64_t{std::isnan(s) ? 0 : int32_t(std::clamp(s, -1073741824.0f, 1073741824.0f))};
            },
            source.row(size_t(y)), width, planes.mask.empty() ? nullptr : planes.mask.row(size_t(y)),
            output.row(size_t(y)));
      });
      if (!steps.StepRow()) return false;
    }
    return true;
  });
}

}  // namespace

Status RunBayerFirPass1(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<int16_t> output) {
  // Either road is refused before it writes anything where four planes of 32-bit terms of this size would
  // pass the ceiling of aligned blocks: the separable road keeps its terms in rows, but the limit a host
  // meets does not depend on the road.
  RequireAlignedBlockSize(planes.source.width() * planes.source.height() * sizeof(int32_t));
  return params.kernel2dEnable != 0 ? RunKernel2dRoad(params, planes, output)
                                    : RunSeparableRoad(params, planes, output);
}

}  // namespace xel::stages
