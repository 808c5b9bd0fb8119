// The chroma blend with the coarser level: every interior sample of the two colour differences is pulled
// toward the coarser level's, upsampled by two, except where a chroma edge (the strongest directional
// gradient or the Laplacian of the difference) or, where the green mask allows, a green edge stands
// above the noise threshold of the site's green level.
#include <vector>

#include "rawnr/stages.h"
#include "rawnr/upsample.h"

namespace xel::rawnr {
namespace {

// A weight of 256 for an off selector; otherwise the gained, clamped measure. Selectors above 4 would
// shift by a negative count; such a weight is 0.
inline int32_t EdgeWeight(int32_t measure, int32_t gain, int32_t shift) {
  if (shift == 0) return 256;
  if (shift < 0 || shift > 4) return 0;
  return Clamp((gain * Clamp(measure, 0, 2047)) >> (4 - shift), 0, 256);
}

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

inline int32_t ThresholdOf(int32_t scale, int32_t noise, int32_t shift) {
  return (scale * noise) >> RecordShift(12 - shift);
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
  const Curve chromaNoise = BuildChromaNoiseTable(rec.detailCurve.knee, rec.detailCurve.slope);
  const Curve greenNoise = BuildChromaNoiseTable(rec.gradientCurve.knee, rec.gradientCurve.slope);
  const int cw = static_cast<int>(planes.coarseA.width());
  const bool greenWeightOn = rec.gradientWeightOff != 1 && rec.gradientWeightShift != 0;
  const int32_t greenShift = rec.gradientWeightShift;

  ForRows(2, h - 2, planes.a.width(), cancel, [&](int y) {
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
    for (int x = 2; x < w - 2; ++x) {
      const int32_t t = chromaNoise[CurveIndex(c[x], rec.detailCurveOffset, rec.detailCurveIndexShift)];
      const DifferenceEdges ea = MeasureEdges(ra, x);
      const DifferenceEdges eb = MeasureEdges(rb, x);
      const int32_t gA = ea.gradient - ThresholdOf(rec.detailThreshold[0].value, t, rec.detailThresholdShift[0]);
      const int32_t gB = eb.gradient - ThresholdOf(rec.detailThreshold[2].value, t, rec.detailThresholdShift[2]);
      const int32_t lA = ea.laplacian - ThresholdOf(rec.detailThreshold[1].value, t, rec.detailThresholdShift[1]);
      const int32_t lB = eb.laplacian - ThresholdOf(rec.detailThreshold[3].value, t, rec.detailThresholdShift[3]);
      const int32_t wgA = EdgeWeight(gA, rec.rgDetailGain[0], rec.rgDetailShift[0]);
      const int32_t wlA = EdgeWeight(lA, rec.rgDetailGain[1], rec.rgDetailShift[1]);
      const int32_t wgB = EdgeWeight(gB, rec.bgDetailGain[0], rec.bgDetailShift[0]);
      const int32_t wlB = EdgeWeight(lB, rec.bgDetailGain[1], rec.bgDetailShift[1]);
      const int32_t edge = 256 - (((256 - std::max(wlA, wlB)) * (256 - std::max(wgA, wgB))) >> 8);

      int32_t green = 256;
      if (greenWeightOn && m[x] != 0) {
        const int32_t gg = (OnesMagnitude(cUp[x] - cDown[x]) + OnesMagnitude(c[x - 1] - c[x + 1])) >> 1;
        const int32_t j =
            Clamp((c[x] >> RecordShift(rec.gradientCurveIndexShift + 1)) - rec.gradientCurveIndexOffset, 0, 1023);
        const int32_t excess = Clamp(gg - ((greenNoise[j] * rec.gradientCurveGain) >> 8), 0, 255);
        green = (greenShift < 0 || greenShift > 4)
                    ? 0
                    : Clamp((rec.gradientWeightGain * excess) >> (4 - greenShift), 0, 256);
      }
      int32_t wA, wB;
      if (green < edge) {
        wA = wB = green;
      } else {
        wA = rec.detailIgnoreRG == 1 ? 256 : edge;
        wB = rec.detailIgnoreBG == 1 ? 256 : edge;
      }
      const int32_t a = ra[2][x], b = rb[2][x];
      int32_t va = a, vb = b;
      if (wA != 256) {
        const int32_t u = UpsampleAt(coarseA, cw, x);
        va = (((a - u) * wA) >> 8) + u;
      }
      if (wB != 256) {
        const int32_t u = UpsampleAt(coarseB, cw, x);
        vb = (((b - u) * wB) >> 8) + u;
      }
      outA[x] = static_cast<int16_t>(Clamp(va, -32767, 32766));
      outB[x] = static_cast<int16_t>(Clamp(vb, -32767, 32766));
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
