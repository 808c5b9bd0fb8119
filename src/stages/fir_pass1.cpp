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
// besides its own (those its worker's previous run did not leave), so its runs are longer.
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

// A vertical sum quotiented by 16384, rounded half away from zero and held within -2^30 .. 2^30 - 1:
// four columns at once, or one. A product of a 32-bit tap and a 16-bit sample needs at most 46 bits and a
// sum of 33 of them 52, so the sums are exact in doubles, whatever the order of their additions, and so is
// this quotient.
[[gnu::always_inline]] inline I32x4 HeldTerm(F64x4 v) {
  constexpr double kHighest = double(kVerticalLimit - 1);
  const F64x4 magnitude = (v < 0 ? -v : v) * (1.0 / 16384) + 0.5;
  const F64x4 rounded = magnitude < double(kVerticalLimit) ? magnitude : F64x4{} + double(kVerticalLimit);
  // Truncation toward zero of the signed magnitude is the signed floor of the magnitude.
  const F64x4 held = v < 0 ? -rounded : (rounded > kHighest ? F64x4{} + kHighest : rounded);
  return __builtin_convertvector(held, I32x4);
}
[[gnu::always_inline]] inline int32_t HeldTerm(double v) {
  const double rounded = std::min(std::abs(v) * (1.0 / 16384) + 0.5, double(kVerticalLimit));
  const int32_t magnitude = int32_t(rounded);  // truncation: the floor of a non-negative value
  return v < 0 ? -magnitude : std::min(magnitude, int32_t(kVerticalLimit - 1));
}

// The vertical kernels of a site's active terms over the rows they reach: the taps where at least one of
// them is not 0, each with its row offset (in same-colour rows) and the terms' taps side by side.
struct VerticalTaps {
  int count = 0;
  int rowOffset[kMaxTaps];
  double tap[kMaxTaps][4];  // [visited tap][active term]
  int32_t wholeTap[kMaxTaps][4];
  // Whether every term's sum, and its rounding half, stays within 32 bits for any 16-bit samples: the sum of
  // the term's tap magnitudes times 32768, plus 8192, at most 2^31 - 1. Then the sums are exact in 32-bit
  // lanes and never reach the hold at 2^30 x 16384.
  bool sumsFit32 = false;
};

VerticalTaps VisitedVerticalTaps(const SiteKernels& site, const int* activeTerms, int activeCount, int first, int used,
                                 int reach) {
  VerticalTaps v;
  for (int i = 0; i < used; ++i) {
    bool any = false;
    for (int a = 0; a < activeCount; ++a) any |= site.vertical[activeTerms[a]][first + i] != 0;
    if (!any) continue;
    v.rowOffset[v.count] = i - reach;
    for (int a = 0; a < activeCount; ++a) {
      v.tap[v.count][a] = site.vertical[activeTerms[a]][first + i];
      v.wholeTap[v.count][a] = site.vertical[activeTerms[a]][first + i];
    }
    ++v.count;
  }
  v.sumsFit32 = true;
  for (int a = 0; a < activeCount; ++a) {
    int64_t magnitudes = 0;
    for (int k = 0; k < v.count; ++k) magnitudes += std::abs(int64_t{v.wholeTap[k][a]});
    v.sumsFit32 = v.sumsFit32 && magnitudes * 32768 + 8192 <= INT32_MAX;
  }
  return v;
}

// v / 16384 rounded half away from zero, for 32-bit lanes or a sample whose magnitude plus the half stays
// within 32 bits.
template <class V>
[[gnu::always_inline]] inline V RoundAway14Narrow(V v) {
  return lanes::Select(lanes::Mask(v >= 0), (v + 8192) >> 14, -((8192 - v) >> 14));
}

// VerticalTermsRow where the sums fit in 32 bits (VerticalTaps::sumsFit32): the same sums, exactly, eight
// columns at a time.
template <int kTerms>
void VerticalTermsRowNarrow(const VerticalTaps& v, const int16_t* const* rows, int width, int32_t* const* terms) {
  using lanes::I32x8;
  const int columns8 = width - width % 8;
  for (int x = 0; x < columns8; x += 8) {
    I32x8 sum[kTerms] = {};
    for (int k = 0; k < v.count; ++k) {
      const I32x8 samples = lanes::LoadWide(rows[k] + x);
      for (int a = 0; a < kTerms; ++a) sum[a] += v.wholeTap[k][a] * samples;
    }
    for (int a = 0; a < kTerms; ++a) lanes::Store(terms[a] + x, RoundAway14Narrow(sum[a]));
  }
  for (int x = columns8; x < width; ++x) {
    int32_t sum[kTerms] = {};
    for (int k = 0; k < v.count; ++k)
      for (int a = 0; a < kTerms; ++a) sum[a] += v.wholeTap[k][a] * int32_t{rows[k][x]};
    for (int a = 0; a < kTerms; ++a) terms[a][x] = RoundAway14Narrow(sum[a]);
  }
}

// The vertical terms of a row, every active term at once: four columns at a time, each source sample is
// widened once and multiplied by each term's tap, the sums staying in registers. rows[k] is the source row
// of visited tap k; terms[a] receives active term a.
template <int kTerms>
void VerticalTermsRow(const VerticalTaps& v, const int16_t* const* rows, int width, int32_t* const* terms) {
  const int columns4 = width - width % 4;
  for (int x = 0; x < columns4; x += 4) {
    F64x4 sum[kTerms] = {};
    for (int k = 0; k < v.count; ++k) {
      const F64x4 samples = lanes::ToDouble(lanes::Load4(rows[k] + x));
      for (int a = 0; a < kTerms; ++a) sum[a] += v.tap[k][a] * samples;
    }
    for (int a = 0; a < kTerms; ++a) lanes::Store(terms[a] + x, HeldTerm(sum[a]));
  }
  for (int x = columns4; x < width; ++x) {
    double sum[kTerms] = {};
    for (int k = 0; k < v.count; ++k)
      for (int a = 0; a < kTerms; ++a) sum[a] += v.tap[k][a] * double(rows[k][x]);
    for (int a = 0; a < kTerms; ++a) terms[a][x] = HeldTerm(sum[a]);
  }
}

void VerticalTermsRow(int activeCount, const VerticalTaps& v, const int16_t* const* rows, int width,
                      int32_t* const* terms) {
  if (v.sumsFit32) {
    switch (activeCount) {
      case 1:
        return VerticalTermsRowNarrow<1>(v, rows, width, terms);
      case 2:
        return VerticalTermsRowNarrow<2>(v, rows, width, terms);
      case 3:
        return VerticalTermsRowNarrow<3>(v, rows, width, terms);
      default:
        return VerticalTermsRowNarrow<4>(v, rows, width, terms);
    }
  }
  switch (activeCount) {
    case 1:
      return VerticalTermsRow<1>(v, rows, width, terms);
    case 2:
      return VerticalTermsRow<2>(v, rows, width, terms);
    case 3:
      return VerticalTermsRow<3>(v, rows, width, terms);
    default:
      return VerticalTermsRow<4>(v, rows, width, terms);
  }
}

// The horizontal kernel of one active term as a row's lanes see it: the visited taps where the kernel of
// the row's even columns or that of its odd ones is not 0 (a tap of 0 adds exactly nothing to a wrapping
// sum), each with its column offset and its two taps alternating across four lanes that start at an even
// column.
struct HorizontalTaps {
  int count = 0;
  int offset[kMaxTaps];       // in samples, from the column
  int32_t pair[kMaxTaps][4];  // {even, odd, even, odd}
  double wholePair[kMaxTaps][4];
  int64_t magnitudes = 0;  // the sum of the larger tap magnitude of each pair
};

HorizontalTaps VisitedHorizontalTaps(const int32_t* even, const int32_t* odd, int used, int step, int reach) {
  HorizontalTaps h;
  for (int i = 0; i < used; ++i) {
    if (even[i] == 0 && odd[i] == 0) continue;
    h.offset[h.count] = (i - reach) * step;
    for (int lane = 0; lane < 4; ++lane) {
      h.pair[h.count][lane] = (lane & 1) == 0 ? even[i] : odd[i];
      h.wholePair[h.count][lane] = h.pair[h.count][lane];
    }
    h.magnitudes += std::max(std::abs(int64_t{even[i]}), std::abs(int64_t{odd[i]}));
    ++h.count;
  }
  return h;
}

// What the horizontal kernels of a row need: each active term's taps and its weights for the even and the
// odd columns, alternating across four lanes.
struct RowHorizontal {
  const HorizontalTaps* taps;  // [active term]
  const U64x4* weights;        // [active term]
  const F64x4* wholeWeights;   // the same weights as doubles
  int activeCount;
  // Whether every horizontal sum is below 2^50 in magnitude, so that it is exact in doubles, whatever the
  // order of its additions, and wraps nowhere.
  bool sumsInDoubles;
  // Whether, besides, the rounded sums' magnitudes times those of their weights add up to less than 2^51,
  // so that every product and every partial weighted sum is exact in doubles and wraps nowhere.
  bool weightsInDoubles;
};

// 1.5 x 2^52: an integer of magnitude below 2^51 added to it is the low bits of the sum's mantissa, exactly.
constexpr double kWholeOffset = 6755399441055744.0;

// An integer held in a double of magnitude below 2^51 as a 64-bit word.
[[gnu::always_inline]] inline U64x4 WholeToWord(F64x4 v) {
  return reinterpret_cast<U64x4>(v + kWholeOffset) - reinterpret_cast<U64x4>(F64x4{} + kWholeOffset);
}

// The inverse of WholeToWord, for words of magnitude below 2^51: the word as the low bits of the offset's
// mantissa, less the offset, is the integer as a double, exactly.
[[gnu::always_inline]] inline F64x4 WordToWhole(U64x4 v) {
  return reinterpret_cast<F64x4>(v + reinterpret_cast<U64x4>(F64x4{} + kWholeOffset)) - kWholeOffset;
}

// RoundAway64(v, 14) in lanes: the magnitude plus the half formed unsigned.
[[gnu::always_inline]] inline U64x4 RoundAway14(U64x4 v) {
  const U64x4 negative = U64x4(I64x4(v) < 0);
  const U64x4 up = (v + 8192) >> 14, down = -((8192 - v) >> 14);
  return (up & ~negative) | (down & negative);
}

// The weighted sum of a row's terms at columns x .. x + 4 kVectors - 1 (x even): each term's horizontal sum
// over its padded row (terms[a] starts at column 0, its edge columns repeated on either side), quotiented
// by 16384, rounded half away from zero, times its column's term weight. The products of a 32-bit tap and a
// 32-bit term are exact in 64 bits and are one widening multiply; the horizontal sums and the weighted sum
// wrap as 64-bit words, as MulAdd does. The sums stay in registers across the taps and terms.
// Where the sums are small enough (RowHorizontal::sumsInDoubles) they are made in doubles, where a product
// is one instruction; the compiler has no single instruction for the product of 64-bit lanes. Where the
// weighted sums are small enough as well (RowHorizontal::weightsInDoubles), the rounded sums are weighted
// and added in doubles too.
template <int kVectors, bool kInDoubles, bool kWeightsInDoubles = false>
[[gnu::always_inline]] inline void WeightedTermsAt(const RowHorizontal& row, const int32_t* const* terms, int x,
                                                   int64_t* total) {
  U64x4 sum[kVectors] = {};
  F64x4 wholeSum[kVectors] = {};
  for (int a = 0; a < row.activeCount; ++a) {
    const HorizontalTaps& h = row.taps[a];
    const int32_t* term = terms[a] + x;
    U64x4 fir[kVectors] = {};
    if constexpr (kInDoubles) {
      F64x4 exact[kVectors] = {};
      for (int k = 0; k < h.count; ++k) {
        const F64x4 tap = lanes::Load<F64x4>(h.wholePair[k]);
        const int32_t* in = term + h.offset[k];
        for (int v = 0; v < kVectors; ++v) exact[v] += tap * lanes::ToDouble(lanes::Load<I32x4>(in + 4 * v));
      }
      for (int v = 0; v < kVectors; ++v) fir[v] = WholeToWord(exact[v]);
    } else {
      for (int k = 0; k < h.count; ++k) {
        const I64x4 tap = __builtin_convertvector(lanes::Load<I32x4>(h.pair[k]), I64x4);
        const int32_t* in = term + h.offset[k];
        for (int v = 0; v < kVectors; ++v)
          fir[v] += U64x4(tap * __builtin_convertvector(lanes::Load<I32x4>(in + 4 * v), I64x4));
      }
    }
    if constexpr (kWeightsInDoubles)
      for (int v = 0; v < kVectors; ++v) wholeSum[v] += WordToWhole(RoundAway14(fir[v])) * row.wholeWeights[a];
    else
      for (int v = 0; v < kVectors; ++v) sum[v] += RoundAway14(fir[v]) * row.weights[a];
  }
  if constexpr (kWeightsInDoubles)
    for (int v = 0; v < kVectors; ++v) sum[v] = WholeToWord(wholeSum[v]);
  for (int v = 0; v < kVectors; ++v) lanes::Store(total + x + 4 * v, sum[v]);
}

// The weighted sums of a whole row: sixteen columns at a time, then four, then one.
void WeightedTermsRow(const RowHorizontal& row, const int32_t* const* terms, int width, int64_t* total) {
  int x = 0;
  if (row.weightsInDoubles) {
    for (; x + 16 <= width; x += 16) WeightedTermsAt<4, true, true>(row, terms, x, total);
    for (; x + 4 <= width; x += 4) WeightedTermsAt<1, true, true>(row, terms, x, total);
  } else if (row.sumsInDoubles) {
    for (; x + 16 <= width; x += 16) WeightedTermsAt<4, true>(row, terms, x, total);
    for (; x + 4 <= width; x += 4) WeightedTermsAt<1, true>(row, terms, x, total);
  } else {
    for (; x + 16 <= width; x += 16) WeightedTermsAt<4, false>(row, terms, x, total);
    for (; x + 4 <= width; x += 4) WeightedTermsAt<1, false>(row, terms, x, total);
  }
  for (; x < width; ++x) {
    const int lane = x & 1;
    int64_t sum = 0;
    for (int a = 0; a < row.activeCount; ++a) {
      const HorizontalTaps& h = row.taps[a];
      uint64_t fir = 0;
      for (int k = 0; k < h.count; ++k) fir += uint64_t(int64_t{h.pair[k][lane]} * int64_t{terms[a][x + h.offset[k]]});
      sum = MulAdd(sum, RoundAway64(int64_t(fir), 14), int64_t(row.weights[a][lane]));
    }
    total[x] = sum;
  }
}

// The separable road. Each run computes a row's vertical terms, every term at once, into padded rows (the
// edge columns repeated) and runs the horizontal kernels over them, so the terms never need planes of their
// own. Where the sites' kernels differ, the row is filtered with the kernels of both its sites and each
// column keeps its own site's result.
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

  // Each site's vertical taps, for the sites of the even and the odd columns of a row; each row parity's
  // horizontal taps and term weights, for its even and odd columns at once.
  VerticalTaps vertical[3];
  for (int s = 0; s < 3; ++s) vertical[s] = VisitedVerticalTaps(sites[s], activeTerms, activeCount, first, used, reach);
  // The largest magnitude of each active term: a 32-bit sum's rounded quotient, or the hold.
  int64_t termBound[4] = {};
  for (int a = 0; a < activeCount; ++a)
    for (const VerticalTaps& v : vertical) {
      int64_t magnitudes = 0;
      for (int k = 0; k < v.count; ++k) magnitudes += std::abs(int64_t{v.wholeTap[k][a]});
      termBound[a] = std::max(termBound[a], v.sumsFit32 ? (magnitudes * 32768 + 8192) >> 14 : kVerticalLimit);
    }
  HorizontalTaps horizontal[2][4];
  U64x4 termWeights[2][4];
  F64x4 wholeTermWeights[2][4];
  bool sumsInDoubles = true;
  // The bound of the weighted sum's magnitude for each row parity's even and odd columns, held at most
  // 2^51 - 1 (weightsInDoubles falls where a term would take it further).
  constexpr uint64_t kWeightedLimit = (uint64_t{1} << 51) - 1;
  uint64_t weightedBound[2][2] = {};
  bool weightsInDoubles = true;
  auto addWeighted = [&](uint64_t& bound, uint64_t rounded, int32_t weight) {
    const uint64_t w = uint64_t(std::abs(int64_t{weight}));
    if (w != 0 && rounded > (kWeightedLimit - bound) / w)
      weightsInDoubles = false;
    else
      bound += rounded * w;
  };
  for (int parity = 0; parity < 2; ++parity) {
    const SiteKernels& even = sites[SiteOf(0, size_t(parity))];
    const SiteKernels& odd = sites[SiteOf(1, size_t(parity))];
    for (int a = 0; a < activeCount; ++a) {
      const int j = activeTerms[a];
      horizontal[parity][a] =
          VisitedHorizontalTaps(even.horizontal[j] + first, odd.horizontal[j] + first, used, step, reach);
      const uint64_t e = uint64_t(int64_t{even.termWeight[j]}), o = uint64_t(int64_t{odd.termWeight[j]});
      termWeights[parity][a] = U64x4{e, o, e, o};
      const double de = double(even.termWeight[j]), dO = double(odd.termWeight[j]);
      wholeTermWeights[parity][a] = F64x4{de, dO, de, dO};
      const double sumBound = double(horizontal[parity][a].magnitudes) * double(termBound[a]);
      sumsInDoubles = sumsInDoubles && sumBound < 0x1p50;
      if (!sumsInDoubles) continue;
      // Below 2^50 the horizontal bound is exact in 64 bits, and so is the bound of its rounded quotient.
      const uint64_t rounded = (uint64_t(horizontal[parity][a].magnitudes * termBound[a]) + 8192) >> 14;
      addWeighted(weightedBound[parity][0], rounded, even.termWeight[j]);
      addWeighted(weightedBound[parity][1], rounded, odd.termWeight[j]);
    }
  }
  weightsInDoubles = weightsInDoubles && sumsInDoubles;

  return fir::ForEachRun(source.width(), source.height(), kSeparableRun, [&](int firstRow, int endRow) {
    const size_t padded = size_t(width) + 2 * size_t(pad);
    const size_t columns = static_cast<size_t>(width);
    // A padded row for each active term, and the odd columns' terms where the sites differ.
    std::vector<int32_t> terms(4 * padded), oddTerms(shared ? 0 : 4 * columns);
    int32_t* termRows[4];
    int32_t* oddTermRows[4];
    for (int a = 0; a < 4; ++a) {
      termRows[a] = terms.data() + size_t(a) * padded + pad;
      oddTermRows[a] = shared ? nullptr : oddTerms.data() + size_t(a) * columns;
    }
    const int16_t* evenRows[kMaxTaps];
    const int16_t* oddRows[kMaxTaps];
    std::vector<int64_t> total(columns);
    // Each row makes both sweeps' steps.
    return ForEachRowOfRange(ReporterSteps{planes.reporter, 2}, firstRow, endRow, 1, [&](int y) {
      // The sites of the row's even and odd columns.
      const int evenSite = SiteOf(0, size_t(y)), oddSite = SiteOf(1, size_t(y));
      auto rowsOf = [&](const VerticalTaps& v, const int16_t** rows) {
        for (int k = 0; k < v.count; ++k)
          rows[k] = source.row(size_t(std::clamp(y + v.rowOffset[k] * step, 0, height - 1)));
      };
      rowsOf(vertical[evenSite], evenRows);
      if (!shared) rowsOf(vertical[oddSite], oddRows);
      Vectorised([&] {
        if (activeCount == 0) {
          std::fill(total.begin(), total.end(), int64_t{0});
          return;
        }
        // Each term row holds each column's vertical term by its own site's kernel, the edge columns
        // repeated on either side.
        VerticalTermsRow(activeCount, vertical[evenSite], evenRows, width, termRows);
        if (!shared) {
          VerticalTermsRow(activeCount, vertical[oddSite], oddRows, width, oddTermRows);
          for (int a = 0; a < activeCount; ++a)
            for (int x = 1; x < width; x += 2) termRows[a][x] = oddTermRows[a][x];
        }
        for (int a = 0; a < activeCount; ++a) {
          int32_t* t = termRows[a] - pad;
          std::fill(t, t + pad, t[pad]);
          std::fill(t + pad + width, t + padded, t[pad + width - 1]);
        }
        const RowHorizontal row{horizontal[y & 1], termWeights[y & 1], wholeTermWeights[y & 1],
                                activeCount,       sumsInDoubles,      weightsInDoubles};
        WeightedTermsRow(row, termRows, width, total.data());
      });
      const int64_t* sums = total.data();
      Vectorised([&] {
        FinishRow(
            params, columnSites, y, [sums](int x) { return int64_t(uint64_t(sums[x]) + 8192) >> 14; },
            source.row(size_t(y)), width, planes.mask.empty() ? nullptr : planes.mask.row(size_t(y)),
            output.row(size_t(y)));
      });
    });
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

  // The source rows a window reaches, converted once each: a row of the plane stays in slot row % kSlots
  // while the windows need it, since they span at most 2 x 32 + 1 neighbouring rows. Each worker makes its
  // slots once and keeps them over the runs it takes, which go down the plane, so the rows a run shares
  // with that worker's previous one are not converted again.
  constexpr int kSlots = 2 * 32 + 1;
  const size_t padded = size_t(width) + 2 * size_t(pad);
  struct ConvertedRows {
    std::vector<float> slots, sum;
    std::vector<int> slotRow;
  };
  auto makeRows = [&] {
    return ConvertedRows{std::vector<float>(kSlots * padded), std::vector<float>(size_t(width)),
                         std::vector<int>(kSlots, -1)};
  };
  const SharedRuns runs = SharedRuns::OrCaller(0, height, source.width(), kKernel2dRun);
  return ForEachRunUntil(runs, makeRows, [&](ConvertedRows& rows, int firstRow, int endRow) {
    float* const rowSlots = rows.slots.data();
    std::vector<float>& sum = rows.sum;
    std::vector<int>& slotRow = rows.slotRow;
    auto convertedRow = [&](int r) {
      float* row = rowSlots + size_t(r % kSlots) * padded;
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
    return ForEachRowOfRange(planes.reporter, firstRow, endRow, 1, [&](int y) {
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
    });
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
