// The host's side of the detail circuits: 16-bit views of the region of the host's images, checked once where
// they enter, and the sections of the detail parameter block as the host fills them.
#include <cstring>
#include <type_traits>

#include "core/memory.h"
#include "detail/detail.h"
#include "host/host_image_record.h"
#include "xel/properties.h"

namespace xel::detail {
namespace {

template <class T>
Status Crop(XelHandle image, int channel, int64_t x, int64_t y, const HostRegion& region, PlaneView<T>* view) {
  host::HostChannels channels;
  if (const Status s = host::GetHostChannels(image, 1u << channel, &channels); !IsOk(s)) return s;
  const PlaneView<uint16_t> plane = channels.channel[channel];
  if (x < 0 || y < 0 || region.width < 1 || region.height < 1 || x + region.width > int64_t(plane.width()) ||
      y + region.height > int64_t(plane.height()))
    return Status::kInvalidArgument;
  const PlaneView<uint16_t> part = plane.crop(size_t(x), size_t(y), size_t(region.width), size_t(region.height));
  using Sample = std::remove_const_t<T>;
  *view = PlaneView<T>(reinterpret_cast<Sample*>(part.data()), part.width(), part.height(), part.stride());
  return Status::kOk;
}

}  // namespace

template <class T>
Status ChannelRegion(XelHandle image, int channel, const HostRegion& region, PlaneView<T>* view) {
  return Crop(image, channel, region.x, region.y, region, view);
}

template Status ChannelRegion(XelHandle, int, const HostRegion&, PlaneView<const uint16_t>*);
template Status ChannelRegion(XelHandle, int, const HostRegion&, PlaneView<const int16_t>*);
template Status ChannelRegion(XelHandle, int, const HostRegion&, PlaneView<uint16_t>*);

namespace {

// One section of the block as the host fills it; what it leaves unfilled is zero.
template <class Section>
Section ReadSection(const host::Settings& settings, size_t offset) {
  Buffer<uint8_t> block = AllocateBuffer<uint8_t>(kDetailBlockBytes);
  std::memset(block.get(), 0, kDetailBlockBytes);
  (void)settings.ReadBytes(XEL_PROP_DETAIL_PARAMS, block.get(), kDetailBlockBytes);
  Section section;
  std::memcpy(&section, block.get() + offset, sizeof section);
  return section;
}

}  // namespace

MultiBandSection ReadMultiBandSection(const host::Settings& settings) {
  return ReadSection<MultiBandSection>(settings, kMultiBandSectionOffset);
}
SingleBandSection ReadSingleBandSection(const host::Settings& settings) {
  return ReadSection<SingleBandSection>(settings, kSingleBandSectionOffset);
}

Status AddedDetailPlane(XelHandle image, const HostRegion& region, PlaneView<const int16_t>* view) {
  const int format = host::HostRecord(image).pixelFormat;
  if (format != 1 && (format < 6 || format > 12)) return Status::kInvalidArgument;
  return Crop(image, 0, 0, 0, region, view);
}

}  // namespace xel::detail
