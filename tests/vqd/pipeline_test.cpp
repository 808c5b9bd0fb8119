#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "stage_fixtures.h"
#include "vqd/vqd.h"
#include "vqd/ynr.h"

namespace xel::vqd {
namespace {

// A reporter without a host: every step goes on.
CXel4PartProgress goOn(nullptr, 0, nullptr, 0);

constexpr int32_t kBlack = 2048;

// A scene on an RGGB mosaic: raw samples with black level, and the black-subtracted, white-balanced copy.
struct Scene {
  int width, height;
  Plane<int16_t> luma, mosaic, through;
  std::array<uint32_t, 4> gain = {2048, 1024, 1024, 1536};
  std::vector<uint32_t> tone;

  Scene(int w, int h, const std::function<int32_t(int x, int y)>& raw, double sigma = 0.0, unsigned seed = 1,
        bool cleanLuma = false)
      : width(w),
        height(h),
        luma(Plane<int16_t>::Create(w, h)),
        mosaic(Plane<int16_t>::Create(w, h)),
        through(Plane<int16_t>::Create(w, h)),
        tone(65536) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int32_t clean = raw(x, y);
        const int32_t noisy = clean + static_cast<int32_t>(std::lround(sigma * noise(rng)));
        mosaic.row(y)[x] = static_cast<int16_t>(noisy);
        luma.row(y)[x] = static_cast<int16_t>(cleanLuma ? clean : noisy);
        through.row(y)[x] = static_cast<int16_t>(Balanced(noisy, x, y));
      }
    for (uint32_t i = 0; i < tone.size(); ++i) tone[i] = i;
  }
  static int Phase(int x, int y) { return (y & 1) * 2 + (x & 1); }
  // The white balance the result is expected to carry, written out here on its own.
  int32_t Balanced(int32_t raw, int x, int y) const {
    const int64_t d = raw - kBlack;
    const int64_t m = d * gain[Phase(x, y)];
    const int64_t r = d >= -511 ? (m + 512) >> 10 : (m + 511) >> 10;
    return static_cast<int32_t>(std::clamp<int64_t>(r, 0, 32767));
  }
  VqdInput Input() const {
    VqdInput in;
    in.luma = luma.view();
    in.mosaic = mosaic.view();
    in.through = through.view();
    in.wbGain = gain;
    in.inputOffset = {kBlack, kBlack, kBlack, kBlack};
    in.tone = {tone.data(), 65535, 16, 16};
    in.progress = &goOn;
    return in;
  }
};

struct Outcome {
  Status status;
  VqdResult result;
  Plane<uint16_t> window;
};
Outcome RunScene(const VqdInput& in, int x0 = 1, int y0 = 0) {
  Outcome run;
  run.window = Plane<uint16_t>::Create(in.luma.width(), in.luma.height());
  for (size_t y = 0; y < run.window.height(); ++y)
    std::fill(run.window.row(y), run.window.row(y) + run.window.width(), uint16_t{0xaaaa});
  run.status = RunVqd(in, {run.window.view(), x0, y0}, run.result);
  return run;
}

int32_t Colour(int x, int y, int32_t r, int32_t g, int32_t b) {
  const int p = Scene::Phase(x, y);
  return p == 0 ? r : p == 3 ? b : g;
}

TEST(VqdPipeline, RefusesBadCalls) {
  Scene scene(64, 64, [](int x, int y) { return Colour(x, y, 5000, 4000, 4500); });
  VqdInput in = scene.Input();
  in.wbGain[2] = 0;
  EXPECT_EQ(RunScene(in).status, Status::kInvalidArgument);
  in = scene.Input();
  in.progress = nullptr;
  EXPECT_EQ(RunScene(in).status, Status::kInvalidArgument);
  in = scene.Input();
  in.tone.values = nullptr;
  EXPECT_EQ(RunScene(in).status, Status::kInvalidArgument);
  Scene small(31, 64, [](int, int) { return 3000; });
  EXPECT_EQ(RunScene(small.Input()).status, Status::kOutOfMemory);
}

// A neutral flat stays neutral and flat, borders included.
TEST(VqdPipeline, NeutralFlatStaysFlat) {
  // Raw levels that balance to 2952 in every phase.
  Scene scene(128, 96, [](int x, int y) { return Colour(x, y, kBlack + 1476, 5000, kBlack + 1968); });
  Outcome run = RunScene(scene.Input());
  ASSERT_EQ(run.status, Status::kOk);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) {
      ASSERT_NEAR(run.result.mosaic().at(x, y), 2952, 1) << x << "," << y;
      ASSERT_NEAR(run.result.redMinusGreen().at(x, y), 0, 1) << x << "," << y;
      ASSERT_NEAR(run.result.blueMinusGreen().at(x, y), 0, 1) << x << "," << y;
    }
}

// At the strongest level the mosaic is the white-balanced chroma-path input and the gain window is 0.
TEST(VqdPipeline, StrongestLevelGivesTheBalancedMosaic) {
  Scene scene(
      96, 64, [](int x, int y) { return Colour(x, y, 5000 + 20 * x, 4000 + 15 * y, 4500); }, 60.0, 3);
  VqdInput in = scene.Input();
  in.nrLevel = 4.0;
  Outcome run = RunScene(in);
  ASSERT_EQ(run.status, Status::kOk);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      ASSERT_EQ(run.result.mosaic().at(x, y), scene.Balanced(scene.mosaic.row(y)[x], x, y)) << x << "," << y;
      ASSERT_EQ(run.window.row(y)[x], 0) << x << "," << y;
    }
}

double StdDev(const std::vector<double>& v) {
  double mean = 0, sq = 0;
  for (double d : v) mean += d;
  mean /= v.size();
  for (double d : v) sq += (d - mean) * (d - mean);
  return std::sqrt(sq / v.size());
}

// From ISO 204800 the mosaic is clipped at the host's high-ISO clip itself: the main balance's clip lies above it
// by the register set's add.
TEST(VqdPipeline, HighIsoClipHoldsTheMosaic) {
  // Raw levels that balance to 5904, 1952 and 3678.
  Scene scene(64, 64, [](int x, int y) { return Colour(x, y, 5000, 4000, 4500); });
  VqdInput in = scene.Input();
  in.iso = 204800;
  in.highIsoClip = 3000;
  Outcome run = RunScene(in);
  ASSERT_EQ(run.status, Status::kOk);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int p = Scene::Phase(x, y);
      if (p == 0 || p == 3)
        ASSERT_EQ(run.result.mosaic().at(x, y), 3000) << x << "," << y;
      else
        ASSERT_NEAR(run.result.mosaic().at(x, y), 1952, 1) << x << "," << y;
    }
}

// Colour noise on a flat patch falls well below that of a plain demosaic.
TEST(VqdPipeline, ReducesColourNoise) {
  const int32_t r = 6000, g = 5000, b = 5500;
  // Noise variance 4 x signal + 64.
  Scene scene(
      256, 256, [&](int x, int y) { return Colour(x, y, r, g, b); }, std::sqrt(4.0 * 3000 + 64), 7);
  Outcome run = RunScene(scene.Input());
  ASSERT_EQ(run.status, Status::kOk);
  const int32_t rg = scene.Balanced(r, 0, 0) - scene.Balanced(g, 1, 0);
  std::vector<double> before, after;
  for (int y = 64; y < 192; y += 2)
    for (int x = 64; x < 192; x += 2) {
      const auto& t = scene.through;
      before.push_back(t.row(y)[x] - (t.row(y)[x - 1] + t.row(y)[x + 1]) / 2.0);
      after.push_back(run.result.redMinusGreen().at(x, y));
    }
  EXPECT_LT(StdDev(after), 0.45 * StdDev(before));
  double mean = 0;
  for (double v : after) mean += v;
  EXPECT_NEAR(mean / after.size(), rg, 20);
}

// Colour blotches of 8 x 8 samples, 0.4 times the photon noise, go too: the coarse levels take them.
TEST(VqdPipeline, ReducesColourBlotches) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> offset(2 * 32 * 32);
  for (double& o : offset) o = noise(rng);
  auto raw = [&](int x, int y) {
    const int p = Scene::Phase(x, y);
    const int32_t level = p == 0 ? 1500 : p == 3 ? 2000 : 3000;
    const double blotch = p == 0 || p == 3 ? offset[((p == 3) * 32 + y / 8) * 32 + x / 8] : 0.0;
    return kBlack + level + static_cast<int32_t>(std::lround(0.4 * std::sqrt(4.0 * level + 64) * blotch));
  };
  Scene scene(256, 256, raw);
  Outcome run = RunScene(scene.Input());
  ASSERT_EQ(run.status, Status::kOk);
  const int32_t rg = scene.Balanced(kBlack + 1500, 0, 0) - scene.Balanced(kBlack + 3000, 1, 0);
  double before = 0, after = 0;
  for (int y = 64; y < 192; y += 2)
    for (int x = 64; x < 192; x += 2) {
      const double b = scene.through.row(y)[x] - scene.Balanced(kBlack + 3000, 1, 0) - rg;
      const double a = run.result.redMinusGreen().at(x, y) - rg;
      before += b * b, after += a * a;
    }
  EXPECT_LT(std::sqrt(after / before), 0.15);
}

// Colour does not bleed across a colour step: 6 to 22 samples away the row-averaged error stays small.
TEST(VqdPipeline, ColourEdgesStay) {
  auto raw = [](int x, int y) {
    const bool right = x >= 128;
    return Colour(x, y, kBlack + (right ? 2400 : 1500), kBlack + 3000, kBlack + (right ? 800 : 2000));
  };
  Scene scene(256, 128, raw, std::sqrt(4.0 * 3000 + 64), 17);  // the noise of the green level
  Outcome run = RunScene(scene.Input());
  ASSERT_EQ(run.status, Status::kOk);
  double error = 0;
  int columns = 0;
  for (int d = 6; d <= 22; ++d)
    for (int x : {128 - d, 127 + d}) {
      const int xr = x & ~1;
      const double rg = scene.Balanced(raw(xr, 0), xr, 0) - scene.Balanced(raw(xr + 1, 0), xr + 1, 0);
      double mean = 0;
      for (int y = 16; y < 112; ++y) mean += run.result.redMinusGreen().at(x, y) - rg;
      error += std::abs(mean / 96);
      ++columns;
    }
  EXPECT_LT(error / columns, 90);
}

// The gain window follows the grain of the second chroma-path input where the luminance input is clean.
TEST(VqdPipeline, GainWindowFollowsTheGrain) {
  Scene scene(
      128, 128, [](int x, int y) { return Colour(x, y, kBlack + 600, kBlack + 900, kBlack + 700); },
      std::sqrt(4.0 * 900 + 64), 11, true);
  for (uint32_t i = 0; i < scene.tone.size(); ++i) scene.tone[i] = uint32_t(65535.0 * std::pow(i / 65535.0, 1 / 2.2));
  Outcome run = RunScene(scene.Input());
  ASSERT_EQ(run.status, Status::kOk);
  double sxy = 0, sxx = 0, syy = 0;
  for (int y = 16; y < 112; ++y)
    for (int x = 16; x < 112; ++x) {
      const double grain = scene.through.row(y)[x] - scene.Balanced(scene.luma.row(y)[x], x, y);
      const double gain = static_cast<int16_t>(run.window.row(y)[x]);
      sxy += grain * gain, sxx += grain * grain, syy += gain * gain;
    }
  ASSERT_GT(syy, 0.0);
  EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.8);
}

// The window starts one column left of its origin; columns before the gain image are left alone.
TEST(VqdPipeline, GainWindowOrigin) {
  Scene scene(
      64, 64, [](int x, int y) { return Colour(x, y, 9000, 9000, 9000); }, 150.0, 13, true);
  Outcome at1 = RunScene(scene.Input(), 1, 0), at0 = RunScene(scene.Input(), 0, 2);
  ASSERT_EQ(at1.status, Status::kOk);
  ASSERT_EQ(at0.status, Status::kOk);
  for (int y = 0; y < 62; ++y) {
    EXPECT_EQ(at0.window.row(y)[0], 0xaaaa);
    for (int x = 1; x < 64; ++x) ASSERT_EQ(at0.window.row(y)[x], at1.window.row(y + 2)[x - 1]);
  }
  EXPECT_EQ(at0.window.row(62)[5], 0xaaaa);  // below the gain image
}

// The bytes depend neither on the thread count nor on the instruction set.
TEST(VqdPipeline, SameBytesOnEveryThreadCountAndProcessor) {
  Scene scene(
      160, 96,
      [](int x, int y) { return x < 80 ? Colour(x, y, 9000, 5000, 6000) : Colour(x, y, 4000, 6000, 9000 - 30 * y); },
      90.0, 5);
  VqdInput in = scene.Input();
  in.iso = 4800;
  in.nrLevel = -1.5;
  in.blot = true;
  auto run = [&](int threads, bool avx2) {
    SetWorkerThreadCount(threads);
    DisableAvx2ForTesting(!avx2);
    Outcome r = RunScene(in);
    SetWorkerThreadCount(0);
    DisableAvx2ForTesting(false);
    EXPECT_EQ(r.status, Status::kOk);
    return r;
  };
  Outcome one = run(1, true), seven = run(7, true), plain = run(7, false);
  for (int y = 0; y < 3 * 96; ++y)
    for (int x = 0; x < 160; ++x) {
      ASSERT_EQ(one.result.block.row(y)[x], seven.result.block.row(y)[x]) << x << "," << y;
      ASSERT_EQ(one.result.block.row(y)[x], plain.result.block.row(y)[x]) << x << "," << y;
    }
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 160; ++x) ASSERT_EQ(one.window.row(y)[x], seven.window.row(y)[x]);
}

// No stage reads a sample that nobody wrote: with every block the allocator hands out filled first with 0,
// then with 0xa5, the bytes stay the same. The planes are large enough to be mapped blocks, which the
// call's reuse scope hands out again once their planes are dropped.
TEST(VqdPipeline, SameBytesWhateverTheFreshAndReusedBlocksHold) {
  constexpr int kWidth = 1100, kHeight = 520;  // 1.1 MB planes at full size
  Scene scene(
      kWidth, kHeight,
      [](int x, int y) {
        return (x / 37 + y / 29) % 2 ? Colour(x, y, 9000, 5000, 6000) : Colour(x, y, 4000, 6000, 9000);
      },
      90.0, 11);
  VqdInput in = scene.Input();
  in.iso = 4800;
  in.nrLevel = -1.5;
  in.blot = true;
  auto run = [&](int fill) {
    SetWorkerThreadCount(3);
    FillBlocksForTesting(fill);
    Outcome r = RunScene(in);
    FillBlocksForTesting(-1);
    SetWorkerThreadCount(0);
    EXPECT_EQ(r.status, Status::kOk);
    return r;
  };
  const Outcome zeros = run(0), filled = run(0xa5);
  for (int y = 0; y < 3 * kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(zeros.result.block.row(y)[x], filled.result.block.row(y)[x]) << x << "," << y;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(zeros.window.row(y)[x], filled.window.row(y)[x]) << x << "," << y;
}

// The chroma half on roads that no built-in register set takes: blend map A given a share of the blend
// weight, the flat map's box means and its empty mode, levels without opposite-green detection or
// discharge, and the blot path, on odd sizes. Every block the allocator hands out starts with 0, then with
// 0x5a (large positive samples) on three threads and 0xa5 (large negative ones) on one: the bytes stay the
// same, so no stage reads a sample it did not write.
TEST(VqdPipeline, ChromaRoadsOfOtherRegistersReadOnlyWhatTheyWrote) {
  constexpr int kWidth = 203, kHeight = 141;
  const Scene scene(
      kWidth, kHeight,
      [](int x, int y) {
        return (x / 23 + y / 17) % 2 ? Colour(x, y, 9000, 5000, 6000) : Colour(x, y, 4000, 6000, 9000);
      },
      90.0, 13);
  const VqdInput in = scene.Input();
  Registers r = DefaultRegisters(0);
  r.width = kWidth;
  r.height = kHeight;
  for (int l = 0; l < kLevels; ++l) {
    r.levelWidth[l] = kWidth >> l;
    r.levelHeight[l] = kHeight >> l;
  }
  for (int p = 0; p < 4; ++p) {
    r.whiteBalance.gain[p] = static_cast<int32_t>(scene.gain[p]);
    r.whiteBalance.offset[p] = kBlack;
    r.whiteBalance.clip[p] = 32767;
  }
  r.blotCorrection.flagOn = {1, 1};
  r.blotSubtraction.on = {1, 1};
  r.level[0].flatShare = 512;
  r.level[1].flatShare = 0;
  r.level[1].flatMode = 2;
  r.level[2].flatMode = 4;
  r.level[3].flatMode = 1;
  r.og[2].enable = 0;
  r.discharge[3].enable = 0;

  struct Run {
    VqdResult result;  // its two colour-difference planes
    Image blotA, blotB;
  };
  auto run = [&](int fill, int threads) {
    SetWorkerThreadCount(uint32_t(threads));
    FillBlocksForTesting(fill);
    Run out{{}, NewImage(kWidth, kHeight), NewImage(kWidth, kHeight)};
    const Status status =
        RunChroma({{&r, &goOn}, in.mosaic, in.through, out.blotA.view(), out.blotB.view(), true}, out.result);
    FillBlocksForTesting(-1);
    SetWorkerThreadCount(0);
    EXPECT_EQ(status, Status::kOk) << fill << " on " << threads;
    return out;
  };
  Run zeros = run(0, 3);
  for (const auto& [fill, threads] : {std::pair{0x5a, 3}, std::pair{0xa5, 1}}) {
    Run filled = run(fill, threads);
    const std::pair<ConstView, ConstView> planes[] = {{zeros.result.redMinusGreen(), filled.result.redMinusGreen()},
                                                      {zeros.result.blueMinusGreen(), filled.result.blueMinusGreen()},
                                                      {zeros.blotA.view(), filled.blotA.view()},
                                                      {zeros.blotB.view(), filled.blotB.view()}};
    for (size_t k = 0; k < std::size(planes); ++k)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          ASSERT_EQ(planes[k].first.row(y)[x], planes[k].second.row(y)[x])
              << "plane " << k << " at " << x << "," << y << " on " << threads << " threads";
  }
}

// The host sees as many progress steps whatever the thread count: every row (or row pair) of every pass
// is one step, on an odd height too, where the last row pair of a pass is a single row.
TEST(VqdPipeline, SameStepsOnEveryThreadCount) {
  Scene scene(
      96, 67, [](int x, int y) { return Colour(x, y, 6000 + 10 * x, 5000, 7000 - 20 * y); }, 40.0, 3);
  auto steps = [&](int threads) {
    SetWorkerThreadCount(threads);
    fixtures::RefusingReporter counting(1L << 30);  // never refuses
    VqdInput in = scene.Input();
    in.blot = true;
    in.progress = &counting.reporter;
    const Status status = RunScene(in).status;
    SetWorkerThreadCount(0);
    EXPECT_EQ(status, Status::kOk);
    return counting.calls.load();
  };
  const long one = steps(1);
  EXPECT_GT(one, 67);
  for (int threads : {2, 3, 8}) EXPECT_EQ(steps(threads), one) << threads;
}

// Blots come off red and blue only: the green samples of the mosaic do not change.
TEST(VqdPipeline, BlotsLeaveTheGreens) {
  Scene scene(
      128, 64, [](int x, int y) { return Colour(x, y, 9000 + 40 * (x % 9), 5000, 7000); }, 80.0, 9);
  VqdInput in = scene.Input();
  Outcome off = RunScene(in);
  in.blot = true;
  Outcome on = RunScene(in);
  ASSERT_EQ(off.status, Status::kOk);
  ASSERT_EQ(on.status, Status::kOk);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      if (Scene::Phase(x, y) != 3) {
        ASSERT_EQ(on.result.mosaic().at(x, y), off.result.mosaic().at(x, y));
      }
    }
}

// The first allocation is the test's own window; every later one belongs to the pipeline.
TEST(VqdPipeline, MemoryRunningOutThrows) {
  Scene scene(64, 64, [](int x, int y) { return Colour(x, y, 5000, 4000, 4500); });
  for (long n : {2L, 7L, 30L, 90L}) {
    FailNthAllocation(n);
    EXPECT_THROW(RunScene(scene.Input()), std::bad_alloc) << n;
    FailNthAllocation(0);
  }
}

TEST(VqdPipeline, ACancelStopsTheCall) {
  Scene scene(64, 64, [](int x, int y) { return Colour(x, y, 5000, 4000, 4500); });
  // The call's steps, counted; a refusal of its last one (the luminance result's) must find the window untouched.
  long steps = 0;
  for (const bool blot : {false, true}) {
    VqdInput in = scene.Input();
    in.blot = blot;
    fixtures::RefusingReporter counting(1L << 40);
    in.progress = &counting.reporter;
    ASSERT_EQ(RunScene(in).status, Status::kOk);
    steps = counting.calls;
    fixtures::RefusingReporter refusing(steps - 1);
    in.progress = &refusing.reporter;
    const Outcome run = RunScene(in);
    EXPECT_EQ(run.status, Status::kCancelled) << blot;
    EXPECT_EQ(run.window.row(10)[10], 0xaaaa) << blot;
  }
  for (long after : {1L, 40L, 400L, 2000L}) {
    VqdInput in = scene.Input();
    fixtures::RefusingReporter refusing(after);
    in.progress = &refusing.reporter;
    Outcome run = RunScene(in);
    EXPECT_EQ(run.status, Status::kCancelled) << after;
    EXPECT_TRUE(run.result.block.empty());
    EXPECT_EQ(run.window.row(10)[10], 0xaaaa);
  }
}

}  // namespace
}  // namespace xel::vqd
