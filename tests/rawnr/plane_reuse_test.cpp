// The stages that keep their work in fewer planes than their steps name, each against the steps worked
// out here on planes of their own: the luminance of a level (work in the level's G1, the full-size
// result in R), the full-size colour differences (direction map two rows at a time) and the green mask
// (three rows of flags per band). Random planes of odd and small sizes, and planes wide enough to be
// cut into bands of one row, over 1 to 16 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "circuit/raw_nr_step.h"
#include "core/rgb_image.h"
#include "core/row_bands.h"
#include "nrparams/luma_params.h"
#include "rawnr/level_stages.h"
#include "rawnr/rawnr.h"

namespace xel::rawnr {
namespace {

struct Size {
  size_t w, h;
};

Plane16 Noise(std::mt19937& random, size_t w, size_t h, int lo, int hi) {
  std::uniform_int_distribution<int> sample(lo, hi);
  Plane16 p = Plane16::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = static_cast<int16_t>(sample(random));
  return p;
}

Plane16 Copy(ConstView16 from) {
  Plane16 p = Plane16::Create(from.width(), from.height());
  for (size_t y = 0; y < from.height(); ++y) std::copy_n(from.row(y), from.width(), p.row(y));
  return p;
}

// The first sample where two planes differ, as "x,y: got vs want", or empty.
std::string FirstDifference(ConstView16 got, ConstView16 want) {
  for (size_t y = 0; y < want.height(); ++y)
    for (size_t x = 0; x < want.width(); ++x)
      if (got.row(y)[x] != want.row(y)[x])
        return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.row(y)[x]) + " vs " +
               std::to_string(want.row(y)[x]);
  return {};
}

class ThreadCount {
 public:
  ThreadCount() : old_(static_cast<uint32_t>(GetWorkerThreadCount())) {}
  ~ThreadCount() { SetWorkerThreadCount(old_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  uint32_t old_;
};

// ---- Luminance --------------------------------------------------------------------------------------

struct LumaInputs {
  Plane16 r, g1, g2, b, green, diffR, coarse;
};

LumaInputs RandomLumaInputs(std::mt19937& random, Size s) {
  const size_t w = s.w, h = s.h;
  return {Noise(random, w, h, 600, 4000),
          Noise(random, w, h, 600, 4000),
          Noise(random, w, h, 600, 4000),
          Noise(random, w, h, 600, 4000),
          Noise(random, w, h, 600, 4000),
          Noise(random, w, h, -400, 400),
          Noise(random, (w + 1) / 2, (h + 1) / 2, 600, 4000)};
}

// What the luminance steps leave, run with work planes A and B and label maps C and D of their own.
struct LumaSteps {
  Plane16 r, g1, g2, b;  // the level's planes afterwards: filtered R, green, G2 (mix at full size), B
  Plane16 remixed, strength, out;
};

LumaSteps RunLumaSteps(const nrparams::Ynr2Record& rec, const LumaInputs& in, bool full,
                       const LumaLevelOptions& options) {
  const size_t w = in.r.width(), h = in.r.height();
  const CancelWord none;
  LumaSteps s{Copy(in.r),           Copy(in.g1), Copy(in.g2), Copy(in.b), Plane16::Zeroed(w, h), Plane16::Zeroed(w, h),
              Plane16::Zeroed(w, h)};
  View16 mix = full ? s.g2.view() : s.out.view();
  static constexpr int32_t kFirstMix[3] = {77, 150, 29};
  MixLuma(kFirstMix, s.r, in.green, s.b, mix, none);
  static constexpr int32_t kPlaneItself[3] = {256, 0, 0};  // (256 x v + 0 + 0) / 256 = v
  MixLumaAndTone({kPlaneItself, mix, mix, mix}, {{}, s.strength}, rec.toneOffset, none);
  Mask8 c = Mask8::Zeroed(w, h), d = Mask8::Zeroed(w, h);
  ClassifyEdgeDirections(rec, s.strength, c, s.remixed, options, none);
  SmoothPlane3x3(s.remixed, s.strength, none);
  SmoothDirectionLabels(c, d, none);
  Plane16 work = Copy(s.r);
  FilterAlongDirections(rec, 0, work, s.r, d, options.radial, none);
  FilterAlongDirections(rec, 1, in.green, s.g1, d, options.radial, none);
  work = Copy(s.b);
  FilterAlongDirections(rec, 2, work, s.b, d, options.radial, none);
  MixLuma(rec.lumaWeight, s.r, s.g1, s.b, s.remixed, none);
  // The blend takes the re-mixed plane as it is.
  BlendLumaWithCoarseLevel(
      rec, {{kPlaneItself, s.remixed, s.remixed, s.remixed}, s.strength, in.diffR, s.out, in.coarse}, none);
  return s;
}

// The full-size passes after the blend: part of the unfiltered mix put back, then part of its detail.
void RunFullPasses(const nrparams::Ynr1Record& ynr1, LumaSteps& s) {
  const size_t w = s.out.width(), h = s.out.height();
  const auto index = [](int32_t v, const nrparams::CurveBlock& c) {
    return std::clamp((v - c.offset) >> (c.indexShift + 1), 0, 1023);
  };
  if (ynr1.weightGain != 0) {
    const nrparams::CurveBlock& c = ynr1.weight;
    const Curve table = BuildLumaNoiseTableShifted(c.slope, c.knot, ynr1.weightGain, c.gainShift);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const int32_t out = s.out.row(y)[x], luma = s.g2.row(y)[x];
        const int32_t weight = std::clamp(table[index(out, c)] >> 3, 0, 1024);
        s.out.row(y)[x] = static_cast<int16_t>((luma * weight + (1024 - weight) * out) / 1024);
      }
  }
  if (ynr1.detailGain != 0) {
    Plane16 smoothed = Plane16::Zeroed(w, h);
    SmoothPlane3x3(s.g2, smoothed, CancelWord());
    const nrparams::CurveBlock& c = ynr1.detail;
    const Curve table = BuildLumaNoiseTableShifted(c.slope, c.knot, ynr1.detailGain, c.gainShift);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const int32_t out = s.out.row(y)[x], luma = s.g2.row(y)[x], sm = smoothed.row(y)[x];
        const int32_t gain = table[index(out, c)] >> 6;
        // A 32-bit word that wraps: the low 32 bits of the product.
        const auto product = static_cast<int32_t>(static_cast<uint32_t>(int64_t{luma - sm} * gain));
        s.out.row(y)[x] = static_cast<int16_t>(std::clamp(out + product / 128, 0, 32767));
      }
  }
}

// Sizes below the filter's nine rows, at its edge and above, odd and even, narrower than the borders the
// classification leaves, one wide enough that every stage is cut into bands (of a single row at the
// highest thread counts), and ones tall enough for several strips of rows, the last of them short.
constexpr Size kLumaSizes[] = {{37, 5}, {37, 8}, {29, 9},    {33, 10},  {23, 17}, {40, 12},
                               {7, 13}, {4, 2},  {5003, 23}, {131, 75}, {61, 142}};
constexpr uint32_t kThreadCounts[] = {1, 2, 3, 7, 16};

// The planes that a stage makes for itself start with another byte at each thread count: the same results
// from every run show that it reads none of their samples before writing it.
constexpr int kBlockFills[] = {0x00, 0xa5, 0xff, 0x5a, 0x01};
class FilledBlocks {
 public:
  explicit FilledBlocks(int byte) { FillBlocksForTesting(byte); }
  ~FilledBlocks() { FillBlocksForTesting(-1); }
  FilledBlocks(const FilledBlocks&) = delete;
  FilledBlocks& operator=(const FilledBlocks&) = delete;
};

// The record as it is and with its three channel gains 0 (no edge classification, every label and
// strength 0, no directional filter).
std::vector<nrparams::Ynr2Record> WithAndWithoutGains(const nrparams::Ynr2Record& rec) {
  nrparams::Ynr2Record off = rec;
  off.gainR = off.gainG = off.gainB = 0;
  return {rec, off};
}

TEST(PlaneReuse, LevelLuminanceInTheLevelsGreenIsTheStepsOnPlanesOfTheirOwn) {
  std::mt19937 random(41);
  nrparams::Ynr2Record rec{};
  nrparams::GetYnr2Params(rec, 2, {.modelIndex = 5, .isoIndex = 12.0, .isoSpeed = 1600}, 512, nrparams::kNeutralGains);
  ASSERT_NE(rec.gainR, 0);
  ASSERT_NE(rec.gainG, 0);
  ASSERT_NE(rec.gainB, 0);
  const LumaLevelOptions options{5, {}};
  const ThreadCount restore;
  for (const nrparams::Ynr2Record& record : WithAndWithoutGains(rec))
    for (const Size size : kLumaSizes) {
      const LumaInputs in = RandomLumaInputs(random, size);
      const LumaSteps want = RunLumaSteps(record, in, false, options);
      for (size_t run = 0; run < std::size(kThreadCounts); ++run) {
        const uint32_t threads = kThreadCounts[run];
        SetWorkerThreadCount(threads);
        Plane16 r = Copy(in.r), g1 = Copy(in.g1), g2 = Copy(in.g2), b = Copy(in.b);
        Plane16 out = Plane16::Zeroed(size.w, size.h);
        {
          const FilledBlocks filled(kBlockFills[run]);
          ASSERT_TRUE(
              ReduceLumaNoiseLevel(record, {r, g1, g2, b, in.green, in.diffR, out, in.coarse}, options, CancelWord()));
        }
        const std::string where = std::to_string(size.w) + " x " + std::to_string(size.h) + ", " +
                                  std::to_string(threads) + " threads, gains " +
                                  ((record.gainR | record.gainG | record.gainB) == 0 ? "0" : "on") + ", at ";
        EXPECT_EQ(FirstDifference(out, want.out), "") << where << "luminance";
        EXPECT_EQ(FirstDifference(r, want.r), "") << where << "R";
        EXPECT_EQ(FirstDifference(g1, want.g1), "") << where << "green";
        EXPECT_EQ(FirstDifference(g2, in.g2), "") << where << "G2";
        EXPECT_EQ(FirstDifference(b, want.b), "") << where << "B";
      }
    }
}

TEST(PlaneReuse, FullSizeLuminanceInRIsTheStepsOnPlanesOfTheirOwn) {
  std::mt19937 random(43);
  nrparams::Ynr1Record ynr1{};
  nrparams::PrepareYnr1Params(ynr1, 1, {.modelIndex = 5, .isoIndex = 12.0, .isoSpeed = 1600}, 512,
                              nrparams::kNeutralGains);
  // Both closing passes on, whatever the table holds.
  if (ynr1.weightGain == 0) ynr1.weightGain = 1024, std::fill_n(ynr1.weight.knot, 5, 700);
  if (ynr1.detailGain == 0) ynr1.detailGain = 1024, std::fill_n(ynr1.detail.knot, 5, 900);
  ASSERT_NE(ynr1.gainR, 0);
  ASSERT_NE(ynr1.gainG1, 0);
  ASSERT_NE(ynr1.gainB, 0);
  nrparams::Ynr1Record withoutGains = ynr1;  // no edge classification, no directional filter
  withoutGains.gainR = withoutGains.gainG1 = withoutGains.gainG2 = withoutGains.gainB = 0;
  // A detail gain whose products with the unfiltered detail pass 32 bits, and wrap.
  nrparams::Ynr1Record wideDetail = withoutGains;
  wideDetail.detailGain = 1 << 20, wideDetail.detail.gainShift = 12, std::fill_n(wideDetail.detail.knot, 5, 2047);
  // Each closing pass alone.
  nrparams::Ynr1Record restoreOnly = withoutGains, addBackOnly = withoutGains;
  restoreOnly.detailGain = 0, addBackOnly.weightGain = 0;
  const LumaLevelOptions options{5, {}};
  const ThreadCount restore;
  for (const nrparams::Ynr1Record& record : {ynr1, withoutGains, wideDetail, restoreOnly, addBackOnly}) {
    nrparams::Ynr2Record rec{};
    nrparams::WriteLevelBlock(record, rec);
    rec.extEnable = 0;
    if (record.gainR != 0) {
      ASSERT_TRUE(rec.gainR != 0 && rec.gainG != 0 && rec.gainB != 0);
    }
    for (const Size size : kLumaSizes) {
      const LumaInputs in = RandomLumaInputs(random, size);
      LumaSteps want = RunLumaSteps(rec, in, true, options);
      RunFullPasses(record, want);
      for (size_t run = 0; run < std::size(kThreadCounts); ++run) {
        const uint32_t threads = kThreadCounts[run];
        SetWorkerThreadCount(threads);
        Plane16 r = Copy(in.r), g1 = Copy(in.g1), g2 = Copy(in.g2), b = Copy(in.b);
        {
          const FilledBlocks filled(kBlockFills[run]);
          ASSERT_TRUE(
              ReduceLumaNoiseFull(record, {r, g1, g2, b, in.green, in.diffR, r, in.coarse}, options, CancelWord()));
        }
        const std::string where = std::to_string(size.w) + " x " + std::to_string(size.h) + ", " +
                                  std::to_string(threads) + " threads, gains " + (record.gainR == 0 ? "0" : "on") +
                                  ", at ";
        EXPECT_EQ(FirstDifference(r, want.out), "") << where << "luminance";
        EXPECT_EQ(FirstDifference(g1, want.g1), "") << where << "green";
        EXPECT_EQ(FirstDifference(g2, want.g2), "") << where << "mix";
        EXPECT_EQ(FirstDifference(b, want.b), "") << where << "B";
      }
    }
  }
}

// ---- Full-size colour differences -------------------------------------------------------------------

int32_t OnesMagnitude(int32_t d) { return d >= 0 ? d : -d - 1; }

// The vertical minus horizontal change of every site, on the row pairs 1 .. height / 2 - 2 between
// zeroed outer rows; columns 0, 1, width - 2 and width - 1 are zero.
std::vector<int32_t> DirectionMap(const ConstBayerPlanes& p, int w, int h) {
  std::vector<int32_t> map(static_cast<size_t>(w) * h, 0);
  // The plane of each site of a cell, and the planes of its vertical and of its horizontal neighbours.
  const ConstView16 own[2][2] = {{p.g1, p.r}, {p.b, p.g2}};
  const ConstView16 above[2][2] = {{p.b, p.g2}, {p.g1, p.r}};
  const ConstView16 beside[2][2] = {{p.r, p.g1}, {p.g2, p.b}};
  for (int k = 1; k <= h / 2 - 2; ++k)
    for (int dy = 0; dy < 2; ++dy) {
      const int y = 2 * k + dy;
      if (w <= 4) continue;
      for (int x = 2; x <= 2 + 2 * ((w - 5) / 2); x += 2)
        for (int dx = 0; dx < 2; ++dx) {
          const int c = x + dx;
          const ConstView16 P = own[dy][dx], Q = above[dy][dx], S = beside[dy][dx];
          const int32_t centre = P.row(y)[c];
          const int32_t v = std::min(OnesMagnitude(Q.row(y - 1)[c] - Q.row(y + 1)[c]) +
                                         OnesMagnitude(2 * centre - P.row(y - 2)[c] - P.row(y + 2)[c]),
                                     32767);
          const int32_t hz = std::min(OnesMagnitude(S.row(y)[c - 1] - S.row(y)[c + 1]) +
                                          OnesMagnitude(2 * centre - P.row(y)[c - 2] - P.row(y)[c + 2]),
                                      32767);
          map[static_cast<size_t>(y) * w + c] = v - hz;
        }
      for (int c : {w - 2, w - 1}) map[static_cast<size_t>(y) * w + c] = 0;
    }
  return map;
}

// The difference of one colour against the nearer green, or against the average where that is nearer.
int32_t NearerGreenDifference(int32_t colour, int32_t g1, int32_t g2, int32_t e) {
  const int32_t q = OnesMagnitude(colour - g1) < OnesMagnitude(colour - g2) ? g1 : g2;
  return OnesMagnitude(colour - q) < OnesMagnitude(colour - e) ? colour - q : colour - e;
}

TEST(PlaneReuse, FullSizeColourDifferencesFollowTheDirectionOfEverySite) {
  std::mt19937 random(47);
  const ThreadCount restore;
  // Odd and even sizes, heights that leave no row pair to measure, and a plane wide enough for bands of
  // one row pair.
  for (const Size size :
       {Size{37, 23}, Size{36, 22}, Size{9, 7}, Size{5, 9}, Size{4, 6}, Size{11, 5}, Size{3, 3}, Size{6001, 13}}) {
    const int w = static_cast<int>(size.w), h = static_cast<int>(size.h);
    // Samples over the whole 15 bits, so that the change measures reach their cap.
    Plane16 steer[4], in[4];
    for (Plane16& p : steer) p = Noise(random, size.w, size.h, 0, 32767);
    for (Plane16& p : in) p = Noise(random, size.w, size.h, 0, 16383);
    const ConstBayerPlanes steering{steer[0], steer[1], steer[2], steer[3]};
    const std::vector<int32_t> map = DirectionMap(steering, w, h);
    Plane16 wantR = Plane16::Create(size.w, size.h), wantB = Plane16::Create(size.w, size.h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int32_t r = in[0].row(y)[x], g1 = in[1].row(y)[x], g2 = in[2].row(y)[x], b = in[3].row(y)[x];
        // The average of the steering greens, truncated.
        const int32_t e = (steer[1].row(y)[x] + steer[2].row(y)[x]) / 2;
        const bool vertical = map[static_cast<size_t>(y) * w + x] < 0;
        const int32_t dr = r - (vertical ? g1 : g2), db = b - (vertical ? g2 : g1);
        const bool paired = OnesMagnitude(dr) + OnesMagnitude(db) < OnesMagnitude(r - e) + OnesMagnitude(b - e);
        wantR.row(y)[x] = static_cast<int16_t>(paired ? dr : NearerGreenDifference(r, g1, g2, e));
        wantB.row(y)[x] = static_cast<int16_t>(paired ? db : NearerGreenDifference(b, g1, g2, e));
      }
    for (uint32_t threads = 1; threads <= 16; ++threads) {
      SetWorkerThreadCount(threads);
      Plane16 r = Copy(in[0]), b = Copy(in[3]);  // written over, as the level does
      ASSERT_TRUE(ColorDiffAlongGradients({r, in[1], in[2], b}, steering, {r, b}, CancelWord()));
      const std::string where =
          std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(threads) + " threads, at ";
      ASSERT_EQ(FirstDifference(r, wantR), "") << where << "red";
      ASSERT_EQ(FirstDifference(b, wantB), "") << where << "blue";
    }
  }
}

// ---- Green mask -------------------------------------------------------------------------------------

TEST(PlaneReuse, GreenMaskInBandsIsTheWholePlaneOfFlags) {
  std::mt19937 random(53);
  CnrRecord rec{};
  const int32_t base[5] = {14, 9, -1, 30, 6}, slope[5] = {-3, 11, 2, -7, 4};
  std::copy_n(base, 5, rec.greenSplitCurve.knee);
  std::copy_n(slope, 5, rec.greenSplitCurve.slope);
  rec.greenSplitCurveGain = 150;
  rec.greenSplitCountLimit = 2;
  rec.greenSplitLevelLimit = 700;
  // The threshold of each green level: five segments from their first entries, then the gain in 1/128.
  std::vector<int32_t> table(16384);
  const int32_t lo[6] = {0, 1024, 2048, 4096, 8192, 16384}, factor[5] = {4, 2, 2, 2, 1};
  for (int k = 0; k < 5; ++k)
    for (int32_t i = lo[k]; i < lo[k + 1]; ++i)
      table[i] = ((base[k] + ((factor[k] * slope[k] * (i - lo[k])) >> 8)) * rec.greenSplitCurveGain) >> 7;
  const ThreadCount restore;
  // Heights of one and two rows (nothing to mark), three (one band of one row), and planes wide enough
  // to be cut into bands of one, two and several rows.
  for (const Size size : {Size{23, 1}, Size{23, 2}, Size{70001, 3}, Size{33001, 4}, Size{22001, 5}, Size{9001, 17},
                          Size{301, 257}, Size{1, 9}, Size{2, 9}}) {
    const int w = static_cast<int>(size.w), h = static_cast<int>(size.h);
    const Plane16 g1 = Noise(random, size.w, size.h, 300, 1100), g2 = Noise(random, size.w, size.h, 300, 1100);
    std::vector<uint8_t> flags(static_cast<size_t>(w) * h, 0);
    for (int y = 1; y < h - 1; ++y)
      for (int x = 0; x < w - 1; ++x) {
        const int32_t a = g1.row(y)[x], b = g2.row(y)[x];
        const int32_t dh1 = a - g1.row(y)[x + 1], dh2 = b - g2.row(y)[x + 1];
        const int32_t dv1 = a - g1.row(y - 1)[x], dv2 = b - g2.row(y - 1)[x];
        const int32_t t = table[std::clamp((a + b) / 2, 0, 16383)], u = -t - 1;
        flags[static_cast<size_t>(y) * w + x] =
            (dh1 > t && dh2 < u) || (dh1 < u && dh2 > t) || (dv1 > t && dv2 < u) || (dv1 < u && dv2 > t);
      }
    std::vector<uint8_t> want(flags.size(), 0);
    int marked = 0;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) count += flags[static_cast<size_t>(y + dy) * w + x + dx];
        const bool mark =
            count > rec.greenSplitCountLimit && ((g1.row(y)[x] + g2.row(y)[x]) >> 1) > rec.greenSplitLevelLimit;
        want[static_cast<size_t>(y) * w + x] = mark;
        marked += mark;
      }
    if (w > 2 && h > 2) {
      EXPECT_GT(marked, 0) << w << " x " << h;
    }
    for (uint32_t threads = 1; threads <= 16; ++threads) {
      SetWorkerThreadCount(threads);
      Mask8 mask = Mask8::Zeroed(size.w, size.h);
      ASSERT_TRUE(BuildGreenDifferenceMask(rec, g1, g2, mask, CancelWord()));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(mask.row(y)[x], want[static_cast<size_t>(y) * w + x])
              << w << " x " << h << ", " << threads << " threads, at " << x << "," << y;
    }
  }
}

// ---- The whole reduction ----------------------------------------------------------------------------

// The built-in chroma records with the pre-smoothing of the Bayer planes switched on or off.
template <int32_t kPreSmooth>
void ChromaParamsWithPreSmoothing(CnrRecord* record, uint32_t level, const ChromaRequest& request) {
  circuit::BuiltInChromaParams(record, level, request);
  record->preSmoothOn = kPreSmooth;
}

// The full-size level reads its green mask and colour differences from the reference planes, which the
// luminance overwrites when they are the planes themselves. Separate reference planes holding the same
// samples must give the same image, with and without pre-smoothed greens.
TEST(PlaneReuse, PlanesAsTheirOwnReferenceGiveTheImageOfSeparateCopies) {
  std::mt19937 random(59);
  const ThreadCount restore;
  for (const Size size : {Size{96, 64}, Size{101, 67}}) {
    Plane16 source[4];
    for (Plane16& p : source) p = Noise(random, size.w, size.h, 1500, 6000);
    for (const ChromaParamsSource chroma : {&ChromaParamsWithPreSmoothing<0>, &ChromaParamsWithPreSmoothing<1>}) {
      NoiseReductionParams params;
      params.lumaIsoIndex = 14.0;
      params.chromaIsoIndex = 0.0;  // a record that weighs green edges, where the mask allows
      params.setupLevel = 512;
      params.isoSpeed = 3200;
      params.modelIndex = 5;
      params.camera = &CameraTraitsOfIndex(5);
      params.extended = true;
      params.chromaParams = chroma;
      for (const uint32_t threads : {1u, 3u, 8u}) {
        SetWorkerThreadCount(threads);
        Plane16 own[4], copies[4], reference[4];
        for (int c = 0; c < 4; ++c)
          own[c] = Copy(source[c]), copies[c] = Copy(source[c]), reference[c] = Copy(source[c]);
        RgbImageBuffer same{}, separate{};
        const RgbPixelsOwner sameOwner(same), separateOwner(separate);
        const BayerPlanes planes{own[0], own[1], own[2], own[3]};
        ASSERT_EQ(Status::kOk, ReduceRawNoise(params, planes, planes, &same, nullptr, CancelWord()));
        ASSERT_EQ(Status::kOk, ReduceRawNoise(params, {copies[0], copies[1], copies[2], copies[3]},
                                              {reference[0], reference[1], reference[2], reference[3]}, &separate,
                                              nullptr, CancelWord()));
        ASSERT_EQ(same.height, size.h);
        ASSERT_EQ(separate.stride, same.stride);
        EXPECT_EQ(std::memcmp(same.pixels, separate.pixels, same.stride * size.h), 0)
            << size.w << " x " << size.h << ", pre-smoothing " << (chroma == &ChromaParamsWithPreSmoothing<1>) << ", "
            << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace xel::rawnr
