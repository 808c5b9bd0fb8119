// The default demosaic ahead of the highlight clipping: a gradient-directed green, red and blue from
// colour differences against it, a refined green, and optionally a chroma filter that keeps each pixel's
// luma and takes its chroma from the neighbourhood colour differences that agree best. Fills the four
// Bayer planes on rows 2 .. H - 3 and columns 2 .. W - 3, also for odd sizes; the outer two rows and
// columns are not written.
#pragma once

#include "core/plane.h"
#include "rawdev/bayer_planes.h"

namespace xel::rawdev {

void DemosaicTiled(PlaneView<const uint16_t> mosaic, const BayerPlaneSet& out, bool chromaFilter);

}  // namespace xel::rawdev
