// The host's planes as the detail circuits take them: 16-bit views of the circuit's region, checked once.
#pragma once

#include <cstdint>

#include "circuit/work_area.h"
#include "core/plane.h"
#include "core/status.h"
#include "host/settings.h"
#include "xel/xelcore.h"

namespace xel::circuit {

// The region of channel 0..3 of an image (T = uint16_t or int16_t, const or not): 96 when the image has
// no such planar 16-bit channel or the region does not lie inside it.
template <class T>
Status ChannelRegion(XelHandle image, int channel, const Region& region, PlaneView<T>* view);

// An added-detail image is read by a narrower rule (one-plane formats only) and from its plane's start:
// the region's size, not its place.
Status AddedDetailPlane(XelHandle image, const Region& region, PlaneView<const int16_t>* view);

// One section of the detail parameter block as the host fills it; what it leaves unfilled is zero.
void ReadDetailSection(const host::Settings& settings, size_t offset, void* section, size_t size);

}  // namespace xel::circuit
