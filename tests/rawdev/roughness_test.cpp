#include "rawdev/roughness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "recorded_progress.h"

namespace xel::rawdev {
namespace {

using Pattern = std::function<int(size_t x, size_t y)>;

struct RoughFixture {
  RoughFixture(size_t w, size_t h) : w(w), h(h) {
    for (auto& set : sets)
      for (auto& p : set) p = Plane<int16_t>::Zeroed(w, h);
    for (auto& m : maps) m = Plane<int16_t>::Zeroed(w, h);
    scratchA = Plane<int16_t>::Zeroed(w, h);
    scratchB = Plane<int16_t>::Zeroed(w, h);
  }
  // Set s (0 horizontal, 1 vertical, 2 isotropic), channel k (R, G, B).
  void Fill(size_t s, size_t k, const Pattern& f) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) sets[s][k].row(y)[x] = static_cast<int16_t>(f(x, y));
  }
  CandidateSet Set(size_t s) { return {sets[s][0].view(), sets[s][1].view(), sets[s][2].view()}; }
  bool Run(const RoughnessParams& params, StageProgress* progress = nullptr) {
    return BuildDirectionRoughnessMaps({Set(0), Set(1), Set(2), scratchA.view(), scratchB.view()}, params,
                                       {maps[0].view(), maps[1].view(), maps[2].view(), maps[3].view()}, progress,
                                       CancelWord());
  }
  int16_t at(size_t map, size_t x, size_t y) { return maps[map].row(y)[x]; }
  size_t w, h;
  std::array<std::array<Plane<int16_t>, 3>, 3> sets;
  std::array<Plane<int16_t>, 4> maps;  // vertical, horizontal, main diagonal, anti-diagonal
  Plane<int16_t> scratchA, scratchB;
};

TEST(Roughness, FlatCandidatesAreSmooth) {
  RoughFixture f(8, 8);
  for (size_t s = 0; s < 3; ++s)
    f.Fill(s, 0, [](size_t, size_t) { return 900; }), f.Fill(s, 1, [](size_t, size_t) { return 700; });
  ASSERT_TRUE(f.Run({}));
  for (size_t m = 0; m < 4; ++m)
    for (size_t y = 0; y < 8; ++y)
      for (size_t x = 0; x < 8; ++x) EXPECT_EQ(f.at(m, x, y), 0);
}

TEST(Roughness, CheckerboardSaturatesRowAndColumnOnly) {
  RoughFixture f(9, 9);
  const Pattern green = [](size_t x, size_t y) { return (x + y) % 2 == 0 ? 0 : 32767; };
  const Pattern opposite = [](size_t x, size_t y) { return (x + y) % 2 == 0 ? 32767 : 0; };
  for (size_t s = 0; s < 3; ++s) f.Fill(s, 0, opposite), f.Fill(s, 1, green), f.Fill(s, 2, opposite);
  ASSERT_TRUE(f.Run({}));
  EXPECT_EQ(f.at(0, 4, 4), 32767);  // sqrt of about 46340^2, limited
  EXPECT_EQ(f.at(1, 4, 4), 32767);
  EXPECT_EQ(f.at(2, 4, 4), 0);
  EXPECT_EQ(f.at(3, 4, 4), 0);
  // The mean reads the zero frame: a pixel beside it loses a third of its window.
  EXPECT_EQ(f.at(0, 1, 4), (6 * 32767 + 4) / 9);
  EXPECT_EQ(f.at(0, 0, 4), 0);
}

TEST(Roughness, SinglePrecisionFormStaysWithinOne) {
  RoughFixture plain(24, 10), vector(24, 10);
  for (RoughFixture* f : {&plain, &vector})
    for (size_t s = 0; s < 3; ++s)
      for (size_t k = 0; k < 3; ++k)
        f->Fill(s, k,
                [&](size_t x, size_t y) { return static_cast<int>((x * 977 + y * 331 + s * 71 + k * 13) % 3001); });
  ASSERT_TRUE(plain.Run({}));
  ASSERT_TRUE(vector.Run({.vectorRoundings = true}));
  for (size_t m = 0; m < 4; ++m)
    for (size_t y = 0; y < 10; ++y) {
      for (size_t x = 0; x < 24; ++x) {
        EXPECT_NEAR(plain.at(m, x, y), vector.at(m, x, y), 1) << m << " " << x << "," << y;
      }
    }
}

// Red differences of +-65535 along every line: two of each three pixels have red at one end of the 16-bit
// range and green at the other, the third has red equal to green and a blue t away from it. The
// single-precision groups saturate the red differences to exactly -32768 or 32767, so the spread is the
// root of 2/9 (d^2 + t^2), d the saturated difference: at the low end (d = -32768, t = 200) 15447.27 and
// at the high end (d = 32767, t = -320) 15447.25, where a bound one short of either end gives 15446.80 or
// 15446.78. The double-precision columns keep the whole difference: sqrt(2/9 (65535^2 + t^2)), 30893.64
// and 30893.86.
TEST(Roughness, SinglePrecisionGroupsSaturateDifferencesAtTheEndsOfTheRange) {
  const auto low = [](size_t phase, size_t k) {
    constexpr int kRed[] = {-32768, -32768, 32767}, kBlue[] = {32767, 32767, 32767 - 200};
    return k == 0 ? kRed[phase] : k == 1 ? 32767 : kBlue[phase];
  };
  const auto high = [](size_t phase, size_t k) {
    constexpr int kRed[] = {32767, 32767, -32768}, kBlue[] = {-32768, -32768, -32768 + 320};
    return k == 0 ? kRed[phase] : k == 1 ? -32768 : kBlue[phase];
  };
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    // Width 21: whole groups over columns 1..16, double precision over 17..19.
    RoughFixture f(21, 9);
    for (size_t k = 0; k < 3; ++k) {
      f.Fill(0, k, [&](size_t x, size_t) { return high(x % 3, k); });  // horizontal map
      f.Fill(1, k, [&](size_t, size_t y) { return low(y % 3, k); });   // vertical map
      f.Fill(2, k, [&](size_t, size_t y) { return high(y % 3, k); });  // both diagonal maps
    }
    ASSERT_TRUE(f.Run({.vectorRoundings = true}));
    // Every interior pixel has the same spread, which the 3 x 3 mean keeps away from the frame and from
    // the columns where the two forms meet.
    for (size_t m = 0; m < 4; ++m)
      for (size_t y = 2; y + 2 < f.h; ++y) {
        for (size_t x = 2; x <= 15; ++x) EXPECT_EQ(f.at(m, x, y), 15447) << "map " << m << " at " << x << "," << y;
        EXPECT_EQ(f.at(m, 18, y), 30893) << "map " << m << " row " << y;
      }
  }
  DisableAvx2ForTesting(false);
}

TEST(Roughness, ProgressStepsAndStop) {
  RoughFixture f(8, 8);
  RecordedProgress all;
  ASSERT_TRUE(f.Run({.consensus = Consensus::k3x3, .consensusThreshold = 1}, &all));
  EXPECT_EQ(all.steps, (std::vector<double>{15, 15, 15, 15, 15, 15, 100}));
  RecordedProgress stopping(2);
  EXPECT_FALSE(f.Run({}, &stopping));
  EXPECT_EQ(stopping.steps.size(), 2u);
}

// A plain reading of the four passes over whole planes held as numbers: the spread of three pixels in a
// line, the sign consensus, the hole fill and the 3 x 3 mean.
struct PlainRoughness {
  using Grid = std::vector<std::vector<int32_t>>;
  size_t w, h;
  Grid Of(const Plane<int16_t>& p) const {
    Grid g(h, std::vector<int32_t>(w));
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) g[y][x] = p.row(y)[x];
    return g;
  }

  template <class Real>
  static Real Variance(Real a, Real b, Real c) {
    if constexpr (sizeof(Real) == 4) {
      const float third = 1.0f / 3.0f;
      const float m = (a + b + c) * third;
      return ((a - m) * (a - m) + (b - m) * (b - m) + (c - m) * (c - m)) * third;
    } else {
      const double m = (a + b + c) / 3.0;
      return ((a - m) * (a - m) + (b - m) * (b - m) + (c - m) * (c - m)) / 3.0;
    }
  }
  // One map value from the candidate's three planes at three positions.
  template <class Real>
  static int32_t Spread(const std::array<Grid, 3>& rgb, const std::array<std::pair<size_t, size_t>, 3>& at,
                        bool blueFirst) {
    Real r[3], g[3], b[3];
    for (int i = 0; i < 3; ++i) {
      const auto [x, y] = at[static_cast<size_t>(i)];
      int32_t dr = rgb[0][y][x] - rgb[1][y][x], db = rgb[1][y][x] - rgb[2][y][x];
      if constexpr (sizeof(Real) == 4) dr = std::clamp(dr, -32768, 32767), db = std::clamp(db, -32768, 32767);
      r[i] = static_cast<Real>(dr), g[i] = static_cast<Real>(rgb[1][y][x]), b[i] = static_cast<Real>(db);
    }
    const Real vr = Variance(r[0], r[1], r[2]), vg = Variance(g[0], g[1], g[2]), vb = Variance(b[0], b[1], b[2]);
    const Real sum = blueFirst ? vb + (vr + vg) : (vr + vg) + vb;
    return static_cast<int32_t>(std::min(std::trunc(std::sqrt(sum)), static_cast<Real>(32767)));
  }

  // maps: vertical, horizontal, main diagonal, anti-diagonal; a and b the scratch planes.
  void Run(const std::array<std::array<Grid, 3>, 3>& sets, int radius, int16_t threshold, bool vectorForm,
           std::array<Grid, 4>& maps, Grid& a, Grid& b) const {
    const size_t groupEnd = vectorForm && w >= 11 ? 8 * ((w - 3) / 8) : 0;
    for (size_t y = 1; y + 1 < h; ++y)
      for (size_t x = 1; x + 1 < w; ++x) {
        const bool single = x <= groupEnd;
        const auto spread = [&](size_t set, std::array<std::pair<size_t, size_t>, 3> at, bool blueFirst) {
          return single ? Spread<float>(sets[set], at, blueFirst) : Spread<double>(sets[set], at, blueFirst);
        };
        maps[0][y][x] = spread(1, {{{x, y - 1}, {x, y}, {x, y + 1}}}, true);
        maps[1][y][x] = spread(0, {{{x - 1, y}, {x, y}, {x + 1, y}}}, false);
        maps[2][y][x] = spread(2, {{{x - 1, y - 1}, {x, y}, {x + 1, y + 1}}}, false);
        maps[3][y][x] = spread(2, {{{x + 1, y - 1}, {x, y}, {x - 1, y + 1}}}, false);
      }
    if (radius > 0) {
      const size_t k = static_cast<size_t>(radius);
      const auto sign = [&](size_t x, size_t y) { return static_cast<int16_t>(maps[0][y][x] - maps[1][y][x]); };
      for (size_t y = k; y + k < h; ++y)
        for (size_t x = k; x + k < w; ++x) {
          const int c = sign(x, y);
          int countA = 0, countB = 0;
          for (size_t qy = y - k; qy <= y + k; ++qy)
            for (size_t qx = x - k; qx <= x + k; ++qx) {
              if (c > 0 && sign(qx, qy) < 0) ++countA;
              if (c < 0 && sign(qx, qy) >= 1) ++countB;
            }
          a[y][x] = countA >= threshold ? 0 : maps[0][y][x];
          b[y][x] = countA < threshold && countB >= threshold ? 0 : maps[1][y][x];
        }
      for (auto [source, map] : {std::pair<Grid*, Grid*>{&a, &maps[0]}, {&b, &maps[1]}}) {
        for (size_t y = k; y + k < h; ++y)
          for (size_t x = k; x + k < w; ++x) {
            if ((*source)[y][x] != 0) continue;
            int32_t sum = 0, n = 0;
            for (size_t qy = y - k; qy <= y + k; ++qy)
              for (size_t qx = x - k; qx <= x + k; ++qx)
                if ((qx != x || qy != y) && (*source)[qy][qx] != 0) sum += (*source)[qy][qx], ++n;
            if (n > 0) (*map)[y][x] = static_cast<int16_t>(static_cast<uint32_t>(sum) / static_cast<uint32_t>(n));
          }
      }
    }
    for (Grid& map : maps) {
      const Grid copy = map;
      for (size_t y = 1; y + 1 < h; ++y)
        for (size_t x = 1; x + 1 < w; ++x) {
          int32_t sum = 0;
          for (size_t qy = y - 1; qy <= y + 1; ++qy)
            for (size_t qx = x - 1; qx <= x + 1; ++qx) sum += copy[qy][qx];
          map[y][x] = static_cast<int16_t>((sum + 4) / 9);
        }
    }
  }
};

TEST(Roughness, PlainReadingAgreesOnRandomCandidates) {
  std::mt19937 random(11);
  struct Case {
    Consensus consensus;
    int16_t threshold;
    bool vectorForm;
  } cases[] = {{Consensus::kNone, 0, false}, {Consensus::k3x3, 1, false},  {Consensus::k3x3, 3, true},
               {Consensus::k3x3, 0, true},   {Consensus::k3x3, -2, false}, {Consensus::k5x5, 4, false},
               {Consensus::k5x5, 9, true},   {Consensus::kNone, 0, true}};
  // The second width leaves the 16-wide consensus and the 8-wide mean a few columns past their groups;
  // both run with and without AVX2.
  for (const Case& c : cases)
    for (int variant = 0; variant < 6; ++variant) {
      const int kind = variant % 3;
      DisableAvx2ForTesting(variant % 2 == 1);
      // One band, or bands of several rows that start inside the picture, each widening its own first rows.
      constexpr uint32_t kBandThreads[] = {1, 3, 8};
      SetWorkerThreadCount(kBandThreads[variant / 2]);
      RoughFixture f(variant < 3 ? 29 : 47, 13);
      // Smooth candidates give ties and zeros, so that the consensus and the fill have work; samples over
      // the whole 16-bit range, its ends often, give differences that the single-precision groups saturate.
      const auto sample = [&]() {
        switch (kind) {
          case 0:
            return static_cast<int>(random() % 32768);
          case 1:
            return 1000 + static_cast<int>(random() % 3);
          default: {
            const int pick = static_cast<int>(random() % 4);
            return pick == 0 ? -32768 : pick == 1 ? 32767 : static_cast<int>(random() % 65536) - 32768;
          }
        }
      };
      for (size_t s = 0; s < 3; ++s)
        for (size_t k = 0; k < 3; ++k) f.Fill(s, k, [&](size_t, size_t) { return sample(); });
      const PlainRoughness plain{f.w, f.h};
      std::array<std::array<PlainRoughness::Grid, 3>, 3> sets;
      for (size_t s = 0; s < 3; ++s)
        for (size_t k = 0; k < 3; ++k) sets[s][k] = plain.Of(f.sets[s][k]);
      std::array<PlainRoughness::Grid, 4> maps;
      for (size_t m = 0; m < 4; ++m) maps[m] = plain.Of(f.maps[m]);
      // The scratch planes are the row and column sets' red planes, as the development passes them.
      PlainRoughness::Grid a = sets[0][0], b = sets[1][0];
      const int radius = c.consensus == Consensus::k3x3 ? 1 : c.consensus == Consensus::k5x5 ? 2 : 0;
      plain.Run(sets, radius, c.threshold, c.vectorForm, maps, a, b);
      ASSERT_TRUE(BuildDirectionRoughnessMaps({f.Set(0), f.Set(1), f.Set(2), f.sets[0][0].view(), f.sets[1][0].view()},
                                              {c.consensus, c.threshold, c.vectorForm},
                                              {f.maps[0].view(), f.maps[1].view(), f.maps[2].view(), f.maps[3].view()},
                                              {}, CancelWord()));
      const auto expectPlainMaps = [&](const char* road) {
        for (size_t m = 0; m < 4; ++m)
          for (size_t y = 0; y < f.h; ++y)
            for (size_t x = 0; x < f.w; ++x)
              ASSERT_EQ(f.at(m, x, y), maps[m][y][x])
                  << road << " map " << m << " threshold " << c.threshold << " radius " << radius << " variant "
                  << variant << " at " << x << "," << y;
      };
      expectPlainMaps("whole planes");
      if (radius > 0) continue;
      // The strips' passes on the calling thread, the measure moving down every row in one run, or in two
      // runs that meet inside the picture, as two strips do.
      for (Plane<int16_t>& map : f.maps) map = Plane<int16_t>::Zeroed(f.w, f.h);
      const size_t meet = variant % 2 == 0 ? f.h - 1 : 5;
      for (const auto& [first, end] : {std::pair<size_t, size_t>{1, meet}, {meet, f.h - 1}})
        MeasureRoughnessRows({f.Set(0), f.Set(1), f.Set(2), f.sets[0][0].view(), f.sets[1][0].view()},
                             {f.maps[0].view(), f.maps[1].view(), f.maps[2].view(), f.maps[3].view()}, c.vectorForm,
                             first, end);
      for (Plane<int16_t>& map : f.maps) {
        Plane<int16_t> measured = Plane<int16_t>::Zeroed(f.w, f.h);
        for (size_t y = 0; y < f.h; ++y) std::copy(map.row(y), map.row(y) + f.w, measured.row(y));
        MeanRows(measured.view(), map.view(), 1, f.h - 1);
      }
      expectPlainMaps("rows");
    }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
}

}  // namespace
}  // namespace xel::rawdev
