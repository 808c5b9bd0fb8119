// The chroma parameter record of one pyramid level (520 bytes), as the model-parameter module and the
// built-in chroma tables fill it. Every field is a little-endian 32-bit word at a fixed offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xel::rawnr {

// Threshold gains of one pass of the chroma sigma filter: threshold = (curve * gain) >> (12 - shift).
struct SigmaPassGains {
  int32_t gainRg, gainLuma, gainBg;
  int32_t shiftRg, shiftLuma, shiftBg;
};

// Gains and shift selectors (0..4, 0 = off) of the two edge weights of one colour difference.
struct EdgeWeightGains {
  int32_t gradientGain, laplacianGain;
  int32_t gradientShift, laplacianShift;
};

struct CnrRecord {
  int32_t preSmooth;  // non-zero: the finest and coarsest levels smooth their planes 3 x 3 first
  // Chroma sigma filter.
  int32_t lumaIndexOffset;
  int32_t lumaIndexShift;  // minus 1
  int32_t chromaIndexOffset;
  int32_t chromaIndexShift;  // minus 1
  int32_t lumaBase[5], lumaSlope[5];
  int32_t chromaBase[5], chromaSlope[5];
  uint32_t rowRadius, columnRadius;
  SigmaPassGains row;
  int32_t reserved132[6];
  int32_t rowCountRejected;   // a rejected neighbour counts as the site's own value
  int32_t rowPlainReference;  // 0: the reference values are smoothed 1-2-1 along the pass
  SigmaPassGains column;
  int32_t reserved188[6];
  int32_t columnCountRejected;
  int32_t columnPlainReference;
  // Green difference mask.
  int32_t mismatchBase[5], mismatchSlope[5];
  int32_t mismatchScale;  // in 1/128
  int32_t mismatchCountLimit;
  int32_t mismatchLevelLimit;
  // Blend with the coarser level.
  int32_t greenIndexOffset;
  int32_t greenIndexShift;  // minus 1
  int32_t greenBase[5], greenSlope[5];
  int32_t greenThresholdScale;  // in 1/256
  int32_t reserved324;
  int32_t greenGain;
  int32_t greenGainShift;  // 0..4, 0 = off
  int32_t greenWeightOff;  // 1 = off
  int32_t reserved340[3];
  EdgeWeightGains edgeA;  // red difference
  int32_t reserved368[2];
  EdgeWeightGains edgeB;    // blue difference
  int32_t blendIndexShift;  // minus 1
  int32_t blendIndexOffset;
  int32_t blendBase[5], blendSlope[5];
  int32_t gradientThresholdShiftA, laplacianThresholdShiftA;  // 0..12
  int32_t gradientThresholdShiftB, laplacianThresholdShiftB;
  int32_t keepFineA, keepFineB;
  int32_t reserved464;
  int32_t gradientThresholdScaleA;
  int32_t reserved472[2];
  int32_t laplacianThresholdScaleA;
  int32_t reserved484[2];
  int32_t gradientThresholdScaleB;
  int32_t reserved496[2];
  int32_t laplacianThresholdScaleB;
  int32_t reserved508[2];
  uint32_t extEnable;  // extra set E present (extended middle levels)
};
static_assert(sizeof(CnrRecord) == 520);
static_assert(offsetof(CnrRecord, rowRadius) == 100 && offsetof(CnrRecord, row) == 108 &&
              offsetof(CnrRecord, rowCountRejected) == 156 && offsetof(CnrRecord, column) == 164 &&
              offsetof(CnrRecord, columnCountRejected) == 212 && offsetof(CnrRecord, mismatchBase) == 220 &&
              offsetof(CnrRecord, mismatchScale) == 260 && offsetof(CnrRecord, greenIndexOffset) == 272 &&
              offsetof(CnrRecord, greenThresholdScale) == 320 && offsetof(CnrRecord, greenGain) == 328 &&
              offsetof(CnrRecord, greenWeightOff) == 336 && offsetof(CnrRecord, edgeA) == 352 &&
              offsetof(CnrRecord, edgeB) == 376 && offsetof(CnrRecord, blendIndexShift) == 392 &&
              offsetof(CnrRecord, blendBase) == 400 && offsetof(CnrRecord, gradientThresholdShiftA) == 440 &&
              offsetof(CnrRecord, keepFineA) == 456 && offsetof(CnrRecord, gradientThresholdScaleA) == 468 &&
              offsetof(CnrRecord, laplacianThresholdScaleA) == 480 &&
              offsetof(CnrRecord, gradientThresholdScaleB) == 492 &&
              offsetof(CnrRecord, laplacianThresholdScaleB) == 504 && offsetof(CnrRecord, extEnable) == 516);

}  // namespace xel::rawnr
