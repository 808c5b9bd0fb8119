// The row-vectorised kernels against their plain per-sample formulas, read sample by sample with clamped
// coordinates, on noisy planes of odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "stage_fixtures.h"

namespace xel::vqd {
namespace {

using namespace fixtures;

int32_t At(const Image& p, int x, int y) { return Clamped(p.view(), x, y); }

// A slow ramp with noise: thresholds accept some neighbours and refuse others.
PlaneSet NoisySet(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-90, 90);
  PlaneSet set = NewPlaneSet(w, h);
  for (int j = 0; j < 5; ++j)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        set[j].row(y)[x] = int16_t(3000 + 400 * j + 60 * x - 35 * y + (x > w / 2 ? 2500 : 0) + noise(rng));
  return set;
}

int32_t Activity(const Image& p, int x, int y) {
  static constexpr int32_t kW[5] = {1, 4, 6, 4, 1};
  auto h = [&](int c) {
    int32_t s = 0;
    for (int t = 0; t < 5; ++t) s += kW[t] * At(p, x + c, y - 2 + t);
    return s;
  };
  auto v = [&](int c) {
    int32_t s = 0;
    for (int t = 0; t < 5; ++t) s += kW[t] * At(p, x - 2 + t, y + c);
    return s;
  };
  const int32_t gx = h(2) + 2 * h(1) - 2 * h(-1) - h(-2), gy = v(2) + 2 * v(1) - 2 * v(-1) - v(-2);
  return (std::abs(gx) + std::abs(gy)) >> 1;
}

int32_t Curve(int32_t v, int32_t a, const WeightCurve& c) {
  const int32_t i = std::clamp((a - c.offset) >> ((c.indexShift + 1) % 32), 0, 1023);
  const int32_t t = std::clamp((c.table[i] * c.gain) >> ((12 - c.gainShift) % 32), 0, 16383);
  const int32_t d = std::max(v - t, 0);
  int32_t w = c.values[4];
  for (int k = 4; k >= 0; --k)
    if (d < c.breaks[k])
      w = k == 0 ? c.values[0] : c.values[k - 1] + int32_t(float(d - c.breaks[k - 1]) * c.slopes[k - 1]);
  return std::min(w, 1024);
}

// Runs the smoothing on `threads` threads, with or without AVX2, and checks every output sample against
// the per-sample mean read with clamped coordinates; answers how many samples averaged more than their
// centre.
int ExpectSmoothingIsThePerSampleMean(const PlaneSet& in, const SmoothingRegisters& s, int threads, bool avx2Off,
                                      const std::string& what) {
  const Registers r = DefaultRegisters(0);
  const int w = int(in[0].width()), h = int(in[0].height());
  PlaneSet out = NewPlaneSet(w, h);
  SetWorkerThreadCount(uint32_t(threads));
  DisableAvx2ForTesting(avx2Off);
  const Status status = RunSmoothing(Context(r), s, ViewOf(in), out);
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
  EXPECT_EQ(status, Status::kOk);
  const Table1024 lut = BuildPwlTable(s.slopes, s.starts);
  static constexpr int kGuide[3] = {kR, kB, kGm};
  int averaged = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int32_t a[3], t[3];
      for (int k = 0; k < 3; ++k) {
        const Image& g = in[kGuide[k]];
        a[k] = (At(g, x, y - 1) + At(g, x, y + 1) + At(g, x - 1, y) + At(g, x + 1, y) + 4 * At(g, x, y) + 4) >> 3;
        const int32_t i = std::clamp((a[k] - s.offset[k]) >> ((s.indexShift + 1) % 32), 0, 1023);
        t[k] = std::clamp((lut[i] * std::clamp(s.gain[k], 0, 4095)) >> ((12 - s.gainShift) % 32), 0, 16383);
      }
      int32_t sum[4] = {}, n = 0;
      for (int dy = -s.radiusY; dy <= s.radiusY; ++dy)
        for (int dx = -s.radiusX; dx <= s.radiusX; ++dx) {
          bool ok = true;
          for (int k = 0; k < 3; ++k) ok = ok && std::abs(a[k] - At(in[kGuide[k]], x + dx, y + dy)) <= t[k];
          if (!ok) continue;
          for (int j = 0; j < 4; ++j) sum[j] += At(in[j], x + dx, y + dy);
          ++n;
        }
      averaged += n > 1;
      int32_t o[4];
      for (int j = 0; j < 4; ++j) {
        o[j] = int16_t(n > 0 ? (sum[j] + (n >> 1)) / n : At(in[j], x, y));
        if (out[j].row(y)[x] != o[j]) {
          ADD_FAILURE() << what << ": plane " << j << " at " << x << "," << y << " of " << w << "x" << h << " on "
                        << threads << " threads" << (avx2Off ? ", no AVX2" : "") << " gives " << out[j].row(y)[x]
                        << " for " << o[j];
          return averaged;
        }
      }
      if (out[kGm].row(y)[x] != (o[1] + o[2] + 1) >> 1) {
        ADD_FAILURE() << what << ": mean green at " << x << "," << y;
        return averaged;
      }
    }
  return averaged;
}

// One chunk slides its window rows over every row; several load them again at each chunk's first row.
constexpr std::pair<int, bool> kSmoothingRuns[] = {{1, false}, {1, true}, {3, false}, {8, true}};

// Sixteen columns at a time in the vector forms, the rest one by one: widths below, at and past a block,
// with and without AVX2; the tests run in 16-bit lanes unless a guide holds a negative sample, and two
// taps' samples add in 16-bit lanes unless a green does too.
TEST(VqdDirectForms, SmoothingMatchesThePerSampleMean) {
  struct Case {
    int w, h, rx, ry;
    int shift;       // added to every sample
    int greenShift;  // added to G1 and G2 besides, which guide nothing
  };
  // Bright samples near the top of the range put the means' quotients where single precision is
  // coarsest; greens below zero beside guides above it take the 16-bit tests with signed sums.
  const Case cases[] = {{23, 13, 3, 2, 0, 0},     {41, 17, 7, 7, 0, 0},     {16, 9, 1, 4, 0, 0},
                        {9, 7, 7, 7, 0, 0},       {37, 11, 7, 7, -6000, 0}, {41, 17, 7, 7, 23000, 0},
                        {35, 12, 7, 7, 0, -12000}};
  for (const Case& c : cases)
    for (const auto& [threads, avx2Off] : kSmoothingRuns) {
      SmoothingRegisters s = DefaultRegisters(0).level[0].smoothing;
      s.radiusX = c.rx;
      s.radiusY = c.ry;
      s.gain = {40, 70, 25};
      s.offset = {100, 0, 300};
      const int w = c.w, h = c.h;
      PlaneSet in = NoisySet(w, h, 7);
      for (Image& plane : in)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) plane.row(y)[x] = int16_t(plane.row(y)[x] + c.shift);
      for (int j : {kG1, kG2})
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) in[j].row(y)[x] = int16_t(in[j].row(y)[x] + c.greenShift);
      const int averaged = ExpectSmoothingIsThePerSampleMean(in, s, threads, avx2Off, "noisy ramp");
      EXPECT_GT(averaged, w * h / 4);  // the thresholds take neighbours, not only the centre
    }
}

// The 16-bit range tests at the ends of their ranges: guides of 0, 1, 16383, 16384, 32766 and 32767 beside
// thresholds of 0 (a gain of 0), 16383 (the clamp, a gain of 4095) and between, so that neighbours lie
// exactly on, just inside and just outside a threshold, and the widest differences of the range occur.
// Samples drawn one by one give levels between the ends; drawn in blocks of 3 x 3 they give levels exactly
// at an end (a block's centre) beside neighbours at another (32767 against 0, 16384 against 0 for a
// threshold of 16383). A green moved below 0 takes the sums off the paired road onto the narrow one.
TEST(VqdDirectForms, SmoothingTestsTheEndsOfTheRange) {
  static constexpr int16_t kEnds[] = {0, 1, 2, 16382, 16383, 16384, 32765, 32766, 32767};
  const std::array<int32_t, 3> gains[] = {{4095, 4095, 4095}, {0, 4095, 300}, {4095, 0, 4095}, {2048, 1024, 4095}};
  std::mt19937 rng(11);
  for (const int block : {1, 3})
    for (const bool negativeGreen : {false, true})
      for (const auto& gain : gains)
        for (const auto& [threads, avx2Off] : kSmoothingRuns) {
          const int w = 37, h = 9;
          PlaneSet in = NewPlaneSet(w, h);
          std::uniform_int_distribution<size_t> pick(0, std::size(kEnds) - 1);
          for (int j = 0; j < 5; ++j) {
            const int shift = negativeGreen && j == kG1 ? -16384 : 0;
            for (int by = 0; by < h; by += block)
              for (int bx = 0; bx < w; bx += block) {
                const int16_t v = int16_t(kEnds[pick(rng)] + shift);
                for (int y = by; y < std::min(h, by + block); ++y)
                  for (int x = bx; x < std::min(w, bx + block); ++x) in[j].row(y)[x] = v;
              }
          }
          SmoothingRegisters s = DefaultRegisters(0).level[0].smoothing;
          s.radiusX = 3;
          s.radiusY = 2;
          s.gain = gain;
          ExpectSmoothingIsThePerSampleMean(in, s, threads, avx2Off,
                                            std::string("ends of the range in blocks of ") + std::to_string(block) +
                                                (negativeGreen ? ", a green below 0" : ""));
        }
}

// A radius below 0 leaves the window empty, whatever the other radius: every centre keeps its own samples.
TEST(VqdDirectForms, SmoothingWithARadiusBelowZeroKeepsItsInput) {
  const std::pair<int, int> radii[] = {{-1, 7}, {7, -1}, {-3, -2}};
  for (const auto& [rx, ry] : radii)
    for (const auto& [threads, avx2Off] : kSmoothingRuns) {
      SmoothingRegisters s = DefaultRegisters(0).level[0].smoothing;
      s.radiusX = rx;
      s.radiusY = ry;
      ExpectSmoothingIsThePerSampleMean(NoisySet(37, 9, 5), s, threads, avx2Off,
                                        "radii " + std::to_string(rx) + ", " + std::to_string(ry));
    }
}

// The smoothing, the differences and the discharge in one pass give the pair the three stages give in turn,
// at level 0 (with the direction map) and a coarser level, with the discharge on and off, on odd sizes, one
// and several threads, with and without AVX2; the host sees as many steps, and a refusal at any of them ends
// the pass with its answer.
TEST(VqdDirectForms, SmoothedDischargeIsTheThreeStagesInTurn) {
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{5, 3}})
    for (const int level : {0, 2})
      for (const int32_t enable : {1, 0}) {
        Registers r = DefaultRegisters(0);
        r.discharge[level].enable = enable;
        const PlaneSet in = NoisySet(w, h, uint32_t(7 + level + w));
        const Image map = Filled(w, h, [](int x, int y) { return int16_t((3 * x + 5 * y) % 4); });
        const LevelDifferences reg{&r.level[level].smoothing, level == 0 ? &r.uv0 : nullptr,
                                   level == 0 ? nullptr : &r.uv[level], &r.discharge[level], map.view()};
        PlaneSet smoothed = NewPlaneSet(w, h);
        ChromaPair differences = NewPair(w, h), expected = NewPair(w, h);
        ASSERT_EQ(RunSmoothing(Context(r), *reg.smoothing, ViewOf(in), smoothed), Status::kOk);
        ASSERT_EQ(level == 0 ? RunUvNoiseLevel0(Context(r), r.uv0, ViewOf(smoothed), map.view(),
                                                {differences.u.view(), differences.v.view(), View()})
                             : RunUvNoiseLevel(Context(r), r.uv[level], ViewOf(smoothed), differences.u.view(),
                                               differences.v.view()),
                  Status::kOk);
        ASSERT_EQ(RunDischarge(Context(r), r.discharge[level], ViewOf(smoothed), differences, expected), Status::kOk);
        for (const auto& [threads, avx2Off] : kSmoothingRuns) {
          ChromaPair out = NewPair(w, h);
          SetWorkerThreadCount(uint32_t(threads));
          DisableAvx2ForTesting(avx2Off);
          const Status status = RunSmoothedDischarge(Context(r), reg, ViewOf(in), out);
          DisableAvx2ForTesting(false);
          SetWorkerThreadCount(0);
          ASSERT_EQ(status, Status::kOk);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              ASSERT_TRUE(out.u.row(y)[x] == expected.u.row(y)[x] && out.v.row(y)[x] == expected.v.row(y)[x])
                  << w << "x" << h << " level " << level << " discharge " << enable << " at " << x << "," << y << " on "
                  << threads << " threads" << (avx2Off ? ", no AVX2" : "");
        }
        // A step a row and one at the end for each stage (the discharge's only when it is on).
        const long steps = (enable != 0 ? 3 : 2) * long(h + 1);
        for (const int threads : {1, 3}) {
          SetWorkerThreadCount(uint32_t(threads));
          for (long after = 0; after <= steps; ++after) {
            RefusingReporter refusing(after);
            ChromaPair out = NewPair(w, h);
            const Status status = RunSmoothedDischarge({&r, &refusing.reporter}, reg, ViewOf(in), out);
            ASSERT_EQ(status, after < steps ? Status::kCancelled : Status::kOk) << level << " after " << after;
            ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << level << " after " << after;
          }
          SetWorkerThreadCount(0);
        }
      }
}

// The through input's demosaic with its pedestal and its level-0 differences in one pass give the pair and
// the luminance the two stages give in turn: odd and even heights (a last row pair of one row), pedestals that
// lift samples past 32767 and below 0, one and several threads, with and without AVX2; the host sees as many
// steps, and a refusal at any of them ends the pass with its answer.
TEST(VqdDirectForms, ThroughDifferencesAreTheDemosaicAndTheDifferencesInTurn) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-200, 32767);
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{6, 4}, std::pair{3, 1}}) {
    const Registers r = DefaultRegisters(0);
    const Image mosaic = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
    const Image map = Filled(w, h, [](int x, int y) { return int16_t((3 * x + 5 * y) % 4); });
    const std::array<int32_t, 5> pedestal = {512, -300, 0, 2048, 700};
    PlaneSet set = NewPlaneSet(w, h);
    ChromaPair expected = NewPair(w, h);
    Image expectedLuma = NewImage(w, h);
    ASSERT_EQ(RunDemosaic(Context(r), mosaic.view(), set, {.pedestal = &pedestal}), Status::kOk);
    ASSERT_EQ(RunUvNoiseLevel0(Context(r), r.uv0, ViewOf(set), map.view(),
                               {expected.u.view(), expected.v.view(), expectedLuma.view()}),
              Status::kOk);
    for (const auto& [threads, avx2Off] : kSmoothingRuns) {
      ChromaPair out = NewPair(w, h);
      Image luma = NewImage(w, h);
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      const Status status = RunThroughDifferences(Context(r), r.uv0, mosaic.view(), pedestal, map.view(),
                                                  {out.u.view(), out.v.view(), luma.view()});
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_TRUE(out.u.row(y)[x] == expected.u.row(y)[x] && out.v.row(y)[x] == expected.v.row(y)[x] &&
                      luma.row(y)[x] == expectedLuma.row(y)[x])
              << w << "x" << h << " at " << x << "," << y << " on " << threads << " threads"
              << (avx2Off ? ", no AVX2" : "");
    }
    // The demosaic's step a row pair and the differences' a row, and one at the end of each.
    const long steps = (h + 1) / 2 + 1 + h + 1;
    for (const int threads : {1, 3}) {
      SetWorkerThreadCount(uint32_t(threads));
      for (long after = 0; after <= steps; ++after) {
        RefusingReporter refusing(after);
        ChromaPair out = NewPair(w, h);
        Image luma = NewImage(w, h);
        const Status status = RunThroughDifferences({&r, &refusing.reporter}, r.uv0, mosaic.view(), pedestal,
                                                    map.view(), {out.u.view(), out.v.view(), luma.view()});
        ASSERT_EQ(status, after < steps ? Status::kCancelled : Status::kOk) << h << " after " << after;
        ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << h << " after " << after;
      }
      SetWorkerThreadCount(0);
    }
  }
}

// Make Y, the grain's two filters and the gain in one pass, with the processed input's rows undone as they are
// read, give the gain image that the undoing and the four stages give in turn: samples below 0 and near 32767 (the
// limited difference and the luminance clamped at both ends), heights below the local mean's window, a radial map that
// varies and one of a zero table, one and several threads, with and without AVX2; the host sees as many steps, and a
// refusal at any of them ends the pass with its answer.
TEST(VqdDirectForms, GainImageIsMakeYTheTwoFiltersAndTheGainInTurn) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> sample(-300, 32767);
  std::vector<int32_t> tone(16384);
  for (int i = 0; i < 16384; ++i) tone[size_t(i)] = std::min(16383, i * 3 / 2 + 40);
  Registers r = DefaultRegisters(0);
  r.calcGain.radialMul = 300, r.calcGain.radialShift = 0;
  RadialMapRegister varying{};
  varying.yMul = 4, varying.cx = 9, varying.cy = 5, varying.rMul = 6400;
  for (int k = 0; k < 33; ++k) varying.table[size_t(k)] = int32_t(7 * k * k - 200);
  RadialMapRegister zero = varying;
  zero.table.fill(0);
  // The chroma-path input's balance undone by each phase's own gain and offset.
  const WhiteBalanceRegister undo = UndoneBalance({{2048, 1900, 2100, 2000}, {}, {}, {}}, {1800, 1024, 1100, 2400});
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{9, 5}, std::pair{6, 1}})
    for (const RadialMapRegister* radial : {&varying, &zero}) {
      const Image chroma = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
      const Image filtered = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
      Image processed = NewImage(w, h), luma = NewImage(w, h), first = NewImage(w, h), second = NewImage(w, h),
            expected = NewImage(w, h);
      ASSERT_EQ(ApplyWhiteBalance(Context(r), undo, chroma.view(), processed.view()), Status::kOk);
      ASSERT_EQ(RunMakeY(Context(r), filtered.view(), luma.view()), Status::kOk);
      ASSERT_EQ(RunAcFirst(Context(r), processed.view(), filtered.view(), first.view()), Status::kOk);
      ASSERT_EQ(RunAcSecond(Context(r), first.view(), second.view()), Status::kOk);
      ASSERT_EQ(RunCalcGain(Context(r), {luma.view(), second.view(), radial, tone.data(), 6}, expected.view()),
                Status::kOk);
      const GainImageInputs in{chroma.view(), &undo, filtered.view(), radial, tone.data(), 6};
      for (const auto& [threads, avx2Off] : kSmoothingRuns) {
        Image out = Constant(w, h, -7);
        SetWorkerThreadCount(uint32_t(threads));
        DisableAvx2ForTesting(avx2Off);
        const Status status = RunGainImage(Context(r), in, out.view());
        DisableAvx2ForTesting(false);
        SetWorkerThreadCount(0);
        ASSERT_EQ(status, Status::kOk);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(out.row(y)[x], expected.row(y)[x]) << w << "x" << h << " at " << x << "," << y << " on "
                                                         << threads << " threads" << (avx2Off ? ", no AVX2" : "");
      }
      // The radial map, make Y's balance and estimate, the two filters and the gain: a step a row and one at the
      // end each, a zero map's rows too.
      const long steps = 6 * long(h + 1);
      for (const int threads : {1, 3}) {
        SetWorkerThreadCount(uint32_t(threads));
        // A cancel, and a host's own answer, which the pass answers as it is.
        for (const Status answer : {Status::kCancelled, HostStatus(9)})
          for (long after = 0; after <= steps; ++after) {
            RefusingReporter refusing(after, answer);
            Image out = NewImage(w, h);
            const Status status = RunGainImage({&r, &refusing.reporter}, in, out.view());
            ASSERT_EQ(status, after < steps ? answer : Status::kOk) << h << " after " << after;
            ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << h << " after " << after;
          }
        SetWorkerThreadCount(0);
      }
    }
}

// The sigma filter with the luminance result's rows beside it gives the filtered plane of the filter alone, and
// the result of the balance redone over the mix and, on the blot path, the blot maps taken off in turn: samples
// below 0 and near 32767 (the filter's narrow and wide roads, a balance clipped at both ends), odd sizes, one and
// several threads, with and without AVX2. It steps the filter's steps, and a refusal at any of them ends the pass.
TEST(VqdDirectForms, InputFilterAndResultAreTheFilterTheBalanceAndTheBlotsInTurn) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> sample(-300, 32767), blot(-500, 4000);
  const Registers r = DefaultRegisters(0);
  WhiteBalanceRegister redo{};
  redo.offset = {2048, 2000, 2100, 1900};
  redo.gain = {1800, 1024, 1100, 2400};
  redo.clip = {30000, 32767, 20000, 31000};
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{40, 6}, std::pair{5, 3}})
    for (const bool negative : {false, true})
      for (const bool blotOn : {false, true}) {
        const Image mix =
            Filled(w, h, [&](int, int) { return int16_t(negative ? sample(rng) : sample(rng) & 0x7fff); });
        const Image blotA = Filled(w, h, [&](int, int) { return int16_t(blot(rng)); });
        const Image blotB = Filled(w, h, [&](int, int) { return int16_t(blot(rng)); });
        Image filtered = NewImage(w, h), expected = NewImage(w, h);
        ASSERT_EQ(RunInputFilter(Context(r), mix.view(), filtered.view()), Status::kOk);
        ASSERT_EQ(ApplyWhiteBalance(Context(r), redo, mix.view(), expected.view()), Status::kOk);
        if (blotOn) {
          Image redone = std::move(expected);
          expected = NewImage(w, h);
          ASSERT_EQ(RunLumaBlotSubtraction(Context(r), redone.view(), blotA.view(), blotB.view(), expected.view()),
                    Status::kOk);
        }
        for (const auto& [threads, avx2Off] : kSmoothingRuns) {
          Image outFiltered = Constant(w, h, -7), result = Constant(w, h, -7);
          SetWorkerThreadCount(uint32_t(threads));
          DisableAvx2ForTesting(avx2Off);
          const Status status = RunInputFilterAndResult(Context(r), mix.view(), outFiltered.view(),
                                                        {&redo, blotOn, blotA.view(), blotB.view(), result.view()});
          DisableAvx2ForTesting(false);
          SetWorkerThreadCount(0);
          ASSERT_EQ(status, Status::kOk);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              ASSERT_TRUE(outFiltered.row(y)[x] == filtered.row(y)[x] && result.row(y)[x] == expected.row(y)[x])
                  << w << "x" << h << (blotOn ? " with blots" : "") << " at " << x << "," << y << " on " << threads
                  << " threads" << (avx2Off ? ", no AVX2" : "");
        }
        const long steps = h + 1;
        for (const int threads : {1, 3}) {
          SetWorkerThreadCount(uint32_t(threads));
          for (long after = 0; after <= steps; ++after) {
            RefusingReporter refusing(after);
            Image outFiltered = NewImage(w, h), result = NewImage(w, h);
            const Status status = RunInputFilterAndResult({&r, &refusing.reporter}, mix.view(), outFiltered.view(),
                                                          {&redo, blotOn, blotA.view(), blotB.view(), result.view()});
            ASSERT_EQ(status, after < steps ? Status::kCancelled : Status::kOk) << h << " after " << after;
            ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << h << " after " << after;
          }
          SetWorkerThreadCount(0);
        }
      }
}

// The curves' breaks: two ramps, breaks out of order, and ramps that run past 65536 (beside the plane's
// step the activity exceeds it).
TEST(VqdDirectForms, FlatMapMatchesTheGradientActivity) {
  struct Case {
    std::array<int32_t, 5> breaks, values;
    std::array<float, 4> slopes;
  };
  const Case cases[] = {
      {{1000, 20000, 60000, 60000, 60000}, {0, 700, 1024, 1024, 1024}, {700.0f / 19000, 324.0f / 40000, 0.0f, 0.0f}},
      {{5000, 2000, 30000, 40000, 9000}, {100, 400, 900, 300, 1100}, {0.01f, 0.02f, 0.004f, 0.03f}},
      {{1000, 20000, 40000, 70000, 90000}, {0, 300, 600, 900, 1024}, {0.015f, 0.015f, 0.01f, 0.006f}}};
  // One chunk slides its window rows over every row; several load them again at each chunk's first row.
  const std::pair<int, bool> runs[] = {{1, false}, {3, false}, {0, false}, {3, true}};
  for (const Case& c : cases)
    for (const auto& [threads, avx2Off] : runs) {
      Registers r = DefaultRegisters(0);
      r.level[2].flat.gain = 60;
      r.level[2].flat.breaks = c.breaks;
      r.level[2].flat.values = c.values;
      r.level[2].flat.slopes = c.slopes;
      const int w = 19, h = 11;
      const PlaneSet in = NoisySet(w, h, 11);
      Image out = NewImage(w, h);
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      const Status status = RunFlatMap(Context(r), r.level[2], ViewOf(in), out.view());
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);
      int spread[2] = {}, largest = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int32_t act = 0;
          for (int j = kR; j <= kB; ++j) act = std::max(act, Activity(in[j], x, y));
          largest = std::max(largest, act);
          const int32_t luma = (77 * At(in[kR], x, y) + 150 * At(in[kGm], x, y) + 29 * At(in[kB], x, y)) >> 8;
          const int32_t expect = Curve(act, luma, r.level[2].flat);
          ASSERT_EQ(out.row(y)[x], expect)
              << x << "," << y << " with breaks from " << c.breaks[0] << " on " << threads << " threads";
          ++spread[expect > 700];
        }
      EXPECT_GT(spread[0], 0);  // both ramps are reached
      EXPECT_GT(spread[1], 0);
      EXPECT_GT(largest, 67000);  // past 65536 above the floor
    }
}

// The sigma filter runs sixteen columns at a time in 16-bit lanes where the rows it reaches hold no
// negative sample, the rest one row of taps at a time: widths below, at and past a block, even and odd
// radii, samples at the top of the range and below zero, on one and several threads, with and without AVX2.
TEST(VqdDirectForms, SigmaFilterAndLocalMeanMatchTheirWindows) {
  struct Case {
    int w, h, radius, shift;
    bool darkBottom;  // a dark picture whose last rows dip below zero: only chunks near them reach those
    // A flat threshold, when not negative, over samples at the ends of the range and either side of
    // the threshold: the acceptance tests on their edges, differences up to 32767.
    int threshold = -1;
    bool phased = false;  // each phase its own gain, offset and shifts
  };
  const Case cases[] = {{21, 15, 8, 0, false},        {37, 23, 8, 0, false},     {16, 9, 3, 0, false},
                        {40, 19, 8, 21000, false},    {33, 17, 8, -9000, false}, {35, 13, 0, 0, false},
                        {47, 21, 5, 0, false},        {9, 7, 8, 0, false},       {37, 29, 8, 0, true},
                        {35, 19, 8, 0, false, 16383}, {33, 17, 4, 0, false, 0},  {35, 17, 8, 0, false, -1, true}};
  const std::pair<int, bool> runs[] = {{1, false}, {1, true}, {3, false}, {8, true}};
  for (const Case& cs : cases)
    for (const auto& [threads, avx2Off] : runs) {
      Registers r = DefaultRegisters(3);
      r.inputFilterRadius = cs.radius;
      if (cs.threshold >= 0)
        for (int p = 0; p < 4; ++p) {
          r.inputFilter.slopes[p].fill(0);
          r.inputFilter.starts[p].fill(cs.threshold);
          r.inputFilter.gain[p] = 128;
          r.inputFilter.gainShift[p] = 5;
        }
      if (cs.phased) {
        r.inputFilter.gain = {128, 60, 300, 200};
        r.inputFilter.offset = {2048, 0, 6000, -3000};
        r.inputFilter.shift = {3, 2, 4, 1};
        r.inputFilter.gainShift = {5, 4, 6, 3};
      }
      const int w = cs.w, h = cs.h;
      std::mt19937 rng(5);
      std::uniform_int_distribution<int> noise(-400, 400);
      std::uniform_int_distribution<int> grain(0, 60), level(0, 7);
      static constexpr int16_t kEnds[8] = {0, 1, 16382, 16383, 16384, 16385, 32766, 32767};
      const Image m = Filled(w, h, [&](int x, int y) {
        if (cs.threshold >= 0) return kEnds[level(rng)];
        if (cs.darkBottom) return int16_t(40 + (x % 7) * 25 + grain(rng) - (y >= h - 3 ? 150 : 0));
        return int16_t(std::clamp(6000 + 90 * x + ((x ^ y) & 1) * 800 + noise(rng) + cs.shift, -32768, 32767));
      });
      // The local mean's scales: the default, the ends of its quotient in doubles, and past them.
      static constexpr int32_t kScales[] = {256, 65536, -65536, 65537, -3};
      Image f = NewImage(w, h), a2[std::size(kScales)];
      const StageContext context = Context(r);
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      const Status filtered = RunInputFilter(context, m.view(), f.view());
      for (size_t k = 0; k < std::size(kScales); ++k) {
        r.acSecondScale = kScales[k];
        a2[k] = NewImage(w, h);
        ASSERT_EQ(RunAcSecond(context, m.view(), a2[k].view()), Status::kOk);
      }
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(filtered, Status::kOk);
      const SigmaRegisters& s = r.inputFilter;
      const int radius = r.inputFilterRadius, ac = r.acSecondRadius;
      int averaged = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int p = (y & 1) * 2 + (x & 1);
          const int32_t c = At(m, x, y);
          const Table1024 lut = BuildPwlTable(s.slopes[p], s.starts[p]);
          const int32_t i = std::clamp((c - s.offset[p]) >> (s.shift[p] + 1), 0, 1023);
          const int32_t th = std::clamp((lut[i] * s.gain[p]) >> (12 - s.gainShift[p]), 0, 16383);
          int32_t sum = 0, n = 0;
          for (int dy = -radius; dy <= radius; dy += 2)
            for (int dx = -radius; dx <= radius; dx += 2) {
              const int32_t v = At(m, x + dx, y + dy);
              if (std::abs(v - c) <= th) sum += v, ++n;
            }
          // Odd radii leave the centre itself out of the taps.
          ASSERT_EQ(f.row(y)[x], n == 0 ? c : (sum + (n >> 1)) / n)
              << x << "," << y << " of " << w << "x" << h << " radius " << radius << " on " << threads << " threads"
              << (avx2Off ? ", no AVX2" : "");
          averaged += n > 1;
          int32_t box = 0;
          for (int dy = -ac; dy <= ac; ++dy)
            for (int dx = -ac; dx <= ac; ++dx) box += At(m, x + dx, y + dy);
          const int64_t cells = (2 * ac + 1) * (2 * ac + 1);
          for (size_t k = 0; k < std::size(kScales); ++k)
            ASSERT_EQ(a2[k].row(y)[x], int16_t(c - int64_t{box} * kScales[k] / (cells * 256)))
                << x << "," << y << " scale " << kScales[k];
        }
      // The thresholds take neighbours, not only the centre (fewer at the bright levels).
      if (radius > 0) {
        EXPECT_GT(averaged, cs.shift == 0 && !cs.darkBottom ? w * h / 2 : w * h / 8) << w << "x" << h;
      }
    }
}

// The limited difference takes each phase's threshold from its own table, gain, offset and shifts, for
// levels and differences across the whole 16-bit range.
TEST(VqdDirectForms, LimitedDifferenceFollowsEachPhasesThreshold) {
  Registers r = DefaultRegisters(3);
  SigmaRegisters& s = r.acFirst;
  s.gain = {128, 60, 300, 4095};
  s.offset = {2048, -32768, 6000, 32767};
  s.shift = {3, 0, 4, 14};
  s.gainShift = {5, 6, 0, 0};
  s.slopes[1] = {64, 64, 64, 64, 64, 64, 64, 64, 64};
  s.starts[1] = {0, 1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192};
  const int w = 37, h = 8;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> any(-32768, 32767), near(-3000, 3000), close(-60, 60);
  static constexpr int16_t kEnds[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  const Image f = Filled(w, h, [&](int x, int y) { return y == 0 ? kEnds[x % 7] : int16_t(any(rng)); });
  // Differences across the whole range on rows 1 to 3, smaller ones below.
  const Image u = Filled(w, h, [&](int x, int y) {
    if (y == 1) return kEnds[(x + 3) % 7];
    if (y == 2 || y == 3) return int16_t(any(rng));
    return int16_t(std::clamp(At(f, x, y) + (y < 6 ? close(rng) : near(rng)), -32768, 32767));
  });
  Image a = NewImage(w, h);
  ASSERT_EQ(RunAcFirst(Context(r), u.view(), f.view(), a.view()), Status::kOk);
  std::array<int, 4> limited{}, passed{};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = (y & 1) * 2 + (x & 1);
      const int32_t level = At(f, x, y), diff = At(u, x, y) - level;
      const Table1024 lut = BuildPwlTable(s.slopes[p], s.starts[p]);
      const int32_t i = std::clamp((level - s.offset[p]) >> (s.shift[p] + 1), 0, 1023);
      const int32_t th = std::clamp((lut[size_t(i)] * s.gain[p]) >> (12 - s.gainShift[p]), 0, 16383);
      ASSERT_EQ(a.row(y)[x], int16_t(std::clamp(diff, -th, th))) << x << "," << y << " phase " << p;
      limited[size_t(p)] += std::abs(diff) > th && th > 0;
      passed[size_t(p)] += diff != 0 && std::abs(diff) < th;
    }
  // Every phase limits some differences and passes others.
  for (int p = 0; p < 4; ++p) {
    EXPECT_GT(limited[size_t(p)], 0) << p;
    EXPECT_GT(passed[size_t(p)], 0) << p;
  }
}

TEST(VqdDirectForms, DirectionMapMatchesItsActivities) {
  const Registers r = DefaultRegisters(0);
  const int h = 9;
  // One chunk slides its window rows over every row; several load them again at each chunk's first row.
  // Rows of two vector blocks and a tail, and of five blocks, with and without AVX2.
  for (const int w : {17, 40})
    for (int32_t threshold : {0, -150, 150})
      for (const auto& [threads, avx2Off] :
           {std::pair{1, false}, std::pair{3, true}, std::pair{0, false}, std::pair{0, true}}) {
        const PlaneSet in = NoisySet(w, h, 3);
        Image dm = NewImage(w, h);
        SetWorkerThreadCount(uint32_t(threads));
        DisableAvx2ForTesting(avx2Off);
        const Status status = RunMatrixSwitch(Context(r), ViewOf(in), threshold, dm.view());
        DisableAvx2ForTesting(false);
        SetWorkerThreadCount(0);
        ASSERT_EQ(status, Status::kOk);
        static constexpr int kOwn[4] = {kR, kG1, kG2, kB}, kH[4] = {kG1, kR, kB, kG2}, kV[4] = {kG2, kB, kR, kG1};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int p = (x & 1) + 2 * (y & 1);
            const Image &o = in[kOwn[p]], &hp = in[kH[p]], &vp = in[kV[p]];
            const int32_t a = std::abs(2 * At(o, x, y) - At(o, x - 2, y) - At(o, x + 2, y)) +
                              std::abs(At(hp, x + 1, y) - At(hp, x - 1, y));
            const int32_t b = std::abs(2 * At(o, x, y) - At(o, x, y - 2) - At(o, x, y + 2)) +
                              std::abs(At(vp, x, y - 1) - At(vp, x, y + 1));
            ASSERT_EQ(dm.row(y)[x], b - a + threshold < 0 ? 1 : 0)
                << x << "," << y << " of " << w << " t " << threshold << " on " << threads << " threads"
                << (avx2Off ? ", no AVX2" : "");
          }
      }
}

TEST(VqdDirectForms, UpDownCodesMatchTheirRuns) {
  const Registers r = DefaultRegisters(0);
  const int w = 19, h = 13, wc = 10, hc = 7;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> code(0, 8);
  // One chunk slides its window rows over every row; several load them again at each chunk's first row.
  const std::pair<int, bool> runs[] = {{1, false}, {1, true}, {3, false}, {0, false}};
  for (int taps : {7, 5})
    for (const auto& [threads, avx2Off] : runs) {
      UpDownRegisters reg = r.upDown[1];
      UpDownRegisters& g = reg;
      g = {};
      g.thresholdSlopes = {40, -20, 12, 30};
      g.thresholdStarts = {2, 9, 1, 4};
      g.quarterGradient = taps == 5, g.strengthGain = 7, g.dropLimit = 60, g.riseLimit = 45, g.greenLevel = 7000;
      g.shortRun = taps == 5;
      g.directionOn = {RedBlue{1, 1}, RedBlue{1, 0}, RedBlue{1, 1}, RedBlue{1, 1}};  // blue's first diagonal off
      g.select = {2, 3}, g.smoothOwn = 1, g.smoothCarried = taps == 7;
      const PlaneSet in = NoisySet(w, h, 21 + taps);
      ChromaPair carried = NewPair(wc, hc), out = NewPair(w, h);
      for (Image* c : {&carried.u, &carried.v})
        for (int y = 0; y < hc; ++y)
          for (int x = 0; x < wc; ++x) c->row(y)[x] = int16_t(code(rng));
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      const Status status = RunUpDownCorrection(Context(r), reg, ViewOf(in), 1, carried, out);
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);

      auto table = [&](int i) {
        const int32_t v = i < 16   ? ((i * g.thresholdSlopes[0]) >> 4) + g.thresholdStarts[0]
                          : i < 32 ? (((i - 16) * g.thresholdSlopes[1]) >> 5) + g.thresholdStarts[1]
                          : i < 64 ? (((i - 32) * g.thresholdSlopes[2]) >> 5) + g.thresholdStarts[2]
                                   : (((i - 64) * g.thresholdSlopes[3]) >> 6) + g.thresholdStarts[3];
        return std::clamp(v, 0, 255);
      };
      auto mag = [](int32_t v) { return v >= 0 ? v : -v - 1; };
      auto expanded = [&](const Image& c, int x, int y) {
        if (x >= 2 * wc - 2 || y >= 2 * hc - 2) return 0;
        const int cx = x / 2, cy = y / 2;
        const int32_t a = At(c, cx, cy) >> 1, b = At(c, cx + 1, cy) >> 1, d = At(c, cx, cy + 1) >> 1,
                      e = At(c, cx + 1, cy + 1) >> 1;
        if (x % 2 == 0 && y % 2 == 0) return a;
        if (y % 2 == 0) return (a + b + 1) >> 1;
        if (x % 2 == 0) return (a + d + 1) >> 1;
        return (a + b + d + e + 2) >> 2;
      };
      auto direction = [&](int ch, int x, int y) {
        const Image& p = in[ch == 0 ? kR : kB];
        const int n = g.shortRun == 0 ? 7 : 5, half = g.shortRun == 0 ? 3 : 2;
        const int32_t thr = table(std::clamp(At(in[kGm], x, y) >> 6, 0, 255));
        const int steps[4][2] = {{0, 1}, {1, 1}, {-1, 1}, {-1, 0}};
        int32_t best = 0;
        for (int dir = 0; dir < 4; ++dir) {
          if (g.directionOn[dir][ch] == 0) continue;
          int32_t pv[7], gv[7];
          for (int k = 0; k < n; ++k) {
            const int tx = x + steps[dir][0] * (k - half), ty = y + steps[dir][1] * (k - half);
            pv[k] = At(p, tx, ty);
            gv[k] = At(in[kGm], tx, ty);
          }
          const int32_t c = gv[3 - g.shortRun];
          int32_t m = std::max(mag((gv[0] - c) >> 4), mag((gv[n - 1] - c) >> 4));
          if (g.quarterGradient == 1) m >>= 2;
          const int32_t e = std::clamp(m - thr, 0, 63);
          const int32_t strength = g.strengthGain == 16 ? 4 : std::min((e * g.strengthGain) >> 4, 4);
          bool hi = false, rises = true, drops = true;
          for (int k = 0; k < n; ++k) hi = hi || gv[k] > g.greenLevel;
          for (int k = 0; k + 1 < n; ++k) {
            const int32_t d = pv[k] - pv[k + 1];
            if (d >= 0 && !(d < g.riseLimit)) rises = false;
            if (d < 0 && !(-d - 1 < g.dropLimit)) drops = false;
          }
          best = std::max(best, std::min(((rises || drops ? 7 : 0) & strength) | (hi ? 7 : 0), 4));
        }
        return best;
      };
      int spread[9] = {};
      for (int ch = 0; ch < 2; ++ch)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const Image& c = ch == 0 ? carried.u : carried.v;
            const int xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
            const int32_t own = g.smoothOwn != 0
                                    ? (direction(ch, xl, y) + direction(ch, xr, y) + 2 * direction(ch, x, y)) >> 1
                                    : 2 * direction(ch, x, y);
            auto low = [&](int xx) { return expanded(c, xx, y) & 7; };
            const int32_t kept = g.smoothCarried != 0 ? (low(xl) + low(xr) + 2 * low(x)) >> 1 : 2 * low(x);
            const int32_t expect = g.select[ch] == 2 ? std::min(own, kept) : std::max(own, kept);
            ASSERT_EQ((ch == 0 ? out.u : out.v).row(y)[x], expect)
                << taps << " taps, " << ch << " at " << x << "," << y << " on " << threads << " threads";
            ++spread[std::clamp(expect, 0, 8)];
          }
      EXPECT_GT(spread[0] + spread[1], 0);
      EXPECT_GT(spread[4] + spread[5] + spread[6] + spread[7] + spread[8], 0);
    }
}

// The blend map's two maps from their per-sample measures, every window read with clamped coordinates:
// colour dots scattered over a ramp that crosses the green ramps, an edge and green imbalance, on widths
// below and past a vector block, at both register rows, with and without AVX2.
TEST(VqdDirectForms, BlendMapsMatchTheirMeasures) {
  struct Case {
    int w, h, row;
    // Flags 5 to 8 set often enough that their 5 x 5 counts meet the limit, with the edge and dot terms
    // of map B out of the way, so that map B shows those counts.
    bool edgeFlags;
    // Samples over the whole 16-bit range (G1 not negative, so the largest sample is not either), with
    // the colour curve a slope of one from -2^21: the weights then carry the colour magnitude's low 16
    // bits, signed, through both medians.
    bool fullRange = false;
    // The tests at their thresholds: dot counts on both sides of limits that differ, a dot weight whose
    // product with a full green ramp is exactly 1049600; with the edge flags, flag 8 set above the edge
    // ramp's start, so that it decides `all` where the ramp has begun.
    bool bounds = false;
  };
  // One chunk moves map B's column sums down every row; several start them again at each chunk's first row.
  const std::pair<int, bool> runs[] = {{1, false}, {1, true}, {3, false}, {8, true}};
  for (const Case& c : {Case{37, 23, 0, false}, Case{13, 9, 0, false}, Case{29, 19, 6, false}, Case{35, 21, 0, true},
                        Case{21, 14, 0, false, true}, Case{3, 7, 6, false, true}, Case{37, 23, 6, false, false, true},
                        Case{35, 21, 0, true, false, true}})
    for (const auto& [threads, avx2Off] : runs) {
      Registers r = DefaultRegisters(c.row);
      BlendMapRegisters& b = r.blendMap;
      if (c.edgeFlags) {
        b.t5 = b.t6 = b.t7 = 400, b.t8 = b.edge0 = 900, b.flagCountLimit = 5, b.edgeSlope = 0.3f;
        b.curve[3].gain = 4095;
        b.dotWeight0 = b.dotWeight1 = 0;
        if (c.bounds) b.t8 = 1600;
      } else if (c.bounds) {
        b.c1 = 3, b.c2 = 2, b.dotRamp1 = 2, b.dotWeight1 = 1025;
      }
      if (c.fullRange) {
        for (int k : {0, 2}) b.curve[size_t(k)].values.fill(1024);
        WeightCurve& colourCurve = b.curve[1];
        colourCurve.gain = 0;
        colourCurve.breaks = {0, 1 << 30, 1 << 30, 1 << 30, 1 << 30};
        colourCurve.values = {-(1 << 21), 1024, 1024, 1024, 1024};
        colourCurve.slopes = {1.0f, 0.0f, 0.0f, 0.0f};
      }
      const int w = c.w, h = c.h;
      std::mt19937 rng(31 + c.w);
      std::uniform_int_distribution<int> noise(-250, 250), dot(0, 99), any(-32768, 32767), positive(0, 32767);
      PlaneSet in = NewPlaneSet(w, h);
      if (c.fullRange) {
        for (int j = 0; j < 5; ++j)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in[j].row(y)[x] = int16_t(j == kG1 ? positive(rng) : any(rng));
        // Blocks of 5 x 5 equal samples, whose centres keep their own weight through both medians: a largest
        // sample of 0 beside a red distance of 1229 (a magnitude of exactly 16383), the largest distances
        // from both greens, no colour at all, and one distance of 2^16 - 1.
        const std::array<std::array<int16_t, 4>, 4> ends = {
            {{-1229, 0, 0, 0}, {-32768, 32767, 32767, -32768}, {0, 0, 0, 0}, {32767, 0, -32768, 32767}}};
        for (int k = 0; k < 4; ++k)
          for (int y = 7 * (k / 3); y < std::min(7 * (k / 3) + 5, h); ++y)
            for (int x = 8 * (k % 3); x < std::min(8 * (k % 3) + 5, w); ++x)
              for (int j = kR; j <= kB; ++j) in[j].row(y)[x] = ends[size_t(k)][size_t(j)];
      }
      for (int y = 0; y < h && !c.fullRange; ++y)
        for (int x = 0; x < w; ++x) {
          const int base = 1500 + 17000 * x / (w - 1) + (y > h / 2 ? 3000 : 0);
          // The top third without dots but with a green imbalance that grows along the row.
          const bool top = y < h / 3;
          const int d = top ? 99 : dot(rng);
          const int g1 = base + noise(rng), g2 = base + noise(rng) + (top ? 9000 * x / (w - 1) : x % 3 == 0 ? 400 : 0);
          in[kG1].row(y)[x] = int16_t(std::clamp(g1, 0, 32767));
          in[kG2].row(y)[x] = int16_t(std::clamp(g2, 0, 32767));
          in[kR].row(y)[x] = int16_t(std::clamp(base + noise(rng) + (d < 6 ? 7000 : 0), 0, 32767));
          in[kB].row(y)[x] = int16_t(std::clamp(base + noise(rng) + (d >= 3 && d < 9 ? 7000 : 0), 0, 32767));
          in[kGm].row(y)[x] = int16_t((in[kG1].row(y)[x] + in[kG2].row(y)[x] + 1) >> 1);
        }
      Image mapA = NewImage(w, h), mapB = NewImage(w, h);
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      const Status status = RunBlendMap(Context(r), b, ViewOf(in), mapA.view(), mapB.view());
      // Map B alone, with none of map A's weights worked, holds the same samples.
      Image mapBAlone = NewImage(w, h);
      EXPECT_EQ(RunBlendMap(Context(r), b, ViewOf(in), View(), mapBAlone.view()), Status::kOk);
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);

      auto P = [&](int j, int x, int y) { return At(in[j], x, y); };
      Image weight = NewImage(w, h), edge = NewImage(w, h), colour = NewImage(w, h);
      std::vector<std::array<int, 8>> flag(size_t(w * h));
      auto F = [&](int k, int x, int y) {
        return flag[size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))][size_t(k - 1)];
      };
      auto luma = [&](int x, int y) {
        return ((29 * P(kB, x, y) + 77 * P(kR, x, y)) >> 8) + ((75 * (P(kG1, x, y) + P(kG2, x, y))) >> 8);
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int32_t act = std::numeric_limits<int32_t>::min();
          for (int j = kR; j <= kB; ++j) act = std::max(act, Activity(in[j], x, y));
          const int32_t g1 = P(kG1, x, y), g2 = P(kG2, x, y);
          int32_t gc = 0, s1 = 0, s2 = 0;
          for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
              const int32_t n1 = P(kG1, x + i, y + j), n2 = P(kG2, x + i, y + j);
              s1 += n1, s2 += n2;
              if (i != 0 || j != 0)
                gc = std::max({gc, std::abs(g1 - n1), std::abs(g1 - n2), std::abs(g2 - n1), std::abs(g2 - n2)});
            }
          const int32_t e = std::max(
              {gc, std::abs(P(kGm, x - 1, y - 1) - P(kGm, x + 1, y + 1)), std::abs(P(kGm, x, y - 1) - P(kGm, x, y + 1)),
               std::abs(P(kGm, x + 1, y - 1) - P(kGm, x - 1, y + 1)), std::abs(P(kGm, x - 1, y) - P(kGm, x + 1, y))});
          const int32_t red = P(kR, x, y), blue = P(kB, x, y);
          const int32_t dR = std::min(std::abs(red - g1), std::abs(red - g2));
          const int32_t dB = std::min(std::abs(blue - g1), std::abs(blue - g2));
          const int32_t mx = std::max({red, g1, g2, blue});
          const int32_t rR = mx == 0 ? 0 : dR * 16383 / mx, rB = mx == 0 ? 0 : dB * 16383 / mx;
          const int32_t cm = int32_t(std::sqrt(double(dR) * dR + double(dB) * dB)) * 16383 / (b.colourBias + mx);
          const int32_t gi = std::abs(s1 - s2) / 9, Y = luma(x, y);
          const int32_t w1 = Curve(cm, Y, b.curve[1]), w2 = Curve(act, Y, b.curve[0]), w3 = Curve(gi, Y, b.curve[2]);
          weight.row(y)[x] = int16_t((w3 * ((w2 * w1) >> 10)) >> 10);
          edge.row(y)[x] = int16_t(e);
          colour.row(y)[x] = int16_t(cm);
          flag[size_t(y * w + x)] = {rR > b.t1,  rB > b.t2,  rR > b.t3,  rB > b.t4,
                                     rR >= b.t5, rB >= b.t6, cm >= b.t7, e >= b.t8};
        }

      auto ramp = [](int32_t gm, int32_t lo, int32_t hi, float k) {
        return gm <= lo ? 1024 : gm <= hi ? 1024 - int32_t(float(gm - lo) * k) : 0;
      };
      auto product = [](int32_t a, int32_t v) { return a * v < 1049600 ? a * v / 1024 : 1024; };
      int dotted = 0, varied = 0, counted = 0, heldByFlag8 = 0, atProductLimit = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int32_t e = edge.row(y)[x], Y = luma(x, y), gm = P(kGm, x, y);
          const int32_t c3 = Curve(e, Y, b.curve[3]);
          int32_t sum = 0;
          for (int j = 0; j < b.meanSide; ++j)
            for (int i = 0; i < b.meanSide; ++i) sum += At(colour, x - b.meanOffset + i, y - b.meanOffset + j);
          const int32_t c4 = Curve(sum / (b.meanSide * b.meanSide), Y, b.curve[4]);
          int32_t cnt1 = 0, cnt2 = 0;
          for (int j = 0; j < b.dotSide; ++j)
            for (int i = 0; i < b.dotSide; ++i) {
              cnt1 += F(1, x - b.dotOffset + i, y - b.dotOffset + j);
              cnt2 += F(2, x - b.dotOffset + i, y - b.dotOffset + j);
            }
          auto line = [&](int k, int32_t limit) {
            const int32_t sums[4] = {F(k, x - 1, y) + F(k, x, y) + F(k, x + 1, y),
                                     F(k, x, y - 1) + F(k, x, y) + F(k, x, y + 1),
                                     F(k, x + 1, y - 1) + F(k, x, y) + F(k, x - 1, y + 1),
                                     F(k, x - 1, y - 1) + F(k, x, y) + F(k, x + 1, y + 1)};
            return *std::min_element(sums, sums + 4) <= limit;
          };
          const int32_t m = std::max(cnt1, cnt2);
          int32_t dw = 0;
          if (cnt1 != 0 && cnt1 < b.c1 && cnt2 != 0 && cnt2 < b.c2 && line(3, b.l3) && line(4, b.l4) && m > 0)
            dw = m < b.dotRamp0 ? 0
                 : m < b.dotRamp1
                     ? b.dotWeight0 + (b.dotWeight1 - b.dotWeight0) * (m - b.dotRamp0) / (b.dotRamp1 - b.dotRamp0)
                     : b.dotWeight1;
          dotted += dw > 0;
          const int32_t r1 = ramp(gm, b.green0, b.green1, b.greenSlope), q1 = product(r1, dw);
          atProductLimit += r1 * dw == 1049600;
          const int32_t re = e < b.edge0 ? 0 : e < b.edge1 ? int32_t(double(e - b.edge0) * b.edgeSlope) : 1024;
          bool all = true, few = false;
          for (int k = 5; k <= 8; ++k) {
            all = all && F(k, x, y) == 1;
            int32_t n = 0;
            for (int j = -2; j <= 2; ++j)
              for (int i = -2; i <= 2; ++i) n += F(k, x + i, y + j);
            few = few || n <= b.flagCountLimit;
          }
          const int32_t q2 = product(ramp(gm, b.secondGreen0, b.secondGreen1, b.secondGreenSlope), all && few ? re : 0);
          const int32_t expect = std::min(1024 - std::max({(c4 * c3) >> 10, q1, q2}), 1024);
          counted += q2 > 0;
          heldByFlag8 += F(5, x, y) && F(6, x, y) && F(7, x, y) && !F(8, x, y) && few && re > 0;
          ASSERT_EQ(mapB.row(y)[x], expect)
              << "map B at " << x << "," << y << " of " << w << "x" << h << " on " << threads << " threads";
          ASSERT_EQ(mapBAlone.row(y)[x], expect) << "map B without map A at " << x << "," << y;
          varied += expect != 1024;
        }
      if (c.edgeFlags) {
        EXPECT_GT(counted, c.bounds ? 0 : 8);  // the edge ramp is reached
        if (c.bounds) {
          EXPECT_GT(heldByFlag8, 0);
        }
      } else if (!c.fullRange) {
        EXPECT_GT(dotted, 0);  // the dot weight is reached
        if (c.bounds) {
          EXPECT_GT(atProductLimit, 0);
        }
        EXPECT_GT(varied, w * h / 8);
      }

      // Map A: 1024 less the median of the median of the weights, over 3 x 3.
      auto median = [](const Image& p, int x, int y) {
        std::array<int32_t, 9> v;
        for (int k = 0; k < 9; ++k) v[size_t(k)] = At(p, x + k % 3 - 1, y + k / 3 - 1);
        std::nth_element(v.begin(), v.begin() + 4, v.end());
        return v[4];
      };
      Image first = NewImage(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) first.row(y)[x] = int16_t(median(weight, x, y));
      int weighted = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int16_t expect = int16_t(1024 - median(first, x, y));
          ASSERT_EQ(mapA.row(y)[x], expect) << "map A at " << x << "," << y << " of " << w << "x" << h;
          weighted += expect != 0 && expect != 1024;
        }
      EXPECT_GT(weighted, 0);
      // By hand: the first block's weight is its magnitude, 1229 x 16383 / 1229, to 16 bits.
      if (c.fullRange) {
        EXPECT_EQ(mapA.row(2)[std::min(2, w - 1)], 1024 - 16383);
      }
    }
}

// The greens as level 0's opposite-green tests read them: the vertical taps, then the horizontal ones, of
// mode 0 (1 2 1 at distance 2) or 1 (1 4 6 4 1), every read clamped; any other mode leaves them as they are.
Image PrefilteredGreen(const Image& g, int mode) {
  const int w = int(g.width()), h = int(g.height());
  static constexpr int32_t kTaps[2][5] = {{1, 0, 2, 0, 1}, {1, 4, 6, 4, 1}};
  if (mode != 0 && mode != 1) return Filled(w, h, [&](int x, int y) { return int16_t(At(g, x, y)); });
  const int shift = mode == 0 ? 2 : 4;
  const Image vertical = Filled(w, h, [&](int x, int y) {
    int32_t s = 0;
    for (int t = 0; t < 5; ++t) s += kTaps[mode][t] * At(g, x, y - 2 + t);
    return int16_t(s >> shift);
  });
  return Filled(w, h, [&](int x, int y) {
    int32_t s = 0;
    for (int t = 0; t < 5; ++t) s += kTaps[mode][t] * At(vertical, x - 2 + t, y);
    return int16_t(s >> shift);
  });
}

// Opposite greens: each sample's 3 x 3 count of positions whose two greens step in opposite directions
// (upward or rightward) by more than the threshold of their mean level, reads beside the plane taking the
// edge sample; a flagged sample weighs by the mean green's gradient. Widths around a vector block, a
// negative threshold (edge steps of 0 then exceed it) and a floor that leaves some samples unexamined; at
// level 0 the greens are first pre-filtered by their mode, at other levels never.
TEST(VqdDirectForms, OppositeGreensMatchTheirCounts) {
  struct Case {
    int w, h;
    int32_t firstStart, floor, countLimit, mapWeight, exponent;
    int level = 1, mode = 2;
  };
  const Case cases[] = {
      {1, 5, 40, 768, 4, 110, 1},       {2, 3, 40, 768, 2, 0, 3},        {37, 11, 40, 768, 4, 110, 1},
      {33, 9, 40, 4500, 2, 20, 3},      {41, 17, -400, 768, 3, 0, 12},   {17, 1, 40, 768, 1, 0, 2},
      {64, 7, 40, 768, 4, 0, 10},       {29, 13, 40, 768, 5, 0, 10},     {23, 15, 40, 768, 6, 0, 10},
      {31, 9, 40, 768, 7, 0, 10},       {37, 11, 0, 768, 0, 0, 4, 0, 0}, {33, 19, -400, 768, 1, 110, 1, 0, 1},
      {3, 2, -400, 768, 2, 0, 3, 0, 0}, {23, 15, 0, 768, 0, 0, 4, 0, 2}, {29, 13, 0, 768, 2, 110, 1, 1, 0},
      {31, 9, 40, 768, 0, 110, 0}};
  // One chunk runs the ring over every row; several start it again at each chunk's first row.
  const std::pair<int, bool> runs[] = {{1, false}, {1, true}, {3, false}, {3, true}, {8, false}, {8, true}};
  for (const Case& c : cases)
    for (const auto& [threads, avx2Off] : runs) {
      Registers r = DefaultRegisters(0);
      OgRegisters o = r.og[1];
      o.thresholdStarts[0] = c.firstStart;
      o.levelFloor = c.floor;
      o.countLimit = c.countLimit;
      o.mapWeight = c.mapWeight;
      o.weightExponent = c.exponent;
      o.prefilterMode = c.mode;
      PlaneSet in = NoisySet(c.w, c.h, 11);
      // Darker greens at the left put some levels into the first threshold segment.
      for (int j : {kG1, kG2})
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < std::min(c.w, 6); ++x) in[j].row(y)[x] = int16_t(in[j].row(y)[x] - 2600);
      Image out = NewImage(c.w, c.h);
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      const Status status = RunOgDetection(Context(r), o, ViewOf(in), c.level, out.view());
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);

      auto threshold = [&](int32_t i) {
        static constexpr int32_t kFrom[5] = {0, 1024, 2048, 4096, 8192}, kScale[5] = {4, 2, 2, 2, 1};
        int k = 4;
        while (i < kFrom[k]) --k;
        const int32_t v = ((o.thresholdSlopes[k] * kScale[k] * (i - kFrom[k])) >> 8) + o.thresholdStarts[k];
        return (v * o.thresholdGain) >> 7;
      };
      auto opposite = [](int32_t d1, int32_t d2, int32_t t) {
        return std::abs(d1) > t && std::abs(d2) > t && ((d1 < 0) != (d2 < 0));
      };
      const int mode = c.level == 0 ? c.mode : 2;
      const Image greenA = PrefilteredGreen(in[kG1], mode), greenB = PrefilteredGreen(in[kG2], mode);
      auto hit = [&](int x, int y) {
        const int32_t a = At(greenA, x, y), b = At(greenB, x, y);
        const int32_t t = threshold(std::clamp((a + b) >> 1, 0, 16383));
        return opposite(a - At(greenA, x, y - 1), b - At(greenB, x, y - 1), t) ||
               opposite(a - At(greenA, x + 1, y), b - At(greenB, x + 1, y), t);
      };
      const Table1024 map = BuildPwlTable(o.mapSlopes, o.mapStarts);
      int flagged = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          int count = 0;
          for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) count += hit(x + i, y + j);
          const bool flag = ((At(greenA, x, y) + At(greenB, x, y)) >> 1) > o.levelFloor && count > o.countLimit;
          int32_t weight = 1024;
          flagged += flag;
          if (flag && o.weightExponent != 0) {
            const Image& gm = in[kGm];
            const int32_t g =
                (std::abs(At(gm, x, y - 1) - At(gm, x, y + 1)) + std::abs(At(gm, x - 1, y) - At(gm, x + 1, y))) >>
                (o.gradientShift + 1);
            const int32_t i = std::clamp((At(gm, x, y) - o.guideOffset) >> (o.mapIndexShift + 1), 0, 1023);
            const int32_t e = std::max(g - ((map[i] * o.mapWeight) >> 8), 0);
            const int32_t v = o.weightExponent <= 10 ? (o.weightSlope * e) >> (10 - o.weightExponent)
                                                     : (o.weightSlope * e) << (o.weightExponent - 10);
            weight = std::clamp(v, 0, 1024);
          }
          ASSERT_EQ(out.row(y)[x], weight)
              << x << "," << y << " of " << c.w << "x" << c.h << " at level " << c.level << ", mode " << c.mode
              << ", on " << threads << " threads" << (avx2Off ? ", no AVX2" : "");
        }
      if (c.w * c.h >= 100) {
        EXPECT_GT(flagged, 0) << c.w << "x" << c.h;
        EXPECT_LT(flagged, c.w * c.h) << c.w << "x" << c.h;
      }
    }
}

// The level-0 colour differences: each colour less the green that matches it, or the pair of differences
// that the three tests choose, scaled by the rate mode. Samples span the signed range, so that the tests'
// bit 14 and the sign rule see both values; register sets that invert, clear and force each test.
TEST(VqdDirectForms, LevelZeroDifferencesMatchTheirChoices) {
  auto ones = [](int32_t v) { return v >= 0 ? v : ~v; };
  auto chosen = [&](int32_t d1, int32_t d2, int32_t dg) {
    const int32_t m = std::min(ones(d1), ones(d2)), d = ones(d1) < ones(d2) ? d1 : d2;
    return m >= ones(dg) ? dg : d;
  };
  auto signRule = [](int32_t d, int32_t dg) { return (d < 0 && dg > 0) || (d > 0 && dg < 0) ? 0 : d; };
  auto passes = [](int32_t t, const std::array<int32_t, 3>& w) { return (((t ^ w[0]) & ~w[1]) | w[2]) == 1; };
  UvNoiseRegisters sets[] = {DefaultRegisters(0).uv0,
                             {0, 1, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 20, 3},
                             {0, 0, 2, 1, 0, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, 40, 2},
                             {0, 0, 0, 0, 1, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, 32, 1},
                             {0, 1, 0, 0, 0, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, 17, 0}};
  const std::array<int, 2> sizes[] = {{1, 3}, {7, 5}, {8, 2}, {9, 4}, {37, 11}};
  for (const UvNoiseRegisters& reg : sets)
    for (const auto& [w, h] : sizes)
      for (bool avx2Off : {false, true}) {
        std::mt19937 rng(uint32_t(w * 31 + h));
        std::uniform_int_distribution<int> sample(-20000, 32767), direction(0, 2);
        PlaneSet in = NewPlaneSet(w, h);
        Image map = NewImage(w, h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            for (Image& plane : in) plane.row(y)[x] = int16_t(sample(rng));
            map.row(y)[x] = int16_t(direction(rng));
          }
        Image u = NewImage(w, h), v = NewImage(w, h), luma = NewImage(w, h);
        DisableAvx2ForTesting(avx2Off);
        ASSERT_EQ(RunUvNoiseLevel0(Context(DefaultRegisters(0)), reg, ViewOf(in), map.view(),
                                   {u.view(), v.view(), luma.view()}),
                  Status::kOk);
        DisableAvx2ForTesting(false);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int32_t A = At(in[kR], x, y), C = At(in[kB], x, y), b1 = At(in[kG1], x, y), b2 = At(in[kG2], x, y),
                          g = At(in[kGm], x, y);
            const int32_t dA1 = A - b1, dA2 = A - b2, dAG = A - g, dC1 = C - b1, dC2 = C - b2, dCG = C - g;
            int32_t ua = chosen(dA1, dA2, dAG), vc = chosen(dC1, dC2, dCG);
            if (reg.signRule == 1) ua = signRule(ua, dAG), vc = signRule(vc, dCG);
            const bool first = reg.orientation2Always != 1 &&
                               (reg.orientation1Always == 1 || At(map, x, y) == reg.orientationMapValue);
            const int32_t p = first ? dA1 : dA2, q = first ? dC2 : dC1, p2 = first ? dA2 : dA1, q2 = first ? dC1 : dC2;
            const int32_t base = ones(dAG) + ones(dCG);
            int32_t eu = ua, ev = vc;
            if (passes(ones(p) + ones(q) < base, reg.testA))
              eu = p, ev = q;
            else if (passes(((p2 ^ dAG) >> 14) & ((q2 ^ dCG) >> 14) & 1, reg.testB))
              eu = dAG, ev = dCG;
            else if (passes(ones(p2) + ones(q2) < base, reg.testC))
              eu = p2, ev = q2;
            const bool oddBits = (((dC2 ^ dC1) & (dA2 ^ dA1)) >> 14) & 1;
            if (reg.rateMode == 2 || (reg.rateMode == 0 && oddBits))
              eu = (eu * reg.rate) >> 5, ev = (ev * reg.rate) >> 5;
            else if (reg.rateMode == 3)
              eu = dAG + (((eu - dAG) * reg.rate) >> 5), ev = dCG + (((ev - dCG) * reg.rate) >> 5);
            const std::string where = std::to_string(x) + "," + std::to_string(y) + " of " + std::to_string(w) + "x" +
                                      std::to_string(h) + " rate mode " + std::to_string(reg.rateMode) +
                                      (avx2Off ? ", no AVX2" : "");
            ASSERT_EQ(u.row(y)[x], int16_t(eu)) << where;
            ASSERT_EQ(v.row(y)[x], int16_t(ev)) << where;
            ASSERT_EQ(luma.row(y)[x], int16_t((77 * A + 29 * C + 150 * g) >> 8)) << where;
          }
      }
}

// The noise blend: the two results mixed by map B, then moved toward the through chroma by the weight of
// the luminance's index (the table by the gain, at most 1024), the product's quotient truncated toward
// zero. Signed chroma, a luminance that spans the table, widths around a vector block, with and without
// AVX2.
TEST(VqdDirectForms, NoiseBlendMatchesItsMixes) {
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> chroma(-4000, 4000), share(0, 1024), luma(0, 16383);
  Registers r = DefaultRegisters(0);
  NoiseBlendRegisters& n = r.noiseBlend;
  n.offset = 300;
  n.shift = 2;
  n.slopes = {40, -20, 64, 0, 33, -64, 10, 5, -3, 90};
  n.starts = {0, 200, 100, 900, 2047, 1500, 30, 700, 1000, 0};
  static constexpr int kStart[11] = {0, 64, 128, 196, 256, 384, 512, 640, 768, 896, 1024};
  for (const int32_t gain : {512, 4095})
    for (const int w : {1, 7, 8, 37})
      for (const bool avx2Off : {false, true}) {
        n.gain = gain;
        const int h = 3;
        auto random = [&](std::uniform_int_distribution<int>& d) {
          return Filled(w, h, [&](int, int) { return int16_t(d(rng)); });
        };
        ChromaPair a{random(chroma), random(chroma)}, b{random(chroma), random(chroma)},
            t{random(chroma), random(chroma)};
        const Image mapB = random(share), lum = random(luma);
        ChromaPair out = NewUnclearedPair(w, h);
        DisableAvx2ForTesting(avx2Off);
        const Status status = RunNoiseBlend(Context(r), n, {&a, &b, &t, mapB.view(), lum.view()}, out);
        DisableAvx2ForTesting(false);
        ASSERT_EQ(status, Status::kOk);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int32_t i = std::clamp((lum.row(y)[x] - n.offset) >> (n.shift + 1), 0, 1023);
            int k = 9;
            while (i < kStart[k]) --k;
            const int32_t entry = std::clamp(n.starts[k] + (((i - kStart[k]) * n.slopes[k]) >> 5), 0, 2047);
            const int32_t weight = std::min((entry * gain) >> 9, 1024);
            const int32_t m = mapB.row(y)[x];
            for (int j = 0; j < 2; ++j) {
              const Image& ai = j == 0 ? a.u : a.v;
              const Image& bi = j == 0 ? b.u : b.v;
              const Image& ti = j == 0 ? t.u : t.v;
              const int32_t mix = (ai.row(y)[x] * m + bi.row(y)[x] * (1024 - m)) >> 10;
              const int32_t want = (ti.row(y)[x] - mix) * weight / 1024 + mix;
              ASSERT_EQ((j == 0 ? out.u : out.v).row(y)[x], want)
                  << j << " at " << x << "," << y << " of " << w << ", gain " << gain << (avx2Off ? ", no AVX2" : "");
            }
          }
      }
}

// The blend core against its per-sample rule, the carries enlarged by the rounded means: samples over the
// whole 16-bit range (squares near 2^30, products that truncate toward zero from below), blend-map values
// below, inside and above the ramp, a ramp of one value and one turned round, no blend map, widths below,
// at and past an eight-column block, odd sizes, with and without AVX2. The carries are half the size, or
// (wc, hc given) one column and row larger, so that the odd fine column or row of the last coarse one is
// missing; the wide cases take the enlarging's untested columns through whole vector blocks.
TEST(VqdDirectForms, BlendCoreMatchesItsRule) {
  struct Case {
    int w, h;
    int32_t share, lo, hi;
    bool map;
    int wc = 0, hc = 0;
  };
  const Case cases[] = {
      {1, 3, 0, 0, 1024, true},       {7, 5, 1024, 0, 1024, true},      {8, 4, 300, 100, 900, true},
      {13, 9, 700, -200, 3000, true}, {17, 6, 0, 500, 500, true},       {23, 11, 0, 800, 200, true},
      {19, 7, 512, 0, 1024, false},   {2, 2, 0, 0, 1024, true},         {5, 3, 0, 0, 1024, true, 3, 2},
      {71, 6, 300, 0, 1024, true},    {69, 5, 0, 0, 1024, false, 35, 3}};
  for (const Case& c : cases)
    for (const bool avx2Off : {false, true}) {
      Registers r = DefaultRegisters(0);
      LevelRegisters& reg = r.level[1];
      reg.flatShare = c.share, reg.rampStart = c.lo, reg.rampEnd = c.hi;
      const int w = c.w, h = c.h, wc = c.wc > 0 ? c.wc : std::max(w >> 1, 1),
                hc = c.hc > 0 ? c.hc : std::max(h >> 1, 1);
      std::mt19937 rng(7 * c.w + c.h);
      std::uniform_int_distribution<int> any(-32768, 32767), weight(-100, 1200), mapValue(-400, 3500);
      auto random = [&](int pw, int ph, std::uniform_int_distribution<int>& d) {
        return Filled(pw, ph, [&](int, int) { return int16_t(d(rng)); });
      };
      ChromaPair d{random(w, h, any), random(w, h, any)}, carryA{random(wc, hc, any), random(wc, hc, any)},
          carryB{random(wc, hc, any), random(wc, hc, any)};
      // Extremes of the range in the first row.
      d.u.row(0)[0] = d.v.row(0)[0] = -32768;
      carryA.u.row(0)[0] = 32767;
      const Image flat = random(w, h, weight), og = random(w, h, weight), map = random(w, h, mapValue);
      ChromaPair a = NewPair(w, h), b = NewPair(w, h);
      DisableAvx2ForTesting(avx2Off);
      const Status status = RunBlendCore(
          Context(r), reg, {&d, &carryA, &carryB, flat.view(), og.view(), c.map ? map.view() : View()}, a, b);
      DisableAvx2ForTesting(false);
      ASSERT_EQ(status, Status::kOk);

      // The enlarged carry: the coarse sample at even positions, rounded means of two or four between,
      // halves away from zero; a fine column or row past twice the coarse size repeats the one before.
      auto enlarged = [&](const Image& p, int X, int Y) {
        X = std::min(X, 2 * wc - 1), Y = std::min(Y, 2 * hc - 1);
        const int x = X / 2, y = Y / 2;
        const int32_t s00 = At(p, x, y), s10 = At(p, std::min(x + 1, wc - 1), y),
                      s01 = At(p, x, std::min(y + 1, hc - 1)),
                      s11 = At(p, std::min(x + 1, wc - 1), std::min(y + 1, hc - 1));
        auto half = [](int32_t s) { return (s + (s >= 0 ? 1 : 0)) >> 1; };
        if (X % 2 == 0 && Y % 2 == 0) return s00;
        if (Y % 2 == 0) return half(s00 + s10);
        if (X % 2 == 0) return half(s00 + s01);
        const int32_t q = s00 + s10 + s01 + s11;
        return (q + (q < 0 ? 1 : 2)) >> 2;
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int32_t m = c.map ? At(map, x, y) : c.lo;
          const int32_t ramp = m < c.lo ? 0 : m > c.hi ? 1024 : c.hi > c.lo ? ((m - c.lo) << 10) / (c.hi - c.lo) : 0;
          const int32_t wt = std::min({((1024 - c.share) * ramp + c.share * At(flat, x, y)) >> 10, At(og, x, y), 1024});
          const int32_t d0 = At(d.u, x, y), d1 = At(d.v, x, y);
          const int32_t a0 = enlarged(carryA.u, x, y), a1 = enlarged(carryA.v, x, y);
          const int32_t b0 = enlarged(carryB.u, x, y), b1 = enlarged(carryB.v, x, y);
          ASSERT_EQ(a.u.row(y)[x], int16_t((d0 - a0) * wt / 1024 + a0)) << x << "," << y << " of " << w << "x" << h;
          ASSERT_EQ(a.v.row(y)[x], int16_t((d1 - a1) * wt / 1024 + a1)) << x << "," << y << " of " << w << "x" << h;
          const bool keepD = int64_t{d0} * d0 + int64_t{d1} * d1 < int64_t{b0} * b0 + int64_t{b1} * b1;
          ASSERT_EQ(b.u.row(y)[x], keepD ? d0 : b0) << x << "," << y << " of " << w << "x" << h;
          ASSERT_EQ(b.v.row(y)[x], keepD ? d1 : b1) << x << "," << y << " of " << w << "x" << h;
        }
    }
}

}  // namespace
}  // namespace xel::vqd
