// The row-vectorised kernels against their plain per-sample formulas, read sample by sample with clamped
// coordinates, on noisy planes of odd sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/cpu.h"
#include "stage_fixtures.h"

namespace xel::vqd {
namespace {

using namespace fixtures;

int32_t At(const Image& p, int x, int y) { return Clamped(p.view(), x, y); }

// A slow ramp with noise: thresholds accept some neighbours and refuse others.
PlaneSet NoisySet(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-90, 90);
  PlaneSet set = NewPlaneSet(w, h);
  for (int j = 0; j < 5; ++j)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        set[j].row(y)[x] = int16_t(3000 + 400 * j + 60 * x - 35 * y + (x > w / 2 ? 2500 : 0) + noise(rng));
  return set;
}

int32_t Activity(const Image& p, int x, int y) {
  static constexpr int32_t kW[5] = {1, 4, 6, 4, 1};
  auto h = [&](int c) {
    int32_t s = 0;
    for (int t = 0; t < 5; ++t) s += kW[t] * At(p, x + c, y - 2 + t);
    return s;
  };
  auto v = [&](int c) {
    int32_t s = 0;
    for (int t = 0; t < 5; ++t) s += kW[t] * At(p, x - 2 + t, y + c);
    return s;
  };
  const int32_t gx = h(2) + 2 * h(1) - 2 * h(-1) - h(-2), gy = v(2) + 2 * v(1) - 2 * v(-1) - v(-2);
  return (std::abs(gx) + std::abs(gy)) >> 1;
}

int32_t Curve(int32_t v, int32_t a, const WeightCurve& c) {
  const int32_t i = std::clamp((a - c.offset) >> ((c.indexShift + 1) % 32), 0, 1023);
  const int32_t t = std::clamp((c.table[i] * c.gain) >> ((12 - c.gainShift) % 32), 0, 16383);
  const int32_t d = std::max(v - t, 0);
  int32_t w = c.values[4];
  for (int k = 4; k >= 0; --k)
    if (d < c.breaks[k])
      w = k == 0 ? c.values[0] : c.values[k - 1] + int32_t(float(d - c.breaks[k - 1]) * c.slopes[k - 1]);
  return std::min(w, 1024);
}

// Sixteen columns at a time in the vector forms, the rest one by one: widths below, at and past a block,
// with and without AVX2; the tests run in 16-bit lanes unless a guide holds a negative sample.
TEST(VqdDirectForms, SmoothingMatchesThePerSampleMean) {
  struct Case {
    int w, h, rx, ry;
    int shift;  // added to every sample
  };
  const Case cases[] = {{23, 13, 3, 2, 0}, {41, 17, 7, 7, 0}, {16, 9, 1, 4, 0}, {9, 7, 7, 7, 0}, {37, 11, 7, 7, -6000}};
  for (const Case& c : cases)
    for (bool avx2Off : {false, true}) {
      DisableAvx2ForTesting(avx2Off);
      Registers r = DefaultRegisters(0);
      SmoothingRegisters s = r.level[0].smoothing;
      s.radiusX = c.rx;
      s.radiusY = c.ry;
      s.gain = {40, 70, 25};
      s.offset = {100, 0, 300};
      const int w = c.w, h = c.h;
      PlaneSet in = NoisySet(w, h, 7);
      for (Image& plane : in)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) plane.row(y)[x] = int16_t(plane.row(y)[x] + c.shift);
      PlaneSet out = NewPlaneSet(w, h);
      ASSERT_EQ(RunSmoothing(Context(r), s, ViewOf(in), out), Status::kOk);
      DisableAvx2ForTesting(false);
      const Table1024 lut = BuildPwlTable(s.slopes, s.starts);
      static constexpr int kGuide[3] = {kR, kB, kGm};
      int averaged = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int32_t a[3], t[3];
          for (int k = 0; k < 3; ++k) {
            const Image& g = in[kGuide[k]];
            a[k] = (At(g, x, y - 1) + At(g, x, y + 1) + At(g, x - 1, y) + At(g, x + 1, y) + 4 * At(g, x, y) + 4) >> 3;
            const int32_t i = std::clamp((a[k] - s.offset[k]) >> ((s.indexShift + 1) % 32), 0, 1023);
            t[k] = std::clamp((lut[i] * std::clamp(s.gain[k], 0, 4095)) >> ((12 - s.gainShift) % 32), 0, 16383);
          }
          int32_t sum[4] = {}, n = 0;
          for (int dy = -s.radiusY; dy <= s.radiusY; ++dy)
            for (int dx = -s.radiusX; dx <= s.radiusX; ++dx) {
              bool ok = true;
              for (int k = 0; k < 3; ++k) ok = ok && std::abs(a[k] - At(in[kGuide[k]], x + dx, y + dy)) <= t[k];
              if (!ok) continue;
              for (int j = 0; j < 4; ++j) sum[j] += At(in[j], x + dx, y + dy);
              ++n;
            }
          averaged += n > 1;
          int32_t o[4];
          for (int j = 0; j < 4; ++j) {
            o[j] = int16_t(n > 0 ? (sum[j] + (n >> 1)) / n : At(in[j], x, y));
            ASSERT_EQ(out[j].row(y)[x], o[j])
                << j << " at " << x << "," << y << " of " << w << "x" << h << (avx2Off ? ", no AVX2" : "");
          }
          ASSERT_EQ(out[kGm].row(y)[x], (o[1] + o[2] + 1) >> 1);
        }
      EXPECT_GT(averaged, w * h / 4);  // the thresholds take neighbours, not only the centre
    }
}

TEST(VqdDirectForms, FlatMapMatchesTheGradientActivity) {
  Registers r = DefaultRegisters(0);
  r.level[2].flat.gain = 60;
  r.level[2].flat.breaks = {1000, 20000, 60000, 60000, 60000};
  r.level[2].flat.values = {0, 700, 1024, 1024, 1024};
  r.level[2].flat.slopes = {700.0f / 19000, 324.0f / 40000, 0.0f, 0.0f};
  const int w = 19, h = 11;
  const PlaneSet in = NoisySet(w, h, 11);
  Image out = NewImage(w, h);
  ASSERT_EQ(RunFlatMap(Context(r), r.level[2], ViewOf(in), out.view()), Status::kOk);
  int spread[2] = {};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int32_t act = 0;
      for (int j = kR; j <= kB; ++j) act = std::max(act, Activity(in[j], x, y));
      const int32_t luma = (77 * At(in[kR], x, y) + 150 * At(in[kGm], x, y) + 29 * At(in[kB], x, y)) >> 8;
      const int32_t expect = Curve(act, luma, r.level[2].flat);
      ASSERT_EQ(out.row(y)[x], expect) << x << "," << y;
      ++spread[expect > 700];
    }
  EXPECT_GT(spread[0], 0);  // both ramps are reached
  EXPECT_GT(spread[1], 0);
}

TEST(VqdDirectForms, SigmaFilterAndLocalMeanMatchTheirWindows) {
  Registers r = DefaultRegisters(3);
  const int w = 21, h = 15;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-400, 400);
  const Image m = Filled(w, h, [&](int x, int y) { return int16_t(6000 + 90 * x + ((x ^ y) & 1) * 800 + noise(rng)); });
  Image f = NewImage(w, h), a2 = NewImage(w, h);
  const StageContext context = Context(r);
  ASSERT_EQ(RunInputFilter(context, m.view(), f.view()), Status::kOk);
  ASSERT_EQ(RunAcSecond(context, m.view(), a2.view()), Status::kOk);
  const SigmaRegisters& s = r.inputFilter;
  const int radius = r.inputFilterRadius, ac = r.acSecondRadius;
  int averaged = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = (y & 1) * 2 + (x & 1);
      const int32_t c = At(m, x, y);
      const Table1024 lut = BuildPwlTable(s.slopes[p], s.starts[p]);
      const int32_t i = std::clamp((c - s.offset[p]) >> (s.shift[p] + 1), 0, 1023);
      const int32_t th = std::clamp((lut[i] * s.gain[p]) >> (12 - s.gainShift[p]), 0, 16383);
      int32_t sum = 0, n = 0;
      for (int dy = -radius; dy <= radius; dy += 2)
        for (int dx = -radius; dx <= radius; dx += 2) {
          const int32_t v = At(m, x + dx, y + dy);
          if (std::abs(v - c) <= th) sum += v, ++n;
        }
      ASSERT_EQ(f.row(y)[x], (sum + (n >> 1)) / n) << x << "," << y;
      averaged += n > 1;
      int32_t box = 0;
      for (int dy = -ac; dy <= ac; ++dy)
        for (int dx = -ac; dx <= ac; ++dx) box += At(m, x + dx, y + dy);
      const int32_t cells = (2 * ac + 1) * (2 * ac + 1);
      ASSERT_EQ(a2.row(y)[x], int16_t(c - box * r.acSecondScale / (cells * 256))) << x << "," << y;
    }
  EXPECT_GT(averaged, w * h / 2);
}

TEST(VqdDirectForms, DirectionMapMatchesItsActivities) {
  const Registers r = DefaultRegisters(0);
  const int w = 17, h = 9;
  const PlaneSet in = NoisySet(w, h, 3);
  for (int32_t threshold : {0, -150, 150}) {
    Image dm = NewImage(w, h);
    ASSERT_EQ(RunMatrixSwitch(Context(r), ViewOf(in), threshold, dm.view()), Status::kOk);
    static constexpr int kOwn[4] = {kR, kG1, kG2, kB}, kH[4] = {kG1, kR, kB, kG2}, kV[4] = {kG2, kB, kR, kG1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int p = (x & 1) + 2 * (y & 1);
        const Image &o = in[kOwn[p]], &hp = in[kH[p]], &vp = in[kV[p]];
        const int32_t a = std::abs(2 * At(o, x, y) - At(o, x - 2, y) - At(o, x + 2, y)) +
                          std::abs(At(hp, x + 1, y) - At(hp, x - 1, y));
        const int32_t b = std::abs(2 * At(o, x, y) - At(o, x, y - 2) - At(o, x, y + 2)) +
                          std::abs(At(vp, x, y - 1) - At(vp, x, y + 1));
        ASSERT_EQ(dm.row(y)[x], b - a + threshold < 0 ? 1 : 0) << x << "," << y << " t " << threshold;
      }
  }
}

TEST(VqdDirectForms, UpDownCodesMatchTheirRuns) {
  const Registers r = DefaultRegisters(0);
  const int w = 19, h = 13, wc = 10, hc = 7;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> code(0, 8);
  for (int taps : {7, 5}) {
    UpDownRegisters reg = r.upDown[1];
    UpDownRegisters& g = reg;
    g = {};
    g.thresholdSlopes = {40, -20, 12, 30};
    g.thresholdStarts = {2, 9, 1, 4};
    g.quarterGradient = taps == 5, g.strengthGain = 7, g.dropLimit = 60, g.riseLimit = 45, g.greenLevel = 7000;
    g.shortRun = taps == 5;
    g.directionOn = {RedBlue{1, 1}, RedBlue{1, 0}, RedBlue{1, 1}, RedBlue{1, 1}};  // blue's first diagonal off
    g.select = {2, 3}, g.smoothOwn = 1, g.smoothCarried = taps == 7;
    const PlaneSet in = NoisySet(w, h, 21 + taps);
    ChromaPair carried = NewPair(wc, hc), out = NewPair(w, h);
    for (Image* c : {&carried.u, &carried.v})
      for (int y = 0; y < hc; ++y)
        for (int x = 0; x < wc; ++x) c->row(y)[x] = int16_t(code(rng));
    ASSERT_EQ(RunUpDownCorrection(Context(r), reg, ViewOf(in), 1, carried, out), Status::kOk);

    auto table = [&](int i) {
      const int32_t v = i < 16   ? ((i * g.thresholdSlopes[0]) >> 4) + g.thresholdStarts[0]
                        : i < 32 ? (((i - 16) * g.thresholdSlopes[1]) >> 5) + g.thresholdStarts[1]
                        : i < 64 ? (((i - 32) * g.thresholdSlopes[2]) >> 5) + g.thresholdStarts[2]
                                 : (((i - 64) * g.thresholdSlopes[3]) >> 6) + g.thresholdStarts[3];
      return std::clamp(v, 0, 255);
    };
    auto mag = [](int32_t v) { return v >= 0 ? v : -v - 1; };
    auto expanded = [&](const Image& c, int x, int y) {
      if (x >= 2 * wc - 2 || y >= 2 * hc - 2) return 0;
      const int cx = x / 2, cy = y / 2;
      const int32_t a = At(c, cx, cy) >> 1, b = At(c, cx + 1, cy) >> 1, d = At(c, cx, cy + 1) >> 1,
                    e = At(c, cx + 1, cy + 1) >> 1;
      if (x % 2 == 0 && y % 2 == 0) return a;
      if (y % 2 == 0) return (a + b + 1) >> 1;
      if (x % 2 == 0) return (a + d + 1) >> 1;
      return (a + b + d + e + 2) >> 2;
    };
    auto direction = [&](int ch, int x, int y) {
      const Image& p = in[ch == 0 ? kR : kB];
      const int n = g.shortRun == 0 ? 7 : 5, half = g.shortRun == 0 ? 3 : 2;
      const int32_t thr = table(std::clamp(At(in[kGm], x, y) >> 6, 0, 255));
      const int steps[4][2] = {{0, 1}, {1, 1}, {-1, 1}, {-1, 0}};
      int32_t best = 0;
      for (int dir = 0; dir < 4; ++dir) {
        if (g.directionOn[dir][ch] == 0) continue;
        int32_t pv[7], gv[7];
        for (int k = 0; k < n; ++k) {
          const int tx = x + steps[dir][0] * (k - half), ty = y + steps[dir][1] * (k - half);
          pv[k] = At(p, tx, ty);
          gv[k] = At(in[kGm], tx, ty);
        }
        const int32_t c = gv[3 - g.shortRun];
        int32_t m = std::max(mag((gv[0] - c) >> 4), mag((gv[n - 1] - c) >> 4));
        if (g.quarterGradient == 1) m >>= 2;
        const int32_t e = std::clamp(m - thr, 0, 63);
        const int32_t strength = g.strengthGain == 16 ? 4 : std::min((e * g.strengthGain) >> 4, 4);
        bool hi = false, rises = true, drops = true;
        for (int k = 0; k < n; ++k) hi = hi || gv[k] > g.greenLevel;
        for (int k = 0; k + 1 < n; ++k) {
          const int32_t d = pv[k] - pv[k + 1];
          if (d >= 0 && !(d < g.riseLimit)) rises = false;
          if (d < 0 && !(-d - 1 < g.dropLimit)) drops = false;
        }
        best = std::max(best, std::min(((rises || drops ? 7 : 0) & strength) | (hi ? 7 : 0), 4));
      }
      return best;
    };
    int spread[9] = {};
    for (int ch = 0; ch < 2; ++ch)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Image& c = ch == 0 ? carried.u : carried.v;
          const int xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
          const int32_t own = g.smoothOwn != 0
                                  ? (direction(ch, xl, y) + direction(ch, xr, y) + 2 * direction(ch, x, y)) >> 1
                                  : 2 * direction(ch, x, y);
          auto low = [&](int xx) { return expanded(c, xx, y) & 7; };
          const int32_t kept = g.smoothCarried != 0 ? (low(xl) + low(xr) + 2 * low(x)) >> 1 : 2 * low(x);
          const int32_t expect = g.select[ch] == 2 ? std::min(own, kept) : std::max(own, kept);
          ASSERT_EQ((ch == 0 ? out.u : out.v).row(y)[x], expect) << taps << " taps, " << ch << " at " << x << "," << y;
          ++spread[std::clamp(expect, 0, 8)];
        }
    EXPECT_GT(spread[0] + spread[1], 0);
    EXPECT_GT(spread[4] + spread[5] + spread[6] + spread[7] + spread[8], 0);
  }
}

}  // namespace
}  // namespace xel::vqd
