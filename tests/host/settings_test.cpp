// The property reader keeps the default unless the host answers 0, and never reaches an empty slot.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "host/image.h"
#include "host/settings.h"
#include "reference_host.h"

namespace xel::host {
namespace {

// A host that writes half a value and then fails.
uint32_t PartialThenFail(XelHandle, uint32_t, uint32_t, uint32_t size, void* out) {
  std::memset(out, 0xEE, size / 2);
  return 9;
}

TEST(Settings, AFailedReadLeavesTheDefault) {
  reference::ReferenceHost::Register();
  reference::Settings store;
  store.Set<uint32_t>(0x10001, 77);
  store.Set<double>(0x20600, 2.5);
  Settings settings(store.handle());
  EXPECT_EQ(settings.Get(Property<uint32_t>{0x10001, 5}), 77u);
  EXPECT_EQ(settings.Get(Property<double>{0x20600, 0.0}), 2.5);
  const auto absent = settings.Read(Property<std::array<int32_t, 4>>{0x2e0200, {1, 2, 3, 4}});
  EXPECT_FALSE(absent.ok());
  EXPECT_EQ(absent.value[3], 4);
  EXPECT_TRUE(settings.Has(0x10001));
  EXPECT_FALSE(settings.Has(0x10002));
  EXPECT_EQ(settings.Write(Property<uint32_t>{0x30000, 0}, 12u), Status::kOk);
  EXPECT_EQ(store.Get<uint32_t>(0x30000), 12u);

  XelCSSetImageHandler(PartialThenFail, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
  const auto failed = settings.Read(Property<uint64_t>{0x10001, 0x1122334455667788});
  EXPECT_EQ(failed.status, HostStatus(9));
  EXPECT_EQ(failed.value, 0x1122334455667788u);
  reference::ReferenceHost::Register();
}

TEST(HostImage, PlanesAreCheckedWhereTheyEnter) {
  reference::ReferenceHost::Register();
  auto image = reference::Image::Make16(10, 4, 3);
  ImageInfo info;
  ASSERT_EQ(GetImageInfo(image->handle(), &info), Status::kOk);
  PlaneView<uint16_t> plane;
  ASSERT_EQ(GetPlaneView(image->handle(), info, 6, &plane), Status::kOk);
  EXPECT_EQ(plane.width(), 10u);
  EXPECT_EQ(plane.stride(), 13);
  info.rowStride = 19;  // not a whole number of samples
  EXPECT_EQ(GetPlaneView(image->handle(), info, 6, &plane), Status::kInvalidArgument);
  info.rowStride = 18;  // shorter than a row
  EXPECT_EQ(GetPlaneView(image->handle(), info, 6, &plane), Status::kInvalidArgument);
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  void* raw = &info;
  EXPECT_EQ(GetImagePlane(image->handle(), 7, &raw), Status::kImageMissing);
  EXPECT_EQ(raw, nullptr);
  reference::ReferenceHost::ClearFaults();
}

// The reference host's planes start zeroed even where the allocator hands back the bytes of a plane just
// freed, all but the one the library made the image for, which starts as the test byte sets it.
TEST(HostImage, ReferencePlanesStartZeroedButTheCreatedOne) {
  reference::ReferenceHost::FillCreatedPlanes(0xa5);
  for (int round = 0; round < 3; ++round) {
    auto image = reference::Image::Make16(20, 6, 1);
    image->unclearedPlane = 9;
    const size_t bytes = size_t{42} * 6 + 1;
    const std::vector<uint8_t> created(image->Plane(9), image->Plane(9) + bytes);
    EXPECT_EQ(created, std::vector<uint8_t>(bytes, 0xa5));
    image->unclearedPlane = 0;
    const std::vector<uint8_t> cleared(image->Plane(6), image->Plane(6) + bytes);
    EXPECT_EQ(cleared, std::vector<uint8_t>(bytes, 0)) << "round " << round;
  }
  reference::ReferenceHost::FillCreatedPlanes(-1);
}

// A plane the host cannot allocate reaches the library as a missing plane, not as an exception out of the
// callback, and the host keeps no record of a plane it never made.
TEST(HostImage, APlaneTheHostCannotAllocateIsMissing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators stop the process on an allocation this size";
#endif
  reference::ReferenceHost::Register();
  reference::Image image(1, 0xffffffffu, 0x7fffffffu);  // more bytes than any address space holds
  void* raw = &image;
  EXPECT_EQ(GetImagePlane(image.handle(), 6, &raw), Status::kImageMissing);
  EXPECT_EQ(raw, nullptr);
  EXPECT_FALSE(image.HasPlane(6));
}

}  // namespace
}  // namespace xel::host
