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

// Tests of a pixel format code (and layout) that no pass of the library asks yet, by the codes they hold.
enum class PixelFormatSet {
  k3_10_11_12Planar,     // 3, 10, 11 or 12 in layout 1
  k3_10_11_12NotPlanar,  // the same codes in any other layout
  k11_12,
  k3_12,
  k10_11,
  k3_10_11_12,
  k2_4_6_7_8,
};
bool IsPixelFormatIn(PixelFormatSet set, int32_t format, uint32_t layout);

// Writes the planes of an image as they lie (rows of rowStride bytes) to
// "<prefix>_size(WxH)_valid(X,Y)(WxH).raw": each present plane of its format in order, three for planar
// formats 2 and 3, four for planar format 5, one otherwise. The valid rectangle only names the file. False
// for a null record, an unknown format or a file that cannot be written.
struct ValidRect {
  int32_t x, y, width, height;
};
bool DumpImageRaw(const XelHostImageRecord* record, const char* prefix, const ValidRect& valid);

// A one-plane 16-bit image to "<folder>/<name>_size(WxH)_valid(X,Y)(WxH)_plus.raw", row by row as 16-bit
// values. Split: negative samples go, negated, to a "_minus.raw" file beside it, with 0 in the other file.
bool DumpImagePlusMinusRaw(const XelHostImageRecord* record, const char* folder, const char* name,
                           const ValidRect& valid, bool split);

}  // namespace xel::host
