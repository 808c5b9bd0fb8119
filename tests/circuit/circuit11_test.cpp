// Circuit 11 with no plug-in installed: the roads that need one answer as their forwarders do. The Bayer
// pre-pass seen through the output mode that copies the padded mosaic back into the source.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"
#include "fir_blocks.h"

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

class Circuit11PrePass : public CircuitTest {
 protected:
  static constexpr uint32_t kWidth = 96, kHeight = 64;
  void SetUp() override {
    CircuitTest::SetUp();
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_OUTPUT_MODE, 0x10001);
    SwitchOn(1);
  }
  void SwitchOn(uint32_t value) {
    const Words defaults(3, 0, 6);  // too short for any section: the filter's defaults
    settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, value);
    settings.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, defaults.w.data(), defaults.w.size() * 2);
  }
  // The copy back lands area column (region x - 1) in source column 0: a region from column 1 gives the
  // filtered mosaic back in place.
  uint32_t Filter(reference::Image& source, XelProgressFn progress = nullptr, void* context = nullptr) {
    const int32_t region[4] = {1, 0, int32_t(kWidth) - 1, int32_t(kHeight)};
    return XelCSProcessImageProcessingCircuit(11, settings.handle(), source.handle(), nullptr, nullptr, source.handle(),
                                              region, progress, nullptr, context, &cancel);
  }
  std::shared_ptr<reference::Image> Flat(uint16_t level) {
    auto image = reference::Image::Make16(kWidth, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) std::fill_n(image->Row<uint16_t>(1, y), kWidth, level);
    return image;
  }
  static std::vector<uint16_t> Mosaic(reference::Image& image) {
    std::vector<uint16_t> all;
    for (uint32_t y = 0; y < kHeight; ++y)
      all.insert(all.end(), image.Row<uint16_t>(1, y), image.Row<uint16_t>(1, y) + kWidth);
    return all;
  }
};

TEST_F(Circuit11PrePass, AFlatFieldStaysFlat) {
  for (uint16_t level : {0, 600, 5000, 14000}) {
    auto image = Flat(level);
    ASSERT_EQ(Filter(*image), 0u);
    for (uint16_t v : Mosaic(*image)) ASSERT_NEAR(v, level, 0.0013 * (level + 2048)) << level;
  }
}

TEST_F(Circuit11PrePass, AnImpulseGrowsAndTheSwitchTurnsItOff) {
  for (uint32_t value : {1u, 2u}) {
    SwitchOn(value);
    auto image = Flat(0);
    image->Row<uint16_t>(1, 32)[32] = 1000;  // a green site
    const auto before = Mosaic(*image);
    ASSERT_EQ(Filter(*image), 0u);
    if (value == 1)
      EXPECT_NEAR(image->Row<uint16_t>(1, 32)[32], 1162, 5);
    else
      EXPECT_TRUE(Mosaic(*image) == before);
  }
}

TEST_F(Circuit11PrePass, ACancelEndsTheCallWithTheMosaicAsItWas) {
  struct Count {
    int calls = 0;
  } count;
  auto progress = [](int32_t, void* context, uint32_t* word) -> uint32_t {
    if (++static_cast<Count*>(context)->calls == 20) *word = 1;
    return 0;
  };
  auto image = Flat(3000);
  image->Row<uint16_t>(1, 32)[32] = 4000;
  const auto before = Mosaic(*image);
  EXPECT_EQ(Filter(*image, progress, &count), 5u);
  EXPECT_TRUE(Mosaic(*image) == before);
}

}  // namespace
}  // namespace xel::circuit::testing
