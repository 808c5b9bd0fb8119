// Pass 1 of the Bayer filter: the separable road against a direct reading of its formulas, and the
// two-dimensional road's kernel shapes, blend and mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "fir_test_support.h"
#include "stages/fir_correction.h"

namespace xel::stages {
namespace {

using testing::IdentityRecord;
using testing::RandomPlane;

int Site(int x, int y) { return ((x + y) & 1) == 0 ? 1 : (y & 1) == 0 ? 0 : 2; }
// Formed unsigned, so that it holds at either end of the 64-bit range.
int64_t RoundAway14(int64_t v) {
  return v >= 0 ? int64_t((uint64_t(v) + 8192) >> 14) : -int64_t((8192 - uint64_t(v)) >> 14);
}

// The separable road sample by sample, every read clamped, the vertical terms as whole planes. The
// horizontal sums and the weighted sum wrap as 64-bit words where absurd taps take them past 64 bits.
Plane<int16_t> ReferenceSeparable(const BayerFirParams& p, PlaneView<const int16_t> src, bool bayer,
                                  Plane<uint8_t>* mask) {
  const int w = int(src.width()), h = int(src.height());
  const int n = p.firKernels[0].halfTaps, taps = 2 * n - 1, step = bayer ? 2 : 1;
  auto tap = [&](int site, int kernel, int i) {
    return int64_t(p.firKernels[site].halfKernels[kernel][i <= n - 1 ? i : 2 * n - 2 - i]);
  };
  std::vector<int64_t> v(size_t(4 * w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int j = 0; j < 4; ++j) {
        int64_t sum = 0;
        for (int i = 0; i < taps; ++i)
          sum += tap(Site(x, y), 2 * j, i) * src.row(size_t(std::clamp(y + (i - (n - 1)) * step, 0, h - 1)))[x];
        v[size_t((j * h + y) * w + x)] = std::clamp<int64_t>(RoundAway14(sum), -(1 << 30), (1 << 30) - 1);
      }
  Plane<int16_t> out = Plane<int16_t>::Create(size_t(w), size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int site = Site(x, y);
      uint64_t sum = 0;
      for (int j = 0; j < 4; ++j) {
        uint64_t fir = 0;
        for (int i = 0; i < taps; ++i)
          fir += uint64_t(tap(site, 2 * j + 1, i)) *
                 uint64_t(v[size_t((j * h + y) * w + std::clamp(x + (i - (n - 1)) * step, 0, w - 1))]);
        sum += uint64_t(RoundAway14(int64_t(fir))) * uint64_t(int64_t{p.firTermWeight[site][j]});
      }
      int32_t value = int32_t(std::clamp<int64_t>(int64_t(sum + 8192) >> 14, 0, 32767));
      const int32_t s = src.row(size_t(y))[x];
      if (p.blendEnable != 0) {
        const int32_t d = (value - s) * p.blendWeight[site];
        value = std::clamp(s + (d >= 0 ? (d + 64) >> 7 : -((64 - d) >> 7)), 0, 32767);
      }
      out.row(size_t(y))[x] = int16_t(value);
      mask->row(size_t(y))[x] = s >= p.maskThreshold[2 * (y & 1) + 1 - (x & 1)];
    }
  return out;
}

// Pass 1 of a record over a Bayer source, with and without AVX2, held sample by sample to the plain reading.
void ExpectPass1GivesTheReference(const BayerFirParams& p, const Plane<int16_t>& src, const std::string& label) {
  const size_t w = src.width(), h = src.height();
  Plane<uint8_t> expectedMask = Plane<uint8_t>::Create(w, h);
  const Plane<int16_t> expected = ReferenceSeparable(p, src, true, &expectedMask);
  for (bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    Plane<int16_t> out = Plane<int16_t>::Create(w, h);
    ASSERT_EQ(RunBayerFirPass1(p, {src, {}, true, nullptr}, out.view()), Status::kOk);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        ASSERT_EQ(out.row(y)[x], expected.row(y)[x]) << label << " " << avx2 << " at " << x << "," << y;
  }
  DisableAvx2ForTesting(false);
}

enum class Sets { kPerSite, kPerSiteLarge, kPerSiteHuge, kOne, kOneLarge, kPerSiteSparse };

TEST(FirPass1, SeparableRoadMatchesItsFormulas) {
  // Small planes, so that the borders reach deep inside, of an odd width (with the shorter kernels) and an
  // even one (with the longer), so that a row may end in either parity; both tap counts, both plane kinds;
  // kernels of taps to the end, and kernels of zeros toward the ends with a term of no weight (down to the
  // centre tap alone). Each site with kernels of its own, and all sites with one set, as parsed and designed
  // records have: with taps of the usual size, with vertical taps that drive the terms to their limits,
  // with horizontal taps as large as well, whose sums wrap (the row's lanes then hold 64-bit words), and
  // with taps of 0 scattered through the kernels, a horizontal and a vertical kernel of zeros under terms
  // of weight, and a horizontal kernel of the centre tap alone.
  for (int halfTaps : {9, 17})
    for (int outerZeros : {0, 12})
      for (bool bayer : {true, false})
        for (const Sets sets : {Sets::kPerSite, Sets::kPerSiteLarge, Sets::kPerSiteHuge, Sets::kOne, Sets::kOneLarge,
                                Sets::kPerSiteSparse}) {
          const bool oneSet = sets == Sets::kOne || sets == Sets::kOneLarge;
          const bool large = sets == Sets::kPerSiteLarge || sets == Sets::kOneLarge;
          auto p = IdentityRecord(halfTaps);
          std::mt19937 rng(unsigned(halfTaps + bayer));
          std::uniform_int_distribution<int> tapValue(-3000, 3000), largeTap(-(1 << 30), 1 << 30);
          for (auto& k : p->firKernels)
            for (int h = 0; h < 8; ++h)
              for (int e = 0; e < halfTaps; ++e)
                k.halfKernels[h][e] = e < outerZeros                                        ? 0
                                      : sets == Sets::kPerSiteHuge || (large && h % 2 == 0) ? largeTap(rng)
                                                                                            : tapValue(rng);
          if (sets == Sets::kPerSiteSparse)
            for (auto& k : p->firKernels)
              for (int e = 0; e < halfTaps; ++e) {
                for (int h = 0; h < 8; ++h)
                  if (rng() % 2 == 0) k.halfKernels[h][e] = 0;
                k.halfKernels[5][e] = k.halfKernels[6][e] = 0;  // H2 and V3
                if (e < halfTaps - 1) k.halfKernels[3][e] = 0;  // H1
              }
          p->firTermWeight = {{{9000, 2000, -700, 300}, {12000, -500, 400, 100}, {15000, 800, 0, -50}}};
          if (outerZeros != 0)
            for (auto& weights : p->firTermWeight) weights[1] = 0;
          if (oneSet) {
            p->firKernels[1] = p->firKernels[2] = p->firKernels[0];
            p->firTermWeight[1] = p->firTermWeight[2] = p->firTermWeight[0];
          }
          p->blendEnable = 1;
          p->blendWeight = {100, 140, 64};
          p->maskThreshold = {9000, 10000, 11000, 12000};
          const size_t w = halfTaps == 9 ? 37 : 36, h = 29;
          const Plane<int16_t> src = RandomPlane(w, h, -200, 16000, 5);
          Plane<uint8_t> expectedMask = Plane<uint8_t>::Create(w, h), mask = Plane<uint8_t>::Create(w, h);
          const Plane<int16_t> expected = ReferenceSeparable(*p, src, bayer, &expectedMask);
          for (bool avx2 : {true, false}) {
            DisableAvx2ForTesting(!avx2);
            Plane<int16_t> out = Plane<int16_t>::Create(w, h);
            ASSERT_EQ(RunBayerFirPass1(*p, {src, mask.view(), bayer, nullptr}, out.view()), Status::kOk);
            for (size_t y = 0; y < h; ++y)
              for (size_t x = 0; x < w; ++x) {
                ASSERT_EQ(out.row(y)[x], expected.row(y)[x])
                    << halfTaps << bayer << int(sets) << " " << outerZeros << " " << avx2 << " at " << x << "," << y;
                ASSERT_EQ(mask.row(y)[x], expectedMask.row(y)[x]) << x << "," << y;
              }
          }
          DisableAvx2ForTesting(false);
        }
}

// A record may carry any 32-bit taps (a designed kernel's are held to 32 bits). Vertical centre taps of
// -2^31 on a flat 16000 hold every vertical term at -2^30; four horizontal taps of -2^31 then sum to 2^63,
// which wraps to -2^63, whose quotient by 16384 is -2^49. A term weight of 1 makes the sample 0, a weight
// of -1 makes it 32767.
TEST(FirPass1, AHorizontalSumAtTheEndOfTheRangeRoundsWithItsOwnSign) {
  for (const auto& [weight, expected] : {std::pair{1, 0}, std::pair{-1, 32767}}) {
    auto p = IdentityRecord(9);
    for (int s = 0; s < 3; ++s) {
      FirKernelBlock& k = p->firKernels[s];
      k.halfKernels[0][8] = INT32_MIN;                        // V0's centre
      k.halfKernels[1][8] = 0;                                // H0's centre
      k.halfKernels[1][6] = k.halfKernels[1][7] = INT32_MIN;  // each twice in the mirrored kernel
      p->firTermWeight[s] = {weight, 0, 0, 0};
    }
    const Plane<int16_t> src = testing::FlatPlane(7, 5, 16000);
    for (bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> out = Plane<int16_t>::Create(7, 5);
      ASSERT_EQ(RunBayerFirPass1(*p, {src, {}, true, nullptr}, out.view()), Status::kOk);
      for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 7; ++x) ASSERT_EQ(out.row(y)[x], expected) << weight << " " << avx2 << " at " << x;
    }
    DisableAvx2ForTesting(false);
  }
}

// Sums that fall exactly half way: term 0 weighs the sample s by +-1/2 down or across (and passes it the
// other way), so that its vertical or its horizontal sum is +-8192 s, a tie whenever s is odd; term 1 adds
// s itself, so that the rounded half shows in the result: s + ceil(s / 2) for +1/2 and s - ceil(s / 2) for
// -1/2, the half rounded away from zero either way. Thirteen columns, so that ties fall in the lanes and
// in the last column.
TEST(FirPass1, SumsHalfWayRoundAwayFromZero) {
  const size_t w = 13, h = 3;
  Plane<int16_t> src = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) src.row(y)[x] = int16_t(7919 * (x + w * y) % 20011);  // odd and even, below 21845
  struct Centres {
    int32_t vertical, horizontal;  // of term 0
  };
  for (const Centres c : {Centres{16384, 8192}, Centres{16384, -8192}, Centres{8192, 16384}, Centres{-8192, 16384}}) {
    const bool up = c.vertical > 0 && c.horizontal > 0;
    auto p = IdentityRecord(9);
    for (int s = 0; s < 3; ++s) {
      FirKernelBlock& k = p->firKernels[s];
      k.halfKernels[0][8] = c.vertical;                   // V0's centre
      k.halfKernels[1][8] = c.horizontal;                 // H0's centre
      k.halfKernels[2][8] = k.halfKernels[3][8] = 16384;  // V1 and H1 pass the sample
      p->firTermWeight[s] = {16384, 16384, 0, 0};
    }
    for (bool avx2 : {true, false}) {
      DisableAvx2ForTesting(!avx2);
      Plane<int16_t> out = Plane<int16_t>::Create(w, h);
      ASSERT_EQ(RunBayerFirPass1(*p, {src, {}, true, nullptr}, out.view()), Status::kOk);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          const int s = src.row(y)[x], rounded = (s + 1) / 2;
          ASSERT_EQ(out.row(y)[x], up ? s + rounded : s - rounded)
              << c.vertical << " " << c.horizontal << " " << avx2 << " source " << s << " at " << x << "," << y;
        }
    }
    DisableAvx2ForTesting(false);
  }
}

// The vertical sums run in 32-bit lanes only where no sum of 16-bit samples, with its rounding half, can
// leave 32 bits: a term whose tap magnitudes sum to 65535 does, one of 65536 goes in doubles. The centre tap
// and its two same-colour neighbours have one sign, and every third column holds -32768 down all its rows
// (the next one 32767), so that the sums there reach -65536 x 32768 = -2^31, or 2^31 with the taps
// negated: one past the 32-bit words, or at the end where the rounding half would leave them. Both agree
// with the plain reading, in the lanes and in the columns after them.
TEST(FirPass1, VerticalSumsAtTheBoundOfTheirLanes) {
  const size_t w = 21, h = 12;
  Plane<int16_t> src = RandomPlane(w, h, -32768, 32767, 3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x + 1 < w; x += 3) {
      src.row(y)[x] = -32768;
      src.row(y)[x + 1] = 32767;
    }
  for (int magnitudes : {65535, 65536})
    for (int sign : {1, -1}) {
      auto p = IdentityRecord(9);
      for (int s = 0; s < 3; ++s) {
        FirKernelBlock& k = p->firKernels[s];
        k.halfKernels[0][8] = sign * (magnitudes - 2 * 15000);  // V0's centre
        k.halfKernels[0][7] = sign * 15000;                     // twice in the mirrored kernel
        k.halfKernels[1][8] = 1024;                             // H0's centre: 1/16
      }
      ExpectPass1GivesTheReference(*p, src, std::to_string(magnitudes) + " " + std::to_string(sign));
    }
}

// The rounded horizontal sums are weighted in doubles only where their bounds times the weights' magnitudes
// add up to less than 2^51, for each row parity's even and odd columns apart. On -32768 everywhere, vertical
// centre taps of 8192 make every term -16384, so a horizontal centre tap of -h makes the rounded sum h, at
// its bound, and each weighted term is h times its weight. The first two cases bring the bound to 2^51 - 1
// (in doubles) and to 2^51 (in words), the terms cancelling to a sample of 32000. In the others, 2^53, 8191
// and -2^53 come to 8191, a sample of 0, but in doubles 2^53 + 8191 would round to 2^53 + 8192 and make the
// sample 1: a bound loosened by a factor of 8 shows, as does one that takes a weight's sign for its
// magnitude, or one that misses the columns of a single site (the other sites' weights 0 there).
TEST(FirPass1, WeightedSumsAtTheBoundOfTheirDoubles) {
  struct Terms {
    int32_t rounded[3], weight[3];
    int onlySite;  // the one site with these weights, the others' all 0; -1: every site
  };
  const Terms cases[] = {
      {{1 << 27, 262143999, -536870787}, {1 << 23, 1, 1 << 21}, -1},
      {{1 << 27, 262144000, -536870787}, {1 << 23, 1, 1 << 21}, -1},
      {{1 << 30, 8191, -(1 << 30)}, {1 << 23, 1, 1 << 23}, -1},
      {{-(1 << 30), 8191, 1 << 30}, {-(1 << 23), 1, -(1 << 23)}, -1},
      {{1 << 30, 8191, -(1 << 30)}, {1 << 23, 1, 1 << 23}, 0},
      {{1 << 30, 8191, -(1 << 30)}, {1 << 23, 1, 1 << 23}, 2},
  };
  const int32_t expectedSample[] = {32000, 32000, 0, 0, 0, 0};
  const size_t w = 23, h = 3;
  const Plane<int16_t> src = testing::FlatPlane(w, h, -32768);
  for (size_t c = 0; c < std::size(cases); ++c) {
    auto p = IdentityRecord(9);
    for (int s = 0; s < 3; ++s) {
      FirKernelBlock& k = p->firKernels[s];
      const bool weighted = cases[c].onlySite < 0 || cases[c].onlySite == s;
      for (int a = 0; a < 3; ++a) {
        k.halfKernels[2 * a][8] = 8192;
        k.halfKernels[2 * a + 1][8] = -cases[c].rounded[a];
        p->firTermWeight[s][size_t(a)] = weighted ? cases[c].weight[a] : 0;
      }
    }
    Plane<uint8_t> expectedMask = Plane<uint8_t>::Create(w, h);
    const Plane<int16_t> expected = ReferenceSeparable(*p, src, true, &expectedMask);
    // A sample of the weighted site: site 0 at (1, 0), site 1 at (0, 0), site 2 at (0, 1).
    const int site = cases[c].onlySite < 0 ? 1 : cases[c].onlySite;
    ASSERT_EQ(expected.row(site == 2)[site == 0], expectedSample[c]) << c;
    ExpectPass1GivesTheReference(*p, src, std::to_string(c));
  }
}

// A two-dimensional record of n taps with one weight of 1 at (row, column).
std::unique_ptr<BayerFirParams> SingleTapKernel(int n, int row, int column) {
  auto p = IdentityRecord();
  p->kernel2dEnable = 1;
  p->kernel2dSize = n;
  std::memset(p->kernel2d, 0, sizeof p->kernel2d);
  p->kernel2d[row][column] = 1.0;
  return p;
}

TEST(FirPass1, TwoDimensionalKernelShapes) {
  const Plane<int16_t> src = RandomPlane(70, 40, -50, 32767, 9);
  Plane<int16_t> out = Plane<int16_t>::Create(70, 40);
  for (int n : {33, 65}) {
    const int h = (n - 1) / 2;
    ASSERT_EQ(RunBayerFirPass1(*SingleTapKernel(n, h, h), {src, {}, true, nullptr}, out.view()), Status::kOk);
    for (size_t y = 0; y < 40; ++y)
      for (size_t x = 0; x < 70; ++x) ASSERT_EQ(out.row(y)[x], std::max<int16_t>(src.row(y)[x], 0)) << n;
  }
  // One tap right of the centre: two columns over at 33 taps, the last column repeated at the edge.
  ASSERT_EQ(RunBayerFirPass1(*SingleTapKernel(33, 16, 17), {src, {}, true, nullptr}, out.view()), Status::kOk);
  for (size_t y = 0; y < 40; ++y)
    for (size_t x = 0; x < 70; ++x)
      ASSERT_EQ(out.row(y)[x], std::max<int16_t>(src.row(y)[std::min<size_t>(x + 2, 69)], 0)) << x;
  // One tap below the centre at 65 taps: one row down, the last row repeated.
  ASSERT_EQ(RunBayerFirPass1(*SingleTapKernel(65, 33, 32), {src, {}, true, nullptr}, out.view()), Status::kOk);
  for (size_t y = 0; y < 40; ++y)
    for (size_t x = 0; x < 70; ++x)
      ASSERT_EQ(out.row(y)[x], std::max<int16_t>(src.row(std::min<size_t>(y + 1, 39))[x], 0)) << y;
}

// Every sample of both kernel shapes against a direct float sum in the order of the taps, on planes
// smaller than the window, so that most reads are clamped.
TEST(FirPass1, TwoDimensionalRoadMatchesItsFormulas) {
  std::mt19937 rng(8);
  // Taps about 0 around a centre of 1, so that most sums stay inside 0..32767 and their rounding shows.
  std::uniform_real_distribution<double> weight(-0.02, 0.02);
  // Kernels of taps everywhere, and kernels with rows, columns and a border of zeros; a plane taller than
  // the window's 65 rows as well, so that rows converted for earlier windows give way to later ones.
  for (int n : {33, 65})
    for (bool zeros : {false, true})
      for (int h : {23, 97}) {
        auto p = SingleTapKernel(n, 0, 0);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            const bool zero = zeros && (y < 5 || x > n - 4 || y == n / 2 + 3 || x == 9);
            p->kernel2d[y][x] = zero ? 0.0 : weight(rng);
          }
        p->kernel2d[n / 2][n / 2] += 1.0;
        p->blendEnable = 1;
        p->blendWeight = {7, 100, 170};
        p->maskThreshold = {1, 9000, 2, 12000};
        const int w = 29, step = n == 33 ? 2 : 1, half = (n - 1) / 2;
        const Plane<int16_t> src = RandomPlane(size_t(w), size_t(h), -500, 32767, unsigned(n));
        Plane<int16_t> out = Plane<int16_t>::Create(size_t(w), size_t(h));
        Plane<uint8_t> mask = Plane<uint8_t>::Create(size_t(w), size_t(h));
        ASSERT_EQ(RunBayerFirPass1(*p, {src, mask.view(), true, nullptr}, out.view()), Status::kOk);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int ky = 0; ky < n; ++ky)
              for (int kx = 0; kx < n; ++kx) {
                const int16_t v = src.row(
                    size_t(std::clamp(y + (ky - half) * step, 0, h - 1)))[std::clamp(x + (kx - half) * step, 0, w - 1)];
                const float product = float(p->kernel2d[ky][kx]) * float(v);
                sum = sum + product;
              }
            const int32_t c = std::clamp(int32_t(std::clamp(sum, -1073741824.0f, 1073741824.0f)), 0, 32767);
            const int32_t s = src.row(size_t(y))[x];
            const int32_t g = p->blendWeight[(y & 1) == 0 ? 1 : 2];
            const int32_t t = (c - s) * g;
            const int32_t expected = std::clamp(s + (t >= 0 ? (t + 64) >> 7 : -((64 - t) >> 7)), 0, 32767);
            ASSERT_EQ(out.row(size_t(y))[x], expected) << n << " " << zeros << " " << h << " at " << x << "," << y;
            ASSERT_EQ(mask.row(size_t(y))[x], s >= p->maskThreshold[(y & 1) == 0 ? 1 : 3] ? 1 : 0) << x << "," << y;
          }
      }
}

TEST(FirPass1, TwoDimensionalBlendAndMaskTakeTheRowsFirstColumn) {
  // The kernel doubles the sample; the blend keeps half the correction, per row.
  auto p = SingleTapKernel(33, 16, 16);
  p->kernel2d[16][16] = 2.0;
  p->blendEnable = 1;
  p->blendWeight = {0, 64, 128};  // even rows 64, odd rows 128, whatever the site
  p->maskThreshold = {0, 1000, 0, 2000};
  Plane<int16_t> src = testing::FlatPlane(8, 4, 3);
  src.row(0)[1] = -3;
  src.row(1)[2] = 1000;
  src.row(0)[4] = 1000;
  src.row(1)[5] = 1999;
  src.row(1)[6] = 2000;
  src.row(0)[3] = 500;  // site 0, whose own threshold of 0 is not the one used
  Plane<int16_t> out = Plane<int16_t>::Create(8, 4);
  Plane<uint8_t> mask = Plane<uint8_t>::Create(8, 4);
  ASSERT_EQ(RunBayerFirPass1(*p, {src, mask.view(), true, nullptr}, out.view()), Status::kOk);
  EXPECT_EQ(out.row(0)[0], 5);     // 3 + (3 * 64 + 64) >> 7
  EXPECT_EQ(out.row(0)[1], 0);     // c = 0, d = 3: -3 + 2 clamps to 0
  EXPECT_EQ(out.row(0)[4], 1500);  // half of the doubling
  EXPECT_EQ(out.row(1)[2], 2000);  // the whole correction
  EXPECT_EQ(out.row(1)[0], 6);
  EXPECT_EQ(mask.row(0)[4], 1);  // 1000 at threshold 1000
  EXPECT_EQ(mask.row(1)[2], 0);  // odd rows use 2000
  EXPECT_EQ(mask.row(1)[5], 0);
  EXPECT_EQ(mask.row(1)[6], 1);
  EXPECT_EQ(mask.row(0)[3], 0);
  EXPECT_EQ(mask.row(0)[0], 0);
}

// A plane of eight runs of rows, so that the pool's workers share them and a worker takes runs that do not
// follow its last one: the rows it kept from an earlier run must never stand in for the ones a later run
// reads.
TEST(FirPass1, TwoDimensionalRoadIsTheSameOnEveryProcessorAndThreadCount) {
  auto p = SingleTapKernel(33, 16, 16);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> weight(-0.02, 0.02);
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) p->kernel2d[y][x] = weight(rng);
  p->kernel2d[16][16] += 1.0;
  constexpr int kWidth = 150, kHeight = 460;
  const Plane<int16_t> src = RandomPlane(kWidth, kHeight, 0, 30000, 4);
  auto run = [&](bool avx2, int threads) {
    DisableAvx2ForTesting(!avx2);
    SetWorkerThreadCount(uint32_t(threads));
    Plane<int16_t> out = Plane<int16_t>::Create(kWidth, kHeight);
    EXPECT_EQ(RunBayerFirPass1(*p, {src, {}, true, nullptr}, out.view()), Status::kOk);
    return out;
  };
  const Plane<int16_t> reference = run(false, 1);
  for (const auto& [avx2, threads] : {std::pair{true, 1}, {true, 2}, {false, 3}, {true, 3}, {true, 8}, {false, 8}})
    EXPECT_TRUE(testing::SamePlanes(reference, run(avx2, threads))) << avx2 << " " << threads;
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
  // Direct float sums in the order of the taps, on the rows either side of each run's edge and at the ends.
  const auto sample = [&](int x, int y) {
    return float(src.row(size_t(std::clamp(y, 0, kHeight - 1)))[std::clamp(x, 0, kWidth - 1)]);
  };
  for (const int y : {0, 45, 63, 64, 127, 128, 255, 256, 447, 448, 459})
    for (const int x : {0, 70, 149}) {
      float sum = 0.0f;
      for (int ky = 0; ky < 33; ++ky)
        for (int kx = 0; kx < 33; ++kx)
          sum += float(p->kernel2d[ky][kx]) * sample(x + (kx - 16) * 2, y + (ky - 16) * 2);
      EXPECT_EQ(reference.row(size_t(y))[x], std::clamp(int(sum), 0, 32767)) << x << "," << y;
    }
}

}  // namespace
}  // namespace xel::stages
