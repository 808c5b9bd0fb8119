// The host's two rendering records, as the kernels see them. Their layout is fixed by the hosts that
// build them: every field the library reads is pinned here.
#pragma once

#include <cstddef>

#include "xel/render.h"

namespace xel::render {

using RenderContext = XelRenderContext;
using RenderParams = XelRenderParams;

// What entry 1 uses when the context has no parameter record: the first matrix element 1.0, all else 0.
const RenderParams& DefaultRenderParams();

// These units lie inside the parameter record, so a change in the size of one moves every field
// after it. The offsets below agree with the sizes: lumaIndex at 1032 plus 40 bytes is chromaLimit
// at 1072, plus 260 is chromaScale at 1332, plus 52 is diffWeight at 1384.
static_assert(sizeof(XelHueGainUnit) == 141 * 4 && sizeof(XelChromaLimitUnit) == 65 * 4 &&
              sizeof(XelChromaScaleUnit) == 13 * 4 && sizeof(XelLumaIndexUnit) == 10 * 4 &&
              sizeof(XelDetailCurve) == 11 * 4);
// Offsets within a unit are written as word index times 4. Each pin fixes the total size of what
// lies before it: curveSlope1 to curveOffset1 is 24 words, and so is curveOffset1 to hueOffset.
// The unit starts at byte 456 of the parameters, so minFloor is at 456 + 244 = 700.
static_assert(offsetof(XelHueGainUnit, lumaGainInverted) == 48 * 4 && offsetof(XelHueGainUnit, minFloor) == 61 * 4 &&
              offsetof(XelHueGainUnit, curveKnot1) == 63 * 4 && offsetof(XelHueGainUnit, curveSlope1) == 81 * 4 &&
              offsetof(XelHueGainUnit, curveOffset1) == 105 * 4 && offsetof(XelHueGainUnit, hueOffset) == 129 * 4 &&
              offsetof(XelHueGainUnit, channelOffset) == 131 * 4 &&
              offsetof(XelHueGainUnit, channelWeightC2) == 138 * 4);
// The unit starts at byte 1072 of the parameters, which puts limit at 1072 + 84 = 1156 and combine
// at 1072 + 180 = 1252. The 20 words from combine on run to 1332, where chromaScale begins.
static_assert(offsetof(XelChromaLimitUnit, levelRule) == 3 * 4 && offsetof(XelChromaLimitUnit, limit) == 21 * 4 &&
              offsetof(XelChromaLimitUnit, combine) == 45 * 4);

// Six matrices of 72 bytes, the size of nine doubles, and the 24-byte lumaRow after the second
// fill the first 456 bytes. hueGain then ends at 456 + 564 = 1020, and lumaMix begins at 1024, a
// multiple of 8. The two detail curves take 44 bytes each, from 1432 to 1476 and on to pqOutput at
// 1520.
static_assert(offsetof(RenderParams, matRgbToYcc1) == 72 && offsetof(RenderParams, lumaRow) == 144 &&
              offsetof(RenderParams, matYccToRgb2) == 168 && offsetof(RenderParams, matRgbToYcc2) == 240 &&
              offsetof(RenderParams, matSecond) == 312 && offsetof(RenderParams, matRgbMix) == 384 &&
              offsetof(RenderParams, hueGain) == 456 && offsetof(RenderParams, lumaMix) == 1024 &&
              offsetof(RenderParams, lumaIndex) == 1032 && offsetof(RenderParams, chromaLimit) == 1072 &&
              offsetof(RenderParams, chromaScale) == 1332 && offsetof(RenderParams, diffWeight) == 1384 &&
              offsetof(RenderParams, diffDivisor) == 1396 && offsetof(RenderParams, detailGainScale) == 1404 &&
              offsetof(RenderParams, detailShift) == 1408 && offsetof(RenderParams, detailAmount) == 1420 &&
              offsetof(RenderParams, detailCurvePos) == 1432 && offsetof(RenderParams, detailCurveNeg) == 1476 &&
              offsetof(RenderParams, pqOutput) == 1520 && offsetof(RenderParams, testPoint) == 1524 &&
              offsetof(RenderParams, peakLuminance) == 1536 && offsetof(RenderParams, blackLevel) == 1544 &&
              offsetof(RenderParams, whiteLevel) == 1548 && offsetof(RenderParams, linearOut1) == 1564 &&
              offsetof(RenderParams, linearOut2) == 1568 && sizeof(RenderParams) == 1576);

// The three assertions on the context follow one another through a single record: chromaCurveMode
// at 412 is directly followed by outLimit at 416. The entry checks depend on these places.
// codeLimit and scaleDen are tested before any row is rendered, and satTableNeg is compared with
// satTableMark to decide whether a separate negative table is required.
static_assert(offsetof(RenderContext, codeLimit) == 4 && offsetof(RenderContext, scaleDen) == 12 &&
              offsetof(RenderContext, lumaReduceEnable) == 44 && offsetof(RenderContext, satMeasureMode) == 52 &&
              offsetof(RenderContext, offsetEnable) == 60 && offsetof(RenderContext, kC2r) == 64 &&
              offsetof(RenderContext, kC2b) == 72 && offsetof(RenderContext, kC1r) == 96 &&
              offsetof(RenderContext, kC1b) == 104 && offsetof(RenderContext, kYr) == 112 &&
              offsetof(RenderContext, skewA) == 124 && offsetof(RenderContext, skewD) == 136 &&
              offsetof(RenderContext, gainC1Pos) == 140 && offsetof(RenderContext, gainC2Neg) == 152 &&
              offsetof(RenderContext, satWeightR) == 156 && offsetof(RenderContext, offsetR) == 180 &&
              offsetof(RenderContext, gainPlaneEnable) == 192 && offsetof(RenderContext, levelPercent) == 200 &&
              offsetof(RenderContext, satTableMark) == 208 && offsetof(RenderContext, satTableNeg) == 224 &&
              offsetof(RenderContext, chromaMagGain) == 240 && offsetof(RenderContext, chromaCurve2048) == 280 &&
              offsetof(RenderContext, baseToneTable) == 304 && offsetof(RenderContext, chromaCurve65536) == 320 &&
              offsetof(RenderContext, channelScaleEnable) == 392 && offsetof(RenderContext, chromaCurveMode) == 412);
// The channel words are not in R, G, B order: mulB at 496 comes before mulG at 500, and divB
// before divG, so reach them by name and not by stepping from mulR. Each divisor lies 20 bytes
// after its multiplier. The order of stride and plane varies too: lumaAddStride precedes its
// plane, gainStride follows its own. From out0 to out2 is 16 bytes, room for one more pointer
// between them.
static_assert(offsetof(RenderContext, outLimit) == 416 && offsetof(RenderContext, matrixLimitR) == 424 &&
              offsetof(RenderContext, levelLimitR) == 448 && offsetof(RenderContext, levelMultiplier) == 472 &&
              offsetof(RenderContext, inputLimit) == 480 && offsetof(RenderContext, mulR) == 484 &&
              offsetof(RenderContext, mulB) == 496 && offsetof(RenderContext, mulG) == 500 &&
              offsetof(RenderContext, divR) == 504 && offsetof(RenderContext, divB) == 516 &&
              offsetof(RenderContext, divG) == 520 && offsetof(RenderContext, scaledLimit) == 528 &&
              offsetof(RenderContext, chromaCap) == 544 && offsetof(RenderContext, satTableBySat) == 568 &&
              offsetof(RenderContext, satTablePos) == 584 && offsetof(RenderContext, satTableGb) == 592 &&
              offsetof(RenderContext, inStride) == 616 && offsetof(RenderContext, lumaStride) == 624 &&
              offsetof(RenderContext, inR) == 632 && offsetof(RenderContext, inLuma) == 656 &&
              offsetof(RenderContext, lumaAddStride) == 664 && offsetof(RenderContext, lumaAddPlane) == 672 &&
              offsetof(RenderContext, gainPlane) == 680 && offsetof(RenderContext, gainStride) == 688 &&
              offsetof(RenderContext, out0) == 696 && offsetof(RenderContext, out2) == 712 &&
              offsetof(RenderContext, lumaReduceTab1) == 720 && offsetof(RenderContext, lumaReduceThr1) == 736 &&
              offsetof(RenderContext, lumaReduceThr2) == 740);
// From toneTableA at 1056 to fixedPointKernel at 1152 are 96 bytes, exactly twelve 8-byte pointers
// without a gap, so this layout needs a 64-bit build. Adding a pointer anywhere in that run would
// make the kernels read each later table or plane from its neighbour's place. The total of 1160 is
// a multiple of 8, as the alignment of the pointers demands.
static_assert(offsetof(RenderContext, pitchNum) == 832 && offsetof(RenderContext, centreX1) == 848 &&
              offsetof(RenderContext, centreY2) == 872 && offsetof(RenderContext, falloffMix) == 880 &&
              offsetof(RenderContext, falloffGainTable) == 888 && offsetof(RenderContext, params) == 1032 &&
              offsetof(RenderContext, toneTableA) == 1056 && offsetof(RenderContext, toneTableC) == 1072 &&
              offsetof(RenderContext, diffTablePos) == 1080 && offsetof(RenderContext, diffTableNeg) == 1088 &&
              offsetof(RenderContext, mid0) == 1096 && offsetof(RenderContext, mid2) == 1112 &&
              offsetof(RenderContext, diffPlane) == 1120 && offsetof(RenderContext, decodeTable) == 1128 &&
              offsetof(RenderContext, encodeTable) == 1136 && offsetof(RenderContext, hdrBlock) == 1144 &&
              offsetof(RenderContext, fixedPointKernel) == 1152 && sizeof(RenderContext) == 1160);

}  // namespace xel::render
