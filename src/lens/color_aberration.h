// Lateral colour aberration correction of a Bayer image split into colour planes: the red and the blue
// plane are resampled radially about the correction centre so that their detail lines up with green.
//
// Two rules give the displacement. The radial rule reads the lens's reference curves (from its colour
// aberration record) in millimetres per image height, about a centre moved by the optical-centre shift.
// The mapped rule reads a radius map: per colour a natural spline through up to 20 points gives, for every
// whole radius in pixels, the radius to sample from; with a green plane the colours are resampled as
// differences against green, so that they keep green's detail at the pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "core/stop.h"
#include "xel/lens.h"

namespace xel::lens {

// The radius map as the development request carries it (little-endian, byte offsets in the comments).
struct LensRadiusMapRecord {
  uint8_t reserved0[4];
  uint32_t version;  // 4: 0x8003..0x8005 the scaled form, anything else the plain form
  uint8_t reserved8[352];
  int32_t pointCount;  // 360: 1..19
  struct Colour {
    int32_t reference;      // not 0
    int32_t positionScale;  // scaled form; not 0
    int32_t positions[20];
    int32_t values[20];
  };
  Colour red;   // 364
  Colour blue;  // 532
};
static_assert(offsetof(LensRadiusMapRecord, pointCount) == 360 && offsetof(LensRadiusMapRecord, red) == 364 &&
              offsetof(LensRadiusMapRecord, blue) == 532 && sizeof(LensRadiusMapRecord) == 700);

// What the correction reads of a development request.
struct ColorAberrationRequest {
  bool enabled = false;                                      // false: nothing is done
  bool radial = false;                                       // the radial rule, when the mapped rule is off
  bool mapped = false;                                       // the mapped rule
  double redLinear = 0, blueLinear = 0;                      // a displacement proportional to the height
  int16_t gain = 0;                                          // of the curves, 1024 = 1.0
  uint16_t pixelPitchNm = 0;                                 // radial rule
  const XelLensColorAberrationRecord* lensRecord = nullptr;  // radial rule
  int32_t imageWidth = 0, imageHeight = 0;                   // mapped rule: scale of the linear term
  double centreX = 0, centreY = 0;                           // in the coordinates below
  double columnOffset = 0, rowOffset = 0;          // plane sample (x, y) lies at (x + column offset, y + row offset)
  const LensRadiusMapRecord* radiusMap = nullptr;  // mapped rule; read, never changed
  // Radial rule: the host's optical-centre shift in pixels, added to the centre (y as the rows run).
  double centreShiftX = 0, centreShiftY = 0;
};

// Planes of samples 0..32767; green may be empty (the radial rule never reads it).
struct ColorAberrationPlanes {
  PlaneView<uint16_t> red, blue;
  PlaneView<const uint16_t> green;
};

// kOk when the correction is off or has run. Otherwise kCancelled when the cancel word is set, else
// kStageFailed. The planes are untouched for empty or unequal planes, an unusable radius map, a pixel
// pitch of 0, a cancel word set before the first row or memory that cannot be had; a cancel word set
// during the run leaves the finished rows corrected.
Status CorrectColorAberration(const ColorAberrationRequest& request, const ColorAberrationPlanes& planes,
                              CancelWord cancel);

}  // namespace xel::lens
