// Circuit 42 through the export: a grey mosaic with red and blue planted a little larger and smaller
// than green (lateral colour aberration) and with noise comes out cleaner and better aligned with the
// correction and the noise reduction on; progress, cancels, refusals and scales.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"
#include "core/memory.h"
#include "fir_blocks.h"
#include "support/png_file.h"
#include "synthetic_scene.h"

namespace xel::circuit::testing {
namespace {

constexpr uint32_t kWidth = 512, kHeight = 384;
constexpr double kCentreX = (kWidth - 1) / 2.0, kCentreY = (kHeight - 1) / 2.0;
constexpr uint32_t kUnknownCamera = 0x80000123u;  // outside the table: index 0, the default tables

// A soft checkerboard of 32-sample squares, grey: flat inside the squares, edges of a few samples.
double Scene(double x, double y) {
  return 3500 + 2500 * std::tanh(3 * std::sin(M_PI * x / 32)) * std::tanh(3 * std::sin(M_PI * y / 32));
}

// The colour's image magnified by 1 + growth about the centre: what lateral colour aberration does.
double Magnified(double x, double y, double growth) {
  return Scene(kCentreX + (x - kCentreX) / (1 + growth), kCentreY + (y - kCentreY) / (1 + growth));
}

constexpr double kRedGrowth = 0.01, kBlueGrowth = -0.01;

// Green at even sites of even rows and odd sites of odd rows, red beside it, blue below it.
std::shared_ptr<reference::Image> MakeSource(double noise, uint32_t seed) {
  auto image = reference::Image::Make16(kWidth, kHeight);
  scene::Random random(seed);
  for (uint32_t y = 0; y < kHeight; ++y) {
    auto* row = image->Row<int16_t>(1, y);
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool green = ((x ^ y) & 1) == 0;
      const double growth = green ? 0.0 : ((y & 1) == 0 ? kRedGrowth : kBlueGrowth);
      const double clean = Magnified(x, y, growth);
      const double sigma = std::sqrt(8 * clean + 1600);
      row[x] = static_cast<int16_t>(std::lround(clean + noise * sigma * random.Normal()));
    }
  }
  return image;
}

std::shared_ptr<reference::Image> MakeDestination(uint32_t width, uint32_t height, uint16_t fill = 0) {
  auto image = reference::Image::Make16(width, height);
  for (uint32_t p = 6; p <= 9; ++p)
    for (uint32_t y = 0; y < height; ++y) std::fill_n(image->Row<uint16_t>(p, y), width, fill);
  return image;
}

class Circuit42 : public CircuitTest {
 protected:
  void SetUp() override {
    CircuitTest::SetUp();
    settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, kUnknownCamera);
    settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
    const uint32_t gains[4] = {1024, 1024, 1024, 1024};
    settings.SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof(gains));
    std::vector<uint8_t> levels(312, 0);
    const double depth = 14.0, white = 16383.0, one = 1.0;
    std::memcpy(levels.data(), &depth, 8);
    std::memcpy(levels.data() + 16, &white, 8);
    settings.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
    std::vector<uint8_t> clip(112, 0);
    std::memcpy(clip.data(), &one, 8);
    settings.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
    // Preview sample (x, y) at half scale lies at source (2x + 0.5, 2y + 0.5).
    const double centre[2] = {(kCentreX - 0.5) / 2, (kCentreY - 0.5) / 2};
    settings.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
    Strengths(0.0);
  }
  void Strengths(double step) {
    settings.Set<double>(XEL_PROP_ALT_ISO_INDEX, step);
    settings.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, step);
    settings.Set<double>(XEL_PROP_ISO_INDEX, step);
  }
  void Model(CameraModelIndex index) {
    settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, index == 0 ? kUnknownCamera : GetCameraModelId(index));
  }
  // The correction of the planted growth: the host's coefficients are 2163.5 times it.
  void CorrectAberration(bool on) {
    if (!on) {
      settings.Remove(XEL_PROP_CA_STRENGTH);
      return;
    }
    settings.Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
    settings.Set<double>(XEL_PROP_CA_RED, kRedGrowth * 2163.5);
    settings.Set<double>(XEL_PROP_CA_BLUE, kBlueGrowth * 2163.5);
  }
  uint32_t Develop(reference::Image& source, reference::Image& destination, XelProgressFn progress = nullptr,
                   void* context = nullptr) {
    const int32_t region[4] = {0, 0, int32_t(source.info.width), int32_t(source.info.height)};
    return XelCSProcessImageProcessingCircuit(42, settings.handle(), source.handle(), nullptr, nullptr,
                                              destination.handle(), region, progress, nullptr, context, &cancel);
  }
};

// The destination's picture: planes 6 to 8 carry a row blur of their luminance, plane 9 the sharp one.
struct Picture {
  uint32_t width, height;
  std::vector<double> r, g, b;
  double at(const std::vector<double>& p, uint32_t x, uint32_t y) const { return p[size_t{y} * width + x]; }
};
Picture Recombine(reference::Image& image) {
  Picture p{image.info.width, image.info.height, {}, {}, {}};
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const double r = image.Row<uint16_t>(6, y)[x], g = image.Row<uint16_t>(7, y)[x], b = image.Row<uint16_t>(8, y)[x],
                   l = image.Row<uint16_t>(9, y)[x];
      const double detail = l - std::floor((77 * r + 150 * g + 29 * b) / 256);
      p.r.push_back(r + detail), p.g.push_back(g + detail), p.b.push_back(b + detail);
    }
  return p;
}

// How much larger red and blue are than green: the least-squares growth that explains their difference
// from green by green's radial slope, over the outer part of the picture.
struct Growth {
  double red, blue;
};
Growth MeasureGrowth(const Picture& p) {
  const double cx = (p.width - 1) / 2.0, cy = (p.height - 1) / 2.0;
  double redSum = 0, blueSum = 0, norm = 0;
  for (uint32_t y = 4; y + 4 < p.height; ++y)
    for (uint32_t x = 4; x + 4 < p.width; ++x) {
      const double dx = x - cx, dy = y - cy;
      if (std::hypot(dx, dy) < 0.4 * std::hypot(cx, cy)) continue;
      // r times the slope of green along the radius
      const double slope =
          dx * (p.at(p.g, x + 1, y) - p.at(p.g, x - 1, y)) / 2 + dy * (p.at(p.g, x, y + 1) - p.at(p.g, x, y - 1)) / 2;
      redSum += (p.at(p.r, x, y) - p.at(p.g, x, y)) * slope;
      blueSum += (p.at(p.b, x, y) - p.at(p.g, x, y)) * slope;
      norm += slope * slope;
    }
  // A larger image reads, at a point, what lies further in: colour - green = -growth x r x slope.
  return {-redSum / norm, -blueSum / norm};
}

// The deviation of one picture's green from another's, inside the frame.
double Deviation(const Picture& a, const Picture& b) {
  double sum = 0, squares = 0, n = 0;
  for (uint32_t y = 8; y + 8 < a.height; ++y)
    for (uint32_t x = 8; x + 8 < a.width; ++x) {
      const double d = a.at(a.g, x, y) - b.at(b.g, x, y);
      sum += d, squares += d * d, n += 1;
    }
  return std::sqrt(squares / n - (sum / n) * (sum / n));
}

TEST_F(Circuit42, TheCorrectionAndTheNoiseReductionTakeOutTheShiftAndTheNoise) {
  const auto clean = MakeSource(0.0, 1), noisy = MakeSource(1.0, 2);
  for (CameraModelIndex index : {0u, 100u}) {
    Model(index);
    struct Result {
      Growth growth;
      double noise;
    };
    auto develop = [&](bool on) {
      CorrectAberration(on);
      Strengths(on ? 10.0 : 0.0);
      auto fromClean = MakeDestination(kWidth / 2, kHeight / 2), fromNoisy = MakeDestination(kWidth / 2, kHeight / 2);
      EXPECT_EQ(Develop(*clean, *fromClean), 0u);
      EXPECT_EQ(Develop(*noisy, *fromNoisy), 0u);
      const Picture cleanPicture = Recombine(*fromClean), noisyPicture = Recombine(*fromNoisy);
      return Result{MeasureGrowth(cleanPicture), Deviation(noisyPicture, cleanPicture)};
    };
    const Result off = develop(false), on = develop(true);
    // Off, the planted growth shows; on, at most a quarter of it is left.
    EXPECT_NEAR(off.growth.red, kRedGrowth, 0.4 * kRedGrowth) << index;
    EXPECT_NEAR(off.growth.blue, kBlueGrowth, 0.4 * -kBlueGrowth) << index;
    EXPECT_LT(std::abs(on.growth.red), 0.25 * kRedGrowth) << index;
    EXPECT_LT(std::abs(on.growth.blue), 0.25 * -kBlueGrowth) << index;
    EXPECT_LT(on.noise, 0.7 * off.noise) << index;
  }
}

std::vector<uint16_t> Planes(reference::Image& image) {
  std::vector<uint16_t> all;
  for (uint32_t p = 6; p <= 9; ++p)
    for (uint32_t y = 0; y < image.info.height; ++y)
      all.insert(all.end(), image.Row<uint16_t>(p, y), image.Row<uint16_t>(p, y) + image.info.width);
  return all;
}

TEST_F(Circuit42, AtFullScaleThePictureKeepsItsPlace) {
  settings.Set<uint32_t>(XEL_PROP_GEOMETRY_SCALE, 256);
  const double centre[2] = {kCentreX, kCentreY};
  settings.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
  CorrectAberration(true);
  const auto source = MakeSource(0.0, 1);
  auto destination = MakeDestination(kWidth, kHeight);
  ASSERT_EQ(Develop(*source, *destination), 0u);
  const Picture p = Recombine(*destination);
  // Where it belongs at every pixel up to the edges: a one-sample shift misses by over a hundred on
  // average, on the squares' edges. Red and blue, demosaiced from a quarter of the sites and resampled by
  // the correction, miss by more than green.
  auto meanError = [&](const std::vector<double>& plane, int shift) {
    double sum = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) sum += std::abs(p.at(plane, x, y) - Scene(x + shift, y));
    return sum / (kWidth * kHeight);
  };
  EXPECT_LT(meanError(p.g, 0), 15);
  for (const auto* plane : {&p.r, &p.g, &p.b}) {
    EXPECT_LT(meanError(*plane, 0), 60);
    EXPECT_GT(meanError(*plane, 1), 100);
    EXPECT_GT(meanError(*plane, -1), 100);
  }
}

TEST_F(Circuit42, ScalesOutsideOneTo256AreRefused) {
  const auto source = MakeSource(0.0, 1);
  for (uint32_t scale : {0u, 257u, 0x80000000u}) {
    settings.Set<uint32_t>(XEL_PROP_GEOMETRY_SCALE, scale);
    auto destination = MakeDestination(kWidth / 2, kHeight / 2, 0xABCD);
    const auto before = Planes(*destination);
    EXPECT_EQ(Develop(*source, *destination), 96u) << scale;
    EXPECT_TRUE(Planes(*destination) == before);
  }
}

// Hosts expect the tone switch to be asked for, although the combined development does not use it.
TEST_F(Circuit42, AsksForTheToneSwitchOnce) {
  const auto source = MakeSource(0.0, 1);
  auto destination = MakeDestination(kWidth / 2, kHeight / 2);
  reference::ReferenceHost::WatchProperty(XEL_PROP_TONE_SWITCH);
  EXPECT_EQ(Develop(*source, *destination), 0u);
  EXPECT_EQ(reference::ReferenceHost::WatchedCalls(), 1);
  reference::ReferenceHost::WatchProperty(0);
}

// The host stops the call at a numbered step, or inside the engines through the circuit's cancel word:
// its own answer or 5, and the destination as it was.
TEST_F(Circuit42, TheHostsAnswerOrACancelEndsTheCallWithTheDestinationUntouched) {
  CorrectAberration(true);
  Strengths(10.0);
  struct Script {
    int atCall;
    uint32_t answer;
    bool setsItsWord;      // the progress function's own word
    bool setsCircuitWord;  // the circuit's cancel word, read by the engines
    uint32_t status;
    int calls;  // how many calls the host sees; 0 for more than two
  };
  const Script scripts[] = {
      {1, 7, false, false, 7, 1},                              // step 1: the host's answer, nothing developed
      {1, 0, true, false, 5, 1},  {2, 9, false, false, 9, 2},  // step 2: the answer, not "no memory"
      {2, 0, true, false, 5, 2},  {2, 0, false, true, 5, 2},   // the colour correction stops
      {3, 0, false, true, 5, 0},                               // the noise reduction stops
  };
  struct Host {
    Script script;
    uint32_t* circuitCancel;
    int calls = 0;
  };
  const auto source = MakeSource(1.0, 3);
  for (const Script& script : scripts) {
    cancel = 0;
    Host host{script, &cancel};
    auto progress = [](int32_t, void* context, uint32_t* word) -> uint32_t {
      auto& h = *static_cast<Host*>(context);
      if (++h.calls != h.script.atCall) return 0;
      if (h.script.setsItsWord) *word = 1;
      if (h.script.setsCircuitWord) *h.circuitCancel = 1;
      return h.script.answer;
    };
    auto destination = MakeDestination(kWidth / 2, kHeight / 2, 0xABCD);
    const auto before = Planes(*destination);
    EXPECT_EQ(Develop(*source, *destination, progress, &host), script.status) << script.atCall;
    if (script.calls != 0) {
      EXPECT_EQ(host.calls, script.calls) << script.atCall;
    }
    EXPECT_TRUE(Planes(*destination) == before) << script.atCall;
  }
}

// The pre-pass runs once: on the mosaic from index 92 on, on the three preview planes below. Below 77, at
// F64 in noise-reduction group 0, the block's kernels run: a block that passes the samples through
// changes nothing, one with a gain changes the picture. Model 100 takes a filter designed for the shot,
// whatever the block's kernels.
TEST_F(Circuit42, ThePrePassFiltersOnceInEitherForm) {
  const auto source = MakeSource(1.0, 4);
  const uint32_t fNumber[2] = {64, 1};
  settings.SetBytes(XEL_PROP_F_NUMBER, fNumber, sizeof fNumber);
  settings.Set<int16_t>(XEL_PROP_PREPASS_DESIGN_GAIN, 3 * 1024);
  Words gain = IdentityStandardBlock();
  gain.Set(10, {20000});
  // The model values of index 100 take the blend weight from the falloff settings: 128 keeps the filter's
  // result.
  std::array<uint8_t, 44> falloff{};
  falloff[36] = 128;
  settings.SetBytes(XEL_PROP_FALLOFF_SETTINGS, falloff.data(), falloff.size());
  for (CameraModelIndex index : {0u, 100u}) {
    Model(index);
    auto develop = [&](const Words* block) {
      if (block == nullptr) {
        settings.Remove(XEL_PROP_PREPASS_SWITCH);
      } else {
        settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, 1);
        settings.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, block->w.data(), block->w.size() * 2);
      }
      auto destination = MakeDestination(kWidth / 2, kHeight / 2);
      EXPECT_EQ(Develop(*source, *destination), 0u) << index;
      return Planes(*destination);
    };
    const Words identity = IdentityStandardBlock();
    const auto off = develop(nullptr);
    EXPECT_EQ(develop(&identity) == off, index == 0) << index;
    EXPECT_FALSE(develop(&gain) == off) << index;
  }
}

TEST_F(Circuit42, TheResultDoesNotDependOnTheThreadCount) {
  Strengths(10.0);
  CorrectAberration(true);
  const auto source = MakeSource(1.0, 6);
  std::vector<uint16_t> first;
  for (uint32_t threads : {1u, 3u, 8u}) {
    ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads), 0u);
    auto destination = MakeDestination(kWidth / 2, kHeight / 2);
    ASSERT_EQ(Develop(*source, *destination), 0u);
    if (first.empty())
      first = Planes(*destination);
    else
      EXPECT_TRUE(Planes(*destination) == first) << threads;
  }
  const uint32_t automatic = 0;
  ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic), 0u);
}

// Beside a sharp edge (0.3 of white on one side, 0.002 on the other) the noise reduction spreads a little
// light a few samples into the dark side, the same along the whole edge: where the edge meets the
// source's edges (left and right for an edge across the rows, top and bottom for one down the columns)
// the dark side gets no more of it than in the middle. The left end of the edge across the rows at step
// 20 goes to XEL_PICTURES.
TEST_F(Circuit42, NoLightLeaksWhereAnEdgeMeetsTheSourcesEdges) {
  const uint32_t w = 320, h = 192;
  settings.Set<uint32_t>(XEL_PROP_GEOMETRY_SCALE, 256);
  const double centre[2] = {(w - 1) / 2.0, (h - 1) / 2.0};
  settings.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
  for (const bool acrossRows : {true, false}) {
    // `along` runs the edge's length, `depth` away from it: bright before `edge`, dark from it on.
    const uint32_t length = acrossRows ? w : h, edge = (acrossRows ? h : w) / 2;
    auto source = reference::Image::Make16(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) source->Row<int16_t>(1, y)[x] = int16_t((acrossRows ? y : x) < edge ? 4915 : 33);
    for (double step : {8.0, 20.0}) {
      Strengths(step);
      auto destination = MakeDestination(w, h);
      const int32_t region[4] = {0, 0, int32_t(w), int32_t(h)};
      ASSERT_EQ(XelCSProcessImageProcessingCircuit(42, settings.handle(), source->handle(), nullptr, nullptr,
                                                   destination->handle(), region, nullptr, nullptr, nullptr, &cancel),
                0u);
      const Picture p = Recombine(*destination);
      auto green = [&](uint32_t along, uint32_t depth) {
        return acrossRows ? p.at(p.g, along, depth) : p.at(p.g, depth, along);
      };
      // The brightest line of an 8-sample band on the dark side.
      auto brightest = [&](uint32_t from) {
        double most = 0;
        for (uint32_t depth = edge + 2; depth < edge + 40; ++depth) {
          double sum = 0;
          for (uint32_t along = from; along < from + 8; ++along) sum += green(along, depth);
          most = std::max(most, sum / 8);
        }
        return most;
      };
      const double middle = brightest(length / 2);
      for (uint32_t from : {0u, 8u, length - 16, length - 8})
        EXPECT_NEAR(brightest(from), middle, 2) << (acrossRows ? "across the rows" : "down the columns") << ", step "
                                                << step << ", from " << from << ", middle " << middle;
      if (acrossRows && step == 20.0) {
        const uint32_t cw = 96, ch = 96;  // rows 64 to 159 of the first 96 columns, 1000 and above white
        std::vector<uint8_t> picture(size_t{cw} * ch);
        for (uint32_t y = 0; y < ch; ++y)
          for (uint32_t x = 0; x < cw; ++x)
            picture[size_t{y} * cw + x] = uint8_t(std::clamp(p.at(p.g, x, y + 64) * 255 / 1000, 0.0, 255.0));
        WriteGreyPng("circuit42_edge_leak_left.png", int(cw), int(ch), picture);
      }
    }
  }
}

// Near the largest side a request can describe, the whole margin before and after a region at the
// sensor's edges would not fit: the preview planes' area keeps the one it always had, and the call
// develops.
TEST_F(Circuit42, ASourceNearTheLargestSideStillDevelops) {
  constexpr uint32_t kWide = 65280;
  settings.Set<uint32_t>(XEL_PROP_GEOMETRY_SCALE, 256);
  auto source = reference::Image::Make16(kWide, 2);
  for (uint32_t y = 0; y < 2; ++y) std::fill_n(source->Row<int16_t>(1, y), kWide, int16_t{2000});
  auto destination = MakeDestination(kWide, 2, 777);
  const int32_t region[4] = {0, 0, int32_t(kWide), 2};
  EXPECT_EQ(XelCSProcessImageProcessingCircuit(42, settings.handle(), source->handle(), nullptr, nullptr,
                                               destination->handle(), region, nullptr, nullptr, nullptr, &cancel),
            0u);
  EXPECT_TRUE(std::none_of(destination->Row<uint16_t>(9, 0), destination->Row<uint16_t>(9, 0) + kWide,
                           [](uint16_t v) { return v == 777; }));
}

TEST_F(Circuit42, AModelWithToneWorkNeedsTheSecondImage) {
  Model(95);
  const auto source = MakeSource(0.0, 1);
  auto destination = MakeDestination(kWidth / 2, kHeight / 2, 0xABCD);
  const auto before = Planes(*destination);
  EXPECT_EQ(Develop(*source, *destination), 1u);  // the reference host's answer for a missing image
  EXPECT_TRUE(Planes(*destination) == before);
}

// A destination frame that reaches past its planes is written only where they are.
TEST_F(Circuit42, TheResultIsClippedToTheDestination) {
  const auto source = MakeSource(0.0, 1);
  auto destination = MakeDestination(100, 60, 0xABCD);
  destination->info.frameX = 40;
  destination->info.frameY = 30;
  destination->info.frameWidth = 200;
  destination->info.frameHeight = 100;
  ASSERT_EQ(Develop(*source, *destination), 0u);
  // Inside the frame: the picture (grey, so the colours agree); before it, the fill.
  EXPECT_EQ(destination->Row<uint16_t>(7, 10)[10], 0xABCD);
  EXPECT_NE(destination->Row<uint16_t>(7, 59)[99], 0xABCD);
  EXPECT_NEAR(destination->Row<uint16_t>(7, 59)[99], Scene(2 * (99 - 40) + 0.5, 2 * (59 - 30) + 0.5), 300);
}

// The preview's black level comes from the host's four levels: their mean below index 90, half their sum
// from it on (family B models here; the others take a level from the ISO), so it reaches about 2^30 either
// way. Past 2^17 every preview sample lies at one end of its range, so a level of 2^28 gives the picture
// of 2^18 (the levels' low halves, which the clipping reads, are 0 in both), and a negative one the other
// end's picture. Index 98 takes the luminance form, with the tone stage and its second image; 25 the
// signed form.
TEST_F(Circuit42, LevelsFarPastTheSamplesGiveThePictureOfALevelJustPastThem) {
  const auto source = MakeSource(1.0, 3);
  reference::Image second(8, 8, 16);
  for (uint32_t plane : {6u, 7u, 8u})
    for (uint32_t y = 0; y < 8; ++y) std::fill_n(second.Row<uint16_t>(plane, y), 8, uint16_t{700});
  for (CameraModelIndex index : {25u, 98u}) {
    Model(index);
    auto develop = [&](int32_t level) {
      const int32_t perChannel = index < 90 ? level : level / 2;
      const uint32_t levels[4] = {uint32_t(perChannel), uint32_t(perChannel), uint32_t(perChannel),
                                  uint32_t(perChannel)};
      settings.SetBytes(XEL_PROP_BLACK_LEVELS, levels, sizeof levels);
      auto destination = MakeDestination(kWidth / 2, kHeight / 2);
      const int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
      EXPECT_EQ(XelCSProcessImageProcessingCircuit(42, settings.handle(), source->handle(), second.handle(), nullptr,
                                                   destination->handle(), region, nullptr, nullptr, nullptr, &cancel),
                0u)
          << index << " " << level;
      return Planes(*destination);
    };
    const auto above = develop(1 << 18), below = develop(-(1 << 18));
    EXPECT_FALSE(above == below) << index;
    EXPECT_TRUE(develop(1 << 28) == above) << index;
    EXPECT_TRUE(develop(3 << 27) == above) << index;
    EXPECT_TRUE(develop(-(1 << 28)) == below) << index;
  }
}

// A preview that lies wholly in its area is developed into the area's three planes, made before it. Of the
// allocations between the first and the second step, the preview's own end the call with 3 before the host
// hears the second step; the area's planes' do not: the preview then takes planes of its own, the area's
// are made after the second step, and the host sees the steps and the picture of a call that had the memory.
TEST_F(Circuit42, AnAreaPlaneThatCannotBeMadeBeforeThePreviewDoesNotEndTheCall) {
  Strengths(10.0);
  CorrectAberration(true);
  const auto source = MakeSource(1.0, 7);
  struct Host {
    long failAfterStep1;  // the allocation after step 1 that fails; 0: none
    std::vector<int32_t> positions = {};
    long afterStep1 = 0, atStep2 = 0;  // allocations counted so far
  };
  auto progress = [](int32_t position, void* context, uint32_t*) -> uint32_t {
    auto& h = *static_cast<Host*>(context);
    h.positions.push_back(position);
    if (h.positions.size() == 1) {
      h.afterStep1 = CountAllocations();
      FailNthAllocation(h.failAfterStep1);
    }
    if (h.positions.size() == 2) h.atStep2 = CountAllocations();
    return 0;
  };
  Host unhindered{0};
  auto expected = MakeDestination(kWidth / 2, kHeight / 2);
  ASSERT_EQ(Develop(*source, *expected, progress, &unhindered), 0u);
  const auto picture = Planes(*expected);
  int survived = 0;
  for (long n = 1; n <= unhindered.atStep2 - unhindered.afterStep1; ++n) {
    Host host{n};
    auto destination = MakeDestination(kWidth / 2, kHeight / 2, 0xABCD);
    const auto before = Planes(*destination);
    const uint32_t status = Develop(*source, *destination, progress, &host);
    FailNthAllocation(0);
    if (status == 0) {
      ++survived;
      EXPECT_EQ(host.positions, unhindered.positions) << n;
      EXPECT_TRUE(Planes(*destination) == picture) << n;
    } else {
      EXPECT_EQ(status, 3u) << n;
      EXPECT_EQ(host.positions, std::vector<int32_t>{1}) << n;
      EXPECT_TRUE(Planes(*destination) == before) << n;
    }
  }
  EXPECT_GE(survived, 3);  // one for each of the area's planes
}

TEST_F(Circuit42, NoMemoryLeavesTheDestinationAsItWas) {
  Strengths(10.0);
  CorrectAberration(true);
  const auto source = MakeSource(1.0, 5);
  auto unhindered = MakeDestination(kWidth / 2, kHeight / 2);
  const long first = CountAllocations();
  ASSERT_EQ(Develop(*source, *unhindered), 0u);
  const long total = CountAllocations() - first;
  const auto expected = Planes(*unhindered);
  int failures = 0;
  for (long n = 1, step = 1; n <= total; n += step, step += step / 2 + 1) {
    auto destination = MakeDestination(kWidth / 2, kHeight / 2, 0xABCD);
    const auto before = Planes(*destination);
    FailNthAllocation(n);
    const uint32_t status = Develop(*source, *destination);
    FailNthAllocation(0);
    if (status == 0) {  // memory the call can do without: the picture of a call that had it
      EXPECT_TRUE(Planes(*destination) == expected) << n;
      continue;
    }
    ++failures;
    // The colour correction carries on without its memory as a failed step: 2; elsewhere 3.
    EXPECT_TRUE(status == 3 || status == 2) << n << ": " << status;
    EXPECT_TRUE(Planes(*destination) == before) << n;
  }
  EXPECT_GT(failures, 5);
}

}  // namespace
}  // namespace xel::circuit::testing
