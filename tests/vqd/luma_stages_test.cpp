// The luminance filters with hand-set registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/row_bands.h"
#include "stage_fixtures.h"

namespace xel::vqd {
namespace {

using namespace fixtures;

// A white balance that keeps every sample of 0..32767: the processed input is then the plane passed as the
// chroma-path input.
constexpr WhiteBalanceRegister kKeptBalance = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1024, 1024, 1024, 1024}, {32767, 32767, 32767, 32767}};

// A threshold of `value` at every level and phase.
void FlatThreshold(SigmaRegisters& s, int32_t value) {
  for (int p = 0; p < 4; ++p) {
    s.slopes[p].fill(0);
    s.starts[p].fill(value);
    s.gain[p] = 128;
    s.gainShift[p] = 5;
  }
}

TEST(VqdLumaStages, SigmaFilterAveragesOnlyTheSamePhaseWithinTheThreshold) {
  Registers r = DefaultRegisters(0);
  Image flat = Constant(24, 20, 3000), out = NewImage(24, 20);
  ASSERT_EQ(RunInputFilter(Context(r), flat.view(), out.view()), Status::kOk);
  EXPECT_EQ(out.row(7)[9], 3000);

  // Threshold 0: a sample whose same-phase neighbours all differ keeps its value.
  FlatThreshold(r.inputFilter, 0);
  Image spot = Constant(24, 20, 3000);
  spot.row(10)[10] = 3500;
  ASSERT_EQ(RunInputFilter(Context(r), spot.view(), out.view()), Status::kOk);
  EXPECT_EQ(out.row(10)[10], 3500);
  // Threshold 600: the spot joins every same-phase mean within reach, once per read.
  FlatThreshold(r.inputFilter, 600);
  ASSERT_EQ(RunInputFilter(Context(r), spot.view(), out.view()), Status::kOk);
  EXPECT_EQ(out.row(10)[12], (80 * 3000 + 3500 + 40) / 81);
  EXPECT_EQ(out.row(10)[11], 3000);  // another phase
}

TEST(VqdLumaStages, AcLimitsTheDifferenceAndRemovesTheLocalMean) {
  Registers r = DefaultRegisters(0);
  FlatThreshold(r.acFirst, 120);
  Image u = Constant(4, 2, 3000), f = Constant(4, 2, 3000), a = NewImage(4, 2);
  u.row(0)[0] = 3300, u.row(0)[1] = 2700, u.row(0)[2] = 3050;
  ASSERT_EQ(RunAcFirst(Context(r), u.view(), f.view(), a.view()), Status::kOk);
  EXPECT_EQ(a.row(0)[0], 120);
  EXPECT_EQ(a.row(0)[1], -120);
  EXPECT_EQ(a.row(0)[2], 50);

  Image c = Constant(9, 9, 50), out = Constant(9, 9, 7);
  ASSERT_EQ(RunAcSecond(Context(r), c.view(), out.view()), Status::kOk);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(out.row(y)[x], 0);
}

TEST(VqdLumaStages, CalcGainFollowsTheToneCurve) {
  Registers r = DefaultRegisters(0);
  r.calcGain.slopes.fill(0);
  r.calcGain.starts.fill(1024);
  r.calcGain.strength = 256;  // g1 = 1023
  std::vector<int32_t> tone(16384);
  for (int i = 0; i < 16384; ++i) tone[i] = i;
  RadialMapRegister noRadial = r.gainRadial;
  noRadial.table.fill(0);
  Image luma = Constant(2, 1, 0), ac = Constant(2, 1, 640), out = NewImage(2, 1);
  luma.row(0)[1] = 5000;
  ASSERT_EQ(RunCalcGain(Context(r), {luma.view(), ac.view(), &noRadial, tone.data(), 6}, out.view()), Status::kOk);
  EXPECT_EQ(out.row(0)[0], (640 * ((1023 * 10240) >> 10)) >> 16);  // no luminance: the tone gain's cap
  EXPECT_EQ(out.row(0)[1], (640 * 1023) >> 16);                    // identity tone: gain 1.0

  // The slope at levels whose neighbours differ: capped, truncated, and at both ends of the level range.
  tone[1] = 16383, tone[7] = 20, tone[16383] = 5000;
  const struct {
    int16_t luma;
    int16_t gain;  // (32000 x ((1023 x slope) >> 10)) >> 16
  } levels[] = {
      {-5, 4995},    // below 0: level 0, the cap 10240
      {1, 4995},     // 16383 x 1024 capped at 10240
      {7, 1426},     // 20480 / 7 = 2925, truncated (2926 would give 1427)
      {20000, 151},  // level 16383: 5120000 / 16383 = 312
  };
  Image many = NewImage(4, 1), acMany = Constant(4, 1, 32000), outMany = NewImage(4, 1);
  for (int x = 0; x < 4; ++x) many.row(0)[x] = levels[x].luma;
  ASSERT_EQ(RunCalcGain(Context(r), {many.view(), acMany.view(), &noRadial, tone.data(), 6}, outMany.view()),
            Status::kOk);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(outMany.row(0)[x], levels[x].gain) << levels[x].luma;
}

// A radial map that varies over a small plane: the squared distance from (4, 2), off the plane's middle so
// that the map read mirrored, or a row or a column off, differs from it; scaled into the table's first
// segments, whose values rise as 10 k^2.
RadialMapRegister VaryingRadial() {
  RadialMapRegister m{};
  m.yMul = 4;  // row y itself
  m.cx = 4, m.cy = 2, m.rMul = 6400;
  for (int k = 0; k < 33; ++k) m.table[size_t(k)] = 10 * k * k;
  return m;
}

// The map's samples worked by hand: dx = x0 + x - cx, dy = ((y x yMul) >> (yShift + 2)) - cy,
// q = (dx^2 + dy^2) >> (rShift + 1), u = ((q x rMul) >> 6) + (q >> 1), then the table between entries
// u >> 8 and the next, falling here so that the interpolation rounds toward minus infinity.
TEST(VqdLumaStages, RadialMapFollowsTheDistanceFromItsCentre) {
  RadialMapRegister m{};
  m.x0 = 3, m.yMul = 6, m.yShift = 1, m.cx = 5, m.cy = 2, m.rShift = 1, m.rMul = 6400;
  for (int k = 0; k < 33; ++k) m.table[size_t(k)] = 1000 - 30 * k * k;
  RadialMapRegister far = m;
  far.cx = -40000;  // dx clamped to 32767: q and then u at their limits
  struct Case {
    const RadialMapRegister* reg;
    int x, y, value, zone;
  };
  const Case cases[] = {
      {&m, 2, 3, 1000, 0},       // the centre: dx = dy = 0
      {&m, 0, 0, 976, 0},        // dx = dy = -2: q 2, u 201; 1000 + ((-30 x 201) >> 8)
      {&m, 9, 5, 328, 4},        // dx 7, dy 1: q 12, u 1206; 520 + ((-270 x 182) >> 8)
      {&m, 9, 0, 216, 5},        // dx 7, dy -2: q 13, u 1306; 250 + ((-330 x 26) >> 8)
      {&far, 0, 0, -29713, 31},  // u 8191: t[31] + ((-1890 x 255) >> 8)
  };
  const Registers r = DefaultRegisters(0);
  for (const Case& c : cases) {
    Image table = Constant(10, 6, 0x5a5a), zone = Constant(10, 6, 0x5a5a);
    ASSERT_EQ(RunRadialMap(Context(r), *c.reg, RadialOutput::kTable, table.view()), Status::kOk);
    ASSERT_EQ(RunRadialMap(Context(r), *c.reg, RadialOutput::kZone, zone.view()), Status::kOk);
    EXPECT_EQ(table.row(c.y)[c.x], c.value) << c.x << "," << c.y;
    EXPECT_EQ(zone.row(c.y)[c.x], c.zone) << c.x << "," << c.y;
  }
}

// The gain makes the radial map's rows as it goes: each sample takes the map's value at its own place, and
// the host sees the map's steps (a row each and one at its end, a zero table's too) before the gain's.
TEST(VqdLumaStages, CalcGainMakesTheRadialMapsRows) {
  constexpr int kW = 13, kH = 7;
  Registers r = DefaultRegisters(0);
  r.calcGain.slopes.fill(0);
  r.calcGain.starts.fill(1024);
  r.calcGain.strength = 256;                               // g1 = 1023
  r.calcGain.radialMul = 512, r.calcGain.radialShift = 0;  // rb = 1024 + the map's value
  std::vector<int32_t> tone(16384);
  for (int i = 0; i < 16384; ++i) tone[size_t(i)] = i;  // gain 1.0
  const RadialMapRegister radial = VaryingRadial();
  Image map = NewImage(kW, kH);
  ASSERT_EQ(RunRadialMap(Context(r), radial, RadialOutput::kTable, map.view()), Status::kOk);
  const Image luma = Constant(kW, kH, 5000), ac = Constant(kW, kH, 4000);
  for (int threads : {1, 3}) {
    SetWorkerThreadCount(threads);
    Image out = Constant(kW, kH, -7);
    ASSERT_EQ(RunCalcGain(Context(r), {luma.view(), ac.view(), &radial, tone.data(), 6}, out.view()), Status::kOk);
    bool varies = false;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int32_t rb = 1024 + map.row(y)[x];
        varies = varies || map.row(y)[x] != map.row(0)[0];
        ASSERT_EQ(out.row(y)[x], (4000 * ((rb * 1023) >> 10)) >> 16) << x << "," << y << " on " << threads;
      }
    EXPECT_TRUE(varies);
  }
  SetWorkerThreadCount(0);

  RadialMapRegister zero = radial;
  zero.table.fill(0);
  for (const RadialMapRegister* m : {&radial, static_cast<const RadialMapRegister*>(&zero)}) {
    RefusingReporter counting(1 << 30);
    const StageContext context{&r, &counting.reporter};
    Image scratch = NewImage(kW, kH), out = NewImage(kW, kH);
    ASSERT_EQ(RunRadialMap(context, *m, RadialOutput::kTable, scratch.view()), Status::kOk);
    const long mapSteps = counting.calls;
    ASSERT_EQ(RunCalcGain(context, {luma.view(), ac.view(), m, tone.data(), 6}, out.view()), Status::kOk);
    EXPECT_EQ(counting.calls, 2 * mapSteps + kH + 1);  // the map's, again inside the gain, then the gain's
  }
}

// The mix's radial term follows the map row by row too, and the host sees the map's steps before the mix's
// balance and rows.
TEST(VqdLumaStages, SimpleMixMakesTheRadialMapsRows) {
  constexpr int kW = 13, kH = 7;
  Registers r = DefaultRegisters(0);
  SimpleMixRegisters& mix = r.mix;
  // The weight by the map alone: w = 1024 at every luminance, sw = (1024 x 1024) >> 10, q = the map's
  // value, k = (q x sw) >> 10 up to 1024; no detail term.
  mix.weightSlopes.fill(0), mix.weightStarts.fill(1024);
  mix.levelMul = 0, mix.levelOffset = 1024, mix.levelShift = 5;
  mix.radialMul = 512, mix.radialShift = 0, mix.radialOffset = 0, mix.weightShift = 5;
  mix.detail3x3.gainOffset = 0, mix.detail5x5.gainOffset = 0, mix.detailRadialMul = 0;
  const RadialMapRegister radial = VaryingRadial();
  RadialMapRegister zero = radial;
  zero.table.fill(0);
  Image map = NewImage(kW, kH);
  ASSERT_EQ(RunRadialMap(Context(r), radial, RadialOutput::kTable, map.view()), Status::kOk);
  const Image processed = Constant(kW, kH, 4000), luma = Constant(kW, kH, 3000);
  for (int threads : {1, 3}) {
    SetWorkerThreadCount(threads);
    Image out = Constant(kW, kH, -7);
    ASSERT_EQ(RunSimpleMix(Context(r), mix, {processed.view(), &kKeptBalance, luma.view(), &radial, &r.whiteBalance},
                           out.view()),
              Status::kOk);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int32_t k = std::min<int32_t>(map.row(y)[x], 1024);
        ASSERT_EQ(out.row(y)[x], ((1000 * k) >> 10) + 3000) << x << "," << y << " on " << threads;
      }
  }
  SetWorkerThreadCount(0);

  for (const RadialMapRegister* m : {&radial, static_cast<const RadialMapRegister*>(&zero)}) {
    RefusingReporter counting(1 << 30);
    const StageContext context{&r, &counting.reporter};
    Image scratch = NewImage(kW, kH), out = NewImage(kW, kH);
    ASSERT_EQ(RunRadialMap(context, *m, RadialOutput::kTable, scratch.view()), Status::kOk);
    const long mapSteps = counting.calls;
    EXPECT_EQ(mapSteps, kH + 1);  // a step a row, a zero table's too, and one at the end
    ASSERT_EQ(
        RunSimpleMix(context, mix, {processed.view(), &kKeptBalance, luma.view(), m, &r.whiteBalance}, out.view()),
        Status::kOk);
    // The undoing's row pairs and end, the map's again inside the mix, the balance's row pairs and end, then the
    // mix's rows and end.
    EXPECT_EQ(counting.calls, (kH + 1) / 2 + 1 + 2 * mapSteps + (kH + 1) / 2 + 1 + kH + 1);
  }
}

TEST(VqdLumaStages, MakeYStopsBetweenItsPasses) {
  const Registers r = DefaultRegisters(0);
  RefusingReporter refusing(4);
  StageContext context{&r, &refusing.reporter};
  Image f = Constant(8, 4, 3000), y = Constant(8, 4, -7);
  SetWorkerThreadCount(1);  // one chunk, so the refusal comes before the last row
  EXPECT_EQ(RunMakeY(context, f.view(), y.view()), Status::kCancelled);
  SetWorkerThreadCount(0);
  EXPECT_EQ(y.row(3)[7], -7);
}

// The clip comes from the host's white level through 32-bit words and can lie far below 0: the balanced
// sample is then the formula's value held to 16 bits (-32768, so no luminance), not that value wrapped to a
// bright one.
TEST(VqdLumaStages, MakeYHoldsTheClipToTheSixteenBitRange) {
  Registers r = DefaultRegisters(0);
  r.lumaInput.offset.fill(0);
  r.lumaInput.gain.fill(1024);
  r.lumaInput.doubledBlack.fill(0);
  const struct {
    int32_t clip;
    int16_t luma;
  } cases[] = {{32767, 2999}, {1000, 999}, {0, 0}, {-100, 0}, {-32768, 0}, {-40000, 0}, {-60000, 0}};
  // A flat plane's estimate is (106 v >> 8) + (150 v >> 8): 2999 for 3000, 999 for 1000.
  const Image f = Constant(9, 7, 3000);
  for (const auto& c : cases) {
    r.lumaInput.clip.fill(c.clip);
    Image y = Constant(9, 7, -7);
    ASSERT_EQ(RunMakeY(Context(r), f.view(), y.view()), Status::kOk);
    for (int row = 0; row < 7; ++row)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(y.row(row)[x], c.luma) << "clip " << c.clip << " at " << x << "," << row;
  }
}

// The balance before the estimate is formed in signed 32-bit words: a product past 2^31 wraps. Each case is
// a flat plane with the same registers at every phase, so the balanced plane is flat too and its estimate
// is (106 t >> 8) + (150 t >> 8); nine columns take the eight-lane form and the one-sample tail.
TEST(VqdLumaStages, MakeYBalancesInThirtyTwoBitWords) {
  const auto wrapped = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xffffffff)); };
  const auto balanced = [&](int32_t f, int32_t offset, int32_t gain, int32_t black, int32_t clip) {
    const int32_t product = wrapped(int64_t{wrapped(int64_t{f} - offset)} * gain);
    const int64_t v = wrapped(int64_t{product >> 10} + (black >> 1));
    return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(std::max<int64_t>(v, 0), clip), -32768, 32767));
  };
  const auto flatLuma = [](int32_t t) { return int16_t(std::clamp(((106 * t) >> 8) + ((150 * t) >> 8), 0, 16383)); };
  const struct {
    int16_t f;
    int32_t offset, gain, clip, balanced;
  } cases[] = {
      {3000, 512, 1024, 32767, 2488 + 512},          // the plain balance, no wrap
      {514, 512, 0x7fffffff, 32767, 511},            // 2 x (2^31 - 1) wraps to -2: -1 after the shift
      {515, 512, 0x7fffffff, 32767, 32767},          // 3 x (2^31 - 1) wraps to 2^31 - 3: the clip
      {516, 512, 0x40000000, 32767, 512},            // 4 x 2^30 wraps to 0
      {32767, -32768, 0x7fffffff, 32767, 32767},     // the difference's largest magnitude, with the largest gain
      {-32768, 32767, 0x7fffffff, 32767, 0},         // and its smallest: -65535 x (2^31 - 1) wraps to 65535 - 2^31
      {-32768, 0x7fffffff, 0x7fffffff, 32767, 543},  // the difference wraps to 2^31 - 32767, the product to 32767
      {600, 0, 65536, 1000, 1000},                   // 600 x 64, held by the clip
  };
  Registers r = DefaultRegisters(0);
  r.lumaInput.doubledBlack.fill(1024);
  for (const auto& c : cases) {
    ASSERT_EQ(balanced(c.f, c.offset, c.gain, 1024, c.clip), c.balanced) << c.f << " " << c.gain;
    r.lumaInput.offset.fill(c.offset);
    r.lumaInput.gain.fill(c.gain);
    r.lumaInput.clip.fill(c.clip);
    const Image f = Constant(9, 5, c.f);
    Image y = Constant(9, 5, -7);
    ASSERT_EQ(RunMakeY(Context(r), f.view(), y.view()), Status::kOk);
    for (int row = 0; row < 5; ++row)
      for (int x = 0; x < 9; ++x)
        ASSERT_EQ(y.row(row)[x], flatLuma(c.balanced)) << "sample " << c.f << " gain " << c.gain << " at " << x;
  }
}

// A mosaic of four flat phases, each balanced by its own registers to the same 2000 (the last by a product
// that only a 32-bit word brings back: 2000 x (1024 - 2^31) wraps to 2000 x 1024), where any other phase's
// registers give at least 500 more or less: a sample balanced with the wrong phase, in the lanes or the
// tail, in either row phase, breaks the flat estimate.
TEST(VqdLumaStages, MakeYTakesEachPhasesRegisters) {
  Registers r = DefaultRegisters(0);
  r.lumaInput.offset = {1000, 500, 1000, 0};
  r.lumaInput.gain = {1024, 2048, 683, std::numeric_limits<int32_t>::min() + 1024};
  r.lumaInput.doubledBlack = {1024, 1024, 1024, 1024};
  r.lumaInput.clip = {32767, 30000, 9000, 20000};
  const Image f = Filled(9, 5, [](int x, int y) {
    const int16_t phases[4] = {3000, 1500, 4000, 2000};
    return phases[(y & 1) * 2 + (x & 1)];
  });
  Image y = Constant(9, 5, -7);
  ASSERT_EQ(RunMakeY(Context(r), f.view(), y.view()), Status::kOk);
  // The balanced plane is 2000 + 512 throughout: (106 x 2512) >> 8 plus (150 x 2512) >> 8.
  for (int row = 0; row < 5; ++row)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(y.row(row)[x], 1040 + 1471) << x << "," << row;
}

// The detail term reads the processed input's 3 x 3 and 5 x 5 windows, whose rows the mix makes as it goes: with
// the mix's weight at 1024 the result is the processed sample plus the two high passes at a gain of 8 / 128,
// worked here from the undone plane read with clamped reads, on planes smaller than the window and larger, one
// and several threads.
TEST(VqdLumaStages, SimpleMixDetailReadsTheProcessedRowsItMakes) {
  Registers r = DefaultRegisters(0);
  SimpleMixRegisters& mix = r.mix;
  mix.weightSlopes.fill(0), mix.weightStarts.fill(1024);
  mix.levelMul = 0, mix.levelOffset = 1024, mix.levelShift = 5;
  mix.radialMul = 0, mix.radialShift = 0, mix.radialOffset = 1024, mix.weightShift = 5;  // k = 1024
  mix.detailRadialMul = 0;
  for (DetailTerm* d : {&mix.detail3x3, &mix.detail5x5}) {
    d->slopes.fill(0), d->starts.fill(1024);
    d->gainOffset = 2048, d->gainShift = 0, d->lumaOffset = 0, d->lumaShift = 0;  // (1024 x 2048) >> 12, >> 6: 8
  }
  RadialMapRegister zero = r.mixRadial;
  zero.table.fill(0);
  const WhiteBalanceRegister undo = UndoneBalance({{2048, 1900, 2100, 2000}, {}, {}, {}}, {1800, 1024, 1100, 2400});
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(0, 20000);
  for (const auto& [w, h] : {std::pair{13, 9}, std::pair{3, 2}}) {
    const Image chroma = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
    const Image luma = Filled(w, h, [&](int, int) { return int16_t(sample(rng)); });
    Image processed = NewImage(w, h);
    ASSERT_EQ(ApplyWhiteBalance(Context(r), undo, chroma.view(), processed.view()), Status::kOk);
    const auto at = [&](int x, int y) {
      return int32_t{processed.row(std::clamp(y, 0, h - 1))[std::clamp(x, 0, w - 1)]};
    };
    for (int threads : {1, 3}) {
      SetWorkerThreadCount(threads);
      Image out = Constant(w, h, -7);
      ASSERT_EQ(RunSimpleMix(Context(r), mix, {chroma.view(), &undo, luma.view(), &zero, &r.whiteBalance}, out.view()),
                Status::kOk);
      SetWorkerThreadCount(0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          static constexpr int32_t kBinomial[5] = {1, 4, 6, 4, 1}, kTent[3] = {1, 2, 1};
          int32_t s3 = 0, s5 = 0;
          for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) {
              s5 += kBinomial[i + 2] * kBinomial[j + 2] * at(x + i, y + j);
              if (std::abs(i) <= 1 && std::abs(j) <= 1) s3 += kTent[i + 1] * kTent[j + 1] * at(x + i, y + j);
            }
          const int32_t c = at(x, y);
          const int32_t d = ((8 * (c - s3 / 16)) >> 7) + ((8 * (c - s5 / 256)) >> 7);
          ASSERT_EQ(out.row(y)[x], std::clamp(c + d, 0, 32767))
              << w << "x" << h << " at " << x << "," << y << " on " << threads;
        }
    }
  }
}

// A refusal among the steps of the mix's own white balances (the processed input's undoing, then the luminance
// input's), which the host sees before the mix's, ends the mix before any of its rows.
TEST(VqdLumaStages, SimpleMixStopsWithItsWhiteBalance) {
  const Registers r = DefaultRegisters(0);
  const Image processed = Constant(8, 6, 4000), luma = Constant(8, 6, 3000);
  // The undoing's three row pairs and end come first, then the map's six rows and end and the balance's row
  // pairs: the undoing's first row pair refused, its end, the map's first row, the balance's last row pair.
  for (long after : {0L, 3L, 4L, 13L}) {
    RefusingReporter refusing(after);
    const StageContext context{&r, &refusing.reporter};
    Image mix = Constant(8, 6, -7);
    SetWorkerThreadCount(1);  // one chunk, so the refusal comes before the balance's last row pair
    const Status status = RunSimpleMix(
        context, r.mix, {processed.view(), &kKeptBalance, luma.view(), &r.mixRadial, &r.whiteBalance}, mix.view());
    SetWorkerThreadCount(0);
    EXPECT_EQ(status, Status::kCancelled) << after;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(mix.row(y)[x], -7) << x << "," << y << " after " << after;
  }
}

TEST(VqdLumaStages, BlotSubtractionLeavesTheGreens) {
  const Registers r = DefaultRegisters(0);
  Image in = Constant(2, 2, 1000), a = Constant(2, 2, 300), b = Constant(2, 2, 1200), out = NewImage(2, 2);
  ASSERT_EQ(RunLumaBlotSubtraction(Context(r), in.view(), a.view(), b.view(), out.view()), Status::kOk);
  EXPECT_EQ(out.row(0)[0], 700);
  EXPECT_EQ(out.row(0)[1], 1000);
  EXPECT_EQ(out.row(1)[0], 1000);
  EXPECT_EQ(out.row(1)[1], 0);
}

}  // namespace
}  // namespace xel::vqd
