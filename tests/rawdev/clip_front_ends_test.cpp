/*
 * Runs the clip front ends for mosaics and for three separate planes on burnt samples, with the
 * host settings they read supplied by a reference host. The fixture writes a full set of level
 * records before each test, so a test changes only the record it is about and hands the front end
 * a settings handle, a shot and pixel views. Clipped samples should end at 16383, the shot's white
 * level, while skipped treatment leaves the input as it was.
 */
#include "rawdev/clip_front_ends.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reference_host.h"
#include "xel/properties.h"

namespace xel::rawdev {
namespace {

constexpr uint32_t kUnknownCamera = 0x80000001u;  // top bit set: levels on the 14-bit scale

class ClipFrontEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    settings_.Set(XEL_PROP_CAMERA_MODEL_ID, kUnknownCamera);
    SetSensorLevels(14.0, 14335.0);
    settings_.SetBytes(XEL_PROP_SENSOR_LEVELS_PRESENT, std::vector<uint8_t>(312).data(), 312);
    // The demosaic mode is the 32-bit integer at byte 72 of this record; the other bytes stay
    // zero.
    uint8_t record[112] = {};
    const int32_t bilinear = 3;
    std::memcpy(record + 72, &bilinear, 4);
    settings_.SetBytes(XEL_PROP_CLIP_RECORD, record, sizeof(record));
    // 3583 x 16383 / 4095, truncated. Burnt green, 14335, stands just one above it.
    settings_.Set(XEL_PROP_WHITE_LEVEL_03, uint32_t{3583});  // 14334 on the 14-bit scale
  }
  // The bit depth is the double at byte 0 and the white level the double at byte 16.
  void SetSensorLevels(double bitDepth, double white) {
    uint8_t levels[312] = {};
    std::memcpy(levels, &bitDepth, 8);
    std::memcpy(levels + 16, &white, 8);
    settings_.SetBytes(XEL_PROP_SENSOR_LEVELS, levels, sizeof(levels));
  }

  // Burnt highlights: every channel above its level once the gains are applied.
  static constexpr uint16_t kRed = 28670, kGreen = 14335, kBlue = 21502;
  // Relative to green the gains are 2 for red and 1.5 for blue, so a sensor value of 14335 becomes
  // 28670 and, truncated, 21502.
  const ClipShot shot_{.gains = {2048, 1024, 1024, 1536}, .modelIndex = 0, .isoSpeed = 100, .whiteLevel = 16383};
  reference::Settings settings_;
};

// Even rows run green, red and odd rows blue, green, the site order the clipping has to assume.
std::vector<uint16_t> BurntMosaic(size_t w, size_t h) {
  std::vector<uint16_t> m(w * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      m[y * w + x] = y % 2 == 0 ? (x % 2 == 0 ? 14335 : 28670) : (x % 2 == 0 ? 21502 : 14335);
  return m;
}

TEST_F(ClipFrontEnds, BurntMosaicTurnsNeutralInsideItsFrame) {
  const size_t w = 16, h = 12;
  std::vector<uint16_t> mosaic = BurntMosaic(w, h);
  const std::vector<uint16_t> before = mosaic;
  ClipMosaicLevels(host::Settings(settings_.handle()), shot_, {mosaic.data(), w, h, static_cast<ptrdiff_t>(w)});
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // Columns 2 to 13 of rows 2 to 9 are clipped; the two-sample border must keep its input.
      const bool inside = x >= 2 && x < w - 2 && y >= 2 && y < h - 2;
      EXPECT_EQ(mosaic[y * w + x], inside ? 16383 : before[y * w + x]) << x << "," << y;
    }
}

TEST_F(ClipFrontEnds, EveryDemosaicModeClipsTheBurntHighlights) {
  const size_t w = 16, h = 12;
  // Mode 3 is the fixture's own. These modes are checked only from four samples in, and within 8
  // of the ceiling.
  for (int32_t mode : {0, 1, 2}) {
    uint8_t record[112] = {};
    std::memcpy(record + 72, &mode, 4);
    settings_.SetBytes(XEL_PROP_CLIP_RECORD, record, sizeof(record));
    std::vector<uint16_t> mosaic = BurntMosaic(w, h);
    ClipMosaicLevels(host::Settings(settings_.handle()), shot_, {mosaic.data(), w, h, static_cast<ptrdiff_t>(w)});
    // Away from the frame every site ends at the neutral ceiling.
    for (size_t y = 4; y < h - 4; ++y)
      for (size_t x = 4; x < w - 4; ++x) EXPECT_NEAR(mosaic[y * w + x], 16383, 8) << mode << " " << x << "," << y;
  }
}

TEST_F(ClipFrontEnds, WithoutTheLevelRecordsNothingChanges) {
  const size_t w = 16, h = 12;
  const auto untouched = [&] {
    std::vector<uint16_t> mosaic = BurntMosaic(w, h);
    ClipMosaicLevels(host::Settings(settings_.handle()), shot_, {mosaic.data(), w, h, static_cast<ptrdiff_t>(w)});
    return mosaic == BurntMosaic(w, h);
  };
  // Shows that the full set of records does change the mosaic; without this the checks below could
  // pass for nothing. Each record is restored before the next is spoiled, so one cause is tested
  // at a time.
  EXPECT_FALSE(untouched());
  SetSensorLevels(14.0, 16383.0);  // full scale: nothing to treat
  EXPECT_TRUE(untouched());
  SetSensorLevels(14.0, 14335.0);
  settings_.Remove(XEL_PROP_SENSOR_LEVELS_PRESENT);
  EXPECT_TRUE(untouched());
  settings_.SetBytes(XEL_PROP_SENSOR_LEVELS_PRESENT, std::vector<uint8_t>(312).data(), 312);
  settings_.Set(XEL_PROP_WHITE_LEVEL_03, uint32_t{0});
  EXPECT_TRUE(untouched());
  settings_.Set(XEL_PROP_WHITE_LEVEL_03, uint32_t{3583});
  settings_.Remove(XEL_PROP_CLIP_RECORD);
  EXPECT_TRUE(untouched());
}

TEST_F(ClipFrontEnds, ThreePlanesShareTheLevels) {
  // Smaller than a mosaic's border would allow, yet every sample is expected to be clipped:
  // separate planes have no frame.
  const size_t w = 5, h = 3;
  std::vector<uint16_t> red(w * h, kRed), green(w * h, kGreen), blue(w * h, kBlue);
  const auto view = [&](std::vector<uint16_t>& p) { return PlaneView<uint16_t>(p.data(), w, h, w); };
  ClipPlaneLevels(host::Settings(settings_.handle()), shot_, view(red), view(green), view(blue));
  for (size_t i = 0; i < w * h; ++i) {
    EXPECT_EQ(red[i], 16383);
    EXPECT_EQ(green[i], 16383);
    EXPECT_EQ(blue[i], 16383);
  }
}

}  // namespace
}  // namespace xel::rawdev
