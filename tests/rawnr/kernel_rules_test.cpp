// The noise reducer's lane-typed kernels against plain per-sample forms of their rules, written out here
// apart from the kernels: random planes of odd sizes (a vector of columns ends early or late, a row spans
// column chunks), samples over the whole 16-bit range as well as narrow bands and ties, with and without
// AVX2. Every sample of the output is compared, the ones a stage must leave alone included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/row_bands.h"
#include "rawnr/curve_index.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

int32_t ClampTo(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::min(std::max(v, lo), hi)); }

// How the samples of a random plane are drawn.
enum class Samples { kFullRange, kExtremesOnly, kNarrowBand, kNegativeBand, kFewValues, kConstantLow };

Plane16 RandomPlane(int w, int h, Samples kind, std::mt19937& random) {
  std::uniform_int_distribution<int> full(-32768, 32767), coin(0, 1), narrow(-300, 300), negative(-32768, -30000),
      few(-2, 2);
  const int centre = std::uniform_int_distribution<int>(-20000, 20000)(random);
  Plane16 p = Plane16::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 0;
      switch (kind) {
        case Samples::kFullRange:
          v = full(random);
          break;
        case Samples::kExtremesOnly:
          v = coin(random) ? 32767 : -32768;
          break;
        case Samples::kNarrowBand:
          v = centre + narrow(random);
          break;
        case Samples::kNegativeBand:
          v = negative(random);
          break;
        case Samples::kFewValues:
          v = centre + few(random);
          break;
        case Samples::kConstantLow:
          v = -32768;
          break;
      }
      p.row(y)[x] = static_cast<int16_t>(v);
    }
  return p;
}

constexpr Samples kAllSamples[] = {Samples::kFullRange,    Samples::kExtremesOnly, Samples::kNarrowBand,
                                   Samples::kNegativeBand, Samples::kFewValues,    Samples::kConstantLow};

Plane16 CopyOf(ConstView16 src) {
  Plane16 p = Plane16::Create(src.width(), src.height());
  for (size_t y = 0; y < src.height(); ++y) std::copy_n(src.row(y), src.width(), p.row(y));
  return p;
}

void ExpectSamePlanes(ConstView16 got, ConstView16 want, const std::string& what) {
  for (size_t y = 0; y < want.height(); ++y)
    for (size_t x = 0; x < want.width(); ++x)
      ASSERT_EQ(got.row(y)[x], want.row(y)[x]) << what << ", at " << x << "," << y;
}

// A flat radial gain table (1.0 everywhere unless another gain is given) selects the radial forms with the
// plain thresholds, or with the thresholds times gain / 1024.
RadialGainTable FlatGains(int frameWidth, int frameHeight, int32_t gain = 1024) {
  RadialGainTable table{};
  table.frameWidth = frameWidth, table.frameHeight = frameHeight;
  table.centreX = frameWidth / 2.0, table.centreY = frameHeight / 2.0;
  std::fill_n(table.gain, 34, gain);
  return table;
}

// The twelve directions of the edge filters, eight offsets (dx along the row, dy down) each.
constexpr int kOffsets[12][8][2] = {
    {{0, -1}, {0, 1}, {0, -2}, {0, 2}, {0, -3}, {0, 3}, {0, -4}, {0, 4}},
    {{0, -1}, {0, 1}, {-1, -2}, {1, 2}, {-1, -3}, {1, 3}, {-1, -4}, {1, 4}},
    {{-1, -1}, {1, 1}, {-1, -2}, {1, 2}, {-2, -3}, {2, 3}, {-2, -4}, {2, 4}},
    {{-1, -1}, {1, 1}, {-2, -2}, {2, 2}, {-3, -3}, {3, 3}, {-4, -4}, {4, 4}},
    {{-1, -1}, {1, 1}, {-2, -1}, {2, 1}, {-3, -2}, {3, 2}, {-4, -2}, {4, 2}},
    {{-1, 0}, {1, 0}, {-2, -1}, {2, 1}, {-3, -1}, {3, 1}, {-4, -1}, {4, 1}},
    {{-1, 0}, {1, 0}, {-2, 0}, {2, 0}, {-3, 0}, {3, 0}, {-4, 0}, {4, 0}},
    {{1, 0}, {-1, 0}, {2, -1}, {-2, 1}, {3, -1}, {-3, 1}, {4, -1}, {-4, 1}},
    {{1, -1}, {-1, 1}, {2, -1}, {-2, 1}, {3, -2}, {-3, 2}, {4, -2}, {-4, 2}},
    {{1, -1}, {-1, 1}, {2, -2}, {-2, 2}, {3, -3}, {-3, 3}, {4, -4}, {-4, 4}},
    {{1, -1}, {-1, 1}, {1, -2}, {-1, 2}, {2, -3}, {-2, 3}, {2, -4}, {-2, 4}},
    {{0, -1}, {0, 1}, {1, -2}, {-1, 2}, {1, -3}, {-1, 3}, {1, -4}, {-1, 4}},
};

// ---- Chroma median -----------------------------------------------------------------------------------

// Patterns where a network that orders unsigned, or drops a rank, gives a different sample: only the two
// extremes, a checkerboard of them, columns of them, a constant plane.
TEST(KernelRules, MedianOfExtremePatternsIsTheMiddleOfTheSortedWindow) {
  std::mt19937 random(41);
  const auto fill = [&](int w, int h, int pattern) {
    Plane16 p = RandomPlane(w, h, Samples::kExtremesOnly, random);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (pattern == 1) p.row(y)[x] = (x + y) % 2 ? 32767 : -32768;
        if (pattern == 2) p.row(y)[x] = x % 3 ? -32768 : 32767;
        if (pattern == 3) p.row(y)[x] = 32767;
      }
    return p;
  };
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const int w : {5, 23, 531})
      for (const int pattern : {0, 1, 2, 3})
        for (const bool three : {true, false}) {
          const int h = 7, r = three ? 1 : 2;
          const Plane16 src = fill(w, h, pattern);
          Plane16 dst = RandomPlane(w, h, Samples::kFullRange, random), want = CopyOf(dst);
          for (int y = r; y < h - r; ++y)
            for (int x = r; x < w - r; ++x) {
              std::vector<int16_t> window;
              for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) window.push_back(src.row(y + dy)[x + dx]);
              std::sort(window.begin(), window.end());
              want.row(y)[x] = window[window.size() / 2];
            }
          ASSERT_TRUE(MedianFilterPlane(src, dst, three, CancelWord()));
          ExpectSamePlanes(dst, want,
                           "width " + std::to_string(w) + " pattern " + std::to_string(pattern) + " three " +
                               std::to_string(three) + " avx2 " + std::to_string(avx2));
        }
  }
  DisableAvx2ForTesting(false);
}

// ---- Chroma sigma filter -----------------------------------------------------------------------------

// Entry i of a chroma threshold table: base + ((slope x (i - lo)) >> s) in five segments, limited to
// 0..2047.
int32_t ChromaTableEntry(const nrparams::KneeCurve& curve, int i) {
  constexpr int kLo[5] = {0, 64, 128, 256, 512}, kShift[5] = {4, 5, 5, 5, 6};
  int k = 4;
  while (i < kLo[k]) --k;
  return ClampTo(curve.knee[k] + ((curve.slope[k] * (i - kLo[k])) >> kShift[k]), 0, 2047);
}

struct SigmaPass {
  int32_t radius, gainRg, gainLuma, gainBg, shiftRg, shiftLuma, shiftBg;
  bool countRejected, plainReference;
};

// One pass of the chroma sigma filter, sample by sample. `along(p, k)` is the sample k steps from
// site index p along the pass, clamped into the plane.
struct SigmaPlanes {
  const std::vector<int32_t>& guide;
  const std::vector<int32_t>& a;
  const std::vector<int32_t>& b;
  const int16_t* weightLuma;  // or null
  const int16_t* weightChroma;
};
void ChromaSigmaPass(const CnrRecord& rec, const SigmaPass& pass, bool radial, int w, int h, bool vertical,
                     const SigmaPlanes& in, std::vector<int32_t>& outA, std::vector<int32_t>& outB) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = y * w + x;
      const auto at = [&](int k) {
        return vertical ? std::clamp(y + k, 0, h - 1) * w + x : y * w + std::clamp(x + k, 0, w - 1);
      };
      const int prev = at(-1), next = at(1);
      const auto reference = [&](const std::vector<int32_t>& plane) {
        return pass.plainReference ? plane[p] : (plane[prev] + plane[next] + 2 * plane[p]) >> 2;
      };
      const int32_t refY = reference(in.guide), refA = reference(in.a), refB = reference(in.b);
      const int32_t iL = ClampTo((in.guide[p] - rec.guideCurveOffset) >> (rec.guideCurveIndexShift + 1), 0, 1023);
      const int32_t iC = ClampTo((in.guide[p] - rec.colourCurveOffset) >> (rec.colourCurveIndexShift + 1), 0, 1023);
      int32_t bL = ChromaTableEntry(rec.guideCurve, iL), bC = ChromaTableEntry(rec.colourCurve, iC);
      int32_t tL, tA, tB;
      if (radial) {  // the gains are flat: x g / 1024 leaves the thresholds as they are
        tL = ClampTo((bL * pass.gainLuma) >> (12 - pass.shiftLuma), 0, 16383);
        tA = ClampTo((bC * pass.gainRg) >> (12 - pass.shiftRg), 0, 32767);
        tB = ClampTo((bC * pass.gainBg) >> (12 - pass.shiftBg), 0, 32767);
      } else {
        if (in.weightLuma) bL = ((64 - in.weightLuma[p]) * bL) >> 6;
        if (in.weightChroma) bC = ((64 - in.weightChroma[p]) * bC) >> 6;
        tL = ClampTo((bL * pass.gainLuma) >> (12 - pass.shiftLuma), 0, 65533);
        tA = ClampTo((bC * pass.gainRg) >> (12 - pass.shiftRg), 0, 65533);
        tB = ClampTo((bC * pass.gainBg) >> (12 - pass.shiftBg), 0, 65533);
      }
      const auto distance = [](int32_t d) { return d >= 0 ? d : -d - 1; };
      int32_t sA = in.a[p], sB = in.b[p], n = 0;
      for (int k = -pass.radius; k <= pass.radius; ++k) {
        if (k == 0) continue;
        const int q = at(k);
        if (distance(in.guide[q] - refY) < tL && distance(in.a[q] - refA) < tA && distance(in.b[q] - refB) < tB) {
          sA += in.a[q], sB += in.b[q], ++n;
        } else if (pass.countRejected) {
          sA += in.a[p], sB += in.b[p], ++n;
        }
      }
      constexpr int32_t kReciprocal[17] = {0, 0, 341, 256, 205, 171, 146, 128, 114, 102, 93, 85, 79, 73, 68, 64, 60};
      if (radial) {
        if (n > 0) sA /= n + 1, sB /= n + 1;
        outA[p] = ClampTo(sA, -16384, 16383), outB[p] = ClampTo(sB, -16384, 16383);
        continue;
      }
      if (n == 1) {
        sA >>= 1, sB >>= 1;
      } else if (n >= 2 && n <= 16) {
        sA = (sA * kReciprocal[n]) >> 10, sB = (sB * kReciprocal[n]) >> 10;
      } else if (n >= 17) {
        sA /= n + 1, sB /= n + 1;
      }
      outA[p] = ClampTo(sA, -32767, 32766), outB[p] = ClampTo(sB, -32767, 32766);
    }
}

// The samples of a plane, row after row.
template <class T>
std::vector<T> SamplesOf(ConstView16 plane) {
  std::vector<T> v;
  for (size_t y = 0; y < plane.height(); ++y) v.insert(v.end(), plane.row(y), plane.row(y) + plane.width());
  return v;
}

TEST(KernelRules, ChromaSigmaFollowsItsRuleSampleBySample) {
  struct Size {
    int w, h;
  };
  // Besides the small planes, planes of several strips of rows (all of them run on the calling thread).
  const Size sizes[] = {{1, 9}, {7, 3}, {9, 1}, {37, 11}, {45, 6}, {13, 101}, {3, 70}, {300, 97}};
  std::mt19937 random(43);
  std::uniform_int_distribution<int> base(-200, 2300), slope(-3000, 3000), gain(0, 140000), shift(0, 4),
      offset(-20000, 20000), radius(0, 4), coin(0, 1), weight(0, 64);
  const auto randomPass = [&] {
    SigmaPass pass{radius(random), gain(random),  gain(random),      gain(random),     shift(random),
                   shift(random),  shift(random), coin(random) == 1, coin(random) == 1};
    // The widest window whose counts all take a reciprocal (16 neighbours), and the narrowest with enough
    // neighbours for the true division.
    if (coin(random) && coin(random)) pass.radius = coin(random) ? 8 : 9;
    // A column window taller than a strip of rows.
    if (coin(random) && coin(random) && coin(random)) pass.radius = 40;
    return pass;
  };
  int compared = 0, changed = 0;
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    SetWorkerThreadCount(avx2 ? 3 : 8);
    for (const Size size : sizes)
      for (const Samples guideKind : {Samples::kFullRange, Samples::kNarrowBand})
        for (const Samples kind : kAllSamples)
          for (int variant = 0; variant < 3; ++variant) {  // plain, with weight planes, radial
            const int w = size.w, h = size.h;
            CnrRecord rec{};
            rec.guideCurveOffset = offset(random), rec.colourCurveOffset = offset(random);
            rec.guideCurveIndexShift = shift(random), rec.colourCurveIndexShift = shift(random);
            for (nrparams::KneeCurve* curve : {&rec.guideCurve, &rec.colourCurve})
              for (int k = 0; k < 5; ++k) curve->knee[k] = base(random), curve->slope[k] = slope(random);
            const SigmaPass column = randomPass(), row = randomPass();
            rec.verticalRadius = column.radius, rec.horizontalRadius = row.radius;
            rec.verticalStrength[0] = column.gainRg, rec.verticalStrength[1] = column.gainLuma;
            rec.verticalStrength[2] = column.gainBg, rec.verticalShift[0] = column.shiftRg;
            rec.verticalShift[1] = column.shiftLuma, rec.verticalShift[2] = column.shiftBg;
            rec.verticalReplaceRejected = column.countRejected, rec.verticalRawCentre = column.plainReference;
            rec.horizontalStrength[0] = row.gainRg, rec.horizontalStrength[1] = row.gainLuma;
            rec.horizontalStrength[2] = row.gainBg, rec.horizontalShift[0] = row.shiftRg;
            rec.horizontalShift[1] = row.shiftLuma, rec.horizontalShift[2] = row.shiftBg;
            rec.horizontalReplaceRejected = row.countRejected, rec.horizontalRawCentre = row.plainReference;

            const Plane16 guide = RandomPlane(w, h, guideKind, random);
            Plane16 rg = RandomPlane(w, h, kind, random), bg = RandomPlane(w, h, kind, random);
            Plane16 weightLuma = Plane16::Create(w, h), weightChroma = Plane16::Create(w, h);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x)
                weightLuma.row(y)[x] = static_cast<int16_t>(weight(random)),
                weightChroma.row(y)[x] = static_cast<int16_t>(weight(random));
            const bool weights = variant == 1, radial = variant == 2;

            const std::vector<int32_t> g = SamplesOf<int32_t>(guide), a = SamplesOf<int32_t>(rg),
                                       b = SamplesOf<int32_t>(bg);
            const std::vector<int16_t> wl = SamplesOf<int16_t>(weightLuma), wc = SamplesOf<int16_t>(weightChroma);
            std::vector<int32_t> tempA(a.size()), tempB(a.size()), wantA(a.size()), wantB(a.size());
            const SigmaPlanes first{g, a, b, weights ? wl.data() : nullptr, weights ? wc.data() : nullptr};
            ChromaSigmaPass(rec, column, radial, w, h, true, first, tempA, tempB);
            const SigmaPlanes second{g, tempA, tempB, first.weightLuma, first.weightChroma};
            ChromaSigmaPass(rec, row, radial, w, h, false, second, wantA, wantB);

            const RadialGainTable table = FlatGains(2 * w, 2 * h);
            ChromaPlanes planes{guide, rg, bg};
            Plane16 firstRg = Plane16::Create(w, h), firstBg = Plane16::Create(w, h);
            if (weights) planes.weightLuma = weightLuma, planes.weightChroma = weightChroma;
            if (weights) planes.firstRg = firstRg, planes.firstBg = firstBg;
            ASSERT_TRUE(
                ReduceChromaNoise(rec, planes, radial ? MakeRadialGain(&table, 1) : RadialGain{}, CancelWord()));
            for (int p = 0; p < w * h; ++p) {
              const int x = p % w, y = p / w;
              ASSERT_EQ(rg.row(y)[x], wantA[p])
                  << w << "x" << h << " variant " << variant << " avx2 " << avx2 << ", R - G at " << x << "," << y;
              ASSERT_EQ(bg.row(y)[x], wantB[p])
                  << w << "x" << h << " variant " << variant << " avx2 " << avx2 << ", B - G at " << x << "," << y;
              if (weights) {  // the column pass's results
                ASSERT_EQ(firstRg.row(y)[x], tempA[p]) << w << "x" << h << " avx2 " << avx2 << " at " << x << "," << y;
                ASSERT_EQ(firstBg.row(y)[x], tempB[p]) << w << "x" << h << " avx2 " << avx2 << " at " << x << "," << y;
              }
              changed += wantA[p] != a[p];
              ++compared;
            }
          }
  }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
  EXPECT_GT(changed, compared / 4) << "the filter must act for the comparison to mean anything";
}

// Windows of any radius up to the filter's limit follow the rule: wider than the plane (so that most of a
// window repeats the edge sample) and inside it, with counts and sums at the limit's far end (2 x 16383
// neighbours, every one rejected or every one counted, on differences of both signs' extremes as well).
// Planes of 16 columns and more take the sums sixteen columns at a time, with an odd tail beside them.
TEST(KernelRules, ChromaSigmaTakesWindowsOfAnyRadiusUpToItsLimit) {
  struct Case {
    int w, h;
    int32_t columnRadius, rowRadius;
    bool countRejected;
  };
  const Case cases[] = {{150, 90, 70, 65, false},   {40, 30, 100, 200, true},    {3, 2, 16383, 16383, false},
                        {2, 3, 16383, 16383, true}, {19, 2, 16383, 16383, true}, {33, 3, 16383, 16383, false}};
  std::mt19937 random(61);
  for (const Case& c : cases)
    for (const Samples kind : {Samples::kNarrowBand, Samples::kExtremesOnly})
      for (const int32_t gain : {0, 400}) {  // thresholds of 0 (every neighbour rejected) and about 200
        // A green gain of 1 keeps the filter on where the colour gains are 0.
        const SigmaPass column{c.columnRadius, gain, 2 * gain + 1, gain, 0, 0, 0, c.countRejected, false};
        const SigmaPass row{c.rowRadius, gain, 2 * gain + 1, gain, 0, 0, 0, c.countRejected, true};
        CnrRecord rec{};
        std::fill_n(rec.guideCurve.knee, 5, 2047);
        std::fill_n(rec.colourCurve.knee, 5, 2047);
        rec.verticalRadius = column.radius, rec.horizontalRadius = row.radius;
        rec.verticalStrength[0] = rec.horizontalStrength[0] = column.gainRg;
        rec.verticalStrength[1] = rec.horizontalStrength[1] = column.gainLuma;
        rec.verticalStrength[2] = rec.horizontalStrength[2] = column.gainBg;
        rec.verticalReplaceRejected = rec.horizontalReplaceRejected = c.countRejected;
        rec.horizontalRawCentre = 1;
        const Plane16 guide = RandomPlane(c.w, c.h, Samples::kNarrowBand, random);
        Plane16 rg = RandomPlane(c.w, c.h, kind, random), bg = RandomPlane(c.w, c.h, kind, random);
        const std::vector<int32_t> g = SamplesOf<int32_t>(guide), a = SamplesOf<int32_t>(rg),
                                   b = SamplesOf<int32_t>(bg);
        std::vector<int32_t> tempA(a.size()), tempB(a.size()), wantA(a.size()), wantB(a.size());
        ChromaSigmaPass(rec, column, false, c.w, c.h, true, {g, a, b, nullptr, nullptr}, tempA, tempB);
        ChromaSigmaPass(rec, row, false, c.w, c.h, false, {g, tempA, tempB, nullptr, nullptr}, wantA, wantB);
        ASSERT_TRUE(ReduceChromaNoise(rec, {guide, rg, bg}, RadialGain{}, CancelWord()));
        for (int p = 0; p < c.w * c.h; ++p) {
          const int x = p % c.w, y = p / c.w;
          ASSERT_EQ(rg.row(y)[x], wantA[p]) << c.w << "x" << c.h << " radii " << c.columnRadius << ", " << c.rowRadius
                                            << " gain " << gain << " at " << x << "," << y;
          ASSERT_EQ(bg.row(y)[x], wantB[p]) << c.w << "x" << c.h << " at " << x << "," << y;
        }
      }
}

// A plane tall and wide enough for its strips of rows to go over the worker threads, with column windows
// from one row to wider than two strips: each strip must read the rows beside it as they were before any
// strip rewrote them, whichever thread runs which strip, and the last strip holds fewer rows than the
// window reaches.
TEST(KernelRules, ChromaSigmaStripsOnTheWorkerThreadsFollowTheRule) {
  constexpr int w = 61, h = 1100;
  std::mt19937 random(53);
  const Plane16 guide = RandomPlane(w, h, Samples::kNarrowBand, random);
  const Plane16 rgIn = RandomPlane(w, h, Samples::kNarrowBand, random),
                bgIn = RandomPlane(w, h, Samples::kNarrowBand, random);
  const std::vector<int32_t> g = SamplesOf<int32_t>(guide), a = SamplesOf<int32_t>(rgIn), b = SamplesOf<int32_t>(bgIn);
  for (const int radius : {1, 2, 31, 32, 33, 40, 64}) {
    // Flat curves of 300 at unit gain: about half of the neighbours pass each test.
    CnrRecord rec{};
    for (nrparams::KneeCurve* curve : {&rec.guideCurve, &rec.colourCurve}) std::fill_n(curve->knee, 5, 300);
    std::fill_n(rec.verticalStrength, 3, 4096);
    std::fill_n(rec.horizontalStrength, 3, 4096);
    rec.verticalRadius = radius, rec.horizontalRadius = 2;
    rec.verticalReplaceRejected = radius % 2, rec.verticalRawCentre = radius < 32;
    const SigmaPass column{radius, 4096, 4096, 4096, 0, 0, 0, radius % 2 == 1, radius < 32};
    const SigmaPass row{2, 4096, 4096, 4096, 0, 0, 0, false, false};
    std::vector<int32_t> tempA(a.size()), tempB(a.size()), wantA(a.size()), wantB(a.size());
    ChromaSigmaPass(rec, column, false, w, h, true, {g, a, b, nullptr, nullptr}, tempA, tempB);
    ChromaSigmaPass(rec, row, false, w, h, false, {g, tempA, tempB, nullptr, nullptr}, wantA, wantB);
    for (const uint32_t threads : {1u, 3u, 8u}) {
      SetWorkerThreadCount(threads);
      Plane16 rg = CopyOf(rgIn), bg = CopyOf(bgIn);
      ASSERT_TRUE(ReduceChromaNoise(rec, {guide, rg, bg}, RadialGain{}, CancelWord()));
      int changed = 0;
      for (int p = 0; p < w * h; ++p) {
        const int x = p % w, y = p / w;
        ASSERT_EQ(rg.row(y)[x], wantA[p]) << "radius " << radius << ", " << threads << " threads, at " << x << "," << y;
        ASSERT_EQ(bg.row(y)[x], wantB[p]) << "radius " << radius << ", " << threads << " threads, at " << x << "," << y;
        changed += wantA[p] != a[p];
      }
      EXPECT_GT(changed, w * h / 2) << "the filter must act for the comparison to mean anything";
    }
  }
  SetWorkerThreadCount(0);
}

// ---- Curve indices and curves of any host words ---------------------------------------------------

// The index of a 16-bit level into a 1024-entry curve is its distance above the host's offset, held to 32
// bits, shifted by the host's count plus one (taken modulo 32) and held to 0..1023. Offsets at and past
// the ends of the 32-bit range put a level at the top or the bottom of the curve, never at the other end.
TEST(KernelRules, CurveIndexTakesAnyHostOffsetAndShift) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const int32_t levels[] = {-32768, -1, 0, 1, 16383, 32767};
  const int32_t offsets[] = {kMin,  kMin + 1,     kMin + 100,   kMin + 32767, kMin + 32768, kMin + 65535, -20000, 0,
                             20000, kMax - 65535, kMax - 32768, kMax - 32767, kMax - 100,   kMax - 1,     kMax};
  const int32_t shifts[] = {-1, 0, 3, 14, 15, 16, 20, 21, 22, 29, 30, 31, kMax, kMin, kMin + 31};
  for (const int32_t v : levels)
    for (const int32_t offset : offsets)
      for (const int32_t shift : shifts) {
        const int64_t distance = std::clamp<int64_t>(int64_t{v} - offset, kMin, kMax);
        const int want = ClampTo(distance >> ((int64_t{shift} + 1) & 31), 0, 1023);
        const std::string what =
            "level " + std::to_string(v) + " offset " + std::to_string(offset) + " shift " + std::to_string(shift);
        ASSERT_EQ(CurveIndex(v, offset, shift), want) << what;
        ASSERT_EQ(CurveIndexLanes<int32_t>(v, offset, shift), want) << what;
        const lanes::I32x8 inLanes = CurveIndexLanes(lanes::I32x8{} + v, offset, shift);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(inLanes[i], want) << what << ", lane " << i;
      }
}

// The five-segment curves take the host's slopes, bases and scales as 32-bit words: a segment's value is
// base + slope x run / step with the product and the sum wrapping as 32-bit words, then limited (or scaled,
// the product wrapping again) as each curve is. Slopes at the ends of the 32-bit range and just above 2^22
// carry the run's product past 32 bits, bases near the ends carry the sum past them, and a scale of 2^21
// the limited value's product.
TEST(KernelRules, CurvesTakeHostSlopesAndBasesOfAnySize) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Words {
    int32_t slope[5], base[5];
  };
  const Words cases[] = {
      {{kMax, kMax, kMax, kMax, kMax}, {0, 0, 0, 0, 0}},
      {{kMin, kMin, kMin, kMin, kMin}, {2000, 2000, 2000, 2000, 2000}},
      {{1 << 22, -(1 << 22), 1 << 23, -(1 << 24), 1 << 25}, {100, 5000, -100, 3000, 0}},
      {{kMax, kMin, kMax, kMin, kMax}, {kMax, kMin, kMin, kMax, kMax}},
      {{4194305, -4194305, 8388609, 16777217, -33554433}, {kMax - 5, kMin + 5, 7, -7, 1000}},
  };
  const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  const auto value = [&](const Words& words, int k, int32_t run, int32_t step, bool shifts) {
    const int32_t product = wrap(int64_t{words.slope[k]} * run);
    const int32_t rise = shifts ? product >> step : product / step;  // toward minus infinity, or toward zero
    return wrap(int64_t{words.base[k]} + rise);
  };
  for (const Words& words : cases) {
    const Curve luma = BuildLumaNoiseTable(words.slope, words.base, 512);
    const Curve shifted = BuildLumaNoiseTableShifted(words.slope, words.base, 1 << 21, 0);
    const Curve chroma = BuildChromaNoiseTable(words.base, words.slope);
    const Curve edge = BuildEdgeNoiseTable(words.slope, words.base, 512);
    for (int i = 0; i < 1024; ++i) {
      constexpr int kLumaStart[5] = {0, 64, 128, 256, 512}, kLumaDivisor[5] = {16, 32, 32, 32, 64},
                    kChromaShift[5] = {4, 5, 5, 5, 6};
      int k = 4;
      while (i < kLumaStart[k]) --k;
      const int32_t lumaValue = std::clamp(value(words, k, i - kLumaStart[k], kLumaDivisor[k], false), 0, 2047);
      ASSERT_EQ(luma[i], lumaValue) << "luma entry " << i;
      ASSERT_EQ(shifted[i], wrap(int64_t{lumaValue} << 21) >> 12) << "shifted luma entry " << i;
      ASSERT_EQ(chroma[i], std::clamp(value(words, k, i - kLumaStart[k], kChromaShift[k], true), 0, 2047))
          << "chroma entry " << i;
      const int e = std::min(i / 200, 4);
      ASSERT_EQ(edge[i], wrap(int64_t{value(words, e, i - 200 * e, 32, false)} * 512) >> 9) << "edge entry " << i;
    }
  }
}

// A middle level and the coarsest one take their records' shift counts modulo 32 and their curve offsets as
// numbers, whatever words the host's tables hold: a record whose counts lie 2^31 away (the sums the counts
// enter, 12 - count and count + 1, then pass the ends of the 32-bit range) and whose offsets lie at those ends
// gives what the record of the same counts and of offsets just past every level gives; so does the chroma
// blend's record.
TEST(KernelRules, LevelsTakeShiftCountsAndOffsetsAtTheEndsOfTheRange) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  std::mt19937 random(61);
  std::uniform_int_distribution<int> knot(0, 1500), slope(-200, 200), gainShift(0, 3), level(0, 16383);
  // Counts: the near form, and the far one congruent modulo 32. Offsets: every level above (index 1023) or
  // below (index 0), near and far.
  const auto farShift = [](int32_t near) { return kMin + near; };  // 12 - count passes 2^31 - 1
  const auto curve = [&](nrparams::CurveBlock& nearBlock, nrparams::CurveBlock& farBlock, bool above, int window) {
    nearBlock.window = farBlock.window = window;
    for (int k = 0; k < 5; ++k) nearBlock.slope[k] = farBlock.slope[k] = slope(random);
    for (int k = 0; k < 5; ++k) nearBlock.knot[k] = farBlock.knot[k] = knot(random);
    nearBlock.offset = above ? -40000 : 40000;
    farBlock.offset = above ? kMin + 3 : kMax - 3;
    nearBlock.indexShift = -1, farBlock.indexShift = kMax;  // count + 1 wraps to a count of 0
    nearBlock.gainShift = gainShift(random), farBlock.gainShift = farShift(nearBlock.gainShift);
  };
  const int w = 37, h = 29, cw = 19, ch = 15;
  const auto planeOf = [&](int pw, int ph) {
    Plane16 p = Plane16::Create(pw, ph);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) p.row(y)[x] = static_cast<int16_t>(level(random));
    return p;
  };
  const Plane16 r = planeOf(w, h), g1 = planeOf(w, h), g2 = planeOf(w, h), b = planeOf(w, h), green = planeOf(w, h),
                diffR = planeOf(w, h), coarse = planeOf(cw, ch);
  const RadialGainTable table = FlatGains(2 * w, 2 * h);
  for (int round = 0; round < 4; ++round) {
    nrparams::Ynr2Record nearRec{}, farRec{};
    curve(nearRec.curveR, farRec.curveR, round & 1, 3);
    curve(nearRec.curveG, farRec.curveG, !(round & 1), 15);
    curve(nearRec.curveB, farRec.curveB, true, 1);
    curve(nearRec.direction, farRec.direction, round & 2, 0);
    curve(nearRec.blend, farRec.blend, false, 0);
    for (nrparams::Ynr2Record* rec : {&nearRec, &farRec}) {
      rec->gainR = 3000, rec->gainG = 4096, rec->gainB = 5000, rec->directionGain = 4096, rec->directionWeight = 16;
      rec->blendIndexScale = 1, rec->blendGain = 512, rec->lumaWeight[0] = 77, rec->lumaWeight[1] = 150;
      rec->lumaWeight[2] = 29;
      rec->blend.offset = 0;  // the blend's index is a product of host words, which wraps
    }
    farRec.blend.gainShift = farShift(nearRec.blend.gainShift);
    const LumaLevelOptions options{round < 2 ? 5 : 7, round == 3 ? MakeRadialGain(&table, 2) : RadialGain{}};
    Plane16 out[2][5];
    for (int which = 0; which < 2; ++which) {
      Plane16* p = out[which];
      p[0] = CopyOf(r), p[1] = CopyOf(g1), p[2] = CopyOf(g2), p[3] = CopyOf(b), p[4] = Plane16::Zeroed(w, h);
      ASSERT_TRUE(ReduceLumaNoiseLevel(which == 0 ? nearRec : farRec,
                                       {p[0], p[1], p[2], p[3], green, diffR, p[4], coarse}, options, CancelWord()));
    }
    for (int k = 0; k < 5; ++k)
      ExpectSamePlanes(out[1][k], out[0][k], "round " + std::to_string(round) + ", plane " + std::to_string(k));
  }

  nrparams::Ynr3Record nearRec{}, farRec{};
  nrparams::CurveBlock* nearPasses[] = {&nearRec.vr, &nearRec.vg, &nearRec.vb, &nearRec.hr, &nearRec.hg, &nearRec.hb};
  nrparams::CurveBlock* farPasses[] = {&farRec.vr, &farRec.vg, &farRec.vb, &farRec.hr, &farRec.hg, &farRec.hb};
  for (int k = 0; k < 6; ++k) curve(*nearPasses[k], *farPasses[k], k % 2 == 0, k % 3 == 0 ? 7 : 3);
  for (nrparams::Ynr3Record* rec : {&nearRec, &farRec}) {
    rec->gainHR = rec->gainHG = rec->gainHB = rec->gainVR = rec->gainVG = rec->gainVB = 4096;
    rec->mixR = 77, rec->mixG = 150, rec->mixB = 29;
  }
  Plane16 coarsest[2][4];
  for (int which = 0; which < 2; ++which) {
    Plane16* p = coarsest[which];
    p[0] = CopyOf(r), p[1] = CopyOf(green), p[2] = CopyOf(b), p[3] = Plane16::Zeroed(w, h);
    ASSERT_TRUE(
        ReduceLumaNoiseCoarsest(which == 0 ? nearRec : farRec, p[0], p[1], p[2], p[3], RadialGain{}, CancelWord()));
  }
  for (int k = 0; k < 4; ++k) ExpectSamePlanes(coarsest[1][k], coarsest[0][k], "coarsest plane " + std::to_string(k));

  // The chroma blend's two curve indices (the green one shifts before it subtracts) and threshold counts.
  CnrRecord nearChroma{};
  // Small differences and a few levels of green, so that the edge weights lie between their ends and the
  // curves' two ends (index 0 and 1023) give different thresholds.
  for (int k = 0; k < 5; ++k)
    nearChroma.detailCurve.knee[k] = 20 + 100 * k, nearChroma.gradientCurve.knee[k] = 2 + 8 * k;
  nearChroma.gradientCurveGain = 300, nearChroma.gradientWeightGain = 3, nearChroma.gradientWeightShift = 2;
  for (int i = 0; i < 2; ++i) nearChroma.rgDetailGain[i] = nearChroma.bgDetailGain[i] = 1;
  for (int i = 0; i < 2; ++i) nearChroma.rgDetailShift[i] = nearChroma.bgDetailShift[i] = 1;
  for (int i = 0; i < 4; ++i) nearChroma.detailThreshold[i].value = 900 + 300 * i;
  for (const bool above : {true, false}) {
    nearChroma.detailCurveIndexShift = nearChroma.gradientCurveIndexShift = -1;
    nearChroma.detailCurveOffset = nearChroma.gradientCurveIndexOffset = above ? -40000 : 40000;
    for (int i = 0; i < 4; ++i) nearChroma.detailThresholdShift[i] = i;
    CnrRecord farChroma = nearChroma;
    farChroma.detailCurveIndexShift = farChroma.gradientCurveIndexShift = kMax;
    farChroma.detailCurveOffset = farChroma.gradientCurveIndexOffset = above ? kMin + 5 : kMax - 5;
    for (int i = 0; i < 4; ++i) farChroma.detailThresholdShift[i] = farShift(i);
    Mask8 mask = Mask8::Create(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask.row(y)[x] = static_cast<uint8_t>((x + y) % 3 != 0);
    std::uniform_int_distribution<int> difference(-40, 40), step(0, 3);
    const auto differences = [&](int pw, int ph) {
      Plane16 p = Plane16::Create(pw, ph);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) p.row(y)[x] = static_cast<int16_t>(difference(random));
      return p;
    };
    Plane16 steps = Plane16::Create(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) steps.row(y)[x] = static_cast<int16_t>(1000 + 30 * step(random));
    const Plane16 a = differences(w, h), bd = differences(w, h), coarseA = differences(cw, ch),
                  coarseB = differences(cw, ch);
    Plane16 blended[2][2];
    for (int which = 0; which < 2; ++which) {
      blended[which][0] = CopyOf(a), blended[which][1] = CopyOf(bd);
      ASSERT_TRUE(BlendChromaWithCoarseLevel(which == 0 ? nearChroma : farChroma,
                                             {blended[which][0], blended[which][1], steps, mask, coarseA, coarseB},
                                             CancelWord()));
    }
    for (int k = 0; k < 2; ++k)
      ExpectSamePlanes(blended[1][k], blended[0][k], "chroma blend " + std::to_string(above) + std::to_string(k));
    // The two ends of the curves must tell: the record of the other end gives another blend.
    CnrRecord otherEnd = nearChroma;
    otherEnd.detailCurveOffset = otherEnd.gradientCurveIndexOffset = above ? 40000 : -40000;
    Plane16 otherA = CopyOf(a), otherB = CopyOf(bd);
    ASSERT_TRUE(BlendChromaWithCoarseLevel(otherEnd, {otherA, otherB, steps, mask, coarseA, coarseB}, CancelWord()));
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) differ += otherA.row(y)[x] != blended[0][0].row(y)[x];
    EXPECT_GT(differ, 20) << "chroma blend " << above;
  }
}

// ---- Tone curve --------------------------------------------------------------------------------------

// Entry i of the concave tone curve: seven segments, each continuing the one before, capped at 16383.
int32_t ToneEntry(int32_t i) {
  constexpr int32_t kStart[7] = {0, 512, 1024, 2048, 4096, 6144, 8192}, kSlope[7] = {22, 16, 22, 13, 17, 18, 16},
                    kDivisor[7] = {4, 4, 8, 8, 16, 32, 64}, kBase[7] = {0, 2816, 4864, 7680, 11008, 13184, 14336};
  int k = 6;
  while (i < kStart[k]) --k;
  return std::min(kSlope[k] * (i - kStart[k]) / kDivisor[k] + kBase[k], 16383);
}

// The mix is (wR R + wG G + wB B) / 256, truncated, capped at 32767 and not held below (kept as 16 bits);
// every sample of its tone curve takes the entry of its distance above the offset, held to 0..16383. Offsets far
// outside the samples' range put every sample at one end of the curve (the difference taken without overflow). Rows of
// one, of part of a stretch, and of a stretch and part of the next, with and without the mix kept.
TEST(KernelRules, LumaMixAndToneCurveFollowTheirRulesSampleBySample) {
  std::mt19937 random(53);
  EXPECT_EQ(ToneEntry(16383), 16383);
  EXPECT_EQ(ToneEntry(6144), 13184);
  const int32_t kOffsets[] = {0, 512, -1000, 20000, 32767, 32768, -49152, -49153, INT32_MAX, INT32_MIN};
  // The fixed first mix, one that caps, one that goes negative, the plane itself, and two sets of record words
  // whose products and sums pass 32 bits, where they wrap as 32-bit words.
  const int32_t kWeights[][3] = {{77, 150, 29},
                                 {300, 256, 200},
                                 {-120, 256, 90},
                                 {256, 0, 0},
                                 {INT32_MAX, INT32_MIN, (1 << 20) + 7},
                                 {-(1 << 24) - 3, 0x40000001, 65537}};
  int capped = 0, negative = 0;
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const int w : {1, 7, 37, 300})
      for (const Samples kind : kAllSamples)
        for (size_t i = 0; i < std::size(kOffsets) * std::size(kWeights); ++i) {
          const size_t k = i % std::size(kOffsets);
          const int32_t offset = kOffsets[k];
          const int32_t* weights = kWeights[i / std::size(kOffsets)];
          const bool keepMix =
              (k + i / std::size(kOffsets)) % 2 == 0;  // each set of weights with the mix kept and without
          const int h = 3;
          const Plane16 r = RandomPlane(w, h, kind, random), g = RandomPlane(w, h, kind, random),
                        b = RandomPlane(w, h, kind, random);
          Plane16 mix = Plane16::Create(w, h), tone = Plane16::Create(w, h);
          MixLumaAndTone({weights, r, g, b}, {keepMix ? View16(mix) : View16(), tone}, offset, CancelWord());
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const int64_t exact = int64_t{weights[0]} * r.row(y)[x] + int64_t{weights[1]} * g.row(y)[x] +
                                    int64_t{weights[2]} * b.row(y)[x];
              const auto sum = static_cast<int32_t>(static_cast<uint32_t>(exact));  // its low 32 bits
              const int32_t mixed = std::min(sum / 256, 32767);
              const auto stored = static_cast<int16_t>(mixed);  // its low 16 bits, which the curve reads
              capped += sum / 256 > 32767, negative += mixed < 0;
              const std::string where = "offset " + std::to_string(offset) + " width " + std::to_string(w) + " avx2 " +
                                        std::to_string(avx2) + ", at " + std::to_string(x) + "," + std::to_string(y);
              if (keepMix) {
                ASSERT_EQ(mix.row(y)[x], stored) << where;
              }
              ASSERT_EQ(tone.row(y)[x], ToneEntry(ClampTo(int64_t{stored} - offset, 0, 16383))) << where;
            }
        }
  }
  DisableAvx2ForTesting(false);
  EXPECT_GT(capped, 100);
  EXPECT_GT(negative, 100);
}

// ---- Edge classification -----------------------------------------------------------------------------

// Entry i of the edge noise table: five segments of 200 (the last 224), s x (i - start) / 32 + b, no
// limit.
int32_t EdgeTableEntry(const nrparams::CurveBlock& curve, int i) {
  const int k = std::min(i / 200, 4);
  const int32_t raw = curve.slope[k] * (i - 200 * k) / 32 + curve.knot[k];
  return (raw * 512) >> 9;
}

// The threshold's gain and weight are host words: besides the tables' small ones, words whose products
// with the curve entry, with the radial gain and with the threshold pass 32 bits, where they wrap as 32-bit
// words. The radial form's gain is flat: 1.0, below and above it (the threshold is held to 0..16383 only
// after the gain), and one whose product with most thresholds passes 32 bits.
TEST(KernelRules, EdgeClassificationFollowsItsRuleSampleBySample) {
  std::mt19937 random(47);
  std::uniform_int_distribution<int> knot(-500, 3000), slope(-400, 400), offset(-20000, 20000), shift(0, 4),
      gain(0, 40000), gainShift(0, 3), weight(0, 200), pick(0, 4), pickRadial(0, 3);
  constexpr int32_t kHostGains[] = {INT32_MAX, INT32_MIN, (1 << 24) + 3, -(1 << 21) - 5, 0x40000001};
  constexpr int32_t kHostWeights[] = {INT32_MAX, INT32_MIN, 1 << 20, -(1 << 18) - 1, 262147};
  constexpr int32_t kRadialGains[] = {1024, 300, 2900, (1 << 22) + 7};
  const auto wrapped = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  const Samples kinds[] = {Samples::kFullRange, Samples::kExtremesOnly, Samples::kNarrowBand, Samples::kFewValues};
  // The roads the comparison must reach.
  int labelled = 0, between = 0, capped = 0, ties = 0, wraps = 0, radialWraps = 0, radialClamped = 0;
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const int w : {9, 16, 37, 300})
      for (const Samples kind : kinds)
        for (const int form : {0, 1, 2})  // four samples, six samples, radial (six, unscaled)
          for (const bool hostWords : {false, true}) {
            const int h = 11;
            nrparams::Ynr2Record rec{};
            rec.gainB = 1;
            rec.direction.offset = offset(random), rec.direction.indexShift = shift(random);
            rec.direction.gainShift = gainShift(random);
            for (int k = 0; k < 5; ++k) rec.direction.slope[k] = slope(random), rec.direction.knot[k] = knot(random);
            rec.directionGain = gain(random), rec.directionWeight = weight(random);
            if (hostWords)
              rec.directionGain = kHostGains[pick(random)], rec.directionWeight = kHostWeights[pick(random)];
            const Plane16 tone = RandomPlane(w, h, kind, random);
            const int32_t radialGain = kRadialGains[pickRadial(random)];
            const RadialGainTable table = FlatGains(2 * w, 2 * h, radialGain);
            const LumaLevelOptions options{form == 1 ? 7 : 5, form == 2 ? MakeRadialGain(&table, 2) : RadialGain{}};

            // The planes start with other values: every sample the classification leaves must come out 0.
            Mask8 labels = Mask8::Zeroed(w, h), wantLabels = Mask8::Zeroed(w, h);
            for (int y = 0; y < h; ++y) std::memset(labels.row(y), 0x5a, w);
            Plane16 strength = RandomPlane(w, h, Samples::kFullRange, random), wantStrength = Plane16::Zeroed(w, h);
            const int samples = form == 0 ? 4 : 6;
            for (int y = 4; y < h - 4; ++y)
              for (int x = 4; x < w - 4; ++x) {
                const int32_t c = tone.row(y)[x];
                int32_t sums[12] = {};
                for (int d = 0; d < 12; ++d)
                  for (int j = 0; j < samples; ++j)
                    sums[d] += std::abs(c - tone.row(y + kOffsets[d][j][1])[x + kOffsets[d][j][0]]);
                int32_t mn = *std::min_element(sums, sums + 12), mx = *std::max_element(sums, sums + 12);
                const int32_t label = static_cast<int32_t>(std::find(sums, sums + 12, mn) - sums);  // the first least
                ties += std::count(sums, sums + 12, mn) > 1;
                if (form == 1) mn = 4 * mn / 6, mx = 4 * mx / 6;
                const int32_t index = ClampTo((c - rec.direction.offset) >> (rec.direction.indexShift + 1), 0, 1023);
                const int64_t gained = int64_t{EdgeTableEntry(rec.direction, index)} * rec.directionGain;
                int32_t t = wrapped(gained) >> (12 - rec.direction.gainShift);
                const int64_t radialGained = int64_t{t} * radialGain;
                // Past the limit before a gain below 1.0: held to the limit first, it would fall short of it.
                radialClamped += form == 2 && radialGain < 1024 && t > 16383;
                if (form == 2) t = wrapped(radialGained) / 1024;
                t = ClampTo(t, 0, 16383);
                wantLabels.row(y)[x] = static_cast<uint8_t>(label);
                const int64_t weighed = int64_t{t} * rec.directionWeight;
                const int32_t spread = ((mx - mn) >> 2) - wrapped(weighed) / 32;
                wraps += gained != wrapped(gained) || weighed != wrapped(weighed);
                radialWraps += form == 2 && radialGained != wrapped(radialGained);
                wantStrength.row(y)[x] = static_cast<int16_t>(ClampTo(spread, 0, 32767));
                labelled += label != 0, between += spread > 0 && spread<32767, capped += spread> 32767;
              }
            ClassifyEdgeDirections(rec, tone, labels, strength, options, CancelWord());
            const std::string what = "width " + std::to_string(w) + " form " + std::to_string(form) + " avx2 " +
                                     std::to_string(avx2) + " gain " + std::to_string(rec.directionGain) + " weight " +
                                     std::to_string(rec.directionWeight) + " radial gain " + std::to_string(radialGain);
            ExpectSamePlanes(strength, wantStrength, what);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x)
                ASSERT_EQ(labels.row(y)[x], wantLabels.row(y)[x]) << what << ", label at " << x << "," << y;
          }
  }
  DisableAvx2ForTesting(false);
  EXPECT_GT(labelled, 1000);
  EXPECT_GT(between, 1000);
  EXPECT_GT(capped, 10);
  EXPECT_GT(ties, 100);
  EXPECT_GT(wraps, 1000);
  EXPECT_GT(radialWraps, 100);
  EXPECT_GT(radialClamped, 10);
}

// ---- Directional sigma filter ------------------------------------------------------------------------

// Entry i of a luminance noise table: five segments, s x (i - start) / divisor + b, limited to 0..2047.
int32_t LumaTableEntry(const nrparams::CurveBlock& curve, int i) {
  constexpr int kStart[5] = {0, 64, 128, 256, 512}, kDivisor[5] = {16, 32, 32, 32, 64};
  int k = 4;
  while (i < kStart[k]) --k;
  return ClampTo(curve.slope[k] * (i - kStart[k]) / kDivisor[k] + curve.knot[k], 0, 2047) * 512 >> 9;
}

TEST(KernelRules, DirectionalFilterFollowsItsRuleSampleBySample) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{9, 9}, {10, 12}, {17, 9}, {45, 11}};
  std::mt19937 random(53);
  std::uniform_int_distribution<int> knot(-200, 2300), slope(-3000, 3000), offset(-20000, 20000), shift(0, 4),
      gainShift(0, 1), direction(0, 11);
  const int32_t gains[] = {4096, 20000, 65536};
  int averaged = 0, negativeInexact = 0;  // the roads the comparison must reach
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const Size size : sizes)
      for (const Samples kind : kAllSamples)
        for (const int32_t code : {0, 1, 3, 2, 15})
          for (const bool radial : {false, true}) {
            const int w = size.w, h = size.h;
            nrparams::Ynr2Record rec{};
            nrparams::CurveBlock& curve = rec.curveB;
            rec.gainB = gains[std::uniform_int_distribution<int>(0, 2)(random)];
            curve.window = code, curve.offset = offset(random), curve.indexShift = shift(random);
            curve.gainShift = gainShift(random);
            for (int k = 0; k < 5; ++k) curve.slope[k] = slope(random), curve.knot[k] = knot(random);
            const Plane16 src = RandomPlane(w, h, kind, random);
            Mask8 labels = Mask8::Zeroed(w, h);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) labels.row(y)[x] = static_cast<uint8_t>(direction(random));
            Plane16 dst = RandomPlane(w, h, Samples::kFullRange, random), want = CopyOf(dst);

            const int neighbours = code == 0 ? 0 : code == 1 ? 2 : code == 3 ? 4 : code == 15 ? 8 : 6;
            constexpr int32_t kReciprocal[10] = {0, 0, 512, 342, 256, 205, 171, 147, 128, 114};
            for (int y = 4; y < h - 4; ++y)
              for (int x = 0; x < w; ++x) {
                const int32_t c = src.row(y)[x];
                if (x < 4 || x >= w - 4) {
                  want.row(y)[x] = static_cast<int16_t>(c);
                  continue;
                }
                const int32_t index = ClampTo((c - curve.offset) >> (curve.indexShift + 1), 0, 1023);
                int32_t t = (LumaTableEntry(curve, index) * rec.gainB) >> (12 - curve.gainShift);
                // The radial form's flat gains leave t as it is.
                t = ClampTo(t, 0, 32767);
                int32_t sum = c, n = 1;
                for (int j = 0; j < neighbours; ++j) {
                  const int* o = kOffsets[labels.row(y)[x]][j];
                  const int32_t v = src.row(y + o[1])[x + o[0]];
                  if (std::abs(c - v) < t) sum += v, ++n;
                }
                const int32_t mean = radial ? sum / n : n == 1 ? sum : sum * kReciprocal[n] / 1024;
                averaged += n > 1;
                negativeInexact += !radial && n > 1 && sum < 0 && sum * kReciprocal[n] % 1024 != 0;
                // Capped above only; a mean below the 16-bit range keeps its low 16 bits.
                want.row(y)[x] = static_cast<int16_t>(std::min(mean, 32767));
              }
            const RadialGainTable table = FlatGains(2 * w, 2 * h);
            FilterAlongDirections(rec, 2, src, dst, labels, radial ? MakeRadialGain(&table, 2) : RadialGain{},
                                  CancelWord());
            ExpectSamePlanes(dst, want,
                             std::to_string(w) + "x" + std::to_string(h) + " code " + std::to_string(code) +
                                 " radial " + std::to_string(radial) + " avx2 " + std::to_string(avx2));
          }
  }
  DisableAvx2ForTesting(false);
  EXPECT_GT(averaged, 1000);
  EXPECT_GT(negativeInexact, 100);  // where a shift would round away from zero
}

// The neighbour test |c - v| < t for every 16-bit neighbour value v, with centres and thresholds at the ends
// of their ranges (a threshold of 0 accepts nothing, one of 32767 everything but the far end; a gain's
// product above 32767 is held to it): row 4 holds the centre c, rows 3 and 5 (its two vertical neighbours)
// the value v that each column steps through, the last columns repeating the first values one at a time.
TEST(KernelRules, DirectionalFilterTestsEveryNeighbourValueAtTheEndsOfTheRange) {
  const int w = 65536 + 8 + 5, h = 9;
  Plane16 src = Plane16::Zeroed(w, h);
  for (int x = 0; x < w; ++x) src.row(3)[x] = src.row(5)[x] = static_cast<int16_t>((x - 4) % 65536 - 32768);
  const Mask8 labels = Mask8::Zeroed(w, h);  // vertical: the first two offsets are (0, -1) and (0, 1)
  const RadialGainTable table = FlatGains(2 * w, 2 * h);
  struct Threshold {
    int32_t knot, gain;  // t = knot x gain >> 12
  };
  const Threshold thresholds[] = {{0, 4096},         {1, 4096},         {1, 2 * 4096}, {1, 16384 * 4096},
                                  {1, 32766 * 4096}, {1, 32767 * 4096}, {8, 1 << 24}};
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const int32_t c : {-32768, -32767, -1, 0, 1, 32766, 32767})
      for (const Threshold threshold : thresholds)
        for (const bool radial : {false, true}) {
          for (int x = 0; x < w; ++x) src.row(4)[x] = static_cast<int16_t>(c);
          nrparams::Ynr2Record rec{};
          rec.gainG = threshold.gain;
          rec.curveG.window = 1;  // two neighbours
          std::fill_n(rec.curveG.knot, 5, threshold.knot);
          const int32_t t = std::min(int64_t{threshold.knot} * threshold.gain >> 12, int64_t{32767});
          Plane16 dst = Plane16::Create(w, h);
          for (int y = 0; y < h; ++y) std::fill_n(dst.row(y), w, int16_t{77});
          FilterAlongDirections(rec, 1, src, dst, labels, radial ? MakeRadialGain(&table, 1) : RadialGain{},
                                CancelWord());
          for (int x = 0; x < w; ++x) {
            const int32_t v = src.row(3)[x];
            int32_t want = c;
            if (x >= 4 && x < w - 4 && std::abs(c - v) < t) {
              const int32_t sum = c + 2 * v;  // n = 3
              want = std::min(radial ? sum / 3 : sum * 342 / 1024, 32767);
            }
            ASSERT_EQ(dst.row(4)[x], static_cast<int16_t>(want))
                << "c " << c << " t " << t << " v " << v << " radial " << radial << " avx2 " << avx2;
          }
          ASSERT_EQ(dst.row(3)[w / 2], 77);  // the rows outside the reach are not written
        }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawnr
