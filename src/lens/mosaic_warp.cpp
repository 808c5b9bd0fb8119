#include "lens/mosaic_warp.h"

#include <algorithm>
#include <array>

#include "core/memory.h"
#include "core/rows.h"
#include "lens/radial_resample.h"

namespace xel::lens {

void WarpMosaicColours(const MosaicColourWarp& warp, const DemosaicedColours& colours, CXel4PartProgress* reporter,
                       PlaneView<int16_t> mosaic) {
  const size_t w = mosaic.width(), h = mosaic.height();
  const double pitchMm = warp.pixelPitchNm / 1000.0 / 1000.0;
  const Buffer<AberrationCurves> curves = AllocateBuffer<AberrationCurves>(1);
  BuildAberrationCurves(*warp.lens, warp.coefficients, curves[0]);

  RadialGeometry geometry{
      warp.centreX, warp.centreY, warp.originX, warp.originY, warp.strength, {warp.redLinear, warp.blueLinear}, {}};
  geometry.shift = {Position{warp.redShiftX, warp.redShiftY}, Position{warp.blueShiftX, warp.blueShiftY}};
  const RadialRule rule{geometry, pitchMm, &curves[0]};
  const std::array<PlaneView<const int16_t>, 2> planes{colours.red, colours.blue};

  // A stop is kept by the reporter, which answers it to every later step.
  (void)ForEachRow(BandsOfImage(w, h), reporter, [&](size_t y) {
    const int colour = static_cast<int>(y & 1);
    int16_t* out = mosaic.row(y);
    for (size_t x = y & 1; x < w; x += 2) {
      const BilinearRead read = ReadBilinear(planes[colour], rule.Source(colour, x, y));
      const int64_t value = int64_t{read.value} + GreenDetail(colours.green, x, y, read.fx, read.fy);
      out[x] = static_cast<int16_t>(std::clamp<int64_t>(value, 0, 32767));
    }
  });
}

}  // namespace xel::lens
