// The recovery of the quarter planes: kernels applied as convolutions, blended between zone nodes, the
// same on any number of threads.
#include "lens/raw_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "lens/recovery_filter.h"

namespace xel::lens {
namespace {

constexpr int kW = 120, kH = 80;  // mosaic

struct Mosaic {
  std::vector<uint16_t> samples[4];
  QuarterPlanes View() {
    QuarterPlanes q;
    for (int p = 0; p < 4; ++p) q.plane[p] = PlaneView<uint16_t>(samples[p].data(), kW / 2, kH / 2, kW / 2);
    return q;
  }
};

Mosaic RandomMosaic(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 32767);
  Mosaic m;
  for (auto& plane : m.samples) {
    plane.resize(kW / 2 * kH / 2);
    for (auto& s : plane) s = static_cast<uint16_t>(value(random));
  }
  return m;
}

// A 15 x 11 filter whose zone (i, j), plane p carries kernel(i, j, p).
template <class MakeKernel>
RecoveryFilterPtr ZoneFilter(MakeKernel&& kernel) {
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 15;
  filter->zoneRows = 11;
  filter->planes = 3;
  AllocateEntries(*filter);
  for (int i = 0; i < 11; ++i)
    for (int j = 0; j < 15; ++j)
      for (int p = 0; p < 3; ++p) {
        const std::vector<std::vector<double>> k = kernel(i, j, p);
        const int h = static_cast<int>(k.size()), w = static_cast<int>(k[0].size());
        double* taps = AllocateTaps(filter->entries[(i * 15 + j) * 3 + p], w, h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) taps[y * w + x] = k[y][x];
      }
  return filter;
}

RecoveryGeometry WholeMosaic() {
  RecoveryGeometry g;
  g.frameWidth = kW;
  g.frameHeight = kH;
  g.area = {0, 0, kW, kH};
  g.validArea = g.area;
  return g;
}

int KernelPlane(int p) { return p == 0 ? 0 : p == 3 ? 2 : 1; }

// Identity kernels give the planes back: exactly under the bilinear blend, and under the triangle blends,
// whose weighted sum of three equal results may fall just below them, exactly or one less.
TEST(RawRecovery, IdentityKernelsReturnThePlanesInEveryBlend) {
  const RecoveryFilterPtr identity = ZoneFilter([](int, int, int) { return std::vector<std::vector<double>>{{1.0}}; });
  for (ZoneBlend blend : {ZoneBlend::kTriangles, ZoneBlend::kCrossedTriangles, ZoneBlend::kBilinear}) {
    Mosaic m = RandomMosaic(1);
    const Mosaic before = m;
    RecoveryGeometry g = WholeMosaic();
    g.blend = blend;
    g.regionX = 7;  // off the nodes, so that every sample blends
    ASSERT_TRUE(RecoverQuarterPlanes(g, *identity, m.View(), CancelWord()));
    for (int p = 0; p < 4; ++p) {
      if (blend == ZoneBlend::kBilinear) {
        EXPECT_EQ(m.samples[p], before.samples[p]) << p;
        continue;
      }
      int below = 0;
      for (size_t i = 0; i < m.samples[p].size(); ++i) {
        const int d = int(before.samples[p][i]) - int(m.samples[p][i]);
        ASSERT_TRUE(d == 0 || d == 1) << static_cast<int>(blend) << " plane " << p << " sample " << i;
        below += d;
      }
      EXPECT_LT(below, int(m.samples[p].size() / 5)) << static_cast<int>(blend) << " " << p;
    }
  }
}

TEST(RawRecovery, OneKernelEverywhereIsAConvolutionWithRepeatedEdges) {
  // Lopsided, so that a kernel applied without turning it round shows.
  const std::vector<std::vector<double>> blur = {{0.05, 0.1, 0.0}, {0.1, 0.4, 0.2}, {0.0, 0.05, 0.1}};
  const std::vector<std::vector<double>> wide = {{0.2, 0.1, 0.3, 0.1, 0.3}};  // 5 x 1: columns only
  const RecoveryFilterPtr filter = ZoneFilter([&](int, int, int p) { return p == 1 ? wide : blur; });
  const Mosaic before = RandomMosaic(2);
  const int w = kW / 2, h = kH / 2;
  for (const int32_t frameWidth : {kW, 1400})  // short and long runs of samples per zone
    for (int p = 0; p < 4; ++p) {
      Mosaic m = before;
      RecoveryGeometry g = WholeMosaic();
      g.frameWidth = frameWidth;
      ASSERT_TRUE(RecoverQuarterPlanes(g, *filter, m.View(), CancelWord()));
      const auto& k = KernelPlane(p) == 1 ? wide : blur;
      const int kh = static_cast<int>(k.size()), kw = static_cast<int>(k[0].size());
      auto at = [&](int y, int x) {
        return static_cast<double>(
            static_cast<int16_t>(before.samples[p][std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]));
      };
      int mismatches = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // out(y, x) = sum of k(a, b) s(y + kh/2 - a, x + kw/2 - b), the last tap first.
          double sum = 0;
          for (int a = kh - 1; a >= 0; --a)
            for (int b = kw - 1; b >= 0; --b) sum += k[a][b] * at(y + kh / 2 - a, x + kw / 2 - b);
          // The zones' weighted sum of equal results may fall just below them: one less is the blend's.
          const auto expected = static_cast<uint16_t>(std::clamp(std::trunc(sum), 0.0, 32767.0));
          const uint16_t got = m.samples[p][y * w + x];
          mismatches += got != expected && got + 1 != expected;
        }
      EXPECT_EQ(mismatches, 0) << "plane " << p << ", frame " << frameWidth;
    }
}

TEST(RawRecovery, SamplesBlendTheKernelsOfTheirZoneNodes) {
  // Single-tap kernels with a gain per zone: a sample's result tells which nodes it used.
  auto gain = [](int i, int j, int p) { return 0.5 + 0.01 * (i * 15 + j) + 0.2 * p; };
  const RecoveryFilterPtr filter =
      ZoneFilter([&](int i, int j, int p) { return std::vector<std::vector<double>>{{gain(i, j, p)}}; });
  Mosaic m;
  for (auto& plane : m.samples) plane.assign(kW / 2 * kH / 2, 10000);
  RecoveryGeometry g = WholeMosaic();
  g.frameWidth = 140;  // zone spacing 10 x 10 mosaic pixels
  g.frameHeight = 100;
  ASSERT_TRUE(RecoverQuarterPlanes(g, *filter, m.View(), CancelWord()));
  auto result = [&](int p, int mosaicX, int mosaicY) { return m.samples[p][(mosaicY / 2) * (kW / 2) + mosaicX / 2]; };
  auto alone = [&](int i, int j, int p) { return static_cast<uint16_t>(std::trunc(10000 * gain(i, j, p))); };
  // On a node: that node's kernel alone. G1 sites lie at even columns and rows.
  EXPECT_EQ(result(1, 20, 30), alone(3, 2, 1));
  EXPECT_EQ(result(1, 110, 70), alone(7, 11, 1));
  // Red at (31, 20): fx = 0.1, fy = 0 in the cell of nodes (2, 3) and (2, 4); upper-left quadrant.
  const double k00 = alone(2, 3, 0), k01 = alone(2, 4, 0);
  EXPECT_EQ(result(0, 31, 20), static_cast<uint16_t>(k00 + (k01 - k00) * 0.1));
  // Blue at (10, 51): lower-left quadrant, fx = 0, fy = 0.1 between nodes (5, 1) and (6, 1).
  const double b00 = alone(5, 1, 2), b10 = alone(6, 1, 2);
  EXPECT_EQ(result(3, 10, 51), static_cast<uint16_t>(b00 + (b10 - b00) * 0.1));
}

TEST(RawRecovery, NeitherTheThreadCountNorTheProcessorChangesAnything) {
  const RecoveryFilterPtr filter = ZoneFilter([](int i, int j, int p) {
    const double c = 0.3 + 0.01 * i - 0.005 * j + 0.02 * p;
    return std::vector<std::vector<double>>{{0.1, -0.05, 0.1}, {0.1, c, 0.2}, {0.05, 0.1, 0.4 - c}};
  });
  // Small zones (short runs of samples) and zones wider than the mosaic (long runs).
  for (const int32_t frameWidth : {kW, 1400}) {
    RecoveryGeometry g = WholeMosaic();
    g.frameWidth = frameWidth;
    std::vector<uint16_t> results[3][4];
    for (int run = 0; run < 3; ++run) {
      SetWorkerThreadCount(run == 0 ? 1 : 7);
      DisableAvx2ForTesting(run == 2);
      Mosaic m = RandomMosaic(3);
      ASSERT_TRUE(RecoverQuarterPlanes(g, *filter, m.View(), CancelWord()));
      for (int p = 0; p < 4; ++p) results[run][p] = m.samples[p];
    }
    SetWorkerThreadCount(0);
    DisableAvx2ForTesting(false);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(results[0][p], results[1][p]) << frameWidth;
      EXPECT_EQ(results[0][p], results[2][p]) << frameWidth;
    }
  }
}

TEST(RawRecovery, RefusesFiltersItCannotApplyAndCarriesMemoryFailures) {
  const auto identity = [](int, int, int) { return std::vector<std::vector<double>>{{1.0}}; };
  Mosaic m = RandomMosaic(4);
  const Mosaic before = m;
  RecoveryFilterPtr filter = ZoneFilter(identity);
  filter->planes = 2;
  EXPECT_FALSE(RecoverQuarterPlanes(WholeMosaic(), *filter, m.View(), CancelWord()));
  filter->planes = 3;  // the record releases the entries its grid counts
  filter = ZoneFilter(identity);
  filter->entries[100].taps[0] = NAN;
  EXPECT_FALSE(RecoverQuarterPlanes(WholeMosaic(), *filter, m.View(), CancelWord()));
  RecoveryFilterPtr empty(NewRecoveryFilter());
  EXPECT_FALSE(RecoverQuarterPlanes(WholeMosaic(), *empty, m.View(), CancelWord()));
  RecoveryGeometry tiny = WholeMosaic();
  tiny.frameWidth = 13;  // zone spacing 0
  EXPECT_FALSE(RecoverQuarterPlanes(tiny, *ZoneFilter(identity), m.View(), CancelWord()));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m.samples[p], before.samples[p]);

  // A band whose scratch cannot be had fails the whole recovery.
  filter = ZoneFilter(identity);
  FailNthAllocation(3);
  EXPECT_THROW((void)RecoverQuarterPlanes(WholeMosaic(), *filter, m.View(), CancelWord()), std::bad_alloc);
  FailNthAllocation(0);
}

}  // namespace
}  // namespace xel::lens
