#include "stages/tone_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/row_bands.h"

#include "stages/merge_curves.h"
#include "stages/tone_stage.h"

namespace xel::stages {
namespace {

template <class T>
Plane<T> Filled(size_t w, size_t h, T value) {
  Plane<T> p = Plane<T>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = value;
  return p;
}

template <class T>
Plane<T> FromRow(const std::vector<T>& row) {
  Plane<T> p = Plane<T>::Create(row.size(), 1);
  for (size_t x = 0; x < row.size(); ++x) p.row(0)[x] = row[x];
  return p;
}

template <class T>
PlaneView<const T> Read(const Plane<T>& p) {
  return p.view();
}

TEST(ToneCurve, ShiftCodesAndClamps) {
  ToneCurveParams c{};
  c.knots = {0,     100,   200,   16383, 16383, 16383, 16383, 16383, 16383,
             16383, 16383, 16383, 16383, 16383, 16383, 16383, 16383};
  c.slopes[0] = 8192;  // with shift 13: one per input step
  c.shiftCodes[0] = 7;
  c.offsets[0] = 10;
  c.slopes[1] = 8192;
  c.shiftCodes[1] = -1;
  c.offsets[1] = -50;
  c.slopes[2] = -64;  // code 0: shift 6, a fall of one per step
  c.offsets[2] = 4100;
  EXPECT_EQ(EvaluateToneCurve(c, 50), 60);
  EXPECT_EQ(EvaluateToneCurve(c, 120), 0);     // -50 + 20 stays at 0
  EXPECT_EQ(EvaluateToneCurve(c, 200), 4095);  // 4100 is clamped
  EXPECT_EQ(EvaluateToneCurve(c, 210), 4090);
}

TEST(ToneCurve, MappingLimitsTheInputTo16383) {
  ToneCurveParams c{};
  c.knots.fill(16383);
  c.knots[0] = 0;
  c.knots[16] = 16383;
  c.slopes[0] = 64;  // shift 6: value = input + 5 up to 16382
  c.offsets[0] = 5;
  c.offsets[16] = 3;
  Plane<uint16_t> src = FromRow<uint16_t>({65535, 65535, 400});
  Plane<int16_t> dst = Plane<int16_t>::Create(3, 1);
  c.inputShift = 0;
  ASSERT_EQ(MapThroughCurve(c, Read(src), dst.view(), nullptr), Status::kOk);
  EXPECT_EQ(dst.row(0)[0], 3);  // entry 16383
  EXPECT_EQ(dst.row(0)[2], 405);
  c.inputShift = 2;
  ASSERT_EQ(MapThroughCurve(c, Read(src), dst.view(), nullptr), Status::kOk);
  EXPECT_EQ(dst.row(0)[0], 3);  // 65535 >> 2 is entry 16383 too
  EXPECT_EQ(dst.row(0)[2], 105);
}

// The table walks the knots once; a host's knots may be out of order, repeated or outside the levels, and
// every level must still take the segment that the curve itself chooses.
TEST(ToneCurve, TableGivesTheCurveAtEveryLevelWhateverTheKnotOrder) {
  const std::vector<std::array<int32_t, 17>> knotSets = {
      {0, 100, 900, 900, 2000, 1500, 4000, 3000, 8000, 8000, 7000, 12000, 16000, 11000, 20000, 16383, 5},
      {0, 3000, 2000, 1000, 500, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384},
      {0, -5, -5, 40000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
  };
  Plane<uint16_t> levels = Plane<uint16_t>::Create(16384, 1);
  for (uint16_t i = 0; i < 16384; ++i) levels.row(0)[i] = i;
  Plane<int16_t> mapped = Plane<int16_t>::Create(16384, 1);
  for (const auto& knots : knotSets) {
    ToneCurveParams c{};
    c.knots = knots;
    for (int k = 0; k < 17; ++k) {
      c.slopes[size_t(k)] = 37 * (k + 1) * (k % 3 == 0 ? -1 : 1);
      c.shiftCodes[size_t(k)] = k % 8 - 1;
      c.offsets[size_t(k)] = 240 * k;
    }
    ASSERT_EQ(MapThroughCurve(c, Read(levels), mapped.view(), nullptr), Status::kOk);
    for (int32_t i = 0; i < 16384; ++i) ASSERT_EQ(mapped.row(0)[i], EvaluateToneCurve(c, i)) << knots[1] << " " << i;
  }
}

// Segment 0 below knot 1; above it, the segment before the first of knots 2 to 16 that lies above the
// level, or 16 where none does. Flat segments whose offsets are 100 times their index show which one a
// level takes, through the curve and through its table.
TEST(ToneCurve, ALevelTakesTheSegmentBeforeTheFirstKnotAboveIt) {
  struct Case {
    std::array<int32_t, 17> knots;
    std::vector<std::pair<uint16_t, int32_t>> segmentOfLevel;
  };
  const std::vector<Case> cases = {
      // Ascending: the last knot not above the level.
      {{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000, 16000},
       {{999, 0}, {1000, 1}, {1999, 1}, {15999, 15}, {16000, 16}, {16383, 16}}},
      // Repeated and falling knots: a knot below one before it is passed over while that one is above.
      {{0, 100, 900, 900, 2000, 1500, 4000, 3000, 8000, 8000, 7000, 12000, 16000, 11000, 20000, 16383, 5},
       {{99, 0},
        {100, 1},
        {899, 1},
        {900, 3},
        {1600, 3},
        {2000, 5},
        {3999, 5},
        {4000, 7},
        {8000, 10},
        {11999, 10},
        {12000, 11},
        {16000, 13},
        {16383, 13}}},
      // One knot inside the levels, the others past them.
      {{0, 5000, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,
        16384},
       {{4999, 0}, {5000, 1}, {16383, 1}}},
      // Knot 1 past the levels: segment 0 throughout, whatever the later knots.
      {{0, 20000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {{0, 0}, {16383, 0}}},
      // Negative knots: knot 3 is the first above every level.
      {{0, -5, -5, 40000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {{0, 2}, {16383, 2}}},
      // Every knot below the levels: the last segment throughout.
      {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, {{0, 16}, {16383, 16}}},
  };
  for (const Case& c : cases) {
    ToneCurveParams curve{};
    curve.knots = c.knots;
    for (int k = 0; k < 17; ++k) curve.offsets[size_t(k)] = 100 * k;
    Plane<uint16_t> levels = Plane<uint16_t>::Create(c.segmentOfLevel.size(), 1);
    for (size_t i = 0; i < c.segmentOfLevel.size(); ++i) levels.row(0)[i] = c.segmentOfLevel[i].first;
    Plane<int16_t> mapped = Plane<int16_t>::Create(c.segmentOfLevel.size(), 1);
    ASSERT_EQ(MapThroughCurve(curve, Read(levels), mapped.view(), nullptr), Status::kOk);
    for (size_t i = 0; i < c.segmentOfLevel.size(); ++i) {
      const auto [level, segment] = c.segmentOfLevel[i];
      EXPECT_EQ(EvaluateToneCurve(curve, level), 100 * segment) << c.knots[1] << " at " << level;
      EXPECT_EQ(mapped.row(0)[i], 100 * segment) << c.knots[1] << " at " << level;
    }
  }
}

TEST(BayerLuma, FlatMosaicGivesTheWeightedSumInsideAndZeroAtTheBorder) {
  const BayerLumaParams params{2048, {614, 614, 614, 819}, {1, 1, 1, 3}};
  for (size_t w : {size_t{16}, size_t{17}}) {
    Plane<uint16_t> mosaic = Filled<uint16_t>(w, 9, 2148);
    Plane<uint16_t> luma = Plane<uint16_t>::Create(w, 9);
    BuildBayerLumaPlane(params, Read(mosaic), luma.view());
    const size_t lastHandled = w % 2 == 0 ? w - 3 : w - 2;
    for (size_t y = 0; y < 9; ++y)
      for (size_t x = 0; x < w; ++x) {
        const bool inside = y > 0 && y < 8 && x >= 2 && x <= lastHandled;
        EXPECT_EQ(luma.row(y)[x], inside ? 96 : 0) << w << " " << x << "," << y;
      }
  }
}

TEST(BayerLuma, ColoursComeFromTheirSitesAndBlackClipsAtZero) {
  // Only the colour at (row, column) parity (0,1) is lit, 400 above black; the others lie below black.
  Plane<uint16_t> mosaic = Plane<uint16_t>::Create(12, 8);
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 12; ++x) mosaic.row(y)[x] = (y % 2 == 0 && x % 2 == 1) ? 500 : 50;
  Plane<uint16_t> luma = Plane<uint16_t>::Create(12, 8);
  // Weight 1024 with shift 10 gives the colour back whole on every row and column: 400.
  BuildBayerLumaPlane({100, {1024, 0, 0, 0}, {0, 0, 0, 0}}, Read(mosaic), luma.view());
  for (size_t y : {2, 3})
    for (size_t x : {4, 5}) EXPECT_EQ(luma.row(y)[x], 400) << x << "," << y;
  // Any other colour sees nothing.
  for (int k = 1; k < 4; ++k) {
    BayerLumaParams other{100, {0, 0, 0, 0}, {0, 0, 0, 0}};
    other.weights[k] = 1024;
    BuildBayerLumaPlane(other, Read(mosaic), luma.view());
    EXPECT_EQ(luma.row(3)[4], 0) << k;
  }
}

// The luminance by its three passes over eight whole planes: along the rows in pairs, down the columns,
// and the weighted sum, every sum in 64 bits and saturated, every product a wrapping 32-bit word.
std::vector<uint16_t> LumaByThePasses(const BayerLumaParams& p, const Plane<uint16_t>& mosaic) {
  const int64_t w = int64_t(mosaic.width()), h = int64_t(mosaic.height());
  auto sat = [](int64_t v) { return std::clamp<int64_t>(v, -32768, 32767); };
  auto level = [&](int64_t x, int64_t y) {
    return std::max<int64_t>(WrapSub(static_cast<int16_t>(mosaic.row(size_t(y))[x]), p.blackOffset), 0);
  };
  std::vector<std::vector<int64_t>> P(4, std::vector<int64_t>(size_t(w * h), 0)), V = P;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t c = 3; c - 1 < w - 2; c += 2) {
      const size_t k = y % 2 == 0 ? 0 : 2, at = size_t(y * w);
      P[k][at + c - 1] = sat(level(c, y) + level(c - 2, y));
      P[k + 1][at + c - 1] = sat(2 * level(c - 1, y));
      P[k][at + c] = sat(2 * level(c, y));
      P[k + 1][at + c] = sat(level(c + 1, y) + level(c - 1, y));
    }
  for (size_t k = 0; k < 4; ++k)
    for (int64_t y = 1; y + 1 < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const auto at = [&](int64_t r) { return P[k][size_t(r * w + x)]; };
        V[k][size_t(y * w + x)] = sat((at(y - 1) + 2 * at(y) + at(y + 1)) / 4);
      }
  const auto shift = [](int32_t code) { return code >= 0 && code <= 2 ? 10 + code : 13; };
  std::vector<uint16_t> luma(size_t(w * h));
  for (size_t i = 0; i < luma.size(); ++i) {
    int32_t sum = 0;
    for (size_t k = 0; k < 4; ++k)
      sum = WrapAdd(
          sum, WrapMul(static_cast<int32_t>(std::max<int64_t>(V[k][i], 0)), p.weights[k]) >> shift(p.shiftCodes[k]));
    luma[i] = static_cast<uint16_t>(std::clamp(sum, 0, 65535));
  }
  return luma;
}

TEST(BayerLuma, MatchesItsThreePassesOnOddSizesAndEveryRange) {
  // Samples over the whole 16-bit word (read as signed), black offsets that clip none, some and most, and
  // weights whose products wrap; odd and even sizes, one and several threads, with and without AVX2. The
  // largest is large enough for its rows to go out over the pool in runs, each starting afresh.
  std::mt19937 random(11);
  const BayerLumaParams records[] = {
      {512, {614, 614, 614, 819}, {1, 1, 1, 3}},
      {-40000, {1 << 30, -7, 614, 3}, {0, 2, 7, -1}},
      {30000, {1024, 1024, 1024, 1024}, {0, 0, 0, 0}},
  };
  for (const auto& [w, h] :
       {std::pair{4, 3}, std::pair{5, 4}, std::pair{37, 23}, std::pair{130, 67}, std::pair{301, 233}}) {
    Plane<uint16_t> mosaic = Plane<uint16_t>::Create(size_t(w), size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mosaic.row(size_t(y))[x] = static_cast<uint16_t>(x % 7 == 0 ? 65535 - random() % 3 : random() % 65536);
    for (const BayerLumaParams& p : records) {
      const std::vector<uint16_t> expected = LumaByThePasses(p, mosaic);
      for (uint32_t threads : {1u, 3u})
        for (bool avx2 : {false, true}) {
          SetWorkerThreadCount(threads);
          DisableAvx2ForTesting(!avx2);
          // Scratch and output start with a byte nobody wrote, so that a run reading rows it did not
          // interpolate itself (a block left by the run before, on the same thread) shows.
          FillBlocksForTesting(0xa5);
          Plane<uint16_t> luma = Plane<uint16_t>::Create(size_t(w), size_t(h));
          BuildBayerLumaPlane(p, Read(mosaic), luma.view());
          FillBlocksForTesting(-1);
          DisableAvx2ForTesting(false);
          SetWorkerThreadCount(0);
          std::vector<uint16_t> got;
          for (int y = 0; y < h; ++y) got.insert(got.end(), luma.row(size_t(y)), luma.row(size_t(y)) + w);
          ASSERT_EQ(got, expected) << w << " x " << h << ", black " << p.blackOffset << ", " << threads
                                   << " threads, AVX2 " << avx2;
        }
    }
  }
}

TEST(BayerLuma, ASampleOffsetReadsAsTheOffsetCopyWould) {
  // The luminance of the mosaic with an offset added as it is read equals that of a copy with the offset
  // added first (the sum held to 32767 and kept as a 16-bit word, so that sums below -32768 wrap): at the
  // ends of the 16-bit word, for offsets that push samples past either end, one and three threads, with and
  // without AVX2.
  std::mt19937 random(12);
  const BayerLumaParams p{512, {614, 614, 614, 819}, {1, 1, 1, 3}};
  for (const auto& [w, h] : {std::pair{5, 4}, std::pair{37, 23}, std::pair{301, 141}}) {
    Plane<uint16_t> mosaic = Plane<uint16_t>::Create(size_t(w), size_t(h));
    const uint16_t ends[] = {0, 1, 32767, 32768, 32769, 65535};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mosaic.row(size_t(y))[x] = (x + y) % 3 == 0 ? ends[random() % 6] : static_cast<uint16_t>(random() % 65536);
    for (const int32_t offset : {512, -1000, 33000, -70000}) {
      Plane<uint16_t> copy = Plane<uint16_t>::Create(size_t(w), size_t(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int32_t sum = int32_t{static_cast<int16_t>(mosaic.row(size_t(y))[x])} + offset;
          copy.row(size_t(y))[x] = static_cast<uint16_t>(std::min(sum, 32767));
        }
      const std::vector<uint16_t> expected = LumaByThePasses(p, copy);
      for (uint32_t threads : {1u, 3u})
        for (bool avx2 : {false, true}) {
          SetWorkerThreadCount(threads);
          DisableAvx2ForTesting(!avx2);
          Plane<uint16_t> luma = Plane<uint16_t>::Create(size_t(w), size_t(h));
          BuildBayerLumaPlane(p, Read(mosaic), luma.view(), offset);
          DisableAvx2ForTesting(false);
          SetWorkerThreadCount(0);
          std::vector<uint16_t> got;
          for (int y = 0; y < h; ++y) got.insert(got.end(), luma.row(size_t(y)), luma.row(size_t(y)) + w);
          ASSERT_EQ(got, expected) << w << " x " << h << ", offset " << offset << ", " << threads << " threads, AVX2 "
                                   << avx2;
        }
    }
  }
}

TEST(BayerLuma, RowsMadeOneAtATimeFromAnyFirstRowMatchThePlane) {
  // A reader of rows starting at every row, even or odd, taking the rows after it in order, then one that
  // skips rows and asks for some twice; odd and even sizes, the smallest that interpolates and one too small.
  std::mt19937 random(13);
  const BayerLumaParams p{512, {614, 614, 614, 819}, {1, 1, 1, 3}};
  for (const auto& [w, h] : {std::pair{4, 3}, std::pair{3, 9}, std::pair{9, 8}, std::pair{16, 11}}) {
    Plane<uint16_t> mosaic = Plane<uint16_t>::Create(size_t(w), size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mosaic.row(size_t(y))[x] = static_cast<uint16_t>(random() % 4096);
    const std::vector<uint16_t> expected = LumaByThePasses(p, mosaic);
    auto expectRow = [&](BayerLumaRows& rows, int y, const char* how) {
      std::vector<uint16_t> row(size_t(w) + 1, 0xa5a5);
      rows.Row(size_t(y), row.data());
      ASSERT_EQ(row[size_t(w)], 0xa5a5) << "written past the row's end";
      ASSERT_EQ(std::vector<uint16_t>(row.begin(), row.end() - 1),
                std::vector<uint16_t>(expected.begin() + y * w, expected.begin() + (y + 1) * w))
          << w << " x " << h << ", row " << y << ", " << how;
    };
    for (int first = 0; first < h; ++first) {
      BayerLumaRows rows(p, Read(mosaic), 0);
      for (int y = first; y < h; ++y) expectRow(rows, y, "in order");
    }
    BayerLumaRows rows(p, Read(mosaic), 0);
    for (int y : {2, 2, 4, 5, 5, 7, 1, 2}) {
      if (y < h) expectRow(rows, y, "out of order");
    }
  }
}

TEST(Upsample, OneFormulaForTheThreeFactors) {
  struct Case {
    int factor;
    std::vector<int16_t> source, expected;
  };
  std::vector<int16_t> by16 = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 16; ++k) by16.push_back(static_cast<int16_t>(10 + 20 * k));
  for (int k = 0; k < 8; ++k) by16.push_back(320);
  const Case cases[] = {
      {2, {0, 100}, {0, 25, 75, 100}},
      {2, {0, -3}, {0, -1, -3, -3}},
      {8, {0, 160}, {0, 0, 0, 0, 10, 30, 50, 70, 90, 110, 130, 150, 160, 160, 160, 160}},
      {16, {0, 320}, by16},
  };
  for (const Case& c : cases) {
    // Along a row, and the same down a column.
    Plane<int16_t> row = FromRow(c.source);
    Plane<int16_t> out = Plane<int16_t>::Create(c.expected.size(), 1);
    ASSERT_EQ(UpsamplePlane(c.factor, Read(row), out.view(), nullptr), Status::kOk);
    Plane<int16_t> column = Plane<int16_t>::Create(1, c.source.size());
    for (size_t i = 0; i < c.source.size(); ++i) column.row(i)[0] = c.source[i];
    Plane<int16_t> outColumn = Plane<int16_t>::Create(1, c.expected.size());
    ASSERT_EQ(UpsamplePlane(c.factor, Read(column), outColumn.view(), nullptr), Status::kOk);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(out.row(0)[i], c.expected[i]) << c.factor << " at " << i;
      EXPECT_EQ(outColumn.row(i)[0], c.expected[i]) << c.factor << " at " << i;
    }
  }
}

TEST(Upsample, ConstantStaysConstantAtAnySize) {
  Plane<int16_t> src = Filled<int16_t>(5, 3, 777);
  for (int factor : {2, 8, 16}) {
    Plane<int16_t> dst = Plane<int16_t>::Create(37, 29);
    ASSERT_EQ(UpsamplePlane(factor, Read(src), dst.view(), nullptr), Status::kOk);
    for (size_t y = 0; y < 29; ++y)
      for (size_t x = 0; x < 37; ++x) ASSERT_EQ(dst.row(y)[x], 777);
  }
}

TEST(LevelMerge, EqualPlanesAndTheMix) {
  const LevelMergeParams level{171, 102, 0, 30};
  Plane<int16_t> fine = Filled<int16_t>(20, 6, 300);
  Plane<int16_t> coarse = Filled<int16_t>(20, 6, 300);
  ASSERT_EQ(MergeCoarseLevel(level, fine.view(), Read(coarse), nullptr), Status::kOk);
  EXPECT_EQ(fine.row(3)[7], 300);
  // 300 toward 330: the mixes give 320 and 311, the relative difference 109 ramps to 204 / 1024:
  // 320 + (204 x -9 >> 10) = 318.
  Plane<int16_t> near = Filled<int16_t>(20, 6, 330);
  ASSERT_EQ(MergeCoarseLevel(level, fine.view(), Read(near), nullptr), Status::kOk);
  EXPECT_EQ(fine.row(3)[7], 318);
  // A large difference moves only 102/256 of the way: 100 toward 900 gives 100 + (800 x 102 >> 8) = 418.
  Plane<int16_t> low = Filled<int16_t>(20, 6, 100);
  Plane<int16_t> far = Filled<int16_t>(20, 6, 900);
  ASSERT_EQ(MergeCoarseLevel(level, low.view(), Read(far), nullptr), Status::kOk);
  EXPECT_EQ(low.row(0)[0], 418);
}

TEST(WindowMerge, WithoutCloserSamplesTheResultMovesTowardTheCoarseValue) {
  const WindowMergeParams merge1{7, 1, 1, 1486, 1023, {1296, 0, 1}, 2, 256, 0, 30, 230, 0, 0};
  for (size_t width : {size_t{13}, size_t{40}}) {
    // Equal planes: no sample is closer than the pixel's own coarse value, and with mix 230 f stays f.
    Plane<int16_t> fine = Filled<int16_t>(width, 11, 400);
    Plane<int16_t> coarse = Filled<int16_t>(width, 11, 400);
    ASSERT_EQ(WindowMergeLevel(merge1, fine.view(), Read(coarse), {}, nullptr), Status::kOk);
    for (size_t y = 0; y < 11; ++y)
      for (size_t x = 0; x < width; ++x) ASSERT_EQ(fine.row(y)[x], 400);
    // A constant coarse plane below the fine one: 400 + ((300 - 400) x 230 >> 8) = 310.
    Plane<int16_t> lower = Filled<int16_t>(width, 11, 300);
    ASSERT_EQ(WindowMergeLevel(merge1, fine.view(), Read(lower), {}, nullptr), Status::kOk);
    for (size_t y = 0; y < 11; ++y)
      for (size_t x = 0; x < width; ++x) ASSERT_EQ(fine.row(y)[x], 310) << x << "," << y;
  }
}

TEST(WindowMerge, CloserWindowSamplesPullTheResultAndSubstituteCarriesTheChange) {
  const WindowMergeParams merge1{7, 1, 1, 1486, 1023, {1296, 0, 1}, 2, 256, 0, 1024, 256, 0, 0};
  // Fine 500 everywhere; the coarse plane is 300 at one pixel and 490 around it. That pixel's window
  // (offsets -3, -1, 1, 3) holds only 490s, closer to 500 than 300: the average is 490, and the full ramp
  // (1023 / 1024) with mix 256 gives 300 + (1023 x 190 >> 10) = 489. Elsewhere no sample is closer than the
  // pixel's own 490, which stays. The substitute plane takes the change: 1000 - 11 and 1000 - 10.
  Plane<int16_t> fine = Filled<int16_t>(24, 12, 500);
  Plane<int16_t> coarse = Filled<int16_t>(24, 12, 490);
  coarse.row(6)[10] = 300;
  Plane<int16_t> substitute = Filled<int16_t>(24, 12, 1000);
  ASSERT_EQ(WindowMergeLevel(merge1, fine.view(), Read(coarse), Read(substitute), nullptr), Status::kOk);
  EXPECT_EQ(fine.row(6)[10], 989);
  EXPECT_EQ(fine.row(2)[2], 990);
}

TEST(WindowMerge, EachWeightFormAveragesTheCloserSamplesByTheirWeights) {
  // Fine 500 everywhere; at pixel (10, 6) the coarse value is 300 and its window (rows and columns at
  // offsets -3, -1, 1, 3) holds 480 in rows 3 and 9 and 495 in rows 5 and 7, all closer to 500 than 300.
  // The weighted mean of 480 and 495, truncated, is pulled by the full ramp (reciprocal 134 x 200 >> 6 =
  // 418) to 300 + (1023 x (mean - 300) >> 10), and the substitute of 1000 takes the change.
  struct Form {
    const char* name;
    int32_t weightForm, minWeight, weightSlope, maxWeight;
    int32_t expected;
  };
  const Form forms[] = {
      // weights 65535 / 20 = 3276 and 65535 / 5 = 13107: mean 492, merged 491
      {"reciprocal", 0, 1, 1486, 1023, 991},
      // 1023 - (20 x 1486 >> 10) = 994 and 1016: mean 487, merged 486
      {"linear", 1, 1, 1486, 1023, 986},
      // weights near 2^30, whose weighted sums need 64 bits: mean 487
      {"linear_large", 1, 1, 1 << 20, 1 << 30, 986},
  };
  for (const Form& form : forms) {
    const WindowMergeParams merge{
        7, form.weightForm, form.minWeight, form.weightSlope, form.maxWeight, {0, 0, 0}, 2, 256, 0, 1024, 256, 0, 0};
    Plane<int16_t> fine = Filled<int16_t>(24, 12, 500);
    Plane<int16_t> coarse = Filled<int16_t>(24, 12, 490);
    for (size_t x = 0; x < 24; ++x)
      coarse.row(3)[x] = coarse.row(9)[x] = 480, coarse.row(5)[x] = coarse.row(7)[x] = 495;
    coarse.row(6)[10] = 300;
    Plane<int16_t> substitute = Filled<int16_t>(24, 12, 1000);
    ASSERT_EQ(WindowMergeLevel(merge, fine.view(), Read(coarse), Read(substitute), nullptr), Status::kOk);
    EXPECT_EQ(fine.row(6)[10], form.expected) << form.name;
  }
}

// The merges' reciprocal, piece by piece, and their ramp in 32-bit words (the difference and the product
// wrapping, the shift arithmetic).
int32_t ReciprocalByPieces(int i) {
  if (i == 0) return 65535;
  if (i < 4) return 65535 - ((i - 1) << 14);
  if (i < 16) return 16384 - ((i - 4) << 10);
  if (i < 32) return 4096 - ((i - 16) << 7);
  if (i < 64) return 2048 - ((i - 32) << 5);
  if (i < 128) return 1024 - ((i - 64) << 3);
  if (i < 256) return 512 - ((i - 128) << 1);
  if (i < 512) return 256 - ((i - 256) >> 1);
  return 128 - ((i - 512) >> 3);
}
int32_t RampByRule(int32_t i, int32_t rampStart, int32_t rampGain) {
  const int32_t above = std::max(static_cast<int32_t>(static_cast<uint32_t>(i) - static_cast<uint32_t>(rampStart)), 0);
  return std::min(static_cast<int32_t>(static_cast<uint32_t>(above) * static_cast<uint32_t>(rampGain)) >> 4, 1023);
}

// The reciprocal and the ramp at every index, in lanes with and without AVX2 and as single samples. A merged
// plane cannot show every entry: one off by one moves few pixels, and some entries one too large none at
// all (a multiple of 64 from 1024 on, which the shift and the clamp after it hide). Ramps that start
// before 0 or beyond 1023, fall, and whose differences and products wrap.
TEST(LevelMerge, ReciprocalAndRampMatchTheirRulesAtEveryIndex) {
  struct Ramp {
    int32_t start, gain;
  };
  const Ramp ramps[] = {{0, 30},  {0, 16},        {40, 1200},     {700, 5000},  {1023, 1},      {-5, 7},
                        {3, -30}, {INT32_MIN, 3}, {INT32_MAX, 3}, {2, 1 << 28}, {0, INT32_MIN}, {-1000000, 1 << 12}};
  for (bool avx2 : {true, false}) {
    std::array<int32_t, 1024> reciprocal{};
    std::vector<std::array<int32_t, 1024>> ramp(std::size(ramps));
    DisableAvx2ForTesting(!avx2);
    Vectorised([&] {
      for (int32_t i = 0; i < 1024; i += 8) {
        const lanes::I32x8 index = lanes::Splat(i) + lanes::I32x8{0, 1, 2, 3, 4, 5, 6, 7};
        lanes::Store(&reciprocal[size_t(i)], ReciprocalOf(index));
        for (size_t r = 0; r < std::size(ramps); ++r)
          lanes::Store(&ramp[r][size_t(i)], RampOf(index, ramps[r].start, ramps[r].gain));
      }
    });
    DisableAvx2ForTesting(false);
    for (int32_t i = 0; i < 1024; ++i) {
      ASSERT_EQ(reciprocal[size_t(i)], ReciprocalByPieces(i)) << "index " << i << " avx2 " << avx2;
      ASSERT_EQ(ReciprocalOf(i), ReciprocalByPieces(i)) << "index " << i;
      for (size_t r = 0; r < std::size(ramps); ++r) {
        const int32_t expected = RampByRule(i, ramps[r].start, ramps[r].gain);
        ASSERT_EQ(ramp[r][size_t(i)], expected) << "index " << i << " ramp " << r << " avx2 " << avx2;
        ASSERT_EQ(RampOf(i, ramps[r].start, ramps[r].gain), expected) << "index " << i << " ramp " << r;
      }
    }
  }
}

// The window merge written out pixel by pixel, every index clamped into the plane; distances, weights and
// sums as plain integers, the value sum in 64 bits.
void WindowMergeByPixel(const WindowMergeParams& p, Plane<int16_t>& fine, const Plane<int16_t>& coarse,
                        const Plane<int16_t>* substitute) {
  const int w = int(fine.width()), h = int(fine.height());
  auto sat16 = [](int32_t v) { return std::clamp(v, -32768, 32767); };
  auto distance = [&](int32_t a, int32_t q) { return std::abs(sat16(a - q)) - (q > a ? 1 : 0); };
  std::array<int32_t, 1024> reciprocal{}, ramp{};
  for (int i = 0; i < 1024; ++i) {
    reciprocal[i] = ReciprocalByPieces(i);
    ramp[i] = RampByRule(i, p.rampStart, p.rampGain);
  }
  const int r = (p.window - 1) / 2;
  const int sIn = p.inputShiftFlag == 1 ? 2 : 0, sOut = p.outputWideFlag == 1 ? 2 : 0;
  const int32_t top = p.outputWideFlag == 1 ? 4095 : 1023;
  Plane<int16_t> out = Plane<int16_t>::Create(fine.width(), fine.height());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int32_t f = uint16_t(fine.row(y)[x]);
      const int32_t a = f >> sIn;
      const int32_t b = uint16_t(coarse.row(y)[x]);
      const int32_t d0 = distance(a, b);
      int64_t sumW = 0, sumWN = 0;
      for (int dy = 0; dy <= p.window - 1; dy += p.sampleStep)
        for (int dx = 0; dx <= p.window - 1; dx += p.sampleStep) {
          const int sy = std::clamp(y + dy - r, 0, h - 1), sx = std::clamp(x + dx - r, 0, w - 1);
          const int32_t n = uint16_t(coarse.row(size_t(sy))[sx]);
          const int32_t dn = distance(a, n);
          const int32_t weight = p.weightForm == 0 ? (dn == 0 ? 65535 : 65535 / dn)
                                                   : std::max(p.maxWeight - ((dn * p.weightSlope) >> 10), p.minWeight);
          if (dn < d0) {
            sumW += weight;
            sumWN += int64_t{weight} * n;
          }
        }
      const int32_t average = sumW == 0 ? b << sOut : int32_t(double(sumWN * (int64_t{1} << sOut)) / double(sumW));
      const int32_t t = std::clamp(sat16((reciprocal[std::clamp(a, 0, 1023)] * std::abs(sat16(a - b))) >> 6), 0, 1023);
      const int32_t wide = b << sOut;
      const int32_t m = std::clamp(wide + ((ramp[t] * (average - wide)) >> 10), 0, top);
      int32_t g = std::clamp(f + (((m - f) * p.mix) >> 8), 0, top);
      if (substitute != nullptr) g = g - f + uint16_t(substitute->row(y)[x]);
      out.row(y)[x] = int16_t(sat16(g));
    }
  fine = std::move(out);
}

TEST(WindowMerge, MatchesThePixelByPixelFormOnRandomPlanes) {
  // Sizes below and above a window's reach, both weight forms, weights on either side of what 32-bit sums
  // hold (the wide value range included), windows from 1 to 15 samples wide and steps 1 to 4. The last
  // trials have windows without samples, whose sums are never started and must read as empty, whatever
  // the memory they are kept in held from the trials before.
  std::mt19937 random(40);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const size_t sizes[][2] = {{1, 1}, {5, 3}, {13, 9}, {17, 2}, {40, 21}, {71, 12}};
  for (int trial = 0; trial < 54; ++trial) {
    WindowMergeParams p{};
    p.window = 2 * pick(0, 7) + 1;
    if (trial >= 48) p.window = trial % 2 == 0 ? 0 : -2;
    p.sampleStep = pick(1, 4);
    p.weightForm = pick(0, 1);
    p.minWeight = pick(0, 3);
    p.weightSlope = pick(0, 3000);
    const int32_t maxWeights[] = {0, 1023, 2047, 2048, 9000, 1 << 20, 1 << 30};
    p.maxWeight = maxWeights[pick(0, 6)];
    p.rampStart = pick(0, 40);
    p.rampGain = pick(0, 1200);
    p.mix = pick(0, 256);
    p.inputShiftFlag = pick(0, 1);
    p.outputWideFlag = pick(0, 1);
    const bool wideValues = trial % 4 == 3;
    const auto [w, h] = std::pair{sizes[trial % 6][0], sizes[trial % 6][1]};
    Plane<int16_t> fine = Plane<int16_t>::Create(w, h), coarse = Plane<int16_t>::Create(w, h);
    Plane<int16_t> substitute = Plane<int16_t>::Create(w, h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const int base = wideValues ? pick(0, 65535) : pick(0, 4095);
        fine.row(y)[x] = int16_t(uint16_t(base));
        const int near = std::clamp((p.inputShiftFlag == 1 ? base >> 2 : base) + pick(-60, 60), 0, 65535);
        coarse.row(y)[x] = int16_t(uint16_t(pick(0, 5) == 0 ? pick(0, wideValues ? 65535 : 1023) : near));
        substitute.row(y)[x] = int16_t(pick(-2000, 5000));
      }
    const bool withSubstitute = trial % 3 == 1;
    Plane<int16_t> expected = Plane<int16_t>::Create(w, h);
    for (size_t y = 0; y < h; ++y) std::copy_n(fine.row(y), w, expected.row(y));
    WindowMergeByPixel(p, expected, coarse, withSubstitute ? &substitute : nullptr);
    for (bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> merged = Plane<int16_t>::Create(w, h);
      for (size_t y = 0; y < h; ++y) std::copy_n(fine.row(y), w, merged.row(y));
      const Status status = WindowMergeLevel(p, merged.view(), Read(coarse),
                                             withSubstitute ? Read(substitute) : PlaneView<const int16_t>{}, nullptr);
      DisableAvx2ForTesting(false);
      ASSERT_EQ(status, Status::kOk);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
          ASSERT_EQ(merged.row(y)[x], expected.row(y)[x])
              << "trial " << trial << " avx2 " << avx2 << " at " << x << "," << y << " window " << p.window << " step "
              << p.sampleStep << " form " << p.weightForm << " max weight " << p.maxWeight;
    }
  }
}

TEST(WindowMerge, EveryFineValueAndRelativeDifferenceMatchesThePixelByPixelForm) {
  // Every fine value 0 .. 1202 against coarse values on either side of it, near and far, the rows' offsets
  // differing so that the four diagonal samples of a 3 x 3 window pull the average away from the coarse
  // value: each entry of the reciprocal table and relative differences across the whole ramp, in rows whose
  // width is not a multiple of eight. The wide scale and ramps that pass 1023 or start late too. The last
  // rows hold coarse values above 32767, which count as unsigned: the row before the last is pulled
  // toward the row above it, and the last row (the one above it no closer, the one below repeating it)
  // has no closer sample, so that its average is its own coarse value of 65535 at the output's scale.
  struct Ramp {
    int32_t start, gain, mix, inputShift, outputWide;
  };
  const Ramp ramps[] = {{0, 30, 230, 0, 0}, {0, 600, 205, 1, 1}, {40, 1200, 256, 0, 1}, {700, 5000, 17, 1, 0}};
  const int32_t offsets[] = {0,    3,  -2,   1,     7,     -1, -13,   20,    -6,   200,
                             -450, 90, 1023, -1023, 30000, 2,  40000, 65535, 65535};
  const size_t width = 1203;
  for (const Ramp& ramp : ramps) {
    const WindowMergeParams p{
        3, 1, 1, 1486, 1023, {1296, 0, 1}, 2, 256, ramp.start, ramp.gain, ramp.mix, ramp.inputShift, ramp.outputWide};
    Plane<int16_t> fine = Plane<int16_t>::Create(width, std::size(offsets));
    Plane<int16_t> coarse = Plane<int16_t>::Create(width, std::size(offsets));
    for (size_t y = 0; y < std::size(offsets); ++y)
      for (size_t x = 0; x < width; ++x) {
        const int32_t a = int32_t(x);
        fine.row(y)[x] = int16_t(uint16_t(ramp.inputShift == 1 ? a << 2 | int32_t(x % 4) : a));
        coarse.row(y)[x] = int16_t(uint16_t(std::clamp(a + offsets[y], 0, 65535)));
      }
    Plane<int16_t> expected = Plane<int16_t>::Create(width, std::size(offsets));
    for (size_t y = 0; y < std::size(offsets); ++y) std::copy_n(fine.row(y), width, expected.row(y));
    WindowMergeByPixel(p, expected, coarse, nullptr);
    for (bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> merged = Plane<int16_t>::Create(width, std::size(offsets));
      for (size_t y = 0; y < std::size(offsets); ++y) std::copy_n(fine.row(y), width, merged.row(y));
      const Status status = WindowMergeLevel(p, merged.view(), Read(coarse), {}, nullptr);
      DisableAvx2ForTesting(false);
      ASSERT_EQ(status, Status::kOk);
      for (size_t y = 0; y < std::size(offsets); ++y)
        for (size_t x = 0; x < width; ++x)
          ASSERT_EQ(merged.row(y)[x], expected.row(y)[x]) << "ramp " << ramp.start << "/" << ramp.gain << " avx2 "
                                                          << avx2 << " fine value " << x << " offset " << offsets[y];
    }
  }
}

TEST(WindowMerge, TallPlanesAndEvenWindowsMatchThePixelByPixelForm) {
  // Heights of several runs of rows, the last one short, so that rows near the top and bottom of each run
  // and of the plane are read from their neighbours; the even windows reach one sample further right and
  // down than left and up, where the indices are clamped like every other.
  std::mt19937 random(41);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  struct Case {
    size_t width, height;
    int32_t window, step;
  };
  const Case cases[] = {{23, 150, 13, 4}, {9, 131, 7, 2}, {31, 70, 4, 1}, {12, 65, 6, 5}, {20, 200, 2, 1}};
  for (const Case& c : cases) {
    const WindowMergeParams p{c.window, 1, 1, 1486, 1023, {1296, 0, 1}, c.step, 256, 0, 600, 205, 1, 1};
    Plane<int16_t> fine = Plane<int16_t>::Create(c.width, c.height);
    Plane<int16_t> coarse = Plane<int16_t>::Create(c.width, c.height);
    Plane<int16_t> substitute = Plane<int16_t>::Create(c.width, c.height);
    for (size_t y = 0; y < c.height; ++y)
      for (size_t x = 0; x < c.width; ++x) {
        const int base = pick(0, 4095);
        fine.row(y)[x] = int16_t(base);
        coarse.row(y)[x] = int16_t(pick(0, 4) == 0 ? pick(0, 1023) : std::clamp((base >> 2) + pick(-40, 40), 0, 1023));
        substitute.row(y)[x] = int16_t(pick(0, 4095));
      }
    Plane<int16_t> expected = Plane<int16_t>::Create(c.width, c.height);
    for (size_t y = 0; y < c.height; ++y) std::copy_n(fine.row(y), c.width, expected.row(y));
    WindowMergeByPixel(p, expected, coarse, &substitute);
    for (uint32_t threads : {1u, 3u, 8u}) {
      SetWorkerThreadCount(threads);
      Plane<int16_t> merged = Plane<int16_t>::Create(c.width, c.height);
      for (size_t y = 0; y < c.height; ++y) std::copy_n(fine.row(y), c.width, merged.row(y));
      ASSERT_EQ(WindowMergeLevel(p, merged.view(), Read(coarse), Read(substitute), nullptr), Status::kOk);
      for (size_t y = 0; y < c.height; ++y)
        for (size_t x = 0; x < c.width; ++x)
          ASSERT_EQ(merged.row(y)[x], expected.row(y)[x]) << c.width << " x " << c.height << " window " << c.window
                                                          << " threads " << threads << " at " << x << "," << y;
    }
  }
  SetWorkerThreadCount(0);
}

// The eight-times enlargement read plainly: down the columns, then along the rows, the first four outputs
// repeating the first source sample, then (a (15 - 2p) + b (1 + 2p)) >> 4 between source samples k and k + 1
// (both limited to the last) at phase p.
int32_t EnlargedByEight(const Plane<int16_t>& src, int32_t X, int32_t Y) {
  const int32_t w = int32_t(src.width()), h = int32_t(src.height());
  auto along = [](auto sample, int32_t n, int32_t last) {
    if (n < 4) return sample(0);
    const int32_t k = (n - 4) / 8, p = (n - 4) % 8;
    return (sample(std::min(k, last)) * (15 - 2 * p) + sample(std::min(k + 1, last)) * (1 + 2 * p)) >> 4;
  };
  auto column = [&](int32_t x) { return along([&](int32_t y) { return int32_t{src.row(size_t(y))[x]}; }, Y, h - 1); };
  return along(column, X, w - 1);
}

TEST(Upsample, RowsOfTheEightTimesEnlargementFromAnyColumnMatchThePlainReading) {
  std::mt19937 random(8);
  const size_t sources[][2] = {{5, 3}, {7, 9}, {1, 4}, {2, 2}, {41, 3}};
  for (const auto& size : sources) {
    Plane<int16_t> src = Plane<int16_t>::Create(size[0], size[1]);
    for (size_t y = 0; y < size[1]; ++y)
      for (size_t x = 0; x < size[0]; ++x)
        src.row(y)[x] = int16_t(std::uniform_int_distribution<int>(-4096, 4095)(random));
    // Wider and taller than eight times the source, so that the last outputs repeat the edge.
    const size_t width = size[0] * 8 + 13, height = size[1] * 8 + 5;
    PlaneEnlargement enlargement, byRows;
    ASSERT_EQ(enlargement.Prepare(8, Read(src), width, height, nullptr), Status::kOk);
    byRows.PrepareRows(8, Read(src), width, height);
    std::vector<int16_t> sourceRow(size[0]);
    Plane<int16_t> whole = Plane<int16_t>::Create(width, height);
    ASSERT_EQ(UpsamplePlane(8, Read(src), whole.view(), nullptr), Status::kOk);
    // Rows from every column of the first groups on, and rows that end inside a group of eight, with and
    // without AVX2, from the held column pass and from each row's own, the rows taken out of order; the
    // samples after a row's end are left as they were.
    for (size_t first = 0; first < 22 && first < width; ++first)
      for (size_t count : {width - first, (width - first + 1) / 2, size_t{1}}) {
        std::vector<int16_t> row(count + 1, int16_t{-12345}), rowOfItsOwn(count + 1, int16_t{-12345});
        for (size_t i = 0; i < height; ++i) {
          const size_t y = (i * 5 + first) % height;  // 5 is prime to every height here
          DisableAvx2ForTesting(i % 2 == 1);
          enlargement.Row(y, first, count, row.data());
          byRows.Row(y, first, count, rowOfItsOwn.data(), sourceRow.data());
          DisableAvx2ForTesting(false);
          for (size_t x = 0; x < count; ++x) {
            const int32_t plain = EnlargedByEight(src, int32_t(first + x), int32_t(y));
            ASSERT_EQ(row[x], plain) << size[0] << " x " << size[1] << " from " << first << " at " << x << "," << y;
            ASSERT_EQ(rowOfItsOwn[x], plain) << size[0] << " x " << size[1] << " from " << first << " at " << x << ","
                                             << y << ", its own column pass";
            ASSERT_EQ(whole.row(y)[first + x], plain) << size[0] << " x " << size[1] << " at " << first + x << "," << y;
          }
          ASSERT_EQ(row[count], -12345) << "written past the row's end from " << first;
          ASSERT_EQ(rowOfItsOwn[count], -12345) << "written past the row's end from " << first;
        }
      }
  }
}

TEST(GainMap, DefaultAndDisplayPeakParameters) {
  const GainApplyParams defaults{0, 1, 1024, 2048, 5, 512, 512, 0};
  const GainApplyParams extra{0, 1, 896, 512, 4, 0, 0, 0};
  // A divisor of 2^16 past the product's 2^14: -3 x 1 x 16384 / 65536 is -0.75, truncated to 0 before the
  // rounding toward minus infinity looks at it.
  const GainApplyParams wideDivisor{0, 1, 1024, 0, 10, 0, 0, 0};
  struct Case {
    GainApplyParams params;
    int16_t sample, gain;
    bool keepNegative;
    int16_t expected;
  };
  const Case cases[] = {
      {defaults, 1512, 1024, false, 2012}, {defaults, 12, 1024, false, 0},        {defaults, 511, 1024, false, 510},
      {defaults, 5000, 0, false, 5000},    {defaults, 16000, 1024, false, 16383}, {extra, -200, 1024, true, -275},
      {wideDivisor, -3, 1, true, 0},
  };
  for (const Case& c : cases) {
    Plane<int16_t> plane = Filled<int16_t>(3, 2, c.sample);
    Plane<int16_t> gain = Filled<int16_t>(3, 2, c.gain);
    ASSERT_EQ(ApplyGainMap(c.params, plane.view(), Read(gain), c.keepNegative, 16383, nullptr), Status::kOk);
    EXPECT_EQ(plane.row(1)[2], c.expected) << c.sample << " x " << c.gain;
  }
}

// The gain's arithmetic read step by step: the product in a width no parameter can overflow, divided
// (not shifted) with truncation toward zero.
int16_t GainAppliedByRule(const GainApplyParams& p, int16_t sample, int16_t gain, bool keepNegative, int32_t max) {
  // g = ((G x gainScale) >> 10) + gainOffset in 32 bits: the product and the sum wrap.
  const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(int64_t{gain} * p.gainScale));
  const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(product >> 10) + static_cast<uint32_t>(p.gainOffset));
  const __int128 divisor = static_cast<__int128>(1) << std::clamp(p.divisorExponent + 6, 0, 62);
  const __int128 q = static_cast<__int128>(int64_t{sample} - p.inputOffset) * g * 16384 / divisor;
  __int128 v = q / 16384;
  if (p.floorFlag != 0 && q < 0 && q % 16384 != 0) v -= 1;
  static constexpr int kMultipliers[6] = {1, 2, 3, 5, 9, 17};
  const int m = p.multiplierCode >= 1 && p.multiplierCode <= 5 ? kMultipliers[p.multiplierCode] : 1;
  __int128 out = m * v + p.outputOffset;
  if (out > max) out = max;
  if (out < 0 && !keepNegative) out = 0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(out)));
}

TEST(GainMap, MatchesTheRuleAtTheEndsOfTheRange) {
  // Offsets on both sides of the largest that keeps the product in 64 bits, the largest factors, every
  // multiplier, both roundings and divisors from 2^0 to 2^62.
  const GainApplyParams params[] = {
      {0, 1, 1024, 2048, 5, 512, 512, 0},
      {0, 0, 2147483647, -2147483647 - 1, -6, 229375, 0, 5},
      {0, 1, -2147483647 - 1, 2147483647, -6, -229368, -7, 4},
      {0, 1, 2147483647, 2147483647, -6, 229376, 3, 5},
      {0, 1, 0, -2147483647 - 1, -6, 229376, 0, 1},
      {0, 0, 0, -2147483647 - 1, 0, -229377, 5, 0},
      {0, 0, 7, -3, 56, -2147483647 - 1, 2147483647, 3},
      {0, 1, 1 << 20, 1, 1, 2147483647, -100, 2},
  };
  const std::vector<int16_t> samples = {-32768, -32767, -1, 0, 1, 511, 512, 513, 32766, 32767, 12345, -20001, 7};
  const std::vector<int16_t> gains = {-32768, 32767, 0, -1, 1, 1024, -977};
  for (const GainApplyParams& p : params)
    for (bool keepNegative : {false, true})
      for (int32_t max : {16383, 32767}) {
        // Every sample against every gain, in a row of odd length.
        const size_t w = samples.size() * gains.size();
        Plane<int16_t> plane = Plane<int16_t>::Create(w, 1), gain = Plane<int16_t>::Create(w, 1);
        for (size_t i = 0; i < w; ++i) {
          plane.row(0)[i] = samples[i / gains.size()];
          gain.row(0)[i] = gains[i % gains.size()];
        }
        for (bool avx2 : {true, false}) {
          Plane<int16_t> applied = Plane<int16_t>::Create(w, 1);
          std::copy_n(plane.row(0), w, applied.row(0));
          DisableAvx2ForTesting(!avx2);
          const Status status = ApplyGainMap(p, applied.view(), Read(gain), keepNegative, max, nullptr);
          DisableAvx2ForTesting(false);
          ASSERT_EQ(status, Status::kOk);
          for (size_t i = 0; i < w; ++i) {
            const int16_t s = samples[i / gains.size()], g = gains[i % gains.size()];
            ASSERT_EQ(applied.row(0)[i], GainAppliedByRule(p, s, g, keepNegative, max))
                << "sample " << s << " gain " << g << " offset " << p.inputOffset << " shift " << p.divisorExponent
                << " avx2 " << avx2;
          }
        }
      }
}

TEST(GainMap, EveryDivisorOnACroppedPlane) {
  // Every divisor the stage can form, against offsets at both ends of those that keep the product in 64 bits
  // and factors either large and fixed (the products then cover every power of two up to 2^63, which shows
  // a divisor one power of two off) or random of every size, applied to a window of a larger plane whose
  // samples beside the window stay as they were.
  std::mt19937 rng(24);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto anyOfBits = [&] {
    const int64_t limit = int64_t{1} << pick(0, 31);
    return static_cast<int32_t>(pick(-limit, limit - 1));
  };
  constexpr size_t kW = 16, kH = 8, kX = 3, kY = 2, kCropW = 11, kCropH = 5;
  for (int32_t exponent = -6; exponent <= 56; ++exponent)
    for (int32_t floorFlag : {0, 1})
      for (int offsetKind = 0; offsetKind < 3; ++offsetKind)
        for (bool largeFactor : {true, false}) {
          GainApplyParams p{0, floorFlag, 0, 0, exponent, 0, anyOfBits(), static_cast<int32_t>(pick(0, 6))};
          p.inputOffset = offsetKind == 0   ? 229375
                          : offsetKind == 1 ? -229376
                                            : static_cast<int32_t>(pick(-229376, 229375));
          if (largeFactor) {
            p.gainOffset = static_cast<int32_t>(pick(int64_t{1} << 28, (int64_t{1} << 31) - 1) * (pick(0, 1) ? 1 : -1));
          } else {
            p.gainScale = anyOfBits();
            p.gainOffset = anyOfBits();
          }
          const bool keepNegative = pick(0, 1) == 1;
          const int32_t max = pick(0, 1) ? 16383 : 32767;
          Plane<int16_t> plane = Plane<int16_t>::Create(kW, kH), before = Plane<int16_t>::Create(kW, kH);
          Plane<int16_t> gain = Plane<int16_t>::Create(kCropW, kCropH);
          for (size_t y = 0; y < kH; ++y)
            for (size_t x = 0; x < kW; ++x) {
              const int64_t end = pick(0, 5);
              plane.row(y)[x] = before.row(y)[x] = static_cast<int16_t>(end == 0   ? -32768
                                                                        : end == 1 ? 32767
                                                                                   : pick(-32768, 32767));
            }
          for (size_t y = 0; y < kCropH; ++y)
            for (size_t x = 0; x < kCropW; ++x) gain.row(y)[x] = static_cast<int16_t>(pick(-32768, 32767));
          DisableAvx2ForTesting(exponent % 2 != 0);
          const Status status =
              ApplyGainMap(p, plane.view().crop(kX, kY, kCropW, kCropH), Read(gain), keepNegative, max, nullptr);
          DisableAvx2ForTesting(false);
          ASSERT_EQ(status, Status::kOk);
          for (size_t y = 0; y < kH; ++y)
            for (size_t x = 0; x < kW; ++x) {
              const bool inside = x >= kX && x < kX + kCropW && y >= kY && y < kY + kCropH;
              const int16_t expected =
                  inside ? GainAppliedByRule(p, before.row(y)[x], gain.row(y - kY)[x - kX], keepNegative, max)
                         : before.row(y)[x];
              ASSERT_EQ(plane.row(y)[x], expected)
                  << "exponent " << exponent << " offset " << p.inputOffset << " at " << x << "," << y;
            }
        }
}

TEST(PlaneOffset, ClampsAboveAndOptionallyBelow) {
  Plane<int16_t> p = FromRow<int16_t>({32000, -5, 100});
  ApplyPlaneOffset(p.view(), 2048, false);
  EXPECT_EQ(p.row(0)[0], 32767);
  EXPECT_EQ(p.row(0)[2], 2148);
  Plane<int16_t> q = FromRow<int16_t>({-5, -5});
  Plane<int16_t> r = FromRow<int16_t>({-5, -5});
  ApplyPlaneOffset(q.view(), 3, true);
  ApplyPlaneOffset(r.view(), 3, false);
  EXPECT_EQ(q.row(0)[0], 0);
  EXPECT_EQ(r.row(0)[0], -2);
}

// The enlarged level placed on the work area one step after another: the level's rows copied in order into
// one line of samples (a copy running past its row's end goes on into the next), then every row's side
// margins mirrored, then the top and the bottom margins; samples outside the block are neither read nor
// written.
std::vector<int16_t> PlacedOneStepAtATime(const Plane<int16_t>& up, int32_t PW, int32_t PH, const CoarsePlacement& g) {
  const int32_t Wj = int32_t(up.width()), Hj = int32_t(up.height());
  const int32_t L = g.left, R = g.right, T = g.top, B = g.bottom, ox = g.originX, oy = g.originY;
  std::vector<int16_t> block(size_t(L + PW + R) * size_t(T + B + PH), 0);
  const auto inside = [&](int64_t i) { return i >= 0 && i < int64_t(block.size()); };
  const auto move = [&](int64_t to, int64_t from) {
    if (inside(to) && inside(from)) block[size_t(to)] = block[size_t(from)];
  };
  int32_t exR = Wj - ox - PW, padR = 0, exB = Hj - oy - PH, padB = 0;
  if (exR < 0) padR = PW > Wj ? exR : 0, exR = 0;
  if (exB < 0) padB = PH > Hj ? exB : 0, exB = 0;
  const int32_t ml = std::min(L, std::max(ox, 0)), mr = std::min(R, exR);
  const int32_t mt = std::min(T, std::max(oy, 0)), mb = std::min(B, exB);
  const int32_t Lm = L - ml, Rm = R - mr, Tm = T - mt, Bm = B - mb;
  int32_t n = PW + ml + mr;
  if (n > Wj - ox + ml) n = Wj - ox + ml;
  if (n < 0) n = 0;
  for (int32_t i = 0; i < mt + PH + mb; ++i) {
    const int16_t* from = up.row(size_t(std::clamp(oy - mt + i, 0, Hj - 1))) + (ox - ml);
    for (int32_t k = 0; k < n; ++k) {
      const int64_t to = int64_t(Tm + i) * PW + Lm + k;
      if (inside(to)) block[size_t(to)] = from[k];
    }
  }
  for (int32_t r = 0; r < T + B + PH; ++r) {
    const int64_t row = int64_t(r) * PW;
    for (int32_t i = 0; i < Lm && i < PW - 2; ++i) move(row + Lm - 1 - i, row + Lm + 1 + i);
    const int32_t e = padR != 0 ? Lm + PW + padR : Lm + PW - Rm;
    for (int32_t i = 0; i < Rm && i < PW - 2; ++i) move(row + e + i, row + e - 2 - i);
  }
  const auto moveRow = [&](int32_t to, int32_t from) {
    for (int32_t k = 0; k < PW; ++k) move(int64_t(to) * PW + k, int64_t(from) * PW + k);
  };
  for (int32_t i = 0; i < Tm && i < PH - 2; ++i) moveRow(Tm - 1 - i, Tm + 1 + i);
  const int32_t f = Tm + PH + padB;
  for (int32_t i = 0; i < Bm && i < PH - 2; ++i) moveRow(f + i, f - 2 - i);
  return block;
}

TEST(CoarsePlacement, MatchesTheStepsOneAtATimeForEveryMarginAndThreadCount) {
  // Work area, enlarged level, margins and origin: the level covering the area or falling short of it on
  // the right and below, margins the level covers, margins it leaves to the mirrors, a left margin so
  // wide that every copy runs on into the next row, side margins wider than the rest of their row, and
  // areas too narrow or too low for any mirror.
  struct Case {
    int32_t PW, PH, Wj, Hj;
    CoarsePlacement g;
  };
  const Case cases[] = {
      {64, 48, 64, 48, {0, 0, 0, 0, 0, 0}},      {64, 48, 50, 40, {0, 0, 0, 0, 0, 0}},
      {97, 61, 120, 90, {9, 14, 5, 11, 0, 0}},   {97, 61, 120, 90, {9, 14, 5, 11, 4, 3}},
      {97, 61, 120, 90, {9, 14, 5, 11, 30, 40}}, {97, 61, 70, 45, {9, 14, 5, 11, 2, 1}},
      {41, 37, 60, 60, {33, 2, 29, 3, 0, 0}},    {41, 37, 30, 20, {3, 35, 2, 31, 5, 4}},
      {41, 37, 45, 44, {38, 1, 1, 34, 6, 2}},    {3, 2, 8, 8, {1, 1, 1, 0, 0, 0}},
      {2, 9, 8, 8, {1, 0, 3, 4, 1, 2}},          {1, 1, 8, 8, {0, 0, 0, 0, 7, 7}},
  };
  std::mt19937 random(29);
  for (const Case& c : cases) {
    Plane<int16_t> up = Plane<int16_t>::Create(size_t(c.Wj), size_t(c.Hj));
    for (int32_t y = 0; y < c.Hj; ++y)
      for (int32_t x = 0; x < c.Wj; ++x) up.row(size_t(y))[x] = static_cast<int16_t>(random() % 65536);
    const std::vector<int16_t> expected = PlacedOneStepAtATime(up, c.PW, c.PH, c.g);
    for (uint32_t threads : {1u, 3u, 8u}) {
      SetWorkerThreadCount(threads);
      const Plane<int16_t> placed = PlaceCoarseLevel(Read(up), c.PW, c.PH, c.g);
      SetWorkerThreadCount(0);
      std::vector<int16_t> got;
      for (size_t i = 0; i < expected.size(); ++i) got.push_back(placed.row(i / size_t(c.PW))[i % size_t(c.PW)]);
      ASSERT_EQ(got, expected) << c.PW << " x " << c.PH << " from " << c.Wj << " x " << c.Hj << ", margins " << c.g.left
                               << " " << c.g.right << " " << c.g.top << " " << c.g.bottom << ", origin " << c.g.originX
                               << " " << c.g.originY << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace xel::stages
