// The lateral colour aberration of a mosaic of signed samples 0..32767 (G R / B G cells), corrected from
// its bilinear demosaic: every red and blue site takes its colour from where the lens's curves say that
// colour was imaged, read bilinearly from the colour's plane, plus the green detail at the site that the
// read lacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "lens/aberration_curves.h"
#include "xel/lens.h"

namespace xel::lens {

// The curves and where the mosaic lies about the lens's centre.
struct MosaicColourWarp {
  const XelLensColorAberrationRecord* lens = nullptr;       // the curves' record
  const ManufacturingCoefficients* coefficients = nullptr;  // added to the record's curves; none: not
  double centreX = 0, centreY = 0;                          // the optical centre in sensor pixels, x from 0
  int32_t originX = 0, originY = 0;                         // sensor position of mosaic sample (0, 0)
  double strength = 1;                                      // of the curves, 1.0 = as recorded
  double redLinear = 0, blueLinear = 0;                     // mm per 21.635 mm of height, twice divided by 21.635
  double redShiftX = 0, redShiftY = 0, blueShiftX = 0, blueShiftY = 0;  // of each colour's image, pixels, y upward
  uint32_t pixelPitchNm = 0;                                            // not 0
};

// The bilinear demosaic of the mosaic, each plane of its size, at least 2 x 2.
struct DemosaicedColours {
  PlaneView<const int16_t> red, green, blue;
};

// Red sites lie on even columns of even rows, blue sites on odd columns of odd rows. The reporter steps
// once a row; a stop leaves the rows not yet reached as they were, and the reporter keeps it.
void WarpMosaicColours(const MosaicColourWarp& warp, const DemosaicedColours& colours, CXel4PartProgress* reporter,
                       PlaneView<int16_t> mosaic);

}  // namespace xel::lens
