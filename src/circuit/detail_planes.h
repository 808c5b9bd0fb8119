// The host image record's planes as the detail circuits take them: 16-bit region views, checked once here.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "xel/xelcore.h"

namespace xel::circuit {

struct Region {
  int32_t x, y, width, height;
};

// PLANE ROLES. The start of channel 0..3 of a host image record by pixel format and layout, or null. This
// is the one place the detail circuits choose planes; it gives way to the circuit entry's shared channel
// table once that lands. Channels 0..2 are the colour planes, channel 3 the main plane.
const uint8_t* DetailChannelPointer(const XelHostImageRecord& record, int channel);

// The region of a channel as 16-bit samples (read signed or unsigned by T). kInvalidArgument when the
// record has no such channel, its samples are not 16-bit, its layout interleaves several channels, or the
// region does not lie inside the image.
template <class T>
Status ChannelRegionView(const XelHostImageRecord& record, int channel, const Region& region, PlaneView<T>* view);

// The plain plane of an added-detail image (formats 1 and 6..12 planar, 1 and 12 in any layout), the
// region's size counted from the plane's start.
Status AddedDetailView(const XelHostImageRecord& record, const Region& region, PlaneView<const int16_t>* view);

}  // namespace xel::circuit
