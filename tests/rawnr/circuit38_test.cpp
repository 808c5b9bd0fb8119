// Circuits 38 and 39 through the exports, on the reference host.
#include <array>
#include <thread>

#include "core/camera_model.h"
#include "nr_host.h"

namespace xel::rawnr {
namespace {

using namespace testing;

class NoiseReductionCircuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
  }
  reference::Settings settings;
};

constexpr uint16_t kFlat[3] = {2600, 2600, 2600};

// Luminance and red-minus-green deviation of the recombined picture.
struct Noise {
  Stats luma, redMinusGreen;
};
Noise MeasureNoise(RgbImage& img) {
  const Picture p = Recombine(img);
  const uint32_t w = img.width;
  auto luma = [&](uint32_t x, uint32_t y) {
    const size_t i = size_t{y} * w + x;
    return (77 * p.r[i] + 150 * p.g[i] + 29 * p.b[i]) / 256;
  };
  auto rg = [&](uint32_t x, uint32_t y) {
    const size_t i = size_t{y} * w + x;
    return p.r[i] - p.g[i];
  };
  return {Measure(w, img.height, 8, luma), Measure(w, img.height, 8, rg)};
}

TEST_F(NoiseReductionCircuitTest, FlatNoiseDropsAndTheMeanStays) {
  SetRecipe(settings, 10.0, 10.0);
  RgbImage img = MakeNoisyFlat(192, 160, kFlat, 7);
  const Noise before = MeasureNoise(img);
  ASSERT_EQ(RunCircuit(38, settings, img), 0u);
  const Noise after = MeasureNoise(img);
  EXPECT_LT(after.luma.sigma, 0.6 * before.luma.sigma);
  EXPECT_NEAR(after.luma.mean, before.luma.mean, 0.002 * before.luma.mean);
}

TEST_F(NoiseReductionCircuitTest, LuminanceStrengthZeroFiltersLessThanTen) {
  double sigma[2];
  for (int i = 0; i < 2; ++i) {
    SetRecipe(settings, i == 0 ? 0.0 : 10.0, 0.0);
    RgbImage img = MakeNoisyFlat(128, 96, kFlat, 3);
    ASSERT_EQ(RunCircuit(38, settings, img), 0u);
    sigma[i] = MeasureNoise(img).luma.sigma;
  }
  EXPECT_LT(sigma[1], 0.8 * sigma[0]);
}

// The chroma strength steers the colour differences alone, the luminance strength the luminance alone.
TEST_F(NoiseReductionCircuitTest, TheTwoStrengthsActSeparately) {
  auto run = [&](double lumaStep, double chromaStep) {
    SetRecipe(settings, lumaStep, chromaStep);
    RgbImage img = MakeNoisyFlat(192, 160, kFlat, 7);
    EXPECT_EQ(RunCircuit(38, settings, img), 0u);
    return MeasureNoise(img);
  };
  const Noise neither = run(0.0, 0.0), chroma = run(0.0, 10.0), luma = run(10.0, 0.0);
  EXPECT_LT(chroma.redMinusGreen.sigma, 0.35 * neither.redMinusGreen.sigma);
  EXPECT_NEAR(chroma.luma.sigma, neither.luma.sigma, 0.01 * neither.luma.sigma);
  EXPECT_LT(luma.luma.sigma, 0.6 * neither.luma.sigma);
  EXPECT_NEAR(luma.redMinusGreen.sigma, neither.redMinusGreen.sigma, 0.01 * neither.redMinusGreen.sigma);
}

// Planes 6 to 9 as bytes, to compare two runs exactly.
std::vector<uint16_t> Planes(RgbImage& img) {
  std::vector<uint16_t> all;
  for (uint32_t p = 6; p <= 9; ++p)
    for (uint32_t y = 0; y < img.height; ++y) all.insert(all.end(), img.row(p, y), img.row(p, y) + img.width);
  return all;
}

TEST_F(NoiseReductionCircuitTest, CircuitsAgreeForAnUnknownCameraAndAtAnyThreadCount) {
  SetRecipe(settings, 10.0, 10.0);
  const uint16_t colour[3] = {3000, 2200, 1500};
  std::vector<uint16_t> first;
  for (uint32_t threads : {1u, 3u, 8u}) {
    ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads), 0u);
    for (uint32_t circuit : {38u, 39u}) {
      RgbImage img = MakeNoisyFlat(640, 420, colour, 11);  // large enough for the levels to share rows out
      ASSERT_EQ(RunCircuit(circuit, settings, img), 0u);
      const auto planes = Planes(img);
      if (first.empty())
        first = planes;
      else
        EXPECT_TRUE(planes == first) << "circuit " << circuit << ", " << threads << " threads";
    }
  }
  const uint32_t automatic = 0;
  ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic), 0u);
}

// With the switch on, the pre-pass filters planes 6, 7 and 8 before the noise reduction sees them; any other
// value of the switch leaves them to the noise reduction alone.
TEST_F(NoiseReductionCircuitTest, ThePrePassFiltersTheColourPlanesFirst) {
  SetRecipe(settings, 10.0, 10.0);
  const uint16_t colour[3] = {3000, 2200, 1500};
  const int16_t defaultsBlock[3] = {0, 6, 0};  // too short for any section: the filter's defaults
  settings.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, defaultsBlock, sizeof defaultsBlock);
  auto run = [&](uint32_t circuit, uint32_t prePassSwitch) {
    settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, prePassSwitch);
    RgbImage img = MakeNoisyFlat(96, 64, colour, 17);
    EXPECT_EQ(RunCircuit(circuit, settings, img), 0u);
    return Planes(img);
  };
  for (uint32_t circuit : {38u, 39u}) {
    const auto off = run(circuit, 2);
    EXPECT_FALSE(run(circuit, 1) == off) << circuit;
    settings.Remove(XEL_PROP_PREPASS_SWITCH);
    RgbImage img = MakeNoisyFlat(96, 64, colour, 17);
    ASSERT_EQ(RunCircuit(circuit, settings, img), 0u);
    EXPECT_TRUE(Planes(img) == off) << circuit;
  }
}

// Circuit 38's extended levels read the extra set F of the cameras that have one; circuit 39 does not.
TEST_F(NoiseReductionCircuitTest, ExtraSetsSeparateTheCircuitsForTheirCameras) {
  SetRecipe(settings, 12.0, 12.0);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(77));
  const uint16_t colour[3] = {2400, 2200, 2000};
  RgbImage a = MakeNoisyFlat(256, 192, colour, 13), b = MakeNoisyFlat(256, 192, colour, 13);
  ASSERT_EQ(RunCircuit(38, settings, a), 0u);
  ASSERT_EQ(RunCircuit(39, settings, b), 0u);
  EXPECT_FALSE(Planes(a) == Planes(b));
}

TEST_F(NoiseReductionCircuitTest, SmallImagesRunAndKeepTheirLevel) {
  SetRecipe(settings, 10.0, 10.0);
  for (auto [w, h] : {std::pair{2u, 2u}, std::pair{16u, 16u}, std::pair{100u, 70u}, std::pair{33u, 5u}}) {
    RgbImage img = MakeImage(w, h);
    for (uint32_t p = 6; p <= 8; ++p)
      for (uint32_t y = 0; y < h; ++y) std::fill_n(img.row(p, y), w, uint16_t(2000));
    ASSERT_EQ(RunCircuit(38, settings, img), 0u) << w << "x" << h;
    for (uint32_t p = 6; p <= 9; ++p)
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_NEAR(img.row(p, y)[x], 2000, 20) << w << "x" << h << " plane " << p;
  }
}

TEST_F(NoiseReductionCircuitTest, HighlightsNearTheTopOfTheRangeStayBright) {
  SetRecipe(settings, 0.0, 0.0);
  RgbImage img = MakeImage(32, 32);
  for (uint32_t p = 6; p <= 8; ++p)
    for (uint32_t y = 0; y < 32; ++y) std::fill_n(img.row(p, y), 32, uint16_t(32500));  // + 512 would wrap
  ASSERT_EQ(RunCircuit(38, settings, img), 0u);
  EXPECT_GT(img.row(7, 16)[16], 30000);
  EXPECT_GT(img.row(9, 16)[16], 30000);
}

TEST_F(NoiseReductionCircuitTest, StopsAndMissingRecordsLeaveThePlanes) {
  SetRecipe(settings, 10.0, 10.0);
  RgbImage img = MakeNoisyFlat(64, 48, kFlat, 5);
  const auto before = Planes(img);
  uint32_t cancel = 1;
  EXPECT_EQ(RunCircuit(38, settings, img, &cancel), 5u);
  EXPECT_TRUE(Planes(img) == before);

  settings.Remove(XEL_PROP_CLIP_RECORD);
  EXPECT_EQ(RunCircuit(38, settings, img), 2u);
  EXPECT_TRUE(Planes(img) == before);
}

struct ProgressLog {
  std::vector<int32_t> positions;
  int32_t stopAt = -1;
};
uint32_t LogProgress(int32_t position, void* context, uint32_t* status) {
  auto* log = static_cast<ProgressLog*>(context);
  log->positions.push_back(position);
  if (position == log->stopAt) *status = 1;
  return 0;
}

TEST_F(NoiseReductionCircuitTest, ProgressRunsByLevelsAndAStopGivesFive) {
  SetRecipe(settings, 10.0, 10.0);
  RgbImage img = MakeNoisyFlat(64, 48, kFlat, 5);
  ProgressLog log;
  ASSERT_EQ(RunCircuit(39, settings, img, nullptr, LogProgress, &log), 0u);
  EXPECT_EQ(log.positions, (std::vector<int32_t>{20, 40, 60, 80, 100}));

  RgbImage stopped = MakeNoisyFlat(64, 48, kFlat, 5);
  const auto before = Planes(stopped);
  ProgressLog stop;
  stop.stopAt = 40;
  uint32_t cancel = 0;
  EXPECT_EQ(RunCircuit(39, settings, stopped, &cancel, LogProgress, &stop), 5u);
  EXPECT_EQ(stop.positions, (std::vector<int32_t>{20, 40}));
  EXPECT_TRUE(Planes(stopped) == before);
}

TEST_F(NoiseReductionCircuitTest, ADestinationNarrowerThanTheSourceIsRefused) {
  SetRecipe(settings, 10.0, 10.0);
  RgbImage source = MakeImage(40, 40, 8);
  RgbImage narrow = MakeImage(40, 40);
  EXPECT_EQ(XelCSProcessImageProcessingCircuit(38, settings.handle(), source.image->handle(), nullptr, nullptr,
                                               narrow.image->handle(), nullptr, nullptr, nullptr, nullptr, nullptr),
            96u);
  // The other way round is fine: the destination's own stride is used.
  RgbImage wide = MakeImage(40, 40, 24);
  for (uint32_t p = 6; p <= 8; ++p)
    for (uint32_t y = 0; y < 40; ++y) std::fill_n(wide.row(p, y), 40, uint16_t(1800));
  RgbImage plain = MakeImage(40, 40);
  ASSERT_EQ(XelCSProcessImageProcessingCircuit(38, settings.handle(), plain.image->handle(), nullptr, nullptr,
                                               wide.image->handle(), nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_NEAR(wide.row(7, 39)[39], 1800, 20);
}

}  // namespace
}  // namespace xel::rawnr
