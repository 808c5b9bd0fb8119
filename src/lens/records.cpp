// The host's lens records are laid out byte for byte; these checks hold them to it.
#include <cstddef>

#include "xel/lens.h"

// Each check runs while compiling, so a field added, widened or reordered in xel/lens.h stops the
// build here instead of shifting every later field of a host record.
static_assert(sizeof(XelImageArea) == 16 && sizeof(XelRestoreRegion) == 16);
// The two knot fields take 46 bytes each: 468 + 46 = 514 and 514 + 46 = 560.
static_assert(offsetof(XelLensColorAberrationRecord, pointCount) == 4 &&
              offsetof(XelLensColorAberrationRecord, redKnots) == 468 &&
              offsetof(XelLensColorAberrationRecord, blueKnots) == 514 &&
              offsetof(XelLensColorAberrationRecord, knotPositions) == 560 &&
              offsetof(XelLensColorAberrationRecord, lensId) == 704 && sizeof(XelLensColorAberrationRecord) == 712);
// The offset of a field also pins the total width of all that lies before it, padding included, so
// fields not named here cannot grow unnoticed.
static_assert(offsetof(XelTamblinRequest, pixelPitchNm) == 16 && offsetof(XelTamblinRequest, caLevel) == 20 &&
              offsetof(XelTamblinRequest, focusRatio) == 36 && offsetof(XelTamblinRequest, black) == 48 &&
              offsetof(XelTamblinRequest, gain) == 64 && offsetof(XelTamblinRequest, whiteLevel) == 80 &&
              offsetof(XelTamblinRequest, fNumber10) == 92 && offsetof(XelTamblinRequest, extenderCode) == 100 &&
              offsetof(XelTamblinRequest, lensDataSize) == 104 && offsetof(XelTamblinRequest, lensData) == 112 &&
              offsetof(XelTamblinRequest, subjectDistanceOverride) == 120 &&
              offsetof(XelTamblinRequest, settings) == 128 && offsetof(XelTamblinRequest, centreOffsetX) == 136 &&
              offsetof(XelTamblinRequest, preShiftOn) == 152 && offsetof(XelTamblinRequest, preShiftRed) == 160 &&
              offsetof(XelTamblinRequest, preShiftBlue) == 176 && sizeof(XelTamblinRequest) == 256);
// The radius and shift fields lie 72 bytes apart, the two validity fields 32, and the reserved
// tail fills the last 512 bytes: 360 + 512 = 872.
static_assert(offsetof(XelAberrationMeasurement, redRadius) == 8 &&
              offsetof(XelAberrationMeasurement, blueRadius) == 80 &&
              offsetof(XelAberrationMeasurement, redShift) == 152 &&
              offsetof(XelAberrationMeasurement, blueShift) == 224 &&
              offsetof(XelAberrationMeasurement, redValid) == 296 &&
              offsetof(XelAberrationMeasurement, blueValid) == 328 &&
              offsetof(XelAberrationMeasurement, reserved360) == 360 && sizeof(XelAberrationMeasurement) == 872);
// The first eight bytes lie ahead of the two four-byte sizes.
static_assert(sizeof(XelRecoveryFilterEntry) == 16 && offsetof(XelRecoveryFilterEntry, width) == 8 &&
              offsetof(XelRecoveryFilterEntry, height) == 12);
// The last eight bytes hold only the pointer to the entries; a single entry already takes 16.
static_assert(offsetof(XelRecoveryFilter, zoneColumns) == 4 && offsetof(XelRecoveryFilter, zoneRows) == 8 &&
              offsetof(XelRecoveryFilter, planes) == 12 && offsetof(XelRecoveryFilter, radialStrength) == 16 &&
              offsetof(XelRecoveryFilter, maxImageHeight) == 96 && offsetof(XelRecoveryFilter, entries) == 104 &&
              sizeof(XelRecoveryFilter) == 112);
