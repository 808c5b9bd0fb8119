#include "host/host_image_record.h"

namespace xel::host {

const uint8_t* GetChannelPointer(const XelHostImageRecord& record, int channel) {
  if (channel < 0 || channel > 3) return nullptr;
  const auto plane = [&](int i) { return static_cast<const uint8_t*>(record.planes[i]); };
  const int format = record.pixelFormat;
  const uint32_t layout = record.layout;
  const size_t sampleBytes = record.bitsPerSample >> 3;
  // Formats 1 and 12 are one plane whatever the layout.
  if (format == 1 || format == 12) return plane(0);
  if (format >= 6 && format <= 11) return layout == 1 ? plane(0) : nullptr;
  if (layout != 1 && layout != 2) return nullptr;
  // The channel order of each format: which plane (planar) or which sample of a pixel (interleaved).
  switch (format) {
    case 2:
      if (channel == 3) return nullptr;
      return layout == 1 ? plane(channel) : plane(0) ? plane(0) + channel * sampleBytes : nullptr;
    case 3:
      if (channel == 3) return nullptr;
      return layout == 1 ? plane(2 - channel) : plane(0) ? plane(0) + (2 - channel) * sampleBytes : nullptr;
    case 4:
      return layout == 1 && channel == 3 ? plane(0) : nullptr;
    case 5:
      return layout == 1 ? plane(channel) : plane(0) ? plane(0) + channel * sampleBytes : nullptr;
    default:
      return nullptr;
  }
}

Status GetHostChannels(XelHandle image, unsigned channelMask, HostChannels* out) {
  *out = HostChannels{};
  if (image == nullptr) return Status::kInvalidArgument;
  const XelHostImageRecord& record = HostRecord(image);
  // Interleaved samples of several channels make no plane view; a one-plane format is the same either way.
  const bool onePlane = record.pixelFormat == 1 || record.pixelFormat == 12;
  if ((record.layout != 1 && !onePlane) || record.bitsPerSample != 16 || record.width <= 0 || record.height <= 0 ||
      record.rowStride <= 0 || record.rowStride % 2 != 0 || record.rowStride / 2 < record.width)
    return Status::kInvalidArgument;
  for (int c = 0; c < 4; ++c) {
    if ((channelMask & (1u << c)) == 0) continue;
    const uint8_t* samples = GetChannelPointer(record, c);
    if (samples == nullptr) return Status::kInvalidArgument;
    out->channel[c] = PlaneView<uint16_t>(reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(samples)),
                                          size_t(record.width), size_t(record.height), record.rowStride / 2);
  }
  return Status::kOk;
}

}  // namespace xel::host
