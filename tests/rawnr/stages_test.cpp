// The stages of the noise reduction, each on a small plane whose answer can be worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "circuit/raw_nr_step.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "rawnr/curve_index.h"
#include "rawnr/edge_directions.h"
#include "rawnr/level_stages.h"
#include "rawnr/upsample.h"

namespace xel::rawnr {
namespace {

Plane16 Filled(size_t w, size_t h, int16_t v) {
  Plane16 p = Plane16::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill_n(p.row(y), w, v);
  return p;
}

TEST(Halving, ConstantStaysAndEdgeRulesWeighTheirOwnWay) {
  Plane16 src = Filled(12, 10, 1000);
  Plane16 dst = Plane16::Create(6, 5);
  DownscalePlane2x(src, dst);
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 6; ++x) EXPECT_EQ(dst.row(y)[x], 1000) << x << "," << y;

  // A bright sample at (2, 3) reaches d(1, 1) and d(1, 2) by 2/16 and not d(1, 0); one at (2, 1)
  // does not reach column 0, whose right neighbour has weight 0.
  Plane16 spot = Filled(12, 10, 0);
  spot.row(2)[3] = 1600;
  DownscalePlane2x(spot, dst);
  EXPECT_EQ(dst.row(1)[1], 200);
  EXPECT_EQ(dst.row(1)[2], 200);
  EXPECT_EQ(dst.row(1)[0], 0);
  spot.row(2)[3] = 0;
  spot.row(2)[1] = 1600;
  DownscalePlane2x(spot, dst);
  EXPECT_EQ(dst.row(1)[0], 0);

  // Truncation toward zero: (4 x -2 + 12 x -1) / 16 = -1.
  Plane16 negative = Filled(12, 10, -1);
  negative.row(4)[4] = -2;
  DownscalePlane2x(negative, dst);
  EXPECT_EQ(dst.row(2)[2], -1);
}

TEST(Halving, OneRowUsesTheFirstRowRule) {
  Plane16 src = Filled(4, 2, 0);
  src.row(1)[2] = 160;  // weight 2 in row 0's rule, 3 in its column-0 rule for (1, 0)
  Plane16 dst = Filled(2, 1, 7);
  DownscalePlane2x(src, dst);
  EXPECT_EQ(dst.row(0)[1], 20);
  EXPECT_EQ(dst.row(0)[0], 0);
}

// The halving runs eight columns at a time from paired 32-bit loads: compare it with the weights worked
// out one sample at a time, on widths that end in a partial vector, a source one column wider than
// twice the result, and samples over the whole 16-bit range (the sign of each half matters).
TEST(Halving, LanesAgreeWithTheWeightsWorkedOutPerSample) {
  std::mt19937 random(31);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (const bool avx2 : {false, true}) {
    DisableAvx2ForTesting(!avx2);
    for (const int w : {1, 2, 8, 9, 17, 30}) {
      for (const int extra : {0, 1}) {
        const int h = 5;
        Plane16 src = Plane16::Create(2 * w + extra, 2 * h + extra);
        for (int y = 0; y < 2 * h + extra; ++y)
          for (int x = 0; x < 2 * w + extra; ++x) src.row(y)[x] = static_cast<int16_t>(sample(random));
        Plane16 dst = Filled(w, h, 0);
        DownscalePlane2x(src, dst);
        // s(x, y) with row -1 read as row 0: the first row's rule.
        auto s = [&](int x, int y) { return int32_t{src.row(std::max(y, 0))[x]}; };
        for (int y = 0; y < h; ++y) {
          for (int x = 1; x < w; ++x) {
            const int c = 2 * x, r = 2 * y;
            int32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * s(c + dx, r + dy);
            ASSERT_EQ(dst.row(y)[x], sum / 16) << "avx2 " << avx2 << ", width " << w << " at " << x << "," << y;
          }
        }
      }
    }
  }
  DisableAvx2ForTesting(false);
}

TEST(Smoothing, BinomialWeightsTruncateTwiceAndEdgesAreCopied) {
  Plane16 src = Filled(7, 7, 0);
  src.row(3)[3] = 16;
  Plane16 dst = Filled(7, 7, 99);
  SmoothPlane3x3(src, dst, CancelWord());
  EXPECT_EQ(dst.row(3)[3], 4);
  EXPECT_EQ(dst.row(2)[3], 2);
  EXPECT_EQ(dst.row(3)[4], 2);
  EXPECT_EQ(dst.row(2)[2], 1);
  src.row(3)[3] = 1;
  SmoothPlane3x3(src, dst, CancelWord());
  EXPECT_EQ(dst.row(3)[3], 1);
  EXPECT_EQ(dst.row(3)[4], 0);
  EXPECT_EQ(dst.row(2)[3], 0);
  src.row(0)[3] = 55;
  src.row(3)[0] = 66;
  SmoothPlane3x3(src, dst, CancelWord());
  EXPECT_EQ(dst.row(0)[3], 55);
  EXPECT_EQ(dst.row(3)[0], 66);
}

// The two passes worked out one sample at a time, on samples over the whole 16-bit range (negative sums
// truncate toward zero), on widths and heights of one and two and on widths that end in a partial vector,
// with and without AVX2; the outer rows and columns are the source's.
TEST(Smoothing, AgreesWithTheTwoPassesWorkedOutPerSample) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (const bool avx2 : {false, true}) {
    DisableAvx2ForTesting(!avx2);
    for (const int w : {1, 2, 3, 9, 17, 34})
      for (const int h : {1, 2, 3, 4, 7}) {
        Plane16 src = Plane16::Create(w, h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) src.row(y)[x] = static_cast<int16_t>(sample(random));
        Plane16 dst = Filled(w, h, 12345);
        SmoothPlane3x3(src, dst, CancelWord());
        const auto s = [&](int x, int y) { return int32_t{src.row(y)[x]}; };
        const auto vertical = [&](int x, int y) { return (s(x, y - 1) + 2 * s(x, y) + s(x, y + 1) + 2) / 4; };
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
            const int32_t want =
                border ? s(x, y) : (vertical(x - 1, y) + 2 * vertical(x, y) + vertical(x + 1, y) + 2) / 4;
            ASSERT_EQ(dst.row(y)[x], static_cast<int16_t>(want))
                << "avx2 " << avx2 << ", " << w << " x " << h << " at " << x << "," << y;
          }
      }
  }
  DisableAvx2ForTesting(false);
}

TEST(GradientMap, ConstantIsZeroAndAVerticalEdgeIsNegative) {
  const size_t w = 16, h = 12;
  Plane16 p[4] = {Filled(w, h, 500), Filled(w, h, 500), Filled(w, h, 500), Filled(w, h, 500)};
  Plane16 map = Filled(w, h, 0);
  ASSERT_TRUE(BuildGradientDirectionMap({p[0], p[1], p[2], p[3]}, map, CancelWord()));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) EXPECT_EQ(map.row(y)[x], 0);
  for (auto& q : p)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 8; x < w; ++x) q.row(y)[x] = 1500;
  ASSERT_TRUE(BuildGradientDirectionMap({p[0], p[1], p[2], p[3]}, map, CancelWord()));
  EXPECT_LT(map.row(4)[7], 0);
  EXPECT_LT(map.row(4)[8], 0);
  EXPECT_EQ(map.row(4)[0], 0);
  EXPECT_EQ(map.row(4)[w - 1], 0);
}

// The map runs eight columns at a time from an even one, each lane taking its kind of site. A crop that
// starts on an even column and leaves one or two inner columns works them out one at a time: every
// column of a plane of odd and of even width must equal its crop's, on samples of any 16-bit value
// (the caps at 32767 and the 16-bit result are reached).
TEST(GradientMap, LanesAgreeWithEachColumnAlone) {
  std::mt19937 random(41);
  std::uniform_int_distribution<int> any(-32768, 32767), near(500, 700);
  for (const int w : {29, 30}) {
    const int h = 10;
    Plane16 p[4] = {Plane16::Create(w, h), Plane16::Create(w, h), Plane16::Create(w, h), Plane16::Create(w, h)};
    for (Plane16& q : p)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) q.row(y)[x] = static_cast<int16_t>(y < 5 ? near(random) : any(random));
    Plane16 wide = Filled(w, h, 1);
    ASSERT_TRUE(BuildGradientDirectionMap({p[0], p[1], p[2], p[3]}, wide, CancelWord()));
    for (int x = 2; x < w - 2; ++x) {
      const int x0 = (x - 2) & ~1, cropW = x + 3 - x0;
      const auto crop = [&](const Plane16& q) { return q.view().crop(x0, 0, cropW, h); };
      Plane16 alone = Filled(cropW, h, 1);
      ASSERT_TRUE(BuildGradientDirectionMap({crop(p[0]), crop(p[1]), crop(p[2]), crop(p[3])}, alone, CancelWord()));
      for (int y = 2; y < h - 2; ++y) ASSERT_EQ(wide.row(y)[x], alone.row(y)[x - x0]) << w << " at " << x << "," << y;
    }
  }
}

TEST(ColourDifferences, EqualGreensBlendToTheAverageAndDirectionPicksThePair) {
  const size_t w = 4, h = 2;
  Plane16 r = Filled(w, h, 900), g = Filled(w, h, 600), b = Filled(w, h, 300);
  Plane16 green = Plane16::Create(w, h), a = Plane16::Create(w, h), bd = Plane16::Create(w, h);
  ASSERT_TRUE(ColorDiffBlended({r, g, g, b}, green, a, bd, CancelWord()));
  EXPECT_EQ(green.row(1)[2], 600);
  EXPECT_EQ(a.row(1)[2], 300);
  EXPECT_EQ(bd.row(1)[2], -300);

  // G1 = 500, G2 = 700, average 600: the directional pair wins only when strictly nearer.
  Plane16 g1 = Filled(w, h, 500), g2 = Filled(w, h, 700), avg = Filled(w, h, 600);
  Plane16 rr = Filled(w, h, 520), bb = Filled(w, h, 690);
  Plane16 dir = Filled(w, h, -5);  // vertical: R - G1, B - G2
  ASSERT_TRUE(ColorDiffByDirection({rr, g1, g2, bb}, avg, dir, a, bd, CancelWord()));
  EXPECT_EQ(a.row(0)[0], 20);
  EXPECT_EQ(bd.row(0)[0], -10);
  dir = Filled(w, h, 0);  // R - G2, B - G1 is worse than the average: each colour takes its nearer green
  ASSERT_TRUE(ColorDiffByDirection({rr, g1, g2, bb}, avg, dir, a, bd, CancelWord()));
  EXPECT_EQ(a.row(0)[0], 20);
  EXPECT_EQ(bd.row(0)[0], -10);
}

// Ties of the nearer green, on a width of eight lanes and one column alone. R 100 lies 10 from G1 (90) and
// -11 from G2 (111), equal in one's-complement magnitude: G2 wins, and R - G2 beats R - E = 11. B 89 lies -1
// from G1 and 0 from E = 89, magnitudes 0 and 0: E wins. The vertical pair (10, -22) is no nearer than E.
TEST(ColourDifferences, NearerGreenTiesTakeG2AndThenTheAverage) {
  const size_t w = 9, h = 1;
  Plane16 r = Filled(w, h, 100), g1 = Filled(w, h, 90), g2 = Filled(w, h, 111), b = Filled(w, h, 89);
  Plane16 e = Filled(w, h, 89), dir = Filled(w, h, -1), outR = Filled(w, h, 0), outB = Filled(w, h, 7);
  ASSERT_TRUE(ColorDiffByDirection({r, g1, g2, b}, e, dir, outR, outB, CancelWord()));
  for (size_t x = 0; x < w; ++x) {
    EXPECT_EQ(outR.row(0)[x], -11) << x;
    EXPECT_EQ(outB.row(0)[x], 0) << x;
  }
}

TEST(Curves, LuminanceDividesChromaShiftsEdgeKeepsNegatives) {
  const int32_t slope[5] = {-1, 0, 0, 0, 0};
  const int32_t base[5] = {10, 20, 30, 40, 3000};
  const Curve luma = BuildLumaNoiseTable(slope, base, 512);
  const Curve chroma = BuildChromaNoiseTable(base, slope);
  EXPECT_EQ(luma[1], 10);   // -1 / 16 truncates to 0
  EXPECT_EQ(chroma[1], 9);  // -1 >> 4 is -1
  EXPECT_EQ(luma[64], 20);
  EXPECT_EQ(luma[600], 2047);  // clamped
  const int32_t negative[5] = {-50, -50, -50, -50, -50};
  const int32_t flat[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(BuildEdgeNoiseTable(flat, negative, 512)[5], -50);
  EXPECT_EQ(BuildLumaNoiseTable(flat, negative, 512)[5], 0);
  EXPECT_EQ(BuildLumaNoiseTableShifted(flat, base, 1024, 0)[0], 10 * 1024 >> 12);
}

// Any exact median gives these samples: compare with a plain sort of each window, on widths that end a
// vector of columns early or late and one that spans several column chunks, with and without AVX2.
TEST(Median, BothWindowsAgreeWithSortingAndOrderSigned) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{5, 5}, {6, 7}, {21, 6}, {37, 11}, {1100, 6}};
  std::mt19937 random(5);
  std::uniform_int_distribution<int> value(-32768, 32767), small(-3, 3);
  for (bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Size& size : sizes) {
      const int w = size.w, h = size.h;
      for (bool three : {true, false}) {
        for (int round = 0; round < 2; ++round) {
          Plane16 src = Plane16::Create(w, h);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              src.row(y)[x] = static_cast<int16_t>(round == 0 ? value(random) : small(random));
          Plane16 dst = Filled(w, h, 12345);
          ASSERT_TRUE(MedianFilterPlane(src, dst, three, CancelWord()));
          const int r = three ? 1 : 2;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              if (y < r || y >= h - r || x < r || x >= w - r) {
                ASSERT_EQ(dst.row(y)[x], 12345);
                continue;
              }
              std::vector<int16_t> window;
              for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) window.push_back(src.row(y + dy)[x + dx]);
              std::sort(window.begin(), window.end());
              ASSERT_EQ(dst.row(y)[x], window[window.size() / 2])
                  << three << " " << w << " wide, at " << x << "," << y << " avx2 " << avx2;
            }
        }
      }
    }
  }
  DisableAvx2ForTesting(false);
}

// In place, two planes at once, the median is the plain one into a second plane with the border kept: on
// heights below the window, of one strip and of several with a short last one (one row, fewer than the
// window reaches, and more), and of several strips a thread, on widths at and below the window's, on one,
// three and eight threads, with and without AVX2.
TEST(Median, InPlaceIsThePlainFormWithItsBorder) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{5, 3}, {4, 40}, {6, 7}, {9, 27}, {37, 40}, {61, 142}, {23, 701}};
  std::mt19937 random(9);
  std::uniform_int_distribution<int> value(-32768, 32767);
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  for (bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Size& size : sizes)
      for (bool three : {true, false})
        for (uint32_t threads : {1u, 3u, 8u}) {
          SetWorkerThreadCount(threads);
          const int w = size.w, h = size.h, r = three ? 1 : 2;
          Plane16 in[2] = {Plane16::Create(w, h), Plane16::Create(w, h)};
          for (Plane16& p : in)
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) p.row(y)[x] = static_cast<int16_t>(value(random));
          Plane16 planes[2] = {Plane16::Create(w, h), Plane16::Create(w, h)};
          for (int i = 0; i < 2; ++i) CopyPlaneInBands<int16_t>(in[i], planes[i]);
          const View16 views[2] = {planes[0], planes[1]};
          ASSERT_TRUE(MedianFilterInPlace(views, three, CancelWord()));
          for (int i = 0; i < 2; ++i) {
            Plane16 want = Plane16::Create(w, h);
            CopyPlaneInBands<int16_t>(in[i], want);
            ASSERT_TRUE(MedianFilterPlane(in[i], want, three, CancelWord()));
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                const bool border = y < r || y >= h - r || x < r || x >= w - r;
                ASSERT_EQ(planes[i].row(y)[x], border ? in[i].row(y)[x] : want.row(y)[x])
                    << w << " x " << h << (three ? " 3 x 3" : " 5 x 5") << ", plane " << i << ", " << threads
                    << " threads, avx2 " << avx2 << ", at " << x << "," << y;
              }
          }
        }
  }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(oldCount);
}

// A record whose thresholds are flat: luma threshold lumaGain / 2, chroma thresholds chromaGain / 2.
CnrRecord FlatSigmaRecord(int32_t lumaGain, int32_t chromaGain, uint32_t radius) {
  CnrRecord rec{};
  std::fill_n(rec.guideCurve.knee, 5, 2048);  // limited to 2047
  std::fill_n(rec.colourCurve.knee, 5, 2048);
  rec.horizontalRadius = rec.verticalRadius = static_cast<int32_t>(radius);
  for (int32_t* strength : {rec.horizontalStrength, rec.verticalStrength}) {
    strength[0] = strength[2] = chromaGain;
    strength[1] = lumaGain;
  }
  rec.horizontalRawCentre = rec.verticalRawCentre = 1;
  return rec;
}

// The row pass works on eight columns at a time; a plane one column wide runs every sample alone. So a
// row filtered by the row pass must equal the same samples stood up as a column and filtered by the
// column pass, the other pass off (no thresholds and no count for the rejected: the site stays). The
// variants cover the rejected count, the raw centre, thresholds that follow the green level through
// sloped curves with weights, and the radial form (a flat gain table keeps it the same when turned).
TEST(ChromaSigma, RowPassInLanesAgreesWithColumnPassSampleBySample) {
  std::mt19937 random(21);
  std::uniform_int_distribution<int> level(900, 1300), difference(-200, 200), weight(0, 40);
  RadialGainTable table{};
  table.frameWidth = table.frameHeight = 400;
  std::fill_n(table.gain, 34, 700);
  for (const int w : {7, 37, 203}) {
    for (int variant = 0; variant < 16; ++variant) {
      CnrRecord across = FlatSigmaRecord(500, 400, 3);
      across.horizontalRawCentre = across.verticalRawCentre = (variant >> 1) & 1;
      const bool sloped = (variant & 4) != 0, radial = (variant & 8) != 0;
      if (sloped) {
        for (nrparams::KneeCurve* curve : {&across.guideCurve, &across.colourCurve}) {
          std::copy_n(std::array<int32_t, 5>{0, 0, 900, 1000, 1100}.data(), 5, curve->knee);
          std::copy_n(std::array<int32_t, 5>{0, 0, 6, 9, -40}.data(), 5, curve->slope);
        }
        across.guideCurveOffset = 60;
        across.colourCurveOffset = -70;
        across.colourCurveIndexShift = 1;
      }
      CnrRecord down = across;
      across.horizontalReplaceRejected = down.verticalReplaceRejected = variant & 1;
      std::fill_n(across.verticalStrength, 3, 0);
      std::fill_n(down.horizontalStrength, 3, 0);
      Plane16 planes[5], turned[5];  // guide, the differences, the two weights
      for (int p = 0; p < 5; ++p) planes[p] = Plane16::Create(w, 1), turned[p] = Plane16::Create(1, w);
      for (int x = 0; x < w; ++x) {
        const int values[5] = {level(random), difference(random), difference(random), weight(random), weight(random)};
        for (int p = 0; p < 5; ++p) planes[p].row(0)[x] = turned[p].row(x)[0] = static_cast<int16_t>(values[p]);
      }
      ChromaPlanes row{planes[0], planes[1], planes[2]}, column{turned[0], turned[1], turned[2]};
      if (sloped) {
        row.weightLuma = planes[3], row.weightChroma = planes[4];
        column.weightLuma = turned[3], column.weightChroma = turned[4];
      }
      const RadialGain gain = radial ? MakeRadialGain(&table, 1) : RadialGain{};
      const std::vector<int16_t> original(planes[1].row(0), planes[1].row(0) + w);
      ASSERT_TRUE(ReduceChromaNoise(across, row, gain, CancelWord()));
      ASSERT_TRUE(ReduceChromaNoise(down, column, gain, CancelWord()));
      int changed = 0;
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(planes[1].row(0)[x], turned[1].row(x)[0]) << w << " wide, variant " << variant << ", at " << x;
        ASSERT_EQ(planes[2].row(0)[x], turned[2].row(x)[0]) << w << " wide, variant " << variant << ", at " << x;
        changed += planes[1].row(0)[x] != original[x];
      }
      EXPECT_GT(changed, 0) << "the filter must act for the comparison to mean anything: " << w << " wide, variant "
                            << variant;
    }
  }
}

// The neighbour test at the ends of the sample range and of the threshold's, worked by hand: a column
// pass of radius 1 over three rows, the site in the middle and its own samples as references, the guide
// and B - G flat so that only the R - G test decides. A neighbour passes while its one's complement
// distance d (q - r above the reference, r - q - 1 below it) is under the threshold. Every column holds
// the same case, so the sixteen-column form and the last columns both meet it.
TEST(ChromaSigma, NeighbourTestAtTheEndsOfTheRange) {
  struct Case {
    int32_t gain;  // R - G gain of the column pass on a flat curve of 2047: (2047 x gain) >> 12
    int16_t top, site, bottom;
    int16_t want;
  };
  const Case cases[] = {
      // Threshold 65533, the largest: d = 65532 passes, d = 65533 does not.
      {140000, -32766, 32767, -32767, (32767 - 32766) >> 1},
      {140000, 32764, -32768, 32765, (-32768 + 32764) >> 1},
      {140000, 0, 32767, -32768, (32767 + 0) >> 1},
      // Neighbours at either end of the range, within the threshold: both pass.
      {140000, 32767, 32760, 32767, (32760 + 2 * 32767) * 341 >> 10},
      {140000, -32768, -32760, -32768, (-32760 - 2 * 32768) * 341 >> 10},
      // Threshold 1: the sample one below the reference passes (d = 0), the one above does not (d = 1).
      {3, 29999, 30000, 30001, (30000 + 29999) >> 1},
      // Threshold 0: nothing passes, not even a neighbour equal to the reference at the bottom of the
      // range; the site keeps its value, limited to -32767.
      {1, -32768, -32768, -32768, -32767},
      {1, 5, 5, 5, 5},
  };
  constexpr int w = 19, h = 3;
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Case& c : cases) {
      CnrRecord rec{};
      std::fill_n(rec.guideCurve.knee, 5, 2047);
      std::fill_n(rec.colourCurve.knee, 5, 2047);
      rec.verticalRadius = 1, rec.verticalRawCentre = 1;
      rec.verticalStrength[0] = c.gain;
      rec.verticalStrength[1] = rec.verticalStrength[2] = 140000;
      Plane16 guide = Filled(w, h, 0), rg = Filled(w, h, 0), bg = Filled(w, h, 0);
      for (int x = 0; x < w; ++x) rg.row(0)[x] = c.top, rg.row(1)[x] = c.site, rg.row(2)[x] = c.bottom;
      ASSERT_TRUE(ReduceChromaNoise(rec, {guide, rg, bg}, {}, CancelWord()));
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(rg.row(1)[x], c.want) << "gain " << c.gain << ", samples " << c.top << " " << c.site << " "
                                        << c.bottom << ", avx2 " << avx2 << ", column " << x;
    }
  }
  DisableAvx2ForTesting(false);
}

// A site whose threshold is 0 in one of the three tests accepts no neighbour, even one equal to its
// reference, while the other sites of its row accept theirs: a column pass of radius 1 over three rows, the
// references the sites' own samples, the row pass off. The guide is 1000 but in one column, where 0 takes
// the curves' first entry: there the curve that the case lowers gives 1, whose gain of 2048 halves it to 0
// (the other thresholds stay 1 or more), and the column's equal samples keep the site's R - G of 5. The
// other columns' thresholds are 1023 or more: their R - G of 10, 20, 30 pass, (60 x 341) >> 10 = 19. The
// column lies at the start of the sixteen-column form, inside it and among the last columns.
TEST(ChromaSigma, ASiteWithAThresholdOf0AcceptsNothingAmongSitesThatAccept) {
  enum class Zero { kLuma, kRg, kBg };
  constexpr int w = 37, h = 3;
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Zero zero : {Zero::kLuma, Zero::kRg, Zero::kBg})
      for (const int column : {0, 20, 35}) {
        CnrRecord rec{};
        std::fill_n(rec.guideCurve.knee, 5, 2047);
        std::fill_n(rec.colourCurve.knee, 5, 2047);
        (zero == Zero::kLuma ? rec.guideCurve : rec.colourCurve).knee[0] = 1;
        rec.verticalRadius = 1, rec.verticalRawCentre = 1;
        std::fill_n(rec.verticalStrength, 3, 4096);  // thresholds equal to the curve
        const int halved = zero == Zero::kRg ? 0 : zero == Zero::kLuma ? 1 : 2;
        rec.verticalStrength[halved] = 2048;
        Plane16 guide = Filled(w, h, 1000), rg = Filled(w, h, 0), bg = Filled(w, h, 7);
        for (int x = 0; x < w; ++x) rg.row(0)[x] = 10, rg.row(1)[x] = 20, rg.row(2)[x] = 30;
        for (int y = 0; y < h; ++y) guide.row(y)[column] = 0, rg.row(y)[column] = 5;
        ASSERT_TRUE(ReduceChromaNoise(rec, {guide, rg, bg}, {}, CancelWord()));
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(rg.row(1)[x], x == column ? 5 : 19) << "zero in test " << static_cast<int>(zero) << ", site at "
                                                        << column << ", avx2 " << avx2 << ", column " << x;
      }
  }
  DisableAvx2ForTesting(false);
}

// A parameter module may give any window radius. Past what the filter takes the call is refused with 96
// before anything reaches the image, at whichever level the record comes, unless the record switches the
// filter off (all six gains 0): the filter then reads no radius and the level goes on.
TEST(ChromaSigma, RadiiBeyondTheLimitAreRefused) {
  struct Wide {
    uint32_t level;  // 0: none
    bool vertical;
    bool filterOff = false;
  };
  static Wide wide;
  const ChromaParamsSource wideAtOneLevel = [](CnrRecord* record, uint32_t level, const ChromaRequest&) {
    *record = CnrRecord{};
    record->verticalStrength[1] = 100, record->verticalRadius = 2, record->horizontalRadius = 3;
    if (level != wide.level) return;
    if (wide.filterOff) record->verticalStrength[1] = 0;
    if (wide.vertical)
      record->verticalRadius = -1;  // 2^32 - 1 as the unsigned word
    else
      record->horizontalRadius = static_cast<int32_t>(kMostChromaRadius + 1);
  };
  const size_t w = 64, h = 48;
  Plane16 p[4] = {Filled(w, h, 3000), Filled(w, h, 2500), Filled(w, h, 2500), Filled(w, h, 1800)};
  const BayerPlanes planes{p[0], p[1], p[2], p[3]};
  NoiseReductionParams params;
  params.setupLevel = 512;
  params.chromaParams = wideAtOneLevel;
  for (const Wide c : {Wide{0, false}, Wide{16, false}, Wide{4, false}, Wide{1, false}, Wide{8, true},
                       Wide{16, true, true}, Wide{1, false, true}}) {
    wide = c;
    RgbImageBuffer out{};
    const Status status = ReduceRawNoise(params, planes, planes, &out, nullptr, CancelWord());
    if (c.level == 0 || c.filterOff) {
      EXPECT_EQ(status, Status::kOk) << "level " << c.level;
      EXPECT_NE(out.pixels, nullptr) << "level " << c.level;
    } else {
      EXPECT_EQ(status, Status::kInvalidArgument) << "level " << c.level;
      EXPECT_EQ(out.pixels, nullptr) << "level " << c.level;
    }
    std::free(out.block);
  }
}

TEST(ChromaSigma, SmoothsFlatNoiseAndKeepsGuideEdges) {
  const int w = 40, h = 30;
  std::mt19937 random(9);
  std::uniform_int_distribution<int> noise(-20, 20);
  Plane16 guide = Filled(w, h, 1000), rg = Plane16::Create(w, h), bg = Plane16::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rg.row(y)[x] = int16_t(50 + noise(random)), bg.row(y)[x] = int16_t(-30 + noise(random));
  auto deviation = [&](const Plane16& p) {
    double sum = 0, squares = 0, n = 0;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) sum += p.row(y)[x], squares += double(p.row(y)[x]) * p.row(y)[x], n += 1;
    return std::sqrt(squares / n - (sum / n) * (sum / n));
  };
  const double before = deviation(rg);
  ASSERT_TRUE(ReduceChromaNoise(FlatSigmaRecord(4000, 4000, 2), {guide, rg, bg}, {}, CancelWord()));
  EXPECT_LT(deviation(rg), 0.4 * before);

  // A step in the guide: neither side takes the other's colour.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guide.row(y)[x] = int16_t(x < 20 ? 1000 : 1500);
      rg.row(y)[x] = int16_t(x < 20 ? 100 : -100);
      bg.row(y)[x] = 0;
    }
  ASSERT_TRUE(ReduceChromaNoise(FlatSigmaRecord(400, 4000, 2), {guide, rg, bg}, {}, CancelWord()));
  // The column pass averages five equal samples (500 x 205 >> 10), the row pass the site and the two
  // neighbours on its own side (by the reciprocal 341); the shifts round toward minus infinity.
  const int left = 500 * 205 >> 10, right = -500 * 205 >> 10;
  EXPECT_EQ(rg.row(10)[19], 3 * left * 341 >> 10);
  EXPECT_EQ(rg.row(10)[20], 3 * right * 341 >> 10);
  EXPECT_EQ(right, -101);
  // Counting rejected neighbours as the site's own value keeps the divisor of the whole window.
  CnrRecord counted = FlatSigmaRecord(400, 4000, 2);
  counted.horizontalReplaceRejected = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rg.row(y)[x] = int16_t(x < 20 ? 100 : -100);
  ASSERT_TRUE(ReduceChromaNoise(counted, {guide, rg, bg}, {}, CancelWord()));
  EXPECT_EQ(rg.row(10)[19], 500 * 205 >> 10);
  // All gains 0: nothing to do.
  Plane16 untouched = Filled(w, h, 77);
  ASSERT_TRUE(ReduceChromaNoise(CnrRecord{}, {guide, untouched, untouched}, {}, CancelWord()));
  EXPECT_EQ(untouched.row(5)[5], 77);
}

TEST(WeightMapsE, RampsMeetAtHalfAndAStrongColourDropsTheWeight) {
  nrparams::ExtSetE e{};
  e.strength[0] = e.strength[1] = 32;
  const int w = 4, h = 2;
  Plane16 zero = Filled(w, h, 0), w1 = Filled(w, h, -1), w2 = Filled(w, h, -1);
  ASSERT_TRUE(BuildChromaWeightMapsE(e, {zero, zero, zero, zero}, w1, w2, CancelWord()));
  EXPECT_EQ(w1.row(1)[3], 32);  // every ramp at 32: (32 x 32) >> 5 = 32
  EXPECT_EQ(w2.row(1)[3], 32);
  // A red difference far above its positive threshold: that ramp is 0, and so are both weights.
  Plane16 red = Filled(w, h, 200);
  ASSERT_TRUE(BuildChromaWeightMapsE(e, {red, zero, zero, zero}, w1, w2, CancelWord()));
  EXPECT_EQ(w1.row(0)[0], 0);
  EXPECT_EQ(w2.row(0)[0], 0);
  e.mode = 1;  // the two differences swap and the weights invert
  ASSERT_TRUE(BuildChromaWeightMapsE(e, {red, zero, zero, zero}, w1, w2, CancelWord()));
  EXPECT_EQ(w1.row(0)[0], 63);
  // The negative side complements: -10 against a threshold 5 is an excess of 4, which code 2 (slope 1)
  // takes to 28; the weight is 28 x 32 >> 5.
  e = {};
  e.strength[0] = e.strength[1] = 32;
  e.invertedRamp[0] = 5;
  e.invertedRamp[2] = 2;
  Plane16 minusTen = Filled(w, h, -10);
  ASSERT_TRUE(BuildChromaWeightMapsE(e, {minusTen, zero, zero, zero}, w1, w2, CancelWord()));
  EXPECT_EQ(w1.row(0)[0], 28);
}

// The directional differences run eight columns at a time; each column of a plane must equal the same
// column taken alone (one sample at a time), on levels near one another (every choice is taken) and on
// samples of any 16-bit value (the differences wrap as the 16-bit result keeps them), written beside the
// inputs and over them.
TEST(ColourDifferences, LanesAgreeWithEachColumnAlone) {
  const int w = 37, h = 6;
  std::mt19937 random(37);
  std::uniform_int_distribution<int> near(900, 1000), any(-32768, 32767), direction(-2, 1);
  Plane16 in[4] = {Plane16::Create(w, h), Plane16::Create(w, h), Plane16::Create(w, h), Plane16::Create(w, h)};
  Plane16 avg = Plane16::Create(w, h), map = Plane16::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (Plane16& p : in) p.row(y)[x] = static_cast<int16_t>(y < 3 ? near(random) : any(random));
      avg.row(y)[x] = static_cast<int16_t>(y < 3 ? near(random) : any(random));
      map.row(y)[x] = static_cast<int16_t>(direction(random));
    }
  const ConstBayerPlanes planes{in[0], in[1], in[2], in[3]};
  Plane16 wideR = Filled(w, h, 0), wideB = Filled(w, h, 0), aloneR = Filled(1, h, 0), aloneB = Filled(1, h, 0);
  ASSERT_TRUE(ColorDiffByDirection(planes, avg, map, wideR, wideB, CancelWord()));
  for (int x = 0; x < w; ++x) {
    const auto column = [&](const Plane16& p) { return p.view().crop(x, 0, 1, h); };
    ASSERT_TRUE(ColorDiffByDirection({column(in[0]), column(in[1]), column(in[2]), column(in[3])}, column(avg),
                                     column(map), aloneR, aloneB, CancelWord()));
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(wideR.row(y)[x], aloneR.row(y)[0]) << x << "," << y;
      ASSERT_EQ(wideB.row(y)[x], aloneB.row(y)[0]) << x << "," << y;
    }
  }
  ASSERT_TRUE(ColorDiffByDirection(planes, avg, map, in[0], in[3], CancelWord()));  // over R and B
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(in[0].row(y)[x], wideR.row(y)[x]) << x << "," << y;
      ASSERT_EQ(in[3].row(y)[x], wideB.row(y)[x]) << x << "," << y;
    }
}

// What the steered and the smoothed differences write: the two differences, the green average and the mask.
struct DifferenceOutputs {
  const Plane16 &r, &b, &average;
  const Mask8& mask;
};
std::string RunName(size_t w, size_t h, uint32_t threads, bool avx2Off) {
  return std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(threads) + " threads" +
         (avx2Off ? ", no AVX2" : "");
}
// Every sample of `got` as in `want`; the first that parts is named with its run.
void ExpectSameOutputs(const DifferenceOutputs& got, const DifferenceOutputs& want, const std::string& run) {
  for (size_t y = 0; y < want.r.height(); ++y)
    for (size_t x = 0; x < want.r.width(); ++x) {
      const auto where = [&] { return testing::Message() << run << " at " << x << "," << y; };
      ASSERT_EQ(got.r.row(y)[x], want.r.row(y)[x]) << where();
      ASSERT_EQ(got.b.row(y)[x], want.b.row(y)[x]) << where();
      ASSERT_EQ(got.average.row(y)[x], want.average.row(y)[x]) << where();
      ASSERT_EQ(got.mask.row(y)[x], want.mask.row(y)[x]) << where();
    }
}

// The steered differences work out the direction map, the green average and the green mask a row pair at
// a time: each must be what the whole-plane passes make, on odd sizes and cut into runs of several threads,
// with and without AVX2, and every sample of the mask written.
TEST(ColourDifferences, SteeringByRowPairsAgreesWithTheWholeMap) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> sample(-2000, 4000);
  const auto noise = [&](size_t w, size_t h) {
    Plane16 p = Plane16::Create(w, h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) p.row(y)[x] = int16_t(sample(random));
    return p;
  };
  CnrRecord rec{};
  rec.greenSplitCountLimit = 6;
  rec.greenSplitLevelLimit = 1500;
  rec.greenSplitCurveGain = 128;
  rec.greenSplitCurve.slope[0] = 2;
  constexpr uint8_t kUntouched = 9;
  int marked = 0;
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  struct Size {
    size_t w, h;
  };
  for (const Size size :
       {Size{263, 251}, Size{300, 260}, Size{7, 9}, Size{9, 4}, Size{5, 3}, Size{2, 3}, Size{1, 5}, Size{1, 1}}) {
    const size_t w = size.w, h = size.h;
    Plane16 steer[4] = {noise(w, h), noise(w, h), noise(w, h), noise(w, h)};
    Plane16 in[4] = {noise(w, h), noise(w, h), noise(w, h), noise(w, h)};
    Plane16 avg = Plane16::Create(w, h);
    AveragePlanes(steer[1], steer[2], avg, CancelWord());
    const ConstBayerPlanes steering{steer[0], steer[1], steer[2], steer[3]};
    Plane16 map = Filled(w, h, 0), wantR = Plane16::Create(w, h), wantB = Plane16::Create(w, h);
    ASSERT_TRUE(BuildGradientDirectionMap(steering, map, CancelWord()));
    ASSERT_TRUE(ColorDiffByDirection({in[0], in[1], in[2], in[3]}, avg, map, wantR, wantB, CancelWord()));
    Mask8 wantMask = Mask8::Zeroed(w, h);
    ASSERT_TRUE(BuildGreenDifferenceMask(rec, steer[1], steer[2], wantMask, CancelWord()));
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) marked += wantMask.row(y)[x];
    for (uint32_t threads : {1u, 4u})
      for (const bool avx2Off : {false, true}) {
        SetWorkerThreadCount(threads);
        DisableAvx2ForTesting(avx2Off);
        Plane16 r = Plane16::Create(w, h), b = Plane16::Create(w, h);
        CopyPlaneInBands<int16_t>(in[0], r);
        CopyPlaneInBands<int16_t>(in[3], b);
        Plane16 average = Filled(w, h, 77);
        Mask8 mask = Mask8::Create(w, h);
        for (size_t y = 0; y < h; ++y) std::fill_n(mask.row(y), w, kUntouched);
        ASSERT_TRUE(ColorDiffAlongGradients({r, in[1], in[2], b}, steering, {r, b, average, mask, &rec}, CancelWord()));
        ASSERT_NO_FATAL_FAILURE(
            ExpectSameOutputs({r, b, average, mask}, {wantR, wantB, avg, wantMask}, RunName(w, h, threads, avx2Off)));
      }
  }
  SetWorkerThreadCount(oldCount);
  DisableAvx2ForTesting(false);
  // Of some 144,000 sites, the mask marks a good share.
  EXPECT_GT(marked, 20000);
}

TEST(GreenMask, MarksSitesSurroundedByOpposedGreenSteps) {
  const int w = 7, h = 6;
  Plane16 g1 = Plane16::Create(w, h), g2 = Plane16::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g1.row(y)[x] = int16_t(1000 + 50 * x), g2.row(y)[x] = int16_t(1000 - 50 * x);
  CnrRecord rec{};
  std::fill_n(rec.greenSplitCurve.knee, 5, 20);
  rec.greenSplitCurveGain = 128;
  rec.greenSplitCountLimit = 5;
  rec.greenSplitLevelLimit = 500;
  Mask8 mask = Mask8::Zeroed(w, h);
  ASSERT_TRUE(BuildGreenDifferenceMask(rec, g1, g2, mask, CancelWord()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inner = y >= 1 && y <= 4 && x >= 1 && x <= 4;
      const bool edge = (y == 2 || y == 3) && x == 5;
      EXPECT_EQ(mask.row(y)[x], inner || edge ? 1 : 0) << x << "," << y;
    }
}

// The mask worked out site by site: each site's flag from the greens' steps against the threshold of its
// level, t = threshold(clamp((G1 + G2) / 2, 0, 16383)), and u = -t - 1; then the flags of its 3 x 3 block
// against the count limit and its level against the level limit. The first and last rows and columns stay 0.
template <class Threshold>
std::vector<uint8_t> GreenMaskWorkedOut(const Plane16& g1, const Plane16& g2, const CnrRecord& rec,
                                        Threshold&& threshold) {
  const int w = static_cast<int>(g1.width()), h = static_cast<int>(g1.height());
  std::vector<uint8_t> flags(size_t{g1.width()} * h, 0), mask(flags.size(), 0);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 0; x < w - 1; ++x) {
      const int dh1 = g1.row(y)[x] - g1.row(y)[x + 1], dh2 = g2.row(y)[x] - g2.row(y)[x + 1];
      const int dv1 = g1.row(y)[x] - g1.row(y - 1)[x], dv2 = g2.row(y)[x] - g2.row(y - 1)[x];
      const int32_t t = threshold(std::clamp((g1.row(y)[x] + g2.row(y)[x]) / 2, 0, 16383)), u = -t - 1;
      flags[static_cast<size_t>(y) * w + x] =
          (dh1 > t && dh2 < u) || (dh1 < u && dh2 > t) || (dv1 > t && dv2 < u) || (dv1 < u && dv2 > t);
    }
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) count += flags[static_cast<size_t>(y + dy) * w + x + dx];
      mask[static_cast<size_t>(y) * w + x] =
          count > rec.greenSplitCountLimit && (g1.row(y)[x] + g2.row(y)[x]) >> 1 > rec.greenSplitLevelLimit;
    }
  return mask;
}

// Compares a mask with the one worked out; answers the number of marked sites.
int ExpectMaskAsWorkedOut(const Mask8& mask, const std::vector<uint8_t>& want, const std::string& what) {
  const size_t w = mask.width();
  int marked = 0;
  for (size_t y = 0; y < mask.height(); ++y)
    for (size_t x = 0; x < w; ++x) {
      marked += want[y * w + x];
      EXPECT_EQ(mask.row(y)[x], want[y * w + x]) << what << " at " << x << "," << y;
      if (mask.row(y)[x] != want[y * w + x]) return marked;
    }
  return marked;
}

Plane16 RandomGreens(int w, int h, std::mt19937& random) {
  std::uniform_int_distribution<int> sample(400, 700);
  Plane16 g = Plane16::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.row(y)[x] = int16_t(sample(random));
  return g;
}

// With a zero threshold the flags are plain sign tests; the plane is large enough to be cut into row bands,
// whose edges must see the same flags as a single band.
TEST(GreenMask, RowBandsAgreeWithWholePlaneCount) {
  const int w = 301, h = 257;
  std::mt19937 random(7);
  const Plane16 g1 = RandomGreens(w, h, random), g2 = RandomGreens(w, h, random);
  // A zero threshold, and one that rises with the green level: (8 x level) >> 6 on the first segment.
  for (const bool sloped : {false, true}) {
    CnrRecord rec{};
    rec.greenSplitCountLimit = sloped ? 1 : 3;
    rec.greenSplitLevelLimit = 520;
    rec.greenSplitCurveGain = 128;
    rec.greenSplitCurve.slope[0] = sloped ? 8 : 0;
    const std::vector<uint8_t> want =
        GreenMaskWorkedOut(g1, g2, rec, [&](int32_t level) { return sloped ? (8 * level) >> 6 : 0; });
    const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
    for (uint32_t threads : {1u, 4u, 7u}) {
      SetWorkerThreadCount(threads);
      // Another value first: every sample is written.
      Mask8 mask = Mask8::Zeroed(w, h);
      for (int y = 0; y < h; ++y) std::memset(mask.row(y), 0xa5, w);
      ASSERT_TRUE(BuildGreenDifferenceMask(rec, g1, g2, mask, CancelWord()));
      const std::string what = std::to_string(sloped) + ", " + std::to_string(threads) + " threads";
      EXPECT_GT(ExpectMaskAsWorkedOut(mask, want, what), 100) << what;
    }
    SetWorkerThreadCount(oldCount);
  }
}

// The middle levels make the blended differences and the green mask in one pass of runs, each run working
// out the flags of the row above it again: the same as the two passes, on planes of one row to several
// runs with a short last one, on one, three and eight threads, with and without AVX2. The outputs start as
// other bytes.
TEST(GreenMask, MadeWithTheBlendedDifferencesAsInTwoPasses) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 5}, {7, 3}, {9, 12}, {301, 257}, {67, 1031}};
  std::mt19937 random(37);
  CnrRecord rec{};
  rec.greenSplitCountLimit = 1;
  rec.greenSplitLevelLimit = 520;
  rec.greenSplitCurveGain = 128;
  rec.greenSplitCurve.slope[0] = 8;
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Size size : sizes) {
      const int w = size.w, h = size.h;
      const Plane16 r = RandomGreens(w, h, random), g1 = RandomGreens(w, h, random), g2 = RandomGreens(w, h, random),
                    b = RandomGreens(w, h, random);
      Plane16 want[3] = {Filled(w, h, 0), Filled(w, h, 0), Filled(w, h, 0)};
      Mask8 wantMask = Mask8::Zeroed(w, h);
      ASSERT_TRUE(ColorDiffBlended({r, g1, g2, b}, want[0], want[1], want[2], CancelWord()));
      ASSERT_TRUE(BuildGreenDifferenceMask(rec, g1, g2, wantMask, CancelWord()));
      for (const uint32_t threads : {1u, 3u, 8u}) {
        SetWorkerThreadCount(threads);
        Plane16 got[3] = {Filled(w, h, -7), Filled(w, h, -7), Filled(w, h, -7)};
        Mask8 mask = Mask8::Create(w, h);
        for (int y = 0; y < h; ++y) std::memset(mask.row(y), 0xa5, w);
        ASSERT_TRUE(ColorDiffBlendedAndGreenMask(rec, {r, g1, g2, b}, got[0], got[1], got[2], mask, CancelWord()));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const std::string where = std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(threads) +
                                      " threads, avx2 " + std::to_string(avx2) + " at " + std::to_string(x) + "," +
                                      std::to_string(y);
            for (int i = 0; i < 3; ++i)
              ASSERT_EQ(got[i].row(y)[x], want[i].row(y)[x]) << "plane " << i << ", " << where;
            ASSERT_EQ(mask.row(y)[x], wantMask.row(y)[x]) << where;
          }
      }
    }
  }
  SetWorkerThreadCount(oldCount);
  DisableAvx2ForTesting(false);
}

// The curve's slope and gain are host words: the slope times 4 times the level (the first segment's), and
// the gain's product with the curve's value, wrap as 32-bit words before their shifts by 8 and 7. A positive
// value carried past 2^31 gives a negative threshold, under which steps that oppose each other by any
// amount, or a step of 0 against one below it, flag a site; a product of exactly 2^32 gives the sign tests
// of a threshold of 0. A slope of 2^21 wraps only with its factor of 4, at levels above 256: its threshold
// changes sign with the level.
TEST(GreenMask, CurveGainWrapsAsA32BitWord) {
  struct Case {
    int32_t value, gain, slope;
  };
  const Case cases[] = {{20, 128, 0},          {3, (1 << 30) + 5, 0}, {-7, INT32_MIN, 0},
                        {1 << 20, 1 << 12, 0}, {1000, INT32_MAX, 0},  {20, 128, 1 << 21}};
  const int w = 61, h = 37;
  std::mt19937 random(17);
  const Plane16 g1 = RandomGreens(w, h, random), g2 = RandomGreens(w, h, random);
  for (const Case& c : cases) {
    CnrRecord rec{};
    std::fill_n(rec.greenSplitCurve.knee, 5, c.value);  // flat but for the first segment's slope
    rec.greenSplitCurve.slope[0] = c.slope;
    rec.greenSplitCurveGain = c.gain;
    rec.greenSplitCountLimit = 2;
    rec.greenSplitLevelLimit = 520;
    const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    const auto threshold = [&](int32_t level) {  // every level of the greens lies in the first segment
      const int32_t curve = wrap(int64_t{c.value} + (wrap(int64_t{4} * c.slope * level) >> 8));
      return wrap(int64_t{curve} * c.gain) >> 7;
    };
    const std::vector<uint8_t> want = GreenMaskWorkedOut(g1, g2, rec, threshold);
    Mask8 mask = Mask8::Zeroed(w, h);
    ASSERT_TRUE(BuildGreenDifferenceMask(rec, g1, g2, mask, CancelWord()));
    const std::string what = "value " + std::to_string(c.value) + " gain " + std::to_string(c.gain);
    EXPECT_GT(ExpectMaskAsWorkedOut(mask, want, what), 50) << what;
  }
}

// The full-size level's pre-smoothed road smooths its four planes a few rows at a time: its differences and
// its mask must be those of the planes smoothed whole, on odd sizes and on planes cut into row bands, with
// and without AVX2. Every sample of the mask is written, and the green average is that of the reference's
// own greens, not the smoothed ones.
TEST(PreSmoothedDifferences, AgreeWithThePlanesSmoothedWhole) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> sample(0, 4000);
  const auto noise = [&](size_t w, size_t h) {
    Plane16 p = Plane16::Create(w, h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) p.row(y)[x] = int16_t(sample(random));
    return p;
  };
  CnrRecord rec{};
  rec.greenSplitCountLimit = 6;
  rec.greenSplitLevelLimit = 1500;
  rec.greenSplitCurveGain = 128;
  rec.greenSplitCurve.slope[0] = 2;
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  struct Size {
    size_t w, h;
  };
  constexpr uint8_t kUntouched = 9;
  int marked = 0;
  for (const Size size :
       {Size{263, 251}, Size{300, 260}, Size{7, 9}, Size{9, 4}, Size{5, 3}, Size{2, 3}, Size{1, 5}, Size{1, 1}}) {
    const size_t w = size.w, h = size.h;
    Plane16 ref[4] = {noise(w, h), noise(w, h), noise(w, h), noise(w, h)};
    const ConstBayerPlanes reference{ref[0], ref[1], ref[2], ref[3]};
    Plane16 smooth[4];
    for (int i = 0; i < 4; ++i) {
      smooth[i] = Plane16::Create(w, h);
      SmoothPlane3x3(ref[i], smooth[i], CancelWord());
    }
    Plane16 wantR = Plane16::Create(w, h), wantB = Plane16::Create(w, h);
    ASSERT_TRUE(
        ColorDiffAlongGradients({smooth[0], smooth[1], smooth[2], smooth[3]}, reference, {wantR, wantB}, CancelWord()));
    Plane16 wantAverage = Plane16::Create(w, h);
    AveragePlanes(ref[1], ref[2], wantAverage, CancelWord());
    Mask8 wantMask = Mask8::Zeroed(w, h);
    ASSERT_TRUE(BuildGreenDifferenceMask(rec, smooth[1], smooth[2], wantMask, CancelWord()));
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) marked += wantMask.row(y)[x];
    for (uint32_t threads : {1u, 4u, 7u})
      for (const bool avx2Off : {false, true}) {
        SetWorkerThreadCount(threads);
        DisableAvx2ForTesting(avx2Off);
        Plane16 r = Filled(w, h, 77), b = Filled(w, h, 77), average = Filled(w, h, 77);
        Mask8 mask = Mask8::Create(w, h);
        for (size_t y = 0; y < h; ++y) std::fill_n(mask.row(y), w, kUntouched);
        ASSERT_TRUE(SmoothedColorDiffAndGreenMask(rec, reference, {r, b, average, mask}, CancelWord()));
        ASSERT_NO_FATAL_FAILURE(ExpectSameOutputs({r, b, average, mask}, {wantR, wantB, wantAverage, wantMask},
                                                  RunName(w, h, threads, avx2Off)));
      }
  }
  SetWorkerThreadCount(oldCount);
  DisableAvx2ForTesting(false);
  // Of some 144,000 sites, the mask marks about half.
  EXPECT_GT(marked, 33000);
  EXPECT_LT(marked, 110000);

  // A cancel word set before the call: refused, and not a sample written.
  const uint32_t stop = 1;
  const size_t w = 9, h = 7;
  Plane16 ref[4] = {noise(w, h), noise(w, h), noise(w, h), noise(w, h)};
  Plane16 r = Filled(w, h, 77), b = Filled(w, h, 77);
  Mask8 mask = Mask8::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill_n(mask.row(y), w, kUntouched);
  EXPECT_FALSE(
      SmoothedColorDiffAndGreenMask(rec, {ref[0], ref[1], ref[2], ref[3]}, {r, b, {}, mask}, CancelWord(&stop)));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      ASSERT_EQ(r.row(y)[x], 77);
      ASSERT_EQ(b.row(y)[x], 77);
      ASSERT_EQ(mask.row(y)[x], kUntouched);
    }
}

TEST(ChromaBlend, OffSelectorsKeepEverySampleWithinTheClamp) {
  const int w = 8, h = 8;
  Plane16 a = Filled(w, h, -32768), b = Filled(w, h, 32767), green = Filled(w, h, 1000);
  Plane16 ca = Filled(4, 4, 0), cb = Filled(4, 4, 0);
  Mask8 mask = Mask8::Zeroed(w, h);
  CnrRecord rec{};
  ASSERT_TRUE(BlendChromaWithCoarseLevel(rec, {a, b, green, mask, ca, cb}, CancelWord()));
  EXPECT_EQ(a.row(3)[3], -32767);
  EXPECT_EQ(b.row(3)[3], 32766);
  EXPECT_EQ(a.row(1)[3], -32768);  // outside the interior
  // A gradient selector on with a large gain: flat differences get weight 0 and take the coarse value,
  // upsampled with truncating halves (-3 and 0 give -1).
  for (int i = 0; i < 2; ++i)
    rec.rgDetailGain[i] = rec.bgDetailGain[i] = 1, rec.rgDetailShift[i] = rec.bgDetailShift[i] = 4;
  a = Filled(w, h, 10), b = Filled(w, h, 10);
  for (int y = 0; y < 4; ++y) ca.row(y)[1] = -3, ca.row(y)[2] = 0;
  ASSERT_TRUE(BlendChromaWithCoarseLevel(rec, {a, b, green, mask, ca, cb}, CancelWord()));
  EXPECT_EQ(a.row(2)[2], -3);
  EXPECT_EQ(a.row(2)[3], -1);
  // A selector above 4 gives weight 0 rather than a negative shift.
  rec.rgDetailShift[0] = 6;
  a = Filled(w, h, 10), b = Filled(w, h, 10);
  ASSERT_TRUE(BlendChromaWithCoarseLevel(rec, {a, b, green, mask, ca, cb}, CancelWord()));
  EXPECT_EQ(a.row(2)[2], -3);
}

// A row of upsampled values takes its columns in pairs while the right neighbour is inside the coarse
// plane: every start and length, on both phases of the row and with both halvings, must give the values
// of each column taken alone. Odd coarse samples make the halvings differ.
TEST(Upsampling, RowsAgreeWithEachColumnAlone) {
  for (const int cw : {1, 2, 5}) {
    Plane16 coarse = Plane16::Create(cw, 2);
    for (int x = 0; x < cw; ++x)
      coarse.row(0)[x] = static_cast<int16_t>(-7 - 6 * x), coarse.row(1)[x] = int16_t(5 + 4 * x);
    for (const int y : {0, 1}) {
      const CoarseRows rows = CoarseRowsFor(coarse, y);
      for (int x0 = 0; x0 <= 2 * cw + 1; ++x0)
        for (int n = 0; x0 + n <= 2 * cw + 2; ++n) {
          int32_t truncated[16], shifted[16];
          UpsampleRow(rows, cw, x0, n, truncated);
          UpsampleRow<Halving::kShift>(rows, cw, x0, n, shifted);
          for (int i = 0; i < n; ++i) {
            ASSERT_EQ(truncated[i], UpsampleAt(rows, cw, x0 + i)) << cw << " " << y << " " << x0 << " " << n;
            ASSERT_EQ(shifted[i], UpsampleAt<Halving::kShift>(rows, cw, x0 + i)) << cw << " " << y << " " << x0;
          }
        }
    }
  }
}

// The blend worked out sample by sample from copies of both differences, as a reference written apart
// from the stage: on a plane of many strips (shared out over the pool, the last strip of one row, a row
// longer than one chunk) and records of any selector, gain and threshold in their ranges, the stage must
// give every sample of it at 1, 3 and 8 threads, with and without AVX2. The last round's thresholds are
// record words at the ends of the range, whose products with the curve and whose differences from the
// edge measures wrap as 32-bit words (the model forms each in 64 bits and keeps the low 32); each row's
// last column is worked alone, apart from the lanes (257 = 256 + 1).
TEST(ChromaBlend, AgreesWithEachSampleFromCopiesOnManyStripsAndThreads) {
  std::mt19937 random(53);
  auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const int w = 261, h = 4 + 32 * 9 + 1, cw = (w + 1) / 2, ch = (h + 1) / 2;
  Plane16 a = Plane16::Create(w, h), b = Plane16::Create(w, h), green = Plane16::Create(w, h);
  Plane16 ca = Plane16::Create(cw, ch), cb = Plane16::Create(cw, ch);
  Mask8 mask = Mask8::Zeroed(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool wild = (y / 7 + x / 11) % 5 == 0;  // patches of any 16-bit value, for the clamps
      a.row(y)[x] = static_cast<int16_t>(wild ? draw(-32768, 32767) : draw(-200, 200) + (x > w / 2 ? 700 : 0));
      b.row(y)[x] = static_cast<int16_t>(wild ? draw(-32768, 32767) : draw(-200, 200) - (y > h / 2 ? 700 : 0));
      green.row(y)[x] = static_cast<int16_t>(draw(0, 8000));
      mask.row(y)[x] = static_cast<uint8_t>(draw(0, 3) == 0 ? 0 : draw(1, 255));
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      ca.row(y)[x] = static_cast<int16_t>(draw(-300, 300)), cb.row(y)[x] = static_cast<int16_t>(draw(-32768, 32767));

  const auto low32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  constexpr int32_t kExtremeThresholds[4] = {INT32_MIN, INT32_MAX, -(1 << 30) - 1, 0x7fff0001};
  for (int round = 0; round < 4; ++round) {
    CnrRecord rec{};
    for (int k = 0; k < 5; ++k) {
      rec.detailCurve.knee[k] = draw(0, 2047), rec.detailCurve.slope[k] = draw(-8, 8);
      rec.gradientCurve.knee[k] = draw(0, 2047), rec.gradientCurve.slope[k] = draw(-8, 8);
    }
    rec.detailCurveIndexShift = draw(0, 4), rec.detailCurveOffset = draw(0, 2000);
    rec.gradientCurveIndexShift = draw(0, 4), rec.gradientCurveIndexOffset = draw(0, 200);
    rec.gradientCurveGain = draw(0, 600);
    rec.gradientWeightGain = draw(0, 40), rec.gradientWeightShift = round == 0 ? 0 : draw(1, 4);
    rec.gradientWeightOff = round == 2 ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
      rec.rgDetailGain[i] = draw(0, 1), rec.rgDetailShift[i] = draw(1, 2);
      rec.bgDetailGain[i] = draw(0, 1), rec.bgDetailShift[i] = draw(1, 2);
    }
    if (round == 1) rec.bgDetailShift[0] = 0;  // the edge weight 256: the green weight decides
    for (int i = 0; i < 4; ++i) rec.detailThreshold[i].value = draw(0, 3000), rec.detailThresholdShift[i] = draw(0, 4);
    if (round == 3)
      for (int i = 0; i < 4; ++i)
        rec.detailThreshold[i].value = kExtremeThresholds[i], rec.detailThresholdShift[i] = 12 - i;
    rec.detailIgnoreRG = round == 1 ? 1 : 0, rec.detailIgnoreBG = round == 0 ? 0 : 1;

    // The reference, one sample at a time from the untouched planes.
    const Curve chromaTable = BuildChromaNoiseTable(rec.detailCurve.knee, rec.detailCurve.slope);
    const Curve greenTable = BuildChromaNoiseTable(rec.gradientCurve.knee, rec.gradientCurve.slope);
    const auto mag = [](int32_t d) { return d >= 0 ? d : -d - 1; };
    const auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    const auto weight = [&](int32_t v, int32_t g, int32_t s) {
      return s == 0 ? 256 : clamp((g * clamp(v, 0, 2047)) >> (4 - s), 0, 256);
    };
    const auto upsampled = [&](const Plane16& p, int x, int y) {
      const int ix = std::min(x >> 1, cw - 1), dx = (x >> 1) < cw - 1 ? 1 : 0;
      const int iy = y / 2 < ch - 1 ? y / 2 : ch - 1, dy = y / 2 < ch - 1 ? 1 : 0;
      const int32_t p00 = p.row(iy)[ix], p10 = p.row(iy)[ix + dx];
      const int32_t p01 = p.row(iy + dy)[ix], p11 = p.row(iy + dy)[ix + dx];
      if ((x & 1) == 0 && (y & 1) == 0) return p00;
      if ((y & 1) == 0) return (p00 + p10) / 2;
      if ((x & 1) == 0) return (p00 + p01) / 2;
      return ((p01 + p11) / 2 + (p00 + p10) / 2) / 2;
    };
    Plane16 wantA = Filled(w, h, 0), wantB = Filled(w, h, 0);
    CopyPlaneInBands<int16_t>(a, wantA);
    CopyPlaneInBands<int16_t>(b, wantB);
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        const auto c = [&](int dx, int dy) { return static_cast<int32_t>(green.row(y + dy)[x + dx]); };
        const int32_t t =
            chromaTable[clamp((c(0, 0) - rec.detailCurveOffset) >> (rec.detailCurveIndexShift + 1), 0, 1023)];
        const auto measures = [&](const Plane16& plane, int32_t gradThreshold, int32_t gradShift, int32_t lapThreshold,
                                  int32_t lapShift) {
          const auto p = [&](int dx, int dy) { return static_cast<int32_t>(plane.row(y + dy)[x + dx]); };
          const int32_t largest = std::max({mag(2 * (p(0, 1) - p(0, -1)) - p(0, -2) + p(0, 2)),
                                            mag(2 * (p(1, 0) - p(-1, 0)) - p(-2, 0) + p(2, 0)),
                                            mag(2 * (p(1, 1) - p(-1, -1)) - p(-2, -2) + p(2, 2)),
                                            mag(2 * (p(-1, 1) - p(1, -1)) - p(2, -2) + p(-2, 2))});
          int32_t ring = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) ring += (dx != 0 || dy != 0) ? p(dx, dy) : 0;
          return std::pair{
              low32(int64_t{largest} - (low32(int64_t{gradThreshold} * t) >> (12 - gradShift))),
              low32(int64_t{mag(8 * p(0, 0) - ring)} - (low32(int64_t{lapThreshold} * t) >> (12 - lapShift)))};
        };
        const auto [gA, lA] = measures(a, rec.detailThreshold[0].value, rec.detailThresholdShift[0],
                                       rec.detailThreshold[1].value, rec.detailThresholdShift[1]);
        const auto [gB, lB] = measures(b, rec.detailThreshold[2].value, rec.detailThresholdShift[2],
                                       rec.detailThreshold[3].value, rec.detailThresholdShift[3]);
        const int32_t wgA = weight(gA, rec.rgDetailGain[0], rec.rgDetailShift[0]);
        const int32_t wlA = weight(lA, rec.rgDetailGain[1], rec.rgDetailShift[1]);
        const int32_t wgB = weight(gB, rec.bgDetailGain[0], rec.bgDetailShift[0]);
        const int32_t wlB = weight(lB, rec.bgDetailGain[1], rec.bgDetailShift[1]);
        const int32_t edge = 256 - (((256 - std::max(wlA, wlB)) * (256 - std::max(wgA, wgB))) >> 8);
        const int32_t gg = (mag(c(0, -1) - c(0, 1)) + mag(c(-1, 0) - c(1, 0))) >> 1;
        const int32_t j = clamp((c(0, 0) >> (rec.gradientCurveIndexShift + 1)) - rec.gradientCurveIndexOffset, 0, 1023);
        int32_t m = 256;
        if (rec.gradientWeightOff != 1 && mask.row(y)[x] != 0 && rec.gradientWeightShift != 0)
          m = clamp((rec.gradientWeightGain * clamp(gg - ((greenTable[j] * rec.gradientCurveGain) >> 8), 0, 255)) >>
                        (4 - rec.gradientWeightShift),
                    0, 256);
        const int32_t wA = m < edge ? m : rec.detailIgnoreRG == 1 ? 256 : edge;
        const int32_t wB = m < edge ? m : rec.detailIgnoreBG == 1 ? 256 : edge;
        const auto blend = [&](int32_t v, int32_t wt, int32_t u) {
          return static_cast<int16_t>(clamp(wt == 256 ? v : (((v - u) * wt) >> 8) + u, -32767, 32766));
        };
        wantA.row(y)[x] = blend(a.row(y)[x], wA, upsampled(ca, x, y));
        wantB.row(y)[x] = blend(b.row(y)[x], wB, upsampled(cb, x, y));
      }

    int changedA = 0, changedB = 0;  // the fixture blends a good share of the planes
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x)
        changedA += wantA.row(y)[x] != a.row(y)[x], changedB += wantB.row(y)[x] != b.row(y)[x];
    ASSERT_GT(changedA, (w - 4) * (h - 4) / 8);
    if (round < 2) {  // the last two rounds keep B
      ASSERT_GT(changedB, (w - 4) * (h - 4) / 8);
    }
    for (const bool avx2 : {true, false})
      for (const uint32_t threads : {1u, 3u, 8u}) {
        DisableAvx2ForTesting(!avx2);
        SetWorkerThreadCount(threads);
        Plane16 gotA = Filled(w, h, 0), gotB = Filled(w, h, 0);
        CopyPlaneInBands<int16_t>(a, gotA);
        CopyPlaneInBands<int16_t>(b, gotB);
        ASSERT_TRUE(BlendChromaWithCoarseLevel(rec, {gotA, gotB, green, mask, ca, cb}, CancelWord()));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            ASSERT_EQ(gotA.row(y)[x], wantA.row(y)[x])
                << round << " " << threads << " " << avx2 << " at " << x << "," << y;
            ASSERT_EQ(gotB.row(y)[x], wantB.row(y)[x])
                << round << " " << threads << " " << avx2 << " at " << x << "," << y;
          }
      }
    DisableAvx2ForTesting(false);
    SetWorkerThreadCount(0);
  }
}

// The blend rewrites its rows in strips, keeping the rows it has rewritten in a ring and the rows beside
// each strip aside, and runs eight columns at a time. A sample's own crop (its 5 x 5 window, started on
// an even row and column so that the upsampling keeps its phase) blends that one sample alone, one
// sample at a time and in a single strip: every interior sample of a plane of several strips, the
// last of one or of a few rows, must equal it.
TEST(ChromaBlend, StripsAndLanesAgreeWithEachSampleBlendedAlone) {
  std::mt19937 random(31);
  std::uniform_int_distribution<int> difference(-120, 120), level(300, 3000), bit(0, 1);
  CnrRecord rec{};
  for (int k = 0; k < 5; ++k) rec.detailCurve.knee[k] = 60 + 20 * k, rec.gradientCurve.knee[k] = 40 + 10 * k;
  rec.detailCurve.slope[2] = 3, rec.gradientCurve.slope[3] = -2;
  rec.detailCurveIndexShift = 1, rec.detailCurveOffset = 100;
  rec.gradientCurveIndexShift = 1, rec.gradientCurveIndexOffset = 20, rec.gradientCurveGain = 300;
  rec.gradientWeightGain = 3, rec.gradientWeightShift = 2;
  const int32_t gains[4] = {1, 1, 2, 1}, shifts[4] = {2, 1, 1, 1};  // weights mostly between 0 and 256
  for (int i = 0; i < 2; ++i) {
    rec.rgDetailGain[i] = gains[i], rec.rgDetailShift[i] = shifts[i];
    rec.bgDetailGain[i] = gains[2 + i], rec.bgDetailShift[i] = shifts[2 + i];
  }
  for (int i = 0; i < 4; ++i) rec.detailThreshold[i].value = 900 + 300 * i, rec.detailThresholdShift[i] = 2;
  CnrRecord other = rec;  // a difference ignored, a selector above 4, the green weighed more
  other.detailIgnoreBG = 1, other.rgDetailShift[1] = 6, other.gradientWeightShift = 4;
  for (const auto& [w, h] : {std::pair{37, 69}, std::pair{23, 40}}) {
    Plane16 a = Plane16::Create(w, h), b = Plane16::Create(w, h), green = Plane16::Create(w, h);
    Mask8 mask = Mask8::Zeroed(w, h);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    Plane16 ca = Plane16::Create(cw, ch), cb = Plane16::Create(cw, ch);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int edge = x > w / 2 ? 600 : 0;  // a chroma edge down the middle
        a.row(y)[x] = static_cast<int16_t>(difference(random) + edge);
        b.row(y)[x] = static_cast<int16_t>(difference(random) - edge);
        green.row(y)[x] = static_cast<int16_t>(level(random));
        mask.row(y)[x] = static_cast<uint8_t>(bit(random));
      }
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        ca.row(y)[x] = static_cast<int16_t>(difference(random)),
        cb.row(y)[x] = static_cast<int16_t>(difference(random));
    for (const CnrRecord* r : {&rec, &other}) {
      Plane16 wideA = Filled(w, h, 0), wideB = Filled(w, h, 0);
      CopyPlaneInBands<int16_t>(a, wideA);
      CopyPlaneInBands<int16_t>(b, wideB);
      ASSERT_TRUE(BlendChromaWithCoarseLevel(*r, {wideA, wideB, green, mask, ca, cb}, CancelWord()));
      for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
          const int x0 = (x - 2) & ~1, y0 = (y - 2) & ~1;
          const size_t cropW = x + 3 - x0, cropH = y + 3 - y0;
          Plane16 aloneA = Filled(cropW, cropH, 0), aloneB = Filled(cropW, cropH, 0);
          CopyPlaneInBands<int16_t>(a.view().crop(x0, y0, cropW, cropH), aloneA);
          CopyPlaneInBands<int16_t>(b.view().crop(x0, y0, cropW, cropH), aloneB);
          const ChromaBlendPlanes alone{aloneA,
                                        aloneB,
                                        green.view().crop(x0, y0, cropW, cropH),
                                        mask.view().crop(x0, y0, cropW, cropH),
                                        ca.view().crop(x0 / 2, y0 / 2, cw - x0 / 2, ch - y0 / 2),
                                        cb.view().crop(x0 / 2, y0 / 2, cw - x0 / 2, ch - y0 / 2)};
          ASSERT_TRUE(BlendChromaWithCoarseLevel(*r, alone, CancelWord()));
          ASSERT_EQ(wideA.row(y)[x], aloneA.row(y - y0)[x - x0]) << w << "x" << h << " at " << x << "," << y;
          ASSERT_EQ(wideB.row(y)[x], aloneB.row(y - y0)[x - x0]) << w << "x" << h << " at " << x << "," << y;
        }
    }
  }
}

TEST(EdgeDirections, RampsPickTheirDirectionAndTheMajorityTakesTheLowestLabel) {
  const int w = 16, h = 16;
  nrparams::Ynr2Record rec{};
  rec.gainG = 1;
  LumaLevelOptions options{5, {}};
  for (bool horizontalRamp : {true, false}) {
    Plane16 tone = Plane16::Create(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) tone.row(y)[x] = int16_t(100 * (horizontalRamp ? x : y));
    Mask8 labels = Mask8::Zeroed(w, h);
    Plane16 strength = Filled(w, h, 0);
    ClassifyEdgeDirections(rec, tone, labels, strength, options, CancelWord());
    EXPECT_EQ(labels.row(8)[8], horizontalRamp ? 0 : 6);
    EXPECT_GT(strength.row(8)[8], 0);
  }
  Mask8 labels = Mask8::Zeroed(3, 3), out = Mask8::Zeroed(3, 3);
  const uint8_t nine[9] = {2, 2, 2, 5, 5, 5, 7, 7, 9};
  for (int i = 0; i < 9; ++i) labels.row(i / 3)[i % 3] = nine[i];
  SmoothDirectionLabels(labels, out, CancelWord());
  EXPECT_EQ(out.row(1)[1], 2);
  EXPECT_EQ(out.row(1)[0], 5);
}

// The twelve sums run eight or sixteen columns at a time; compare each sample with the sums formed one by
// one, with and without AVX2, on a width that ends in a partial vector, for four and six samples a direction, with ties
// (small values) where the first least direction must win. Four-sample sums of levels in 0..16383 run in 16-bit lanes;
// a plane of any 16-bit values, or one row beyond 16383, must give the same as sums in 32 bits. The noise threshold
// taken off the spread follows each sample's level.
TEST(EdgeDirections, LabelsAndSpreadsAgreeWithSumsFormedOneByOne) {
  const int w = 53, h = 15;
  std::mt19937 random(17);
  struct Range {
    int lo, hi;
    int wideRow;  // a row whose samples lie above 16383, or -1
  };
  for (const bool avx2 : {true, false})
    for (const bool noise : {false, true})  // no noise threshold, or one that follows the level
      for (const int levelCount : {5, 7}) {
        DisableAvx2ForTesting(!avx2);
        nrparams::Ynr2Record rec{};
        rec.gainG = 1;
        if (noise) {
          for (int k = 0; k < 5; ++k) rec.direction.knot[k] = 100 * (k + 1), rec.direction.slope[k] = 50;
          rec.direction.offset = -40;
          rec.directionGain = 4096;
          rec.directionWeight = 16;
        }
        const Curve table = BuildEdgeNoiseTable(rec.direction.slope, rec.direction.knot, 512);
        const int samples = levelCount == 7 ? 6 : 4;
        for (const Range range : {Range{0, 16383, -1}, Range{0, 3, -1}, Range{-32768, 32767, -1}, Range{0, 16383, 8}}) {
          std::uniform_int_distribution<int> value(range.lo, range.hi), wide(16384, 32767);
          Plane16 tone = Plane16::Create(w, h);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              tone.row(y)[x] = static_cast<int16_t>(y == range.wideRow ? wide(random) : value(random));
          Mask8 labels = Mask8::Zeroed(w, h);
          Plane16 strength = Filled(w, h, 0);
          ClassifyEdgeDirections(rec, tone, labels, strength, {levelCount, {}}, CancelWord());
          for (int y = 4; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x) {
              int32_t lo = 0, hi = 0, best = 0;
              for (int d = 0; d < kDirections; ++d) {
                int32_t sum = 0;
                for (int j = 0; j < samples; ++j) {
                  const DirectionOffset o = kEdgeDirectionOffsets[d][j];
                  sum += std::abs(tone.row(y)[x] - tone.row(y + o.dy)[x + o.dx]);
                }
                if (d == 0 || sum < lo) best = d, lo = sum;
                hi = d == 0 ? sum : std::max(hi, sum);
              }
              if (samples == 6) lo = 4 * lo / 6, hi = 4 * hi / 6;
              ASSERT_EQ(labels.row(y)[x], best)
                  << levelCount << " " << range.lo << " " << range.hi << " avx2 " << avx2 << " at " << x << "," << y;
              const int32_t t = Clamp(table[CurveIndex(tone.row(y)[x], rec.direction.offset, 0)], 0, 16383);
              ASSERT_EQ(strength.row(y)[x], Clamp(((hi - lo) >> 2) - t * rec.directionWeight / 32, 0, 32767))
                  << levelCount << " " << range.lo << " " << range.hi << " avx2 " << avx2 << " at " << x << "," << y;
            }
        }
      }
  DisableAvx2ForTesting(false);
}

// The 16-bit sums are taken only where a row and the two on either side lie in 0..16383, and each band
// decides that for itself. Every seventh row holds samples outside that range (16384, which four
// differences from 0 carry past 16 bits, or negative ones, which wrap as unsigned words), the others 0 or
// 16383 (the greatest sums that still fit); over seven phases and several thread counts the band edges
// fall at every distance from such a row, and every sample must match four-sample sums in 32 bits.
TEST(EdgeDirections, NarrowSumsStopTwoRowsShortOfAWideRowAtEveryBandEdge) {
  const int w = 67, h = 1031;  // enough samples for the rows to be cut into bands
  std::mt19937 random(29);
  std::uniform_int_distribution<int> coin(0, 1), negative(-32768, -1);
  nrparams::Ynr2Record rec{};
  rec.gainG = 1;  // no noise threshold: the strength is the spread alone
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  for (const bool negatives : {false, true})
    for (int phase = 0; phase < 7; ++phase) {
      Plane16 tone = Plane16::Create(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          tone.row(y)[x] = static_cast<int16_t>(y % 7 != phase ? 16383 * coin(random)
                                                : negatives    ? negative(random)
                                                               : 16384);
      for (const uint32_t threads : {1u, 3u, 8u}) {
        SetWorkerThreadCount(threads);
        Mask8 labels = Mask8::Zeroed(w, h);
        Plane16 strength = Filled(w, h, 0);
        ClassifyEdgeDirections(rec, tone, labels, strength, {5, {}}, CancelWord());
        for (int y = 4; y < h - 4; ++y)
          for (int x = 4; x < w - 4; ++x) {
            int32_t lo = 0, hi = 0, best = 0;
            for (int d = 0; d < kDirections; ++d) {
              int32_t sum = 0;
              for (int j = 0; j < 4; ++j) {
                const DirectionOffset o = kEdgeDirectionOffsets[d][j];
                sum += std::abs(tone.row(y)[x] - tone.row(y + o.dy)[x + o.dx]);
              }
              if (d == 0 || sum < lo) best = d, lo = sum;
              hi = d == 0 ? sum : std::max(hi, sum);
            }
            ASSERT_EQ(labels.row(y)[x], best)
                << negatives << " phase " << phase << ", " << threads << " threads at " << x << "," << y;
            ASSERT_EQ(strength.row(y)[x], Clamp((hi - lo) >> 2, 0, 32767))
                << negatives << " phase " << phase << ", " << threads << " threads at " << x << "," << y;
          }
      }
    }
  SetWorkerThreadCount(oldCount);
}

// The classification and both smoothings in one pass, their raw rows held in each thread's rings, leave
// what the three passes over whole planes leave: on planes of one row to several runs with a short last
// one (each run classifying the rows beside it again), with rows beyond 16383 that end the 16-bit sums at
// a run's edge, for the four- and six-sample sums, a noise threshold, radial gains and a record whose gains
// are 0, on one, three and eight threads, with and without AVX2. The outputs start as other bytes.
TEST(EdgeDirections, ClassifiedAndSmoothedInOnePassAsInThreePasses) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 9}, {5, 3}, {9, 10}, {13, 12}, {301, 263}, {67, 1031}};
  std::mt19937 random(31);
  std::uniform_int_distribution<int> narrow(0, 16383), any(-32768, 32767), coin(0, 5);
  RadialGainTable table{};
  table.frameWidth = table.frameHeight = 700;
  for (int k = 0; k < 34; ++k) table.gain[k] = 600 + 40 * k;
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Size size : sizes) {
      const int w = size.w, h = size.h;
      Plane16 tone = Plane16::Create(w, h);
      for (int y = 0; y < h; ++y) {
        const bool wide = coin(random) == 0;
        for (int x = 0; x < w; ++x) tone.row(y)[x] = static_cast<int16_t>(wide ? any(random) : narrow(random));
      }
      for (const int form : {0, 1, 2, 3}) {  // no gains, a noise threshold, six-sample sums, radial gains
        nrparams::Ynr2Record rec{};
        rec.gainG = form == 0 ? 0 : 1;
        for (int k = 0; k < 5; ++k) rec.direction.knot[k] = 100 * (k + 1), rec.direction.slope[k] = 50;
        rec.direction.offset = -40;
        rec.directionGain = 4096;
        rec.directionWeight = 16;
        const LumaLevelOptions options{form == 2 ? 7 : 5, form == 3 ? MakeRadialGain(&table, 2) : RadialGain{}};
        Mask8 rawLabels = Mask8::Zeroed(w, h), plainLabels = Mask8::Zeroed(w, h);
        Plane16 rawStrength = Filled(w, h, 0), plainStrength = Filled(w, h, 0);
        ClassifyEdgeDirections(rec, tone, rawLabels, rawStrength, options, CancelWord());
        SmoothPlane3x3(rawStrength, plainStrength, CancelWord());
        SmoothDirectionLabels(rawLabels, plainLabels, CancelWord());
        for (const uint32_t threads : {1u, 3u, 8u}) {
          SetWorkerThreadCount(threads);
          Mask8 labels = Mask8::Create(w, h);
          Plane16 strength = Filled(w, h, -12345);
          for (int y = 0; y < h; ++y) std::memset(labels.row(y), 0xab, w);
          ClassifyAndSmoothEdgeDirections(rec, tone, labels, strength, options, CancelWord());
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              ASSERT_EQ(labels.row(y)[x], plainLabels.row(y)[x])
                  << w << " x " << h << ", form " << form << ", " << threads << " threads, avx2 " << avx2 << " at " << x
                  << "," << y;
              ASSERT_EQ(strength.row(y)[x], plainStrength.row(y)[x])
                  << w << " x " << h << ", form " << form << ", " << threads << " threads, avx2 " << avx2 << " at " << x
                  << "," << y;
            }
        }
      }
    }
  }
  SetWorkerThreadCount(oldCount);
  DisableAvx2ForTesting(false);
}

// The majority runs thirty-two labels at a time: compare it with counts formed one by one on a width that
// ends in a partial vector, with labels from few directions (many ties, the lowest must win), from all, and
// from every byte (a label that names no direction is never taken; a window with none takes 0).
TEST(EdgeDirections, MajorityAgreesWithCountsFormedOneByOne) {
  const int w = 45, h = 6;
  std::mt19937 random(23);
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const int values : {3, kDirections, 14, 256}) {
      std::uniform_int_distribution<int> label(0, values - 1);
      Mask8 labels = Mask8::Zeroed(w, h), out = Mask8::Zeroed(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) labels.row(y)[x] = static_cast<uint8_t>(label(random));
      SmoothDirectionLabels(labels, out, CancelWord());
      for (int y = 1; y < h - 1; ++y) {
        EXPECT_EQ(out.row(y)[0], labels.row(y)[0]);
        EXPECT_EQ(out.row(y)[w - 1], labels.row(y)[w - 1]);
        for (int x = 1; x < w - 1; ++x) {
          int count[kDirections] = {};
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (labels.row(y + dy)[x + dx] < kDirections) ++count[labels.row(y + dy)[x + dx]];
          const int most = static_cast<int>(std::max_element(count, count + kDirections) - count);  // the first
          ASSERT_EQ(out.row(y)[x], most) << values << " values, avx2 " << avx2 << ", at " << x << "," << y;
        }
      }
    }
  }
  DisableAvx2ForTesting(false);
}

TEST(DirectionalFilter, CountsTheNeighboursWithinTheThreshold) {
  const int w = 12, h = 12;
  nrparams::Ynr2Record rec{};
  Plane16 src = Filled(w, h, 1000), dst = Filled(w, h, 0);
  Mask8 labels = Mask8::Zeroed(w, h);                                 // vertical
  FilterAlongDirections(rec, 0, src, dst, labels, {}, CancelWord());  // channel off: a copy
  EXPECT_EQ(dst.row(0)[0], 1000);
  rec.gainR = 4096;
  rec.curveR.window = 3;  // four neighbours: (0, -1), (0, 1), (0, -2), (0, 2)
  std::fill_n(rec.curveR.knot, 5, 100);
  src.row(6)[6] = 1040, src.row(7)[6] = 1060, src.row(4)[6] = 1300;
  dst = Filled(w, h, 0);
  FilterAlongDirections(rec, 0, src, dst, labels, {}, CancelWord());
  EXPECT_EQ(dst.row(6)[6], (1040 + 1000 + 1060 + 1000) * 256 / 1024);  // 1300 is outside
  EXPECT_EQ(dst.row(2)[6], 0);                                         // rows 0..3 are not written
}

// The filter runs sixteen columns at a time and picks each lane's neighbours by its label; a plane nine
// columns wide filters its one interior column alone. So every column of a wide plane must equal the
// centre of its own nine-column crop, for every neighbour count, labels at random and in runs of 6 and of
// 20 (a vector of one, two or three directions, as smoothed labels mostly give), labels that name no
// direction (which a cancelled classification can leave in its plane; their neighbours are zeros, which
// a sample within the threshold of 0 counts), and with the radial form's division (a flat gain table
// keeps the thresholds the same in a crop).
TEST(DirectionalFilter, LanesAgreeWithEachColumnFilteredAlone) {
  const int w = 45, h = 11;
  std::mt19937 random(29);
  std::uniform_int_distribution<int> value(900, 1300), direction(0, kDirections - 1);
  Plane16 src = Plane16::Create(w, h);
  Mask8 labels = Mask8::Zeroed(w, h);
  for (int y = 0; y < h; ++y) {
    int run = direction(random);
    for (int x = 0; x < w; ++x) {
      if (y % 4 == 1 ? x % 6 == 5 : x % 20 == 3) run = direction(random);  // rows 3 and 7: columns 3 to 22 in one run
      src.row(y)[x] = static_cast<int16_t>(value(random));
      labels.row(y)[x] = static_cast<uint8_t>(y % 2 == 1 ? run : direction(random));
      if (y == 6 && x % 7 == 2) {  // no direction, at columns 9, 16, 23, 30 and 37 of the interior
        labels.row(y)[x] = static_cast<uint8_t>(x % 2 ? kDirections : 255);
        if (x % 3 != 0) src.row(y)[x] = static_cast<int16_t>(x);  // 16, 23, 37: near enough to 0 to take its zeros
      }
    }
  }
  RadialGainTable table{};
  table.frameWidth = table.frameHeight = 2 * w;
  std::fill_n(table.gain, 34, 1024);
  for (const int32_t window : {0, 1, 3, 7, 15}) {
    for (const int form : {0, 1, 2}) {  // flat, sloped thresholds, radial
      const bool radial = form == 2;
      nrparams::Ynr2Record rec{};
      rec.gainR = 4096;
      rec.curveR.window = window;
      std::fill_n(rec.curveR.knot, 5, 150);  // threshold 150: some neighbours in, some out
      if (form == 1) {                       // thresholds of about 120 to 180 that follow the sample
        rec.curveR.knot[3] = 120, rec.curveR.slope[3] = 8, rec.curveR.slope[4] = 10;
        rec.curveR.offset = -30;
      }
      const RadialGain gain = radial ? MakeRadialGain(&table, 1) : RadialGain{};
      Plane16 wide = Filled(w, h, 0), alone = Filled(9, h, 0);
      FilterAlongDirections(rec, 0, src, wide, labels, gain, CancelWord());
      for (int x = 4; x < w - 4; ++x) {
        FilterAlongDirections(rec, 0, src.view().crop(x - 4, 0, 9, h), alone, labels.view().crop(x - 4, 0, 9, h), gain,
                              CancelWord());
        for (int y = 4; y < h - 4; ++y)
          ASSERT_EQ(wide.row(y)[x], alone.row(y)[4])
              << "window " << window << " form " << form << " at " << x << "," << y;
      }
    }
  }
}

TEST(CoarsestLuma, RadialBodiesDivideWhereTheReciprocalsRoundAndThresholdsWrap) {
  const int w = 8, h = 8;
  RadialGainTable table{};
  table.frameWidth = 128, table.frameHeight = 128;
  std::fill_n(table.gain, 34, 1024);
  // The row pass's threshold is (2047 x gain) >> 12 as a 32-bit word; the neighbours differ by 1000.
  struct Case {
    int32_t gain;
    bool radial;
    int32_t centre;
  } const kCases[] = {
      {4095, false, 90000 * 342 / 1024},  // threshold 2046: the three samples by their reciprocal
      {4095, true, 30000},                // the radial body divides: 90000 / 3
      {1049601, false, 30000},            // 2047 x 1049601 wraps negative: no neighbour is near enough
  };
  for (const Case& c : kCases) {
    nrparams::Ynr3Record rec{};
    for (auto* curve : {&rec.hr, &rec.hg, &rec.hb}) {
      curve->window = 1;
      std::fill_n(curve->knot, 5, 2047);
    }
    rec.gainHR = rec.gainHG = rec.gainHB = c.gain;
    rec.mixG = 256;
    Plane16 r = Filled(w, h, 30000), g = Filled(w, h, 30000), b = Filled(w, h, 30000), luma = Filled(w, h, 0);
    r.row(4)[3] = 29000, r.row(4)[5] = 31000;
    EXPECT_TRUE(ReduceLumaNoiseCoarsest(rec, r, g, b, luma, c.radial ? MakeRadialGain(&table, 16) : RadialGain{},
                                        CancelWord()));
    EXPECT_EQ(r.row(4)[4], c.centre) << c.gain << (c.radial ? " radial" : "");
  }
}

// One pass of the coarsest level's sigma filter as a fixture sets it: a flat noise table of 2047, so the
// threshold is (2047 x gain) >> 12, times the radial gain / 1024 in the radial form.
struct CoarsestPassModel {
  int32_t code;  // the record's window code
  int radius;
  int32_t gain;
};

// The sample c over its window: the samples v with |c - v|' < t, where |d|' is -d - 1 below 0, averaged.
int16_t CoarsestSigmaModel(int32_t c, const std::vector<int32_t>& window, const CoarsestPassModel& pass,
                           const RadialGain& radial, int x, int y) {
  int32_t t = (2047 * pass.gain) >> 12;
  if (radial) t = t * radial.At(x, y) / 1024;
  t = std::clamp(t, 0, 16383);
  int32_t sum = 0, n = 0;
  for (const int32_t v : window) {
    const int32_t d = c - v;
    if ((d >= 0 ? d : -d - 1) < t) sum += v, ++n;
  }
  const int32_t mean = radial ? (n > 0 ? sum / n : c) : LumaReciprocalAverage(sum, n, c);
  return static_cast<int16_t>(std::min(mean, 32767));
}

// A plane through the coarsest level's filter, as the level defines it: a copy of the plane; the column
// pass over rows 3 .. height - 4 only, from the plane as it came; then the row pass from that copy back
// into the plane: columns 0 .. 2 copied, columns radius .. width - radius - 1 filtered, and the last three
// columns copied again.
Plane16 CoarsestPlaneModel(const Plane16& in, const CoarsestPassModel& column, const CoarsestPassModel& row,
                           const RadialGain& radial) {
  const int w = static_cast<int>(in.width()), h = static_cast<int>(in.height());
  Plane16 work = Plane16::Create(w, h), out = Plane16::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      work.row(y)[x] = in.row(y)[x];
      if (y < 3 || y >= h - 3) continue;
      std::vector<int32_t> window;
      for (int k = -column.radius; k <= column.radius; ++k) window.push_back(in.row(y + k)[x]);
      work.row(y)[x] = CoarsestSigmaModel(in.row(y)[x], window, column, radial, x, y);
    }
  for (int y = 0; y < h; ++y) {
    const int16_t* s = work.row(y);
    int16_t* d = out.row(y);
    for (int x = 0; x < std::min(3, w); ++x) d[x] = s[x];
    for (int x = row.radius; x < w - row.radius; ++x) {
      std::vector<int32_t> window;
      for (int k = -row.radius; k <= row.radius; ++k) window.push_back(s[x + k]);
      d[x] = CoarsestSigmaModel(s[x], window, row, radial, x, y);
    }
    for (int x = std::max(0, w - 3); x < w; ++x) d[x] = s[x];
  }
  return out;
}

// The coarsest level's column passes of the three planes run in one loop and their row passes, with the
// mix, in another. Each plane is held to its own column pass and then its own row pass (the planes' radii
// and gains all differ), and the luminance to the mix of the filtered planes, on levels shorter than the
// column window, narrower than the row pass's edges, of one row, and large enough for the pool; every
// thread count and both instruction sets give the same planes.
TEST(CoarsestLuma, EachPlaneColumnsThenRowsThenTheMixOnEveryThreadCount) {
  const CoarsestPassModel columnPasses[3] = {{7, 3, 300}, {3, 2, 330}, {1, 1, 280}};
  const CoarsestPassModel rowPasses[3] = {{3, 2, 260}, {7, 3, 240}, {1, 1, 290}};
  nrparams::Ynr3Record rec{};
  nrparams::CurveBlock* columns[3] = {&rec.vr, &rec.vg, &rec.vb};
  nrparams::CurveBlock* rows[3] = {&rec.hr, &rec.hg, &rec.hb};
  int32_t* columnGains[3] = {&rec.gainVR, &rec.gainVG, &rec.gainVB};
  int32_t* rowGains[3] = {&rec.gainHR, &rec.gainHG, &rec.gainHB};
  for (int k = 0; k < 3; ++k) {
    columns[k]->window = columnPasses[k].code, rows[k]->window = rowPasses[k].code;
    *columnGains[k] = columnPasses[k].gain, *rowGains[k] = rowPasses[k].gain;
    std::fill_n(columns[k]->knot, 5, 2047);
    std::fill_n(rows[k]->knot, 5, 2047);
  }
  // Thresholds of 120 to 165 against samples spread over 300: some neighbours are taken, some left.
  rec.mixR = 77, rec.mixG = 150, rec.mixB = 29;
  RadialGainTable table{};
  table.frameWidth = 400, table.frameHeight = 300;
  for (int i = 0; i < 34; ++i) table.gain[i] = 900 + 10 * i;
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {5, 1}, {2, 9}, {6, 12}, {9, 5}, {40, 7}, {201, 121}};
  const auto copyOf = [](const Plane16& from) {
    Plane16 to = Plane16::Create(from.width(), from.height());
    CopyPlaneInBands<int16_t>(from, to);
    return to;
  };
  // The first sample at which two planes differ, or -1.
  const auto firstDifference = [](const Plane16& x, const Plane16& y) {
    for (size_t row = 0; row < x.height(); ++row)
      for (size_t col = 0; col < x.width(); ++col)
        if (x.row(row)[col] != y.row(row)[col]) return static_cast<long>(row * x.width() + col);
    return -1L;
  };
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  for (const Size& size : sizes)
    for (const bool radial : {false, true}) {
      const RadialGain gain = radial ? MakeRadialGain(&table, 16) : RadialGain{};
      std::mt19937 random(static_cast<unsigned>(size.w));
      const Plane16 in[3] = {RandomGreens(size.w, size.h, random), RandomGreens(size.w, size.h, random),
                             RandomGreens(size.w, size.h, random)};
      Plane16 first[4];
      for (const bool avx2 : {true, false})
        for (const uint32_t threads : {1u, 3u, 8u}) {
          DisableAvx2ForTesting(!avx2);
          SetWorkerThreadCount(threads);
          Plane16 p[4] = {copyOf(in[0]), copyOf(in[1]), copyOf(in[2]), Plane16::Zeroed(size.w, size.h)};
          ASSERT_TRUE(ReduceLumaNoiseCoarsest(rec, p[0], p[1], p[2], p[3], gain, CancelWord()));
          const std::string where = std::to_string(size.w) + " x " + std::to_string(size.h) +
                                    (radial ? " radial, " : ", ") + std::to_string(threads) + " threads, avx2 " +
                                    std::to_string(avx2);
          if (first[0].empty()) {
            Plane16 model[4];
            for (int k = 0; k < 3; ++k) {
              model[k] = CoarsestPlaneModel(in[k], columnPasses[k], rowPasses[k], gain);
              if (size.w >= 9) {  // some sample is filtered
                ASSERT_NE(firstDifference(model[k], in[k]), -1) << "plane " << k << ", " << where;
              }
              EXPECT_EQ(firstDifference(p[k], model[k]), -1) << "plane " << k << ", " << where;
            }
            model[3] = Plane16::Create(size.w, size.h);
            for (int y = 0; y < size.h; ++y)
              for (int x = 0; x < size.w; ++x)
                model[3].row(y)[x] = static_cast<int16_t>(std::min(
                    (77 * model[0].row(y)[x] + 150 * model[1].row(y)[x] + 29 * model[2].row(y)[x]) / 256, 32767));
            EXPECT_EQ(firstDifference(p[3], model[3]), -1) << "mix, " << where;
            for (int k = 0; k < 4; ++k) first[k] = std::move(p[k]);
            continue;
          }
          for (int k = 0; k < 4; ++k) EXPECT_EQ(firstDifference(p[k], first[k]), -1) << "plane " << k << ", " << where;
        }
    }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(oldCount);
}

// The blend's re-mix that gives back the plane itself: (256 p + 0 + 0) / 256 = p for every 16-bit p.
constexpr int32_t kPlaneItself[3] = {256, 0, 0};
LumaMixInputs PlaneAsRemix(ConstView16 plane) { return {kPlaneItself, plane, plane, plane}; }

TEST(LumaBlend, WeightPicksBetweenRemixedAndCoarse) {
  const int w = 6, h = 4;
  nrparams::Ynr2Record rec{};
  rec.blendGain = 4096;
  Plane16 remixed = Filled(w, h, 2000), strength = Filled(w, h, 0), diffR = Filled(w, h, 0), out = Filled(w, h, 0);
  Plane16 coarse = Filled(3, 2, 1000);
  coarse.row(0)[1] = 1001;
  BlendLumaWithCoarseLevel(rec, {PlaneAsRemix(remixed), strength, diffR, out, coarse}, CancelWord());  // all weights 0
  EXPECT_EQ(out.row(0)[0], 1000);
  EXPECT_EQ(out.row(0)[1], 1000);  // (1000 + 1001) / 2
  EXPECT_EQ(out.row(0)[2], 1001);
  std::fill_n(rec.blend.knot, 5, 2047);  // 2047 x 4096 >> 12 >> 3 = 255 of 1024
  BlendLumaWithCoarseLevel(rec, {PlaneAsRemix(remixed), strength, diffR, out, coarse}, CancelWord());
  EXPECT_EQ(out.row(1)[0], (2000 * 255 + (1024 - 255) * 1000) / 1024);
  rec.blendGain = 4096 * 5;  // entries of 8192 and more: the remixed value itself
  BlendLumaWithCoarseLevel(rec, {PlaneAsRemix(remixed), strength, diffR, out, coarse}, CancelWord());
  EXPECT_EQ(out.row(1)[0], 2000);
}

// The blend worked out sample by sample from the text of the arithmetic, apart from the stage: rows
// longer than one chunk, odd sizes, both gates, every index mode and index products that wrap as 32-bit
// words; the stage must give every sample, with and without AVX2. The last rounds take record words at the
// ends of the range (table gains, gate edges and gate gains), whose differences, products and sums wrap as
// 32-bit words: the model forms each in 64 bits and keeps the low 32. Each row's last chunk ends in columns
// worked one at a time (301 = 256 + 5 x 8 + 5), which must agree with the lanes.
TEST(LumaBlend, AgreesWithEachSampleWorkedOutAlone) {
  std::mt19937 random(59);
  auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const int w = 301, h = 7, cw = (w - 1) / 2 + 1, ch = (h - 1) / 2 + 1;
  Plane16 remixed = Plane16::Create(w, h), edges = Plane16::Create(w, h), diffR = Plane16::Create(w, h);
  Plane16 coarse = Plane16::Create(cw, ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      remixed.row(y)[x] = static_cast<int16_t>(draw(-32768, 32767));
      edges.row(y)[x] = static_cast<int16_t>(x % 5 == 0 ? draw(-32768, 32767) : draw(-200, 4000));
      diffR.row(y)[x] = static_cast<int16_t>(x % 7 == 0 ? draw(-32768, 32767) : draw(-400, 400));
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) coarse.row(y)[x] = static_cast<int16_t>(draw(-32768, 32767));
  const auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  const auto low32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  // Record words at the ends of the range: gains whose products with the curve give weights of either sign
  // far past 1024, and gate words whose differences from the red difference and products pass 32 bits.
  constexpr int32_t kExtremeGains[] = {INT32_MAX, INT32_MIN, -(1 << 30) - 7, 0x40000001};
  constexpr int32_t kExtremeGates[][3] = {
      {INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN, INT32_MIN}, {-5, 7, 1 << 26}, {0, 0, -(1 << 27) - 3}};
  int wrapped = 0;  // mixes whose sum passes 32 bits
  for (int round = 0; round < 12; ++round) {
    const bool extreme = round >= 8;
    nrparams::Ynr2Record rec{};
    rec.blendGain = draw(4096, 4096 * 6), rec.blend.gainShift = draw(0, 1);  // weights on both sides of 1023
    if (extreme) rec.blendGain = kExtremeGains[round - 8];
    for (int k = 0; k < 5; ++k) rec.blend.knot[k] = draw(0, 2047), rec.blend.slope[k] = draw(-64, 64);
    rec.blendIndexMode = round % 4;
    rec.blendIndexScale = round >= 4 ? draw(1 << 20, 1 << 24) : draw(-4, 8);  // the upper rounds wrap
    rec.blend.offset = draw(-5000, 5000), rec.blend.indexShift = draw(0, 3);
    rec.blendPreShift = draw(0, 3);
    rec.extEnable = extreme ? 1 : round % 2;
    rec.extF.word[8] = draw(-100, 100), rec.extF.word[12] = draw(-100, 100), rec.extF.word[16] = draw(-64, 64);
    if (extreme) {
      const int32_t* gate = kExtremeGates[round - 8];
      rec.extF.word[8] = gate[0], rec.extF.word[12] = gate[1], rec.extF.word[16] = gate[2];
    }
    const Curve table = BuildLumaNoiseTableShifted(rec.blend.slope, rec.blend.knot, rec.blendGain, rec.blend.gainShift);
    const int32_t lo = rec.extEnable != 0 ? rec.extF.word[8] : 32, hi = rec.extEnable != 0 ? rec.extF.word[12] : -32;
    const int32_t k = rec.extEnable != 0 ? rec.extF.word[16] : 16;
    Plane16 want = Filled(w, h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int32_t t = diffR.row(y)[x] >> 2;
        const int32_t e1 = clamp(32 - clamp(low32(int64_t{t} - lo), 0, 127), 0, 63);
        const int32_t e2 = clamp(32 - clamp(low32(int64_t{-t} - 1 - hi), 0, 127), 0, 63);
        const int32_t g = low32(int64_t{std::min((e1 * e2) / 32, 63)} * k) / 32 + 32;
        int32_t v = clamp((low32(int64_t{g} * edges.row(y)[x]) / 32) >> rec.blendPreShift, 0, 1023);
        if (rec.blendIndexMode == 1) v = 1023 - v;
        if (rec.blendIndexMode == 2 || rec.blendIndexMode == 3) v = 1023;
        const int32_t product = low32(int64_t{v} * rec.blendIndexScale - rec.blend.offset);
        const int32_t weight = table[clamp(product >> (rec.blend.indexShift + 1), 0, 1023)] >> 3;
        const int x2 = x / 2, y2 = y / 2;
        const int cx = std::min(x2, cw - 1), right = x2 < cw - 1 ? 1 : 0;
        const int cy = std::min(y2, ch - 1), down = y2 < ch - 1 ? 1 : 0;
        const int32_t a = coarse.row(cy)[cx], b = coarse.row(cy)[cx + right];
        const int32_t c = coarse.row(cy + down)[cx], d = coarse.row(cy + down)[cx + right];
        const int32_t u =
            x % 2 == 0 ? (y % 2 == 0 ? a : (a + c) / 2) : (y % 2 == 0 ? (a + b) / 2 : ((a + b) / 2 + (c + d) / 2) / 2);
        const int32_t r = remixed.row(y)[x];
        const int32_t sum = low32(int64_t{r} * weight + (int64_t{1024} - weight) * u);
        want.row(y)[x] = static_cast<int16_t>(weight > 1023 ? r : std::min(sum / 1024, 32767));
        wrapped += weight <= 1023 && sum != int64_t{r} * weight + (int64_t{1024} - weight) * u;
      }
    int mixed = 0;  // the fixture mixes a good share of the samples where the edge value varies
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mixed += want.row(y)[x] != remixed.row(y)[x];
    for (const bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane16 got = Filled(w, h, 0);
      BlendLumaWithCoarseLevel(rec, {PlaneAsRemix(remixed), edges, diffR, got, coarse}, CancelWord());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(got.row(y)[x], want.row(y)[x]) << round << " " << avx2 << " at " << x << "," << y;
    }
    DisableAvx2ForTesting(false);
    if (rec.blendIndexMode < 2) {
      EXPECT_GT(mixed, w * h / 32) << round;
    }
  }
  EXPECT_GT(wrapped, w * h / 4);
}

// The blend runs its gate, index and mix eight columns at a time. A crop starting on an even column (so
// that the upsampling keeps its phase) of one or two columns blends them one at a time: every column of a
// plane of odd width must equal its crop's, with the colour gate, strengths of both signs, weights on
// either side of 1023, each index mode and a wrapping index product.
TEST(LumaBlend, LanesAgreeWithEachColumnAlone) {
  const int w = 37, h = 4, cw = 19, ch = 2;
  std::mt19937 random(43);
  std::uniform_int_distribution<int> level(0, 30000), strength(-300, 3000), diff(-800, 800);
  Plane16 remixed = Plane16::Create(w, h), edges = Plane16::Create(w, h), diffR = Plane16::Create(w, h);
  Plane16 coarse = Plane16::Create(cw, ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      remixed.row(y)[x] = static_cast<int16_t>(level(random));
      edges.row(y)[x] = static_cast<int16_t>(strength(random));
      diffR.row(y)[x] = static_cast<int16_t>(diff(random));
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) coarse.row(y)[x] = static_cast<int16_t>(level(random));
  for (const int mode : {0, 1, 2}) {
    nrparams::Ynr2Record rec{};
    rec.blendGain = 4096 * 5;  // weights from 0 to above 1023
    for (int k = 0; k < 5; ++k) rec.blend.knot[k] = 400 * k, rec.blend.slope[k] = 100;
    rec.blendIndexMode = mode;
    rec.blendIndexScale = mode == 2 ? 1 << 22 : 3;  // in mode 2, v is 1023 and its product wraps
    rec.blend.offset = 40;
    rec.blendPreShift = 1;
    rec.extEnable = mode == 1;
    rec.extF.word[8] = 20, rec.extF.word[12] = -60, rec.extF.word[16] = -24;
    Plane16 wide = Filled(w, h, 0);
    BlendLumaWithCoarseLevel(rec, {PlaneAsRemix(remixed), edges, diffR, wide, coarse}, CancelWord());
    for (int x = 0; x < w; ++x) {
      const int x0 = x & ~1, cropW = x - x0 + 1;
      const auto crop = [&](const Plane16& p) { return p.view().crop(x0, 0, cropW, h); };
      Plane16 alone = Filled(cropW, h, 0);
      BlendLumaWithCoarseLevel(rec,
                               {PlaneAsRemix(crop(remixed)), crop(edges), crop(diffR), alone,
                                coarse.view().crop(x0 / 2, 0, cw - x0 / 2, ch)},
                               CancelWord());
      for (int y = 0; y < h; ++y) ASSERT_EQ(wide.row(y)[x], alone.row(y)[x - x0]) << mode << " at " << x << "," << y;
    }
  }
}

TEST(HighlightChroma, FadesBrightChromaThroughTheIntegerTransforms) {
  struct Case {
    int16_t y, a, b;
    int32_t offset;
    int16_t ey, ea, eb;
  };
  const Case cases[] = {
      {4096, 0, 0, 0, 4096, 1, 0},
      {2000, 1000, -500, 0, 1998, 1000, -499},
      {16000, 1000, -500, 0, 16000, 220, -121},
      {16000, 1000, -500, 300, 15999, -7, -11},
  };
  for (const Case& c : cases) {
    Plane16 y = Filled(1, 1, c.y), a = Filled(1, 1, c.a), b = Filled(1, 1, c.b);
    AttenuateHighlightChroma(y, a, b, c.offset, 0, CancelWord());
    EXPECT_EQ(y.row(0)[0], c.ey);
    EXPECT_EQ(a.row(0)[0], c.ea);
    EXPECT_EQ(b.row(0)[0], c.eb);
  }
  EXPECT_EQ(SelectHighlightChromaOffset(HighlightChromaOffset::kByIsoStep, 320), 200);
  EXPECT_EQ(SelectHighlightChromaOffset(HighlightChromaOffset::kByIsoStep, 400), 100);
  EXPECT_EQ(SelectHighlightChromaOffset(HighlightChromaOffset::kBelowIso100, 50), 100);
  EXPECT_EQ(SelectHighlightChromaOffset(HighlightChromaOffset::kBelowIso100, 100), 0);
  EXPECT_EQ(SelectHighlightChromaOffset(HighlightChromaOffset::kFixed300, 100), 300);
  EXPECT_EQ(SelectHighlightChromaOffset(HighlightChromaOffset::kNone, 100), 0);
}

TEST(Output, ChannelsClampAndTheLuminanceStaysUnsmoothed) {
  const int w = 9;
  Plane16 y = Filled(w, 1, 0), a = Filled(w, 1, 256), b = Filled(w, 1, 0);
  y.row(0)[4] = 6400;
  RgbImageBuffer out{};
  ConvertToBgryImage(y, a, b, OutputSmoothing::kLumaAlongRow, 0, &out, CancelWord());
  ASSERT_EQ(out.format, kRgbFormatPixel8);
  ASSERT_EQ(out.stride, 8u * w);
  const auto* px = reinterpret_cast<const uint16_t*>(out.pixels);
  EXPECT_EQ(px[0], 0);    // blue: -77 clamped
  EXPECT_EQ(px[1], 0);    // green
  EXPECT_EQ(px[2], 179);  // red
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[4 * 4 + 3], 6400);                           // luminance unsmoothed
  EXPECT_EQ(px[4 * 4 + 1], (1600 * 256 - 77 * 256) / 256);  // green from the seven-tap luminance
  EXPECT_EQ(px[4 * 3 + 1], (1300 * 256 - 77 * 256) / 256);
  std::free(out.block);
}

// The conversion runs eight pixels at a time and interleaves their channels: compare every pixel of
// every smoothing with its channels worked out alone, on widths around the vector and the seven taps,
// samples over the whole 16-bit range and black levels that push channels past either clamp.
TEST(Output, LanesAgreeWithEachPixelWorkedOutAlone) {
  std::mt19937 random(41);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  const auto channel = [](int32_t v) { return std::clamp(v, 0, 32767); };
  for (const bool avx2 : {false, true}) {
    DisableAvx2ForTesting(!avx2);
    for (const OutputSmoothing smoothing :
         {OutputSmoothing::kLumaAlongRow, OutputSmoothing::kAllAlongRow, OutputSmoothing::kThreeByThree}) {
      for (const int w : {1, 2, 3, 7, 8, 9, 14, 15, 27}) {
        const int h = 4;
        const int32_t black = w % 2 == 0 ? 0 : 1200;
        Plane16 y = Filled(w, h, 0), a = Filled(w, h, 0), b = Filled(w, h, 0);
        for (Plane16* plane : {&y, &a, &b})
          for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) plane->row(r)[x] = static_cast<int16_t>(sample(random));
        RgbImageBuffer out{};
        ConvertToBgryImage(y, a, b, smoothing, black, &out, CancelWord());
        ASSERT_NE(out.pixels, nullptr);
        // The smoothed sample of a plane at (x, r), or the sample itself where the window does not fit.
        const auto smoothed = [&](const Plane16& p, int x, int r) -> int32_t {
          const auto at = [&](int dx, int dy) { return int32_t{p.row(r + dy)[x + dx]}; };
          if (smoothing == OutputSmoothing::kThreeByThree) {
            if (r == 0 || r == h - 1 || x == 0 || x == w - 1) return at(0, 0);
            int32_t column[3];
            for (int dx = -1; dx <= 1; ++dx) column[dx + 1] = (at(dx, -1) + 2 * at(dx, 0) + at(dx, 1) + 2) / 4;
            return (column[0] + 2 * column[1] + column[2] + 2) / 4;
          }
          if (x < 3 || x >= w - 3 || w <= 6) return at(0, 0);
          constexpr int32_t kTaps[7] = {3, 8, 13, 16, 13, 8, 3};
          int32_t sum = 0;
          for (int dx = -3; dx <= 3; ++dx) sum += kTaps[dx + 3] * at(dx, 0);
          return sum / 64;
        };
        for (int r = 0; r < h; ++r) {
          const auto* px = reinterpret_cast<const uint16_t*>(out.pixels + static_cast<size_t>(r) * out.stride);
          for (int x = 0; x < w; ++x) {
            const int32_t sy = 256 * smoothed(y, x, r);
            const bool chromaSmoothed = smoothing != OutputSmoothing::kLumaAlongRow;
            const int32_t sa = chromaSmoothed ? smoothed(a, x, r) : a.row(r)[x];
            const int32_t sb = chromaSmoothed ? smoothed(b, x, r) : b.row(r)[x];
            const int32_t want[4] = {channel((227 * sb - 77 * sa + sy) / 256 - black),
                                     channel((sy - 29 * sb - 77 * sa) / 256 - black),
                                     channel((179 * sa - 29 * sb + sy) / 256 - black), channel(y.row(r)[x] - black)};
            for (int c = 0; c < 4; ++c)
              ASSERT_EQ(px[4 * x + c], want[c]) << "avx2 " << avx2 << ", smoothing " << static_cast<int>(smoothing)
                                                << ", width " << w << ", channel " << c << " at " << x << "," << r;
          }
        }
        std::free(out.block);
      }
    }
  }
  DisableAvx2ForTesting(false);
}

TEST(Progress, ChildStepsReachTheHostAndAStopIsLatched) {
  struct Host {
    std::vector<int32_t> positions;
    uint32_t answer = 0;
  } host;
  auto callback = [](int32_t position, void* context, uint32_t* status) -> uint32_t {
    auto* h = static_cast<Host*>(context);
    h->positions.push_back(position);
    *status = h->answer;
    return 0;
  };
  uint32_t cancel = 0;
  const CancelLatch latch(&cancel);
  NestedProgress top(callback, &host, &cancel, latch.word());
  EXPECT_EQ(top.Advance(5.0), 0u);
  NestedProgress child(&top, 45.0);
  EXPECT_EQ(child.Advance(20.0), 0u);
  EXPECT_DOUBLE_EQ(top.done(), 14.0);
  EXPECT_EQ(child.Advance(100.0), 0u);
  EXPECT_DOUBLE_EQ(top.done(), 50.0);
  EXPECT_EQ(host.positions, (std::vector<int32_t>{5, 14, 50}));
  host.answer = 1;
  EXPECT_EQ(child.Advance(1.0), 1u);  // the child is full: the top is stepped by 0 and answers the stop
  EXPECT_EQ(cancel, 1u);
  NestedProgress late(&top, 10.0);
  EXPECT_EQ(late.Advance(10.0), 1u);
  EXPECT_EQ(late.Step(1.0), Status::kCancelled);  // as a stage sees the latched stop
  EXPECT_EQ(host.positions.size(), 4u);
}

// A stop the host gives through its progress function reaches the call's cancel word while a stage reads
// that word on another thread.
TEST(Progress, AHostsStopReachesTheCancelWordAStageReadsOnAnotherThread) {
  auto callback = [](int32_t, void*, uint32_t* status) -> uint32_t {
    *status = 3;
    return 0;
  };
  uint32_t word = 0;
  const CancelLatch latch(&word);
  NestedProgress top(callback, nullptr, &word, latch.word());
  const CancelWord cancel = latch.word();
  bool seen = false;
  std::thread stage([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(seen = cancel.IsSet()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  EXPECT_EQ(top.Advance(1.0), 3u);
  stage.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(cancel.Value(), 3u);
}

// A host that sets its cancel word and clears it again: once a stage of the call has seen the word at 1
// (and stopped there, leaving rows unwritten), the progress answers the stop too, both at its next step and
// to a caller that asks without stepping, as it does for a word that stays set. A word of 2 stops the
// stages but not the progress, whose host stop is 1 alone.
TEST(Progress, ACancelWordTheCallHasSeenStopsTheProgressAfterTheHostClearsIt) {
  for (const uint32_t value : {1u, 2u}) {
    uint32_t word = 0;
    const CancelLatch latch(&word);
    NestedProgress top(nullptr, nullptr, &word, latch.word());
    NestedProgress child(&top, 45.0);
    EXPECT_EQ(child.Advance(10.0), 0u);
    word = value;
    EXPECT_TRUE(latch.word().IsSet());  // a stage reads the word and stops
    word = 0;
    const uint32_t expected = value == 1 ? 1u : 0u;
    EXPECT_EQ(top.status(), expected) << value;
    EXPECT_EQ(child.status(), expected) << value;
    EXPECT_EQ(child.Advance(10.0), expected) << value;
    EXPECT_EQ(top.status(), expected) << value;
  }
}

TEST(RadialGains, ZeroReferenceGivesUnityAndTheCountIsKeptToTheTable) {
  uint8_t block[128] = {};
  const uint16_t head[4] = {40, 0, 64, 9};
  std::memcpy(block, head, sizeof(head));
  RadialGainTable table{};
  EXPECT_EQ(BuildRadialGains(&table, block), 34u);
  EXPECT_EQ(table.gain[0], 1024);
  EXPECT_EQ(table.gain[33], 1024);
  const uint16_t scaled[5] = {1, 1024, 32, 8, 64};  // t = 64 x 32 / 2 = 1024, gain = 2048
  std::memcpy(block, scaled, sizeof(scaled));
  BuildRadialGains(&table, block);
  EXPECT_EQ(table.gain[0], 2048);
  const uint16_t large[5] = {1, 1, 64, 9, 65535};  // (65535 x 64 + 1) x 1024 wraps in 32 bits
  std::memcpy(block, large, sizeof(large));
  BuildRadialGains(&table, block);
  EXPECT_EQ(table.gain[0], -64512);
}

// The caller may free separate reference planes once the noise reduction says it has read them: it says
// so once, and only for planes of their own. Overwriting them then changes no output sample, with the
// full-size planes pre-smoothed or not.
TEST(ReleasedReference, IsToldOnceAndNothingReadsThePlanesAfterwards) {
  const size_t w = 101, h = 71;
  std::mt19937 random(41);
  std::normal_distribution<double> noise(0.0, 150.0);
  // Noisy planes; on the right the two greens step against each other, which the green mask marks.
  Plane16 source[4];
  for (int c = 0; c < 4; ++c) {
    source[c] = Plane16::Create(w, h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const int step = x > w / 2 && (c == 1 || c == 2) ? ((x + y) % 2 == 0 ? 500 : -500) * (c == 1 ? 1 : -1) : 0;
        source[c].row(y)[x] = static_cast<int16_t>(5000 + 300 * c + step + noise(random));
      }
  }
  const auto copies = [&] {
    std::array<Plane16, 4> p;
    for (int c = 0; c < 4; ++c) {
      p[c] = Plane16::Create(w, h);
      CopyPlaneInBands<int16_t>(source[c], p[c]);
    }
    return p;
  };
  NoiseReductionParams params;
  params.setupLevel = 512;
  params.lumaIsoIndex = params.chromaIsoIndex = 12;
  params.extended = true;
  params.chromaParams = circuit::kChromaParamTables;
  struct Run {
    std::vector<uint8_t> bytes;
    int releases = 0;
  };
  const auto run = [&](bool separate, bool release) {
    std::array<Plane16, 4> planes = copies(), reference = copies();
    Run result;
    NoiseReductionParams p = params;
    if (release)
      p.releaseReference = [&] {
        ++result.releases;
        for (Plane16& plane : reference)
          for (size_t y = 0; y < h; ++y) std::fill_n(plane.row(y), w, int16_t{-7777});
      };
    const BayerPlanes in{planes[0], planes[1], planes[2], planes[3]};
    const BayerPlanes ref = separate ? BayerPlanes{reference[0], reference[1], reference[2], reference[3]} : in;
    RgbImageBuffer out{};
    EXPECT_EQ(Status::kOk, ReduceRawNoise(p, in, ref, &out, nullptr, CancelWord()));
    for (uint32_t y = 0; y < out.height; ++y)
      result.bytes.insert(result.bytes.end(), out.pixels + y * out.stride, out.pixels + y * out.stride + 8 * w);
    std::free(out.block);
    return result;
  };
  for (const int32_t model : {0, 20}) {  // with and without pre-smoothed full-size planes
    params.modelIndex = model;
    params.camera = &CameraTraitsOfIndex(model);
    const Run held = run(true, false), released = run(true, true), shared = run(false, true);
    EXPECT_EQ(released.releases, 1) << model;
    EXPECT_EQ(shared.releases, 0) << model;
    ASSERT_EQ(held.bytes.size(), 8 * w * h);
    EXPECT_TRUE(held.bytes == released.bytes) << model;
  }
}
// The strip passes over noise planes of one size, with the settings that reach each pass's forms (the
// radial ones, the chroma filter's division by count, the edge classification's six-sample sums). Each
// pass sets every plane it reads or writes afresh before it runs, so that its outputs depend only on the
// pass and not on what ran before it.
class StripPasses {
 public:
  struct Pass {
    std::string name;
    std::function<void()> run;
    bool takesScratch = true;  // the six-sample sums of the edge classification keep no list of rows
  };

  // The passes' closures hold this object's planes: it stays where it is made.
  StripPasses(const StripPasses&) = delete;
  StripPasses& operator=(const StripPasses&) = delete;

  StripPasses(size_t w, size_t h) : w_(w), h_(h) {
    std::mt19937 random(41);
    std::uniform_int_distribution<int> sample(0, 4000), direction(0, kDirections - 1);
    const auto noise = [&](size_t width, size_t height) {
      Plane16 p = Plane16::Create(width, height);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) p.row(y)[x] = int16_t(sample(random));
      return p;
    };
    for (Plane16& p : in_) p = noise(w, h);
    for (Plane16& p : startOut_) p = noise(w, h);
    coarseA_ = noise((w + 1) / 2, (h + 1) / 2);
    coarseB_ = noise((w + 1) / 2, (h + 1) / 2);
    startLabels_ = Mask8::Create(w, h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) startLabels_.row(y)[x] = uint8_t(direction(random));
    outA_ = Plane16::Create(w, h), outB_ = Plane16::Create(w, h);
    mask_ = Mask8::Create(w, h), labels_ = Mask8::Create(w, h);
    table_.frameWidth = static_cast<int32_t>(w), table_.frameHeight = static_cast<int32_t>(h);
    for (int k = 0; k < 34; ++k) table_.gain[k] = 700 + 40 * k;

    chroma_ = FlatSigmaRecord(4000, 4000, 2);
    chroma_.greenSplitCountLimit = 6;
    chroma_.greenSplitLevelLimit = 1500;
    chroma_.greenSplitCurveGain = 128;
    wideChroma_ = FlatSigmaRecord(4000, 4000, 9);  // more neighbours than the reciprocals serve
    wideChroma_.verticalRawCentre = 0;
    luma_.gainR = 4096;
    luma_.gainG = 1;
    luma_.curveR.window = 3;
    std::fill_n(luma_.curveR.knot, 5, 150);
    luma_.directionGain = 64;
    luma_.directionWeight = 8;

    const RadialGain none{}, radial = MakeRadialGain(&table_, 1);
    const ConstBayerPlanes bayer{in_[0], in_[1], in_[2], in_[3]};
    const auto add = [&](std::string name, std::function<void()> pass, bool takesScratch = true) {
      passes_.push_back({std::move(name),
                         [this, pass] {
                           Reset();
                           pass();
                         },
                         takesScratch});
    };
    add("3 x 3 smoothing", [=, this] { SmoothPlane3x3(in_[0], outA_, go_); });
    add("green difference mask",
        [=, this] { static_cast<void>(BuildGreenDifferenceMask(chroma_, in_[1], in_[2], mask_, go_)); });
    add("steered colour differences", [=, this] {
      static_cast<void>(ColorDiffAlongGradients(bayer, bayer, {outA_, outB_}, go_));
    });
    add("smoothed colour differences and mask", [=, this] {
      static_cast<void>(SmoothedColorDiffAndGreenMask(chroma_, bayer, {outA_, outB_, {}, mask_}, go_));
    });
    for (const bool withRadial : {false, true}) {
      const std::string form = withRadial ? ", radial" : "";
      const RadialGain gain = withRadial ? radial : none;
      add("directional filter" + form,
          [=, this] { FilterAlongDirections(luma_, 0, in_[0], outA_, labels_, gain, go_); });
      add("chroma sigma filter" + form, [=, this] {
        static_cast<void>(ReduceChromaNoise(chroma_, {in_[1], outA_, outB_}, gain, go_));
      });
    }
    for (const int32_t levels : {5, 7})
      add(
          "edge classification, " + std::to_string(levels) + " levels",
          [=, this] {
            ClassifyEdgeDirections(luma_, in_[0], labels_, outA_, {levels, {}}, go_);
          },
          levels != 7);
    add(
        "edge classification, radial",
        [=, this] {
          ClassifyEdgeDirections(luma_, in_[0], labels_, outA_, {5, radial}, go_);
        },
        false);
    add("chroma sigma filter, divided by count", [=, this] {
      static_cast<void>(ReduceChromaNoise(wideChroma_, {in_[1], outA_, outB_}, none, go_));
    });
    add("chroma blend", [=, this] {
      static_cast<void>(BlendChromaWithCoarseLevel(chroma_, {outA_, outB_, in_[1], mask_, coarseA_, coarseB_}, go_));
    });
  }

  const std::vector<Pass>& passes() const { return passes_; }

  // Every sample that a pass may write.
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> bytes;
    for (size_t y = 0; y < h_; ++y) {
      for (const Plane16* p : {&outA_, &outB_}) {
        const auto* row = reinterpret_cast<const uint8_t*>(p->row(y));
        bytes.insert(bytes.end(), row, row + 2 * w_);
      }
      for (const Mask8* p : {&mask_, &labels_}) bytes.insert(bytes.end(), p->row(y), p->row(y) + w_);
    }
    return bytes;
  }

 private:
  void Reset() {
    for (size_t y = 0; y < h_; ++y) {
      std::copy_n(startOut_[0].row(y), w_, outA_.row(y));
      std::copy_n(startOut_[1].row(y), w_, outB_.row(y));
      std::fill_n(mask_.row(y), w_, uint8_t{0x33});
      std::copy_n(startLabels_.row(y), w_, labels_.row(y));
    }
  }

  size_t w_, h_;
  Plane16 in_[4], startOut_[2], coarseA_, coarseB_, outA_, outB_;
  Mask8 startLabels_, mask_, labels_;
  RadialGainTable table_{};
  CnrRecord chroma_, wideChroma_;
  nrparams::Ynr2Record luma_{};
  CancelWord go_;
  std::vector<Pass> passes_;
};

// Every strip pass takes its scratch from the library's allocator, on whichever thread makes it: a refused
// block anywhere in the pass throws out of it (the exports answer 3) and leaves nothing held.
TEST(StripScratch, ARefusedBlockOfAnyPassThrowsAndLeavesNothingHeld) {
  const StripPasses bench(200, 400);  // enough samples for the pool, in runs of 8 rows
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  for (const StripPasses::Pass& pass : bench.passes()) {
    if (!pass.takesScratch) continue;
    const size_t held = ReadMemoryFigures().held;
    // One thread: the pass's blocks come in one order, and each of them is refused in turn.
    SetWorkerThreadCount(1);
    const long before = CountAllocations();
    pass.run();
    const long blocks = CountAllocations() - before;
    EXPECT_GE(blocks, 1) << pass.name << ": its scratch did not come from the allocator";
    for (long n = 1; n <= blocks; ++n) {
      FailNthAllocation(n);
      EXPECT_THROW(pass.run(), std::bad_alloc) << pass.name << ", block " << n << " of " << blocks;
      FailNthAllocation(0);
      EXPECT_EQ(ReadMemoryFigures().held, held) << pass.name << ", block " << n;
    }
    // Four threads: the last block of the one-thread run is the first thread's scratch, made by whichever
    // thread takes the first run; the others' scratch is dropped as they stop.
    SetWorkerThreadCount(4);
    FailNthAllocation(blocks);
    EXPECT_THROW(pass.run(), std::bad_alloc) << pass.name << " on four threads";
    FailNthAllocation(0);
    EXPECT_EQ(ReadMemoryFigures().held, held) << pass.name << " on four threads";
  }
  SetWorkerThreadCount(oldCount);
}

// The scratch of a strip pass comes uncleared: whatever its blocks held before, on one thread or four,
// with AVX2 or without, every pass writes the same samples. A plane that the pool shares in many runs, one
// that a single run takes on the calling thread, and one barely taller than the passes' reach.
TEST(StripScratch, NoPassReadsScratchItHasNotWritten) {
  struct Size {
    size_t w, h;
  };
  const uint32_t oldCount = static_cast<uint32_t>(GetWorkerThreadCount());
  constexpr int kFills[] = {0x00, 0xff, 0xa5, 0x5a, 0x01, 0x80};
  for (const Size size : {Size{203, 401}, Size{37, 23}, Size{9, 11}}) {
    const StripPasses bench(size.w, size.h);
    for (const StripPasses::Pass& pass : bench.passes()) {
      std::vector<uint8_t> first;
      int runs = 0;
      for (const uint32_t threads : {1u, 4u})
        for (const bool avx2Off : {false, true}) {
          SetWorkerThreadCount(threads);
          DisableAvx2ForTesting(avx2Off);
          const int fill = kFills[runs++];
          FillBlocksForTesting(fill);
          pass.run();
          FillBlocksForTesting(-1);
          if (first.empty())
            first = bench.Written();
          else
            EXPECT_TRUE(bench.Written() == first)
                << pass.name << ", " << size.w << " x " << size.h << ", " << threads << " threads"
                << (avx2Off ? ", no AVX2" : "") << ", blocks filled with " << fill;
        }
    }
  }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(oldCount);
}
}  // namespace
}  // namespace xel::rawnr
