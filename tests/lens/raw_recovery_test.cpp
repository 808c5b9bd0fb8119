// The recovery of the quarter planes: kernels applied as convolutions, blended between zone nodes, the
// same on any number of threads.
#include "lens/raw_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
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
  int w = kW, h = kH;
  std::vector<uint16_t> samples[4];
  QuarterPlanes View() {
    QuarterPlanes q;
    for (int p = 0; p < 4; ++p) q.plane[p] = PlaneView<uint16_t>(samples[p].data(), w / 2, h / 2, w / 2);
    return q;
  }
};

Mosaic RandomMosaic(unsigned seed, int w = kW, int h = kH) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 32767);
  Mosaic m{w, h, {}};
  for (auto& plane : m.samples) {
    plane.resize(static_cast<size_t>(w / 2) * (h / 2));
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

// The recovery into the planes, read from a copy of them.
Status Recover(const RecoveryGeometry& g, const XelRecoveryFilter& filter, Mosaic& m) {
  Mosaic source = m;
  return RecoverQuarterPlanes(g, filter, source.View(), m.View(), CancelWord());
}

RecoveryGeometry WholeMosaic(int w = kW, int h = kH) {
  RecoveryGeometry g;
  g.frameWidth = w;
  g.frameHeight = h;
  g.area = {0, 0, w, h};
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
    ASSERT_EQ(Recover(g, *identity, m), Status::kOk);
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
      ASSERT_EQ(Recover(g, *filter, m), Status::kOk);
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
  ASSERT_EQ(Recover(g, *filter, m), Status::kOk);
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
  // Small zones (short runs of samples) and zones wider than the mosaic (long runs), on a mosaic large
  // enough that its rows go out to the workers in many runs.
  constexpr int kLargeW = 4 * kW, kLargeH = 4 * kH;
  for (const int32_t frameWidth : {kLargeW, 1400}) {
    RecoveryGeometry g = WholeMosaic(kLargeW, kLargeH);
    g.frameWidth = frameWidth;
    std::vector<uint16_t> results[3][4];
    for (int run = 0; run < 3; ++run) {
      SetWorkerThreadCount(run == 0 ? 1 : 7);
      DisableAvx2ForTesting(run == 2);
      Mosaic m = RandomMosaic(3, kLargeW, kLargeH);
      ASSERT_EQ(Recover(g, *filter, m), Status::kOk);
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
  EXPECT_EQ(Recover(WholeMosaic(), *filter, m), Status::kStageFailed);
  filter->planes = 3;  // the record releases the entries its grid counts
  filter = ZoneFilter(identity);
  filter->entries[100].taps[0] = NAN;
  EXPECT_EQ(Recover(WholeMosaic(), *filter, m), Status::kStageFailed);
  RecoveryFilterPtr empty(NewRecoveryFilter());
  EXPECT_EQ(Recover(WholeMosaic(), *empty, m), Status::kStageFailed);
  RecoveryGeometry tiny = WholeMosaic();
  tiny.frameWidth = 13;  // zone spacing 0
  EXPECT_EQ(Recover(tiny, *ZoneFilter(identity), m), Status::kStageFailed);
  Mosaic source = m;  // one row short of the planes
  QuarterPlanes shorter = source.View();
  for (auto& plane : shorter.plane)
    plane = PlaneView<uint16_t>(plane.data(), plane.width(), plane.height() - 1, plane.stride());
  EXPECT_EQ(RecoverQuarterPlanes(WholeMosaic(), *ZoneFilter(identity), shorter, m.View(), CancelWord()),
            Status::kStageFailed);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m.samples[p], before.samples[p]);

  // A band whose scratch cannot be had fails the whole recovery.
  filter = ZoneFilter(identity);
  FailNthAllocation(3);
  EXPECT_THROW((void)Recover(WholeMosaic(), *filter, m), std::bad_alloc);
  FailNthAllocation(0);
}

// ---- A plain reading of the recovery, sample by sample ---------------------------------------------------

struct PlainCase {
  int frameW, frameH, regionX, regionY;
  int areaLeft, areaTop, areaW, areaH;
  bool useOutside;
  int valid[4];  // x, y, width, height
  int mode;      // 0, 1 triangles; 2 bilinear
};

// The sixteen cases of the triangle blends: by mode and quadrant, the test, then the kernels (as 2 x row +
// column of the cell's corners) and weights when it holds, and when it does not.
enum Test { kSumBelowOne, kMirroredSumBelowOne, kFxBelowFy };
enum Weight { kFx, kFy, kOneLessFx, kOneLessFy };
struct TriangleRule {
  int mode;
  bool right, lower;
  Test test;
  int kernelsIf[3];
  Weight weightsIf[2];
  int kernelsElse[3];
  Weight weightsElse[2];
};
constexpr int K00 = 0, K01 = 1, K10 = 2, K11 = 3;
constexpr TriangleRule kRules[8] = {
    {0, false, false, kSumBelowOne, {K00, K01, K10}, {kFx, kFy}, {K11, K10, K01}, {kOneLessFx, kOneLessFy}},
    {0, true, true, kSumBelowOne, {K00, K01, K10}, {kFx, kFy}, {K11, K10, K01}, {kOneLessFx, kOneLessFy}},
    {0, true, false, kMirroredSumBelowOne, {K01, K00, K11}, {kOneLessFx, kFy}, {K10, K11, K00}, {kFx, kOneLessFy}},
    {0, false, true, kFxBelowFy, {K10, K11, K00}, {kFx, kOneLessFy}, {K01, K00, K11}, {kOneLessFx, kFy}},
    {1, false, false, kFxBelowFy, {K10, K11, K00}, {kFx, kOneLessFy}, {K01, K00, K11}, {kOneLessFx, kFy}},
    {1, false, true, kSumBelowOne, {K00, K01, K10}, {kFx, kFy}, {K11, K10, K01}, {kOneLessFx, kOneLessFy}},
    {1, true, false, kSumBelowOne, {K00, K01, K10}, {kFx, kFy}, {K11, K10, K01}, {kOneLessFx, kOneLessFy}},
    {1, true, true, kMirroredSumBelowOne, {K01, K00, K11}, {kOneLessFx, kFy}, {K10, K11, K00}, {kFx, kOneLessFy}},
};

// The cell of the zone grid around (X, Y) and the place in it, the fractions stretched by the margin.
struct PlainCell {
  int zx, zy;
  double fx, fy;
  int corner[4];  // K00, K01, K10, K11 as zone numbers
};
PlainCell LocateCell(int X, int Y, int zoneW, int zoneH, int columns, int rows, double m) {
  int zx = X / zoneW, zy = Y / zoneH;
  double fx = static_cast<double>(X % zoneW) / zoneW, fy = static_cast<double>(Y % zoneH) / zoneH;
  fx = m == 0.5 ? 0 : std::clamp((fx - m) / (1 - 2 * m), 0.0, 1.0);
  fy = m == 0.5 ? 0 : std::clamp((fy - m) / (1 - 2 * m), 0.0, 1.0);
  if (zx < 0) zx = 0, fx = 0;
  if (zx > columns - 2) fx = 1;
  zx = std::min(zx, columns - 2);
  if (zy < 0) zy = 0, fy = 0;
  if (zy > rows - 2) fy = 1;
  zy = std::min(zy, rows - 2);
  return {
      zx, zy, fx, fy, {zy * columns + zx, zy * columns + zx + 1, (zy + 1) * columns + zx, (zy + 1) * columns + zx + 1}};
}

struct PlainTriangle {
  int kernels[3];  // K00 .. K11
  double w1, w2;
};
// `taken` counts the samples that took each rule's two branches.
PlainTriangle ChooseTriangle(const PlainCell& cell, int columns, int rows, int mode, int (&taken)[8][2]) {
  const bool isRight = cell.zx >= columns / 2, isLower = cell.zy >= rows / 2;
  int ruleIndex = 0;
  while (!(kRules[ruleIndex].mode == mode && kRules[ruleIndex].right == isRight && kRules[ruleIndex].lower == isLower))
    ++ruleIndex;
  const TriangleRule& rule = kRules[ruleIndex];
  const double fx = cell.fx, fy = cell.fy;
  const bool holds = rule.test == kSumBelowOne           ? fx + fy < 1
                     : rule.test == kMirroredSumBelowOne ? (1 - fx) + fy < 1
                                                         : fx < fy;
  ++taken[ruleIndex][holds ? 0 : 1];
  const int* kernels = holds ? rule.kernelsIf : rule.kernelsElse;
  const Weight* weights = holds ? rule.weightsIf : rule.weightsElse;
  auto weight = [&](Weight w) { return w == kFx ? fx : w == kFy ? fy : w == kOneLessFx ? 1 - fx : 1 - fy; };
  return {{kernels[0], kernels[1], kernels[2]}, weight(weights[0]), weight(weights[1])};
}

using PlainPlanes = std::array<std::vector<uint16_t>, 4>;

// `taken` counts the samples that took each rule's two branches.
PlainPlanes PlainRecovery(const PlainCase& c, const XelRecoveryFilter& f, const PlainPlanes& in, int planeW, int planeH,
                          int (&taken)[8][2]) {
  PlainPlanes out = in;
  const int columns = f.zoneColumns, rows = f.zoneRows;
  int widest = 0, tallest = 0;
  for (int k = 0; k < columns * rows * 3; ++k)
    widest = std::max(widest, f.entries[k].width), tallest = std::max(tallest, f.entries[k].height);
  const int halfW = (widest - 1) / 2, halfH = (tallest - 1) / 2;
  const int padW = c.areaW / 2 + 2 + 2 * halfW, padH = c.areaH / 2 + 2 + 2 * halfH;
  const int L = c.areaLeft - c.valid[0], T = c.areaTop - c.valid[1];
  const int R = (c.valid[0] + c.valid[2]) - (c.areaLeft + c.areaW);
  const int B = (c.valid[1] + c.valid[3]) - (c.areaTop + c.areaH);
  const int zoneW = c.frameW / (columns == 1 ? 1 : columns - 1), zoneH = c.frameH / (rows == 1 ? 1 : rows - 1);
  for (int p = 0; p < 4; ++p) {
    const int pr = p / 2, pc = (p % 2) ^ 1, kp = p == 0 ? 0 : p == 3 ? 2 : 1;
    int top = T / 2 + (c.areaTop % 2 != pr ? T % 2 : 0);
    int bottom = B / 2 + (c.areaTop % 2 == pr ? B % 2 : 0);
    if (c.areaTop % 2 == 1 && pr == 0)
      top -= 1;
    else
      bottom -= 1;
    int left = L / 2 + (c.areaLeft % 2 != pc ? L % 2 : 0);
    int right = R / 2 + (c.areaLeft % 2 == pc ? R % 2 : 0);
    if (c.areaLeft % 2 == 1 && p % 2 == 1)
      left -= 1;
    else
      right -= 1;
    top = std::clamp(top, 0, halfH + 1), bottom = std::clamp(bottom, 0, halfH + 1);
    left = std::clamp(left, 0, halfW + 1), right = std::clamp(right, 0, halfW + 1);
    if (!c.useOutside) top = bottom = left = right = 0;
    // Never past the plane itself.
    top = std::min(top, c.areaTop / 2);
    left = std::min(left, c.areaLeft / 2);
    bottom = std::min(bottom, planeH - (c.areaTop / 2 + c.areaH / 2));
    right = std::min(right, planeW - (c.areaLeft / 2 + c.areaW / 2));

    std::vector<double> pad(static_cast<size_t>(padW) * padH, 0.0);
    auto at = [&](int y, int x) -> double& { return pad[static_cast<size_t>(y) * padW + x]; };
    const int y0 = halfH + 1 - top, y1 = halfH + c.areaH / 2 + bottom;
    const int x0 = halfW + 1 - left, x1 = halfW + c.areaW / 2 + right;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        at(y, x) = static_cast<int16_t>(
            in[p][static_cast<size_t>(c.areaTop / 2 + y - halfH - 1) * planeW + (c.areaLeft / 2 + x - halfW - 1)]);
    for (int y = 0; y < y0; ++y)
      for (int x = x0; x <= x1; ++x) at(y, x) = at(y0, x);
    for (int y = y1 + 1; y < padH; ++y)
      for (int x = x0; x <= x1; ++x) at(y, x) = at(y1, x);
    for (int y = 0; y < padH; ++y) {
      for (int x = 0; x < x0; ++x) at(y, x) = at(y, x0);
      for (int x = x1 + 1; x < padW; ++x) at(y, x) = at(y, x1);
    }

    // The kernel at (x, y) of the padded plane, its taps taken last first.
    auto apply = [&](const XelRecoveryFilterEntry& k, int x, int y) -> double {
      const int wx = x - k.width / 2, wy = y - k.height / 2;
      if (wx < 0 || wy < 0 || wx + k.width > padW || wy + k.height > padH) return 0;
      const int n = k.width * k.height;
      double sum = 0;
      for (int j = 0; j < k.height; ++j)
        for (int i = 0; i < k.width; ++i) sum += k.taps[n - 1 - (j * k.width + i)] * at(wy + j, wx + i);
      return std::trunc(std::clamp(sum, 0.0, 32767.0));
    };
    for (int r = 0; r < c.areaH / 2; ++r)
      for (int col = 0; col < c.areaW / 2; ++col) {
        const int X = c.regionX + (2 * (c.areaLeft / 2 + col) + pc - c.areaLeft);
        const int Y = c.regionY + (2 * (c.areaTop / 2 + r) + pr - c.areaTop);
        const PlainCell cell = LocateCell(X, Y, zoneW, zoneH, columns, rows, 0.0);
        const double fx = cell.fx, fy = cell.fy;
        const int* corner = cell.corner;
        auto kernel = [&](int k) -> const XelRecoveryFilterEntry& { return f.entries[corner[k] * 3 + kp]; };
        const int x = halfW + 1 + col, y = halfH + 1 + r;
        double v;
        if (c.mode == 2) {
          const double k00 = apply(kernel(K00), x, y);
          const double k01 = fx != 0 ? apply(kernel(K01), x, y) : 0;
          const double k10 = fy != 0 ? apply(kernel(K10), x, y) : 0;
          const double k11 = fx != 0 && fy != 0 ? apply(kernel(K11), x, y) : 0;
          v = k00 + (k01 - k00) * fx + (k10 - k00) * fy + (k11 + k00 - k01 - k10) * fx * fy;
        } else {
          const PlainTriangle t = ChooseTriangle(cell, columns, rows, c.mode, taken);
          const double w1 = t.w1, w2 = t.w2;
          const int* kernels = t.kernels;
          const double a = apply(kernel(kernels[0]), x, y);
          const double b = w1 != 0 ? apply(kernel(kernels[1]), x, y) : 0;
          const double cc = w2 != 0 ? apply(kernel(kernels[2]), x, y) : 0;
          v = a * (1 - w1 - w2) + b * w1 + cc * w2;
        }
        out[p][static_cast<size_t>(c.areaTop / 2 + r) * planeW + c.areaLeft / 2 + col] =
            static_cast<uint16_t>(std::trunc(std::clamp(v, 0.0, 32767.0)));
      }
  }
  return out;
}

// Kernels of many sizes (some even), lopsided taps that overshoot, areas on odd phases, margins from the
// valid area or repeated, positions before the first and past the last node: the recovery agrees with the
// plain reading sample for sample.
TEST(RawRecovery, AgreesWithAPlainReadingSampleForSample) {
  std::mt19937 random(11);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int kMosaicW = 72, kMosaicH = 56, kPlaneW = kMosaicW / 2, kPlaneH = kMosaicH / 2;
  int taken[8][2] = {};
  for (int round = 0; round < 36; ++round) {
    const bool smallGrid = round / 3 % 3 == 0;
    const int columns = smallGrid ? 4 : 15, rows = smallGrid ? 3 : 11;
    RecoveryFilterPtr filter(NewRecoveryFilter());
    filter->zoneColumns = columns;
    filter->zoneRows = rows;
    filter->planes = 3;
    AllocateEntries(*filter);
    for (int k = 0; k < columns * rows * 3; ++k) {
      const int w = uniform(1, 9), h = uniform(1, 9);
      double* taps = AllocateTaps(filter->entries[k], w, h);
      for (int t = 0; t < w * h; ++t) taps[t] = std::uniform_real_distribution<double>(-0.3, 0.6)(random);
    }
    PlainCase c{};
    c.mode = round % 3;
    c.areaLeft = uniform(0, 12), c.areaTop = uniform(0, 12);
    c.areaW = uniform(14, kMosaicW - c.areaLeft), c.areaH = uniform(10, kMosaicH - c.areaTop);
    c.frameW = uniform(columns - 1, 100), c.frameH = uniform(rows - 1, 80);
    c.regionX = uniform(-20, c.frameW - 20), c.regionY = uniform(-20, c.frameH - 20);
    c.useOutside = round % 4 != 1;
    if (round % 5 == 4) {
      std::fill(std::begin(c.valid), std::end(c.valid), 0);  // none: every margin repeats the edge
    } else {
      c.valid[0] = uniform(0, c.areaLeft), c.valid[1] = uniform(0, c.areaTop);
      c.valid[2] = uniform(c.areaLeft + c.areaW, kMosaicW) - c.valid[0];
      c.valid[3] = uniform(c.areaTop + c.areaH, kMosaicH) - c.valid[1];
    }
    PlainPlanes planes;
    for (auto& plane : planes) {
      plane.resize(kPlaneW * kPlaneH);
      for (auto& s : plane) s = static_cast<uint16_t>(uniform(0, 20) == 0 ? uniform(32768, 65535) : uniform(0, 32767));
    }
    const PlainPlanes expected = PlainRecovery(c, *filter, planes, kPlaneW, kPlaneH, taken);

    RecoveryGeometry g;
    g.frameWidth = c.frameW, g.frameHeight = c.frameH;
    g.regionX = c.regionX, g.regionY = c.regionY;
    g.area = {c.areaLeft, c.areaTop, c.areaW, c.areaH};
    g.validArea = {c.valid[0], c.valid[1], c.valid[2], c.valid[3]};
    g.useOutside = c.useOutside;
    g.blend = static_cast<ZoneBlend>(c.mode);
    // The planes written start with other samples in the area: the recovery reads only the source.
    PlainPlanes written = planes;
    for (int p = 0; p < 4; ++p)
      for (int r = c.areaTop / 2; r < c.areaTop / 2 + c.areaH / 2; ++r)
        for (int col = c.areaLeft / 2; col < c.areaLeft / 2 + c.areaW / 2; ++col)
          written[p][static_cast<size_t>(r) * kPlaneW + col] ^= 0x5A5A;
    QuarterPlanes source, q;
    for (int p = 0; p < 4; ++p) {
      source.plane[p] = PlaneView<uint16_t>(planes[p].data(), kPlaneW, kPlaneH, kPlaneW);
      q.plane[p] = PlaneView<uint16_t>(written[p].data(), kPlaneW, kPlaneH, kPlaneW);
    }
    ASSERT_EQ(RecoverQuarterPlanes(g, *filter, source, q, CancelWord()), Status::kOk);
    for (int p = 0; p < 4; ++p) {
      int differing = 0;
      for (size_t i = 0; i < planes[p].size(); ++i) differing += written[p][i] != expected[p][i];
      EXPECT_EQ(differing, 0) << "round " << round << " plane " << p;
    }
  }
  for (int rule = 0; rule < 8; ++rule)
    for (int branch = 0; branch < 2; ++branch) EXPECT_GT(taken[rule][branch], 0) << rule << " " << branch;
}

// A kernel whose sums truncate to other values when its taps are taken in another order.
struct OrderedKernel {
  int width, height;
  std::vector<double> summed;  // the taps as the sums take them; the filter holds them last first
};

// Every length of run, each sample summing its taps in the kernel's order. One kernel at every node, and
// each row of a plane is one run, or a run of its first one to three samples and one of the rest; rows of
// 2 to 72 samples leave every count of whole blocks and of samples after the groups of 32. Every row of
// the planes is the same, so that the kernel's top and bottom taps, 2^44 and -2^44, cancel, while the
// taps between them lose their low bits to the rounding in an order of their own: summed in any other
// order than the kernel's rows top to bottom, each left to right, the samples come out otherwise.
TEST(RawRecovery, EveryRunLengthSumsItsTapsInTheKernelsOrder) {
  constexpr double kLarge = 17592186044416.0;  // 2^44
  // A narrow kernel, and one seven taps wide whose rows reach across two blocks of four.
  const OrderedKernel kernels[] = {
      {2, 3, {kLarge, 0.75, 1.0, 0.5, -kLarge, 0.25}},
      {7,
       2,
       {kLarge, 0.1875, 0.09375, 0.25, 0.125, 0.15625, 0.0625,  //
        -kLarge, 0.03125, 0.375, 0.21875, 0.078125, 0.5, 0.015625}},
  };
  constexpr int kMaxColumns = 72, kRows = 3;
  std::mt19937 random(29);
  std::vector<uint16_t> row(kMaxColumns);
  for (uint16_t& v : row) v = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 12000)(random));
  SetWorkerThreadCount(1);  // the sums do not depend on the thread, and a pool started for each call is slow
  for (const OrderedKernel& kernel : kernels) {
    RecoveryFilterPtr filter(NewRecoveryFilter());
    filter->zoneColumns = 3;
    filter->zoneRows = 2;
    filter->planes = 3;
    AllocateEntries(*filter);
    for (int k = 0; k < 3 * 2 * 3; ++k)
      std::reverse_copy(kernel.summed.begin(), kernel.summed.end(),
                        AllocateTaps(filter->entries[k], kernel.width, kernel.height));

    // The fixture tells the orders apart: down the kernel's columns, most samples, clamped as the filter
    // clamps them, come out otherwise.
    int reordered = 0;
    for (int c = kernel.width - 1; c < kMaxColumns; ++c) {
      double byRows = 0, byColumns = 0;
      for (int j = 0; j < kernel.height; ++j)
        for (int i = 0; i < kernel.width; ++i)
          byRows += kernel.summed[j * kernel.width + i] * row[c - kernel.width + 1 + i];
      for (int i = 0; i < kernel.width; ++i)
        for (int j = 0; j < kernel.height; ++j)
          byColumns += kernel.summed[j * kernel.width + i] * row[c - kernel.width + 1 + i];
      const auto sample = [](double v) { return std::trunc(std::clamp(v, 0.0, 32767.0)); };
      reordered += sample(byRows) != sample(byColumns);
    }
    EXPECT_GT(reordered, (kMaxColumns - kernel.width) / 2) << kernel.width << " columns";

    int taken[8][2] = {};
    for (int columns = 2; columns <= kMaxColumns; ++columns)
      for (int firstRun = 0; firstRun < 4; ++firstRun) {
        PlainCase c{};
        c.frameW = 2000, c.frameH = 1000;  // zone spacing 1000 x 1000
        c.regionX = 1000 - 2 * firstRun;   // the first firstRun samples of a row lie in the first cell
        c.areaW = 2 * columns, c.areaH = 2 * kRows;
        c.mode = 2;
        PlainPlanes planes;
        for (auto& plane : planes)
          for (int r = 0; r < kRows; ++r) plane.insert(plane.end(), row.begin(), row.begin() + columns);
        const PlainPlanes expected = PlainRecovery(c, *filter, planes, columns, kRows, taken);

        RecoveryGeometry g;
        g.frameWidth = c.frameW, g.frameHeight = c.frameH;
        g.regionX = c.regionX;
        g.area = {0, 0, c.areaW, c.areaH};
        g.validArea = g.area;
        g.blend = ZoneBlend::kBilinear;
        for (bool avx2 : {true, false}) {
          DisableAvx2ForTesting(!avx2);
          PlainPlanes written = planes;
          QuarterPlanes source, q;
          for (int p = 0; p < 4; ++p) {
            source.plane[p] = PlaneView<uint16_t>(planes[p].data(), columns, kRows, columns);
            q.plane[p] = PlaneView<uint16_t>(written[p].data(), columns, kRows, columns);
          }
          ASSERT_EQ(RecoverQuarterPlanes(g, *filter, source, q, CancelWord()), Status::kOk);
          for (int p = 0; p < 4; ++p)
            ASSERT_EQ(written[p], expected[p])
                << "a kernel " << kernel.width << " wide, " << columns << " columns, the first run " << firstRun
                << ", plane " << p << (avx2 ? "" : ", no AVX2");
        }
        DisableAvx2ForTesting(false);
      }
  }
  SetWorkerThreadCount(0);
}

// The zone choice of the saturation map: the three nodes and weights of a position, with and without a
// margin, agree with the plain reading.
TEST(RawRecovery, ZoneTrianglesAgreeWithAPlainReading) {
  std::mt19937 random(12);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int taken[8][2] = {};
  for (int k = 0; k < 20000; ++k) {
    const bool small = k % 2 == 0;
    const int columns = small ? 4 : 15, rows = small ? 3 : 11, mode = k / 2 % 2;
    const int zoneW = uniform(1, 40), zoneH = uniform(1, 40);
    const int X = uniform(-50, zoneW * columns + 50), Y = uniform(-50, zoneH * rows + 50);
    const double margin = k % 3 == 0 ? 0.0 : 0.1;
    const PlainCell cell = LocateCell(X, Y, zoneW, zoneH, columns, rows, margin);
    const PlainTriangle t = ChooseTriangle(cell, columns, rows, mode, taken);
    const ZoneTriangle z = SelectZoneTriangle(X, Y, zoneW, zoneH, columns, rows, margin, static_cast<ZoneBlend>(mode));
    for (int n = 0; n < 3; ++n) ASSERT_EQ(z.node[n], cell.corner[t.kernels[n]]) << k;
    ASSERT_EQ(z.w1, t.w1) << k;
    ASSERT_EQ(z.w2, t.w2) << k;
  }
  for (int rule = 0; rule < 8; ++rule)
    for (int branch = 0; branch < 2; ++branch) EXPECT_GT(taken[rule][branch], 0) << rule << " " << branch;
}

}  // namespace
}  // namespace xel::lens
