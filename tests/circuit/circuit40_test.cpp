// Circuit 40: the tone stage on one plane of the destination, guided by the second image.
#include <cstring>
#include <vector>

#include "circuit/tone_request.h"
#include "circuit_host.h"
#include "core/aligned_blocks.h"
#include "core/pq.h"

namespace xel::circuit {
namespace {

class Circuit40Test : public testing::CircuitTest {
 protected:
  // The mosaic road: settings that ask for the stage, the guide's reference gains of 1.0, and the
  // enlarged guide level of the picture's size.
  void AskForTheStage(uint32_t w, uint32_t h) {
    settings.Set<uint32_t>(XEL_PROP_TONE_SWITCH, 1);
    settings.Set<uint32_t>(XEL_PROP_TONE_PRESENT, 0);
    std::array<uint8_t, 48> geometry{};
    std::memcpy(&geometry[40], &w, 4);
    std::memcpy(&geometry[44], &h, 4);
    settings.Set(XEL_PROP_LEVEL_GEOMETRY, geometry);
    std::array<uint8_t, 980> block{};
    const int16_t gains[4] = {1024, 1024, 1024, 1024};
    std::memcpy(&block[16], gains, sizeof gains);
    settings.Set(XEL_PROP_WINDOW_STATISTIC, block);
  }
  static void Fill(reference::Image& image, uint32_t plane, uint16_t value) {
    for (uint32_t y = 0; y < image.info.height; ++y)
      for (uint32_t x = 0; x < image.info.width; ++x) image.Row<uint16_t>(plane, y)[x] = value;
  }
  uint32_t RunWithoutSettings(reference::Image* source, reference::Image* second, reference::Image* destination) {
    return XelCSProcessImageProcessingCircuit(40, nullptr, source->handle(), second->handle(), nullptr,
                                              destination->handle(), nullptr, nullptr, nullptr, nullptr, &cancel);
  }
};

TEST_F(Circuit40Test, FlatFieldsGainMostInTheShadowsAndNothingAtTheTop) {
  const uint32_t w = 256, h = 256;
  AskForTheStage(w, h);
  const std::pair<uint16_t, uint16_t> levels[] = {{100, 151}, {512, 855}, {2000, 2371}, {6000, 6000}};
  for (auto [level, simulated] : levels) {
    reference::Image source(w, h, w * 2), second(w / 8, h / 8, w / 8 * 2), destination(w, h, w * 2);
    Fill(source, 1, level);
    for (uint32_t plane : {6u, 7u, 8u}) Fill(second, plane, level);
    reference::ReferenceHost::NullPlaneOnNthCall(1);  // no plane 6: the destination's plane 1 is toned
    ASSERT_EQ(Run(40, &source, &second, nullptr, &destination), 0u) << level;
    const int centre = destination.Row<uint16_t>(1, h / 2)[w / 2];
    // The figures a separate model of this stage gives for the centre sample.
    EXPECT_EQ(centre, simulated) << level;
    if (level < 6000) {
      EXPECT_GT(centre, level);
    }
  }
}

TEST_F(Circuit40Test, NoRequestOrADisabledCurveBlockLeavesTheDestinationAlone) {
  const uint32_t w = 64, h = 64;
  reference::Image source(w, h, w * 2), second(8, 8, 16), destination(w, h, w * 2);
  Fill(source, 1, 700);
  for (uint32_t plane : {6u, 7u, 8u}) Fill(second, plane, 700);
  Fill(destination, 1, 5);
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  ASSERT_EQ(Run(40, &source, &second, nullptr, &destination), 0u);  // no tone switch
  EXPECT_EQ(destination.Row<uint16_t>(1, 30)[30], 5);

  AskForTheStage(w, h);
  std::array<uint8_t, 288> block{};  // enable word 0
  settings.Set(XEL_PROP_TONE_CURVE_BLOCK, block);
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  ASSERT_EQ(Run(40, &source, &second, nullptr, &destination), 0u);
  EXPECT_EQ(destination.Row<uint16_t>(1, 30)[30], 5);

  block[4] = 1;  // enabled, with all-zero curves: a gain of 1, so the mosaic comes back as it was
  settings.Set(XEL_PROP_TONE_CURVE_BLOCK, block);
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  ASSERT_EQ(Run(40, &source, &second, nullptr, &destination), 0u);
  EXPECT_EQ(destination.Row<uint16_t>(1, 30)[30], 700);
}

TEST_F(Circuit40Test, AGuideWithoutPlaneSixFailsOnlyWhenTheStageRuns) {
  const uint32_t w = 64, h = 64;
  reference::Image source(w, h, w * 2), second(8, 8, 16), destination(w, h, w * 2);
  Fill(destination, 9, 5);
  // Destination planes 6 to 9 and 1, source plane 1, then the second image's plane 6.
  constexpr long kGuidePlaneCall = 7;
  reference::ReferenceHost::NullPlaneOnNthCall(kGuidePlaneCall);
  EXPECT_EQ(Run(40, &source, &second, nullptr, &destination), 0u);  // not asked for
  EXPECT_EQ(destination.Row<uint16_t>(9, 30)[30], 5);

  AskForTheStage(w, h);
  reference::ReferenceHost::NullPlaneOnNthCall(kGuidePlaneCall);
  EXPECT_EQ(Run(40, &source, &second, nullptr, &destination), 3u);
  EXPECT_EQ(destination.Row<uint16_t>(9, 30)[30], 5);
  reference::ReferenceHost::NullPlaneOnNthCall(kGuidePlaneCall);
  EXPECT_EQ(RunWithoutSettings(&source, &second, &destination), 3u);
}

// Without settings, and for a camera of plug-in D, the gain goes only to the destination's colour planes.
// With plane 1 alone nothing would be toned (without settings plane 1 would take a plain copy of the
// source), so the call is refused and plane 1 keeps its samples.
TEST_F(Circuit40Test, RoadsThatToneColourPlanesRefuseADestinationWithPlaneOneAlone) {
  const uint32_t w = 64, h = 64;
  reference::Image source(w, h, w * 2), second(8, 8, 16), destination(w, h, w * 2);
  Fill(source, 1, 700);
  for (uint32_t plane : {6u, 7u, 8u}) Fill(second, plane, 700);
  Fill(destination, 1, 5);
  reference::ReferenceHost::NullPlaneOnNthCall(1);  // no plane 6: neither layout
  EXPECT_EQ(RunWithoutSettings(&source, &second, &destination), 96u);
  EXPECT_EQ(destination.Row<uint16_t>(1, 30)[30], 5);

  Fill(destination, 1, 5);
  AskForTheStage(w, h);
  const CameraModelId dv = GetCameraModelId(100);
  ASSERT_TRUE(IsDvNrModel(dv));
  settings.Set(XEL_PROP_CAMERA_MODEL_ID, dv);
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  EXPECT_EQ(Run(40, &source, &second, &second, &destination), 96u);  // the third image gives the coarse guide
  EXPECT_EQ(destination.Row<uint16_t>(1, 30)[30], 5);
}

TEST_F(Circuit40Test, TheGuideSumWrapsLikeA32BitWord) {
  // An unlisted model with the gain switch on takes the white balance as its reference gains. Gains of
  // 2^31 drive the two terms of planes 6 and 8 to the lowest word each; their sum wraps to 0 and leaves
  // the two terms of plane 7, 100 each.
  settings.Set<uint32_t>(XEL_PROP_GUIDE_GAIN_SWITCH, 1);
  settings.Set(XEL_PROP_WHITE_BALANCE, std::array<uint32_t, 4>{200, 0x80000000u, 0x80000000u, 0});
  reference::Image second(8, 8, 16);
  Fill(second, 6, 65535);
  Fill(second, 7, 1024);
  Fill(second, 8, 65535);
  GuidePlanes guides;
  ASSERT_EQ(GetAuxPlanes(settings.handle(), second.handle(), nullptr, 0, CameraTraitsOfIndex(0).tone, &guides),
            Status::kOk);
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 8; ++x) ASSERT_EQ(guides.first.row(y)[x], 200) << x << ", " << y;
}

struct Counter {
  int calls = 0;
  int cancelAt = -1;
};
uint32_t CountAndCancel(int32_t, void* context, uint32_t* cancelWord) {
  auto* counter = static_cast<Counter*>(context);
  if (++counter->calls == counter->cancelAt) *cancelWord = 1;
  return 0;
}

TEST_F(Circuit40Test, ACancelGivesFiveWithTheDestinationUntouched) {
  // Plane 1 toned from the source's, and plane 9 of the four-plane layout toned in place, where the stage
  // reads the very plane it is to write.
  const uint32_t w = 128, h = 96;
  AskForTheStage(w, h);
  for (const uint32_t toned : {1u, 9u}) {
    reference::Image source(w, h, w * 2), second(w / 8, h / 8, w / 8 * 2), destination(w, h, w * 2);
    Fill(source, 1, 900);
    for (uint32_t plane : {6u, 7u, 8u}) Fill(second, plane, 900);
    const uint16_t before = toned == 1 ? 77 : 900;
    Fill(destination, toned, before);
    auto run = [&](Counter* counter) {
      if (toned == 1) reference::ReferenceHost::NullPlaneOnNthCall(1);  // no plane 6
      return XelCSProcessImageProcessingCircuit(40, settings.handle(), source.handle(), second.handle(), nullptr,
                                                destination.handle(), nullptr, CountAndCancel, nullptr, counter,
                                                &cancel);
    };
    Counter whole;
    ASSERT_EQ(run(&whole), 0u);
    ASSERT_NE(destination.Row<uint16_t>(toned, h / 2)[w / 2], before) << toned;
    Fill(destination, toned, before);
    // Early, and in the last rows of the gain, on one thread and on several.
    for (uint32_t threads : {1u, 6u}) {
      XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads);
      for (int at : {30, whole.calls - 2}) {
        Counter counter{0, at};
        EXPECT_EQ(run(&counter), 5u) << toned << " " << at;
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(destination.Row<uint16_t>(toned, y)[x], before) << toned << " " << at;
      }
    }
    const uint32_t all = 0;
    XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &all);
  }
}

// The host hears one call for each step the stage counts. On the mosaic road the luminance steps once for
// each pair of rows along them (an odd height's last row a pair of its own), once for each inner row down
// the columns and once for each row of its sum; then the first curve steps the rows, each guide level's
// curve and the two merges on the levels theirs, the eight-times enlargement both its passes, and the
// full-size merge and the gain once a row, between the report of the start and that of the end.
TEST_F(Circuit40Test, TheHostHearsEveryStepOfTheMosaicsLuminance) {
  for (const uint32_t h : {96u, 95u}) {
    const uint32_t w = 128;
    AskForTheStage(w, h);
    reference::Image source(w, h, w * 2), second(w / 8, h / 8, w / 8 * 2), destination(w, h, w * 2);
    Fill(source, 1, 900);
    for (uint32_t plane : {6u, 7u, 8u}) Fill(second, plane, 900);
    reference::ReferenceHost::NullPlaneOnNthCall(1);
    Counter counter;
    ASSERT_EQ(
        XelCSProcessImageProcessingCircuit(40, settings.handle(), source.handle(), second.handle(), nullptr,
                                           destination.handle(), nullptr, CountAndCancel, nullptr, &counter, &cancel),
        0u);
    // Guide levels of 11 or 12 rows, 8 and 8; level 1 enlarged to the picture's height.
    const int h1 = static_cast<int>(h / 8), h2 = 8, h3 = 8, H = static_cast<int>(h);
    const int luminance = (H + 1) / 2 + (H - 2) + H;
    const int levels = h1 + h2 + h3 + h2 + h1;
    EXPECT_EQ(counter.calls, 1 + luminance + H + levels + 2 * H + H + H + 1) << h;
  }
}

// The stage's work planes are blocks of at most 1 GiB (lowered here to the picture's 16-bit plane, its
// largest): one byte more than the limit is a memory failure, before the destination is written.
TEST_F(Circuit40Test, WorkPlanesAboveTheBlockLimitAreAMemoryFailure) {
  const uint32_t w = 96, h = 64;
  AskForTheStage(w, h);
  reference::Image source(w, h, w * 2), second(w / 8, h / 8, w / 8 * 2), destination(w, h, w * 2);
  Fill(source, 1, 900);
  for (uint32_t plane : {6u, 7u, 8u}) Fill(second, plane, 900);
  for (size_t limit : {size_t{w} * h * 2, size_t{w} * h * 2 - 1}) {
    Fill(destination, 1, 77);
    LimitAlignedBlocksForTesting(limit);
    reference::ReferenceHost::NullPlaneOnNthCall(1);
    const uint32_t status = Run(40, &source, &second, nullptr, &destination);
    LimitAlignedBlocksForTesting(0);
    if (limit == size_t{w} * h * 2) {
      EXPECT_EQ(status, 0u);
      EXPECT_GT(destination.Row<uint16_t>(1, h / 2)[w / 2], 900);
    } else {
      EXPECT_EQ(status, 3u);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(destination.Row<uint16_t>(1, y)[x], 77);
    }
  }
}

TEST_F(Circuit40Test, WithoutSettingsTheDisplayPeakRoadLiftsShadowsAndKeepsTheSigns) {
  const uint32_t w = 128, h = 96;
  reference::Image source(w, h, w * 2), second(w / 8, h / 8, w / 8 * 2), destination(w, h, w * 2);
  source.Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 1);
  uint32_t code = 0;
  while (PqToLuminance(code) < 1000.0) code += 16;
  source.Set<uint32_t>(XEL_PROP_DISPLAY_PEAK_CODE, code);
  Fill(destination, 6, 300);                          // the luminance
  Fill(destination, 7, static_cast<uint16_t>(-120));  // signed colour differences
  Fill(destination, 8, 90);
  Fill(second, 6, 75);                              // the guide is plane 6 times 4: the level of the luminance
  reference::ReferenceHost::NullPlaneOnNthCall(4);  // destination planes 6, 7, 8 but no 9
  ASSERT_EQ(RunWithoutSettings(&source, &second, &destination), 0u);
  const auto at = [&](uint32_t plane) { return static_cast<int16_t>(destination.Row<uint16_t>(plane, h / 2)[w / 2]); };
  EXPECT_GT(at(6), 300);
  EXPECT_LT(at(7), -120);
  EXPECT_GT(at(8), 90);
}

}  // namespace
}  // namespace xel::circuit
