// Circuit 35: bright pixels inside a region are darkened, on four-plane records with padded rows.
#include <memory>
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"
#include "core/memory.h"
#include "stages/color_region.h"

namespace xel::circuit {
namespace {

using stages::ColorRegionRecord;
using stages::ExclusionZones;
using stages::ExposureStepFactor;
using stages::ImageHeightPoint;
using stages::InterpolateFalloff;
using stages::LookUpImageHeight;
using stages::RegionDistances;
using stages::ScaleRegionGeometry;

constexpr uint16_t kUntouched = 7777;

class Circuit35Test : public testing::CircuitTest {
 protected:
  static constexpr uint32_t kWidth = 24, kHeight = 6;

  void SetUp() override {
    CircuitTest::SetUp();
    settings.Set<uint32_t>(XEL_PROP_REGION_MODEL_ID, GetCameraModelId(90));
    settings.Set<uint32_t>(XEL_PROP_EXPOSURE_STEP_CODE, 1);  // a factor of 1
    settings.Set<double>(XEL_PROP_EXPOSURE_STEP_VALUE, 0.0);
    const uint8_t offsets[48] = {};
    settings.Set(XEL_PROP_IMAGE_OFFSETS, offsets);
    // The falloff is on with a flat table, so the thresholds stay as given.
    settings.Set<double>(XEL_PROP_FALLOFF_AMOUNT, 0.0);
    settings.Set<double>(XEL_PROP_FALLOFF_DIVISOR, 1.0);
    const std::vector<int32_t> flat(65536, 1000000);
    settings.SetBytes(XEL_PROP_FALLOFF_TABLE, flat.data(), flat.size() * sizeof(int32_t));
    settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4000);
    const uint32_t tone[72] = {};
    settings.Set(XEL_PROP_SECOND_TONE_CURVE_BLOCK, tone);
    const double origin[2] = {0.0, 0.0};
    settings.Set(XEL_PROP_REGION_ORIGIN, origin);

    // Region 0 centred on the rectangle's column 0, row 1, with half-axes of 8.
    record.enable = 1;
    record.baseThreshold[0] = 1000;
    record.on[0] = 1;
    record.fade[0] = 32;
    record.centreX[0] = 0;
    record.centreY[0] = 1;
    for (int32_t* side : {record.axes.right, record.axes.left, record.axes.below, record.axes.above}) side[0] = 8;
    // The nearest region decides, on or off: regions 1 and 2 and every exclusion zone lie far away, so far
    // that squared distances in 32 bits would wrap.
    for (int i = 1; i < 3; ++i) record.centreX[i] = record.centreY[i] = 60000;
    for (ExclusionZones& zone : record.zones) {
      zone.centreX[0] = 60000;
      zone.centreY[0] = 60000;
    }
    for (uint16_t& fade : record.zoneFade) fade = 32;
    record.strength[0] = 32;
    record.redReduction[0] = 64;
    record.greenReduction[0] = 128;
    record.blueReduction[0] = 32;
    settings.Set(XEL_PROP_COLOR_REGIONS, record);
  }

  static std::unique_ptr<reference::Image> MakeImage(std::array<uint16_t, 4> fill) {
    auto image = std::make_unique<reference::Image>(kWidth, kHeight, (kWidth + 3) * 2);
    for (uint32_t plane = 1; plane <= 4; ++plane)
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth + 3; ++x) image->Row<uint16_t>(plane, y)[x] = fill[plane - 1];
    image->DescribeRecord(5, 1, 16, {1, 2, 3, 4});
    return image;
  }

  ColorRegionRecord record{};
};

TEST_F(Circuit35Test, DarkensInsideTheRegionAndWritesOnlyTheRectangle) {
  auto source = MakeImage({1000, 2000, 3000, 2000});
  auto destination = MakeImage({kUntouched, kUntouched, kUntouched, kUntouched});
  const int32_t region[4] = {2, 1, 20, 3};
  ASSERT_EQ(Run(35, source.get(), nullptr, nullptr, destination.get(), region), 0u);
  // Luminance 2000 over the threshold 1000 gives the ratio 128 and, at full weight, a reduction of 256:
  // R by 64/256, G by 128/256, B by 32/256 and the luminance by 97/256.
  const uint16_t darkened[4] = {750, 1000, 2625, 1243}, kept[4] = {1000, 2000, 3000, 2000};
  for (uint32_t plane = 1; plane <= 4; ++plane)
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth + 3; ++x) {
        const bool inside = x >= 2 && x < 22 && y >= 1 && y < 4;
        const uint16_t got = destination->Row<uint16_t>(plane, y)[x];
        // Within 7 columns of the centre the weight is full; from 12 on the pixel lies well outside the
        // ellipse (a half-axis of 8 must not collapse to a coefficient of 0 and cover everything).
        uint16_t expected = got;
        if (!inside)
          expected = kUntouched;
        else if (x <= 2 + 7)
          expected = darkened[plane - 1];
        else if (x >= 2 + 12)
          expected = kept[plane - 1];
        EXPECT_EQ(got, expected) << plane << " " << x << " " << y;
      }
}

TEST_F(Circuit35Test, TheMixCapsTheOutputAndNeedsASecondImage) {
  settings.Set<uint32_t>(XEL_PROP_REGION_MIX, 1);
  record.enable = 0;
  settings.Set(XEL_PROP_COLOR_REGIONS, record);
  auto source = MakeImage({40000, 2000, 3000, 2000});
  auto destination = MakeImage({kUntouched, kUntouched, kUntouched, kUntouched});
  const int32_t region[4] = {0, 0, kWidth, kHeight};
  EXPECT_EQ(Run(35, source.get(), nullptr, nullptr, destination.get(), region), 0u);
  EXPECT_EQ(destination->Row<uint16_t>(1, 0)[0], kUntouched);
  // A neutral second image (channel 0 at 1024, channel 2 at 0) changes nothing but the cap at 32767.
  auto second = MakeImage({1024, 0, 0, 0});
  EXPECT_EQ(Run(35, source.get(), second.get(), nullptr, destination.get(), region), 0u);
  EXPECT_EQ(destination->Row<uint16_t>(1, 0)[0], 32767);
  EXPECT_EQ(destination->Row<uint16_t>(2, 5)[23], 2000);
}

TEST_F(Circuit35Test, FailedReadsEndTheCircuitOrLeaveTheRegionsOff) {
  auto source = MakeImage({1000, 2000, 3000, 2000});
  auto destination = MakeImage({kUntouched, kUntouched, kUntouched, kUntouched});
  const int32_t region[4] = {2, 1, 4, 2};
  settings.Remove(XEL_PROP_FALLOFF_DIVISOR);  // the record is not built: the pass copies the source
  EXPECT_EQ(Run(35, source.get(), nullptr, nullptr, destination.get(), region), 0u);
  EXPECT_EQ(destination->Row<uint16_t>(1, 1)[2], 1000);
  settings.Remove(XEL_PROP_EXPOSURE_STEP_CODE);
  EXPECT_EQ(Run(35, source.get(), nullptr, nullptr, destination.get(), region), 1u);
  settings.Set<uint32_t>(XEL_PROP_EXPOSURE_STEP_CODE, 1);
  EXPECT_EQ(Run(35, source.get(), nullptr, nullptr, destination.get(), nullptr), 96u);
  // Without memory for the falloff table the record cannot be built, and the circuit says so.
  settings.Set<double>(XEL_PROP_FALLOFF_DIVISOR, 1.0);
  destination = MakeImage({kUntouched, kUntouched, kUntouched, kUntouched});
  FailNthAllocation(1);
  EXPECT_EQ(Run(35, source.get(), nullptr, nullptr, destination.get(), region), 3u);
  FailNthAllocation(0);
  EXPECT_EQ(destination->Row<uint16_t>(1, 1)[2], kUntouched);
}

TEST(ImageHeight, IndexesTheFalloffTableAndStopsAtItsEnd) {
  // 21.635 mm is 4095 steps: at a pitch of 21.635 / 4095 mm a pixel is one step.
  const double pitch = 21.635 / 4095;
  const ImageHeightPoint inside = LookUpImageHeight(10.25, pitch);
  EXPECT_EQ(inside.index, 10);
  EXPECT_NEAR(inside.fraction, 0.25, 1e-9);
  const ImageHeightPoint end = LookUpImageHeight(13999.5, pitch);
  EXPECT_EQ(end.index, 13998);
  EXPECT_EQ(end.fraction, 1.0);
  EXPECT_EQ(LookUpImageHeight(0.0, pitch).fraction, 0.0);
  const int32_t table[3] = {1000, 2000, 4000};
  EXPECT_DOUBLE_EQ(InterpolateFalloff(table, {1, 0.25}), 2500.0);
  EXPECT_EQ(ExposureStepFactor(0, 0.7), 0.7);
  EXPECT_EQ(ExposureStepFactor(5, 0.7), 2.0);
  EXPECT_EQ(ExposureStepFactor(8, 0.7), 0.0);
}

TEST(RegionGeometry, SmallHalfAxesSaturateAndZeroOnesCollapse) {
  ColorRegionRecord r{};
  const int32_t halfAxes[3] = {1, 0, 4096};
  for (int i = 0; i < 3; ++i) r.axes.right[i] = halfAxes[i];
  ScaleRegionGeometry(&r, 0, 0, 1.0);
  EXPECT_EQ(r.axes.right[0], 0xFFFFF);
  EXPECT_EQ(r.axes.right[1], 0xFFFFF);
  EXPECT_EQ(r.axes.right[2], 4);  // 2^26 / 4096^2
  // A point on an ellipse of half-axis 64 lies at distance 128.
  ColorRegionRecord e{};
  for (int32_t* side : {e.axes.right, e.axes.left, e.axes.below, e.axes.above}) side[0] = 64;
  e.centreX[0] = 100;
  e.centreY[0] = 100;
  ScaleRegionGeometry(&e, 0, 0, 1.0);
  EXPECT_EQ(RegionDistances(e, 164, 100)[0], 128);
  EXPECT_EQ(RegionDistances(e, 100, 36)[0], 128);
  // A centre far from the point is far: the squares do not wrap.
  ColorRegionRecord far{};
  for (int i = 0; i < 3; ++i) {
    far.centreX[i] = far.centreY[i] = 60000;
    for (int32_t* side : {far.axes.right, far.axes.left, far.axes.below, far.axes.above}) side[i] = 1;
  }
  EXPECT_EQ(RegionDistances(far, 262, 67), (std::array<uint16_t, 3>{512, 512, 512}));
}

}  // namespace
}  // namespace xel::circuit
