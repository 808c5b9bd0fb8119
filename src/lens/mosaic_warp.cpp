/*
 * Builds the lens's aberration curves once, bundles them with the geometry and the three colour
 * planes, and passes each mosaic row to WarpMosaicRow.
 */
#include "lens/mosaic_warp.h"

#include "core/memory.h"
#include "core/rows.h"
#include "lens/radial_resample.h"

namespace xel::lens {

void WarpMosaicColours(const MosaicColourWarp& warp, const DemosaicedColours& colours, CXel4PartProgress* reporter,
                       PlaneView<int16_t> mosaic) {
  const size_t w = mosaic.width(), h = mosaic.height();
  // Nanometres to millimetres: a pitch of 4300 becomes 0.0043.
  const double pitchMm = warp.pixelPitchNm / 1000.0 / 1000.0;
  // `rows` holds a plain pointer to these curves, so the buffer has to live until ForEachRow
  // returns.
  const Buffer<AberrationCurves> curves = AllocateBuffer<AberrationCurves>(1);
  BuildAberrationCurves(*warp.lens, warp.coefficients, curves[0]);

  RadialGeometry geometry{
      warp.centreX, warp.centreY, warp.originX, warp.originY, warp.strength, {warp.redLinear, warp.blueLinear}, {}};
  geometry.shift = {Position{warp.redShiftX, warp.redShiftY}, Position{warp.blueShiftX, warp.blueShiftY}};
  const MosaicRowWarp rows{{geometry, pitchMm, &curves[0]}, colours.red, colours.green, colours.blue};

  // A stop is kept by the reporter, which answers it to every later step.
  (void)ForEachRow(BandsOfImage(w, h), reporter, [&](size_t y) { WarpMosaicRow(rows, y, mosaic.row(y)); });
}

}  // namespace xel::lens
