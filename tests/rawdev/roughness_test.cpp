#include "rawdev/roughness.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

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
  bool Run(const RoughnessParams& params, const RoughnessProgress& progress = {}) {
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

TEST(Roughness, ProgressStepsAndStop) {
  RoughFixture f(8, 8);
  std::vector<double> steps;
  ASSERT_TRUE(f.Run({.consensus = Consensus::k3x3, .consensusThreshold = 1}, [&](double s) {
    steps.push_back(s);
    return true;
  }));
  EXPECT_EQ(steps, (std::vector<double>{15, 15, 15, 15, 15, 15, 100}));
  int calls = 0;
  EXPECT_FALSE(f.Run({}, [&](double) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace xel::rawdev
