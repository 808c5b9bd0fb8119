// The chroma stages with hand-set registers: effects that the built-in sets never show.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "stage_fixtures.h"

namespace xel::vqd {
namespace {

using namespace fixtures;

TEST(VqdChromaStages, BlendCoreWeightsAndMagnitudes) {
  const Registers r = DefaultRegisters(0);
  struct Case {
    int16_t flat, og;
    int16_t expectA;  // first plane of result A
  };
  // d = (100, 0) at the level, the enlarged carry (40, 30).
  const Case cases[] = {{1024, 1024, 100}, {0, 1024, 40}, {1024, 0, 40}, {512, 1024, 70}};
  for (const Case& c : cases) {
    ChromaPair d = ConstantPair(8, 6, 100, 0), carry = ConstantPair(4, 3, 40, 30);
    Image flat = Constant(8, 6, c.flat), og = Constant(8, 6, c.og);
    ChromaPair a = NewPair(8, 6), b = NewPair(8, 6);
    ASSERT_EQ(RunBlendCore(Context(r), r.level[0], {&d, &carry, nullptr, flat.view(), og.view(), View()}, a, b),
              Status::kOk);
    EXPECT_EQ(a.u.row(3)[5], c.expectA) << c.flat << " " << c.og;
    // 100^2 + 0 is above 40^2 + 30^2: the carry has the smaller colour.
    EXPECT_EQ(b.u.row(3)[5], 40);
    EXPECT_EQ(b.v.row(3)[5], 30);
  }
}

// Sample (x, y) of a coarse plane enlarged twice, read with clamped coordinates: the coarse sample, or the
// mean of two or four, rounded half away from zero; columns and rows past the enlarged ones repeat the last.
int32_t EnlargedSample(const Image& coarse, int x, int y) {
  const int wc = int(coarse.width()), hc = int(coarse.height());
  const int X = std::min(x, 2 * wc - 1), Y = std::min(y, 2 * hc - 1);
  auto c = [&](int i, int j) { return int32_t(coarse.row(size_t(std::min(j, hc - 1)))[std::min(i, wc - 1)]); };
  const int cx = X / 2, cy = Y / 2;
  const int32_t h = c(cx, cy) + c(cx + 1, cy), v = c(cx, cy) + c(cx, cy + 1), q = h + c(cx, cy + 1) + c(cx + 1, cy + 1);
  if (X % 2 == 0) return Y % 2 == 0 ? c(cx, cy) : (v + (v >= 0 ? 1 : 0)) >> 1;
  return Y % 2 == 0 ? (h + (h >= 0 ? 1 : 0)) >> 1 : (q + (q < 0 ? 1 : 2)) >> 2;
}

// With the opposite-green weight at 0, result A is the enlarged carry A; with the level's pair far larger
// than any carry, result B is the enlarged carry B (carry A without one). Both hold the enlarging, made a row
// at a time inside the blend, to its per-sample reading, on odd and even sizes, one and several threads, with
// and without AVX2; the host sees the enlargings' steps beside the blend's, and a refusal at any ends the pass.
TEST(VqdChromaStages, BlendCoreEnlargesTheCarriesAsItBlends) {
  const Registers r = DefaultRegisters(0);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(-3000, 3000);
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{6, 4}, std::pair{5, 3}})
    for (const bool ownB : {true, false}) {
      const int wc = w / 2, hc = h / 2;
      auto noisy = [&] { return Filled(wc, hc, [&](int, int) { return int16_t(sample(rng)); }); };
      ChromaPair carryA{noisy(), noisy()}, carryB{noisy(), noisy()};
      ChromaPair d = ConstantPair(w, h, 16000, 16000);
      Image flat = Constant(w, h, 1024), og = Constant(w, h, 0);
      const BlendCoreInputs in{&d, &carryA, ownB ? &carryB : nullptr, flat.view(), og.view(), View()};
      for (const auto& [threads, avx2Off] : {std::pair{1, false}, std::pair{3, true}, std::pair{8, false}}) {
        ChromaPair a = NewPair(w, h), b = NewPair(w, h);
        SetWorkerThreadCount(uint32_t(threads));
        DisableAvx2ForTesting(avx2Off);
        const Status status = RunBlendCore(Context(r), r.level[0], in, a, b);
        DisableAvx2ForTesting(false);
        SetWorkerThreadCount(0);
        ASSERT_EQ(status, Status::kOk);
        const ChromaPair& expectB = ownB ? carryB : carryA;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_TRUE(
                a.u.row(y)[x] == EnlargedSample(carryA.u, x, y) && a.v.row(y)[x] == EnlargedSample(carryA.v, x, y) &&
                b.u.row(y)[x] == EnlargedSample(expectB.u, x, y) && b.v.row(y)[x] == EnlargedSample(expectB.v, x, y))
                << w << "x" << h << " own B " << ownB << " at " << x << "," << y << " on " << threads << " threads";
      }
      // Each enlarging steps once a coarse row and once at its end; the blend once a row and at its end.
      const long steps = (ownB ? 4 : 2) * long(hc + 1) + h + 1;
      for (const int threads : {1, 3}) {
        SetWorkerThreadCount(uint32_t(threads));
        for (long after = 0; after <= steps; ++after) {
          RefusingReporter refusing(after);
          ChromaPair a = NewPair(w, h), b = NewPair(w, h);
          const Status status = RunBlendCore({&r, &refusing.reporter}, r.level[0], in, a, b);
          ASSERT_EQ(status, after < steps ? Status::kCancelled : Status::kOk) << ownB << " after " << after;
          ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << ownB << " after " << after;
        }
        SetWorkerThreadCount(0);
      }
    }
}

// Map B of a flat set at the ends of its second green ramp and of its edge ramp. Every sample is one level
// L: no colour, no edge and no dot, so flags 1 to 4 are clear and, with their thresholds at 0, flags 5 to 8
// set everywhere, their counts of 25 within the limit; the edge curve gives 0 at a distance of 0. Map B is
// then 1024 - q2, q2 the product of the green ramp at L and the edge ramp at 0. Eleven columns: a block of
// eight and three single ones.
TEST(VqdChromaStages, MapBRampsAtTheirEnds) {
  struct Case {
    int16_t level;
    int32_t edgeEnd;  // the edge ramp runs from -1000 to here
    int16_t expect;
  };
  const Case cases[] = {
      {13400, 0, 100},   // at the green ramp's end it still falls: 1024 - trunc(400 x 0.25), by a full edge ramp
      {13401, 0, 1024},  // past it, none
      {13000, 0, 0},     // at its start, full: 1024 x 1024 is below 1049600, so q2 = 1024
      {13000, 1, 524},   // 0 below the edge ramp's end: trunc(1000 x 0.5)
  };
  for (const Case& c : cases) {
    Registers r = DefaultRegisters(0);
    BlendMapRegisters& b = r.blendMap;
    b.t5 = b.t6 = b.t7 = b.t8 = 0;
    b.flagCountLimit = 25;
    b.secondGreen0 = 13000, b.secondGreen1 = 13400, b.secondGreenSlope = 0.25f;
    b.edge0 = -1000, b.edge1 = c.edgeEnd, b.edgeSlope = 0.5f;
    b.curve[3].values[0] = 0;
    ASSERT_GT(b.curve[3].breaks[0], 0);
    PlaneSet set = ZeroSet(11, 3);
    for (Image& p : set) p = Constant(11, 3, c.level);
    Image mapB = NewImage(11, 3);
    ASSERT_EQ(RunBlendMap(Context(r), b, ViewOf(set), View(), mapB.view()), Status::kOk);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(mapB.row(y)[x], c.expect) << c.level << " " << c.edgeEnd << " at " << x;
  }
}

// The host sees a step a row and one at the end of each of the maps' sweeps: the luminance, the measures and
// flags, map B, and with map A its two medians; a refusal at any of them ends the stage with the host's answer.
TEST(VqdChromaStages, BlendMapStepsAndRefusals) {
  const Registers r = DefaultRegisters(0);
  const int w = 11, h = 9;
  PlaneSet set = ZeroSet(w, h);
  for (const bool withMapA : {false, true})
    for (const int threads : {1, 3}) {
      const long steps = (withMapA ? 5 : 3) * (h + 1);
      SetWorkerThreadCount(uint32_t(threads));
      for (long after = 0; after <= steps; ++after) {
        RefusingReporter refusing(after);
        Image mapA = NewImage(w, h), mapB = NewImage(w, h);
        const Status status = RunBlendMap({&r, &refusing.reporter}, r.blendMap, ViewOf(set),
                                          withMapA ? mapA.view() : View(), mapB.view());
        ASSERT_EQ(status, after < steps ? Status::kCancelled : Status::kOk) << withMapA << " after " << after;
        ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << withMapA << " after " << after;
      }
      SetWorkerThreadCount(0);
    }
}

TEST(VqdChromaStages, EnlargingRoundsHalvesAwayFromZero) {
  const Registers r = DefaultRegisters(0);
  ChromaPair carry = ConstantPair(2, 1, 0, 0);
  carry.u.row(0)[0] = -1;                   // -1 then 0
  carry.v.row(0)[0] = 1;                    // 1 then 0
  ChromaPair d = ConstantPair(5, 2, 0, 0);  // an odd width repeats the last enlarged column
  Image zero = Constant(5, 2, 0), full = Constant(5, 2, 1024);
  ChromaPair a = NewPair(5, 2), b = NewPair(5, 2);
  ASSERT_EQ(RunBlendCore(Context(r), r.level[0], {&d, &carry, nullptr, zero.view(), full.view(), View()}, a, b),
            Status::kOk);
  EXPECT_EQ(a.u.row(0)[1], -1);
  EXPECT_EQ(a.v.row(0)[1], 1);
  EXPECT_EQ(a.u.row(0)[4], a.u.row(0)[3]);
}

TEST(VqdChromaStages, NoiseBlendMovesTowardTheThroughChroma) {
  Registers r = DefaultRegisters(0);
  ChromaPair a = ConstantPair(4, 4, 100, -100), b = ConstantPair(4, 4, 300, 100), t = ConstantPair(4, 4, 1000, 1000);
  Image mapB = Constant(4, 4, 256), luma = Constant(4, 4, 2000);
  for (int32_t gain : {0, 4095}) {
    r.noiseBlend.gain = gain;  // with the table at 512: k = 0, or 1024 at the cap
    ChromaPair n = NewPair(4, 4);
    ASSERT_EQ(RunNoiseBlend(Context(r), r.noiseBlend, {&a, &b, &t, mapB.view(), luma.view()}, n), Status::kOk);
    EXPECT_EQ(n.u.row(1)[1], gain == 0 ? 250 : 1000);  // (100 x 256 + 300 x 768) >> 10
    EXPECT_EQ(n.v.row(1)[1], gain == 0 ? 50 : 1000);
  }
}

// The noise blend written through the final sequence into the result gives what the two stages give in turn,
// halved or not, on one and several threads; the host sees both stages' steps, and a refusal at any of them
// ends the pass with its answer.
TEST(VqdChromaStages, NoiseBlendIntoTheResultIsTheBlendAndTheFinalSequence) {
  Registers r = DefaultRegisters(0);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(-20000, 20000), share(0, 1024), level(0, 32767);
  const int w = 21, h = 7;
  auto noisy = [&](std::uniform_int_distribution<int>& d) {
    return Filled(w, h, [&](int, int) { return int16_t(d(rng)); });
  };
  ChromaPair a{noisy(sample), noisy(sample)}, b{noisy(sample), noisy(sample)}, t{noisy(sample), noisy(sample)};
  Image mapB = noisy(share), luma = noisy(level);
  const NoiseBlendInputs in{&a, &b, &t, mapB.view(), luma.view()};
  for (const int32_t halve : {0, 1}) {
    ChromaPair blended = NewPair(w, h), expected = NewPair(w, h);
    ASSERT_EQ(RunNoiseBlend(Context(r), r.noiseBlend, in, blended), Status::kOk);
    ASSERT_EQ(RunFinalSequence(Context(r), halve, blended, expected.u.view(), expected.v.view()), Status::kOk);
    for (const int threads : {1, 3}) {
      SetWorkerThreadCount(uint32_t(threads));
      ChromaPair out = NewPair(w, h);
      ASSERT_EQ(RunNoiseBlendIntoResult(Context(r), r.noiseBlend, in, halve, out.u.view(), out.v.view()), Status::kOk);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_TRUE(out.u.row(y)[x] == expected.u.row(y)[x] && out.v.row(y)[x] == expected.v.row(y)[x])
              << "halve " << halve << " at " << x << "," << y << " on " << threads << " threads";
      const long steps = 2 * long(h + 1);
      for (long after = 0; after <= steps; ++after) {
        RefusingReporter refusing(after);
        const Status status =
            RunNoiseBlendIntoResult({&r, &refusing.reporter}, r.noiseBlend, in, halve, out.u.view(), out.v.view());
        ASSERT_EQ(status, after < steps ? Status::kCancelled : Status::kOk) << "after " << after;
        ASSERT_EQ(refusing.calls.load(), std::min(after + 1, steps)) << "after " << after;
      }
      SetWorkerThreadCount(0);
    }
  }
}

TEST(VqdChromaStages, ChosenGreenDifferences) {
  Registers r = DefaultRegisters(0);
  struct Case {
    int16_t red, g1, g2, gm;
    int16_t expectU;
  };
  const Case cases[] = {
      {1000, 990, 1010, 1000, 0},   // R equals Gm: the green is Gm
      {1000, 990, 1010, 1005, -5},  // G2 (-10 counts 9) beats G1 (10), but Gm is closer still
      {1000, 995, 1010, 1020, 5},   // G1 closest
      {1000, 1001, 999, 980, -1},   // |-1| counts as 0: G1 (-1) wins over G2 (+1)
  };
  for (const Case& c : cases) {
    PlaneSet set = NewPlaneSet(1, 1);
    set[kR].row(0)[0] = c.red, set[kG1].row(0)[0] = c.g1, set[kG2].row(0)[0] = c.g2, set[kGm].row(0)[0] = c.gm;
    set[kB].row(0)[0] = c.gm;
    Image map = Constant(1, 1, 1);  // orientation 2; tests A and B are off in the built-in set
    ChromaPair out = NewPair(1, 1);
    ASSERT_EQ(RunUvNoiseLevel0(Context(r), r.uv0, ViewOf(set), map.view(), {out.u.view(), out.v.view(), View()}),
              Status::kOk);
    EXPECT_EQ(out.u.row(0)[0], c.expectU) << c.red << " " << c.g1 << " " << c.g2 << " " << c.gm;
  }
}

TEST(VqdChromaStages, CoarseLevelsBlendTowardTheMeanGreen) {
  Registers r = DefaultRegisters(0);
  PlaneSet set = NewPlaneSet(1, 1);
  set[kR].row(0)[0] = 1000, set[kG1].row(0)[0] = 990, set[kG2].row(0)[0] = 992, set[kGm].row(0)[0] = 991;
  set[kB].row(0)[0] = 991;
  ChromaPair out = NewPair(1, 1);
  ASSERT_EQ(RunUvNoiseLevel(Context(r), r.uv[1], ViewOf(set), out.u.view(), out.v.view()), Status::kOk);
  EXPECT_EQ(out.u.row(0)[0], 9);  // small mismatch, k = 0: the Gm difference
  r.uv[1].keepChosen = 1;
  ASSERT_EQ(RunUvNoiseLevel(Context(r), r.uv[1], ViewOf(set), out.u.view(), out.v.view()), Status::kOk);
  EXPECT_EQ(out.u.row(0)[0], 8);  // R - G2
}

TEST(VqdChromaStages, OppositeGreensMapAndFlatModes) {
  Registers r = DefaultRegisters(0);
  // Greens that step in opposite directions on a checkerboard, bright enough to be examined.
  PlaneSet set = ZeroSet(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const int16_t s = ((x + y) & 1) ? 400 : -400;
      set[kG1].row(y)[x] = int16_t(4000 + s);
      set[kG2].row(y)[x] = int16_t(4000 - s);
      set[kGm].row(y)[x] = 4000;
    }
  Image og = NewImage(6, 6);
  ASSERT_EQ(RunOgDetection(Context(r), r.og[1], ViewOf(set), 1, og.view()), Status::kOk);
  EXPECT_EQ(og.row(2)[2], 0);  // flagged on a flat guide
  r.og[1].enable = 0;
  ASSERT_EQ(RunOgDetection(Context(r), r.og[1], ViewOf(set), 1, og.view()), Status::kOk);
  EXPECT_EQ(og.row(2)[2], 1024);
  r.og[1].enable = 1;
  r.og[1].countLimit = 9;  // no sample can have more than nine hits
  ASSERT_EQ(RunOgDetection(Context(r), r.og[1], ViewOf(set), 1, og.view()), Status::kOk);
  EXPECT_EQ(og.row(2)[2], 1024);

  // Texture far above the noise floor: 1024 with mode 0; mode 4 makes every sample of the map 0, whatever
  // the map held (a new image is not cleared).
  for (int j : {kR, kG1, kG2, kB}) set[j] = Constant(6, 6, 0);
  for (int y = 3; y < 6; ++y) std::fill(set[kR].row(y), set[kR].row(y) + 6, int16_t{30000});
  Image flat = NewImage(6, 6);
  ASSERT_EQ(RunFlatMap(Context(r), r.level[1], ViewOf(set), flat.view()), Status::kOk);
  EXPECT_EQ(flat.row(3)[3], 1024);
  r.level[1].flatMode = 4;
  Image none = Constant(6, 6, 77);
  ASSERT_EQ(RunFlatMap(Context(r), r.level[1], ViewOf(set), none.view()), Status::kOk);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(none.row(y)[x], 0) << x << "," << y;
}

// Beside the plane every read takes the edge sample, so a position left of column 0 or below the last row
// has no step toward the plane and adds no hit: with seven hits needed, the edge samples stay unflagged.
TEST(VqdChromaStages, OppositeGreenHitsBesideThePlane) {
  Registers r = DefaultRegisters(0);
  r.og[1].countLimit = 6;
  struct Case {
    bool alongRows;  // the greens alternate from column to column, else from row to row
    int x, y;
    int16_t expect;
  };
  const Case cases[] = {{true, 0, 2, 1024}, {true, 2, 2, 0}, {false, 2, 5, 1024}, {false, 2, 2, 0}};
  for (const Case& c : cases) {
    PlaneSet set = ZeroSet(6, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const int16_t s = ((c.alongRows ? x : y) & 1) ? -100 : 100;
        set[kG1].row(y)[x] = int16_t(4000 + s);
        set[kG2].row(y)[x] = int16_t(4000 - s);
        set[kGm].row(y)[x] = 4000;
      }
    Image og = NewImage(6, 6);
    ASSERT_EQ(RunOgDetection(Context(r), r.og[1], ViewOf(set), 1, og.view()), Status::kOk);
    EXPECT_EQ(og.row(c.y)[c.x], c.expect) << c.alongRows << " " << c.x << "," << c.y;
  }
}

// The host's steps: one a row of every pass but the map's and one after each pass, the pre-filter's
// vertical and horizontal passes at level 0 only (3h + 4 steps there, h + 2 at other levels, and h + 1 for
// the fill pass when disabled). A refusal
// at any step, those the pre-filter's passes count included, ends the stage with the host's answer and
// calls the host no more; on every thread count.
TEST(VqdChromaStages, OppositeGreenStepsAndRefusals) {
  Registers r = DefaultRegisters(0);
  const int w = 11, h = 9;
  PlaneSet set = ZeroSet(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int16_t s = ((x + y) & 1) ? 400 : -400;
      set[kG1].row(y)[x] = int16_t(4000 + s);
      set[kG2].row(y)[x] = int16_t(4000 - s);
      set[kGm].row(y)[x] = int16_t(3000 + 50 * x);
    }
  struct Case {
    int level, enable, mode;
    long steps;
  };
  const Case cases[] = {{0, 1, 0, 3 * h + 4}, {0, 1, 1, 3 * h + 4}, {0, 1, 2, 3 * h + 4},
                        {1, 1, 0, h + 2},     {3, 1, 1, h + 2},     {0, 0, 0, h + 1}};
  for (const Case& c : cases)
    for (const int threads : {1, 3, 8}) {
      OgRegisters o = r.og[size_t(c.level)];
      o.enable = c.enable;
      o.prefilterMode = c.mode;
      SetWorkerThreadCount(uint32_t(threads));
      for (long after = 0; after <= c.steps; ++after) {
        RefusingReporter refusing(after);
        Image og = NewImage(w, h);
        const Status status = RunOgDetection({&r, &refusing.reporter}, o, ViewOf(set), c.level, og.view());
        ASSERT_EQ(status, after < c.steps ? Status::kCancelled : Status::kOk)
            << "level " << c.level << " mode " << c.mode << " after " << after << " on " << threads;
        ASSERT_EQ(refusing.calls.load(), std::min(after + 1, c.steps))
            << "level " << c.level << " mode " << c.mode << " after " << after << " on " << threads;
      }
      SetWorkerThreadCount(0);
    }
}

TEST(VqdChromaStages, UpDownCodes) {
  Registers r = DefaultRegisters(0);
  PlaneSet set = ZeroSet(9, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) set[kGm].row(y)[x] = int16_t(x == 4 && y == 6 ? 14000 : 1000);
  UpDownRegisters& reg = r.upDown[5];
  for (RedBlue& on : reg.directionOn) on = {1, 1};
  reg.select[0] = 3;  // red: the larger of the own and the (zero) carried code
  reg.select[1] = 1;  // blue: the carried code
  ChromaPair carried = NewPair(9, 9), out = NewPair(9, 9);
  ASSERT_EQ(RunUpDownCorrection(Context(r), reg, ViewOf(set), 5, carried, out), Status::kOk);
  EXPECT_EQ(out.u.row(4)[4], 8);  // a green tap above the level forces code 4, doubled
  EXPECT_EQ(out.u.row(0)[0], 0);  // flat green: no gradient, no code
  EXPECT_EQ(out.v.row(4)[4], 0);  // the blue selector keeps the carried code
}

}  // namespace
}  // namespace xel::vqd
