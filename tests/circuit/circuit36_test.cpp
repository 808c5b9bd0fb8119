// Circuit 36: gains weighted by the source's brightness, on four-plane records with padded rows.
#include <memory>
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"
#include "stages/window_gain.h"

namespace xel::circuit {
namespace {

using stages::WindowGainRecord;

// Runs circuit 36 on small four-plane records and compares the output samples with expected
// numbers. The fixture's SetUp stores a full set of neutral settings, and a test changes or
// removes the ones it is about before it starts the circuit. The source image supplies the
// brightness in its plane 4, the second image supplies the samples to be scaled, and the
// destination starts out filled with 7777, so that a sample nobody wrote can be recognised.
// Further tests cover the models served, rejected input, and the progress callback with its cancel
// flag.
constexpr uint16_t kUntouched = 7777;

class Circuit36Test : public testing::CircuitTest {
 protected:
  static constexpr uint32_t kWidth = 12, kHeight = 6;

  // googletest calls this before each test, so the values below are the starting point of every
  // test here.
  void SetUp() override {
    CircuitTest::SetUp();
    // Model 90; every window off, so only the tone weight shapes the gains.
    settings.Set<uint32_t>(XEL_PROP_REGION_MODEL_ID, GetCameraModelId(90));
    settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 100);
    WindowGainRecord record{};
    record.baseLevel = 100;
    record.channelFactor[0] = 1;
    // The factor of 4 goes with a gain a quarter as large: in the first test channels 0 and 2 get
    // 132 and channel 1 gets 33.
    record.channelFactor[1] = 4;
    record.channelFactor[2] = 1;
    record.gainFactor1 = 1024;
    record.gainFactor2 = 1024;
    record.gainFactor3 = 1024;
    settings.Set(XEL_PROP_WINDOW_GAINS, record);
    settings.Set<double>(XEL_PROP_WINDOW_EV, 0.0);
    const uint32_t whiteBalance[4] = {1024, 1024, 1024, 1024};
    settings.Set(XEL_PROP_WHITE_BALANCE, whiteBalance);
    // The falloff is on while its amount is present; a flat table of gain 1 leaves the level alone.
    settings.Set<double>(XEL_PROP_FALLOFF_AMOUNT, 0.0);
    settings.Set<double>(XEL_PROP_FALLOFF_DIVISOR, 1.0);
    // All entries are equal, so interpolating between two of them gives the same value wherever a
    // pixel lies.
    const std::vector<int32_t> flat(65536, 1000000);
    settings.SetBytes(XEL_PROP_FALLOFF_TABLE, flat.data(), flat.size() * sizeof(int32_t));
    settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4000);
    const uint32_t tone[72] = {};
    settings.Set(XEL_PROP_TONE_CURVE_BLOCK, tone);
    // Code 1 gives a factor of 1 although the value beside it is 0. Code 0 takes the factor from
    // that value, which the gain cap test relies on.
    settings.Set<uint32_t>(XEL_PROP_EXPOSURE_STEP_CODE, 1);
    settings.Set<double>(XEL_PROP_EXPOSURE_STEP_VALUE, 0.0);
    // The middle of the 12 by 6 image, used both as optical centre and as region origin.
    const double pair[2] = {6.0, 3.0};
    settings.Set(XEL_PROP_OPTICAL_CENTRE, pair);
    const uint8_t offsets[48] = {};
    settings.Set(XEL_PROP_IMAGE_OFFSETS, offsets);
    settings.Set(XEL_PROP_REGION_ORIGIN, pair);
  }

  // A planar four-channel record with three samples of padding a row.
  static std::unique_ptr<reference::Image> MakeImage(uint16_t fill) {
    auto image = std::make_unique<reference::Image>(kWidth, kHeight, (kWidth + 3) * 2);
    // The fill covers the padding too, so a write beyond the 12 visible columns shows up where a
    // test compares all 15.
    for (uint32_t plane = 1; plane <= 4; ++plane)
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth + 3; ++x) image->Row<uint16_t>(plane, y)[x] = fill;
    // The second argument is the layout: 1 for planar, as here, and 2 for interleaved, which the
    // circuit refuses.
    image->DescribeRecord(5, 1, 16, {1, 2, 3, 4});
    return image;
  }
};

TEST_F(Circuit36Test, WeightsTheGainsByBrightnessInsideTheRegionOnly) {
  auto source = MakeImage(0), second = MakeImage(0), destination = MakeImage(kUntouched);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Inside the region, columns 2 to 4 thus have a dim source and columns 5 to 7 a bright one.
      source->Row<uint16_t>(4, y)[x] = x < 5 ? 4800 : 65535;  // luminance: (4800 >> 4) - 250 = 50 above the knee
      second->Row<uint16_t>(1, y)[x] = 1000;
      second->Row<uint16_t>(2, y)[x] = 2000;
      second->Row<uint16_t>(3, y)[x] = 3000;
    }
  // Left, top, width and height: columns 2 to 7 and rows 1 to 3 are to be written.
  const int32_t region[4] = {2, 1, 6, 3};
  ASSERT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), region), 0u);
  // Gains 132, 33, 132 (level 6 keeps the knots at 250 and 450, slope -7); the tone weight is 83 at
  // luminance 4800 and 256 when bright.
  const uint16_t dim[4] = {164, 78, 492, 38}, bright[4] = {515, 257, 1546, 119};
  for (uint32_t plane = 1; plane <= 4; ++plane)
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth + 3; ++x) {
        const bool inside = x >= 2 && x < 8 && y >= 1 && y < 4;
        const uint16_t expected = !inside ? kUntouched : x < 5 ? dim[plane - 1] : bright[plane - 1];
        EXPECT_EQ(destination->Row<uint16_t>(plane, y)[x], expected) << plane << " " << x << " " << y;
      }
}

TEST_F(Circuit36Test, ATinyExposureStepRaisesWindowAToTheGainCap) {
  // Window A off (256) over a step of 1e-9 is far beyond any 32-bit weight: every gain reaches 255/256,
  // whatever the tone weight.
  settings.Set<uint32_t>(XEL_PROP_EXPOSURE_STEP_CODE, 0);
  // 256 / 1e-9 is about 2.6e11, while 32 unsigned bits end near 4.3e9.
  settings.Set<double>(XEL_PROP_EXPOSURE_STEP_VALUE, 1e-9);
  // The source stays at 0, so the cap has to be reached even at the lowest brightness.
  auto source = MakeImage(0), second = MakeImage(0), destination = MakeImage(kUntouched);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      second->Row<uint16_t>(1, y)[x] = 1000;
      second->Row<uint16_t>(2, y)[x] = 2000;
      second->Row<uint16_t>(3, y)[x] = 3000;
    }
  const int32_t region[4] = {0, 0, kWidth, kHeight};
  ASSERT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), region), 0u);
  // 1000, 2000 and 3000 times 255 / 256, and the luminance of those.
  const uint16_t capped[4] = {996, 1992, 2988, 452};
  for (uint32_t plane = 1; plane <= 4; ++plane)
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        EXPECT_EQ(destination->Row<uint16_t>(plane, y)[x], capped[plane - 1]) << plane << " " << x << " " << y;
}

TEST_F(Circuit36Test, ServesOnlyItsModelsByTheRegionModelId) {
  auto source = MakeImage(0), second = MakeImage(1000), destination = MakeImage(kUntouched);
  const int32_t region[4] = {0, 0, kWidth, kHeight};
  // The shooting model id does not count; the pass's own id does.
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(90));
  // For a model that is not served the circuit still reports success, but leaves the destination
  // alone.
  for (const uint32_t index : {89u, 100u, 102u}) {
    settings.Set<uint32_t>(XEL_PROP_REGION_MODEL_ID, GetCameraModelId(index));
    EXPECT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), region), 0u);
    EXPECT_EQ(destination->Row<uint16_t>(1, 0)[0], kUntouched) << index;
  }
  settings.Set<uint32_t>(XEL_PROP_REGION_MODEL_ID, GetCameraModelId(104));
  EXPECT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), region), 0u);
  // Gains stay below 1, so a sample of 1000 cannot turn into 7777 by chance: a different value
  // proves a write.
  EXPECT_NE(destination->Row<uint16_t>(1, 0)[0], kUntouched);
}

TEST_F(Circuit36Test, RequiredReadsAndBadImagesEndTheCircuit) {
  auto source = MakeImage(0), second = MakeImage(1000), destination = MakeImage(kUntouched);
  const int32_t region[4] = {0, 0, kWidth, kHeight};
  settings.Remove(XEL_PROP_FALLOFF_AMOUNT);  // read even while the falloff is off
  EXPECT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), region), 1u);
  // Put back first, so that the next status comes from the absent region and not from the missing
  // setting.
  settings.Set<double>(XEL_PROP_FALLOFF_AMOUNT, 0.0);
  EXPECT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), nullptr), 96u);
  second->DescribeRecord(5, 2, 16, {1});  // interleaved
  EXPECT_EQ(Run(36, source.get(), second.get(), nullptr, destination.get(), region), 96u);
  // The three failed runs share one destination, so this check covers them all.
  EXPECT_EQ(destination->Row<uint16_t>(1, 0)[0], kUntouched);
}

// A progress callback that appends each position to the vector passed as context. It raises the
// cancel flag on its second call, so one row is reported normally before the stop.
uint32_t CancelOnSecondRow(int32_t position, void* context, uint32_t* cancel) {
  auto* calls = static_cast<std::vector<int32_t>*>(context);
  calls->push_back(position);
  if (calls->size() == 2) *cancel = 1;
  return 9;  // ignored until the last row
}

TEST_F(Circuit36Test, ReportsEveryRowAndStopsOnCancel) {
  auto source = MakeImage(0), second = MakeImage(1000), destination = MakeImage(kUntouched);
  const int32_t region[4] = {0, 0, kWidth, 4};
  std::vector<int32_t> calls;
  // The circuit is entered through its public function here, so that the callback, its context and
  // the cancel flag can be handed in. The vector must outlive the call, since the callback writes
  // to it. A cancelled run returns 5.
  EXPECT_EQ(
      XelCSProcessImageProcessingCircuit(36, settings.handle(), source->handle(), second->handle(), nullptr,
                                         destination->handle(), region, CancelOnSecondRow, nullptr, &calls, &cancel),
      5u);
  // The position is the percentage of rows before the current one: of 4 rows, row 0 gives 0 and
  // row 1 gives 25. Rows 2 and 3 are never reported.
  EXPECT_EQ(calls, (std::vector<int32_t>{0, 25}));
  // The row whose report raised the flag is complete, and the one after it was not started.
  EXPECT_NE(destination->Row<uint16_t>(1, 1)[0], kUntouched);
  EXPECT_EQ(destination->Row<uint16_t>(1, 2)[0], kUntouched);
}

}  // namespace
}  // namespace xel::circuit
