#include "rawdev/clip_levels.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/row_bands.h"

namespace xel::rawdev {
namespace {

using Sample = std::array<int16_t, 4>;  // R, G1, G2, B

// Planes of width x 1 holding one site per column.
struct Sites {
  explicit Sites(const std::vector<Sample>& sites) : owned(OwnedBayerPlanes::Create(sites.size(), 1)) {
    for (size_t x = 0; x < sites.size(); ++x) {
      owned.r.row(0)[x] = sites[x][0];
      owned.g1.row(0)[x] = sites[x][1];
      owned.g2.row(0)[x] = sites[x][2];
      owned.b.row(0)[x] = sites[x][3];
    }
  }
  Sample at(size_t x) { return {owned.r.row(0)[x], owned.g1.row(0)[x], owned.g2.row(0)[x], owned.b.row(0)[x]}; }
  OwnedBayerPlanes owned;
};

// Levels 1000 for red and blue and 800 for green, with a low white level: its limit is 1200 and the
// ceiling 16383.
ClipStageParams SmallLevels() {
  ClipStageParams p;
  p.levels = {1000, 800, 800, 1000};
  p.whiteLevel12 = 300;
  return p;
}

TEST(ClipLevelStage, CrossFillGreenLiftAndCap) {
  struct Case {
    Sample in, out;
  } cases[] = {
      {{900, 800, 800, 950}, {934, 950, 950, 950}},  // red drawn toward blue, greens lifted to blue
      {{950, 780, 790, 900}, {950, 937, 944, 900}},  // greens lifted by their ramp weight toward red
      {{20000, 0, 0, 100}, {16000, 0, 0, 100}},      // red capped by the green average 0
      {{100, 900, 20, 300}, {100, 900, 20, 300}},    // a green above its level is not lowered
  };
  std::vector<Sample> in;
  for (const Case& c : cases) in.push_back(c.in);
  Sites sites(in);
  ASSERT_TRUE(RunClipLevelStage(SmallLevels(), sites.owned.view(), sites.owned.view(), CancelWord()));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sites.at(i), cases[i].out) << i;
}

TEST(ClipLevelStage, StrengthOfALowWhiteLevelLeavesOnlyTheLimits) {
  ClipStageParams p = SmallLevels();
  p.strength = true;  // a white level of 300 gives strength 0: every ramp is 0
  Sites sites({{900, 800, 800, 950}, {20000, 0, 0, 100}});
  ASSERT_TRUE(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()));
  EXPECT_EQ(sites.at(0), (Sample{900, 800, 800, 950}));
  EXPECT_EQ(sites.at(1), (Sample{16000, 0, 0, 100}));
}

TEST(ClipLevelStage, GreenLevelAtTheWhiteLimitIsOnlyLimited) {
  ClipStageParams p = SmallLevels();
  p.levels.green1 = p.levels.green2 = 1300;  // above the limit 1200
  Sites sites({{1000, 1400, 900, 1000}});
  ASSERT_TRUE(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()));
  EXPECT_EQ(sites.at(0), (Sample{1000, 1300, 900, 1000}));
}

TEST(ClipLevelStage, SamplesBelowBlackGetNoWeight) {
  ClipStageParams p = SmallLevels();
  p.blackLevel = 500;
  // Red and both greens below black: no cross fill, no lift, no share; only the black level round trip.
  Sites sites({{400, 450, 499, 1400}});
  ASSERT_TRUE(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()));
  EXPECT_EQ(sites.at(0), (Sample{400, 450, 499, 1400}));
}

TEST(ClipLevelStage, LowerBlueLevelDrawsBlueTowardRed) {
  ClipStageParams p = SmallLevels();
  p.levels.blue = 900;
  Sites swapped({{950, 0, 0, 900}});
  ASSERT_TRUE(RunClipLevelStage(p, swapped.owned.view(), swapped.owned.view(), CancelWord()));
  const Sample out = swapped.at(0);
  EXPECT_EQ(out[0], 950);
  EXPECT_GT(out[3], 900);
  EXPECT_LE(out[3], 950);
}

TEST(ClipLevelStage, SamePlanesTwiceAgreeWithTwoEqualSets) {
  std::vector<Sample> in;
  for (int i = 0; i < 200; ++i)
    in.push_back({static_cast<int16_t>(600 + 7 * i), static_cast<int16_t>(500 + 5 * i),
                  static_cast<int16_t>(520 + 4 * i), static_cast<int16_t>(700 + 3 * i)});
  ClipStageParams p = SmallLevels();
  p.ratioSwitch = true;
  p.ratioBounds = {0.9, 0.2, 0.8, 0.3};
  Sites once(in), first(in), second(in);
  ASSERT_TRUE(RunClipLevelStage(p, once.owned.view(), once.owned.view(), CancelWord()));
  ASSERT_TRUE(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()));
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(once.at(i), first.at(i)) << i;
    EXPECT_EQ(once.at(i), second.at(i)) << i;
  }
}

TEST(ClipLevelStage, RatioTestOfTheFirstSetReadsTheSecondSet) {
  ClipStageParams p = SmallLevels();
  p.ratioSwitch = true;
  p.ratioBounds = {1.0, 0.0, 1.0, 0.0};
  // Red leads; the lift mixes by the ratio of the reference blue to green.
  Sites first({{1000, 700, 700, 700}}), second({{1000, 700, 700, 350}});
  Sites alone({{1000, 700, 700, 700}});
  ASSERT_TRUE(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()));
  ASSERT_TRUE(RunClipLevelStage(p, alone.owned.view(), alone.owned.view(), CancelWord()));
  // Alone, the ratio is 1 (blue is not below green) and the full red lift applies; against a reference
  // blue of half the green only half of it does.
  EXPECT_GT(alone.at(0)[1], first.at(0)[1]);
  EXPECT_GT(first.at(0)[1], 700);
}

TEST(ClipLevelStage, ResultDoesNotDependOnTheBandCount) {
  const size_t w = 64, h = 48;
  const auto fill = [&](OwnedBayerPlanes& o) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        o.r.row(y)[x] = static_cast<int16_t>(300 + 17 * x + 3 * y);
        o.g1.row(y)[x] = static_cast<int16_t>(250 + 13 * y + x);
        o.g2.row(y)[x] = static_cast<int16_t>(260 + 11 * y + 2 * x);
        o.b.row(y)[x] = static_cast<int16_t>(900 - 5 * x + 9 * y);
      }
  };
  OwnedBayerPlanes one = OwnedBayerPlanes::Create(w, h), many = OwnedBayerPlanes::Create(w, h);
  fill(one), fill(many);
  const int threads = GetWorkerThreadCount();
  SetWorkerThreadCount(1);
  ASSERT_TRUE(RunClipLevelStage(SmallLevels(), one.view(), one.view(), CancelWord()));
  SetWorkerThreadCount(8);
  ASSERT_TRUE(RunClipLevelStage(SmallLevels(), many.view(), many.view(), CancelWord()));
  SetWorkerThreadCount(static_cast<uint32_t>(threads));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      ASSERT_EQ(one.r.row(y)[x], many.r.row(y)[x]);
      ASSERT_EQ(one.g1.row(y)[x], many.g1.row(y)[x]);
      ASSERT_EQ(one.g2.row(y)[x], many.g2.row(y)[x]);
      ASSERT_EQ(one.b.row(y)[x], many.b.row(y)[x]);
    }
}

TEST(ClipLevelStage, CancelledOrOutsideItsDomainChangesNothing) {
  const Sample site{900, 800, 800, 950};
  uint32_t word = 1;
  Sites cancelled({site});
  EXPECT_FALSE(RunClipLevelStage(SmallLevels(), cancelled.owned.view(), cancelled.owned.view(), CancelWord(&word)));
  EXPECT_EQ(cancelled.at(0), site);
  ClipStageParams p = SmallLevels();
  p.levels.green1 = 1;
  Sites tiny({site});
  EXPECT_TRUE(RunClipLevelStage(p, tiny.owned.view(), tiny.owned.view(), CancelWord()));
  EXPECT_EQ(tiny.at(0), site);
}

TEST(ChannelLevels, FromWhiteLevelGainsAndOverride) {
  const std::array<int64_t, 4> gains{2048, 1024, 1024, 1536};
  ClipLevelInputs in{.whiteLevel = 4095, .blackLevel = 383, .gains = gains, .fullScaleFallback = false};
  auto levels = ComputeChannelLevels(in);  // 16383 - 383 = 16000, referred to the green average
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->red, 32000);
  EXPECT_EQ(levels->green1, 16000);
  EXPECT_EQ(levels->green2, 16000);
  EXPECT_EQ(levels->blue, 24000);

  in.fullScaleFallback = true;  // level 16000 again, referred to (1536 + 2048 + 2048) / 4 = 1408
  in.whiteLevel = 9999;
  levels = ComputeChannelLevels(in);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->green1, 16000 * 1024 / 1408);
  EXPECT_EQ(levels->red, 16000 * 2048 / 1408);

  in.clipLevel12 = 4095;  // the override ignores the black level
  EXPECT_EQ(ComputeChannelLevels(in)->green1, 16383 * 1024 / 1408);
  in.clipLevel12 = 0;
  EXPECT_FALSE(ComputeChannelLevels(in));
}

// The noise-reduction step refers the reciprocals of its channel gains to their green mean, each green by
// its own gain.
TEST(ChannelLevels, SeparateGreensAroundTheirMean) {
  auto levels = ComputeChannelLevels({.whiteLevel = 4095, .blackLevel = 383, .gains = {512, 1024, 1024, 2048}});
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->red, 8000);
  EXPECT_EQ(levels->blue, 32000);
  levels = ComputeChannelLevels({.whiteLevel = 4095, .blackLevel = 383, .gains = {1024, 1000, 1048, 1024}});
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->green1, 16000 * 1000 / 1024);
  EXPECT_EQ(levels->green2, 16000 * 1048 / 1024);
  // The fallback takes both greens to their mean.
  levels = ComputeChannelLevels(
      {.whiteLevel = 0, .blackLevel = 383, .gains = {1024, 1000, 1048, 1024}, .fullScaleFallback = true});
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->green1, levels->green2);
}

TEST(ChannelLevels, ZeroReferenceGainOrTinyLevelsSkipTheClipping) {
  EXPECT_FALSE(ComputeChannelLevels({.whiteLevel = 4095, .blackLevel = 0, .gains = {1024, 0, 0, 1024}}));
  // Level 400 at a red gain of 1/1024: red level 0.
  EXPECT_FALSE(
      ComputeChannelLevels({.whiteLevel = 4095, .blackLevel = 0, .gains = {1, 1024, 1024, 1024}, .clipLevel12 = 100}));
  // A level multiplied by a large gain stays in range instead of wrapping.
  const auto big = ComputeChannelLevels({.whiteLevel = 4095,
                                         .blackLevel = 0,
                                         .gains = {65535, 1, 1, 1},
                                         .fullScaleFallback = false,
                                         .clipLevel12 = 4000000000u});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->red, INT32_MAX);
}

TEST(ChannelLevels, WhiteLevelOnTwelveBits) {
  EXPECT_EQ(WhiteLevelOn12Bits(14.0, 14335.0), 3584);
  EXPECT_EQ(WhiteLevelOn12Bits(12.0, 4000.0), 4000);
}

}  // namespace
}  // namespace xel::rawdev
