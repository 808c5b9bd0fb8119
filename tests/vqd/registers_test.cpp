#include "vqd/registers.h"

#include <gtest/gtest.h>

namespace xel::vqd {
namespace {

Registers Build(double level, uint32_t iso, bool ratioOn = false, double ratio = 1.0) {
  Registers r;
  BuildRegisters({level, iso, ratioOn, ratio}, r);
  return r;
}

TEST(VqdRegisters, LevelZeroAtARowIsThatRowsSet) {
  const Registers r = Build(0.0, 1600), d = DefaultRegisters(0);
  EXPECT_EQ(r.mix.radialOffset, d.mix.radialOffset);
  EXPECT_EQ(r.calcGain.strength, 260);
  EXPECT_EQ(r.level[1].smoothing.gain, d.level[1].smoothing.gain);
  // Below the first row the first row serves alone.
  EXPECT_EQ(Build(0.0, 800).calcGain.strength, 260);
}

TEST(VqdRegisters, IsoBetweenRowsBlendsOnlyTheIsoRegisters) {
  const Registers r = Build(0.0, 4800);
  EXPECT_EQ(r.calcGain.strength, 305);  // half of 260 and 350
  // Gains: trunc(0.5 x 181 + 0.5 x 256) and the coarse smoothing gains alike.
  EXPECT_EQ(r.inputFilter.gain[2], 218);
  const Registers lo = DefaultRegisters(1), hi = DefaultRegisters(2);
  EXPECT_EQ(r.level[2].smoothing.gain[0], (lo.level[2].smoothing.gain[0] + hi.level[2].smoothing.gain[0]) / 2);
  // Everything else keeps the lower row: the upper row keeps its chosen-green differences, the lower not.
  EXPECT_EQ(r.uv[1].keepChosen, 0);
  EXPECT_EQ(hi.uv[1].keepChosen, 1);
}

TEST(VqdRegisters, NrLevelMovesByQuartersOfTheDeltaRow) {
  struct Case {
    double level;
    int32_t mix, strength, smoothing0, flat0;
  };
  const Case cases[] = {
      {4.0, 0, 0, 46, 650},        // plus row in full
      {-4.0, 2048, 520, -9, 350},  // minus row in full: the gain may go below 0 in the set
      {-2.0, 1536, 390, 3, 400},   // trunc(16 - 12.5) = 3
      {9.0, 0, 0, 46, 650},        // limited to +4
  };
  for (const Case& c : cases) {
    const Registers r = Build(c.level, 1600);
    EXPECT_EQ(r.mix.radialOffset, c.mix) << c.level;
    EXPECT_EQ(r.calcGain.strength, c.strength) << c.level;
    EXPECT_EQ(r.level[0].smoothing.gain[1], c.smoothing0) << c.level;
    EXPECT_EQ(r.level[0].flat.gain, c.flat0) << c.level;
  }
}

TEST(VqdRegisters, GainRatioScalesTheFineSmoothingGains) {
  EXPECT_EQ(Build(0.0, 1600, true, 3.0).level[0].smoothing.gain[0], 72);  // 16 x 3.0 x 1.5
  EXPECT_EQ(Build(0.0, 1600, true, 1.3).level[0].smoothing.gain[0], 20);
  EXPECT_EQ(Build(0.0, 1600, true, 1.3).level[3].smoothing.gain[0], DefaultRegisters(0).level[3].smoothing.gain[0]);
  EXPECT_EQ(Build(0.0, 1600, false, 3.0).level[0].smoothing.gain[0], 16);
}

TEST(VqdRegisters, OurTuningFollowsTheSquareRootOfIso) {
  EXPECT_EQ(DefaultRegisters(0).level[1].smoothing.gain[0], 50);
  EXPECT_EQ(DefaultRegisters(2).level[1].smoothing.gain[0], 100);  // 2 x 50, at the cap
  EXPECT_EQ(DefaultRegisters(2).level[5].smoothing.gain[0], 8);
  EXPECT_EQ(DefaultRegisters(3).inputFilter.gain[0], 362);  // 128 x 2.83
  EXPECT_EQ(DefaultRegisters(7).inputFilter.offset[0], 4096);
}

TEST(VqdRegisters, BlendWeightAndClip) {
  EXPECT_EQ(LumaBlendWeight(2.7, 100), 512);
  EXPECT_EQ(LumaBlendWeight(0.9, 100), 0);
  EXPECT_EQ(LumaBlendWeight(4.0, 153600), 512);
  EXPECT_EQ(LumaBlendWeight(4.0, 102400), 1024);
  EXPECT_EQ(LumaBlendWeight(4.0, 409600), 0);
  EXPECT_EQ(LumaBlendWeight(-4.0, 1600), 0);
  EXPECT_EQ(ClipValue(102400, 9000), 32767);
  EXPECT_EQ(ClipValue(204800, 9000), 9000);
}

}  // namespace
}  // namespace xel::vqd
