// Forms of the level stages that no level runs: a halving of one channel of an interleaved image, a 2x
// enlargement, a halving after a 3 x 3 smoothing, the output conversion without smoothing and its
// three-channel rows, the subtraction of a scaled plane at alternate sites, and three further ways of
// choosing the colour differences.
#pragma once

#include <cstdint>

#include "core/rgb_image.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {

// ---- Halving and enlargement -------------------------------------------------------------------------
// src holds three interleaved channels (3 samples a pixel); each dst sample is the 3 x 3 binomial average
// (truncated toward zero) of the first channel around pixel (2x + 1, 2y + 1). There is no edge rule: src
// must have 2 dst.height() + 1 rows of 2 dst.width() + 1 pixels.
void DownscaleInterleavedChannel(ConstView16 src, View16 dst);
// dst is twice src's size: the source samples at even positions, halves (a + b) / 2 between them; the
// last column and the last row are repeated.
void UpscalePlane2x(ConstView16 src, View16 dst);
// SmoothPlane3x3 into a scratch plane of src's size, then DownscalePlane2x of it.
void DownscalePlane2xSmoothed(ConstView16 src, View16 dst);

// ---- Output ------------------------------------------------------------------------------------------
// ConvertToBgryImage with no smoothing at all: every pixel from its own samples.
void ConvertToBgryImagePlain(ConstView16 luma, ConstView16 a, ConstView16 b, int32_t blackLevel, RgbImageBuffer* out,
                             const CancelWord& cancel);
// Rows [firstRow, endRow) as blue, green and red alone, three 16-bit samples a pixel from the row start
// (out.pixels + y x out.stride), no luminance; each pixel from its own samples.
void ConvertToBgrRows(ConstView16 luma, ConstView16 a, ConstView16 b, int32_t blackLevel, const RgbImageBuffer& out,
                      int firstRow, int endRow);

// ---- Extra planes ------------------------------------------------------------------------------------
// For every pair of rows and every odd column x: p(2y, x) -= (q(2y, x) k1) >> 5 and p(2y + 1, x - 1) -=
// (q(2y, x - 1) k2) >> 5, neither below 0. Nothing when k1 and k2 are both 0.
void SubtractScaledPlaneSites(int32_t k1, int32_t k2, View16 p, ConstView16 q, const CancelWord& cancel);

// ---- Colour differences ------------------------------------------------------------------------------
// The mismatch weight of ColorDiffBlended, from a caller's record. The built-in record is the default.
struct ColorDiffControl {
  int32_t weightOffset = 20;  // subtracted from the normalised mismatch
  int32_t weightGain = 15;
  int32_t weightShiftSelector = 2;    // the weight product is shifted right by 3 - this
  int32_t levelShift = 4;             // of the larger green
  int32_t halvedDifferenceShift = 2;  // the green mismatch is shifted right by twice this
  int32_t fixedWeight = 0;            // 0..256, taken instead when fixedWeightOn is non-zero
  int32_t fixedWeightOn = 0;
};
void ColorDiffBlendedEx(const ConstBayerPlanes& in, const ColorDiffControl& control, View16 outGreen, View16 outR,
                        View16 outB, const CancelWord& cancel);

// ColorDiffByDirection with the pairs the other way round (a negative direction pairs R with G2), and
// where they are not nearer than the green average: R - E and B - E where both colours' differences
// against E and against the other pairing have opposite signs, else the other pairing where it is nearer
// than E, else the nearer green.
bool ColorDiffBySign(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions, View16 outR,
                     View16 outB, const CancelWord& cancel);

// Steering of ColorDiffControlled, fifteen words in this order. Three tests, in order, choose the
// differences; when none passes, the nearer-green rule of ColorDiffByDirection applies. A test passes when
// forced, else fails when blocked, else gives its outcome, inverted when asked.
struct ColorDiffTest {
  int32_t force = 0, block = 0, invert = 0;
};
struct ColorDiffSteering {
  ColorDiffTest primary;    // the primary pair nearer than the green average: take it
  ColorDiffTest opposite;   // both colours differ in sign against E and in the secondary pair: take R - E, B - E
  ColorDiffTest secondary;  // the secondary pair nearer than the green average: take it
  // The primary pair is (R - G2, B - G1) when g2First is 1; else (R - G1, B - G2) when g1First is 1 or
  // the sign bit of direction + directionOffset equals directionSign; else (R - G2, B - G1) again. The
  // secondary pair is the other one.
  int32_t g2First = 0;
  int32_t g1First = 0;
  int32_t directionSign = 0;
  int32_t scale = 32;  // of the stored results, in 1/32
  int32_t directionOffset = 0;
  // 0: scale where both colours' primary and secondary differences differ in sign; 2: always; 3: scale
  // the departure from colour - E; any other: keep the results.
  int32_t scaleMode = 1;
};
bool ColorDiffControlled(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions,
                         const ColorDiffSteering& steering, View16 outR, View16 outB, const CancelWord& cancel);

}  // namespace xel::rawnr
