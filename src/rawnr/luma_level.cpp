// Luminance noise reduction of the middle and full-size levels: mix R, the green average and B into a
// luminance plane, tone-map it, classify edge directions, filter each colour along them, mix again and
// blend with the coarser level's luminance. At full size the blend also puts back part of the unfiltered
// luminance (the restore) and of its fine detail (the add-back), each sample as it is blended.
#include <algorithm>
#include <cstring>

#include "nrparams/luma_params.h"
#include "rawnr/curve_index.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

constexpr int32_t kFirstMixWeights[3] = {77, 150, 29};

// Steps shared by both levels; `mix` receives the first luminance mix unless it is empty (only the full
// size reads it again), and the closing passes, when given, run inside the blend.
//
// Besides the strength, only the smoothed label plane is made here: the other work goes into the planes'
// G1, which nothing reads before its filtered green is written there but for the outer rows that filter
// leaves as they were, kept aside meanwhile. G1 first takes the tone-mapped luminance, which the
// classification reads, then the rows at the edges of the strips in which R and B are filtered in place.
// The raw labels and strengths are smoothed as the classification makes them, a few rows at a time. The
// first mix goes straight into its tone curve, and the re-mix into the blend, a stretch of a row at a
// time: neither is made as a plane.
void FilterLevel(const nrparams::Ynr2Record& rec, const LumaLevelPlanes& p, View16 mix, const LumaClosing* closing,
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
                            .coarse = p.coarseLuma,
                            .closing = closing},
                           cancel);
}

}  // namespace

bool ReduceLumaNoiseLevel(const nrparams::Ynr2Record& rec, const LumaLevelPlanes& planes,
                          const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  FilterLevel(rec, planes, {}, nullptr, options, cancel);
  return !cancel.IsSet();
}

bool ReduceLumaNoiseFull(const nrparams::Ynr1Record& ynr1, const LumaLevelPlanes& planes,
                         const LumaLevelOptions& options, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  nrparams::Ynr2Record rec{};
  nrparams::WriteLevelBlock(ynr1, rec);
  rec.extEnable = 0;  // no colour gate at full size
  // The restore and the add-back close the blend, each blended sample restored and then given back its
  // detail before it is written; the luminance they read is the first mix, which the blend leaves as it is.
  const auto curve = [](int32_t gain, const nrparams::CurveBlock& c) {
    if (gain == 0) return ClosingCurve{};
    return ClosingCurve{true, BuildLumaNoiseTableShifted(c.slope, c.knot, gain, c.gainShift), c.offset, c.indexShift};
  };
  const LumaClosing closing{planes.g2, curve(ynr1.weightGain, ynr1.weight), curve(ynr1.detailGain, ynr1.detail)};
  const bool closes = closing.restore.on || closing.addBack.on;
  FilterLevel(rec, planes, planes.g2, closes ? &closing : nullptr, options, cancel);
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
