// The stages of one pyramid level, in the order a level runs them. Each works on whole planes of the
// level (any row stride), checks the cancel word before each row, and answers false when it was
// cancelled. A stage whose window does not fit in the plane filters nothing and passes its input on.
#pragma once

#include <cstdint>
#include <span>

#include "core/camera_traits.h"
#include "core/rows.h"
#include "nrparams/records.h"
#include "rawnr/kernels.h"
#include "rawnr/luma_mix.h"
#include "rawnr/rawnr.h"

namespace xel::rawnr {

struct ConstBayerPlanes {
  ConstView16 r, g1, g2, b;
};
inline ConstBayerPlanes Const(const BayerPlanes& p) { return {p.r, p.g1, p.g2, p.b}; }

// A point operation over a level: sample(y, x) at every site of in's planes, the rows over the pool (on the
// calling thread for a small level). Answers false when cancelled.
template <class Sample>
bool ForEachSample(const ConstBayerPlanes& in, const CancelWord& cancel, Sample&& sample) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, cancel, [&](int y) {
        for (int x = 0; x < w; ++x) sample(y, x);
      }));
  return !cancel.IsSet();
}

// ---- Strips ------------------------------------------------------------------------------------------
// The strip passes rewrite a level in place in strips of rows, keeping aside the rows at each strip's
// edges that the strips beside it read as they were, so that their results do not depend on the cut. The
// strips are taken by the pool's threads one at a time as each finishes its last, so they are cut small
// enough that every level has some 64 of them and each thread takes several, and a thread held up holds up
// little; no shorter than 8 rows, below which the rows kept at the edges would outweigh a strip's work, and
// no taller than 32.
inline int StripRowsOfLevel(int levelRows) {
  constexpr int kStripsPerLevel = 64, kLeastStripRows = 8, kMostStripRows = 32;
  const int rows = static_cast<int>((int64_t{levelRows} + kStripsPerLevel - 1) / kStripsPerLevel);
  return rows < kLeastStripRows ? kLeastStripRows : rows > kMostStripRows ? kMostStripRows : rows;
}

// The rows [first, end) of a pass of rowSamples samples a row whose rows do not depend on each other, in
// runs of the strips' height taken by the pool's threads as each finishes its last; on the calling thread
// when too few to wake the pool for.
inline SharedRuns LevelRuns(int first, int end, size_t rowSamples) {
  return SharedRuns::OrCaller(first, end, rowSamples, StripRowsOfLevel(end - first));
}

// ---- Plane operations --------------------------------------------------------------------------------
// Each sample of dst (half the size, truncated) is a 3 x 3 binomial average of src around twice its
// position; the first row folds the missing row above, column 0 has its own weights.
void DownscalePlane2x(ConstView16 src, View16 dst);
// The same for planes of one size at once, src[i] into dst[i], in one pass over their rows.
void DownscalePlanes2x(std::span<const ConstView16> src, std::span<const View16> dst);
// 3 x 3 binomial average in two truncating passes; the outer rows and columns are copied.
void SmoothPlane3x3(ConstView16 src, View16 dst, const CancelWord& cancel);
// Vertical minus horizontal change at every site of a full-size mosaic (negative: smoother vertically).
// Only rows 2 .. 2 * (height / 2) - 3 are written; the caller zeroes the rest.
bool BuildGradientDirectionMap(const ConstBayerPlanes& in, View16 map, const CancelWord& cancel);
// Rows 2k and 2k + 1 of that map, w samples each, for 1 <= k < height / 2 - 1.
void GradientDirectionPair(const ConstBayerPlanes& in, int k, int w, int16_t* m0, int16_t* m1);
// c = (a + b) / 2, truncated.
void AveragePlanes(ConstView16 a, ConstView16 b, View16 c, const CancelWord& cancel);

// ---- Colour differences ------------------------------------------------------------------------------
// Full size: the green along the edge direction, else the nearer green or the green average. outR and
// outB may be in.r and in.b.
bool ColorDiffByDirection(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions, View16 outR,
                          View16 outB, const CancelWord& cancel);
// What the steered differences write: the two differences, and unless they are empty the average of
// steering's two greens (as AveragePlanes forms it) and the green difference mask of steering's greens (as
// BuildGreenDifferenceMask makes it from `record`, every sample written).
struct SteeredDifferences {
  View16 r, b;
  View16 greenAverage = {};
  PlaneView<uint8_t> mask = {};
  const CnrRecord* record = nullptr;  // read only for the mask
};
// The same differences, steered by the gradient direction map of `steering`, against the average of
// steering's greens; the map, the average and the mask are worked out a row pair at a time, and the map is
// never held whole. out.r and out.b may be in.r and in.b, but no output may be a plane of `steering`.
bool ColorDiffAlongGradients(const ConstBayerPlanes& in, const ConstBayerPlanes& steering,
                             const SteeredDifferences& out, const CancelWord& cancel);
// What the smoothed differences write: the two differences, the average of the reference's own greens (as
// AveragePlanes forms it; not kept when empty) and the green difference mask.
struct SmoothedDifferences {
  View16 r, b, greenAverage;
  PlaneView<uint8_t> mask;
};
// The same differences over 3 x 3 smoothed copies of reference's four planes (as SmoothPlane3x3 smooths
// them), steered by reference itself, together with the green difference mask of the smoothed greens (as
// BuildGreenDifferenceMask makes it, every sample written). The smoothed planes are worked out a few rows
// at a time and never held whole. No output may be a plane of reference.
bool SmoothedColorDiffAndGreenMask(const CnrRecord& record, const ConstBayerPlanes& reference,
                                   const SmoothedDifferences& out, const CancelWord& cancel);
// Middle levels: the difference against the green average, moved toward the nearer green where the two
// greens disagree.
bool ColorDiffBlended(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel);
// The same together with the green difference mask of in's greens, as BuildGreenDifferenceMask makes it, in
// one pass over the rows.
bool ColorDiffBlendedAndGreenMask(const CnrRecord& record, const ConstBayerPlanes& in, View16 outGreen, View16 outR,
                                  View16 outB, PlaneView<uint8_t> mask, const CancelWord& cancel);
// Coarsest level: the differences against the green average.
bool ColorDiffSimple(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel);

// ---- Chroma path -------------------------------------------------------------------------------------
struct ChromaPlanes {
  ConstView16 green;  // the guide: the level's green average
  View16 rg, bg;      // filtered in place
  // Optional: weights 0..64 that lower the luma threshold and both chroma thresholds by w/64 (not read
  // by the radial form), and planes that receive the column pass's result.
  ConstView16 weightLuma = {}, weightChroma = {};
  View16 firstRg = {}, firstBg = {};
};
// Two-pass sigma filter of the colour differences, guided by the green average. Its window radii (record
// words read as unsigned) may be any up to kMostChromaRadius: a window of 2 x 16383 neighbours keeps its
// counts within 16 bits and its sums within 31. A record whose six gains are all 0 switches the filter off,
// and its radii are then not read. The pyramid refuses a record that the filter cannot take.
inline constexpr uint32_t kMostChromaRadius = 16383;
bool ChromaFilterTakes(const CnrRecord& record);
bool ReduceChromaNoise(const CnrRecord& record, const ChromaPlanes& planes, const RadialGain& radial,
                       const CancelWord& cancel);
// Marks the sites where the two greens step in opposite directions, in a bright enough area; every
// sample of the mask is written (0 on its outer rows and columns).
bool BuildGreenDifferenceMask(const CnrRecord& record, ConstView16 g1, ConstView16 g2, PlaneView<uint8_t> mask,
                              const CancelWord& cancel);
// Median of the 3 x 3 (threeByThree) or 5 x 5 window of src into the interior of dst.
bool MedianFilterPlane(ConstView16 src, View16 dst, bool threeByThree, const CancelWord& cancel);
// The same median of each plane in place: the samples within the window's reach of a border stay.
bool MedianFilterInPlace(std::span<const View16> planes, bool threeByThree, const CancelWord& cancel);

struct ChromaBlendPlanes {
  View16 a, b;        // the level's colour differences, rewritten
  ConstView16 green;  // green average
  PlaneView<const uint8_t> mask;
  ConstView16 coarseA, coarseB;  // the next coarser level's colour differences
};
// Pulls the colour differences toward the coarser level's, except across chroma and green edges.
bool BlendChromaWithCoarseLevel(const CnrRecord& record, const ChromaBlendPlanes& planes, const CancelWord& cancel);

// The two weight maps of extra set E from the level's planes: where a colour difference or the green
// level leaves its ramps, the chroma filter's thresholds are lowered.
bool BuildChromaWeightMapsE(const nrparams::ExtSetE& set, const ConstBayerPlanes& in, View16 weightLuma,
                            View16 weightChroma, const CancelWord& cancel);

// ---- Luminance path ----------------------------------------------------------------------------------
// The coarsest level: R, green and B filtered in place by separable sigma passes, then mixed.
bool ReduceLumaNoiseCoarsest(const nrparams::Ynr3Record& record, View16 r, View16 green, View16 b, View16 outLuma,
                             const RadialGain& radial, const CancelWord& cancel);

struct LumaLevelPlanes {
  View16 r, g1, g2, b;  // r, g1 and b receive the filtered R, green and B
  ConstView16 green;    // green average
  ConstView16 diffR;    // red difference (gates the blend)
  View16 outLuma;       // may be r: it is written after the filtered R has been mixed
  ConstView16 coarseLuma;
};
struct LumaLevelOptions {
  int32_t levelCount;  // 7: six-sample direction sums
  RadialGain radial;
};
// Middle levels: classify edge directions, filter along them, re-mix and blend with the coarser level.
bool ReduceLumaNoiseLevel(const nrparams::Ynr2Record& record, const LumaLevelPlanes& planes,
                          const LumaLevelOptions& options, const CancelWord& cancel);
// Full size: the same from the full-size record, then the restore and add-back passes; g2 ends holding
// the unfiltered luminance mix.
bool ReduceLumaNoiseFull(const nrparams::Ynr1Record& record, const LumaLevelPlanes& planes,
                         const LumaLevelOptions& options, const CancelWord& cancel);

// Twelve direction labels and an edge strength per sample (the luminance stages' internals, shown for
// their tests). The samples within four of a border are 0, and so is every sample where the record's
// three gains are 0. The smoothing writes every row of `out` but the first and the last.
void ClassifyEdgeDirections(const nrparams::Ynr2Record& record, ConstView16 tone, PlaneView<uint8_t> labels,
                            View16 strength, const LumaLevelOptions& options, const CancelWord& cancel);
void SmoothDirectionLabels(PlaneView<const uint8_t> labels, PlaneView<uint8_t> out, const CancelWord& cancel);
// The classification and both 3 x 3 smoothings after it in one pass: `labels` takes the smoothed labels
// (0 on the first and last rows) and `strength` the smoothed edge strength, as ClassifyEdgeDirections into
// planes of their own followed by SmoothDirectionLabels and SmoothPlane3x3 would leave them; the raw labels
// and strengths are held a few rows at a time in each thread's scratch. `strength` must not be `tone`.
void ClassifyAndSmoothEdgeDirections(const nrparams::Ynr2Record& record, ConstView16 tone, PlaneView<uint8_t> labels,
                                     View16 strength, const LumaLevelOptions& options, const CancelWord& cancel);
// The directional filter leaves dst's rows closer than this to the top or bottom as they were.
inline constexpr int kDirectionFilterReach = 4;
void FilterAlongDirections(const nrparams::Ynr2Record& record, int channel, ConstView16 src, View16 dst,
                           PlaneView<const uint8_t> labels, const RadialGain& radial, const CancelWord& cancel);
// R (channel 0) and B (channel 2) filtered in place as FilterAlongDirections would filter copies of them,
// in one pass of strips. `aside`, a plane of R's size, holds the rows at the strips' edges and the strips'
// results not yet written back meanwhile; its samples are left as they fall.
void FilterRedAndBlueInPlace(const nrparams::Ynr2Record& record, View16 r, View16 b, View16 aside,
                             PlaneView<const uint8_t> labels, const RadialGain& radial, const CancelWord& cancel);
// The full size's closing passes over each blended sample v, in turn: the restore moves v toward the
// unfiltered luminance by the weight its curve gives at v (the entry >> 3, held to 0..1024), and the
// add-back gives v the unfiltered luminance's detail against its 3 x 3 smoothing (as SmoothPlane3x3 forms
// it), times the add-back curve's entry at v >> 6, over 128, held to 0..32767.
struct ClosingCurve {
  bool on = false;
  Curve table{};
  int32_t offset = 0, indexShift = 0;
};
struct LumaClosing {
  ConstView16 luma;  // the unfiltered luminance, which the blend does not write
  ClosingCurve restore, addBack;
};
struct LumaBlendPlanes {
  // The re-mixed luminance, formed a stretch of a row at a time as the blend reads it (as MixLuma forms
  // it) and never held whole; `out` may be one of its planes.
  LumaMixInputs remix;
  ConstView16 strength, diffR;
  View16 out;
  ConstView16 coarse;
  // The full size's closing passes, run on each sample before it is written; only with a coarser level.
  const LumaClosing* closing = nullptr;
};
void BlendLumaWithCoarseLevel(const nrparams::Ynr2Record& record, const LumaBlendPlanes& planes,
                              const CancelWord& cancel);
// The weighted mix (wR R + wG G + wB B) / 256, capped at 32767.
void MixLuma(const int32_t weights[3], ConstView16 r, ConstView16 g, ConstView16 b, View16 out,
             const CancelWord& cancel);
// The mix of `in` and its tone curve in one pass: tone = the curve's entry at mix - offset, held to
// 0..16383; the mix itself (as MixLuma forms it) is written to `mix` only where that is not empty.
struct LumaToneOutputs {
  View16 mix;  // may be empty
  View16 tone;
};
void MixLumaAndTone(const LumaMixInputs& in, const LumaToneOutputs& out, int32_t offset, const CancelWord& cancel);

// ---- Output ------------------------------------------------------------------------------------------
// Fades the chroma of bright pixels (luminance and differences in place), for the cameras that need it.
void AttenuateHighlightChroma(View16 luma, View16 a, View16 b, int32_t offset, int32_t setupLevel,
                              const CancelWord& cancel);
// The index offset of the fading curve, by the camera's rule and the ISO speed.
int32_t SelectHighlightChromaOffset(HighlightChromaOffset rule, int32_t isoSpeed);

// Replaces out's block by a cleared one of w x h pixels of four 16-bit channels (blue, green, red,
// luminance), eight bytes a pixel.
void AllocateBgryImage(size_t w, size_t h, RgbImageBuffer* out);

enum class OutputSmoothing { kLumaAlongRow, kAllAlongRow, kThreeByThree };
OutputSmoothing OutputSmoothingOf(RowSmoothing rowSmoothing, bool smoothedOutput);
// Blue, green, red and luminance per pixel, black subtracted, into a new block of `out`.
void ConvertToBgryImage(ConstView16 luma, ConstView16 a, ConstView16 b, OutputSmoothing smoothing, int32_t setupLevel,
                        RgbImageBuffer* out, const CancelWord& cancel);

}  // namespace xel::rawnr
