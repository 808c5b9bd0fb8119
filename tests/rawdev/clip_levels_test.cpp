#include "rawdev/clip_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/cpu.h"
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
  ASSERT_EQ(RunClipLevelStage(SmallLevels(), sites.owned.view(), sites.owned.view(), CancelWord()), Status::kOk);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sites.at(i), cases[i].out) << i;
}

TEST(ClipLevelStage, StrengthOfALowWhiteLevelLeavesOnlyTheLimits) {
  ClipStageParams p = SmallLevels();
  p.strength = true;  // a white level of 300 gives strength 0: every ramp is 0
  Sites sites({{900, 800, 800, 950}, {20000, 0, 0, 100}});
  ASSERT_EQ(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()), Status::kOk);
  EXPECT_EQ(sites.at(0), (Sample{900, 800, 800, 950}));
  EXPECT_EQ(sites.at(1), (Sample{16000, 0, 0, 100}));
}

// A group of four whose red and blue stand above a green, one whose greens stand above both, and a last
// site on its own.
TEST(ClipLevelStage, GreenLevelAtTheWhiteLimitIsOnlyLimited) {
  ClipStageParams p = SmallLevels();
  p.levels.green1 = p.levels.green2 = 1300;  // above the limit 1200
  const Sample below{1000, 1400, 900, 1000}, above{1000, 1400, 1350, 1000};
  Sites sites({below, below, below, below, above, above, above, above, below});
  ASSERT_EQ(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()), Status::kOk);
  for (size_t i : {0, 3, 8}) EXPECT_EQ(sites.at(i), (Sample{1000, 1300, 900, 1000})) << i;
  for (size_t i : {4, 7}) EXPECT_EQ(sites.at(i), (Sample{1000, 1300, 1300, 1000})) << i;
}

TEST(ClipLevelStage, SamplesBelowBlackGetNoWeight) {
  ClipStageParams p = SmallLevels();
  p.blackLevel = 500;
  // Red and both greens below black: no cross fill, no lift, no share; only the black level round trip.
  Sites sites({{400, 450, 499, 1400}});
  ASSERT_EQ(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()), Status::kOk);
  EXPECT_EQ(sites.at(0), (Sample{400, 450, 499, 1400}));
}

TEST(ClipLevelStage, LowerBlueLevelDrawsBlueTowardRed) {
  ClipStageParams p = SmallLevels();
  p.levels.blue = 900;
  Sites swapped({{950, 0, 0, 900}});
  ASSERT_EQ(RunClipLevelStage(p, swapped.owned.view(), swapped.owned.view(), CancelWord()), Status::kOk);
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
  ASSERT_EQ(RunClipLevelStage(p, once.owned.view(), once.owned.view(), CancelWord()), Status::kOk);
  ASSERT_EQ(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()), Status::kOk);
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
  ASSERT_EQ(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()), Status::kOk);
  ASSERT_EQ(RunClipLevelStage(p, alone.owned.view(), alone.owned.view(), CancelWord()), Status::kOk);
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
  ASSERT_EQ(RunClipLevelStage(SmallLevels(), one.view(), one.view(), CancelWord()), Status::kOk);
  SetWorkerThreadCount(8);
  ASSERT_EQ(RunClipLevelStage(SmallLevels(), many.view(), many.view(), CancelWord()), Status::kOk);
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
  EXPECT_EQ(RunClipLevelStage(SmallLevels(), cancelled.owned.view(), cancelled.owned.view(), CancelWord(&word)),
            Status::kCancelled);
  EXPECT_EQ(cancelled.at(0), site);
  ClipStageParams p = SmallLevels();
  p.levels.green1 = 1;
  Sites tiny({site});
  EXPECT_EQ(RunClipLevelStage(p, tiny.owned.view(), tiny.owned.view(), CancelWord()), Status::kOk);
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

TEST(ChannelLevels, ZeroReferenceGainOrTinyLevelsSkipTheClippingAndHugeOnesAreClamped) {
  EXPECT_FALSE(ComputeChannelLevels({.whiteLevel = 4095, .blackLevel = 0, .gains = {1024, 0, 0, 1024}}));
  // Level 400 at a red gain of 1/1024: red level 0.
  EXPECT_FALSE(
      ComputeChannelLevels({.whiteLevel = 4095, .blackLevel = 0, .gains = {1, 1024, 1024, 1024}, .clipLevel12 = 100}));
  // Host words far beyond any camera: red would be 16000 x 65535 (and 4000000000 x 16383 / 4095 x 2^32,
  // which no 64-bit product holds); both are clamped. 63 times the green level is kept as it is.
  struct Case {
    uint32_t whiteLevel;
    std::optional<uint32_t> clipLevel12;
    int64_t redGain;
    int32_t red, green;
  } const kCases[] = {
      {4095, std::nullopt, 65535 * 1024, kMostChannelLevel, 16383},
      {4095, 4000000000u, int64_t{1} << 32, kMostChannelLevel, kMostChannelLevel},
      {4095, std::nullopt, 63 * 1024, 63 * 16383, 16383},
  };
  for (const Case& c : kCases) {
    const auto levels = ComputeChannelLevels({.whiteLevel = c.whiteLevel,
                                              .blackLevel = 0,
                                              .gains = {c.redGain, 1024, 1024, 1024},
                                              .clipLevel12 = c.clipLevel12});
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->red, c.red) << c.redGain;
    EXPECT_EQ(levels->green1, c.green);
  }
}

TEST(ChannelLevels, WhiteLevelOnTwelveBits) {
  EXPECT_EQ(WhiteLevelOn12Bits(14.0, 14335.0), 3584);
  EXPECT_EQ(WhiteLevelOn12Bits(12.0, 4000.0), 4000);
}

// A plain reading of the stage: its tables built entry by entry, then the three steps at one site of a
// set, with the red and blue of the ratio test taken from the reference set.
struct PlainClip {
  explicit PlainClip(const ClipStageParams& p) : p(p) {
    const double power = std::pow(2.0, p.headroomExponent / 6000.0);
    const double f = power <= 0.1 ? 0.1 : std::min(power, 1.0);
    const int64_t t = int64_t{p.whiteLevel12} * 16383 / 4095;
    lmax = static_cast<int32_t>(std::trunc(static_cast<double>(t) / f));
    m = std::max(lmax, 16383);
    const double x = (4608 - std::clamp(p.whiteLevel12, 4095, 4607)) / 513.0;
    strength = std::clamp(1 - x * x, 0.0, 1.0);
    n1 = std::max(p.levels.green1, 1), n2 = std::max(p.levels.green2, 1);
    rampG = Ramp(p.levels.green1), rampB = Ramp(p.levels.blue), rampR = Ramp(p.levels.red);
    const int32_t half = std::clamp(static_cast<int32_t>(std::trunc(n1 * 0.5)), 0, n1 - 1);
    const auto shares = [&](int32_t level, double factor) {
      std::vector<double> table(static_cast<size_t>(level) + 1, 0.0);
      for (int32_t j = 0; j <= std::min(half, level); ++j) {
        const double b = double(j) / half * (half - j) / half * (half - j) / half;
        table[static_cast<size_t>(j)] = std::clamp(factor * b, 0.0, 1.0);
      }
      return table;
    };
    shareB = shares(p.levels.blue, 1.0), shareR = shares(p.levels.red, 2.0);
  }
  std::vector<double> Ramp(int32_t c) const {
    std::vector<double> ramp(static_cast<size_t>(c), 0.0);
    const double sc = lmax >= c ? c * std::sqrt((c + 1.0) / (lmax + 1.0)) : c;
    const int32_t knee = std::max((c >> 8) * 175 + 128, static_cast<int32_t>(std::trunc(sc)));
    const double spread = (c / 4) * (1 - p.spreadBlend) + ((c - knee) / 2) * p.spreadBlend;
    const auto d = static_cast<int32_t>(std::trunc(spread));
    if (d <= 0) return ramp;
    double acc = 0.0;
    for (int32_t i = 0; i < c; ++i) {
      acc = acc + std::exp(static_cast<double>(i - c) * (i - c) * (-0.5) / d / d);
      ramp[static_cast<size_t>(i)] = acc;
    }
    if (acc > 0)
      for (double& e : ramp) e = p.strength ? e * (strength / acc) : e / acc;
    return ramp;
  }
  static double Weight(const std::vector<double>& ramp, int32_t v) {
    return ramp[static_cast<size_t>(std::min<int64_t>(v, static_cast<int64_t>(ramp.size()) - 1))];
  }
  static double Share(const std::vector<double>& table, int32_t level, int32_t v) {
    return table[static_cast<size_t>(v > level ? level - 1 : v)];
  }

  struct RB {
    int32_t r, b;
  };
  RB Cross(const Sample& in) const {
    const int32_t r = in[0] - p.blackLevel, b = in[3] - p.blackLevel;
    int32_t r1 = r, b1 = b;
    if (p.levels.blue >= p.levels.red) {
      if (b >= r && r >= 0) r1 = static_cast<int32_t>(std::trunc(double(b - r) * Weight(rampR, r) + r));
    } else if (r >= b && b >= 0) {
      b1 = static_cast<int32_t>(std::trunc(double(r - b) * Weight(rampB, b) + b));
    }
    return {std::min(r1, m), std::min(b1, m)};
  }
  Sample Clip(const Sample& in, const RB& reference) const {
    const RB own = Cross(in);
    int32_t sR = 0, sB = 0;
    int32_t greens[2] = {in[1] - p.blackLevel, in[2] - p.blackLevel};
    for (int i = 0; i < 2; ++i) {
      const int32_t g = greens[i], n = i == 0 ? n1 : n2;
      if (n >= lmax) {
        greens[i] = std::min(g, n);
        continue;
      }
      double w = 0;
      if (g >= 0 && g < n) w = g < p.levels.green1 ? rampG[static_cast<size_t>(g)] : rampG.back();
      if (g >= n) w = p.strength ? Weight(rampG, n - 1) : 1.0;
      double lift = 0;
      if (g >= 0) {
        const double pR = std::max(0.0, double(own.r - g) * w), pB = std::max(0.0, double(own.b - g) * w);
        lift = std::max(pR, pB);
        if (p.ratioSwitch) {
          const auto& k = p.ratioBounds;
          if (pR > pB) {
            const double rho = g > 0 && g > reference.b ? double(reference.b) / g : 1.0;
            const double mix = rho > k[0] ? k[0] : std::max(k[1], rho);
            lift = (1 - mix) * pB + mix * pR;
          } else {
            const double rho = g > 0 && g > reference.r ? double(reference.r) / g : 1.0;
            const double mix = rho > k[2] ? k[2] : std::max(k[3], rho);
            lift = (1 - mix) * pR + mix * pB;
          }
        }
      }
      greens[i] = static_cast<int32_t>(std::trunc(g + lift));
      if (own.b >= 0) sB += static_cast<int32_t>(std::trunc(lift * Share(shareB, p.levels.blue, own.b)));
      if (own.r >= 0) sR += static_cast<int32_t>(std::trunc(lift * Share(shareR, p.levels.red, own.r)));
    }
    const int32_t g1 = std::min(greens[0], m), g2 = std::min(greens[1], m);
    const int32_t a = (g1 + g2) >> 1;
    const int32_t cap = a < 0 ? 16000 : 16000 + a;
    const int32_t r3 = std::min(own.r + sR / 2, cap), b3 = std::min(own.b + sB / 2, cap);
    const auto store = [&](int32_t v) { return static_cast<int16_t>(std::min(v + p.blackLevel, 32767)); };
    return {store(r3), store(g1), store(g2), store(b3)};
  }

  ClipStageParams p;
  int32_t lmax, m, n1, n2;
  double strength;
  std::vector<double> rampG, rampB, rampR, shareB, shareR;
};

TEST(ClipLevelStage, PlainReadingAgreesOnRandomSites) {
  std::mt19937 random(17);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  for (int trial = 0; trial < 32; ++trial) {
    ClipStageParams p;
    // The last trials take levels far above any sample, which the host's words allow: red and blue past
    // the ramps' stored entries and a green whose half level is past the tabulated bump (the share tables
    // are then not whole), under a white limit high enough for the greens to be lifted. A black level of
    // -32768 takes the samples up to 65535, near enough to those levels for the lifts and the shares
    // they hand back to be more than 0.
    const bool huge = trial >= 24;
    // Every four trials share an instruction set and take blue or red as the channel that leads, with and
    // without the ratio test, so that each body the stage builds meets the plain reading on both sets.
    const bool blueLeads = (trial % 2 == 0) != (trial / 4 % 2 == 1);
    p.levels.red = huge ? uniform(65537, 400000) : uniform(2000, 20000);
    p.levels.blue = trial % 5 == 0 ? p.levels.red : huge ? uniform(65537, 400000) : uniform(2000, 20000);
    if ((p.levels.blue >= p.levels.red) != blueLeads) std::swap(p.levels.red, p.levels.blue);
    if (!blueLeads && p.levels.blue == p.levels.red) --p.levels.blue;
    p.levels.green1 = huge ? uniform(131072, 190000) : uniform(1500, 16000);
    // Now and then a second green level above the first, whose samples run past the first's ramp.
    p.levels.green2 = trial % 3 == 0 ? p.levels.green1 + uniform(0, 3000) : p.levels.green1;
    p.blackLevel = huge ? -32768 : std::array{0, 512, 2048}[static_cast<size_t>(trial % 3)];
    p.whiteLevel12 = huge ? 5000 : uniform(2500, 5000);
    p.headroomExponent = huge ? -25000 : uniform(-25000, 3000);
    p.spreadBlend = std::array{0.0, 0.3, 1.0}[static_cast<size_t>(trial % 3)];
    p.strength = trial % 2 == 1;
    p.ratioSwitch = trial % 4 >= 2;
    p.ratioBounds = {uniform(50, 150) / 100.0, uniform(0, 100) / 100.0, uniform(50, 150) / 100.0,
                     uniform(0, 100) / 100.0};
    const PlainClip plain(p);
    // Samples around the levels, a few below black and a few anywhere.
    const auto sample = [&](int32_t level) {
      const int r = uniform(0, 9);
      const int v = r == 0   ? uniform(-32768, 32767)
                    : r == 1 ? uniform(0, std::max(p.blackLevel, 0) + 50)
                    : huge   ? uniform(0, 32767)
                             : level + p.blackLevel + uniform(-3000, 800);
      return static_cast<int16_t>(std::clamp(v, -32768, 32767));
    };
    const auto random_site = [&] {
      return Sample{sample(p.levels.red), sample(p.levels.green1), sample(p.levels.green2), sample(p.levels.blue)};
    };
    // Four sites go at once: 203 leaves three for the one-site form; half the trials without AVX2.
    DisableAvx2ForTesting(trial % 8 >= 4);
    std::vector<Sample> a(203), b(203);
    for (size_t i = 0; i < a.size(); ++i) a[i] = random_site(), b[i] = random_site();
    Sites first(a), second(b), same(a);
    ASSERT_EQ(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()), Status::kOk);
    ASSERT_EQ(RunClipLevelStage(p, same.owned.view(), same.owned.view(), CancelWord()), Status::kOk);
    for (size_t i = 0; i < a.size(); ++i) {
      const PlainClip::RB reference = plain.Cross(b[i]);
      ASSERT_EQ(first.at(i), plain.Clip(a[i], reference)) << "trial " << trial << " site " << i;
      ASSERT_EQ(second.at(i), plain.Clip(b[i], reference)) << "trial " << trial << " site " << i;
      ASSERT_EQ(same.at(i), plain.Clip(a[i], plain.Cross(a[i]))) << "trial " << trial << " site " << i;
    }
  }
  DisableAvx2ForTesting(false);
}

// The share tables hold an entry for every value up to their channel's level, which may lie below half
// the green level: a red or blue above its level then takes the share at the level less one, not the
// bump at its own value. Levels at, just below and just above that half (3000 here) and the smallest and
// largest levels the stage takes, with values on both sides of each level and of the half.
TEST(ClipLevelStage, ChannelLevelsBelowHalfTheGreenLevelAgreeWithThePlainReading) {
  const ChannelLevels kLevels[] = {
      {2, 6000, 6000, 6000},    {1000, 6000, 6000, 2999},           {3000, 6000, 6000, 3001},
      {6000, 6000, 6000, 1500}, {kMostChannelLevel, 6000, 6000, 2}, {2999, 6000, 6100, 4000},
  };
  for (const ChannelLevels& levels : kLevels) {
    ClipStageParams p;
    p.levels = levels;
    p.whiteLevel12 = 4095;  // a limit of 16383, above every green level
    const PlainClip plain(p);
    const auto around = [](int32_t level) {
      return std::vector<int32_t>{0, 1, level - 1, level, level + 1, 2999, 3000, 3001, 3002, 9000, 32767};
    };
    std::vector<Sample> in;  // 363 sites: the one-site form takes the last three
    for (const int32_t r : around(levels.red))
      for (const int32_t b : around(levels.blue))
        for (const int16_t g : {5000, 5999, 6050})
          in.push_back({static_cast<int16_t>(std::clamp(r, 0, 32767)), g, static_cast<int16_t>(g + 3),
                        static_cast<int16_t>(std::clamp(b, 0, 32767))});
    std::vector<Sample> reversed(in.rbegin(), in.rend());
    for (const bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Sites first(in), second(reversed);
      ASSERT_EQ(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()), Status::kOk);
      for (size_t i = 0; i < in.size(); ++i) {
        const PlainClip::RB reference = plain.Cross(reversed[i]);
        ASSERT_EQ(first.at(i), plain.Clip(in[i], reference)) << levels.red << " " << levels.blue << " site " << i;
        ASSERT_EQ(second.at(i), plain.Clip(reversed[i], reference)) << levels.red << " " << levels.blue << " " << i;
      }
    }
  }
  DisableAvx2ForTesting(false);
}

// Groups of four sites are passed over whole when no green among them can be lifted: one site that is
// lifted among three dark ones whose lifts are far below a step, at each place in its group and in either
// set (and with the same planes given twice), is clipped as the plain reading clips it. The lifted sites
// take a green below its level or above it, only the second green of a site, a green at its level lifted
// by exactly 1, and a second green level below the first (a green between the two levels is weighted 1).
// A flat green ramp (its spread is not positive) weights every green below its level 0, so only a green at
// or above its level is lifted. Under the ratio test a mix beyond 0 .. 1 (the host's bounds may be any)
// lowers even a dark green and may hand back a negative share.
TEST(ClipLevelStage, OneLiftedSiteAmongDarkOnesAgreesWithThePlainReading) {
  ClipStageParams flat = SmallLevels();
  flat.levels.green1 = flat.levels.green2 = 100;
  flat.spreadBlend = 1.0;
  ClipStageParams unequal = flat;
  unequal.levels.green2 = 10;
  ClipStageParams mixedOut = SmallLevels();
  mixedOut.ratioSwitch = true;
  mixedOut.ratioBounds = {-2.0, 0.0, -2.0, 0.0};
  ClipStageParams unequalMixedOut = unequal;
  unequalMixedOut.ratioSwitch = true;
  unequalMixedOut.ratioBounds = {-20.0, 0.0, -20.0, 0.0};
  const struct {
    ClipStageParams params;
    Sample dark;
    std::vector<Sample> lifted;
  } settings[] = {
      {SmallLevels(),
       {300, 100, 100, 200},
       {{950, 780, 790, 900}, {1000, 850, 820, 990}, {950, 100, 790, 900}, {950, 790, 100, 900}}},
      {flat, {50, 20, 20, 40}, {{300, 150, 120, 280}, {101, 100, 100, 50}, {101, 20, 100, 50}}},
      {unequal, {5, 3, 3, 4}, {{17, 0, 10, 12}, {60, 3, 50, 12}}},
      {mixedOut, {300, 100, 100, 200}, {{950, 780, 790, 900}}},
      {unequalMixedOut, {5, 3, 3, 4}, {{17, 0, 10, 12}}},
  };
  for (const auto& setting : settings) {
    const PlainClip plain(setting.params);
    for (const Sample& lifted : setting.lifted)
      for (size_t place = 0; place < 4; ++place)
        for (const bool inFirst : {true, false})
          for (const bool avx2 : {true, false}) {
            DisableAvx2ForTesting(!avx2);
            // Two groups: the first all dark, the second holding the lifted site.
            std::vector<Sample> a(8, setting.dark), b(8, setting.dark);
            (inFirst ? a : b)[4 + place] = lifted;
            Sites first(a), second(b), same(inFirst ? a : b);
            ASSERT_EQ(RunClipLevelStage(setting.params, first.owned.view(), second.owned.view(), CancelWord()),
                      Status::kOk);
            ASSERT_EQ(RunClipLevelStage(setting.params, same.owned.view(), same.owned.view(), CancelWord()),
                      Status::kOk);
            for (size_t i = 0; i < a.size(); ++i) {
              const PlainClip::RB reference = plain.Cross(b[i]);
              const Sample& alone = (inFirst ? a : b)[i];
              ASSERT_EQ(first.at(i), plain.Clip(a[i], reference)) << place << " " << inFirst << " site " << i;
              ASSERT_EQ(second.at(i), plain.Clip(b[i], reference)) << place << " " << inFirst << " site " << i;
              ASSERT_EQ(same.at(i), plain.Clip(alone, plain.Cross(alone))) << place << " " << inFirst << " site " << i;
            }
            // The fixture's lifted site does change.
            EXPECT_NE((inFirst ? first : second).at(4 + place), lifted);
          }
  }
  DisableAvx2ForTesting(false);
}

// A second green level below the first, worked by hand (levels: red and blue 1000, greens 100 and 10; a
// flat green ramp, a share bump over 0 .. 50). The second green 10 stands at its level, weighted 1: lifted
// 7 toward red 17, it hands back trunc(7 x 2 b(17)) = 2 to red (half of it kept) and trunc(7 x b(12)) = 0
// to blue, b(j) = j/50 x (50 - j)/50 x (50 - j)/50. Under the ratio test with both upper bounds -20 the mix
// is -20: the lift is 21 x 2 - 20 x 7 = -98, handing back trunc(-98 x 0.296208) = -29 to red and
// trunc(-98 x 0.138624) = -13 to blue, and the green average -44 takes the cap to 16000. Alone the site
// goes through the one-site form, among dark sites through the groups.
TEST(ClipLevelStage, SecondGreenLevelBelowTheFirstWorkedByHand) {
  ClipStageParams p = SmallLevels();
  p.levels.green1 = 100, p.levels.green2 = 10;
  p.spreadBlend = 1.0;
  ClipStageParams mixed = p;
  mixed.ratioSwitch = true;
  mixed.ratioBounds = {-20.0, 0.0, -20.0, 0.0};
  const Sample in{17, 0, 10, 12}, dark{5, 3, 3, 4};
  const struct {
    ClipStageParams params;
    Sample out;
  } cases[] = {{p, {18, 0, 17, 12}}, {mixed, {3, 0, -88, 6}}};
  for (const auto& c : cases)
    for (const bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Sites sites({dark, dark, in, dark, in});
      ASSERT_EQ(RunClipLevelStage(c.params, sites.owned.view(), sites.owned.view(), CancelWord()), Status::kOk);
      EXPECT_EQ(sites.at(2), c.out) << c.params.ratioSwitch;
      EXPECT_EQ(sites.at(4), c.out) << c.params.ratioSwitch;
      EXPECT_EQ(sites.at(0), dark);
    }
  DisableAvx2ForTesting(false);
}

// The ratio test's bounds are the host's doubles. Bounds of 1e12 take the mix there and the lift of both
// greens of (950, 780, 790, 900) far beyond any word: it saturates, and the greens are held to the ceiling
// 16383 (red and blue stand above the share bump and take no share). Bounds of -1e12 take the lift as far
// below: the greens' words are the least, whose low 16 bits are 0, and their wrapped sum gives an average
// of 0. A NaN bound gives a NaN lift, which counts as 0. Four sites go through the groups, the fifth alone.
TEST(ClipLevelStage, RatioBoundsFarBeyondTheirRangeSaturateTheLift) {
  const struct {
    double bound;
    Sample out;
  } cases[] = {{1e12, {950, 16383, 16383, 900}}, {-1e12, {950, 0, 0, 900}}, {std::nan(""), {950, 0, 0, 900}}};
  for (const auto& c : cases)
    for (const bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      ClipStageParams p = SmallLevels();
      p.ratioSwitch = true;
      p.ratioBounds = {c.bound, c.bound, c.bound, c.bound};
      Sites sites(std::vector<Sample>(5, {950, 780, 790, 900}));
      ASSERT_EQ(RunClipLevelStage(p, sites.owned.view(), sites.owned.view(), CancelWord()), Status::kOk);
      for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sites.at(i), c.out) << c.bound << " site " << i;
    }
  DisableAvx2ForTesting(false);
}

// Lifts on both sides of half a step and of one step: a green is raised by trunc(g + lift), so it moves by
// one exactly when its lift reaches 1, and a lift of about one hands back nothing (a share is below a
// third). The lifted site's greens and rise are the largest of its group, so that the group's bound is its
// own lift; the sites are found on the plain reading's green ramp.
TEST(ClipLevelStage, LiftsAroundHalfAStepAndOneStep) {
  const ClipStageParams p = SmallLevels();
  const PlainClip plain(p);
  const Sample dark{100, 100, 100, 0};  // no rise over its greens
  for (const auto& [low, high] : {std::pair{0.499, 0.5}, {0.5, 0.501}, {0.999, 1.0}, {1.0, 1.001}}) {
    std::optional<Sample> lifted;
    for (int32_t g = 100; g < p.levels.green1 && !lifted; ++g) {
      const double w = plain.rampG[static_cast<size_t>(g)];
      for (int32_t rise = std::max(1, static_cast<int32_t>(low / w) - 1); g + rise <= 16383; ++rise) {
        const double lift = static_cast<double>(rise) * w;  // no blue: red alone lifts
        if (lift < low) continue;
        if (lift < high)
          lifted = Sample{static_cast<int16_t>(g + rise), static_cast<int16_t>(g), static_cast<int16_t>(g), 0};
        break;
      }
    }
    ASSERT_TRUE(lifted) << low;
    const int16_t step = low >= 1.0 ? 1 : 0;
    const Sample expected{(*lifted)[0], static_cast<int16_t>((*lifted)[1] + step),
                          static_cast<int16_t>((*lifted)[2] + step), 0};
    for (size_t place = 0; place < 4; ++place)
      for (const bool avx2 : {true, false}) {
        DisableAvx2ForTesting(!avx2);
        std::vector<Sample> in(4, dark);
        in[place] = *lifted;
        Sites first(in), second(in);
        ASSERT_EQ(RunClipLevelStage(p, first.owned.view(), second.owned.view(), CancelWord()), Status::kOk);
        EXPECT_EQ(first.at(place), expected) << low << " " << place;
        EXPECT_EQ(second.at(place), expected) << low << " " << place;
        EXPECT_EQ(plain.Clip(*lifted, plain.Cross(*lifted)), expected) << low;
      }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawdev
