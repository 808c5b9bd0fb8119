// Luminance noise reduction of the middle and full-size levels: mix R, the green average and B into a
// luminance plane, tone-map it, classify edge directions, filter each colour along them, mix again and
// blend with the coarser level's luminance. The full-size level then puts back part of the unfiltered
// luminance (restore pass) and of its fine detail (add-back pass).
#include <algorithm>
#include <cstring>

#include "nrparams/luma_params.h"
#include "rawnr/curve_index.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

constexpr int32_t kFirstMixWeights[3] = {77, 150, 29};

// Steps shared by both levels; `mix` receives the first luminance mix unless it is empty (only the full
// size reads it again). Returns the smoothed edge strength for the passes that follow.
//
// Besides the strength, only the smoothed label plane is made here: the other work goes into the planes'
// G1, which nothing reads before its filtered green is written there but for the outer rows that filter
// leaves as they were, kept aside meanwhile. G1 first takes the tone-mapped luminance, which the
// classification reads, then the rows at the edges of the strips in which R and B are filtered in place.
// The raw labels and strengths are smoothed as the classification makes them, a few rows at a time. The
// first mix goes straight into its tone curve, and the re-mix into the blend, a stretch of a row at a
// time: neither is made as a plane.
Plane16 FilterLevel(const nrparams::Ynr2Record& rec, const LumaLevelPlanes& p, View16 mix,
                    const LumaLevelOptions& options, const CancelWord& cancel) {
  const size_t w = p.r.width(), h = p.r.height();
  const int rows = static_cast<int>(h);
  const auto outerRow = [&](int y) { return y < kDirectionFilterReach || y >= rows - kDirectionFilterReach; };
  Plane16 outerG1 = Plane16::Create(w, std::min<size_t>(h, 2 * kDirectionFilterReach));
  for (int y = 0, k = 0; y < rows; ++y)
    if (outerRow(y)) std::memcpy(outerG1.row(k++), p.g1.row(y), w * sizeof(int16_t));

  // Each plane made here is first written whole by the pass that fills it (the classification with both
  // smoothings), so none is cleared first.
  Plane16 strength = Plane16::Create(w, h);
  View16 a = strength, g1 = p.g1;
  MixLumaAndTone({kFirstMixWeights, p.r, p.green, p.b}, {mix, g1}, rec.toneOffset, cancel);
  {
    Mask8 smoothed = Mask8::Create(w, h);
    ClassifyAndSmoothEdgeDirections(rec, g1, smoothed, a, options, cancel);
    FilterRedAndBlueInPlace(rec, p.r, p.b, g1, smoothed, options.radial, cancel);
    for (int y = 0, k = 0; y < rows; ++y)
      if (outerRow(y)) std::memcpy(g1.row(y), outerG1.row(k++), w * sizeof(int16_t));
    FilterAlongDirections(rec, 1, p.green, p.g1, smoothed, options.radial, cancel);
  }
  BlendLumaWithCoarseLevel(rec,
                           {.remix = {rec.lumaWeight, p.r, p.g1, p.b},
                            .strength = a,
                            .diffR = p.diffR,
                            .out = p.outLuma,
                            .coarse = p.coarseLuma},
                           cancel);
  return strength;
}

}  // namespace

bool ReduceLumaNoiseLevel(const nrparams::Ynr2Record& rec, const LumaLevelPlanes& planes,
                          const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  FilterLevel(rec, planes, {}, options, cancel);
  return !cancel.IsSet();
}

bool ReduceLumaNoiseFull(const nrparams::Ynr1Record& ynr1, const LumaLevelPlanes& planes,
                         const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  nrparams::Ynr2Record rec{};
  nrparams::WriteLevelBlock(ynr1, rec);
  rec.extEnable = 0;  // no colour gate at full size
  Plane16 strength = FilterLevel(rec, planes, planes.g2, options, cancel);
  const int w = static_cast<int>(planes.outLuma.width());
  const int h = static_cast<int>(planes.outLuma.height());
  ConstView16 luma = planes.g2;

  // The restore and the add-back in one pass over the luminance, each sample restored and then given back
  // its detail; the add-back's smoothing of the mix reads neither the luminance nor what the restore writes,
  // so it goes first.
  const bool restore = ynr1.weightGain != 0, addBack = ynr1.detailGain != 0;
  if (cancel.IsSet()) return false;
  if (!restore && !addBack) return true;
  const View16 smoothed = strength;
  if (addBack) SmoothPlane3x3(luma, smoothed, cancel);
  if (cancel.IsSet()) return false;
  const nrparams::CurveBlock& rc = ynr1.weight;
  const nrparams::CurveBlock& dc = ynr1.detail;
  const Curve restoreTable =
      restore ? BuildLumaNoiseTableShifted(rc.slope, rc.knot, ynr1.weightGain, rc.gainShift) : Curve{};
  const Curve detailTable =
      addBack ? BuildLumaNoiseTableShifted(dc.slope, dc.knot, ynr1.detailGain, dc.gainShift) : Curve{};
  const auto finish = [&]<bool kRestore, bool kAddBack>(int y) {
    int16_t* out = planes.outLuma.row(y);
    const int16_t* l = luma.row(y);
    const int16_t* sm = smoothed.row(y);
    for (int x = 0; x < w; ++x) {
      int16_t v = out[x];
      if constexpr (kRestore) {
        const int32_t weight = Clamp(restoreTable[CurveIndex(v, rc.offset, rc.indexShift)] >> 3, 0, 1024);
        v = static_cast<int16_t>((l[x] * weight + (1024 - weight) * v) / 1024);
      }
      if constexpr (kAddBack) {
        const int32_t gain = detailTable[CurveIndex(v, dc.offset, dc.indexShift)] >> 6;
        // The gain is a host curve's entry: its product with the detail wraps as a 32-bit word.
        v = static_cast<int16_t>(Clamp(v + WrapMul(l[x] - sm[x], gain) / 128, 0, 32767));
      }
      out[x] = v;
    }
  };
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, h, planes.outLuma.width()}, cancel, [&](int y) {
    if (restore && addBack)
      finish.template operator()<true, true>(y);
    else if (restore)
      finish.template operator()<true, false>(y);
    else
      finish.template operator()<false, true>(y);
  }));
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
