// The restoration pipeline around the recovery, and its limiting stages.
#include "lens/restoration.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lens/recovery_filter.h"
#include "lens/restoration_limits.h"

namespace xel::lens {
namespace {

constexpr int kW = 96, kH = 64;

RecoveryFilterPtr SingleTapFilter(double tap) {
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 15;
  filter->zoneRows = 11;
  filter->planes = 3;
  AllocateEntries(*filter);
  for (int k = 0; k < EntryCount(*filter); ++k) AllocateTaps(filter->entries[k], 1, 1)[0] = tap;
  return filter;
}

struct Fixture {
  std::vector<uint16_t> mosaic = std::vector<uint16_t>(kW * kH);
  AberrationCurves curves{};  // no colour shift
  RestorationRequest request;
  Fixture() {
    request.mosaic = PlaneView<uint16_t>(mosaic.data(), kW, kH, kW);
    request.area = {0, 0, kW, kH};
    request.frameWidth = kW;
    request.frameHeight = kH;
    for (int c = 0; c < 4; ++c) request.black[c] = 512, request.gain[c] = 1024;
    request.isoSpeed = 100;
    request.saturationLevel = 4095;
    request.pixelPitchNm = 4000;
    request.caLevel = 1024;
    request.curves = &curves;
  }
};

TEST(Restoration, IdentityKernelsGiveBackTheMosaicClippedHighlightsIncluded) {
  Fixture f;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> value(512, 20000);
  for (auto& s : f.mosaic) s = static_cast<uint16_t>(value(random));
  for (int x = 30; x < 40; ++x) f.mosaic[20 * kW + x] = 30000;  // clipped after the pedestal
  const std::vector<uint16_t> before = f.mosaic;
  const RecoveryFilterPtr identity = SingleTapFilter(1.0);
  f.request.filter = identity.get();
  ASSERT_TRUE(RestoreMosaic(f.request));
  // Equal kernel results blended between zones may come out one less; a lost highlight would not.
  for (size_t i = 0; i < before.size(); ++i)
    ASSERT_TRUE(f.mosaic[i] == before[i] || f.mosaic[i] + 1 == before[i]) << "sample " << i;
}

TEST(Restoration, ScaledBackSamplesSaturateInsteadOfWrapping) {
  Fixture f;
  for (auto& s : f.mosaic) s = 20000;
  f.request.gain[1] = 256;  // the first green at a quarter: it comes back four times what it was restored to
  const RecoveryFilterPtr doubling = SingleTapFilter(2.0);
  f.request.filter = doubling.get();
  ASSERT_TRUE(RestoreMosaic(f.request));
  // G1: normalised (20000 - 512) / 4 + 2048 = 6920, doubled to 13840, back (13840 - 2048) x 4 + 512.
  EXPECT_EQ(f.mosaic[kW * 30 + 40], 47680);

  Fixture g;
  for (auto& s : g.mosaic) s = 32000;
  g.request.gain[1] = 256;
  g.request.filter = doubling.get();
  ASSERT_TRUE(RestoreMosaic(g.request));
  EXPECT_EQ(g.mosaic[kW * 30 + 40], 65535);  // (19840 - 2048) x 4 + 512 would wrap
}

TEST(Restoration, AFilterTheRecoveryCannotApplyFailsThePipeline) {
  Fixture f;
  RecoveryFilterPtr empty(NewRecoveryFilter());
  f.request.filter = empty.get();
  EXPECT_FALSE(RestoreMosaic(f.request));
}

TEST(RestorationLimits, ColourDifferencesStayWithinTheirFormerRange) {
  struct Case {
    int before, after, expected;
  };
  // Differences before (reference - map) and after (sample - map), ISO 100: gain 1024.
  for (const Case c : {Case{100, 150, 100}, Case{100, -20, 0}, Case{100, 60, 60}, Case{-100, 10, 0},
                       Case{-100, -150, -100}, Case{-100, -30, -30}}) {
    uint16_t sample = static_cast<uint16_t>(5000 + c.after), reference = static_cast<uint16_t>(6000 + c.before);
    uint16_t mapAfter = 5000, mapBefore = 6000;
    ASSERT_TRUE(LimitColorDifference({&sample, 1, 1, 1}, {&reference, 1, 1, 1}, {&mapAfter, 1, 1, 1},
                                     {&mapBefore, 1, 1, 1}, 100, CancelWord()));
    EXPECT_EQ(sample, 5000 + c.expected) << c.before << " " << c.after;
  }
  EXPECT_EQ(ColorDifferenceGain(150), 1025);
  EXPECT_EQ(ColorDifferenceGain(50), 1024);
  EXPECT_EQ(ColorDifferenceGain(409600), 1126);
  EXPECT_EQ(RestorationDropOffset(150), 4);
}

TEST(RestorationLimits, TheDropLimitNeverRaisesASample) {
  std::vector<uint16_t> planes[4], reference[4];
  QuarterPlanes q, r;
  for (int p = 0; p < 4; ++p) {
    planes[p] = {2048, 10000, 12000, 9000};
    reference[p] = {3000, 10000, 10000, 10000};
    q.plane[p] = PlaneView<uint16_t>(planes[p].data(), 4, 1, 4);
    r.plane[p] = PlaneView<uint16_t>(reference[p].data(), 4, 1, 4);
  }
  ASSERT_TRUE(LimitRestorationDrop(q, r, {0, 0, 4, 1}, 25, 100, 2048, CancelWord()));
  // 3000 lowered to 2048: at x = 952 the limit is about 0.1798 x + 33 (+ offset 3), so 3000 - 207.
  const double x = 952;
  const double limit = -5.142e-10 * x * x * x + 3.73e-5 * x * x + 0.1798 * x + 3;
  EXPECT_EQ(planes[0][0], static_cast<uint16_t>(3000 - limit));
  EXPECT_EQ(planes[0][1], 10000);  // unchanged
  EXPECT_EQ(planes[0][2], 12000);  // raised: left as it is
  EXPECT_EQ(planes[0][3], 9000);   // a drop of 1000 lies within the limit at 7952
  std::vector<uint16_t> untouched = planes[1];
  ASSERT_TRUE(LimitRestorationDrop(q, r, {0, 0, 4, 1}, 60, 100, 2048, CancelWord()));  // not a level
  EXPECT_EQ(planes[1], untouched);
}

TEST(RestorationLimits, SaturationMarksTheKernelsReachAroundClippedSamples) {
  // 3 x 3 kernels; one clipped green sample in the middle of a 32 x 32 mosaic.
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 15;
  filter->zoneRows = 11;
  filter->planes = 3;
  AllocateEntries(*filter);
  for (int k = 0; k < EntryCount(*filter); ++k) {
    double* taps = AllocateTaps(filter->entries[k], 3, 3);
    taps[4] = 1, taps[1] = 0.1;  // the centre and the tap above it
  }
  std::vector<uint16_t> planes[4];
  QuarterPlanes q;
  for (int p = 0; p < 4; ++p) {
    planes[p].assign(16 * 16, 2048 + 1000);
    q.plane[p] = PlaneView<uint16_t>(planes[p].data(), 16, 16, 16);
  }
  planes[1][8 * 16 + 8] = 2048 + 14001;  // above t = 14000 at saturation level 4095
  planes[0][8 * 16 + 8] = 2048 + 14001;  // red's threshold is 1.5 t: not clipped
  SaturationMapInput in;
  in.mosaicArea = {0, 0, 32, 32};
  in.filter = filter.get();
  in.saturationLevel = 4095;
  in.ratioRed = 1.5;
  in.pedestal = 2048;
  std::vector<uint8_t> map(4 * 256, 7);
  ASSERT_TRUE(BuildSaturationMap(in, q, map.data(), CancelWord()));
  std::vector<uint8_t> expected(4 * 256, 0);
  expected[256 + 8 * 16 + 8] = 1;
  expected[256 + 7 * 16 + 8] = 1;  // the tap above the centre
  EXPECT_EQ(map, expected);
}

}  // namespace
}  // namespace xel::lens
