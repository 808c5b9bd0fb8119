/*
 * The records of the two row renderers that XelCSGetFunctionList hands out. Valid C99 and C++.
 *
 * The host builds one XelRenderContext per image and, for most roads, one XelRenderParams. Entry 2
 * (renderYcc) puts a separately processed luminance plane back under the colour of the input RGB and
 * writes the intermediate planes mid0..mid2 (and diffPlane); entry 1 (renderRgb) renders the input RGB
 * together with those intermediate planes into out0..out2. A host that uses both calls entry 2 first.
 *
 * Strides are in bytes and signed. The library reads every field below and nothing in the reserved gaps;
 * it writes only the output planes. docs/host-guide.md describes a neutral context.
 */
#ifndef XEL_RENDER_H
#define XEL_RENDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Parameter units (32-bit words) --------------------------------------------------------------- */

/* Hue-sector chroma gain; every array holds one word per hue sector (six sectors of 64 steps). */
typedef struct XelHueGainUnit {
  int32_t lumaKnot1[6], lumaKnot2[6];                  /* on the darkest channel / 16 */
  int32_t lumaSlope1[6], lumaSlope2[6], lumaSlope3[6]; /* /8 */
  int32_t lumaOffset1[6], lumaOffset2[6], lumaOffset3[6];
  int32_t lumaGainInverted;                                               /* 1: 1024 - gain */
  int32_t saturationWeight[6];                                            /* /1024 */
  int32_t saturationFraction[6];                                          /* /32; 32 or more is the whole span */
  int32_t minFloor, midFloor;                                             /* floors of the darkest and middle channel */
  int32_t curveKnot1[6], curveKnot2[6], curveKnot3[6];                    /* x 4 */
  int32_t curveSlope1[6], curveSlope2[6], curveSlope3[6], curveSlope4[6]; /* /32 */
  int32_t curveOffset1[6], curveOffset2[6], curveOffset3[6], curveOffset4[6]; /* x 4 */
  int32_t hueOffset;                                                          /* subtracted from the hue (0..383) */
  int32_t bypass;                                                             /* 1: the gain is left out */
  int32_t channelOffset[3];   /* offsets of the difference-to-RGB step */
  int32_t offsetShiftCode;    /* offsets are shifted left by (code + 1) & 31 */
  int32_t channelWeightC1[3]; /* /8 */
  int32_t channelWeightC2[3]; /* /8 */
} XelHueGainUnit;

typedef struct XelLumaMixUnit {
  int32_t weightA, weightB; /* /8, of (a - c) and (b - c) */
} XelLumaMixUnit;

typedef struct XelLumaIndexUnit {
  int32_t mode;      /* 1: luminance / 8; 2, 3: / 4; otherwise / 16 */
  int32_t useMax;    /* non-zero: index the bell by the brightest channel */
  int32_t negate;    /* non-zero: the index falls with the bell */
  int32_t scaleCode; /* 1: 256 + 2t; 2: 128 + 4t; 3: 64 + 4t; otherwise 512 + t */
  int32_t bellStart, bellRise, bellCentre, bellFall, bellEnd, bellPeak; /* on a 10-bit circle */
} XelLumaIndexUnit;

/* One luminance-dependent limit: its level rule and its limit block. Packed words hold an 11-bit value in
 * bits 0..10 and a code in bits 11..13. */
typedef struct XelChromaLevelRule {
  int32_t base; /* bits 0..10 */
  int32_t enable;
  int32_t slopeBelow, slopeAbove; /* /128 */
  int32_t baseAbove;
  int32_t knee;
} XelChromaLevelRule;

typedef struct XelChromaLimitBlock {
  int32_t edge0, edge1;    /* directional edges: angle in bits 0..5, inversion in 5..6, scale in 8..10;
                            * bit 7 of edge0: the larger edge instead of the smaller */
  int32_t normLow;         /* code of the lower norm limit in bits 11..13 */
  int32_t normHigh;        /* value in bits 0..10, code in bits 11..13 */
  int32_t differenceShift; /* the differences are shifted by (value - 4) */
  int32_t rise, fall;      /* value in bits 0..10, power of two in bits 11..12 */
  int32_t levelShift;      /* the level is shifted by (value - 4) */
} XelChromaLimitBlock;

typedef struct XelChromaCombineBlock {
  int32_t flags;      /* bit 0: the gain follows the rebuilt value; bit 1: 0 when no limit bites */
  int32_t disable[3]; /* non-zero drops the limit */
  int32_t weightA[3]; /* /128 */
  int32_t weightB[3]; /* /128 */
} XelChromaCombineBlock;

typedef struct XelChromaLimitUnit {
  int32_t levelMode[3]; /* 1: level = L / 16; otherwise 2L */
  XelChromaLevelRule levelRule[3];
  XelChromaLimitBlock limit[3];
  XelChromaCombineBlock combine[2];
} XelChromaLimitUnit;

typedef struct XelChromaScaleUnit {
  int32_t gain1[4]; /* for the quadrants 0, 1, 3, 2 */
  int32_t gain2[4]; /* the same order */
  int32_t fixedLevel;
  int32_t fullWeight;
  int32_t reserved;
  int32_t halve;
  int32_t shiftCode;
} XelChromaScaleUnit;

/* The gain curve of the detail term of the integer kernel, over 1024 entries. */
typedef struct XelDetailCurve {
  int32_t start1, start2, start3; /* start values of the three segments */
  int32_t knee1, knee2;           /* where segments two and three begin */
  int32_t slope1, slope2, slope3; /* /16 per entry */
  int32_t rise;                   /* 0: none; else entry i is at most i x rise (below knee1 or 513) */
  int32_t fall;                   /* 0: none */
  int32_t fallEndCode;            /* 0: 1024; else the fall reaches 0 at (code + 24) x 32 */
} XelDetailCurve;

/* ---- The parameter record (1576 bytes) ------------------------------------------------------------- */

/* Matrices are 3 x 3 in row order, out[r] = sum over c of m[3 r + c] x in[c]. */
typedef struct XelRenderParams {
  double matYccToRgb1[9]; /*    0 */
  double matRgbToYcc1[9]; /*   72 */
  double lumaRow[3];      /*  144 */
  double matYccToRgb2[9]; /*  168 */
  double matRgbToYcc2[9]; /*  240 */
  double matSecond[9];    /*  312: whole numbers in the integer kernel */
  double matRgbMix[9];    /*  384: whole numbers in the integer kernel */
  XelHueGainUnit hueGain; /*  456 */
  uint8_t reserved1020[4];
  XelLumaMixUnit lumaMix;         /* 1024 */
  XelLumaIndexUnit lumaIndex;     /* 1032 */
  XelChromaLimitUnit chromaLimit; /* 1072 */
  XelChromaScaleUnit chromaScale; /* 1332 */
  int32_t diffWeight[3];          /* 1384: R, G, B */
  int32_t diffDivisor;            /* 1396: 0 writes no difference; entry 1 adds diffPlane when non-zero */
  uint8_t reserved1400[4];
  int32_t detailGainScale; /* 1404: /32 */
  int32_t detailShift;     /* 1408 */
  uint8_t reserved1412[8];
  int32_t detailAmount; /* 1420: /256, doubled */
  uint8_t reserved1424[8];
  XelDetailCurve detailCurvePos; /* 1432 */
  XelDetailCurve detailCurveNeg; /* 1476 */
  int32_t pqOutput;              /* 1520: non-zero: output is luminance relative to peakLuminance */
  int32_t testPoint;             /* 1524: 0 renders; see docs/host-guide.md for the others */
  uint8_t reserved1528[8];
  double peakLuminance; /* 1536: cd/m2 that maps to 65536 */
  int32_t blackLevel;   /* 1544: in 1/16383 of full scale */
  int32_t whiteLevel;   /* 1548 */
  uint8_t reserved1552[12];
  int32_t linearOut1; /* 1564: both 1: linear output, no high-dynamic-range road */
  int32_t linearOut2; /* 1568 */
  uint8_t reserved1572[4];
} XelRenderParams;

/* ---- The context record (1160 bytes, 1156 read) ---------------------------------------------------- */

typedef struct XelRenderContext {
  int32_t darkChromaMode; /*    0: 1, 3 or 255: floor of the chroma gain of dark pixels */
  int32_t codeLimit;      /*    4: exclusive bound of intermediate codes, at least 1 */
  int32_t scaleNum;       /*    8: working scale = value x scaleNum / scaleDen */
  int32_t scaleDen;       /*   12 */
  uint8_t reserved16[28];
  int32_t lumaReduceEnable;  /* 44 */
  int32_t chromaBoostEnable; /* 48: first colour difference x 9/8 */
  int32_t satMeasureMode;    /* 52: 1: weighted minimum; otherwise weighted sum */
  uint8_t reserved56[4];
  int32_t offsetEnable; /* 60 */
  int32_t kC2r;         /* 64: /1024 */
  uint8_t reserved68[4];
  int32_t kC2b; /* 72 */
  uint8_t reserved76[20];
  int32_t kC1r; /* 96 */
  uint8_t reserved100[4];
  int32_t kC1b; /* 104 */
  uint8_t reserved108[4];
  int32_t kYr, kYg, kYb;                              /* 112: /1024 */
  int32_t skewA, skewB, skewC, skewD;                 /* 124: /16 */
  int32_t gainC1Pos, gainC1Neg, gainC2Pos, gainC2Neg; /* 140: /128 */
  int32_t satWeightR, satWeightG, satWeightB;         /* 156: /1024 */
  uint8_t reserved168[12];
  int32_t offsetR, offsetG, offsetB; /* 180 */
  int32_t gainPlaneEnable;           /* 192 */
  int32_t inputScaleMode;            /* 196: 1: multipliers / 1024 */
  int32_t levelPercent;              /* 200 */
  uint8_t reserved204[4];
  const void* satTableMark; /* 208: compared with satTableNeg, never read through */
  uint8_t reserved216[8];
  const uint16_t* satTableNeg; /* 224: 1024 entries */
  uint8_t reserved232[8];
  const uint16_t* chromaMagGain; /* 240: 32768 entries, /128 */
  uint8_t reserved248[32];
  const int32_t* chromaCurve2048; /* 280 */
  uint8_t reserved288[16];
  const uint32_t* baseToneTable; /* 304: 131072 entries */
  uint8_t reserved312[8];
  const int32_t* chromaCurve65536; /* 320: signed values over -32768..32767 + 32768 */
  uint8_t reserved328[64];
  int32_t channelScaleEnable; /* 392 */
  uint8_t reserved396[16];
  int32_t chromaCurveMode;                          /* 412 */
  int64_t outLimit;                                 /* 416 */
  int64_t matrixLimitR, matrixLimitG, matrixLimitB; /* 424 */
  int64_t levelLimitR, levelLimitG, levelLimitB;    /* 448 */
  int64_t levelMultiplier;                          /* 472: /1024 */
  int32_t inputLimit;                               /* 480 */
  int32_t mulR;                                     /* 484 */
  uint8_t reserved488[8];
  int32_t mulB; /* 496 */
  int32_t mulG; /* 500 */
  int32_t divR; /* 504 */
  uint8_t reserved508[8];
  int32_t divB; /* 516 */
  int32_t divG; /* 520 */
  uint8_t reserved524[4];
  int64_t scaledLimit; /* 528 */
  uint8_t reserved536[8];
  int64_t chromaCap; /* 544 */
  uint8_t reserved552[16];
  const uint16_t* satTableBySat; /* 568: 1024 entries */
  uint8_t reserved576[8];
  const uint16_t* satTablePos; /* 584: 1024 entries */
  const uint16_t* satTableGb;  /* 592: 1024 entries */
  uint8_t reserved600[16];
  int32_t inStride;   /* 616 */
  int32_t outStride;  /* 620: output and intermediate planes */
  int32_t lumaStride; /* 624 */
  uint8_t reserved628[4];
  const uint16_t* inR;    /* 632 */
  const uint16_t* inG;    /* 640 */
  const uint16_t* inB;    /* 648 */
  const uint16_t* inLuma; /* 656 */
  int32_t lumaAddStride;  /* 664 */
  uint8_t reserved668[4];
  const int16_t* lumaAddPlane; /* 672: may be null */
  const uint16_t* gainPlane;   /* 680: 16384 = 1.0; may be null */
  int32_t gainStride;          /* 688 */
  uint8_t reserved692[4];
  uint16_t* out0;                 /* 696: the integer kernel writes luminance and two signed */
  uint16_t* out1;                 /* 704  colour differences (two's complement) */
  uint16_t* out2;                 /* 712 */
  const uint16_t* lumaReduceTab1; /* 720: 256 entries, /1024 */
  const uint16_t* lumaReduceTab2; /* 728 */
  int32_t lumaReduceThr1;         /* 736 */
  int32_t lumaReduceThr2;         /* 740 */
  uint8_t reserved744[88];
  double pitchNum, pitchDen; /* 832: millimetres per pixel = pitchNum / pitchDen */
  double centreX1, centreY1; /* 848 */
  double centreX2, centreY2; /* 864 */
  int32_t falloffMix;        /* 880: 0 off; 1..1024 weight of the falloff-adjusted limits */
  uint8_t reserved884[4];
  const int32_t* falloffGainTable; /* 888: 14000 gains in 1e-6 over the image height */
  uint8_t reserved896[136];
  const XelRenderParams* params; /* 1032 */
  uint8_t reserved1040[16];
  const int32_t* toneTableA;   /* 1056: 65536 entries */
  const int32_t* toneTableB;   /* 1064 */
  const int32_t* toneTableC;   /* 1072 */
  const int32_t* diffTablePos; /* 1080: 16384 entries */
  const int32_t* diffTableNeg; /* 1088 */
  uint16_t* mid0;              /* 1096: written by entry 2, read by entry 1 */
  uint16_t* mid1;              /* 1104 */
  uint16_t* mid2;              /* 1112 */
  int16_t* diffPlane;          /* 1120: may be null */
  const double* decodeTable;   /* 1128: 65536 entries, code to linear light */
  const double* encodeTable;   /* 1136: 80000 entries, linear light x 8 to code */
  const double* hdrBlock;      /* 1144: 65536, then 3 x 33^3, then 1024 doubles */
  int32_t fixedPointKernel;    /* 1152: non-zero runs the integer kernels */
  uint8_t reserved1156[4];
} XelRenderContext;

#ifdef __cplusplus
}
#endif

#endif /* XEL_RENDER_H */
