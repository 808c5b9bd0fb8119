// The lateral colour aberration of a lens measured on an ordinary photograph: how far red and blue lie
// outward of green along the radius, pooled into eight radial zones.
#pragma once

#include <cstdint>
#include <span>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "core/status.h"
#include "lens/aberration_curves.h"
#include "lens/debug_settings.h"
#include "xel/lens.h"

namespace xel::lens {

// A mosaic of green, red / blue, green cells (red on even rows), black removed and white balanced.
struct MeasurementInput {
  PlaneView<const uint16_t> mosaic;
  int32_t regionLeft = 0, regionTop = 0, regionWidth = 0, regionHeight = 0;  // inside the mosaic
  uint16_t pixelPitchNm = 0;                                                 // not 0
  double centreOffsetX = 0, centreOffsetY = 0;  // of the optical centre from the region's, pixels, y upward
  bool preShift = false;
  double preShiftRed[2] = {}, preShiftBlue[2] = {};  // removed before measuring; mm, y upward
  LensTraits camera{};
  const LensDebugSettings* developer = nullptr;  // developer mode: limits, and a dump of the planes
};

// Fills the whole record; an image without usable edges gives zones that are all invalid. Throws
// std::bad_alloc when working memory cannot be had.
void MeasureAberration(const MeasurementInput& input, XelAberrationMeasurement& record);

// Per 2 x 2 cell (G1 R / B G2): trunc((v - black) x gain / 1024) + pedestal, at most 32767, v read as
// signed. Blacks and gains in the order R, G1, G2, B.
void NormaliseMosaic(PlaneView<uint16_t> mosaic, const int16_t black[4], const uint16_t gain[4], int32_t pedestal = 0);

// Correction curves from a measurement, held near the lens's reference curves (zero without a record).
// kInvalidArgument for a measurement shorter than its record or with a radius or shift that is not finite.
// Developer settings may switch the limits off and ask for a dump of the curves.
Status EstimateAberrationCurves(std::span<const uint8_t> measurement, const XelLensColorAberrationRecord* lensRecord,
                                const LensTraits& camera, const LensDebugSettings* developer, AberrationCurves& out);

}  // namespace xel::lens
