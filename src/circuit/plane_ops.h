// Operations on single 16-bit planes shared by the driver's own passes.
#pragma once

#include <cstdint>

#include "core/plane.h"

namespace xel::circuit {

// Binomial 1-4-6-4-1 smoothing, truncating. The two rows and columns at each border are smoothed along
// the border only (rows) or copied (columns). A plane smaller than 5 x 5 is copied.
void SmoothPlane5x5(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination);

}  // namespace xel::circuit
