// Circuit 46 through the export, with the stand-in plug-in D catching what the circuit hands it: the
// noise-reduced mosaic and its two colour differences, read from the request's mosaic description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/camera_model.h"
#include "doubles/doubles.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace {

using xel::reference::Image;
using xel::reference::ReferenceHost;

constexpr uint32_t kSide = 960;  // pads to the least work area, 1024 x 1024
constexpr int32_t kBlack = 2048;
// Host sample (x, y) lies at (x + 31, y + 32) of the planes the plug-in receives.
constexpr int kResultX = 31, kResultY = 32;
constexpr uint16_t kUntouched = 0xaaaa;

// Under the thread sanitizer one run takes about half a minute. There the run of every stage on seven
// threads (SameBytesOnOneAndSevenThreadsWithEveryStage) stands for the pictures, whose values the other
// builds check, and the cancels and refusals run as everywhere.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPicturesChecked = false;
#else
constexpr bool kPicturesChecked = true;
#endif
#define SKIP_UNDER_THREAD_SANITIZER() \
  if (!kPicturesChecked) GTEST_SKIP() << "the same stages as the run on seven threads"

// The host's planes are G R / B G; the noise reduction's phases are R, G1, G2, B after its shift.
int Phase(int x, int y) { return (y & 1) * 2 + ((x + 1) & 1); }

const std::array<uint32_t, 4> kGains = {2048, 1024, 1024, 1536};

// The host's own white balance of a raw sample.
int32_t Balanced(int32_t raw, int phase) {
  const int64_t d = raw - kBlack;
  const int64_t m = d * kGains[phase];
  const int64_t r = d >= -511 ? (m + 512) >> 10 : (m + 511) >> 10;
  return static_cast<int32_t>(std::clamp<int64_t>(r, 0, 32767));
}

// Raw levels above black per phase, with photon noise of variance 4 x level + 64.
struct Scene {
  std::function<int32_t(int x, int y)> level;  // above black
  unsigned seed = 1;
  bool noisy = true;
  bool cleanLuma = false;  // plane 9 without the noise
};

// What plug-in D received.
struct Received {
  int calls = 0;
  uint32_t width = 0, height = 0;
  std::array<std::vector<int16_t>, 3> planes;  // mosaic, R - G, B - G
  uint16_t black[4] = {};
  uint32_t hardwareModel = 0;
  uint16_t* outputPlanes[4] = {};
  std::vector<uint8_t> request, desc;  // the request's bytes and its mosaic description's

  template <class T>
  static T Read(const std::vector<uint8_t>& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(v));
    return v;
  }

  int16_t At(int plane, int x, int y) const {
    return planes[plane][size_t(y + kResultY) * width + size_t(x + kResultX)];
  }
};

uint32_t Receive(void* request, void*, void* context) {
  auto* got = static_cast<Received*>(context);
  const auto* r = static_cast<const uint8_t*>(request);
  const uint8_t* desc;
  std::memcpy(&desc, r + 8, sizeof(desc));
  uint16_t size[2];
  std::memcpy(size, desc, sizeof(size));
  const int16_t* samples;
  std::memcpy(&samples, desc + 24, sizeof(samples));
  got->width = size[0], got->height = size[1];
  const size_t n = size_t{size[0]} * size[1];
  for (size_t k = 0; k < 3; ++k) got->planes[k].assign(samples + k * n, samples + (k + 1) * n);
  std::memcpy(got->black, desc + 0x2a, sizeof(got->black));
  std::memcpy(&got->hardwareModel, r + 0xba8, sizeof(got->hardwareModel));
  std::memcpy(got->outputPlanes, r + 0xb70, sizeof(got->outputPlanes));
  got->request.assign(r, r + 2992);
  got->desc.assign(desc, desc + 112);
  ++got->calls;
  return 0;
}

class Circuit46 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);
    ReferenceHost::Register();
    ReferenceHost::ClearFaults();
    DoublePluginD()->onApply = &Receive;
    DoublePluginD()->onApplyContext = &received;
    SetRecipe();
    SetThreads(4);
    for (uint32_t id = 6; id <= 9; ++id) destination->Plane(id);
    for (uint32_t y = 0; y < kSide; ++y) std::fill_n(second->Row<uint16_t>(1, y), kSide, kUntouched);
  }
  // The recipe of the camera: its model id, ISO 1600, both white balances, the black levels and the tone
  // table, a gamma curve over the 15-bit index.
  void SetRecipe() {
    settings = std::make_unique<xel::reference::Settings>();
    xel::reference::Settings& s = *settings;
    s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(100));
    s.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
    s.SetBytes(XEL_PROP_NR_WHITE_BALANCE, kGains.data(), sizeof(kGains));
    s.SetBytes(XEL_PROP_WHITE_BALANCE, kGains.data(), sizeof(kGains));
    const uint32_t black[4] = {kBlack, kBlack, kBlack, kBlack};
    s.SetBytes(XEL_PROP_BLACK_LEVELS, black, sizeof(black));
    std::vector<uint32_t> gamma(131072);
    for (size_t i = 0; i < gamma.size(); ++i)
      gamma[i] = uint32_t(std::lround(65535 * std::pow(std::min(i, size_t{32767}) / 32767.0, 1 / 2.2)));
    s.SetBytes(XEL_PROP_GAIN_TONE_CURVE, gamma.data(), gamma.size() * sizeof(uint32_t));
  }
  void TearDown() override {
    DoublePluginD()->onApply = nullptr;
    ReferenceHost::ClearFaults();
    SetThreads(0);
    ASSERT_EQ(XelCSTerminate(), 0u);
  }

  static void SetThreads(uint32_t count) { ASSERT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 4, &count), 0u); }

  void Fill(const Scene& scene) {
    std::mt19937 rng(scene.seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (uint32_t y = 0; y < kSide; ++y) {
      auto* luma = source->Row<int16_t>(9, y);
      auto* chroma = source->Row<int16_t>(10, y);
      auto* through = source->Row<int16_t>(11, y);
      for (uint32_t x = 0; x < kSide; ++x) {
        const int32_t level = scene.level(int(x), int(y));
        const double sigma = scene.noisy ? std::sqrt(4.0 * level + 64) : 0.0;
        const int32_t raw = kBlack + level + int32_t(std::lround(sigma * noise(rng)));
        chroma[x] = int16_t(raw);
        luma[x] = int16_t(scene.cleanLuma ? kBlack + level : raw);
        through[x] = int16_t(Balanced(raw, Phase(int(x), int(y))));
      }
    }
  }

  uint32_t Run(XelProgressFn progress = nullptr, void* context = nullptr) {
    received = Received{};
    const int32_t region[4] = {0, 0, int32_t(kSide), int32_t(kSide)};
    return XelCSProcessImageProcessingCircuit(46, settings->handle(), source->handle(), second->handle(), nullptr,
                                              destination->handle(), region, progress, nullptr, context, &cancel);
  }

  int16_t Through(int x, int y) { return source->Row<int16_t>(11, uint32_t(y))[x]; }
  bool WindowUntouched() {
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x)
        if (second->Row<uint16_t>(1, y)[x] != kUntouched) return false;
    return true;
  }

  std::unique_ptr<xel::reference::Settings> settings;
  std::shared_ptr<Image> source = Image::Make16(kSide, kSide);
  std::shared_ptr<Image> second = Image::Make16(kSide, kSide);
  std::shared_ptr<Image> destination = Image::Make16(kSide, kSide);
  uint32_t cancel = 0;
  Received received;
};

int32_t Flat(int x, int y, int32_t r, int32_t g, int32_t b) {
  const int p = Phase(x, y);
  return p == 0 ? r : p == 3 ? b : g;
}

double StdDev(const std::vector<double>& v) {
  double mean = 0, sq = 0;
  for (double d : v) mean += d;
  mean /= double(v.size());
  for (double d : v) sq += (d - mean) * (d - mean);
  return std::sqrt(sq / double(v.size()));
}

// A progress function that sets its cancel word from its at-th call on.
struct CancelAt {
  int calls = 0, at = 0;
  int32_t lastPosition = -1;
};
uint32_t CancelOnCall(int32_t position, void* context, uint32_t* cancelWord) {
  auto* c = static_cast<CancelAt*>(context);
  c->lastPosition = position;
  if (++c->calls >= c->at) *cancelWord = 1;
  return 0;
}

// The colour noise of a flat patch against a bilinear demosaic of the host's balanced plane, at red sites
// (R - G) or blue sites (B - G); and the mean colour difference the result keeps.
struct PatchNoise {
  double share, mean;
};
PatchNoise MeasurePatch(const Received& got, const std::function<int16_t(int, int)>& through, bool red) {
  std::vector<double> before, after;
  for (int y = 200; y < 760; ++y)
    for (int x = 200; x < 760; ++x) {
      if (Phase(x, y) != (red ? 0 : 3)) continue;
      before.push_back(through(x, y) - (through(x - 1, y) + through(x + 1, y)) / 2.0);
      after.push_back(got.At(red ? 1 : 2, x, y));
    }
  double mean = 0;
  for (double v : after) mean += v;
  return {StdDev(after) / StdDev(before), mean / double(after.size())};
}

TEST_F(Circuit46, FlatColourNoiseFallsWithTheLevel) {
  SKIP_UNDER_THREAD_SANITIZER();
  // Balanced: red 5000, green 2500, blue 1800.
  Fill({[](int x, int y) { return Flat(x, y, 2500, 2500, 1200); }, 7});
  const auto through = [&](int x, int y) { return Through(x, y); };
  double previous = 1.0;
  for (const double level : {0.0, 4.0}) {
    settings->Set<double>(XEL_PROP_NR_LEVEL, level);
    ASSERT_EQ(Run(), 0u) << level;
    ASSERT_EQ(received.calls, 1);
    const PatchNoise rg = MeasurePatch(received, through, true), bg = MeasurePatch(received, through, false);
    EXPECT_LT(rg.share, previous) << level;
    if (level == 0.0) {
      EXPECT_LT(rg.share, 0.45);
      EXPECT_LT(bg.share, 0.45);
      EXPECT_NEAR(rg.mean, 5000 - 2500, 20);
      EXPECT_NEAR(bg.mean, 1800 - 2500, 20);
    }
    previous = rg.share;
  }
}

TEST_F(Circuit46, ColourEdgesStay) {
  SKIP_UNDER_THREAD_SANITIZER();
  // A step of 1800 in balanced red and blue at host column 480; green as flat.
  auto level = [](int x, int y) {
    const bool right = x >= 480;
    return Flat(x, y, right ? 2400 : 1500, 3000, right ? 800 : 2000);
  };
  Fill({level, 17});
  ASSERT_EQ(Run(), 0u);
  double error = 0;
  int columns = 0;
  for (int d = 6; d <= 22; ++d)
    for (int x : {480 - d, 479 + d}) {
      const double truth = Balanced(kBlack + (x >= 480 ? 2400 : 1500), 0) - Balanced(kBlack + 3000, 1);
      double mean = 0;
      for (int y = 200; y < 760; ++y) mean += received.At(1, x, y) - truth;
      error += std::abs(mean / 560);
      ++columns;
    }
  EXPECT_LT(error / columns, 90);
}

TEST_F(Circuit46, NeutralFlatStaysFlatAndTheRequestDescribesIt) {
  SKIP_UNDER_THREAD_SANITIZER();
  // Raw levels that balance to 2952 in every phase.
  Fill({[](int x, int y) { return Flat(x, y, 1476, 2952, 1968); }, 1, false});
  const double centre[2] = {500.5, 400.25};
  settings->SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
  ASSERT_EQ(Run(), 0u);
  ASSERT_EQ(received.calls, 1);
  ASSERT_EQ(received.width, 1024u);
  ASSERT_EQ(received.height, 1024u);
  for (int y = 0; y < int(kSide); ++y)
    for (int x = 0; x < int(kSide); ++x) {
      ASSERT_NEAR(received.At(0, x, y), 2952, 1) << x << "," << y;
      ASSERT_NEAR(received.At(1, x, y), 0, 1) << x << "," << y;
      ASSERT_NEAR(received.At(2, x, y), 0, 1) << x << "," << y;
    }
  EXPECT_EQ(received.hardwareModel, 1u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(received.black[i], kBlack);
    EXPECT_EQ(received.outputPlanes[i], reinterpret_cast<uint16_t*>(destination->Plane(6 + i)));
  }
  EXPECT_FALSE(WindowUntouched());
  // The words the plug-in reads besides the planes.
  const auto& r = received.request;
  const auto& d = received.desc;
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x010), 1u);
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x020), 100u);  // the model index
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x024), 1600u);
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x034), 2u);
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x050), 0u);           // no colour-aberration strength
  EXPECT_EQ(Received::Read<uint16_t>(r, 0x072), 6400u);        // the pitch when the host has none
  EXPECT_EQ(Received::Read<uint16_t>(r, 0x074 + 698), 0x300);  // the lens record's format
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x368), 1024u);
  EXPECT_EQ(Received::Read<uint32_t>(r, 0x36c), 1024u);
  EXPECT_EQ(Received::Read<double>(r, 0x370), 499.5);  // x counted from 0
  EXPECT_EQ(Received::Read<double>(r, 0x378), 400.25);
  EXPECT_EQ(Received::Read<double>(r, 0x3f0), 1.5);  // blue gain, then red
  EXPECT_EQ(Received::Read<double>(r, 0x3f8), 2.0);
  EXPECT_EQ(Received::Read<uint32_t>(r, 0xb38), 2u);
  // The source region inside the mosaic, before the one-sample shift; 14 bits; the output gains.
  EXPECT_EQ(Received::Read<uint16_t>(d, 4), kResultX + 1);
  EXPECT_EQ(Received::Read<uint16_t>(d, 6), kResultY);
  EXPECT_EQ(Received::Read<uint16_t>(d, 8), kSide);
  EXPECT_EQ(Received::Read<uint16_t>(d, 10), kSide);
  EXPECT_EQ(Received::Read<uint8_t>(d, 0x20), 14);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Received::Read<uint16_t>(d, 0x22 + 2 * size_t(i)), kGains[size_t(i)]);
  EXPECT_EQ(Received::Read<uint32_t>(d, 0x34), 2048u);

  // A colour-aberration correction whose lens moves nothing keeps every sample.
  const Received plain = received;
  settings->Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
  ASSERT_EQ(Run(), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(received.planes[k], plain.planes[k]) << k;
  for (size_t offset = 0x050; offset < 0x060; offset += 4)
    EXPECT_EQ(Received::Read<uint32_t>(received.request, offset), 1u);
  EXPECT_EQ(Received::Read<uint16_t>(received.request, 0x070), 1024u);
}

// The falloff correction divides the planes and the mosaic by the table's gain; a stop while it runs ends
// the call with the host's answer instead of handing half-corrected planes on.
TEST_F(Circuit46, LightFalloffDividesAndACancelInsideItStops) {
  SKIP_UNDER_THREAD_SANITIZER();
  Fill({[](int x, int y) { return Flat(x, y, 1476, 2952, 1968); }, 1, false});
  settings->Set<double>(XEL_PROP_FALLOFF_AMOUNT, 100.0);
  settings->Set<double>(XEL_PROP_SETTINGS_VERSION, 7.0);
  const std::vector<int32_t> table(65536, 2000000);  // gain 2 at every height
  settings->SetBytes(XEL_PROP_FALLOFF_TABLE, table.data(), table.size() * sizeof(int32_t));
  CancelAt count{0, 1 << 30};
  ASSERT_EQ(Run(&CancelOnCall, &count), 0u);
  EXPECT_EQ(count.lastPosition, 70);  // the circuit's whole span, reported last
  for (int y = 0; y < int(kSide); y += 7)
    for (int x = 0; x < int(kSide); x += 5) {
      ASSERT_NEAR(received.At(0, x, y), 1476, 1) << x << "," << y;
      ASSERT_NEAR(received.At(1, x, y), 0, 1) << x << "," << y;
    }
  // The mosaic's falloff makes the last row steps before the final report.
  CancelAt late{0, count.calls - 100};
  EXPECT_EQ(Run(&CancelOnCall, &late), 5u);
  EXPECT_EQ(received.calls, 0);
}

// Plane 9 clean: the gain window holds the grain of plane 11 at the same host position.
TEST_F(Circuit46, GainWindowFollowsTheGrainWhereTheHostHasIt) {
  SKIP_UNDER_THREAD_SANITIZER();
  Fill({[](int x, int y) { return Flat(x, y, 600, 900, 700); }, 11, true, true});
  ASSERT_EQ(Run(), 0u);
  double sxy = 0, sxx = 0, syy = 0;
  for (int y = 100; y < 860; ++y)
    for (int x = 100; x < 860; ++x) {
      const int32_t clean = Balanced(kBlack + Flat(x, y, 600, 900, 700), Phase(x, y));
      const double grain = Through(x, y) - clean;
      const double gain = int16_t(second->Row<uint16_t>(1, uint32_t(y))[x]);
      sxy += grain * gain, sxx += grain * grain, syy += gain * gain;
    }
  ASSERT_GT(syy, 0.0);
  EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.8);
}

// Every stage: blots on at the highest ISOs, the light falloff and the colour-aberration correction.
TEST_F(Circuit46, SameBytesOnOneAndSevenThreadsWithEveryStage) {
  Fill({[](int x, int y) { return Flat(x, y, 2000 + x, 3000, 1000 + y); }, 3});
  settings->Set<uint32_t>(XEL_PROP_PLUGIN_MODE, 1);
  settings->Set<uint32_t>(XEL_PROP_ISO_SPEED, 204800);
  settings->Set<double>(XEL_PROP_FALLOFF_AMOUNT, 100.0);
  settings->Set<double>(XEL_PROP_SETTINGS_VERSION, 7.0);
  std::vector<int32_t> table(65536);
  for (size_t i = 0; i < table.size(); ++i) table[i] = int32_t(1000000 + i * 20);  // gain rising with the height
  settings->SetBytes(XEL_PROP_FALLOFF_TABLE, table.data(), table.size() * sizeof(int32_t));
  settings->Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
  std::array<Received, 2> runs;
  std::array<std::vector<uint16_t>, 2> windows;
  for (int i = 0; i < 2; ++i) {
    // Under the thread sanitizer only the run whose threads can race; the other builds compare the two.
    if (i == 0 && !kPicturesChecked) continue;
    SetThreads(i == 0 ? 1 : 7);
    ASSERT_EQ(Run(), 0u);
    runs[i] = received;
    for (uint32_t y = 0; y < kSide; ++y)
      windows[i].insert(windows[i].end(), second->Row<uint16_t>(1, y), second->Row<uint16_t>(1, y) + kSide);
  }
  ASSERT_EQ(runs[1].calls, 1);
  if (kPicturesChecked) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(runs[0].planes[k], runs[1].planes[k]) << k;
    EXPECT_EQ(windows[0], windows[1]);
  }
  // From ISO 204800 the noise reduction and the plug-in take 4096 as every black level.
  for (const uint16_t level : runs[1].black) EXPECT_EQ(level, 4096);
}

// A cancel gives 5, and neither the plug-in nor the gain window sees anything.
TEST_F(Circuit46, ACancelGivesFive) {
  Fill({[](int x, int y) { return Flat(x, y, 2500, 2500, 1200); }, 5});
  for (const int at : {1, 5000}) {
    CancelAt progress{0, at};
    EXPECT_EQ(Run(&CancelOnCall, &progress), 5u) << at;
    EXPECT_EQ(received.calls, 0) << at;
    EXPECT_TRUE(WindowUntouched()) << at;
  }
  // A cancel at the first report stops the noise reduction at its first step; a required read that fails
  // before it answers first.
  settings->Remove(XEL_PROP_GAIN_TONE_CURVE);
  CancelAt first{0, 1};
  EXPECT_EQ(Run(&CancelOnCall, &first), 1u);
  EXPECT_EQ(received.calls, 0);
}

TEST_F(Circuit46, RefusalsTouchNothing) {
  Fill({[](int x, int y) { return Flat(x, y, 2500, 2500, 1200); }, 5});
  struct Case {
    const char* what;
    std::function<void()> change;
    uint32_t status;
  };
  const uint32_t zeroGain[4] = {2048, 0, 1024, 1536};
  const std::vector<Case> cases = {
      {"another camera", [&] { settings->Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(99)); }, 7},
      {"no noise-reduction gains", [&] { settings->Remove(XEL_PROP_NR_WHITE_BALANCE); }, 96},
      {"a zero gain", [&] { settings->SetBytes(XEL_PROP_NR_WHITE_BALANCE, zeroGain, sizeof(zeroGain)); }, 96},
      {"no tone table", [&] { settings->Remove(XEL_PROP_GAIN_TONE_CURVE); }, 1},  // the host's answer
      {"no wide tone table", [&] { settings->Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 1); }, 1},
      {"a radial gain without its curve", [&] { settings->Set<uint32_t>(XEL_PROP_RADIAL_GAIN_ON, 1); }, 1},
      {"a missing source plane", [&] { ReferenceHost::NullPlaneOnNthCall(2); }, 96},
      {"a missing destination plane", [&] { ReferenceHost::NullPlaneOnNthCall(5); }, 96},
      {"a missing gain plane", [&] { ReferenceHost::NullPlaneOnNthCall(8); }, 96},
      {"a failing destination", [&] { ReferenceHost::FailNthCall(ReferenceHost::kGetImageInfo, 2, 33); }, 33},
  };
  for (const Case& c : cases) {
    SetRecipe();
    c.change();
    EXPECT_EQ(Run(), c.status) << c.what;
    EXPECT_EQ(received.calls, 0) << c.what;
    EXPECT_TRUE(WindowUntouched()) << c.what;
    ReferenceHost::ClearFaults();
  }
}

}  // namespace
