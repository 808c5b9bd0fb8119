// Circuit 11 with no plug-in installed: the roads that need one answer as their forwarders do. The Bayer
// pre-pass seen through the output mode that copies the padded mosaic back into the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"
#include "fir_blocks.h"

namespace xel::circuit::testing {
namespace {

class Circuit11 : public CircuitTest {
 protected:
  // The development's required records, so that its road succeeds.
  void SetRecords() {
    std::vector<uint8_t> levels(312, 0), clip(112, 0), interp(520, 0);
    const double depth = 14.0, white = 16383.0, one = 1.0, two = 2.0;
    std::memcpy(levels.data(), &depth, 8);
    std::memcpy(levels.data() + 16, &white, 8);
    std::memcpy(clip.data(), &one, 8);
    std::memcpy(interp.data(), &two, 8);
    settings.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
    settings.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
    settings.SetBytes(XEL_PROP_INTERP_RECORD, interp.data(), interp.size());
  }
  // The source doubles as the second image unless `withSecond` is false.
  uint32_t Develop(CameraModelIndex index, bool withSecond = true) {
    settings.Set(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(index));
    auto source = reference::Image::Make16(64, 48);
    auto destination = reference::Image::Make16(64, 48);
    for (uint32_t plane : {6u, 7u, 8u, 9u}) destination->Plane(plane);
    source->Plane(1);
    const int32_t region[4] = {8, 0, 56, 48};
    return Run(11, source.get(), withSecond ? source.get() : nullptr, nullptr, destination.get(), region);
  }
};

TEST_F(Circuit11, RoadsWithoutTheirPlugInFail) {
  // Plug-in M gives nothing back, so there is no result to scatter; D and W are missing outright.
  for (CameraModelIndex index : {76u, 78u, 83u, 87u}) EXPECT_EQ(Develop(index), 3u) << index;
  for (CameraModelIndex index : {90u, 97u, 104u}) EXPECT_EQ(Develop(index), 10u) << index;
}

TEST_F(Circuit11, PlugInMsRoadReportsTheHostsAnswerAndACancel) {
  // The host answers 1 for a missing second image: plug-in M's road then never starts, and that answer is
  // the status, not the 3 of a road that ran and gave no result. A cancel word of 1 gives 5 either way.
  for (CameraModelIndex index : {76u, 83u}) {
    EXPECT_EQ(Develop(index, false), 1u) << index;
    cancel = 1;
    EXPECT_EQ(Develop(index, false), 5u) << index;
    EXPECT_EQ(Develop(index), 5u) << index;
    cancel = 0;
  }
  // The same missing image only leaves plug-in W's road without guides.
  EXPECT_EQ(Develop(90, false), 10u);
}

TEST_F(Circuit11, NullSourcePlaneIsRefused) {
  auto source = reference::Image::Make16(64, 48);
  auto destination = reference::Image::Make16(64, 48);
  const int32_t region[4] = {0, 0, 64, 48};
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  EXPECT_EQ(Run(11, source.get(), nullptr, nullptr, destination.get(), region), 96u);
}

// The request describes the padded mosaic in 16-bit fields: an area wider than 65535 samples is refused
// before any work. Just below that, where the whole margin at the source's edges would not fit, the area
// keeps the margin of one block there and the call develops.
TEST_F(Circuit11, TheLargestSideTheRequestCanDescribe) {
  const struct {
    uint32_t width;
    uint32_t status;
  } cases[] = {{65530, 3}, {65280, 0}};
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);
  SetRecords();
  for (const auto& c : cases) {
    auto source = reference::Image::Make16(c.width, 2);
    auto destination = reference::Image::Make16(c.width, 2);
    for (uint32_t plane : {6u, 7u, 8u, 9u}) std::fill_n(destination->Row<uint16_t>(plane, 0), 2 * c.width, 777);
    const int32_t region[4] = {0, 0, int32_t(c.width), 2};
    EXPECT_EQ(Run(11, source.get(), nullptr, nullptr, destination.get(), region), c.status) << c.width;
    // A refused call leaves every plane as it was; a developed one writes every luminance sample.
    for (uint32_t plane : c.status == 0 ? std::vector<uint32_t>{9} : std::vector<uint32_t>{6, 7, 8, 9}) {
      const uint16_t* row = destination->Row<uint16_t>(plane, 0);
      EXPECT_EQ(std::count(row, row + 2 * c.width, uint16_t{777}), c.status == 0 ? 0 : 2 * c.width)
          << c.width << ", plane " << plane;
    }
  }
}

// In the output mode that copies the mosaic back, the built-in road's status is the answer: a development
// that the cancel word stops answers 5 whatever non-zero value stopped it, also when the host clears the
// word again at its next report, and the source keeps its mosaic.
TEST_F(Circuit11, OutputModeAnswersAStopOnTheCancelWordWith5) {
  constexpr uint32_t w = 64, h = 48;
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);
  settings.Set<uint32_t>(XEL_PROP_DEVELOP_OUTPUT_MODE, 0x10001);
  SetRecords();
  // At its `at`-th report (0: never) the host sets its cancel word to `value`, and clears it at the next.
  struct Host {
    int calls = 0, at = 0;
    uint32_t value = 0;
    uint32_t* word = nullptr;
    static uint32_t Report(int32_t, void* context, uint32_t*) {
      auto* self = static_cast<Host*>(context);
      const int call = ++self->calls;
      if (self->at != 0 && (call == self->at || call == self->at + 1))
        std::atomic_ref<uint32_t>(*self->word).store(call == self->at ? self->value : 0, std::memory_order_relaxed);
      return 0;
    }
  };
  const struct {
    uint32_t value;
    int at;  // 0: the word holds the value before the call
  } cases[] = {{1, 0}, {2, 0}, {1, 3}, {2, 3}};
  for (const auto& c : cases) {
    auto source = reference::Image::Make16(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) source->Row<uint16_t>(1, y)[x] = uint16_t(1000 + (7 * x + 3 * y) % 400);
    const auto mosaic = [&] {
      std::vector<uint16_t> all;
      for (uint32_t y = 0; y < h; ++y)
        all.insert(all.end(), source->Row<uint16_t>(1, y), source->Row<uint16_t>(1, y) + w);
      return all;
    };
    const std::vector<uint16_t> before = mosaic();
    uint32_t word = c.at == 0 ? c.value : 0;
    Host host{0, c.at, c.value, &word};
    const int32_t region[4] = {1, 0, int32_t(w) - 1, int32_t(h)};
    EXPECT_EQ(XelCSProcessImageProcessingCircuit(11, settings.handle(), source->handle(), nullptr, nullptr,
                                                 source->handle(), region, Host::Report, nullptr, &host, &word),
              5u)
        << "a word of " << c.value << (c.at == 0 ? " before the call" : " set at a report and cleared at the next");
    EXPECT_TRUE(mosaic() == before) << c.value << ", " << c.at;
  }
}

class Circuit11PrePass : public Circuit11 {
 protected:
  static constexpr uint32_t kWidth = 96, kHeight = 64;
  void SetUp() override {
    Circuit11::SetUp();
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_OUTPUT_MODE, 0x10001);
    SwitchOn(1);
    SetRecords();  // so that the road succeeds and the mosaic comes back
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

// The filter designed for the shot: for an unknown family-A camera as four separable terms, for model 77
// as one 33 x 33 kernel (with the model's own ranges, and the falloff settings' blend weight of 128 that
// keeps the filter's result).
class Circuit11DesignedPrePass : public Circuit11PrePass {
 protected:
  void SetUp() override {
    Circuit11PrePass::SetUp();
    const uint32_t fNumber[2] = {16, 1};  // where diffraction begins to tell
    settings.SetBytes(XEL_PROP_F_NUMBER, fNumber, sizeof fNumber);
    settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4000);
    std::array<uint8_t, 44> falloff{};
    falloff[36] = 128;
    settings.Set(XEL_PROP_FALLOFF_SETTINGS, falloff);
  }
  static std::vector<CameraModelId> Models() { return {0x80000123u, GetCameraModelId(77)}; }
  void Use(CameraModelId id, double strength) {
    settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, id);
    settings.Set<int16_t>(XEL_PROP_PREPASS_DESIGN_GAIN, int16_t(strength * 1024));
  }
  // A grey edge down the middle, 2000 on the left and 8000 on the right, blurred by a Gaussian.
  std::shared_ptr<reference::Image> BlurredEdge() {
    auto image = reference::Image::Make16(kWidth, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        image->Row<uint16_t>(1, y)[x] =
            uint16_t(std::lround(5000 + 3000 * std::erf((x - 47.5) / (2.5 * std::sqrt(2.0)))));
    return image;
  }
  // The steepest rise between same-colour neighbours across the edge, on a middle row.
  static int Steepest(reference::Image& image) {
    const uint16_t* row = image.Row<uint16_t>(1, kHeight / 2);
    int steepest = 0;
    for (uint32_t x = 36; x + 2 <= 60; ++x) steepest = std::max(steepest, row[x + 2] - row[x]);
    return steepest;
  }
};

TEST_F(Circuit11DesignedPrePass, ItSharpensABlurredEdgeTheMoreTheStronger) {
  for (CameraModelId id : Models()) {
    SCOPED_TRACE(id);
    auto edge = BlurredEdge();
    int previous = Steepest(*edge);
    for (double strength : {1.5, 3.0}) {
      Use(id, strength);
      auto image = BlurredEdge();
      ASSERT_EQ(Filter(*image), 0u);
      const int after = Steepest(*image);
      EXPECT_GT(after, previous) << strength;  // steeper than the blurred edge, and than the weaker filter
      previous = after;
      // Beyond the filter's reach of the edge the levels stay.
      for (uint32_t x = 0; x < 12; ++x) {
        EXPECT_NEAR(image->Row<uint16_t>(1, 8)[x], 2000, 0.002 * (2000 + 2048)) << x;
        EXPECT_NEAR(image->Row<uint16_t>(1, 8)[kWidth - 1 - x], 8000, 0.002 * (8000 + 2048)) << x;
      }
    }
  }
}

TEST_F(Circuit11DesignedPrePass, AFlatFieldStaysFlat) {
  for (CameraModelId id : Models()) {
    Use(id, 3.0);
    for (uint16_t level : {600, 5000, 14000}) {
      auto image = Flat(level);
      ASSERT_EQ(Filter(*image), 0u);
      const std::vector<uint16_t> all = Mosaic(*image);
      const auto [lowest, highest] = std::minmax_element(all.begin(), all.end());
      EXPECT_EQ(*lowest, *highest) << id << " " << level;
      EXPECT_NEAR(*lowest, level, 0.002 * (level + 2048)) << id << " " << level;
    }
  }
}

TEST_F(Circuit11DesignedPrePass, AFailedDesignLeavesTheMosaic) {
  // Without a pixel pitch there is no design; the square form's record is refused.
  settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 0);
  Use(GetCameraModelId(77), 3.0);
  auto image = BlurredEdge();
  const auto before = Mosaic(*image);
  ASSERT_EQ(Filter(*image), 0u);
  EXPECT_TRUE(Mosaic(*image) == before);
}

}  // namespace
}  // namespace xel::circuit::testing
