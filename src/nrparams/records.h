// The noise-reduction parameter records that cross the interface to the model-parameter module: the
// full-resolution luminance record, the middle-level luminance record, the coarsest-level luminance
// record and the extra sets. Every field is a little-endian signed 32-bit word at a fixed offset; the
// module fills the same layouts, so sizes and offsets are asserted. The chroma record at the end shares
// ValueShift and the word accessors; its curves store knees before slopes.
//
// A gain is a ValueShift pair: a mantissa word and a shift word elsewhere in the record; a reader scales
// by (x * mantissa) >> (12 - shift), so the pair stands for mantissa * 2^shift / 4096.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace xel::nrparams {

// A 1024-entry curve over the pixel level and how a pixel finds its entry:
// index = clamp((pixel - offset) >> (indexShift + 1), 0, 1023). The standard curve has segments from
// entries 0, 64, 128, 256 and 512, entry i being knot[k] + slope[k] * (i - start) / D with D = 16, 32, 32,
// 32, 64; the edge curve has segments from 0, 200, 400, 600 and 800 with D = 32.
struct CurveBlock {
  int32_t window;      // neighbour pattern of a smoothing pass
  int32_t offset;      // level subtracted before the look-up
  int32_t indexShift;  // look-up index shift
  int32_t gainShift;   // shift of the block's gain mantissa (which lies outside the block)
  int32_t slope[5];
  int32_t knot[5];
};
static_assert(sizeof(CurveBlock) == 56 && offsetof(CurveBlock, slope) == 16 && offsetof(CurveBlock, knot) == 36);

// The 18 words of the extra set F of one level (filled only by the built-in extra sets).
struct ExtSetF {
  int32_t word[18];
};
static_assert(sizeof(ExtSetF) == 72);

// The 25 words of the extra set E of one level.
struct ExtSetE {
  int32_t mode;  // non-zero swaps the two inputs and inverts both weight maps
  int32_t reserved1;
  int32_t differenceShift;  // signed shift of both difference planes
  int32_t inputShiftCode[2];
  int32_t outputShiftCode[2];
  int32_t shapingEnable[2];
  int32_t directRamp[4];    // offset and slope code of the two direct ramps
  int32_t invertedRamp[4];  // offset and slope code of the two inverted ramps
  int32_t strength[2];      // strengths of the two weight maps; the words that follow the ISO step
  int32_t reserved19;
  int32_t averageShift;
  int32_t averageRamp[2];
  int32_t invertedAverageRamp[2];
};
static_assert(sizeof(ExtSetE) == 100 && offsetof(ExtSetE, strength) == 68);

// The colour-interpolation words of the full-resolution record.
struct ColourInterpolation {
  int32_t select0;
  int32_t select1;
  int32_t p2;
  int32_t strength;  // in 1/8; -1 reverses the correction
  int32_t gain;      // in 1/16
  int32_t core;
  int32_t slope;
  int32_t slopeOffset;
  int32_t clip;
};
static_assert(sizeof(ColourInterpolation) == 36);

// The full-resolution luminance record (972 bytes), the extra set F behind it and the tail of a table
// row: every buffer that receives one is this whole zeroed 1056-byte type.
struct Ynr1Record {
  CurveBlock planeR, planeG1, planeG2, planeB;  // directional smoothing passes
  CurveBlock edge;                              // noise threshold of the direction analysis (edge curve)
  int32_t reserved280;
  int32_t edgeScale;                     // in 1/32
  CurveBlock blend[4];                   // coarse-level blend weight curve (blend[1] is read)
  int32_t gainR, gainG1, gainG2, gainB;  // R and B as delivered are percentages of G1
  int32_t edgeGain;
  int32_t reserved532, reserved536, reserved540;
  int32_t mixR, mixG1, mixG2, mixB;  // luminance mix in 1/256; G takes mixG1 + mixG2
  int32_t reserved560, reserved564;
  int32_t blendFeatureGain[4];
  int32_t blendGain[4];
  int32_t blendFeatureShift;
  int32_t blendMode;
  int32_t lutOffset;  // the setup level of the record
  CurveBlock weight;  // mix of a second plane into the result
  int32_t weightGain;
  int32_t detailGain;
  CurveBlock detail;
  CurveBlock aux1, aux2;
  int32_t reserved844[6];
  int32_t reserved868;
  ColourInterpolation ci;
  int32_t developGain;
  CurveBlock develop;
  int32_t extEnable;  // extra set F present
  ExtSetF extF;
  int32_t rowTail[3];  // never read
};
static_assert(std::is_trivially_copyable_v<Ynr1Record> && sizeof(Ynr1Record) == 1056);
static_assert(offsetof(Ynr1Record, edge) == 224 && offsetof(Ynr1Record, blend) == 288 &&
              offsetof(Ynr1Record, gainR) == 512 && offsetof(Ynr1Record, mixR) == 544 &&
              offsetof(Ynr1Record, blendFeatureGain) == 568 && offsetof(Ynr1Record, blendGain) == 584 &&
              offsetof(Ynr1Record, lutOffset) == 608 && offsetof(Ynr1Record, weight) == 612 &&
              offsetof(Ynr1Record, weightGain) == 668 && offsetof(Ynr1Record, detail) == 676 &&
              offsetof(Ynr1Record, aux1) == 732 && offsetof(Ynr1Record, reserved844) == 844 &&
              offsetof(Ynr1Record, ci) == 872 && offsetof(Ynr1Record, developGain) == 908 &&
              offsetof(Ynr1Record, extEnable) == 968 && offsetof(Ynr1Record, extF) == 972 &&
              offsetof(Ynr1Record, rowTail) == 1044);
inline constexpr size_t kYnr1FilledBytes = offsetof(Ynr1Record, rowTail);  // what a fill writes

// The middle-level luminance record (levels 8, 4 and 2); its first 118 words are also the level block
// that the full-resolution stage builds from a Ynr1Record.
struct Ynr2Record {
  CurveBlock curveR, curveG, curveB;  // plane smoothing thresholds
  CurveBlock direction;               // edge-direction threshold (edge curve)
  int32_t reserved56;
  int32_t directionWeight;      // in 1/32
  CurveBlock blend;             // final blend weight
  int32_t gainR, gainG, gainB;  // R and B as delivered are percentages of G
  int32_t directionGain;
  int32_t blendIndexScale;
  int32_t blendGain;
  int32_t reserved78;
  int32_t blendPreShift;
  int32_t blendIndexMode;
  int32_t toneOffset;  // the setup level
  int32_t reserved82;
  int32_t lumaWeight[3];  // in 1/256
  CurveBlock aux1, aux2;  // carried; their offsets receive the setup level
  int32_t reserved114, reserved115, reserved116;
  int32_t extEnable;  // extra set F present
  ExtSetF extF;
};
static_assert(std::is_trivially_copyable_v<Ynr2Record> && sizeof(Ynr2Record) == 544);
static_assert(offsetof(Ynr2Record, direction) == 168 && offsetof(Ynr2Record, blend) == 232 &&
              offsetof(Ynr2Record, gainR) == 288 && offsetof(Ynr2Record, blendGain) == 308 &&
              offsetof(Ynr2Record, toneOffset) == 324 && offsetof(Ynr2Record, lumaWeight) == 332 &&
              offsetof(Ynr2Record, aux1) == 344 && offsetof(Ynr2Record, aux2) == 400 &&
              offsetof(Ynr2Record, extEnable) == 468 && offsetof(Ynr2Record, extF) == 472);

// The coarsest-level luminance record: a vertical and a horizontal sigma pass per plane, then a mix.
// As a table holds it, only vg.gain is a mantissa: vr, vb and hg are percentages of it, hr and hb
// percentages of vg * hg / 100; the white-balance step turns them into mantissas.
struct Ynr3Record {
  CurveBlock vr, vg, vb, hr, hg, hb;
  int32_t gainHR, gainHG, gainHB, gainVR, gainVG, gainVB;
  int32_t mixR, mixG, mixB;  // in 1/256
  int32_t reserved93, reserved94, reserved95;
};
static_assert(std::is_trivially_copyable_v<Ynr3Record> && sizeof(Ynr3Record) == 384);
static_assert(offsetof(Ynr3Record, hr) == 168 && offsetof(Ynr3Record, gainHR) == 336 &&
              offsetof(Ynr3Record, gainVR) == 348 && offsetof(Ynr3Record, mixR) == 360 &&
              offsetof(Ynr3Record, reserved94) == 376);
inline constexpr size_t kYnr3FilledBytes = offsetof(Ynr3Record, reserved94);  // what a fill writes

// A chroma curve: the value at the first entry of each of five segments, then each segment's rise.
struct KneeCurve {
  int32_t knee[5];
  int32_t slope[5];
};
static_assert(sizeof(KneeCurve) == 40);

// A noise threshold of the detail blend (mantissa, with its shift word elsewhere) and two carried words.
struct DetailThreshold {
  int32_t value;
  int32_t spare[2];  // carried, never read; 0 or -1
};

// The chroma record of one pyramid level (520 bytes): pre-smoothing of the four Bayer planes, the chroma
// sigma filter over R - G and B - G guided by G, the green-split map and the detail-dependent blend with
// the coarser level. Built-in tables hold the strengths of the sigma filter as percentages of the base
// strength verticalStrength[1]; the white-balance step turns them into mantissas. A threshold pair scales
// a curve entry by v * 2^(s - 12); a weight gain pair scales its measure by v * 2^(s - 4), and a shift of
// 0 (or above 4) makes that weight fixed.
struct CnrRecord {
  int32_t preSmoothOn;       // levels 16 and 1: 3 x 3 binomial smoothing of the Bayer planes first
  int32_t guideCurveOffset;  // the setup level, subtracted before the guide index is formed
  int32_t guideCurveIndexShift;
  int32_t colourCurveOffset;  // the setup level, for the colour index
  int32_t colourCurveIndexShift;
  KneeCurve guideCurve;   // green threshold over the green level
  KneeCurve colourCurve;  // R - G and B - G thresholds over the green level
  int32_t horizontalRadius;
  int32_t verticalRadius;
  int32_t horizontalStrength[3];  // R - G, G, B - G threshold factors
  int32_t horizontalShift[3];
  int32_t horizontalReserved[6];
  int32_t horizontalReplaceRejected;  // a rejected neighbour counts with the centre's values
  int32_t horizontalRawCentre;        // compare with the raw centre instead of a 1-2-1 smoothed one
  int32_t verticalStrength[3];        // [1] is the base strength of the level; 0 turns the filter off
  int32_t verticalShift[3];
  int32_t verticalReserved[6];
  int32_t verticalReplaceRejected;
  int32_t verticalRawCentre;
  KneeCurve greenSplitCurve;    // over the mean of G1 and G2, 16384 entries
  int32_t greenSplitCurveGain;  // in 1/128
  int32_t greenSplitCountLimit;
  int32_t greenSplitLevelLimit;
  int32_t gradientCurveIndexOffset;
  int32_t gradientCurveIndexShift;
  KneeCurve gradientCurve;
  int32_t gradientCurveGain;  // in 1/256
  int32_t gradientReserved;
  int32_t gradientWeightGain;
  int32_t gradientWeightShift;
  int32_t gradientWeightOff;
  int32_t detailReserved[3];
  int32_t rgDetailGain[2];  // R - G: directional gradient, Laplacian
  int32_t rgDetailShift[2];
  int32_t detailReservedB[2];
  int32_t bgDetailGain[2];  // B - G: directional gradient, Laplacian
  int32_t bgDetailShift[2];
  int32_t detailCurveIndexShift;
  int32_t detailCurveOffset;  // the setup level, for the detail index
  KneeCurve detailCurve;
  int32_t detailThresholdShift[4];  // of detailThreshold[0..3]
  int32_t detailIgnoreRG;
  int32_t detailIgnoreBG;
  int32_t detailReservedC;
  DetailThreshold detailThreshold[4];  // R - G gradient, R - G Laplacian, B - G gradient, B - G Laplacian
  int32_t extSetEFlag;                 // 0 as delivered; set by the middle levels that fetch the extra set E
};
static_assert(std::is_trivially_copyable_v<CnrRecord> && sizeof(CnrRecord) == 520);
static_assert(offsetof(CnrRecord, guideCurveOffset) == 4 && offsetof(CnrRecord, colourCurveOffset) == 12 &&
              offsetof(CnrRecord, guideCurve) == 20 && offsetof(CnrRecord, colourCurve) == 60 &&
              offsetof(CnrRecord, horizontalRadius) == 100 && offsetof(CnrRecord, horizontalStrength) == 108 &&
              offsetof(CnrRecord, horizontalShift) == 120 && offsetof(CnrRecord, horizontalReplaceRejected) == 156 &&
              offsetof(CnrRecord, verticalStrength) == 164 && offsetof(CnrRecord, verticalShift) == 176 &&
              offsetof(CnrRecord, verticalReplaceRejected) == 212 && offsetof(CnrRecord, greenSplitCurve) == 220 &&
              offsetof(CnrRecord, greenSplitCurveGain) == 260 && offsetof(CnrRecord, gradientCurveIndexOffset) == 272 &&
              offsetof(CnrRecord, gradientCurve) == 280 && offsetof(CnrRecord, gradientCurveGain) == 320 &&
              offsetof(CnrRecord, gradientWeightGain) == 328 && offsetof(CnrRecord, gradientWeightOff) == 336 &&
              offsetof(CnrRecord, rgDetailGain) == 352 && offsetof(CnrRecord, rgDetailShift) == 360 &&
              offsetof(CnrRecord, bgDetailGain) == 376 && offsetof(CnrRecord, bgDetailShift) == 384 &&
              offsetof(CnrRecord, detailCurveIndexShift) == 392 && offsetof(CnrRecord, detailCurveOffset) == 396 &&
              offsetof(CnrRecord, detailCurve) == 400 && offsetof(CnrRecord, detailThresholdShift) == 440 &&
              offsetof(CnrRecord, detailIgnoreRG) == 456 && offsetof(CnrRecord, detailThreshold) == 468 &&
              offsetof(CnrRecord, detailThreshold[1]) == 480 && offsetof(CnrRecord, detailThreshold[3]) == 504 &&
              offsetof(CnrRecord, extSetEFlag) == 516);

// One gain of a record: byte offsets of its mantissa and of its shift word.
struct ValueShift {
  uint16_t value;
  uint16_t shift;
};

// Word access by byte offset, for the routines that every family shares (blend, white balance).
inline int32_t WordAt(const void* record, size_t offset) {
  int32_t w;
  std::memcpy(&w, static_cast<const unsigned char*>(record) + offset, sizeof(w));
  return w;
}
inline void SetWordAt(void* record, size_t offset, int32_t w) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &w, sizeof(w));
}

}  // namespace xel::nrparams
