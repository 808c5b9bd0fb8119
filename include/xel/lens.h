/*
 * The records of the lens exports. Valid C99 and C++; all little-endian, byte offsets in the comments.
 *
 * Image heights on the lens side use the scale 4095 = 21.635 mm. Fields the library does not read are
 * reserved; hosts keep them zero.
 */
#ifndef XEL_LENS_H
#define XEL_LENS_H

#include <stdint.h>

#include "xel/xelcore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The effective image area inside a RAW buffer, and a region of it; {left, top, width, height}. */
struct XelImageArea {
  int32_t left, top, width, height;
};
struct XelRestoreRegion {
  int32_t left, top, width, height; /* in effective-area coordinates */
};

/* The lateral colour aberration of a lens, as the host describes it (712 bytes). A knot value of 16384
 * (or 4096) means no displacement; otherwise (value - 16384) x 0.2 / 16384 mm, the value taken as a signed
 * 16-bit number. */
struct XelLensColorAberrationRecord {
  int16_t form; /* 0: below 8192 (signed) a spline through six knots, else a list of `pointCount` points */
  uint8_t reserved2[2];
  int16_t pointCount; /* 4: 1..23 */
  uint8_t reserved6[462];
  uint16_t redKnots[23];     /* 468 */
  uint16_t blueKnots[23];    /* 514 */
  int16_t knotPositions[23]; /* 560: image heights in curve samples, increasing */
  uint8_t reserved606[98];
  uint32_t lensId; /* 704 */
  uint8_t reserved708[4];
};

/* The host's restoration and measurement request (256 bytes). The measurement export reads only
 * cameraModelIndex, pixelPitchNm, the blacks and gains, the centre offsets and the pre-shift; it measures
 * the whole area whatever processMode is. */
struct XelTamblinRequest {
  int32_t processMode;       /* 0: 1 = the whole frame, else a region */
  uint32_t cameraModelIndex; /* 4 */
  uint32_t reserved8;
  uint32_t lensId;       /* 12 */
  uint32_t pixelPitchNm; /* 16: low 16 bits used */
  uint32_t caLevel;      /* 20 */
  uint32_t isoSpeed;     /* 24 */
  uint32_t reserved28[2];
  uint32_t focusRatio;      /* 36: 1024 = the focus reference */
  uint32_t ratioRed;        /* 40: 1024 = 1.0 */
  uint32_t ratioBlue;       /* 44 */
  uint32_t black[4];        /* 48: R, G1, G2, B; low 16 bits, signed */
  uint32_t gain[4];         /* 64: R, G1, G2, B; 1024 = 1.0; low 16 bits */
  uint32_t whiteLevel;      /* 80: low 16 bits, signed */
  uint32_t saturationLevel; /* 84: on a 4095 scale */
  uint32_t focalLengthMm;   /* 88 */
  uint32_t fNumber10;       /* 92: F-number x 10 */
  uint32_t reserved96;
  uint32_t extenderCode; /* 100 */
  uint32_t lensDataSize; /* 104 */
  uint8_t reserved108[4];
  const void* lensData;            /* 112 */
  int32_t subjectDistanceOverride; /* 120: 1 = take subjectDistance as it is */
  uint32_t subjectDistance;        /* 124: low 16 bits, signed */
  XelHandle settings;              /* 128 */
  double centreOffsetX;            /* 136: pixels, to the right */
  double centreOffsetY;            /* 144: pixels, upwards */
  uint8_t preShiftOn;              /* 152: 0 = no pre-shift */
  uint8_t reserved153[7];
  double preShiftRed[2];  /* 160: x, y in millimetres, y upwards */
  double preShiftBlue[2]; /* 176 */
  uint8_t reserved192[64];
};

/* What XelCSCreateAberrationLensData hands out (872 bytes); the host keeps it as it is and passes it back
 * to XelCSApplyTamblin. Radii are in curve samples (4095 = 21.635 mm), shifts in millimetres, positive
 * where the colour's image lies further out than green. Entry 0 of each radius and shift array is 0.
 * A zone's flag is 1 where it was measured: a lens without aberration gives flags of 1 and shifts near 0.
 * A flag of 0 is a zone with fewer than two usable edges (its shift is then 0), or one whose edges' shifts
 * scatter too widely or not at all (exactly one shift, which only a synthetic picture gives); such a zone
 * keeps the shift it measured, so read a shift only where its flag is 1. */
typedef struct XelAberrationMeasurement XelAberrationMeasurement;
struct XelAberrationMeasurement {
  uint32_t regionWidth, regionHeight; /* 0 */
  double redRadius[9];                /* 8 */
  double blueRadius[9];               /* 80 */
  double redShift[9];                 /* 152 */
  double blueShift[9];                /* 224 */
  uint32_t redValid[8];               /* 296: 1 = the zone was measured */
  uint32_t blueValid[8];              /* 328 */
  uint8_t reserved360[512];           /* 0xCC */
};

/* One kernel of a recovery filter (16 bytes): width x height taps, row by row. After creation its taps are
 * those of the centre sample's colour (neighbouring taps lie two mosaic pixels apart) and sum to 1. */
typedef struct XelRecoveryFilterEntry {
  double* taps;   /* 0: owned by the filter, or null */
  int32_t width;  /* 8 */
  int32_t height; /* 12 */
} XelRecoveryFilterEntry;

/* A spatially varying recovery filter (112 bytes): a grid of zones, one kernel per zone and colour plane.
 * The host holds it between restorations of one lens and shooting condition and manages it only through
 * XelCSTMB_AllocRecoveryFilter, XelCSTMB_CopyRecoveryFilter and XelCSTMB_ReleaseRecoveryFilter. Zone nodes
 * lie evenly over the image area, the first at its top-left corner and the last at its bottom-right. */
struct XelRecoveryFilter {
  int32_t mode;              /* 0: how the filter was made; informative only */
  int32_t zoneColumns;       /* 4 */
  int32_t zoneRows;          /* 8 */
  int32_t planes;            /* 12: 3 (red, green, blue) */
  double radialStrength[10]; /* 16: root of the sum of squared green taps per radial zone; 0 when unknown */
  double maxImageHeight;     /* 96: of the lens data, millimetres */
  /* 104: zoneColumns x zoneRows x planes entries, that of zone (row, column) and plane p at
   * (row x zoneColumns + column) x planes + p; or null */
  XelRecoveryFilterEntry* entries;
};

#ifdef __cplusplus
}
#endif

#endif /* XEL_LENS_H */
