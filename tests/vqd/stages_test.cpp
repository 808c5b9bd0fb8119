#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "core/thread_pool.h"
#include "stage_fixtures.h"
#include "vqd/vqd.h"

namespace xel::vqd {
namespace {

using namespace fixtures;

TEST(VqdLib, PiecewiseLinearTable) {
  const Table1024 t =
      BuildPwlTable({45, 50, 45, 40, 30, -150, -150, -150, -150}, {60, 240, 340, 520, 680, 800, 500, 200, 0});
  EXPECT_EQ(t[0], 60);
  EXPECT_EQ(t[63], 237);
  EXPECT_EQ(t[64], 240);
  EXPECT_EQ(t[513], 797);
  EXPECT_EQ(t[1023], 0);
  const Table1024 high = BuildPwlTable({}, {3000, -5, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(high[10], 2047);
  EXPECT_EQ(high[100], 0);
}

TEST(VqdLib, SizeClassAndMagnitude) {
  EXPECT_EQ(SizeClass(8), 0);
  EXPECT_EQ(SizeClass(9), 1);
  EXPECT_EQ(SizeClass(512), 6);
  EXPECT_EQ(SizeClass(513), 7);
  EXPECT_EQ(OnesMagnitude(-1), 0);
  EXPECT_EQ(OnesMagnitude(-5), 4);
}

// Within a call's reuse scope a new image may be the block of one just dropped: it is cleared all the same,
// the padding past its width included.
TEST(VqdLib, AnImageOnAReusedBlockIsCleared) {
  constexpr size_t kWidth = 1000, kHeight = 700;  // past the heap's block size: a mapped block
  const BlockReuseScope reuse;
  Image first = NewImage(kWidth, kHeight);
  for (size_t y = 0; y < kHeight; ++y) std::fill(first.row(y), first.row(y) + first.stride(), int16_t{-7});
  const int16_t* block = first.row(0);
  first = Image();
  const Image again = NewImage(kWidth, kHeight);
  ASSERT_EQ(again.row(0), block);
  ASSERT_GT(size_t(again.stride()), kWidth);
  for (size_t y = 0; y < kHeight; ++y)
    for (ptrdiff_t x = 0; x < again.stride(); ++x) ASSERT_EQ(again.row(y)[x], 0) << x << " " << y;
}

TEST(VqdStageRunner, EqualChunks) {
  const int equal[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(EqualChunk(0, 5, 4, k).first, equal[k][0]);
    EXPECT_EQ(EqualChunk(0, 5, 4, k).end, equal[k][1]);
  }
}

// A stage's rows go out in runs that cover them once; the pair form's runs start on even rows, as the
// stages that work two rows at a time need, whatever the thread and row counts.
TEST(VqdStageRunner, RunsCoverTheRowsAndPairRunsStartOnEvenRows) {
  for (const uint32_t threads : {1u, 3u, 8u, 13u})
    for (const int rows : {1, 7, 31, 97, 1000, 1023}) {
      SetWorkerThreadCount(threads);
      for (const bool pairs : {false, true}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
        std::atomic<int> oddStarts{0}, runs{0};
        ForEachRowRange(pairs ? StageRowPairs(0, rows) : StageRows(0, rows), [&](int first, int end) {
          oddStarts += first % 2;
          ++runs;
          for (int y = first; y < end; ++y) ++seen[size_t(y)];
        });
        for (int y = 0; y < rows; ++y) ASSERT_EQ(seen[size_t(y)].load(), 1) << rows << " rows, row " << y;
        if (pairs) {
          EXPECT_EQ(oddStarts.load(), 0) << rows << " rows on " << threads << " threads";
        }
        // More runs than threads where the rows allow it, so that a held-up thread leaves rows to the others.
        if (rows >= 1000) {
          EXPECT_GT(runs.load(), int(threads)) << rows << " rows on " << threads << " threads";
        }
      }
    }
  SetWorkerThreadCount(0);
}

TEST(VqdStageRunner, EveryRowOnceAndAStopEndsEveryChunk) {
  SetWorkerThreadCount(4);
  const Registers r = DefaultRegisters(0);
  RefusingReporter refusing(3);
  StageContext context{&r, &refusing.reporter};
  std::vector<std::atomic<int>> seen(40);
  EXPECT_EQ(ForEachRow(StageRows(0, 40), StageSteps(context), [&](int y) { ++seen[y]; }), Status::kCancelled);
  int done = 0;
  for (auto& v : seen) {
    EXPECT_LE(v.load(), 1);
    done += v.load();
  }
  EXPECT_LE(done, 4 + 3);  // each chunk stops after the first refused row
  SetWorkerThreadCount(0);
}

TEST(VqdStages, WhiteBalanceRoundsTowardTheHardwaresHalves) {
  const Registers r = DefaultRegisters(0);
  WhiteBalanceRegister wb{{0, 0, 0, 0}, {10, 10, 10, 10}, {1, 1, 1024, 1024}, {32767, 32767, 32767, 100}};
  Image in =
      Filled(2, 2, [](int x, int y) { return int16_t(y == 0 ? (x == 0 ? -512 : -511) : (x == 0 ? -600 : 500)); });
  Image out = NewImage(2, 2);
  ASSERT_EQ(ApplyWhiteBalance(Context(r), wb, in.view(), out.view()), Status::kOk);
  EXPECT_EQ(out.row(0)[0], 9);    // (-512 + 511) >> 10 = -1
  EXPECT_EQ(out.row(0)[1], 10);   // (-511 + 512) >> 10 = 0
  EXPECT_EQ(out.row(1)[0], 0);    // negative samples end at 0
  EXPECT_EQ(out.row(1)[1], 100);  // the phase's clip
}

// The white balance of one sample as the hardware computes it: every step taken in 64 bits and then cut
// to the signed 32-bit word that the hardware keeps.
int16_t BalancedSample(const WhiteBalanceRegister& wb, int16_t in, int phase) {
  const auto word = [](int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))); };
  const int64_t d = word(int64_t{in} - wb.offset[phase]);
  const int64_t m = word(d * wb.gain[phase]);
  const int64_t r = word(d >= -511 ? m + 512 : m + 511) >> 10;
  return static_cast<int16_t>(
      std::clamp<int64_t>(std::min<int64_t>(word(r + wb.add[phase]), wb.clip[phase]), 0, 32767));
}

// Every sample of odd and even widths, both row phases, on registers at and past the largest that keep the
// products within 32 bits, and on registers whose differences, products and sums wrap.
TEST(VqdStages, WhiteBalanceOfEverySampleMatchesTheThirtyTwoBitForm) {
  const Registers r = DefaultRegisters(0);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  const WhiteBalanceRegister cases[] = {
      {{512, 600, 601, 700}, {0, 3, -40, 12}, {1024, 1500, 700, 2047}, {32767, 30000, 9000, 16383}},
      {{0, -511, 511, 32767}, {0, 0, 0, 0}, {-1024, 1, 0, -3}, {32767, 32767, 32767, 32767}},
      // |d| up to 33280 and 33279: the largest gains whose products and rounding stay within 32 bits, then
      // one phase one more, and an add at the largest that the rounded product may join.
      {{512, 512, -512, -512}, {0, 5, -5, 0}, {64527, -64527, 64529, -64529}, {kMax, kMax, kMax, kMax}},
      {{512, 512, -512, -512}, {0, 5, -5, 0}, {64527, -64527, 64529, -64530}, {kMax, kMax, kMax, kMax}},
      {{0, 0, 0, 0}, {kMax - (1 << 21), kMin + (1 << 21) + 1, 100, 100}, {1024, 1024, 2, 2}, {kMax, kMax, kMin, 20000}},
      {{0, 0, 0, 0}, {kMax - (1 << 21) + 1, 0, 0, 0}, {1024, 1024, 2, 2}, {kMax, kMax, kMin, 20000}},
      {{kMin, kMax, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {kMax, kMax, kMax, kMax}},
      {{kMax, kMin, 1 << 20, -(1 << 20)}, {kMax, kMin, 1 << 30, -(1 << 30)}, {kMax, kMin, 3, -3}, {kMax, kMin, 9, -9}},
      {{0, 0, 0, 0},
       {kMax - (1 << 21), kMin + (1 << 21) + 1, 100, 100},
       {kMax, kMin, 65535, 65536},
       {kMax, kMax, kMin, 20000}},
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (const int width : {1, 2, 7, 8, 9, 17, 37})
    for (const WhiteBalanceRegister& wb : cases) {
      const Image in = Filled(width, 5, [&](int x, int y) {
        // Fixed extremes and the rounding's turn at d = -511 among random samples.
        const int64_t offset = wb.offset[(y & 1) * 2 + (x & 1)];
        const int16_t fixed[] = {-32768, 32767, 0, int16_t(std::clamp<int64_t>(offset - 511, -32768, 32767)),
                                 int16_t(std::clamp<int64_t>(offset - 512, -32768, 32767))};
        return (x + 3 * y) % 7 < 5 ? fixed[(x + 3 * y) % 7] : int16_t(sample(random));
      });
      for (const bool avx2 : {true, false}) {
        DisableAvx2ForTesting(!avx2);
        Image out = NewImage(width, 5);
        ASSERT_EQ(ApplyWhiteBalance(Context(r), wb, in.view(), out.view()), Status::kOk);
        DisableAvx2ForTesting(false);
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(out.row(y)[x], BalancedSample(wb, in.row(y)[x], (y & 1) * 2 + (x & 1)))
                << "width " << width << " at " << x << ", " << y << " gain " << wb.gain[0] << " avx2 " << avx2;
      }
    }
}

// The largest products that 32-bit words hold, and words that wrap, brought back into 0..32767 by the add so
// that a wider word or a wrong rounding shows; every phase takes the same registers, on eight lanes and a
// ninth sample, in both row phases.
TEST(VqdStages, WhiteBalanceAtTheLargestProductsWorkedByHand) {
  const Registers r = DefaultRegisters(0);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int16_t sample;
    int32_t offset, gain, add;
    int16_t expected;
  };
  const Case cases[] = {
      // d = -33280, m = -2147458560 = -2097127.5 x 1024; d < -511: (m + 511) >> 10 = -2097128.
      {-32768, 512, 64527, 2097228, 100},
      // d = 33279, m = 2147460591 = 2097129.48 x 1024: (m + 512) >> 10 = 2097129.
      {32767, -512, 64529, -2096808, 321},
      // d = 32255, m = -2081318385 = -2032537.49 x 1024: (m + 512) >> 10 = -2032537.
      {32767, 512, -64527, 2033537, 1000},
      // d = -32256, m = 2081447424 = 2032663.5 x 1024; d < -511: (m + 511) >> 10 = 2032663.
      {-32768, -512, -64529, -2032656, 7},
      // Past 32 bits the words wrap. d = 3, m = 3 x 2^30 wraps to -2^30: (m + 512) >> 10 = -1048576.
      {3, 0, 1 << 30, 1048676, 100},
      // d = -32768 - (2^31 - 1) wraps to 2^31 - 32767, now d >= -511: (d + 512) >> 10 = 2097120.
      {-32768, kMax, 1, -2097020, 100},
      // d = 1, m = 2^31 - 1: m + 512 wraps to 511 - 2^31, and >> 10 gives -2097152.
      {1, 0, kMax, 2097252, 100},
      // d = 32767, m = 2147418112: (m + 512) >> 10 = 2097088, whose sum with the add wraps below 0.
      {32767, 0, 65536, kMax, 0},
  };
  for (const Case& c : cases) {
    const WhiteBalanceRegister wb{{c.offset, c.offset, c.offset, c.offset},
                                  {c.add, c.add, c.add, c.add},
                                  {c.gain, c.gain, c.gain, c.gain},
                                  {kMax, kMax, kMax, kMax}};
    const Image in = Constant(9, 2, c.sample);
    for (const bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Image out = NewImage(9, 2);
      ASSERT_EQ(ApplyWhiteBalance(Context(r), wb, in.view(), out.view()), Status::kOk);
      DisableAvx2ForTesting(false);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(out.row(y)[x], c.expected) << c.gain << " at " << x << ", " << y;
    }
  }
}

// The work planes' gains at the ends of their range: products below 0 or NaN give 0, products past 2^31
// saturate before the clip, and a clip below 0 wins over everything; widths past a vector block, every
// sample of a row by one gain, and the phases of a mosaic by theirs.
TEST(VqdWorkPlanes, GainsAtTheEndsOfTheirRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double gains[] = {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e12, 65536.0, 0.9999999, -0.5, 1.0};
  // A host's clip level beyond the plane's range holds the stored samples at its end instead of wrapping.
  const int32_t clips[] = {32767, -5, 0, 7, 1000, 32768, 65535, -40000, INT32_MAX, INT32_MIN};
  const int16_t samples[] = {-32768, -1, 0, 1, 3, 1000, 32767};
  constexpr int kW = 19;
  auto expected = [](int16_t s, double gain, int32_t clip) {
    return Saturate<int16_t>(std::min(std::max(TruncateToInt32(s * gain), 0), clip));
  };
  const auto pool = CRVTThread::GetInstance();
  for (const double gain : gains)
    for (const int32_t clip : clips) {
      // The one-pass rebuild's first plane from a mosaic of 0: the difference R - G held at 0, then the gain.
      const Image dark = Filled(kW, 2, [](int, int) { return int16_t(0); });
      const Image differences = Filled(kW, 2, [&](int x, int) { return samples[x % 7]; });
      Image planes[3] = {NewImage(kW, 2), NewImage(kW, 2), NewImage(kW, 2)};
      RebuildScaledPlanes({dark.view(), differences.view(), differences.view(), {gain, 1.0, 1.0}, {clip, 32767, 32767}},
                          {planes[0].view(), planes[1].view(), planes[2].view()});
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(planes[0].row(1)[x], expected(std::max<int16_t>(samples[x % 7], 0), gain, clip))
            << gain << " " << clip << " " << x;
      // The same gain and clip on the odd columns of the second row, the first row's phases left at 1.
      Image mosaic = Filled(kW, 2, [&](int x, int) { return samples[x % 7]; });
      ApplyBayerPhaseGains(mosaic.view(), {1.0, 1.0, 1.0, gain}, {32767, 32767, 32767, clip});
      for (int x = 0; x < kW; ++x) {
        const int16_t s = samples[x % 7];
        ASSERT_EQ(mosaic.row(0)[x], std::max<int16_t>(s, 0)) << x;
        ASSERT_EQ(mosaic.row(1)[x], x % 2 == 1 ? expected(s, gain, clip) : std::max<int16_t>(s, 0))
            << gain << " " << clip << " " << x;
      }
    }
}

// R = G = 1000 and B = 8000 on an RGGB mosaic: every phase sees the same colour.
TEST(VqdStages, LumaEstimateAgreesOnEveryPhase) {
  Image m = Filled(8, 8, [](int x, int y) { return int16_t((x & 1) && (y & 1) ? 8000 : 1000); });
  for (int y = 2; y < 4; ++y)
    for (int x = 2; x < 4; ++x) EXPECT_EQ(EstimateLuma(m.view(), x, y), 1792) << x << "," << y;
  Image flat = Filled(4, 4, [](int, int) { return int16_t(1000); });
  EXPECT_EQ(EstimateLuma(flat.view(), 0, 0), 999);
}

// A row's estimates from a ring of padded rows that slides down the plane from any first row (as a chunk's
// does), edges included, on planes of one to three rows and on odd sizes: rows of one sample, of a vector
// block with and without a tail, and of several blocks, with and without AVX2.
TEST(VqdStages, LumaEstimateOfARowMatchesEverySample) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(0, 16383);
  for (const bool avx2Off : {false, true})
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{2, 3}, std::pair{7, 5}, std::pair{10, 9},
                               std::pair{1, 4}, std::pair{37, 4}}) {
      Image m = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
      std::vector<int32_t> luma(static_cast<size_t>(w));
      DisableAvx2ForTesting(avx2Off);
      for (int first = 0; first < h; ++first) {
        PaddedRows rows(w, 1);
        for (int y = first; y < h; ++y) {
          rows.Slide(m.view(), y);
          EstimateLumaRow(rows, w, y, luma.data());
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(luma[size_t(x)], EstimateLuma(m.view(), x, y))
                << x << "," << y << " of " << w << "x" << h << (avx2Off ? ", no AVX2" : "");
        }
      }
      DisableAvx2ForTesting(false);
    }
}

TEST(VqdStages, SmoothingWithoutAcceptedNeighboursKeepsTheCentre) {
  Registers r = DefaultRegisters(0);
  SmoothingRegisters s = r.level[0].smoothing;
  s.gain = {0, 0, 0};  // threshold 0: only exact matches of the smoothed level count
  PlaneSet in = NewPlaneSet(20, 20);
  for (int j = 0; j < 5; ++j)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) in[j].row(y)[x] = int16_t(1000 + 37 * ((x * 7 + y * 13 + j) % 11));
  PlaneSet out = NewPlaneSet(20, 20);
  ASSERT_EQ(RunSmoothing(Context(r), s, ViewOf(in), out), Status::kOk);
  int kept = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      for (int j = 0; j < 4; ++j) kept += out[j].row(y)[x] == in[j].row(y)[x];
      EXPECT_EQ(out[kGm].row(y)[x], (out[kG1].row(y)[x] + out[kG2].row(y)[x] + 1) >> 1);
    }
  EXPECT_GT(kept, 4 * 300);
}

TEST(VqdStages, DischargeAndSequence) {
  Registers r = DefaultRegisters(0);
  DischargeRegisters d = r.discharge[0];
  d.enable = 1;
  d.keepMax = d.keepMin = 1023;  // keep factor 1023
  d.limitMax = d.limitBelow = 1024;
  PlaneSet set = ZeroSet(2, 1);
  ChromaPair in = NewPair(2, 1), out = NewPair(2, 1);
  in.u.row(0)[0] = -1;
  in.u.row(0)[1] = 1;
  ASSERT_EQ(RunDischarge(Context(r), d, ViewOf(set), in, out), Status::kOk);
  EXPECT_EQ(out.u.row(0)[0], 0);
  EXPECT_EQ(out.u.row(0)[1], 1);

  ChromaPair k = NewPair(3, 1);
  k.u.row(0)[0] = 20000, k.u.row(0)[1] = -20000, k.u.row(0)[2] = -3;
  Image first = NewImage(3, 1), second = NewImage(3, 1);
  ASSERT_EQ(RunFinalSequence(Context(r), 1, k, first.view(), second.view()), Status::kOk);
  EXPECT_EQ(first.row(0)[0], 10000);
  EXPECT_EQ(first.row(0)[2], -1);
  ASSERT_EQ(RunFinalSequence(Context(r), 0, k, first.view(), second.view()), Status::kOk);
  EXPECT_EQ(first.row(0)[0], 16383);
  EXPECT_EQ(first.row(0)[1], -16384);
}

TEST(VqdStages, DemosaicClampsAcrossPhases) {
  const Registers r = DefaultRegisters(0);
  Image m = Filled(4, 2, [](int x, int y) { return int16_t(100 * (y * 4 + x) + 10); });
  PlaneSet out = NewPlaneSet(4, 2);
  ASSERT_EQ(RunDemosaic(Context(r), m.view(), out), Status::kOk);
  // R at the last column: the mean of the red and the green beside the edge.
  EXPECT_EQ(out[kR].row(0)[3], (m.row(0)[2] + m.row(0)[3] + 1) >> 1);
  EXPECT_EQ(out[kG1].row(0)[0], (m.row(0)[0] + m.row(0)[1] + 1) >> 1);
  EXPECT_EQ(out[kG2].row(0)[0], (m.row(0)[0] + m.row(1)[0] + 1) >> 1);  // row -1 reads as row 0
}

// Every sample of the bilinear demosaic against its 2 x 2 block's means, read with clamped coordinates:
// odd widths and heights (the last block's second column or row absent), rows of several vector blocks,
// one and several chunks, with and without AVX2.
TEST(VqdStages, DemosaicMatchesItsBlockMeans) {
  const Registers r = DefaultRegisters(0);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(0, 32767);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{5, 4}, std::pair{37, 9}, std::pair{40, 6}})
    for (const auto& [threads, avx2Off] : {std::pair{1, false}, std::pair{3, true}, std::pair{8, false}}) {
      Image m = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
      PlaneSet out = NewPlaneSet(w, h);
      SetWorkerThreadCount(uint32_t(threads));
      DisableAvx2ForTesting(avx2Off);
      ASSERT_EQ(RunDemosaic(Context(r), m.view(), out), Status::kOk);
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      auto I = [&](int x, int y) { return Clamped(m.view(), x, y); };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int bx = x & ~1, by = y & ~1;  // the block's red sample
          auto pair = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
          auto four = [](int32_t a, int32_t b, int32_t c, int32_t d) { return (a + b + c + d + 2) >> 2; };
          int32_t want[4];
          switch ((x & 1) + 2 * (y & 1)) {
            case 0:
              want[kR] = I(bx, by);
              want[kG1] = pair(I(bx - 1, by), I(bx + 1, by));
              want[kG2] = pair(I(bx, by - 1), I(bx, by + 1));
              want[kB] = four(I(bx - 1, by - 1), I(bx + 1, by - 1), I(bx - 1, by + 1), I(bx + 1, by + 1));
              break;
            case 1:
              want[kR] = pair(I(bx, by), I(bx + 2, by));
              want[kG1] = I(bx + 1, by);
              want[kG2] = four(I(bx, by - 1), I(bx + 2, by - 1), I(bx, by + 1), I(bx + 2, by + 1));
              want[kB] = pair(I(bx + 1, by - 1), I(bx + 1, by + 1));
              break;
            case 2:
              want[kR] = pair(I(bx, by), I(bx, by + 2));
              want[kG1] = four(I(bx - 1, by), I(bx + 1, by), I(bx - 1, by + 2), I(bx + 1, by + 2));
              want[kG2] = I(bx, by + 1);
              want[kB] = pair(I(bx - 1, by + 1), I(bx + 1, by + 1));
              break;
            default:
              want[kR] = four(I(bx, by), I(bx + 2, by), I(bx, by + 2), I(bx + 2, by + 2));
              want[kG1] = pair(I(bx + 1, by), I(bx + 1, by + 2));
              want[kG2] = pair(I(bx, by + 1), I(bx + 2, by + 1));
              want[kB] = I(bx + 1, by + 1);
              break;
          }
          for (int j = 0; j < 4; ++j)
            ASSERT_EQ(out[j].row(y)[x], want[j]) << "plane " << j << " at " << x << "," << y << " of " << w << "x" << h
                                                 << " on " << threads << (avx2Off ? ", no AVX2" : "");
          ASSERT_EQ(out[kGm].row(y)[x], (want[kG1] + want[kG2] + 1) >> 1) << x << "," << y;
        }
    }
}

// Rows made as they enter hold what the padded rows of the stored plane hold, edge copies and clamped rows
// included, whether the window slides a row or several, jumps back or past its height, or restarts after a
// load of a stored plane; a slide makes only the rows that enter.
TEST(VqdStages, MadeRowsMatchThePaddedRowsOfTheStoredPlane) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{9, 7}, std::pair{5, 19}})
    for (const int radius : {1, 2, 3}) {
      const Image plane = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
      PaddedRows stored(w, radius), made(w, radius);
      int calls = 0;
      const auto make = [&](int r, int16_t* out) {
        ++calls;
        std::copy(plane.row(size_t(r)), plane.row(size_t(r)) + w, out);
      };
      int last = -100;
      for (const int y : {0, 1, 3, 5, 6, 12, h - 1, 0, 2, 3, 9, 16, 18}) {
        if (y >= h) continue;
        if (y == 2) {  // made rows after stored ones
          stored.Load(plane.view(), 0), made.Load(plane.view(), 0);
          last = -100;
        }
        const int before = calls;
        stored.Load(plane.view(), y);
        made.SlideMade(y, h, make);
        const int moved = y - last;
        EXPECT_EQ(calls - before, moved >= 1 && moved <= 2 * radius ? moved : 2 * radius + 1)
            << w << "x" << h << " radius " << radius << " row " << y;
        last = y;
        for (int dy = -radius; dy <= radius; ++dy)
          for (int x = -radius; x < w + radius; ++x)
            ASSERT_EQ(made(dy)[x], stored(dy)[x])
                << w << "x" << h << " radius " << radius << " row " << y << "+" << dy << " column " << x;
      }
    }
}

// The demosaic that balances its rows as it reads them gives the planes of the white balance's plane
// demosaicked, and the lifted one those of the plain demosaic lifted and held in 0..32767 sample by sample;
// on odd and tiny sizes, registers whose steps wrap, pedestals at both ends, one and several runs, with
// and without AVX2. The host sees the steps of both sweeps: the balance's and the demosaic's.
TEST(VqdStages, DemosaicBalancesAndLiftsAsItsOwnSweepsDid) {
  const Registers r = DefaultRegisters(0);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const WhiteBalanceRegister balances[] = {
      {{512, 600, 601, 700}, {0, 3, -40, 12}, {1024, 1500, 700, 2047}, {32767, 30000, 9000, 16383}},
      {{kMax, 0, 1 << 20, -3}, {kMax, -7, 1 << 30, 100}, {kMax, 65536, 3, -1024}, {kMax, 20000, 9, 32767}}};
  const std::array<int32_t, 5> pedestals[] = {{512, 0, 7, 4080, 1}, {32767, -32768, -1, 20000, -20000}};
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{9, 5}, std::pair{37, 19}, std::pair{40, 6}})
    for (const auto& [threads, avx2Off] : {std::pair{1, false}, std::pair{3, true}, std::pair{8, false}})
      for (int k = 0; k < 2; ++k) {
        const Image m = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
        SetWorkerThreadCount(uint32_t(threads));
        DisableAvx2ForTesting(avx2Off);
        Image balanced = NewImage(w, h);
        ASSERT_EQ(ApplyWhiteBalance(Context(r), balances[k], m.view(), balanced.view()), Status::kOk);
        PlaneSet wantBalanced = NewPlaneSet(w, h), gotBalanced = NewPlaneSet(w, h);
        PlaneSet plain = NewPlaneSet(w, h), lifted = NewPlaneSet(w, h);
        ASSERT_EQ(RunDemosaic(Context(r), balanced.view(), wantBalanced), Status::kOk);
        RefusingReporter counting(1 << 30), countingTwice(1 << 30);
        ASSERT_EQ(RunDemosaic({&r, &counting.reporter}, m.view(), plain), Status::kOk);
        ASSERT_EQ(RunDemosaic({&r, &countingTwice.reporter}, m.view(), gotBalanced, {.whiteBalance = &balances[k]}),
                  Status::kOk);
        ASSERT_EQ(RunDemosaic(Context(r), m.view(), lifted, {.pedestal = &pedestals[k]}), Status::kOk);
        DisableAvx2ForTesting(false);
        SetWorkerThreadCount(0);
        EXPECT_EQ(counting.calls.load(), (h + 1) / 2 + 1);
        EXPECT_EQ(countingTwice.calls.load(), 2 * counting.calls.load());
        for (int j = 0; j < 5; ++j)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              ASSERT_EQ(gotBalanced[j].row(y)[x], wantBalanced[j].row(y)[x])
                  << "plane " << j << " at " << x << "," << y << " of " << w << "x" << h << " on " << threads;
              ASSERT_EQ(lifted[j].row(y)[x], std::clamp(plain[j].row(y)[x] + pedestals[k][size_t(j)], 0, 32767))
                  << "plane " << j << " at " << x << "," << y << " of " << w << "x" << h << " on " << threads;
            }
      }
}

// The prefilter's mean green is 0 on the outermost rows and columns, and a zero radial table makes a zero
// map: both write those zeros into outputs that start with other samples (a new image is not cleared).
TEST(VqdStages, ZerosOfARuleAreWrittenNotInherited) {
  constexpr int kW = 9, kH = 7;
  constexpr int16_t kStale = 0x5a5a;
  const Registers r = DefaultRegisters(0);
  // Levels of one to three rows or columns are all frame, or nearly.
  for (const auto& [w, h] :
       {std::pair{kW, kH}, std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3}, std::pair{5, 1}, std::pair{1, 5}}) {
    PlaneSet in;
    for (int j = 0; j < 5; ++j)
      in[j] = Filled(w, h, [j](int x, int y) { return int16_t(1000 + 100 * j + 7 * x + 3 * y); });
    Image green = Constant(w, h, kStale);
    ASSERT_EQ(RunPrefilter(Context(r), ViewOf(in), green.view()), Status::kOk);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        const int32_t mean = (in[kG1].row(y)[x] + in[kG2].row(y)[x] + 1) >> 1;
        EXPECT_EQ(green.row(y)[x], frame ? 0 : mean) << x << "," << y << " of " << w << "x" << h;
      }
  }

  RadialMapRegister zero = r.mixRadial;
  zero.table.fill(0);
  Image map = Constant(kW, kH, kStale);
  ASSERT_EQ(RunRadialMap(Context(r), zero, RadialOutput::kTable, map.view()), Status::kOk);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) EXPECT_EQ(map.row(y)[x], 0) << x << "," << y;
}

}  // namespace
}  // namespace xel::vqd
