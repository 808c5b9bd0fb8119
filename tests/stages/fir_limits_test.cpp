// Passes 2 and 3 of the Bayer filter: the range bounds, the smoothing near highlights, and the residual
// hold in both plane kinds.
#include <gtest/gtest.h>

#include <algorithm>

#include "fir_test_support.h"
#include "stages/fir_correction.h"

namespace xel::stages {
namespace {

using testing::FlatPlane;
using testing::IdentityRecord;

TEST(FirPass2, DefaultCurvesBoundTheResultBySourceValue) {
  auto p = IdentityRecord();
  SetBayerFirDefaults(p.get());
  p->maskEnable = 0;
  // Column x of row 0 holds the source value; pass 1 is 0 in row 0 and 32767 in row 1 (the same sources).
  const int values[] = {-7, 0, 300, 511, 512, 1000, 4511, 4512, 9000, 32767};
  const size_t w = std::size(values);
  Plane<int16_t> src = Plane<int16_t>::Create(w, 2), pass1 = Plane<int16_t>::Create(w, 2);
  for (size_t x = 0; x < w; ++x) {
    src.row(0)[x] = src.row(1)[x] = int16_t(values[x]);
    pass1.row(0)[x] = 0;
    pass1.row(1)[x] = 32767;
  }
  Plane<int16_t> out = Plane<int16_t>::Create(w, 2);
  ASSERT_EQ(RunBayerFirPass2(*p, {src, {}, true, nullptr}, pass1, out.view()), Status::kOk);
  for (size_t x = 0; x < w; ++x) {
    const int i = std::max(values[x], 0);
    const int lo = i < 512    ? i
                   : i < 4512 ? 512 + ((i - 512) * 51 >> 7)
                              : std::min(2112 + ((i - 4512) * 26 >> 7), 32767);
    EXPECT_EQ(out.row(0)[x], lo) << values[x];
    EXPECT_EQ(out.row(1)[x], std::max(lo, 16383)) << values[x];  // a lower bound above the upper one wins
  }
}

TEST(FirPass2, NearAHighlightTheCorrectionIsAveraged) {
  // A flat source of 1000 under a random pass-1 result, one highlight at (20, 20).
  const size_t w = 48, h = 48;
  const Plane<int16_t> src = FlatPlane(w, h, 1000);
  const Plane<int16_t> pass1 = testing::RandomPlane(w, h, 500, 3000, 11);
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill(mask.row(y), mask.row(y) + w, 0);
  mask.row(20)[20] = 1;
  // The source plus the binomial 3 x 3 mean of the same-colour corrections.
  auto averaged = [&](size_t x, size_t y) {
    int d = 0;
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a)
        d += (2 - std::abs(a)) * (2 - std::abs(b)) * (pass1.row(size_t(int(y) + 2 * b))[int(x) + 2 * a] - 1000);
    return 1000 + (d >= 0 ? (d + 8) >> 4 : -((8 - d) >> 4));
  };
  struct Case {
    int32_t radius, allColours;
    size_t x, y;
    bool near;
  };
  const Case cases[] = {{0, 0, 20, 20, true},  {0, 0, 22, 20, false}, {2, 0, 24, 24, true},
                        {2, 0, 26, 20, false}, {2, 0, 21, 20, false}, {2, 1, 21, 21, true},
                        {2, 1, 25, 20, true},  {2, 1, 26, 20, false}, {-1, 0, 20, 20, false}};
  for (const Case& c : cases) {
    auto p = IdentityRecord();
    p->maskRadius = {c.radius, c.radius, c.radius};
    p->maskAllColours = c.allColours;
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass2(*p, {src, mask.view(), true, nullptr}, pass1, out.view()), Status::kOk);
    ASSERT_NE(averaged(c.x, c.y), pass1.row(c.y)[c.x]);  // the two outcomes differ here
    EXPECT_EQ(out.row(c.y)[c.x], c.near ? averaged(c.x, c.y) : pass1.row(c.y)[c.x])
        << c.radius << c.allColours << " " << c.x << "," << c.y;
  }
}

TEST(FirPass2, BordersRepeatTheRowAndFoldTheColumns) {
  // Everything near: the corner sample averages folded neighbours, an interior top sample its own row.
  auto p = IdentityRecord();
  const size_t w = 8, h = 6;
  const Plane<int16_t> src = FlatPlane(w, h, 100);
  Plane<int16_t> pass1 = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) pass1.row(y)[x] = int16_t(100 + 16 * (x + 10 * y));
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill(mask.row(y), mask.row(y) + w, 1);
  Plane<int16_t> out = Plane<int16_t>::Create(w, h);
  ASSERT_EQ(RunBayerFirPass2(*p, {src, mask.view(), true, nullptr}, pass1, out.view()), Status::kOk);
  auto d = [&](int x, int y) { return 16 * (x + 10 * y); };
  // (3, 0): rows -2 and 2 become rows 0 and 2; columns 1 and 5 stay.
  const int top = 3 * (d(1, 0) + 2 * d(3, 0) + d(5, 0)) + (d(1, 2) + 2 * d(3, 2) + d(5, 2));
  EXPECT_EQ(out.row(0)[3], 100 + (top + 8) / 16);
  // (0, 0): column -2 folds to 0, row -2 to 0.
  const int corner =
      4 * d(0, 0) + 2 * (d(0, 0) + d(2, 0) + d(0, 0) + d(0, 2)) + (d(0, 0) + d(2, 0) + d(0, 2) + d(2, 2));
  EXPECT_EQ(out.row(0)[0], 100 + (corner + 8) / 16);
}

TEST(FirPass3, BayerCrossSitesHoldTheResidual) {
  // Flat 1000 with one cross site (21, 20) raised to 1100; its pass-2 value varies, its neighbours stay.
  const size_t w = 48, h = 48, x = 21, y = 20;
  Plane<int16_t> src = FlatPlane(w, h, 1000);
  src.row(y)[x] = 1100;
  struct Case {
    int16_t pass2;
    int32_t direct, gain;
    int expected;
  };
  const Case cases[] = {
      {900, 1, 0, 1000},    // opposite residuals: the estimate
      {1050, 1, 0, 1050},   // within the source's residual: kept
      {1200, 1, 0, 1100},   // beyond it: the estimate plus the source's residual
      {900, 0, 2048, 981},  // weighted by the window's spread: range 13, weight 1664
      {900, 0, 16, 900},    // weight 13: too little to move
  };
  for (const Case& c : cases) {
    auto p = IdentityRecord();
    p->guideDirect = c.direct;
    p->guideGain = c.gain;
    p->guideThreshold = 0;
    Plane<int16_t> pass2 = FlatPlane(w, h, 1000);
    pass2.row(y)[x] = c.pass2;
    pass2.row(30)[30] = 777;  // a site-1 sample: always the pass-2 value
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass3(*p, {src, {}, true, nullptr}, pass2, {}, {}, out.view()), Status::kOk);
    EXPECT_EQ(out.row(y)[x], c.expected) << c.pass2 << " " << c.direct;
    EXPECT_EQ(out.row(30)[30], 777);
    p->guideEnable = 0;
    ASSERT_EQ(RunBayerFirPass3(*p, {src, {}, true, nullptr}, pass2, {}, {}, out.view()), Status::kOk);
    EXPECT_EQ(out.row(y)[x], c.pass2);
  }
}

TEST(FirPass3, ColourPlanesFollowTheGuideNearHighlights) {
  const size_t w = 64, h = 64;
  const Plane<int16_t> src = FlatPlane(w, h, 1000), before = FlatPlane(w, h, 2000);
  const Plane<int16_t> after = FlatPlane(w, h, 2050);  // candidate 1050
  const Plane<int16_t> pass2 = FlatPlane(w, h, 1100);
  Plane<uint8_t> mask = Plane<uint8_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y) std::fill(mask.row(y), mask.row(y) + w, 0);
  mask.row(20)[20] = 1;  // counted at columns 4..37 of rows 4..36
  struct Case {
    int32_t threshold, gain;
    size_t x, y;
    int expected;
  };
  const Case cases[] = {
      {1, 0, 4, 4, 1050},      // count 1 at the threshold: the candidate
      {3, 512, 37, 36, 1051},  // weight 2048 - 64: 1100 + floor(-50 * 1984 / 2048)
      {1, 0, 38, 20, 1100},    // no count: the hold, residuals -950 and -1000 keep the pass-2 value
      {1, 0, 3, 20, 1100},
  };
  for (const Case& c : cases) {
    auto p = IdentityRecord();
    p->guideDirect = 0;
    p->guideThreshold = c.threshold;
    p->guideGain = c.gain;
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass3(*p, {src, mask.view(), false, nullptr}, pass2, before, after, out.view()), Status::kOk);
    EXPECT_EQ(out.row(c.y)[c.x], c.expected) << c.x << "," << c.y;
  }
  auto p = IdentityRecord();
  Plane<int16_t> out = Plane<int16_t>::Create(w, h);
  EXPECT_EQ(RunBayerFirPass3(*p, {src, mask.view(), false, nullptr}, pass2, before, {}, out.view()),
            Status::kCallbacksMissing);
}

TEST(FirRecord, RadiiAboveTheWindowAreRefused) {
  auto p = IdentityRecord();
  p->maskRadius = {2, 33, 2};
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 16));
  p->maskRadius = {2, 2, 34};
  EXPECT_FALSE(IsBayerFirRecordUsable(*p, 16, 16));
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 1));  // a single row holds no site 2
  p->maskEnable = 0;
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 16));
  p->firKernels[1].halfTaps = 10;
  EXPECT_FALSE(IsBayerFirRecordUsable(*p, 16, 16));
  p->kernel2dEnable = 1;
  for (int size : {0, 17, 34}) {
    p->kernel2dSize = size;
    EXPECT_FALSE(IsBayerFirRecordUsable(*p, 16, 16)) << size;
  }
  p->kernel2dSize = 65;
  EXPECT_TRUE(IsBayerFirRecordUsable(*p, 16, 16));
}

}  // namespace
}  // namespace xel::stages
