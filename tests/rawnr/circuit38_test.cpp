// Circuits 38 and 39 through the exports, on the reference host.
#include <array>
#include <string>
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

// One camera of every noise-reduction group: 28A and 28B are the one camera under the two group
// selectors, and the last row is a camera outside the table, which takes the default group. Groups 2, 3,
// 4, 6, 8 and 9 mix their luminance with weights that sum to 255/256 at the middle and coarsest levels,
// which costs their mean up to half a percent.
struct GroupCamera {
  const char* group;
  uint32_t modelIndex;  // 0: a camera outside the table
  uint32_t groupSelector;
  double meanTolerance = 0.002;
};
constexpr double kMix255 = 0.005;
const GroupCamera kGroupCameras[] = {
    {"1", 3, 0},           {"2", 44, 0, kMix255}, {"3", 55, 0, kMix255}, {"4", 43, 0, kMix255}, {"5", 64, 0},
    {"6", 61, 0, kMix255}, {"7", 72, 0},          {"8", 62, 0, kMix255}, {"9", 70, 0, kMix255}, {"10", 94, 0},
    {"11", 24, 0},         {"12", 29, 0},         {"13", 23, 0},         {"14", 42, 0},         {"15", 30, 0},
    {"16", 41, 0},         {"17", 1, 0},          {"18", 63, 0},         {"19", 51, 0},         {"20", 54, 0},
    {"21", 52, 0},         {"22", 75, 0},         {"23", 45, 0},         {"24", 66, 0},         {"25", 77, 0},
    {"26", 73, 0},         {"27", 68, 0},         {"28A", 100, 1},       {"28B", 100, 0},       {"default", 0, 0},
};

void SetCamera(reference::Settings& settings, const GroupCamera& camera, double lumaStep, double chromaStep) {
  SetRecipe(settings, lumaStep, chromaStep);
  if (camera.modelIndex != 0) settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(camera.modelIndex));
  settings.Set<uint32_t>(XEL_PROP_NR_GROUP, camera.groupSelector);
}

// At strengths 10/10 every group lowers both deviations of a flat noisy field and keeps its mean; each
// strength alone leaves the other deviation where strength 0 leaves it. How far a group goes is its
// tuning's matter.
TEST_F(NoiseReductionCircuitTest, EveryGroupReducesBothNoisesAndEachStrengthActsAlone) {
  for (const GroupCamera& camera : kGroupCameras) {
    SCOPED_TRACE(std::string("group ") + camera.group);
    auto run = [&](double lumaStep, double chromaStep) {
      SetCamera(settings, camera, lumaStep, chromaStep);
      RgbImage img = MakeNoisyFlat(192, 160, kFlat, 7);
      EXPECT_EQ(RunCircuit(38, settings, img), 0u);
      return MeasureNoise(img);
    };
    RgbImage input = MakeNoisyFlat(192, 160, kFlat, 7);
    const Noise original = MeasureNoise(input);
    const Noise neither = run(0.0, 0.0), both = run(10.0, 10.0), chroma = run(0.0, 10.0), luma = run(10.0, 0.0);
    EXPECT_LT(both.luma.sigma, 0.9 * neither.luma.sigma);
    EXPECT_LT(both.redMinusGreen.sigma, 0.9 * neither.redMinusGreen.sigma);
    EXPECT_NEAR(both.luma.mean, original.luma.mean, camera.meanTolerance * original.luma.mean);
    EXPECT_NEAR(chroma.luma.sigma, neither.luma.sigma, 0.01 * neither.luma.sigma);
    EXPECT_NEAR(luma.redMinusGreen.sigma, neither.redMinusGreen.sigma, 0.01 * neither.redMinusGreen.sigma);
  }
}

// Circuit 39 on a flat 2000 with independent noise in each channel. The luminance noise of plane 9 over
// that of the input falls with the step: below 0.65 at step 10 and 0.35 at step 20, never rising by
// more than 0.03. The R - G noise at chroma step 12 (sigma 256) falls well below what the chroma median
// alone leaves at step 0; the default group's below 0.04.
TEST_F(NoiseReductionCircuitTest, EveryGroupLowersTheNoiseAlongTheSteps) {
  const uint32_t w = 160, h = 128;
  auto flat = [&](double sigma, uint32_t seed) {
    RgbImage img = MakeImage(w, h);
    scene::Random random(seed);
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          img.row(6 + c, y)[x] = static_cast<uint16_t>(std::lround(std::max(0.0, 2000 + sigma * random.Normal())));
    return img;
  };
  auto sigmaOf = [&](auto&& sample) { return Measure(w, h, 8, sample).sigma; };
  for (const GroupCamera& camera : kGroupCameras) {
    SCOPED_TRACE(std::string("group ") + camera.group);
    double previous = 1.0;
    for (double step : {0.0, 5.0, 10.0, 14.0, 20.0}) {
      SetCamera(settings, camera, step, 0.0);
      RgbImage img = flat(64, 3);
      const double in = sigmaOf([&](uint32_t x, uint32_t y) {
        return (77.0 * img.row(6, y)[x] + 150.0 * img.row(7, y)[x] + 29.0 * img.row(8, y)[x]) / 256;
      });
      ASSERT_EQ(RunCircuit(39, settings, img), 0u);
      const double ratio = sigmaOf([&](uint32_t x, uint32_t y) { return double(img.row(9, y)[x]); }) / in;
      EXPECT_LE(ratio, previous + 0.03) << "step " << step;
      if (step == 10.0) {
        EXPECT_LT(ratio, 0.65);
      } else if (step == 20.0) {
        EXPECT_LT(ratio, 0.35);
      }
      previous = ratio;
    }
    double chroma[2];
    for (int i = 0; i < 2; ++i) {
      SetCamera(settings, camera, 0.0, i == 0 ? 0.0 : 12.0);
      RgbImage img = flat(256, 4);
      auto rg = [&](uint32_t x, uint32_t y) { return double(img.row(6, y)[x]) - img.row(7, y)[x]; };
      const double in = sigmaOf(rg);
      ASSERT_EQ(RunCircuit(39, settings, img), 0u);
      chroma[i] = sigmaOf(rg) / in;
    }
    EXPECT_LT(chroma[1], 0.6 * chroma[0]);
    if (camera.modelIndex == 0) {
      EXPECT_LT(chroma[1], 0.04);
    }
  }
}

// The camera whose blend gain shifts drop at the lowest ISO speeds: at 100 as at 1600 its luminance
// noise falls step by step from all of it at step 0.
TEST_F(NoiseReductionCircuitTest, LowIsoSpeedBlendStillLowersTheNoiseStepByStep) {
  const uint32_t w = 160, h = 128;
  RgbImage input = MakeNoisyFlat(w, h, kFlat, 5);
  const double in = MeasureNoise(input).luma.sigma;
  for (uint32_t speed : {100u, 160u, 1600u}) {
    double previous = 1.0;
    for (int step = 0; step <= 20; ++step) {
      SetCamera(settings, {"6", 61, 0}, step, 0.0);
      settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, speed);
      RgbImage img = MakeNoisyFlat(w, h, kFlat, 5);
      ASSERT_EQ(RunCircuit(38, settings, img), 0u);
      const double ratio = MeasureNoise(img).luma.sigma / in;
      if (step == 0) {
        EXPECT_GT(ratio, 0.97) << "ISO " << speed;
      }
      EXPECT_LE(ratio, previous + 0.03) << "ISO " << speed << " step " << step;
      previous = ratio;
    }
  }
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
  // The camera takes a filter designed for the shot; at F64 in noise-reduction group 0 the block's own
  // kernels instead. Either filters.
  settings.Set<int16_t>(XEL_PROP_PREPASS_DESIGN_GAIN, 3 * 1024);
  for (uint32_t fNumber : {16u, 64u}) {
    const uint32_t fraction[2] = {fNumber, 1};
    settings.SetBytes(XEL_PROP_F_NUMBER, fraction, sizeof fraction);
    for (uint32_t circuit : {38u, 39u}) {
      const auto off = run(circuit, 2);
      EXPECT_FALSE(run(circuit, 1) == off) << circuit << " F" << fNumber;
      settings.Remove(XEL_PROP_PREPASS_SWITCH);
      RgbImage img = MakeNoisyFlat(96, 64, colour, 17);
      ASSERT_EQ(RunCircuit(circuit, settings, img), 0u);
      EXPECT_TRUE(Planes(img) == off) << circuit;
    }
  }
}

// The images are checked before the pre-pass filters planes 6, 7 and 8 in place: a call refused for its
// images leaves them as they were.
TEST_F(NoiseReductionCircuitTest, ARefusedCallLeavesThePlanesUnfiltered) {
  SetRecipe(settings, 10.0, 10.0);
  // The pre-pass of the test above, which filters these planes when the call goes through.
  const int16_t defaultsBlock[3] = {0, 6, 0};
  settings.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, defaultsBlock, sizeof defaultsBlock);
  settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, 1);
  settings.Set<int16_t>(XEL_PROP_PREPASS_DESIGN_GAIN, 3 * 1024);
  const uint32_t fraction[2] = {16, 1};
  settings.SetBytes(XEL_PROP_F_NUMBER, fraction, sizeof fraction);
  const uint16_t colour[3] = {3000, 2200, 1500};
  // Sources whose rows are longer, or which have more rows, than the destination.
  RgbImage wider = MakeImage(96, 64, 8), taller = MakeImage(96, 80);
  for (RgbImage* source : {&wider, &taller}) {
    RgbImage destination = MakeNoisyFlat(96, 64, colour, 17);
    const auto before = Planes(destination);
    for (uint32_t circuit : {38u, 39u}) {
      EXPECT_EQ(
          XelCSProcessImageProcessingCircuit(circuit, settings.handle(), source->image->handle(), nullptr, nullptr,
                                             destination.image->handle(), nullptr, nullptr, nullptr, nullptr, nullptr),
          96u);
      EXPECT_TRUE(Planes(destination) == before) << circuit << " " << source->width << "x" << source->height;
    }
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

// The work planes carry the setup level on the host's samples, read as signed. Without a clipping level a
// highlight keeps its value: the sum saturates at the top of the signed range, where a 16-bit sum would
// wrap a bright sample round to a deep negative. With a clipping level the clipping stage holds every
// channel at the sensor's white level.
TEST_F(NoiseReductionCircuitTest, HighlightsAtTheTopOfTheRangeStayBright) {
  SetRecipe(settings, 0.0, 0.0);
  uint32_t setup = 0;
  ASSERT_EQ(XelCSGetSetup(settings.handle(), &setup), 0u);
  ASSERT_GT(setup, 0u);
  // The first sample whose sum passes 32767, one in the middle of that band, and the top of the range.
  const uint16_t highlights[] = {uint16_t(32768 - setup), uint16_t(32768 - setup / 2), 32767};
  for (const uint32_t circuit : {38u, 39u})
    for (const uint32_t clipLevel : {0u, 4095u})
      for (const uint16_t highlight : highlights) {
        settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, clipLevel);
        RgbImage img = MakeImage(32, 32);
        for (uint32_t p = 6; p <= 8; ++p)
          for (uint32_t y = 0; y < 32; ++y) std::fill_n(img.row(p, y), 32, highlight);
        ASSERT_EQ(RunCircuit(circuit, settings, img), 0u);
        for (uint32_t p = 6; p <= 9; ++p) {
          const std::string where = "circuit " + std::to_string(circuit) + ", sample " + std::to_string(highlight) +
                                    ", plane " + std::to_string(p);
          if (clipLevel == 0)
            EXPECT_GT(img.row(p, 16)[16], 30000) << where;
          else
            EXPECT_NEAR(img.row(p, 16)[16], 16387, 2) << where;
        }
      }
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
