/*
 * Turns a channel of a host image, or its added-detail plane, into a cropped 16-bit view over the
 * host's own memory, without a copy. A start address is first chosen from pixel format and layout,
 * null for a channel the image lacks. The shared view builder then checks sample size, stride and
 * bounds, and its refusal of a null start turns a failed choice into an invalid-argument status.
 */
#include "circuit/detail_planes.h"

#include <type_traits>

namespace xel::circuit {

// Formats 1 and 12 answer with plane 0 whatever channel is asked. Format 3 holds its three
// channels in reverse, so channel 0 is plane 2, or in layout 2 with 16-bit samples starts 2 * (2 -
// 0) = 4 bytes into the pixel.
const uint8_t* DetailChannelPointer(const XelHostImageRecord& r, int channel) {
  const auto plane = [&r](int i) { return static_cast<const uint8_t*>(r.planes[i]); };
  const int format = r.pixelFormat;
  if (format == 1 || format == 12) return plane(0);
  if (r.layout == 1) {
    switch (format) {
      case 2:
        return channel < 3 ? plane(channel) : nullptr;
      case 3:
        return channel < 3 ? plane(2 - channel) : nullptr;
      case 4:
        return channel == 3 ? plane(0) : nullptr;
      case 5:
        return plane(channel);
      default:
        return format >= 6 && format <= 11 ? plane(0) : nullptr;
    }
  }
  if (r.layout == 2) {
    const size_t step = r.bitsPerSample >> 3;
    switch (format) {
      case 2:
        return channel < 3 && plane(0) ? plane(0) + step * channel : nullptr;
      case 3:
        return channel < 3 && plane(0) ? plane(0) + step * (2 - channel) : nullptr;
      case 5:
        return plane(0) ? plane(0) + step * channel : nullptr;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

namespace {

// A 16-bit plane of the record from `start`, rows rowStride bytes apart, cropped at (x, y).
template <class T>
Status View16(const XelHostImageRecord& r, const uint8_t* start, int64_t x, int64_t y, int32_t width, int32_t height,
              PlaneView<T>* view) {
  // Layout 2 puts the channels of a pixel side by side; only one-channel formats read as planes.
  const bool interleaved = r.layout != 1 && r.pixelFormat != 1 && r.pixelFormat != 12;
  if (start == nullptr || r.bitsPerSample != 16 || interleaved || r.rowStride <= 0 || r.rowStride % 2 != 0)
    return Status::kInvalidArgument;
  // The stride in samples must cover a whole image row. The sums are formed in 64 bits, so they do
  // not wrap at the 32-bit limit.
  if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > r.width || y + height > r.height ||
      static_cast<int64_t>(r.rowStride) / 2 < r.width)
    return Status::kInvalidArgument;
  using Sample = std::remove_const_t<T>;
  // With a stride of 8192 bytes, x = 10 and y = 2, the view starts 2 * 4096 + 10 = 8202 samples
  // in.
  auto* data = reinterpret_cast<Sample*>(const_cast<uint8_t*>(start)) + y * (r.rowStride / 2) + x;
  *view = PlaneView<T>(data, static_cast<size_t>(width), static_cast<size_t>(height), r.rowStride / 2);
  return Status::kOk;
}

}  // namespace

template <class T>
Status ChannelRegionView(const XelHostImageRecord& record, int channel, const Region& region, PlaneView<T>* view) {
  return View16(record, DetailChannelPointer(record, channel), region.x, region.y, region.width, region.height, view);
}

// The template's body is in this source file, so a sample type used elsewhere needs its own line
// here to link.
template Status ChannelRegionView(const XelHostImageRecord&, int, const Region&, PlaneView<const uint16_t>*);
template Status ChannelRegionView(const XelHostImageRecord&, int, const Region&, PlaneView<const int16_t>*);
template Status ChannelRegionView(const XelHostImageRecord&, int, const Region&, PlaneView<uint16_t>*);

Status AddedDetailView(const XelHostImageRecord& r, const Region& region, PlaneView<const int16_t>* view) {
  const int format = r.pixelFormat;
  const bool plain = format == 1 || format == 12 || (r.layout == 1 && format >= 6 && format <= 11);
  const uint8_t* start = plain ? static_cast<const uint8_t*>(r.planes[0]) : nullptr;
  return View16(r, start, 0, 0, region.width, region.height, view);
}

}  // namespace xel::circuit
