// How far the lens's optical centre lies from the image centre, in sensor pixels, from the shooting
// information the host keeps. The callbacks come as arguments so that any caller can hand its own; a
// derived shift is remembered in two host properties so that later calls for the same image agree.
#pragma once

#include <cstdint>

#include "xel/xelcore.h"

namespace xel::host {

// Writes the shift to shiftX and shiftY, or leaves them as the caller set them where no shift can be
// made (callers set both to 0 first). Mode 0 takes the host's shift as it is and caches it.
void GetOpticalCenterShift(XelHandle settings, XelGetPropertyFn get, XelSetPropertyFn set, XelQueryPropertyFn query,
                           double* shiftX, double* shiftY, int64_t mode);

// Scales a position in millimetres by the radial table (entry k for radius k, 4095 = 21.635 mm, in
// millionths, times gain, plus 1); without a table the position is copied.
void ApplyRadialScaleTable(double* outX, double* outY, double x, double y, double gain, const int32_t* table);

}  // namespace xel::host
