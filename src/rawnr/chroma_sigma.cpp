// The chroma sigma filter: the two colour differences are averaged over a column window and then over a
// row window, each neighbour counting only when it is close to the site in the green guide and in both
// differences. How close follows the site's green level through two curves, scaled by the pass's gains
// and, with a radial gain table, by the distance from the optical centre.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/acceptance.h"
#include "rawnr/curve_index.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

// The site's references and thresholds are worked out eight columns at a time in 32-bit lanes; the
// neighbour test runs sixteen at a time in 16-bit lanes, on ranges that the thresholds give each site (see
// AcceptanceRange), and only the sums widen to 32 bits. The last columns of a row run one at a time
// through the same forms.
using namespace lanes;

// m(n) ~ 1024 / (n + 1) for n accepted neighbours.
constexpr std::array<int32_t, 17> kChromaReciprocal{0,   0,  341, 256, 205, 171, 146, 128, 114,
                                                    102, 93, 85,  79,  73,  68,  64,  60};
// The same with R(0) = 1024 and R(1) = 512, so that (m * R(n)) >> 10 is m and m >> 1 for them. A window
// of this radius has at most 16 neighbours; the sums of its 17 samples times 1024 stay within 31 bits.
constexpr std::array<int32_t, 17> kCountReciprocal{1024, 512, 341, 256, 205, 171, 146, 128, 114,
                                                   102,  93,  85,  79,  73,  68,  64,  60};
constexpr int32_t kMaxReciprocalRadius = 8;

// R(n) is 1024 / (n + 1) rounded to the nearest integer (no quotient lies within a tenth of a half), and
// so in lanes: the single-precision quotient is correctly rounded, and its error is far below that tenth.
constexpr int32_t CountReciprocalInFloats(int32_t n) {
  return static_cast<int32_t>(1024.0f / static_cast<float>(n + 1) + 0.5f);
}
constexpr bool ReciprocalsAreRoundedQuotients() {
  for (int32_t n = 0; n < 17; ++n)
    if (kCountReciprocal[n] != (2048 / (n + 1) + 1) / 2 || kCountReciprocal[n] != CountReciprocalInFloats(n))
      return false;
  return true;
}
static_assert(ReciprocalsAreRoundedQuotients());

template <class V>
[[gnu::always_inline]] inline V CountReciprocal(V n) {
  if constexpr (std::is_arithmetic_v<V>)
    return kCountReciprocal[n];
  else
    return ToInt(1024.0f / ToFloat(n + 1) + 0.5f);
}

// Threshold gains of one pass: threshold = (curve * gain) >> (12 - shift), for R - G, green and B - G.
struct SigmaPassGains {
  int32_t gainRg, gainLuma, gainBg;
  int32_t shiftRg, shiftLuma, shiftBg;
};
SigmaPassGains PassGains(const int32_t (&strength)[3], const int32_t (&shift)[3]) {
  return {strength[0], strength[1], strength[2], shift[0], shift[1], shift[2]};
}

struct PassSettings {
  SigmaPassGains gains;
  int32_t radius;
  bool countRejected;
  bool plainReference;
};

struct PassCurves {
  Curve luma, chroma;
};

// The three samples of tap k of a row: guide, red and blue differences, indexed by column.
struct TapRows {
  const int16_t* y;
  const int16_t* a;
  const int16_t* b;
};

// Weight rows of one row, null where the plane is not given.
struct WeightRows {
  const int16_t* luma;
  const int16_t* chroma;
};

// Scratch of one band, one entry per column: the site's curve values and radial gain (the same for both
// passes of a row), then one pass's accepted ranges (biased lower bounds and spans, and all ones where a
// threshold is 0), sums and counts.
struct RowScratch {
  RowScratch(size_t w, int32_t radius) : taps(AllocateBuffer<TapRows>(2 * static_cast<size_t>(radius))) {
    for (Buffer<int32_t>* row : {&curveL, &curveC, &radialGain, &sA, &sB, &n}) *row = AllocateBuffer<int32_t>(w);
    for (Buffer<int16_t>* row : {&loY, &spanY, &loA, &spanA, &loB, &spanB, &empty}) *row = AllocateBuffer<int16_t>(w);
  }
  Buffer<int32_t> curveL, curveC, radialGain, sA, sB, n;
  Buffer<int16_t> loY, spanY, loA, spanA, loB, spanB, empty;
  Buffer<TapRows> taps;  // a window's rows or columns but the site's own
};

// A neighbour q passes the test of a reference r and a threshold t >= 0 when its one's complement
// distance from r (q - r, or r - q - 1 below r) is under t: at or above r, q - r < t; below it,
// r - q - 1 < t, that is q >= r - t. So exactly when r - t <= q <= r + t - 1, which is empty for t = 0
// (the caller marks that) and for t > 0 holds r, a 16-bit value, so that held to the 16-bit range it
// stays a range of at least one sample. The guide's samples are tested as they are, the differences'
// biased (see BiasedSums).
template <bool kBiasedSamples, class V>
[[gnu::always_inline]] inline void AcceptanceRange(V ref, V t, int16_t* lower, int16_t* span) {
  StoreSpannedRange<kBiasedSamples>(ref - t, ref + t - 1, lower, span);
}

// The differences' samples as the window sums take them: biased, with the top bit turned over (s ^ 0x8000,
// which as an unsigned 16-bit word is s + 32768). The row pass's padded rows hold them so; the column pass
// turns the samples of the planes over as it loads them.
template <class V>
[[gnu::always_inline]] inline V Biased(V v) {
  return static_cast<V>(v ^ Splat<V>(-32768));
}
template <bool kBiased, class V>
[[gnu::always_inline]] inline V LoadBiased(const int16_t* p) {
  const V v = Load<V>(p);
  return kBiased ? v : Biased(v);
}
// Eight samples of a difference (or one) as they are, in 32-bit lanes.
template <bool kBiased, class V>
[[gnu::always_inline]] inline V LoadDifference(const int16_t* p) {
  if constexpr (kBiased)
    return LoadWide<V>(reinterpret_cast<const uint16_t*>(p)) - 32768;
  else
    return LoadWide<V>(p);
}

// Window sums of sixteen columns of biased samples u (0..65535) in 32-bit lanes, without widening each
// sample: the 32-bit word of an even column and the odd column after it holds the even column's u in its
// low half and the odd one's in its high half. Adding the whole words sums both (the even sums carrying
// into the high half); adding the words shifted down by 16 sums the odd columns alone, and what the whole
// words' sum holds beyond the odd sums shifted up is the even sums. A window of at most 2 x 16383 + 1
// samples sums u to under 2^31, so both stay exact; each sample's bias of 32768 comes off at the end.
static_assert((2 * int64_t{kMostChromaRadius} + 1) * 65535 < (int64_t{1} << 31));
template <class V>
struct BiasedSums {
  U32x8 words, odd;
  [[gnu::always_inline]] explicit BiasedSums(V v) : words(reinterpret_cast<U32x8>(v)), odd(words >> 16) {}
  [[gnu::always_inline]] void Add(V v) {
    const U32x8 w = reinterpret_cast<U32x8>(v);
    words += w;
    odd += w >> 16;
  }
  // The sums of the samples as they are, n samples a column: the even columns' and the odd columns'.
  [[gnu::always_inline]] I32x8 Even(int32_t n) const {
    return reinterpret_cast<I32x8>(words - (odd << 16)) - 32768 * n;
  }
  [[gnu::always_inline]] I32x8 Odd(int32_t n) const { return reinterpret_cast<I32x8>(odd) - 32768 * n; }
};
template <>
struct BiasedSums<int16_t> {
  uint32_t sum;
  [[gnu::always_inline]] explicit BiasedSums(int16_t v) : sum(static_cast<uint16_t>(v)) {}
  [[gnu::always_inline]] void Add(int16_t v) { sum += static_cast<uint16_t>(v); }
  [[gnu::always_inline]] int32_t Of(int32_t n) const { return static_cast<int32_t>(sum - 32768u * n); }
};

// Sixteen 16-bit lanes as the 32-bit lanes of their even and of their odd columns, with their signs.
[[gnu::always_inline]] inline I32x8 EvenColumns(I16x16 v) { return (reinterpret_cast<I32x8>(v) << 16) >> 16; }
[[gnu::always_inline]] inline I32x8 OddColumns(I16x16 v) { return reinterpret_cast<I32x8>(v) >> 16; }
// The even and the odd columns' 32-bit lanes back in column order: columns 0 to 7, then 8 to 15.
[[gnu::always_inline]] inline I32x8 InterleavedLow(I32x8 even, I32x8 odd) {
  return __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11);
}
[[gnu::always_inline]] inline I32x8 InterleavedHigh(I32x8 even, I32x8 odd) {
  return __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15);
}
// The low 16 bits of the even and the odd columns' 32-bit lanes as sixteen samples in column order.
[[gnu::always_inline]] inline void StoreColumns(int16_t* p, I32x8 even, I32x8 odd) {
  Store(p, (odd << 16) | (even & 0xffff));
}

// The curve values of the green level of each site of row y (the indices in lanes, then the two look-ups,
// one sample at a time) and, with a radial gain table, the site's gain.
void LookUpSiteCurves(const CnrRecord& rec, const PassCurves& curves, const RadialGain& radial, int y, int w,
                      const int16_t* guide, RowScratch& s) {
  if (radial) {
    for (int x = 0; x < w; ++x) s.radialGain[x] = radial.At(x, y);
  }
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V cy = LoadWide<V>(guide + x);
    Store(s.curveL.get() + x, CurveIndexLanes(cy, rec.guideCurveOffset, rec.guideCurveIndexShift));
    Store(s.curveC.get() + x, CurveIndexLanes(cy, rec.colourCurveOffset, rec.colourCurveIndexShift));
  });
#pragma GCC unroll 4
  for (int x = 0; x < w; ++x) {
    s.curveL[x] = curves.luma[s.curveL[x]];
    s.curveC[x] = curves.chroma[s.curveC[x]];
  }
}

// Filters one row whose site curves LookUpSiteCurves left in the scratch: `tap(k)` gives the samples at
// offset k along the pass (k = 0 is the site itself), already clamped into the plane. The row pass
// (kAlongRow) reads padded rows, so that its neighbours are the columns beside the site's, and holds
// their differences biased.
template <bool kAlongRow, class Tap>
void FilterRow(const PassSettings& pass, bool radial, int w, Tap&& tap, int16_t* outA, int16_t* outB,
               WeightRows weights, RowScratch& s) {
  const TapRows centre = tap(0);
  const TapRows prev = tap(-1);
  const TapRows next = tap(1);
  const SigmaPassGains& g = pass.gains;
  const int32_t shL = RecordShift(WrapSub(12, g.shiftLuma)), shA = RecordShift(WrapSub(12, g.shiftRg)),
                shB = RecordShift(WrapSub(12, g.shiftBg));
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V cy = LoadWide<V>(centre.y + x);
    const V ca = LoadDifference<kAlongRow, V>(centre.a + x), cb = LoadDifference<kAlongRow, V>(centre.b + x);
    V refY = cy, refA = ca, refB = cb;
    if (!pass.plainReference) {
      refY = (LoadWide<V>(prev.y + x) + LoadWide<V>(next.y + x) + 2 * cy) >> 2;
      refA = (LoadDifference<kAlongRow, V>(prev.a + x) + LoadDifference<kAlongRow, V>(next.a + x) + 2 * ca) >> 2;
      refB = (LoadDifference<kAlongRow, V>(prev.b + x) + LoadDifference<kAlongRow, V>(next.b + x) + 2 * cb) >> 2;
    }
    V baseL = Load<V>(s.curveL.get() + x), baseC = Load<V>(s.curveC.get() + x);
    if (!radial) {
      if (weights.luma != nullptr) baseL = ((64 - LoadWide<V>(weights.luma + x)) * baseL) >> 6;
      if (weights.chroma != nullptr) baseC = ((64 - LoadWide<V>(weights.chroma + x)) * baseC) >> 6;
    }
    // Curve values and gains come from parameter words: their products wrap as 32-bit words.
    const V tL = WrapProduct(baseL, Splat<V>(g.gainLuma)) >> shL;
    const V tA = WrapProduct(baseC, Splat<V>(g.gainRg)) >> shA;
    const V tB = WrapProduct(baseC, Splat<V>(g.gainBg)) >> shB;
    V limitL, limitA, limitB;
    if (radial) {
      const V gain = Load<V>(s.radialGain.get() + x);
      limitL = ClampLanes(WrapProduct(tL, gain) / 1024, 0, 16383);
      limitA = ClampLanes(WrapProduct(tA, gain) / 1024, 0, 32767);
      limitB = ClampLanes(WrapProduct(tB, gain) / 1024, 0, 32767);
    } else {
      limitL = ClampLanes(tL, 0, 65533), limitA = ClampLanes(tA, 0, 65533), limitB = ClampLanes(tB, 0, 65533);
    }
    AcceptanceRange<false>(refY, limitL, s.loY.get() + x, s.spanY.get() + x);
    AcceptanceRange<true>(refA, limitA, s.loA.get() + x, s.spanA.get() + x);
    AcceptanceRange<true>(refB, limitB, s.loB.get() + x, s.spanB.get() + x);
    StoreNarrow(s.empty.get() + x, Mask(limitL == 0) | Mask(limitA == 0) | Mask(limitB == 0));
  });
  // Whether any site of the row rejects every neighbour: only then does the test take the marks.
  int16_t anyEmpty = 0;
  for (int x = 0; x < w; ++x) anyEmpty |= s.empty[x];
  // Where a rejected neighbour counts, it counts as the site's own difference; elsewhere as 0.
  const int16_t passedOnly = pass.countRejected ? 0 : -1;
  // The window's rows are found once per row; each vector of columns then keeps its bounds, sums and
  // counts in registers over the whole window.
  // At most 16 neighbours: every count takes one product, (m * R(n)) >> 10, R(0) = 1024 and R(1) = 512
  // giving m and m >> 1, worked out with the sums.
  const bool byReciprocal = !radial && pass.radius <= kMaxReciprocalRadius;
  TapRows* taps = s.taps.get();
  const int tapCount = 2 * pass.radius;
  if constexpr (!kAlongRow) {
    int i = 0;
    for (int k = -pass.radius; k <= pass.radius; ++k)
      if (k != 0) taps[i++] = tap(k);
  }
  // visit(guide, a, b) for the samples of each neighbour of the columns from x on.
  const auto eachNeighbour = [&](int x, auto&& visit) {
    if constexpr (kAlongRow) {
      const int16_t *y = centre.y + x, *a = centre.a + x, *b = centre.b + x;
      for (int k = -pass.radius; k < 0; ++k) visit(y + k, a + k, b + k);
      for (int k = 1; k <= pass.radius; ++k) visit(y + k, a + k, b + k);
    } else {
      for (int i = 0; i < tapCount; ++i) visit(taps[i].y + x, taps[i].a + x, taps[i].b + x);
    }
  };
  // Eight columns (or one) of sums and counts: the mean, or the sums and counts kept for the division.
  const auto mean = [](auto sum, auto n) { return ClampLanes((sum * CountReciprocal(n)) >> 10, -32767, 32766); };
  const auto keep = [&](int x, auto sumA, auto sumB, auto n) {
    Store(s.sA.get() + x, sumA);
    Store(s.sB.get() + x, sumB);
    Store(s.n.get() + x, n);
  };
  // Each column sums the site and every neighbour, passed or standing in for a rejected one.
  const int32_t samples = tapCount + 1;
  const I32x8 taps8 = Splat<I32x8>(tapCount);
  const auto sumWindows = [&](auto marksEmpty) {
    For16(0, w, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const V loY = Load<V>(s.loY.get() + x), spanY = Load<V>(s.spanY.get() + x);
      const V loA = Load<V>(s.loA.get() + x), spanA = Load<V>(s.spanA.get() + x);
      const V loB = Load<V>(s.loB.get() + x), spanB = Load<V>(s.spanB.get() + x);
      const V ca = LoadBiased<kAlongRow, V>(centre.a + x), cb = LoadBiased<kAlongRow, V>(centre.b + x);
      const V fillA = pass.countRejected ? ca : Biased(V{}), fillB = pass.countRejected ? cb : Biased(V{});
      V empty{};
      if constexpr (decltype(marksEmpty)::value) empty = Load<V>(s.empty.get() + x);
      BiasedSums<V> sumA(ca), sumB(cb);
      V rejections{};  // less one for each neighbour that fails a test
      eachNeighbour(x, [&](const int16_t* qy, const int16_t* qaAt, const int16_t* qbAt) {
        const V qa = LoadBiased<kAlongRow, V>(qaAt), qb = LoadBiased<kAlongRow, V>(qbAt);
        V outside = OutsideSpan(Load<V>(qy), loY, spanY) | OutsideSpan(qa, loA, spanA) | OutsideSpan(qb, loB, spanB);
        if constexpr (decltype(marksEmpty)::value) outside |= empty;
        sumA.Add(Select(outside, fillA, qa));
        sumB.Add(Select(outside, fillB, qb));
        rejections += outside;
      });
      // Every neighbour counts, or those that passed.
      if constexpr (std::is_arithmetic_v<V>) {
        const int32_t n = tapCount + (rejections & passedOnly);
        if (byReciprocal) {
          outA[x] = static_cast<int16_t>(mean(sumA.Of(samples), n));
          outB[x] = static_cast<int16_t>(mean(sumB.Of(samples), n));
        } else {
          keep(x, sumA.Of(samples), sumB.Of(samples), n);
        }
      } else {
        const I32x8 nEven = taps8 + (EvenColumns(rejections) & passedOnly);
        const I32x8 nOdd = taps8 + (OddColumns(rejections) & passedOnly);
        const I32x8 evenA = sumA.Even(samples), oddA = sumA.Odd(samples);
        const I32x8 evenB = sumB.Even(samples), oddB = sumB.Odd(samples);
        if (byReciprocal) {
          StoreColumns(outA + x, mean(evenA, nEven), mean(oddA, nOdd));
          StoreColumns(outB + x, mean(evenB, nEven), mean(oddB, nOdd));
        } else {
          keep(x, InterleavedLow(evenA, oddA), InterleavedLow(evenB, oddB), InterleavedLow(nEven, nOdd));
          keep(x + 8, InterleavedHigh(evenA, oddA), InterleavedHigh(evenB, oddB), InterleavedHigh(nEven, nOdd));
        }
      }
    });
  };
  if (anyEmpty != 0)
    sumWindows(std::true_type());
  else
    sumWindows(std::false_type());
  if (byReciprocal) return;
  for (int x = 0; x < w; ++x) {
    const int32_t n = s.n[x];
    int32_t ma = s.sA[x], mb = s.sB[x];
    if (radial) {
      if (n > 0) ma /= n + 1, mb /= n + 1;
      outA[x] = static_cast<int16_t>(Clamp(ma, -16384, 16383));
      outB[x] = static_cast<int16_t>(Clamp(mb, -16384, 16383));
      continue;
    }
    if (n == 1) {
      ma >>= 1, mb >>= 1;
    } else if (n >= 2 && n <= 16) {
      ma = (ma * kChromaReciprocal[n]) >> 10, mb = (mb * kChromaReciprocal[n]) >> 10;
    } else if (n >= 17) {
      ma /= n + 1, mb /= n + 1;
    }
    outA[x] = static_cast<int16_t>(Clamp(ma, -32767, 32766));
    outB[x] = static_cast<int16_t>(Clamp(mb, -32767, 32766));
  }
}

WeightRows WeightsOf(const ChromaPlanes& planes, int y) {
  return {planes.weightLuma.empty() ? nullptr : planes.weightLuma.row(y),
          planes.weightChroma.empty() ? nullptr : planes.weightChroma.row(y)};
}

// Both passes run in strips of rows, row by row: the column pass of row y into a scratch row, then the
// row pass of that row. The column pass reads the differences `reach` rows above and below, which the
// strips overwrite in place; a strip therefore keeps its own results back in a ring until its column
// pass has read past them, and reads the rows of the strips beside it from copies taken before any
// strip ran: the rows within reach of each strip's edges, or the whole planes where those would hold
// more rows than the planes. The strips are cut as StripRowsOfLevel gives.
struct StripRows {
  int h, reach, rows, count;
  StripRows(int height, int reachRows)
      : h(height), reach(reachRows), rows(StripRowsOfLevel(height)), count((height + rows - 1) / rows) {}
  int Begin(int s) const { return s * rows; }
  int End(int s) const { return std::min((s + 1) * rows, h); }
  bool Whole() const { return 2 * static_cast<int64_t>(reach) * count >= h; }
  size_t KeptRows() const { return Whole() ? static_cast<size_t>(h) : 2 * static_cast<size_t>(reach) * count; }
  // Row y of the copies as strip s reads it: rows [begin - reach, begin) then [end, end + reach) of each
  // strip, or row y of the whole planes.
  size_t KeptRow(int s, int y) const {
    if (Whole()) return static_cast<size_t>(y);
    const int k = y < Begin(s) ? y - (Begin(s) - reach) : reach + (y - End(s));
    return 2 * static_cast<size_t>(reach) * s + k;
  }
};

// One thread's scratch for its strips: the site's curves and bounds, the guide row and the column pass's
// results (biased), each padded on both sides with its edge samples, and the ring of row results not yet
// written back.
struct StripScratch {
  StripScratch(int w, int radius, int pad, int ringRows)
      : site(static_cast<size_t>(w), radius),
        ringA(Plane16::Create(static_cast<size_t>(w), static_cast<size_t>(ringRows))),
        ringB(Plane16::Create(static_cast<size_t>(w), static_cast<size_t>(ringRows))) {
    for (auto& p : padded) p = AllocateBuffer<int16_t>(static_cast<size_t>(w) + 2 * static_cast<size_t>(pad));
  }
  RowScratch site;
  Buffer<int16_t> padded[3];
  Plane16 ringA, ringB;
};

void KeepStripEdges(const StripRows& strips, ConstView16 a, ConstView16 b, View16 keptA, View16 keptB) {
  const size_t bytes = a.width() * sizeof(int16_t);
  const size_t rowsPerStrip = strips.Whole() ? static_cast<size_t>(strips.rows) : 2 * static_cast<size_t>(strips.reach);
  ForEachRow(PoolRowsOrCaller{0, strips.count, a.width() * rowsPerStrip}, [&](int s) {
    const auto keep = [&](int first, int end) {
      for (int y = std::max(first, 0); y < std::min(end, strips.h); ++y) {
        std::memcpy(keptA.row(strips.KeptRow(s, y)), a.row(y), bytes);
        std::memcpy(keptB.row(strips.KeptRow(s, y)), b.row(y), bytes);
      }
    };
    if (strips.Whole()) {
      keep(strips.Begin(s), strips.End(s));
    } else {
      keep(strips.Begin(s) - strips.reach, strips.Begin(s));
      keep(strips.End(s), strips.End(s) + strips.reach);
    }
  });
}

// Filters the planes in place, the column pass's results also going to planes.firstRg / firstBg.
void FilterInStrips(const CnrRecord& rec, const PassSettings& column, const PassSettings& row, const PassCurves& curves,
                    const ChromaPlanes& planes, const RadialGain& radial, const CancelWord& cancel) {
  const ConstView16 guide = planes.green;
  const int w = static_cast<int>(guide.width());
  const int h = static_cast<int>(guide.height());
  // The rows a column window reaches (the reference reads one above and one below).
  const StripRows strips(h, std::min(std::max(column.radius, 1), h));
  Plane16 keptA = Plane16::Create(static_cast<size_t>(w), strips.KeptRows());
  Plane16 keptB = Plane16::Create(static_cast<size_t>(w), strips.KeptRows());
  KeepStripEdges(strips, planes.rg, planes.bg, keptA, keptB);
  const size_t rowBytes = static_cast<size_t>(w) * sizeof(int16_t);
  const int pad = std::max(row.radius, 1);
  const int ringRows = strips.reach + 1;
  // A strip's work grows with both windows, so the pool is woken for fewer samples the wider they are.
  const size_t windowTaps = static_cast<size_t>(column.radius) + static_cast<size_t>(row.radius) + 1;
  const auto runs = SharedRuns::OrCaller(0, strips.count, guide.width() * strips.rows * windowTaps, 1);
  const auto makeScratch = [&] { return StripScratch(w, std::max(column.radius, row.radius), pad, ringRows); };
  ForEachRunVectorised(runs, makeScratch, [&](StripScratch& strip, int first, int last) {
    RowScratch& scratch = strip.site;
    auto& padded = strip.padded;
    Plane16& ringA = strip.ringA;
    Plane16& ringB = strip.ringB;
    for (int s = first; s < last; ++s) {
      const int begin = strips.Begin(s), end = strips.End(s);
      const auto writeBack = [&](int y) {
        std::memcpy(planes.rg.row(y), ringA.row(y % ringRows), rowBytes);
        std::memcpy(planes.bg.row(y), ringB.row(y % ringRows), rowBytes);
      };
      for (int y = begin; y < end; ++y) {
        if (cancel.IsSet()) return;
        LookUpSiteCurves(rec, curves, radial, y, w, guide.row(y), scratch);
        const WeightRows weights = WeightsOf(planes, y);
        const auto columnTap = [&](int k) {
          const int yy = Clamp(y + k, 0, h - 1);
          if (yy >= begin && yy < end) return TapRows{guide.row(yy), planes.rg.row(yy), planes.bg.row(yy)};
          const size_t kept = strips.KeptRow(s, yy);
          return TapRows{guide.row(yy), keptA.row(kept), keptB.row(kept)};
        };
        int16_t* columnA = padded[1].get() + pad;
        int16_t* columnB = padded[2].get() + pad;
        FilterRow<false>(column, static_cast<bool>(radial), w, columnTap, columnA, columnB, weights, scratch);
        if (!planes.firstRg.empty()) std::memcpy(planes.firstRg.row(y), columnA, rowBytes);
        if (!planes.firstBg.empty()) std::memcpy(planes.firstBg.row(y), columnB, rowBytes);
        for (int x = 0; x < w; ++x) columnA[x] = Biased(columnA[x]), columnB[x] = Biased(columnB[x]);
        std::copy_n(guide.row(y), w, padded[0].get() + pad);
        for (auto& p : padded) {
          std::fill_n(p.get(), pad, p[pad]);
          std::fill_n(p.get() + pad + w, pad, p[pad + w - 1]);
        }
        const auto rowTap = [&](int k) {
          return TapRows{padded[0].get() + pad + k, padded[1].get() + pad + k, padded[2].get() + pad + k};
        };
        FilterRow<true>(row, static_cast<bool>(radial), w, rowTap, ringA.row(y % ringRows), ringB.row(y % ringRows),
                        weights, scratch);
        // No later column window of this strip reaches row y - reach.
        if (y - strips.reach >= begin) writeBack(y - strips.reach);
      }
      for (int y = std::max(begin, end - strips.reach); y < end; ++y) writeBack(y);
    }
  });
}

// All six gains 0: the filter leaves the planes as they are.
bool ChromaFilterIsOff(const CnrRecord& rec) {
  const auto& h = rec.horizontalStrength;
  const auto& v = rec.verticalStrength;
  return (h[0] | h[1] | h[2] | v[0] | v[1] | v[2]) == 0;
}

}  // namespace

bool ChromaFilterTakes(const CnrRecord& rec) {
  return ChromaFilterIsOff(rec) || (static_cast<uint32_t>(rec.horizontalRadius) <= kMostChromaRadius &&
                                    static_cast<uint32_t>(rec.verticalRadius) <= kMostChromaRadius);
}

bool ReduceChromaNoise(const CnrRecord& rec, const ChromaPlanes& planes, const RadialGain& radial,
                       const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  if (ChromaFilterIsOff(rec)) return true;
  const SigmaPassGains rg = PassGains(rec.horizontalStrength, rec.horizontalShift);
  const SigmaPassGains cg = PassGains(rec.verticalStrength, rec.verticalShift);
  const size_t w = planes.rg.width(), h = planes.rg.height();
  if (w == 0 || h == 0) return true;
  const PassCurves curves{BuildChromaNoiseTable(rec.guideCurve.knee, rec.guideCurve.slope),
                          BuildChromaNoiseTable(rec.colourCurve.knee, rec.colourCurve.slope)};
  // The radii are read as unsigned words; the caller has refused a record that the filter cannot take.
  const auto radius = [](int32_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); };
  const PassSettings column{cg, radius(rec.verticalRadius), rec.verticalReplaceRejected != 0,
                            rec.verticalRawCentre != 0};
  const PassSettings row{rg, radius(rec.horizontalRadius), rec.horizontalReplaceRejected != 0,
                         rec.horizontalRawCentre != 0};
  FilterInStrips(rec, column, row, curves, planes, radial, cancel);
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
