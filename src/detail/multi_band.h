// The pieces of the multi-band pipeline below its entry: the brightness plane and the level-table variant.
#pragma once

#include "detail/band_stage.h"
#include "detail/detail_params.h"
#include "detail/int_plane.h"

namespace xel::detail {

// ((c1 + 2 c2) x 19 + 7 c3) / 64, smoothed by 1 2 1 both ways and divided by 16.
Status BuildBrightnessPlane(HostView colour1, HostView colour2, HostView colour3, PlaneView<uint16_t> brightness,
                            CountingProgress& progress);

// Coring levels from the fine table (indexed by colour 2 shifted down) and the coarse table (by brightness).
void BuildCoringPlanesFromTables(const MultiBandSection& s, HostView colour2, BrightnessView brightness, IntView fine,
                                 IntView coarse);

}  // namespace xel::detail
