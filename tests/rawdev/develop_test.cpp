// Circuit 11's built-in development through the exports, on the reference host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "circuit/raw_nr_step.h"
#include "core/camera_model.h"
#include "core/plane.h"
#include "core/rgb_image.h"
#include "core/stop.h"
#include "develop_host.h"
#include "rawdev/develop.h"
#include "support/png_file.h"
#include "xel/lens.h"

namespace xel::rawdev {
namespace {

using namespace testing;
using scene::BayerPattern;

class DevelopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
  }
  reference::Settings settings;
};

constexpr BayerPattern kPhases[4] = {BayerPattern::kGrbg, BayerPattern::kRggb, BayerPattern::kBggr,
                                     BayerPattern::kGbrg};

// Largest relative deviation of the recombined picture from the colour, edges included.
double WorstDeviation(const Developed& d, const int16_t colour[3]) {
  double worst = 0;
  for (size_t i = 0; i < d.r.size(); ++i) {
    worst = std::max(worst, std::abs(d.r[i] - colour[0]) / colour[0]);
    worst = std::max(worst, std::abs(d.g[i] - colour[1]) / colour[1]);
    worst = std::max(worst, std::abs(d.b[i] - colour[2]) / colour[2]);
  }
  return worst;
}

// Index 44 also runs the band filter over the finished picture, which leaves a flat colour alone.
TEST_F(DevelopTest, FlatColourComesBackForACameraWithTheBandFilter) {
  const int16_t colour[3] = {3000, 2200, 1500};
  SetRecipe(settings, 10.0, 10.0);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(44));
  const Developed d = Develop(settings, FlatMosaic(96, 80, BayerPattern::kGrbg, colour), 96, 80);
  ASSERT_EQ(d.status, 0u);
  EXPECT_LT(WorstDeviation(d, colour), 0.01);
}

TEST_F(DevelopTest, FlatColourComesBackInEveryPhaseUpToTheEdges) {
  const int16_t colour[3] = {3000, 2200, 1500};
  for (const uint32_t vectorForms : {0u, 1u})
    for (const BayerPattern phase : kPhases) {
      SetRecipe(settings, 10.0, 10.0);
      SetPhase(settings, phase);
      settings.Set<uint32_t>(XEL_PROP_FAST_KERNELS, vectorForms);
      const Developed d = Develop(settings, FlatMosaic(96, 80, phase, colour), 96, 80);
      ASSERT_EQ(d.status, 0u);
      EXPECT_LT(WorstDeviation(d, colour), 0.01) << static_cast<int>(phase) << " vector forms " << vectorForms;
    }
}

// Channels clipped at the sensor's white level: the clipping lifts green and draws red and blue toward it
// until all three meet; without a clipping level the colour stays.
TEST_F(DevelopTest, ClippedHighlightsTurnNeutralOnlyWithAClippingLevel) {
  const uint32_t gains[4] = {2048, 1024, 1024, 1536};
  const int16_t burnt[3] = {28670, 14335, 21502};
  for (const bool clipping : {true, false}) {
    SetRecipe(settings, 0.0, 0.0, gains);
    settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, clipping ? 3583 : 0);
    const Developed d = Develop(settings, FlatMosaic(64, 64, BayerPattern::kGrbg, burnt), 64, 64);
    ASSERT_EQ(d.status, 0u);
    const size_t centre = 32 * 64 + 32;
    if (clipping) {
      for (size_t i : {size_t{0}, centre, d.r.size() - 1}) {
        EXPECT_NEAR(d.r[i], 16387, 2) << i;
        EXPECT_NEAR(d.g[i], 16387, 2) << i;
        EXPECT_NEAR(d.b[i], 16387, 2) << i;
      }
    } else {
      EXPECT_GT(d.r[centre], d.b[centre] + 4000);
      EXPECT_GT(d.b[centre], d.g[centre] + 4000);
    }
  }
}

// The picture on a 0..1 scale with the display's gamma of 2.2.
double Display(double v, double white) { return std::pow(std::clamp(v / white, 0.0, 1.0), 1 / 2.2); }

double Psnr(const scene::RgbScene& truth, const std::vector<double>* channels[3], uint32_t margin) {
  const std::vector<uint16_t>* clean[3] = {&truth.red, &truth.green, &truth.blue};
  double squares = 0, n = 0;
  for (uint32_t y = margin; y + margin < truth.height; ++y)
    for (uint32_t x = margin; x + margin < truth.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t{y} * truth.width + x;
        const double e = Display((*channels[c])[i], 14000) - Display((*clean[c])[i], 14000);
        squares += e * e, n += 1;
      }
  return 10 * std::log10(n / squares);
}

// The plain development to beat: each missing colour the mean of its nearest sites.
std::vector<double> Bilinear(const std::vector<int16_t>& m, uint32_t w, uint32_t h, int colour,
                             BayerPattern phase = BayerPattern::kGrbg) {
  std::vector<double> out(m.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int sx = static_cast<int>(x) + dx, sy = static_cast<int>(y) + dy;
          if (sx < 0 || sy < 0 || sx >= static_cast<int>(w) || sy >= static_cast<int>(h)) continue;
          if (SiteColour(phase, sx, sy) != colour) continue;
          // The own site alone when it has the colour.
          if (SiteColour(phase, x, y) == colour && (dx != 0 || dy != 0)) continue;
          sum += m[size_t(sy) * w + sx], n += 1;
        }
      out[size_t{y} * w + x] = sum / n;
    }
  return out;
}

TEST_F(DevelopTest, SharperThanBilinearOnTheSyntheticScene) {
  const uint32_t w = 256, h = 192;
  const scene::RgbScene truth = scene::MakeScene(w, h);
  for (const double electrons : {0.0, 4.0}) {
    const std::vector<int16_t> mosaic = scene::MakeMosaic(truth, {.electronsPerLevel = electrons, .seed = 5});
    const double step = electrons == 0.0 ? 0.0 : 10.0;
    SetRecipe(settings, step, step);
    const Developed d = Develop(settings, mosaic, w, h);
    ASSERT_EQ(d.status, 0u);
    const std::vector<double> r = Bilinear(mosaic, w, h, 0), g = Bilinear(mosaic, w, h, 1),
                              b = Bilinear(mosaic, w, h, 2);
    const std::vector<double>* ours[3] = {&d.r, &d.g, &d.b};
    const std::vector<double>* plain[3] = {&r, &g, &b};
    const double oursDb = Psnr(truth, ours, 2), plainDb = Psnr(truth, plain, 2);
    EXPECT_GT(oursDb, plainDb + 0.5) << "electrons per level " << electrons;
    RecordProperty(electrons == 0 ? "psnr_clean" : "psnr_noisy",
                   std::to_string(oursDb) + " vs " + std::to_string(plainDb));
  }
}

// The clean scene in each phase, the phase told by the sensor position: the pictures agree within 0.1 dB
// and each is sharper than bilinear; told the wrong phase, the development mixes up the colours and falls
// below even bilinear of the right one (on this scene about 21.0 dB in every phase, bilinear 18.8, a
// wrong phase 15.4 to 16.9).
TEST_F(DevelopTest, EveryPhaseDevelopsAlikeAndAWrongOneShows) {
  const uint32_t w = 256, h = 192;
  const scene::RgbScene truth = scene::MakeScene(w, h);
  const auto develop = [&](BayerPattern mosaicPhase, BayerPattern toldPhase) {
    const std::vector<int16_t> mosaic = scene::MakeMosaic(truth, {.pattern = mosaicPhase});
    SetRecipe(settings, 0.0, 0.0);
    SetPhase(settings, toldPhase);
    const Developed d = Develop(settings, mosaic, w, h);
    EXPECT_EQ(d.status, 0u);
    const std::vector<double>* ours[3] = {&d.r, &d.g, &d.b};
    const std::vector<double> r = Bilinear(mosaic, w, h, 0, mosaicPhase), g = Bilinear(mosaic, w, h, 1, mosaicPhase),
                              b = Bilinear(mosaic, w, h, 2, mosaicPhase);
    const std::vector<double>* plain[3] = {&r, &g, &b};
    return std::pair{Psnr(truth, ours, 2), Psnr(truth, plain, 2)};
  };
  std::string figures;
  double first = 0, firstPlain = 0;
  for (const BayerPattern phase : kPhases) {
    const auto [oursDb, plainDb] = develop(phase, phase);
    if (phase == kPhases[0]) first = oursDb, firstPlain = plainDb;
    EXPECT_NEAR(oursDb, first, 0.1) << static_cast<int>(phase);
    EXPECT_GT(oursDb, plainDb) << static_cast<int>(phase);
    figures += std::to_string(oursDb) + " (bilinear " + std::to_string(plainDb) + ") ";
  }
  for (const BayerPattern wrong : {BayerPattern::kRggb, BayerPattern::kBggr, BayerPattern::kGbrg}) {
    const double wrongDb = develop(kPhases[0], wrong).first;
    EXPECT_LT(wrongDb, firstPlain) << static_cast<int>(wrong);
    figures += "wrong " + std::to_string(wrongDb) + " ";
  }
  RecordProperty("psnr_phases", figures);
}

// Red magnified by `scale` about the picture's centre, read bilinearly from the clean red.
void MagnifyRed(scene::RgbScene* s, double scale) {
  const std::vector<uint16_t> clean = s->red;
  const double cx = s->width / 2.0, cy = s->height / 2.0;
  for (uint32_t y = 0; y < s->height; ++y)
    for (uint32_t x = 0; x < s->width; ++x) {
      const double sx = std::clamp(cx + (x - cx) / scale, 0.0, s->width - 1.001);
      const double sy = std::clamp(cy + (y - cy) / scale, 0.0, s->height - 1.001);
      const auto ix = static_cast<uint32_t>(sx), iy = static_cast<uint32_t>(sy);
      const double fx = sx - ix, fy = sy - iy;
      const auto at = [&](uint32_t u, uint32_t v) { return double(clean[size_t{v} * s->width + u]); };
      const double top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
      const double bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
      s->red[size_t{y} * s->width + x] = static_cast<uint16_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
}

// The scene softened by two passes of a 9 x 9 box, so that a shift of a fraction of a pixel shows more than
// the blur of resampling it.
scene::RgbScene Softened(scene::RgbScene s) {
  for (std::vector<uint16_t>* plane : {&s.red, &s.green, &s.blue})
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<uint16_t> in = *plane;
      for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
          double sum = 0, n = 0;
          for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
              const int u = std::clamp<int>(x + dx, 0, s.width - 1), v = std::clamp<int>(y + dy, 0, s.height - 1);
              sum += in[size_t(v) * s.width + u], n += 1;
            }
          (*plane)[size_t{y} * s.width + x] = static_cast<uint16_t>(std::lround(sum / n));
        }
    }
  return s;
}

// With the strength at 100 % the lens record's curve moves red back into register with green: the
// development of a mosaic whose red is magnified comes closer to that of the clean mosaic.
TEST_F(DevelopTest, ColourAberrationCorrectionPutsRedBackInRegister) {
  const uint32_t w = 320, h = 240;
  const scene::RgbScene truth = Softened(scene::MakeScene(w, h));
  scene::RgbScene shifted = truth;
  constexpr double kRatio = 0.004;
  MagnifyRed(&shifted, 1 + kRatio);
  // Red's displacement grows linearly to ratio x 21.635 mm at the record's largest height.
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 2;
  record.knotPositions[1] = 4095;
  record.redKnots[0] = record.blueKnots[0] = record.blueKnots[1] = 16384;
  record.redKnots[1] = static_cast<uint16_t>(16384 + kRatio * 21.635 * 81920);
  const auto develop = [&](const scene::RgbScene& picture, double strength) {
    SetRecipe(settings, 0.0, 0.0);
    settings.Set<double>(XEL_PROP_CA_STRENGTH, strength);
    settings.SetBytes(XEL_PROP_LENS_CA_RECORD, &record, sizeof(record));
    const double centre[2] = {w / 2.0, h / 2.0};
    settings.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
    Developed d = Develop(settings, scene::MakeMosaic(picture, {}), w, h);
    EXPECT_EQ(d.status, 0u);
    return d;
  };
  const Developed clean = develop(truth, 0.0);
  const auto redDistance = [&](const Developed& d) {
    double squares = 0, n = 0;
    for (uint32_t y = 8; y + 8 < h; ++y)
      for (uint32_t x = 8; x + 8 < w; ++x) {
        const size_t i = size_t{y} * w + x;
        squares += (d.r[i] - clean.r[i]) * (d.r[i] - clean.r[i]), n += 1;
      }
    return std::sqrt(squares / n);
  };
  const double uncorrected = redDistance(develop(shifted, 0.0));
  const double corrected = redDistance(develop(shifted, 100.0));
  EXPECT_LT(corrected, 0.3 * uncorrected) << corrected << " vs " << uncorrected;
}

struct Progress {
  std::vector<int32_t> positions;
  int32_t stopAt = -1;         // the position from which the host stops the run
  uint32_t* cancel = nullptr;  // by its cancel word; without one, by the status word it is handed
};
uint32_t Record(int32_t position, void* context, uint32_t* status) {
  auto* p = static_cast<Progress*>(context);
  p->positions.push_back(position);
  if (p->stopAt >= 0 && position >= p->stopAt) *(p->cancel != nullptr ? p->cancel : status) = 1;
  return 0;
}

TEST_F(DevelopTest, ProgressRisesFromFiveToAHundred) {
  SetRecipe(settings, 10.0, 10.0);
  const int16_t colour[3] = {3000, 2200, 1500};
  Progress progress;
  const Developed d = Develop(settings, FlatMosaic(64, 64, BayerPattern::kGrbg, colour), 64, 64,
                              {.progress = Record, .context = &progress});
  ASSERT_EQ(d.status, 0u);
  // The development's own steps of 5, 10 and 5; the roughness maps' record (15 of the 100) stepped six
  // times by 15 (2.25 each) and once by 100, which its last 10 limit to 1.5; the interpolation's 10 and
  // the development's 10; the pyramid's record (45) stepped four times by 20 (9 each) and once by 100
  // (its last 20); then the development's closing 100, which finds the record full. Each position is
  // done / 100 x 100 in doubles, truncated: 29 shows as 28.
  const double done[] = {5, 15, 20, 22.25, 24.5, 26.75, 29, 31.25, 33.5, 35, 45, 55, 64, 73, 82, 91, 100, 100};
  std::vector<int32_t> expected;
  for (const double units : done) expected.push_back(static_cast<int32_t>(units / 100.0 * 100.0));
  EXPECT_EQ(progress.positions, expected);
}

TEST_F(DevelopTest, AStopAnswersFiveAndLeavesTheDestination) {
  SetRecipe(settings, 10.0, 10.0);
  const int16_t colour[3] = {3000, 2200, 1500};
  for (const bool byCancelWord : {true, false})
    for (const int32_t at : {5, 20, 55, 100}) {
      uint32_t cancel = 0;
      Progress progress{.positions = {}, .stopAt = at, .cancel = byCancelWord ? &cancel : nullptr};
      const Developed d = Develop(settings, FlatMosaic(64, 64, BayerPattern::kGrbg, colour), 64, 64,
                                  {.progress = Record,
                                   .context = &progress,
                                   .cancel = byCancelWord ? &cancel : nullptr,
                                   .destinationFill = 777});
      EXPECT_EQ(d.status, 5u) << at << (byCancelWord ? " by the cancel word" : " by the status word");
      EXPECT_TRUE(std::all_of(d.planes.begin(), d.planes.end(), [](uint16_t v) { return v == 777; })) << at;
    }
}

// The engine's own answer: a stop through the progress, with no cancel word, is a cancel at whichever
// stage sees it, never a failed stage.
TEST_F(DevelopTest, TheEngineAnswersCancelledWhereverTheProgressStopsIt) {
  struct Stops {
    int calls = 0;
    int stopFrom = 0;  // the call (1-based) from which the host stops the run; 0 never
  };
  const auto record = [](int32_t, void* context, uint32_t* status) -> uint32_t {
    auto* s = static_cast<Stops*>(context);
    if (++s->calls >= s->stopFrom && s->stopFrom > 0) *status = 1;
    return 0;
  };
  const auto develop = [&](Stops& stops) {
    Plane<uint16_t> mosaic = Plane<uint16_t>::Create(64, 64);
    for (size_t y = 0; y < 64; ++y)
      for (size_t x = 0; x < 64; ++x) mosaic.row(y)[x] = static_cast<uint16_t>(1500 + 700 * ((x + y) & 1));
    DevelopParams params;
    params.chromaParams = circuit::kChromaParamTables;
    RgbImageBuffer out{};
    const RgbPixelsOwner owner(out);
    rawnr::NestedProgress progress(record, &stops, nullptr);
    return DevelopRawImage(params, mosaic.view(), &out, &progress, CancelWord());
  };
  Stops whole;
  ASSERT_EQ(develop(whole), Status::kOk);
  ASSERT_GE(whole.calls, 4);
  for (int from = 1; from <= whole.calls; ++from) {
    Stops stops{0, from};
    EXPECT_EQ(develop(stops), Status::kCancelled) << "stopped from call " << from << " of " << whole.calls;
  }
}

TEST_F(DevelopTest, OneThreadAndManyGiveTheSamePlanes) {
  const uint32_t w = 320, h = 240;
  const scene::RgbScene truth = scene::MakeScene(w, h);
  const std::vector<int16_t> mosaic = scene::MakeMosaic(truth, {.electronsPerLevel = 4.0, .seed = 9});
  std::vector<uint16_t> first;
  for (const uint32_t vectorForms : {0u, 1u})
    for (uint32_t threads : {1u, 3u, 8u}) {
      ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads), 0u);
      SetRecipe(settings, 10.0, 10.0);
      settings.Set<uint32_t>(XEL_PROP_FAST_KERNELS, vectorForms);
      const Developed d = Develop(settings, mosaic, w, h);
      ASSERT_EQ(d.status, 0u);
      if (threads == 1) first = d.planes;
      EXPECT_EQ(d.planes, first) << threads << " threads, vector forms " << vectorForms;
    }
  uint32_t automatic = 0;
  ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic), 0u);
}

// The gain record scales the noise thresholds by the distance from the optical centre. One that holds no
// gains (a count of 0) leaves them as without a record, instead of scaling them all to 0.
TEST_F(DevelopTest, AGainRecordWithoutGainsLeavesTheThresholds) {
  const uint32_t w = 64, h = 64;
  const std::vector<int16_t> mosaic = scene::MakeMosaic(scene::MakeScene(w, h), {.electronsPerLevel = 4.0, .seed = 3});
  // Words: the gain count, the base, the scale and its shift, then the gains; 16 doubles a threshold.
  const std::vector<uint16_t> none(64, 0);
  std::vector<uint16_t> doubling(64, 0);
  for (size_t i = 0; i < 6; ++i) doubling[i] = std::array<uint16_t, 6>{2, 1024, 64, 9, 16, 16}[i];
  const auto develop = [&](const std::vector<uint16_t>* record) {
    SetRecipe(settings, 10.0, 10.0);
    std::vector<uint8_t> offsets(48, 0);
    SetBytesAt(offsets, 24, &w, 4);
    SetBytesAt(offsets, 28, &h, 4);
    settings.SetBytes(XEL_PROP_IMAGE_OFFSETS, offsets.data(), offsets.size());
    const double centre[2] = {w / 2.0, h / 2.0};
    settings.SetBytes(XEL_PROP_OPTICAL_CENTRE, centre, sizeof(centre));
    if (record != nullptr) settings.SetBytes(XEL_PROP_NR_GAIN_TABLE, record->data(), 128);
    const Developed d = Develop(settings, mosaic, w, h);
    EXPECT_EQ(d.status, 0u);
    settings.Remove(XEL_PROP_NR_GAIN_TABLE);
    return d.planes;
  };
  const std::vector<uint16_t> without = develop(nullptr);
  EXPECT_EQ(develop(&none), without);
  EXPECT_NE(develop(&doubling), without);  // a record with gains does reach the thresholds
}

TEST_F(DevelopTest, AMissingRequiredRecordAnswersThree) {
  const int16_t colour[3] = {3000, 2200, 1500};
  for (const uint32_t record : {XEL_PROP_INTERP_RECORD, XEL_PROP_CLIP_RECORD, XEL_PROP_SENSOR_LEVELS}) {
    SetRecipe(settings, 10.0, 10.0);
    settings.Remove(record);
    const Developed d =
        Develop(settings, FlatMosaic(64, 64, BayerPattern::kGrbg, colour), 64, 64, {.destinationFill = 777});
    EXPECT_EQ(d.status, 3u) << std::hex << record;
    EXPECT_TRUE(std::all_of(d.planes.begin(), d.planes.end(), [](uint16_t v) { return v == 777; }));
  }
}

// Below a sharp edge (0.3 of white above, 0.002 below) the noise reduction spreads a little light a few
// rows down, the same along the whole edge: the columns at the source's left and right edges get no more
// of it than the middle does. The left end of the edge at step 20 goes to XEL_PICTURES.
TEST_F(DevelopTest, NoLightLeaksAlongTheSourcesLeftAndRightEdges) {
  const uint32_t w = 320, h = 192, edge = 96;
  std::vector<int16_t> mosaic(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) mosaic[size_t{y} * w + x] = y < edge ? 4915 : 33;
  for (double step : {8.0, 20.0}) {
    SetRecipe(settings, step, 0.0);
    const Developed d = Develop(settings, mosaic, w, h);
    ASSERT_EQ(d.status, 0u);
    // The brightest row of an 8-column band on the dark side.
    auto brightest = [&](uint32_t x0) {
      double most = 0;
      for (uint32_t y = edge + 2; y < edge + 40; ++y) {
        double sum = 0;
        for (uint32_t x = x0; x < x0 + 8; ++x) sum += d.g[size_t{y} * w + x];
        most = std::max(most, sum / 8);
      }
      return most;
    };
    const double middle = brightest(w / 2);
    for (uint32_t x0 : {0u, 8u, w - 16, w - 8})
      EXPECT_LE(brightest(x0), middle + 2) << "step " << step << ", columns from " << x0;
    if (step == 20.0) {
      const int cw = 96, ch = 96;  // rows 64 to 159 of the first 96 columns, 1000 and above white
      std::vector<uint8_t> picture(size_t{cw} * ch);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
          picture[size_t(y) * cw + x] = uint8_t(std::clamp(d.g[size_t(y + 64) * w + x] * 255 / 1000, 0.0, 255.0));
      WriteGreyPng("develop_edge_leak_left.png", cw, ch, picture);
    }
  }
}

// Output mode 0x10001 hands the padded mosaic back into the source, one column to the right, instead of
// writing the destination; a copy back that cannot reach the source answers the host's status, and a
// development that fails its own (2 without a required record), leaving the source as it was.
TEST_F(DevelopTest, OutputModeCopiesTheMosaicBack) {
  const uint32_t w = 64, h = 48;
  std::vector<int16_t> mosaic(size_t{w} * h);
  for (size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = static_cast<int16_t>(1000 + i % 997);
  enum class Fault { kNone, kCopyBack, kDevelopment };
  for (const Fault fault : {Fault::kNone, Fault::kCopyBack, Fault::kDevelopment}) {
    SetRecipe(settings, 0.0, 0.0);
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_OUTPUT_MODE, 0x10001);
    if (fault == Fault::kDevelopment) settings.Remove(XEL_PROP_CLIP_RECORD);
    auto source = reference::Image::Make16(w, h);
    std::memcpy(source->Plane(1), mosaic.data(), mosaic.size() * sizeof(int16_t));
    auto destination = reference::Image::Make16(w, h);
    for (uint32_t plane = 6; plane <= 9; ++plane) destination->Plane(plane);
    if (fault == Fault::kCopyBack)
      reference::ReferenceHost::FailNthCall(reference::ReferenceHost::kGetImagePlane, 2, 77);
    const int32_t region[4] = {0, 0, int32_t(w), int32_t(h)};
    const uint32_t status =
        XelCSProcessImageProcessingCircuit(11, settings.handle(), source->handle(), nullptr, nullptr,
                                           destination->handle(), region, nullptr, nullptr, nullptr, nullptr);
    reference::ReferenceHost::ClearFaults();
    EXPECT_EQ(status, fault == Fault::kNone ? 0u : fault == Fault::kCopyBack ? 77u : 2u);
    const size_t shift = fault == Fault::kNone ? 1 : 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 1; x < w; ++x)
        ASSERT_EQ(source->Row<int16_t>(1, y)[x], mosaic[size_t{y} * w + x - shift]) << x << "," << y;
  }
}

// Bit 0 of the dump switch writes the eight planes of the development after its clipping, each W x H
// samples of 16 bits; other switch values and a clipping of the mosaic write nothing.
TEST_F(DevelopTest, PlaneDumpsFollowTheSwitchAndTheClippingMode) {
  // A folder of its own: other runs of the tests may use the temporary folder at the same time.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("xel-develop-dumps-" + std::to_string(std::random_device()()));
  const int16_t colour[3] = {3000, 2200, 1500};
  // The development works on the region padded by its margin of 128 samples on every side, the far sides
  // rounded up to the sensor's grid of 16: 128 + 96 rounded up to 224, + 128; 128 + 64 to 192, + 128.
  const char* names[] = {"352x320_r.raw",           "352x320_g1.raw",         "352x320_g2.raw",
                         "352x320_b.raw",           "352x320_r_colorabe.raw", "352x320_g1_colorabe.raw",
                         "352x320_g2_colorabe.raw", "352x320_b_colorabe.raw"};
  struct Case {
    uint32_t dumpSwitch;
    int32_t demosaicMode;
    bool written;
  } cases[] = {{1, 0, true}, {3, 0, true}, {2, 0, false}, {1, 3, false}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    SetRecipe(settings, 0.0, 0.0);
    std::vector<uint8_t> clip(112, 0);
    const double one = 1.0;
    SetBytesAt(clip, 0, &one, 8);
    SetBytesAt(clip, 72, &c.demosaicMode, 4);
    settings.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
    settings.Set<uint32_t>(XEL_PROP_PLANE_DUMP_SWITCH, c.dumpSwitch);
    std::vector<char> name(256, 0);
    const std::string text = folder.string();
    std::copy(text.begin(), text.end(), name.begin());
    settings.SetBytes(XEL_PROP_PLANE_DUMP_FOLDER, name.data(), name.size());
    ASSERT_EQ(Develop(settings, FlatMosaic(96, 64, BayerPattern::kGrbg, colour), 96, 64).status, 0u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      ++files;
      EXPECT_TRUE(std::find(std::begin(names), std::end(names), entry.path().filename().string()) != std::end(names))
          << entry.path();
      EXPECT_EQ(entry.file_size(), 352u * 320u * 2u);
    }
    EXPECT_EQ(files, c.written ? 8u : 0u) << c.dumpSwitch << " mode " << c.demosaicMode;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xel::rawdev
