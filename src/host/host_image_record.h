// The host's own image record behind an image handle, read directly by the passes that work on its
// channels, and the choice of a channel's samples by pixel format and layout.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "xel/xelcore.h"

namespace xel::host {

inline const XelHostImageRecord& HostRecord(XelHandle image) { return *static_cast<const XelHostImageRecord*>(image); }

// The first sample of channel 0..3 of the image, or null where its format and layout have none.
const uint8_t* GetChannelPointer(const XelHostImageRecord& record, int channel);

// Channels of a planar 16-bit image over the record's width, height and row stride.
struct HostChannels {
  PlaneView<uint16_t> channel[4];
};

// Checks the record once: the channels asked for (bit c for channel c) must exist, the layout be planar,
// the samples 16 bits and the stride hold a row. 96 otherwise.
Status GetHostChannels(XelHandle image, unsigned channelMask, HostChannels* out);

}  // namespace xel::host
