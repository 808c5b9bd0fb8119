// Circuit 11 with no plug-in installed: the roads that need one answer as their forwarders do.
#include <gtest/gtest.h>

#include "circuit_host.h"
#include "core/camera_model.h"

namespace xel::circuit::testing {
namespace {

class Circuit11 : public CircuitTest {
 protected:
  uint32_t Develop(CameraModelIndex index) {
    settings.Set(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(index));
    auto source = reference::Image::Make16(64, 48);
    auto destination = reference::Image::Make16(64, 48);
    for (uint32_t plane : {6u, 7u, 8u, 9u}) destination->Plane(plane);
    source->Plane(1);
    const int32_t region[4] = {8, 0, 56, 48};
    return Run(11, source.get(), source.get(), nullptr, destination.get(), region);
  }
};

TEST_F(Circuit11, RoadsWithoutTheirPlugInFail) {
  // Plug-in M gives nothing back, so there is no result to scatter; D and W are missing outright.
  for (CameraModelIndex index : {76u, 78u, 83u, 87u}) EXPECT_EQ(Develop(index), 3u) << index;
  for (CameraModelIndex index : {90u, 97u, 104u}) EXPECT_EQ(Develop(index), 10u) << index;
}

TEST_F(Circuit11, NullSourcePlaneIsRefused) {
  auto source = reference::Image::Make16(64, 48);
  auto destination = reference::Image::Make16(64, 48);
  const int32_t region[4] = {0, 0, 64, 48};
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  EXPECT_EQ(Run(11, source.get(), nullptr, nullptr, destination.get(), region), 96u);
}

}  // namespace
}  // namespace xel::circuit::testing
