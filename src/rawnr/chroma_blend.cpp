// The chroma blend with the coarser level: every interior sample of the two colour differences is pulled
// toward the coarser level's, upsampled by two, except where a chroma edge (the strongest directional
// gradient or the Laplacian of the difference) or, where the green mask allows, a green edge stands
// above the noise threshold of the site's green level.

#include "rawnr/stages.h"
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
inline int32_t Weigh(const WeightRule& rule, int32_t measure) {
  return Clamp(WrapMul(rule.gain, measure) >> rule.shift, rule.floor, 256);
}
inline int32_t EdgeWeight(int32_t measure, const WeightRule& rule) { return Weigh(rule, Clamp(measure, 0, 2047)); }

// The largest of the four [-1 -2 0 2 1] derivatives through p's centre, and the Laplacian 8p - neighbours.
struct DifferenceEdges {
  int32_t gradient;
  int32_t laplacian;
};
inline DifferenceEdges MeasureEdges(const int16_t* const r[5], int x) {
  auto p = [&](int dx, int dy) { return static_cast<int32_t>(r[dy + 2][x + dx]); };
  const int32_t vertical = OnesMagnitude(2 * (p(0, 1) - p(0, -1)) - p(0, -2) + p(0, 2));
  const int32_t horizontal = OnesMagnitude(2 * (p(1, 0) - p(-1, 0)) - p(-2, 0) + p(2, 0));
  const int32_t diagonal = OnesMagnitude(2 * (p(1, 1) - p(-1, -1)) - p(-2, -2) + p(2, 2));
  const int32_t anti = OnesMagnitude(2 * (p(-1, 1) - p(1, -1)) - p(2, -2) + p(-2, 2));
  const int32_t ring = p(-1, -1) + p(0, -1) + p(1, -1) + p(-1, 0) + p(1, 0) + p(-1, 1) + p(0, 1) + p(1, 1);
  return {std::max(std::max(vertical, horizontal), std::max(diagonal, anti)), OnesMagnitude(8 * p(0, 0) - ring)};
}

// What one record makes of the blend, settled once so that the per-sample loop has no branch.
struct BlendRules {
  explicit BlendRules(const CnrRecord& rec)
      : chromaNoise(BuildChromaNoiseTable(rec.detailCurve.knee, rec.detailCurve.slope)),
        greenNoise(BuildChromaNoiseTable(rec.gradientCurve.knee, rec.gradientCurve.slope)),
        edge{RuleOf(rec.rgDetailGain[0], rec.rgDetailShift[0]), RuleOf(rec.rgDetailGain[1], rec.rgDetailShift[1]),
             RuleOf(rec.bgDetailGain[0], rec.bgDetailShift[0]), RuleOf(rec.bgDetailGain[1], rec.bgDetailShift[1])},
        // The green weight where the mask allows it; a selector outside 1..4 weighs 0.
        green(rec.gradientWeightShift < 0 || rec.gradientWeightShift > 4
                  ? WeightRule{0, 0, 0}
                  : WeightRule{rec.gradientWeightGain, 4 - rec.gradientWeightShift, 0}),
        greenOn(rec.gradientWeightOff != 1 && rec.gradientWeightShift != 0),
        threshold{rec.detailThreshold[0].value, rec.detailThreshold[1].value, rec.detailThreshold[2].value,
                  rec.detailThreshold[3].value},
        thresholdShift{RecordShift(12 - rec.detailThresholdShift[0]), RecordShift(12 - rec.detailThresholdShift[1]),
                       RecordShift(12 - rec.detailThresholdShift[2]), RecordShift(12 - rec.detailThresholdShift[3])},
        curveOffset(rec.detailCurveOffset),
        curveIndexShift(rec.detailCurveIndexShift),
        greenIndexShift(RecordShift(rec.gradientCurveIndexShift + 1)),
        greenIndexOffset(rec.gradientCurveIndexOffset),
        greenCurveGain(rec.gradientCurveGain),
        // A difference its record ignores keeps its weight 256 (edge weights lie in 0..256).
        keepA(rec.detailIgnoreRG == 1 ? 256 : 0),
        keepB(rec.detailIgnoreBG == 1 ? 256 : 0) {}

  Curve chromaNoise, greenNoise;
  WeightRule edge[4];  // R - G gradient and Laplacian, B - G gradient and Laplacian
  WeightRule green;
  bool greenOn;
  int32_t threshold[4], thresholdShift[4];
  int32_t curveOffset, curveIndexShift;
  int32_t greenIndexShift, greenIndexOffset, greenCurveGain;
  int32_t keepA, keepB;
};

constexpr int kChunk = 256;

// Columns [x0, x0 + n) of one row into outA and outB (a chunk's own, so that the loop reads nothing it
// writes): ra and rb hold the five rows of each difference around it, c* the green rows, m the mask
// row, up* the coarser level's differences upsampled onto the chunk.
void BlendChunk(const BlendRules& k, const int16_t* const ra[5], const int16_t* const rb[5], const int16_t* cUp,
                const int16_t* c, const int16_t* cDown, const uint8_t* m, const int32_t* upA, const int32_t* upB,
                int x0, int n, int16_t* outA, int16_t* outB) {
  for (int i = 0; i < n; ++i) {
    const int x = x0 + i;
    const int32_t t = k.chromaNoise[CurveIndex(c[x], k.curveOffset, k.curveIndexShift)];
    const DifferenceEdges ea = MeasureEdges(ra, x);
    const DifferenceEdges eb = MeasureEdges(rb, x);
    const int32_t gA = ea.gradient - ((k.threshold[0] * t) >> k.thresholdShift[0]);
    const int32_t lA = ea.laplacian - ((k.threshold[1] * t) >> k.thresholdShift[1]);
    const int32_t gB = eb.gradient - ((k.threshold[2] * t) >> k.thresholdShift[2]);
    const int32_t lB = eb.laplacian - ((k.threshold[3] * t) >> k.thresholdShift[3]);
    const int32_t wgA = EdgeWeight(gA, k.edge[0]);
    const int32_t wlA = EdgeWeight(lA, k.edge[1]);
    const int32_t wgB = EdgeWeight(gB, k.edge[2]);
    const int32_t wlB = EdgeWeight(lB, k.edge[3]);
    const int32_t edge = 256 - (((256 - std::max(wlA, wlB)) * (256 - std::max(wgA, wgB))) >> 8);

    const int32_t gg = (OnesMagnitude(cUp[x] - cDown[x]) + OnesMagnitude(c[x - 1] - c[x + 1])) >> 1;
    const int32_t j = Clamp((c[x] >> k.greenIndexShift) - k.greenIndexOffset, 0, 1023);
    const int32_t excess = Clamp(gg - (WrapMul(k.greenNoise[j], k.greenCurveGain) >> 8), 0, 255);
    // 256 where the mask or the record leaves the green out (a select by bit mask keeps the loop free
    // of branches).
    const int32_t useGreen = -static_cast<int32_t>(k.greenOn & (m[x] != 0));
    const int32_t green = 256 ^ ((Weigh(k.green, excess) ^ 256) & useGreen);
    const int32_t edgeA = std::max(edge, k.keepA), edgeB = std::max(edge, k.keepB);
    const int32_t wA = green < edge ? green : edgeA;
    const int32_t wB = green < edge ? green : edgeB;
    // A weight of 256 gives the sample back unchanged.
    const int32_t a = ra[2][x], b = rb[2][x];
    const int32_t uA = upA[i], uB = upB[i];
    outA[i] = static_cast<int16_t>(Clamp((((a - uA) * wA) >> 8) + uA, -32767, 32766));
    outB[i] = static_cast<int16_t>(Clamp((((b - uB) * wB) >> 8) + uB, -32767, 32766));
  }
}

}  // namespace

bool BlendChromaWithCoarseLevel(const CnrRecord& rec, const ChromaBlendPlanes& planes, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(planes.a.width());
  const int h = static_cast<int>(planes.a.height());
  if (w < 5 || h < 5 || planes.coarseA.empty()) return true;
  Plane16 copyA = Plane16::Create(w, h);
  Plane16 copyB = Plane16::Create(w, h);
  CopyPlaneRows<int16_t>(planes.a, copyA);
  CopyPlaneRows<int16_t>(planes.b, copyB);
  const int cw = static_cast<int>(planes.coarseA.width());
  const BlendRules rules(rec);

  ForRowBands(2, h - 2, planes.a.width(), [&](int first, int end) {
    // The coarser level's differences upsampled onto a chunk, and the chunk's results.
    int32_t upA[kChunk], upB[kChunk];
    int16_t resA[kChunk], resB[kChunk];
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      const int16_t* ra[5];
      const int16_t* rb[5];
      for (int k = 0; k < 5; ++k) ra[k] = copyA.row(y + k - 2), rb[k] = copyB.row(y + k - 2);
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
        for (int i = 0; i < n; ++i) upA[i] = UpsampleAt(coarseA, cw, x0 + i), upB[i] = UpsampleAt(coarseB, cw, x0 + i);
        BlendChunk(rules, ra, rb, cUp, c, cDown, m, upA, upB, x0, n, resA, resB);
        std::memcpy(outA + x0, resA, n * sizeof(int16_t));
        std::memcpy(outB + x0, resB, n * sizeof(int16_t));
      }
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
