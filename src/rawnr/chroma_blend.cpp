// The chroma blend with the coarser level: every interior sample of the two colour differences is pulled
// toward the coarser level's, upsampled by two, except where a chroma edge (the strongest directional
// gradient or the Laplacian of the difference) or, where the green mask allows, a green edge stands
// above the noise threshold of the site's green level.

#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/curve_index.h"
#include "rawnr/level_stages.h"
#include "rawnr/upsample.h"

namespace xel::rawnr {
namespace {

// An edge weight: 256 for an off selector; otherwise the gained, clamped measure. Selectors above 4
// would shift by a negative count; such a weight is 0. The rule is settled once per record, so that the
// per-sample form has no branch: Clamp((gain * measure) >> shift, floor, 256).
struct WeightRule {
  int32_t gain, shift, floor;
};
inline WeightRule RuleOf(int32_t gain, int32_t selector) {
  if (selector == 0) return {0, 0, 256};
  if (selector < 0 || selector > 4) return {0, 0, 0};
  return {gain, 4 - selector, 0};
}

using namespace lanes;

// The rule applied to 32-bit lanes (or a sample), and to a measure first held to 0..2047.
template <class V>
[[gnu::always_inline]] inline V Weigh(const WeightRule& rule, V measure) {
  return ClampLanes<V>(WrapProduct<V>(Splat<V>(rule.gain), measure) >> rule.shift, rule.floor, 256);
}
template <class V>
[[gnu::always_inline]] inline V EdgeWeight(V measure, const WeightRule& rule) {
  return Weigh<V>(rule, ClampLanes<V>(measure, 0, 2047));
}

// The largest of the four [-1 -2 0 2 1] derivatives through p's centre, and the Laplacian 8p - neighbours.
template <class V>
struct DifferenceEdges {
  V gradient;
  V laplacian;
};
template <class V>
[[gnu::always_inline]] inline DifferenceEdges<V> MeasureEdges(const int16_t* const r[5], int x) {
  auto p = [&](int dx, int dy) { return LoadWide<V>(r[dy + 2] + x + dx); };
  const V vertical = lanes::OnesMagnitude<V>(2 * (p(0, 1) - p(0, -1)) - p(0, -2) + p(0, 2));
  const V horizontal = lanes::OnesMagnitude<V>(2 * (p(1, 0) - p(-1, 0)) - p(-2, 0) + p(2, 0));
  const V diagonal = lanes::OnesMagnitude<V>(2 * (p(1, 1) - p(-1, -1)) - p(-2, -2) + p(2, 2));
  const V anti = lanes::OnesMagnitude<V>(2 * (p(-1, 1) - p(1, -1)) - p(2, -2) + p(-2, 2));
  const V ring = p(-1, -1) + p(0, -1) + p(1, -1) + p(-1, 0) + p(1, 0) + p(-1, 1) + p(0, 1) + p(1, 1);
  return {Max(Max(vertical, horizontal), Max(diagonal, anti)), lanes::OnesMagnitude<V>(8 * p(0, 0) - ring)};
}

// What one record makes of the blend, settled once so that the per-sample loop has no branch.
struct BlendRules {
  explicit BlendRules(const CnrRecord& rec)
      : chromaNoise(BuildChromaNoiseTable(rec.detailCurve.knee, rec.detailCurve.slope)),
        edge{RuleOf(rec.rgDetailGain[0], rec.rgDetailShift[0]), RuleOf(rec.rgDetailGain[1], rec.rgDetailShift[1]),
             RuleOf(rec.bgDetailGain[0], rec.bgDetailShift[0]), RuleOf(rec.bgDetailGain[1], rec.bgDetailShift[1])},
        // The green weight where the mask allows it; a selector outside 1..4 weighs 0.
        green(rec.gradientWeightShift < 0 || rec.gradientWeightShift > 4
                  ? WeightRule{0, 0, 0}
                  : WeightRule{rec.gradientWeightGain, 4 - rec.gradientWeightShift, 0}),
        greenOn(rec.gradientWeightOff != 1 && rec.gradientWeightShift != 0),
        threshold{rec.detailThreshold[0].value, rec.detailThreshold[1].value, rec.detailThreshold[2].value,
                  rec.detailThreshold[3].value},
        thresholdShift{RecordShift(WrapSub(12, rec.detailThresholdShift[0])),
                       RecordShift(WrapSub(12, rec.detailThresholdShift[1])),
                       RecordShift(WrapSub(12, rec.detailThresholdShift[2])),
                       RecordShift(WrapSub(12, rec.detailThresholdShift[3]))},
        curveOffset(rec.detailCurveOffset),
        curveIndexShift(rec.detailCurveIndexShift),
        greenIndexShift(RecordShift(WrapAdd(rec.gradientCurveIndexShift, 1))),
        // Held where no 16-bit level's distance from it overflows; every index stays as it was.
        greenIndexOffset(Clamp(rec.gradientCurveIndexOffset, -kCurveOffsetReach, kCurveOffsetReach)),
        // A difference its record ignores keeps its weight 256 (edge weights lie in 0..256).
        keepA(rec.detailIgnoreRG == 1 ? 256 : 0),
        keepB(rec.detailIgnoreBG == 1 ? 256 : 0) {
    // The green edge's noise level of each curve entry, gained (32-bit words) and scaled.
    const Curve greenCurve = BuildChromaNoiseTable(rec.gradientCurve.knee, rec.gradientCurve.slope);
    for (size_t j = 0; j < greenCurve.size(); ++j) greenNoise[j] = WrapMul(greenCurve[j], rec.gradientCurveGain) >> 8;
  }

  Curve chromaNoise, greenNoise;
  WeightRule edge[4];  // R - G gradient and Laplacian, B - G gradient and Laplacian
  WeightRule green;
  bool greenOn;
  int32_t threshold[4], thresholdShift[4];
  int32_t curveOffset, curveIndexShift;
  int32_t greenIndexShift, greenIndexOffset;
  int32_t keepA, keepB;
};

constexpr int kChunk = 256;

// Columns [x0, x0 + n) of one row into outA and outB (a chunk's own, so that the loop reads nothing it
// writes): ra and rb hold the five rows of each difference around it, c* the green rows, m the mask
// row, up* the coarser level's differences upsampled onto the chunk. The two curve look-ups go one
// sample at a time before the rest, which runs eight columns at a time in 32-bit lanes, the last
// columns one at a time (the plain form).
void BlendChunk(const BlendRules& k, const int16_t* const ra[5], const int16_t* const rb[5], const int16_t* cUp,
                const int16_t* c, const int16_t* cDown, const uint8_t* m, const int32_t* upA, const int32_t* upB,
                int x0, int n, int16_t* outA, int16_t* outB) {
  int32_t chromaNoise[kChunk], greenNoise[kChunk];
  For32(0, n, [&](int i, auto lane) {
    using V = typename decltype(lane)::type;
    const V g = LoadWide<V>(c + x0 + i);
    Store(chromaNoise + i, CurveIndexLanes<V>(g, k.curveOffset, k.curveIndexShift));
    Store(greenNoise + i, ClampLanes<V>((g >> k.greenIndexShift) - k.greenIndexOffset, 0, 1023));
  });
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) chromaNoise[i] = k.chromaNoise[chromaNoise[i]];
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) greenNoise[i] = k.greenNoise[greenNoise[i]];
  const int32_t useGreen = Mask(k.greenOn);
  For32(0, n, [&](int i, auto lane) {
    using V = typename decltype(lane)::type;
    const int x = x0 + i;
    const V t = Load<V>(chromaNoise + i);
    const DifferenceEdges<V> ea = MeasureEdges<V>(ra, x);
    const DifferenceEdges<V> eb = MeasureEdges<V>(rb, x);
    // The thresholds are record words: their products with the curve and the measures less them wrap.
    const auto less = [&](V measure, int j) __attribute__((always_inline)) {
      return WrapDifference<V>(measure, WrapProduct<V>(Splat<V>(k.threshold[j]), t) >> k.thresholdShift[j]);
    };
    const V gA = less(ea.gradient, 0), lA = less(ea.laplacian, 1);
    const V gB = less(eb.gradient, 2), lB = less(eb.laplacian, 3);
    const V wgA = EdgeWeight<V>(gA, k.edge[0]);
    const V wlA = EdgeWeight<V>(lA, k.edge[1]);
    const V wgB = EdgeWeight<V>(gB, k.edge[2]);
    const V wlB = EdgeWeight<V>(lB, k.edge[3]);
    const V edge = 256 - (((256 - Max(wlA, wlB)) * (256 - Max(wgA, wgB))) >> 8);

    const V gg = (lanes::OnesMagnitude<V>(LoadWide<V>(cUp + x) - LoadWide<V>(cDown + x)) +
                  lanes::OnesMagnitude<V>(LoadWide<V>(c + x - 1) - LoadWide<V>(c + x + 1))) >>
                 1;
    const V excess = ClampLanes<V>(gg - Load<V>(greenNoise + i), 0, 255);
    // 256 where the mask or the record leaves the green out (a select by bit mask keeps the loop free
    // of branches).
    const V inGreen = Mask(LoadBytes<V>(m + x) != Splat<V>(0)) & useGreen;
    const V green = 256 ^ ((Weigh<V>(k.green, excess) ^ 256) & inGreen);
    const V edgeA = Max(edge, Splat<V>(k.keepA)), edgeB = Max(edge, Splat<V>(k.keepB));
    const V greenFirst = Mask(green < edge);
    const V wA = (green & greenFirst) | (edgeA & ~greenFirst);
    const V wB = (green & greenFirst) | (edgeB & ~greenFirst);
    // A weight of 256 gives the sample back unchanged.
    const V a = LoadWide<V>(ra[2] + x), b = LoadWide<V>(rb[2] + x);
    const V uA = Load<V>(upA + i), uB = Load<V>(upB + i);
    StoreNarrow(outA + i, ClampLanes<V>((((a - uA) * wA) >> 8) + uA, -32767, 32766));
    StoreNarrow(outB + i, ClampLanes<V>((((b - uB) * wB) >> 8) + uB, -32767, 32766));
  });
}

// The rows are rewritten in place in strips (of StripRowsOfLevel rows, at least 8). A strip reads the two
// rows on either side of it as they were, so the first two and the last two rows of every strip are kept
// aside before any strip is rewritten; within a strip, the rows already rewritten are kept in a ring of
// three as they were.

// One thread's scratch for its strips: the ring of rewritten rows as they were.
struct BlendScratch {
  explicit BlendScratch(int w)
      : ringA(AllocateBuffer<int16_t>(3 * static_cast<size_t>(w))),
        ringB(AllocateBuffer<int16_t>(3 * static_cast<size_t>(w))) {}
  Buffer<int16_t> ringA, ringB;
};

}  // namespace

bool BlendChromaWithCoarseLevel(const CnrRecord& rec, const ChromaBlendPlanes& planes, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(planes.a.width());
  const int h = static_cast<int>(planes.a.height());
  if (w < 5 || h < 5 || planes.coarseA.empty()) return true;
  const int cw = static_cast<int>(planes.coarseA.width());
  const BlendRules rules(rec);
  const size_t rowBytes = static_cast<size_t>(w) * sizeof(int16_t);

  // Strip s covers rows [2 + s * stripRows, min(that + stripRows, h - 2)). Its kept rows: 4s and 4s + 1
  // its first two, 4s + 2 and 4s + 3 its last two (a full strip's).
  const int stripRows = StripRowsOfLevel(h - 4);
  const int strips = (h - 4 + stripRows - 1) / stripRows;
  Plane16 keptA = Plane16::Create(w, 4 * static_cast<size_t>(strips));
  Plane16 keptB = Plane16::Create(w, 4 * static_cast<size_t>(strips));
  const auto stripBegin = [&](int s) { return 2 + s * stripRows; };
  const auto stripEnd = [&](int s) { return std::min(2 + (s + 1) * stripRows, h - 2); };
  ForEachRowRangeVectorised(PoolRowsOrCaller{0, strips, planes.a.width() * 4}, [&](int first, int last) {
    for (int s = first; s < last; ++s) {
      const int begin = stripBegin(s), end = stripEnd(s);
      for (int k = 0; k < 4; ++k) {
        const int y = k < 2 ? begin + k : end - 4 + k;
        if (y < begin || y >= end) continue;
        std::memcpy(keptA.row(4 * s + k), planes.a.row(y), rowBytes);
        std::memcpy(keptB.row(4 * s + k), planes.b.row(y), rowBytes);
      }
    }
  });

  const auto runs = SharedRuns::OrCaller(0, strips, planes.a.width() * stripRows, 1);
  const auto makeScratch = [&] { return BlendScratch(w); };
  ForEachRunVectorised(runs, makeScratch, [&](BlendScratch& scratch, int first, int last) {
    int16_t* const ringA = scratch.ringA.get();
    int16_t* const ringB = scratch.ringB.get();
    // The coarser level's differences upsampled onto a chunk, and the chunk's results.
    int32_t upA[kChunk], upB[kChunk];
    int16_t resA[kChunk], resB[kChunk];
    for (int s = first; s < last; ++s) {
      const int begin = stripBegin(s), end = stripEnd(s);
      // Row r of a difference as it was, seen from row y of this strip.
      const auto original = [&](View16 plane, const int16_t* ring, const Plane16& kept, int r,
                                int y) -> const int16_t* {
        if (r < 2 || r >= h - 2) return plane.row(r);  // never rewritten
        if (r < begin) return kept.row(4 * (s - 1) + 2 + (r - (begin - 2)));
        if (r >= end) return kept.row(4 * (s + 1) + (r - end));
        if (r <= y) return ring + static_cast<size_t>(r % 3) * w;
        return plane.row(r);
      };
      for (int y = begin; y < end; ++y) {
        if (cancel.IsSet()) return;
        std::memcpy(ringA + static_cast<size_t>(y % 3) * w, planes.a.row(y), rowBytes);
        std::memcpy(ringB + static_cast<size_t>(y % 3) * w, planes.b.row(y), rowBytes);
        const int16_t* ra[5];
        const int16_t* rb[5];
        for (int k = 0; k < 5; ++k) {
          ra[k] = original(planes.a, ringA, keptA, y + k - 2, y);
          rb[k] = original(planes.b, ringB, keptB, y + k - 2, y);
        }
        const int16_t* cUp = planes.green.row(y - 1);
        const int16_t* c = planes.green.row(y);
        const int16_t* cDown = planes.green.row(y + 1);
        const uint8_t* m = planes.mask.row(y);
        const CoarseRows coarseA = CoarseRowsFor(planes.coarseA, y);
        const CoarseRows coarseB = CoarseRowsFor(planes.coarseB, y);
        int16_t* outA = planes.a.row(y);
        int16_t* outB = planes.b.row(y);
        for (int x0 = 2; x0 < w - 2; x0 += kChunk) {
          const int n = std::min(kChunk, w - 2 - x0);
          UpsampleRow(coarseA, cw, x0, n, upA);
          UpsampleRow(coarseB, cw, x0, n, upB);
          BlendChunk(rules, ra, rb, cUp, c, cDown, m, upA, upB, x0, n, resA, resB);
          std::memcpy(outA + x0, resA, n * sizeof(int16_t));
          std::memcpy(outB + x0, resB, n * sizeof(int16_t));
        }
      }
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
