// The dual-pixel engine's parts on small planes: the derived parameters, the defect-row repair, the
// solver, the rendering kernels and the parameter scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "dualpixel/stage.h"
#include "dualpixel_host.h"

namespace xel::dualpixel {
namespace {

DualPixelShotInfo Shot() {
  DualPixelShotInfo shot{};
  shot.iso = 400;
  shot.fNumber10 = 28;
  for (auto& b : shot.blackLevel) b = 2048;
  shot.whiteLevel12 = shot.whiteLevel03 = 16383;
  shot.defectRowOffset = 4;
  return shot;
}

struct Derived {
  DualPixelPlaneParams full{}, a{}, b{};
  DualPixelStage stage;
};

std::unique_ptr<Derived> Derive(const DualPixelShotInfo& shot, Rect rect = {0, 0, 64, 64},
                                const std::string& folder = "") {
  auto d = std::make_unique<Derived>();
  ComputeDualPixelParams({&d->full, &d->a, &d->b, &d->stage}, shot, rect, folder);
  return d;
}

TEST(DualPixelParams, LevelsAndLimits) {
  DualPixelShotInfo shot = Shot();
  shot.fullScaleClip = true;  // the white levels follow the black level
  auto d = Derive(shot);
  EXPECT_EQ(d->full.cmax[0], 14335);
  EXPECT_EQ(d->a.cmax[3], 7167);
  EXPECT_EQ(d->b.cmax[1], 7167);
  shot.fullScaleClip = false;
  shot.whiteLevel12 = 16000;
  shot.whiteLevel03 = 15000;
  d = Derive(shot);
  EXPECT_EQ(d->full.cmax[1], 16000);
  EXPECT_EQ(d->full.cmax[0], 15000);
  EXPECT_EQ(d->a.cmax[2], 8000);

  const struct {
    int32_t iso;
    int16_t limit;
  } limits[] = {{100, 6500}, {110, 6500}, {160, 5160}, {50, 3170}, {1, 3170}, {0, -160}, {204800, 14336}};
  for (const auto& c : limits) EXPECT_EQ(ShadingLimitForIso(c.iso), c.limit) << "ISO " << c.iso;
}

TEST(DualPixelParams, DefectRowsAndTheirOffsets) {
  DualPixelShotInfo shot = Shot();
  const uint16_t lines[] = {14, 15, 300, 0, 500};
  std::copy(std::begin(lines), std::end(lines), shot.defectLines);
  auto d = Derive(shot, {0, 10, 64, 64});
  ASSERT_EQ(d->a.defectRowCount, 2);  // 14 - 10 - 4 = 0 is no row; the list ends at the 0
  EXPECT_EQ(d->a.defectRows[0], 1);
  EXPECT_EQ(d->full.defectRows[1], 286);

  shot.defectRowOffset = 1040;
  shot.defectLines[0] = 1070;
  shot.defectLines[1] = 0;
  EXPECT_EQ(Derive(shot, {0, 10, 64, 64})->b.defectRows[0], 20);
}

TEST(DualPixelParams, RefocusAndWeighting) {
  const struct {
    double amount;
    uint32_t f10;
    double shift;
  } shifts[] = {{5, 20, -2.0}, {-2.5, 12, 1.25}, {0, 28, 0}, {5, 330, 0}};
  for (const auto& c : shifts) {
    DualPixelShotInfo shot = Shot();
    shot.refocusAmount = c.amount;
    shot.fNumber10 = c.f10;
    EXPECT_DOUBLE_EQ(Derive(shot)->stage.refocusParams.shift, c.shift) << c.amount << " at F" << c.f10 / 10.0;
  }
  const struct {
    double strength;
    uint32_t iso;
    double kcrosstalk, alpha;
  } strengths[] = {{5, 1600, 0.14, 0.5},
                   {10, 1600, 0.28, 1.0},
                   {0, 1600, 0, 0},
                   {5, 25600, 0.14, 0.4},
                   {5, 20000, 0.14, 0.5 * 5600 / 12800 + 0.4 * 7200 / 12800},
                   {5, 500000, 0.14, 0}};
  for (const auto& c : strengths) {
    EXPECT_NEAR(ComputeRefocusKcrosstalk(c.strength, c.iso, 2.8), c.kcrosstalk, 1e-12);
    EXPECT_NEAR(ComputeRefocusAlpha(c.strength, c.iso, 2.8), c.alpha, 1e-12) << c.strength << " at ISO " << c.iso;
  }
  EXPECT_EQ(InterpolateIsoFGrid(IsoFGrid::kKcrosstalkMiddle, 400, 36), 0);

  const struct {
    double amount;
    uint32_t iso;
    double weight;
  } weights[] = {{0, 400, 0.5}, {5, 100, 0.0}, {-5, 3200, 0.9}};
  for (const auto& c : weights) {
    DualPixelShotInfo shot = Shot();
    shot.weightingAmount = c.amount;
    shot.iso = c.iso;
    shot.weightingWindow = {10, 20, 31, 40};
    auto d = Derive(shot);
    EXPECT_NEAR(d->stage.weightingParams.weight, c.weight, 1e-12);
    EXPECT_EQ(d->stage.weightingParams.windowCenter[0], 25);
    EXPECT_EQ(d->stage.weightingParams.windowCenter[1], 40);
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(DualPixelParams, ScriptsAreWrittenOnlyWithAFolder) {
  const auto folder = std::filesystem::temp_directory_path() / "xel_dualpixel_scripts";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  DualPixelShotInfo shot = Shot();
  shot.refocusAmount = -0.0;
  Derive(shot, {0, 0, 64, 64}, folder.string());
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 9);
  const std::string weights =
      "% Left:A, Right:B\nweight of Left=0.0\n%weight of Right=1.0\n%weight of Left=1.0\n"
      "weight of Right=0.00\nwindow center=[0 0]\n";
  EXPECT_EQ(ReadFile(folder / "dpbo.ini").substr(0, weights.size()), weights);
  EXPECT_EQ(ReadFile(folder / "dpfo.ini").substr(0, 19), "refocus shift=0.00\n");
  EXPECT_EQ(ReadFile(folder / "ISO_F_input.ini"), "ISO=400\nF=2.80\n");
  EXPECT_EQ(ReadFile(folder / "shdoperator.ini"),
            "threshold density=0.95\nlpf=ones([2^8 1])/2^8\ndeg=11\nisodd=false\n");
  // The means' lines give their sides, as hosts and stored scripts read them.
  const std::string maps = ReadFile(folder / "mapoperator.ini");
  EXPECT_NE(maps.find("\ncontrast lpf=ones([9 9])/(9^2)\n"), std::string::npos) << maps;
  EXPECT_NE(maps.find("\ndisplacement lpf=ones([5 5])/(5^2)\n"), std::string::npos) << maps;

  shot.weightingAmount = -2.5;
  Derive(shot, {0, 0, 64, 64}, folder.string());
  EXPECT_NE(ReadFile(folder / "dpbo.ini").find("weight of Left=0.50\n%weight of Right=1.0\n"), std::string::npos);
  std::filesystem::remove_all(folder);

  // A folder too long for the path buffer writes nothing.
  const std::string longFolder = (std::filesystem::temp_directory_path() / std::string(250, 'x')).string();
  Derive(shot, {0, 0, 64, 64}, longFolder);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(longFolder) / "acnf.ini"));
}

struct TestPlane {
  Plane<int16_t> samples;
  DualPixelPlane plane;
  TestPlane(int width, int height, int16_t value, int phaseX = 0) {
    samples = Plane<int16_t>::Create(size_t(width), size_t(height));
    for (int y = 0; y < height; ++y) std::fill_n(samples.row(size_t(y)), width, value);
    plane = MakePlane(samples.view(), phaseX, 0);
  }
};

TEST(DualPixelShading, DefectRowCopyStaysInsideThePlane) {
  // Rows 8 and 9 of the buffer lie below a plane of 8 rows; a list that names them must not reach them.
  TestPlane buffer(16, 10, 7);
  DualPixelPlane plane = MakePlane(buffer.samples.view().crop(0, 0, 16, 8), 0, 0);
  for (int y = 0; y < 8; ++y) std::fill_n(plane.data.row(size_t(y)), 16, int16_t(y));
  const uint16_t rows[] = {2, 3, 7, 8, 9};
  std::copy(std::begin(rows), std::end(rows), plane.params.defectRows);
  plane.params.defectRowCount = 5;
  RepairDefectRowsByCopy(plane);
  EXPECT_EQ(plane.data.row(2)[0], 2);  // p = 2 has no row two above it to copy
  EXPECT_EQ(plane.data.row(3)[0], 1);
  EXPECT_EQ(plane.data.row(7)[0], 5);
  EXPECT_EQ(buffer.samples.row(8)[0], 7);
  EXPECT_EQ(buffer.samples.row(9)[0], 7);
}

// The threshold mask that the black level's pass makes as it writes A, carried through the defect rows'
// repair: afterwards it is the mask of the repaired samples, bit for bit. Rows 5, 9 and the last, 11, lie on
// the level (not below it) and are repaired from rows below it (11 from 9, repaired before it); row 2 has no
// row two above it and keeps its own. The other rows hold samples on both sides of the level and on it, on an odd
// width past a group of sixteen.
TEST(DualPixelShading, AMaskMadeWithTheBlackLevelFollowsTheRepairedRows) {
  constexpr int kWidth = 37, kHeight = 12, kStride = 40;
  constexpr int16_t kLevel = 600;
  const int32_t black[4] = {-500, -510, -520, -530};
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> near(1095, 1145);  // 565 .. 645 once the black level is off
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    std::vector<int16_t> raw(size_t(kStride) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        int16_t& s = raw[size_t(y) * kStride + size_t(x)];
        const int32_t off = black[BayerPhase(x, y)];
        s = int16_t(y == 3 || y == 7 ? kLevel - 1 - off : y == 5 || y == 9 || y == 11 ? kLevel - off : near(rng));
        if (y == 2 && x % 3 == 0) s = int16_t(kLevel - off);  // on the level: not below it
      }
    DualPixelPlane a = MakeOwnPlane(kWidth, kHeight, 0, 0);
    const PlaneView<uint8_t> mask = MakeMaskPlane(a);
    const PlaneView<const int16_t> in(raw.data(), kWidth, kHeight, kStride);
    ASSERT_EQ(ApplyBayerOffset(nullptr, {{in, a.data, mask, kLevel}}, 0, 0, black, false), Status::kOk);
    const uint16_t rows[] = {5, 9, 11, 2};
    std::copy(std::begin(rows), std::end(rows), a.params.defectRows);
    a.params.defectRowCount = 4;
    RepairDefectRowsByCopy(a);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(MaskAt(mask, x, y), a.data.row(size_t(y))[x] < kLevel) << "x " << x << " y " << y << " " << avx2;
      EXPECT_EQ(mask.row(size_t(y))[MaskBytes(kWidth) - 1] >> (kWidth % 8), 0) << "bits past the width, row " << y;
    }
    EXPECT_EQ(a.data.row(11)[0], kLevel - 1) << "row 11 takes row 7 through row 9";
  }
  DisableAvx2ForTesting(false);
}

TEST(DualPixelShading, DefectRowOverABlackFullSumTakesTheMeanOfItsNeighbours) {
  TestPlane a(12, 9, 400), full(12, 9, 0);
  a.plane.shadingGain = AllocateBuffer<double>(24);
  std::fill_n(a.plane.shadingGain.get(), 24, 1.0);
  a.plane.params.defectRows[0] = 4;
  a.plane.params.defectRowCount = 1;
  std::fill_n(a.plane.data.row(4), 12, int16_t(0));
  a.plane.shadingGain[5] = 0;  // a zero gain leaves its pixel alone
  ReestimateDefectRows(a.plane, full.plane);
  // t = 400 / 2 = 200 everywhere; the mean 200 back at the plane's scale is 400.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(a.plane.data.row(4)[x], x == 5 ? 0 : 400) << "column " << x;
}

// The shading fit per phase: A takes a fixed share of the full sum in each phase. A share s fits a curve
// whose ends add to 2 s, so shares of 0.45 and 0.55 pass the symmetry test (within 1 +- 0.2) and a share
// of 0.3 fails it: one such phase, whichever it is, leaves the plane without an estimate, every gain at
// the neutral 2 x 0.5, and the others their 2 s.
TEST(DualPixelShading, OneAsymmetricPhaseLeavesThePlaneWithoutAGain) {
  constexpr int kWidth = 96, kHeight = 8;
  const struct {
    double share[4];
    bool valid;
  } cases[] = {
      {{0.45, 0.55, 0.5, 0.45}, true},
      {{0.3, 0.55, 0.5, 0.45}, false},
      {{0.45, 0.55, 0.5, 0.3}, false},
      {{0.45, 0.3, 0.3, 0.45}, false},
  };
  for (const auto& c : cases)
    for (const uint32_t threads : {1u, 3u, 8u}) {
      SetWorkerThreadCount(threads);
      std::unique_ptr<Derived> d = Derive(Shot(), {0, 0, kWidth, kHeight});
      DualPixelStage& stage = d->stage;
      stage.planeFull = MakeOwnPlane(kWidth, kHeight, 0, 0);
      stage.planeA = MakeOwnPlane(kWidth, kHeight, 0, 0);
      for (DualPixelPlane* p : {&stage.planeFull, &stage.planeA}) p->params.shadingLimit = 4000;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          stage.planeFull.data.row(size_t(y))[x] = 2000;
          stage.planeA.data.row(size_t(y))[x] = int16_t(2000 * c.share[BayerPhase(x, y)]);
        }
      uint32_t valid = 1;
      EstimateShading(stage, stage.planeA, &valid, false);
      EXPECT_EQ(stage.planeA.shadingOk, c.valid) << c.share[0] << " " << threads << " threads";
      EXPECT_EQ(valid, c.valid ? 1u : 0u);
      for (int r = 0; r < 2; ++r)
        for (int x = 0; x < kWidth; ++x) {
          const double want = c.valid ? 2 * c.share[BayerPhase(x, r)] : 1.0;
          EXPECT_NEAR(stage.planeA.GainRow(r)[x], want, 1e-3) << "x " << x << " row " << r << ", " << threads;
        }
    }
  SetWorkerThreadCount(0);
}

TEST(DualPixelShading, SolverHandlesPivotingAndAZeroPivot) {
  const std::vector<double> x = SolveLinearSystem({0, 2, 1, 1, 1, 0, 2, 0, 3}, {7, 3, 11}, 3);
  const double want[] = {1, 2, 3};  // the first pivot is 0 until the rows are swapped
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[size_t(i)], want[i], 1e-12);
  const std::vector<double> singular = SolveLinearSystem({0, 0, 0, 0}, {1, 2}, 2);
  for (double v : singular) EXPECT_TRUE(std::isfinite(v));
}

TEST(DualPixelShading, ClipFollowsTheFramePhase) {
  TestPlane odd(4, 2, 9000, 1);  // the first column is an odd column of the frame
  const uint16_t cmax[4] = {100, 200, 300, 400};
  std::copy(std::begin(cmax), std::end(cmax), odd.plane.params.cmax);
  ClipToWhite(odd.plane);
  EXPECT_EQ(odd.plane.data.row(0)[0], 100);
  EXPECT_EQ(odd.plane.data.row(0)[1], 200);
  EXPECT_EQ(odd.plane.data.row(1)[0], 300);
  EXPECT_EQ(odd.plane.data.row(1)[1], 400);
}

// A negative fitted gain lowers A's white limit below zero; below the 16-bit range the limit holds at
// -32768 rather than coming back as a bright positive value. 16383 x -3 = -49149 would wrap to 16387,
// divided by -3 to -5462, where the held limit gives trunc(-32768 / -3) = 10922. A limit above the range
// leaves the sample as it is; wrapped, 49149 would clip it to -16387.
TEST(DualPixelShading, RaisedLimitBelowTheSampleRangeHoldsAtTheLowestSample) {
  const int width = 8, height = 2;
  DualPixelStage stage;
  stage.planeA = MakeOwnPlane(width, height, 0, 0);
  stage.planeFull = MakeOwnPlane(width, height, 0, 0);
  DualPixelPlane& a = stage.planeA;
  std::fill_n(a.params.cmax, 4, uint16_t{16383});
  std::fill_n(stage.planeFull.params.cmax, 4, uint16_t{32767});
  for (int y = 0; y < height; ++y) {
    std::fill_n(a.data.row(size_t(y)), width, int16_t{1000});
    std::fill_n(stage.planeFull.data.row(size_t(y)), width, int16_t{3000});
  }
  a.shadingGain = AllocateBuffer<double>(2 * size_t(width));
  std::fill_n(a.shadingGain.get(), 2 * width, 1.0);
  a.shadingGain[2] = -3.0;          // limit -49149, below the range
  a.shadingGain[3] = -1.5;          // limit -24574, inside it
  a.shadingGain[width + 4] = -4.0;  // limit -65532 (would wrap to 4), on an odd row
  a.shadingGain[width + 5] = 3.0;   // limit 49149, above the range: clips nothing
  DualPixelResult result{};
  const DualPixelPlane b = CorrectAAndSubtract(stage, false, DualPixelPlaneParams{}, {}, &result);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int16_t want = y == 0 && x == 2   ? 10922
                           : y == 0 && x == 3 ? 16382  // trunc(-24574 / -1.5)
                           : y == 1 && x == 4 ? 8192   // -32768 / -4
                           : y == 1 && x == 5 ? 333    // trunc(1000 / 3)
                                              : 1000;
      EXPECT_EQ(a.data.row(size_t(y))[x], want) << "x " << x << " y " << y;
    }
  // B subtracts the held A: 3000 - -32768 wraps as B's 16-bit difference always does.
  EXPECT_EQ(b.data.row(0)[2], static_cast<int16_t>(3000 + 32768));
  EXPECT_EQ(b.data.row(0)[3], static_cast<int16_t>(3000 + 24574));
}

// B = full - A and the threshold mask against the per-pixel rule, on an odd width inside a wider buffer,
// for the four phase origins: each phase has its own level, and samples lie on both sides of every level.
TEST(DualPixelPlanes, SubtractionAndThresholdMaskFollowEachPixelsPhase) {
  const int height = 6;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-300, 1300);
  const uint16_t fullMax[4] = {1000, 1100, 900, 1200}, halfMax[4] = {500, 700, 400, 600};
  const int16_t thresholds[4] = {100, 400, 700, 1000};
  // The wider rows reach past the stretch of bytes that a mask row goes through on its way to bits.
  for (const auto& [width, stride] : {std::pair{37, 48}, std::pair{1037, 1040}})
    for (const bool avx2 : {true, false})
      for (const int phaseX : {0, 1})
        for (const int phaseY : {0, 1})
          for (const bool clip : {false, true}) {
            DisableAvx2ForTesting(!avx2);
            std::vector<int16_t> fullData(size_t(stride) * height), halfData(size_t(stride) * height);
            for (auto* v : {&fullData, &halfData})
              for (int16_t& s : *v) s = static_cast<int16_t>(sample(rng));
            fullData[0] = 32767;  // no clip: f - min(a, level) may wrap
            halfData[0] = -32768;
            std::vector<int16_t> into(size_t(stride) * height, int16_t{-7});
            DualPixelPlane full = MakePlane(PlaneView<int16_t>(fullData.data(), width, height, stride), phaseX, phaseY);
            DualPixelPlane half = MakePlane(PlaneView<int16_t>(halfData.data(), width, height, stride), phaseX, phaseY);
            std::copy(std::begin(fullMax), std::end(fullMax), full.params.cmax);
            std::copy(std::begin(halfMax), std::end(halfMax), half.params.cmax);
            DualPixelPlane b = SubtractedPlane(full, PlaneView<int16_t>(into.data(), width, height, stride));
            for (int y = 0; y < height; ++y) SubtractRow(full, half, clip, y, b.data.row(size_t(y)));
            const PlaneView<uint8_t> mask = BuildThresholdMask(half, thresholds);
            for (int y = 0; y < height; ++y)
              for (int x = 0; x < stride; ++x) {
                const size_t i = size_t(y) * stride + size_t(x);
                if (x >= width) {
                  EXPECT_EQ(into[i], -7) << "column " << x << " lies outside the plane";
                  continue;
                }
                const int c = BayerPhase(x + phaseX, y + phaseY);
                int32_t f = fullData[i];
                if (clip) f = std::min<int32_t>(f, fullMax[c]);
                const auto expected = static_cast<int16_t>(f - std::min<int32_t>(halfData[i], halfMax[c]));
                EXPECT_EQ(into[i], expected)
                    << "x " << x << " y " << y << " origin " << phaseX << phaseY << " clip " << clip;
                EXPECT_EQ(b.data.row(size_t(y))[x], expected);
                EXPECT_EQ(MaskAt(mask, x, y), halfData[i] < thresholds[c]) << "x " << x << " y " << y;
              }
          }
  DisableAvx2ForTesting(false);
}

// A's shading correction and the B it leaves, made a row at a time, against the rules one after the other
// per sample: A held to trunc(cmax x gain), B = full (held to its level when clipped) - min(A, cmax), A
// divided by its gain (trunc, saturated, left as it is where the gain is 0) and held to its level, B's mask
// 1 below the shading limit. Odd sizes, the four phase origins, samples and gains at the ends of the range.
TEST(DualPixelShading, CorrectionOfAAndTheSubtractionFollowEachSample) {
  const int width = 37, height = 7;
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> sample(-32768, 32767), level(-400, 9000);
  std::uniform_real_distribution<double> share(0.2, 2.5);
  const uint16_t fullMax[4] = {16383, 9000, 12000, 15000}, halfMax[4] = {7000, 5200, 8100, 6400};
  for (const bool avx2 : {true, false})
    for (const int phaseX : {0, 1})
      for (const int phaseY : {0, 1})
        for (const bool clip : {false, true})
          for (const uint16_t limit : {uint16_t{3000}, uint16_t(65376)}) {  // 65376: -160, no sample
            DisableAvx2ForTesting(!avx2);
            DualPixelStage stage;
            stage.planeA = MakeOwnPlane(width, height, phaseX, phaseY);
            stage.planeFull = MakeOwnPlane(width, height, phaseX, phaseY);
            DualPixelPlane& a = stage.planeA;
            std::copy(std::begin(fullMax), std::end(fullMax), stage.planeFull.params.cmax);
            std::copy(std::begin(halfMax), std::end(halfMax), a.params.cmax);
            std::vector<int16_t> inA, inFull;
            for (int y = 0; y < height; ++y)
              for (int x = 0; x < width; ++x) {
                // Column 1 puts B on the shading limit on even rows and just below it on odd ones.
                const bool onLimit = x == 1, extreme = (x + y) % 5 == 0;
                inA.push_back(static_cast<int16_t>(onLimit ? 0 : extreme ? sample(rng) : level(rng)));
                inFull.push_back(static_cast<int16_t>(onLimit   ? static_cast<int16_t>(limit) - y % 2
                                                      : extreme ? sample(rng)
                                                                : level(rng) * 2));
                a.data.row(size_t(y))[x] = inA.back();
                stage.planeFull.data.row(size_t(y))[x] = inFull.back();
              }
            a.shadingGain = AllocateBuffer<double>(2 * size_t(width));
            for (int i = 0; i < 2 * width; ++i) a.shadingGain[size_t(i)] = share(rng);
            // A gain of 0 leaves its samples undivided and the reported gain at 1000; without it the smallest
            // gain, 1 / 1024, gives quotients beyond the range and a reported gain of 1024000.
            const bool zeroGain = limit == 3000;
            a.shadingGain[3] = zeroGain ? 0.0 : 0.5;
            a.shadingGain[size_t(width) + 5] = 1.0 / 1024;
            DualPixelPlaneParams bParams{};
            bParams.shadingLimit = limit;
            DualPixelResult result{};
            result.shadingGain1000 = 1000;
            const DualPixelPlane b = CorrectAAndSubtract(stage, clip, bParams, {}, &result);
            EXPECT_EQ(result.shadingGain1000, zeroGain ? 1000u : 1024000u);
            for (int y = 0; y < height; ++y)
              for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                const int c = BayerPhase(x + phaseX, y + phaseY);
                const double g = a.shadingGain[size_t((y & 1) * width + x)];
                const int32_t clipped = std::min<int32_t>(inA[i], static_cast<int32_t>(std::trunc(halfMax[c] * g)));
                int32_t f = inFull[i];
                if (clip) f = std::min<int32_t>(f, fullMax[c]);
                const auto bValue = static_cast<int16_t>(f - std::min<int32_t>(clipped, halfMax[c]));
                int32_t divided = clipped;
                if (g != 0) divided = static_cast<int32_t>(std::clamp(std::trunc(clipped / g), -32768.0, 32767.0));
                const auto aValue = static_cast<int16_t>(std::min<int32_t>(divided, halfMax[c]));
                const std::string where = "x " + std::to_string(x) + " y " + std::to_string(y) + " origin " +
                                          std::to_string(phaseX) + std::to_string(phaseY) + " clip " +
                                          std::to_string(clip) + (avx2 ? "" : ", no AVX2");
                EXPECT_EQ(b.data.row(size_t(y))[x], bValue) << where;
                EXPECT_EQ(a.data.row(size_t(y))[x], aValue) << where;
                EXPECT_EQ(MaskAt(b.mask, x, y), bValue < static_cast<int16_t>(limit)) << where;
              }
          }
  DisableAvx2ForTesting(false);
}

// B's shading profiles, measured row by row while B is made, give the gain that profiles measured in a pass
// of their own over the finished B give, bit for bit: on an odd width of more than one stretch of mask bytes,
// with defect rows in B and in the full sum, samples on both sides of the limit, on 1, 3 and 8 threads.
TEST(DualPixelShading, ProfilesMeasuredWithTheSubtractionGiveTheSameGain) {
  constexpr int kWidth = 1037, kHeight = 23;
  std::uniform_int_distribution<int> noise(-40, 40), above(0, 9);
  for (const uint32_t threads : {1u, 3u, 8u}) {
    SetWorkerThreadCount(threads);
    std::vector<double> gains[2];
    bool valid[2];
    for (const bool together : {true, false}) {
      std::unique_ptr<Derived> d = Derive(Shot(), {0, 0, kWidth, kHeight});
      DualPixelStage& stage = d->stage;
      stage.planeFull = MakeOwnPlane(kWidth, kHeight, 1, 0);
      stage.planeA = MakeOwnPlane(kWidth, kHeight, 1, 0);
      stage.planeFull.params = d->full;
      stage.planeA.params = d->a;
      DualPixelPlaneParams bParams = d->b;
      for (DualPixelPlaneParams* p : {&stage.planeFull.params, &stage.planeA.params, &bParams}) p->shadingLimit = 4000;
      bParams.defectRows[0] = 6;
      bParams.defectRowCount = 1;
      stage.planeFull.params.defectRows[0] = 15;
      stage.planeFull.params.defectRowCount = 1;
      std::mt19937 samples(5);  // the same samples both ways
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const double share = 0.42 + 0.16 * x / (kWidth - 1);
          const int full = above(samples) == 0 ? 4500 : 3000 + noise(samples);
          stage.planeFull.data.row(size_t(y))[x] = int16_t(full);
          stage.planeA.data.row(size_t(y))[x] = int16_t(share * full + noise(samples));
        }
      const int16_t limits[4] = {4000, 4000, 4000, 4000};
      BuildThresholdMask(stage.planeFull, limits);
      stage.planeA.shadingGain = AllocateBuffer<double>(2 * size_t(kWidth));
      std::fill_n(stage.planeA.shadingGain.get(), 2 * kWidth, 1.0);
      DualPixelResult result{};
      ShadingProfiles profiles;
      stage.planeB = CorrectAAndSubtract(stage, false, bParams, {}, &result, together ? &profiles : nullptr);
      uint32_t shadingValid = 1;
      EstimateShading(stage, stage.planeB, &shadingValid, false, together ? &profiles : nullptr);
      gains[together].assign(stage.planeB.shadingGain.get(), stage.planeB.shadingGain.get() + 2 * kWidth);
      valid[together] = stage.planeB.shadingOk;
    }
    EXPECT_TRUE(valid[1]) << "the shot's shading can be estimated";
    EXPECT_EQ(valid[0], valid[1]);
    EXPECT_TRUE(gains[0] == gains[1]) << threads << " threads";
  }
  SetWorkerThreadCount(0);
}

// The black-level pass against the per-pixel rule: src + the offset of the pixel's phase, saturated to
// a signed 16-bit value (negative results 0 when clamped at zero). Widths around the run of eight and odd
// ones inside a wider buffer, the four phase origins, in place and into another buffer, samples at the
// ends of the range and offsets that overflow either way.
TEST(DualPixelPlanes, BlackLevelOffsetFollowsEachPixelsPhaseAndSaturates) {
  const int height = 3, stride = 48;
  const int32_t offsets[4] = {-65535, 300, -2048, 40000};
  std::mt19937 rng(83);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (const bool avx2 : {true, false})
    for (const int width : {1, 7, 8, 9, 16, 37})
      for (const int phaseX : {0, 1})
        for (const int phaseY : {0, 1})
          for (const bool clampAtZero : {false, true})
            for (const bool inPlace : {false, true}) {
              DisableAvx2ForTesting(!avx2);
              std::vector<int16_t> src(size_t(stride) * height);
              for (int16_t& s : src) s = static_cast<int16_t>(sample(rng));
              src[0] = -32768;
              src[1] = 32767;
              const std::vector<int16_t> original = src;
              std::vector<int16_t> other(src.size(), int16_t{-7});
              std::vector<int16_t>& dst = inPlace ? src : other;
              const PlaneView<int16_t> in(src.data(), width, height, stride), out(dst.data(), width, height, stride);
              ASSERT_EQ(ApplyBayerOffset(nullptr, {{in, out}}, phaseX, phaseY, offsets, clampAtZero), Status::kOk);
              for (int y = 0; y < height; ++y)
                for (int x = 0; x < stride; ++x) {
                  const size_t i = size_t(y) * stride + size_t(x);
                  int32_t want = inPlace ? original[i] : -7;
                  if (x < width) {
                    const int64_t v = int64_t{original[i]} + offsets[BayerPhase(x + phaseX, y + phaseY)];
                    want = static_cast<int32_t>(std::clamp<int64_t>(v, clampAtZero ? 0 : -32768, 32767));
                  }
                  EXPECT_EQ(dst[i], want) << "width " << width << " x " << x << " y " << y << " origin " << phaseX
                                          << phaseY << " clamp " << clampAtZero << " in place " << inPlace;
                }
            }
  DisableAvx2ForTesting(false);
}

TEST(DualPixelRender, DifferenceReduction) {
  const struct {
    uint32_t iso;
    int16_t a, b, full, want;
  } cases[] = {{100, 1000, 900, 1900, 1804},
               {100, 1000, 996, 1996, 1996},
               {500000, 1000, 900, 1900, 1900},
               {400, 3000, 1000, 4000, 2020}};
  for (const auto& c : cases) {
    TestPlane a(20, 20, c.a), b(20, 20, c.b), full(20, 20, c.full), out(20, 20, 0);
    DualPixelShotInfo shot = Shot();
    shot.iso = c.iso;
    shot.reductionWindow = {5, 5, 10, 10};
    ReduceHalfDifference(shot, full.plane.data, a.plane.data, b.plane.data, out.plane.data);
    EXPECT_EQ(out.plane.data.row(8)[8], c.want) << "ISO " << c.iso;
    EXPECT_EQ(out.plane.data.row(4)[8], c.full) << "the first margin row has ramp 0";
    EXPECT_EQ(out.plane.data.row(0)[0], c.full);
  }
  // A window reaching past the frame changes only what is inside.
  TestPlane a(20, 20, 1000), b(20, 20, 900), full(20, 20, 1900), out(20, 20, 0);
  DualPixelShotInfo shot = Shot();
  shot.iso = 100;
  shot.reductionWindow = {-40, 10, 100, 100};
  ReduceHalfDifference(shot, full.plane.data, a.plane.data, b.plane.data, out.plane.data);
  EXPECT_EQ(out.plane.data.row(19)[19], 1804);
  EXPECT_EQ(out.plane.data.row(0)[0], 1900);
}

// The maps that give the focus weight: contrast c and displacement d everywhere.
struct TestMaps {
  Plane<uint8_t> contrast, displacement;
  TestMaps(int width, int height, uint8_t c, uint8_t d)
      : contrast(Plane<uint8_t>::Create(size_t(width), size_t(height))),
        displacement(Plane<uint8_t>::Create(size_t(width), size_t(height))) {
    for (int y = 0; y < height; ++y) {
      std::fill_n(contrast.row(size_t(y)), width, c);
      std::fill_n(displacement.row(size_t(y)), width, d);
    }
  }
};

DualPixelStage RenderStage(int width, int height, TestPlane& a, TestPlane& b, const TestMaps* maps = nullptr) {
  DualPixelStage stage;
  stage.width = width;
  stage.height = height;
  stage.planeA = MakePlane(a.plane.data, 0, 0);
  stage.planeB = MakePlane(b.plane.data, 0, 0);
  if (maps != nullptr) {
    stage.contrastMap = maps->contrast.view();
    stage.displacementMap = maps->displacement.view();
  }
  stage.mapParams.displacementLpf = {2};
  stage.mapParams.displacementZerocross = 3;
  return stage;
}

constexpr int32_t kNoBlack[4] = {0, 0, 0, 0};

TEST(DualPixelRender, RefocusMovesBByAnEvenOffset) {
  const struct {
    double shift;
    int s;
  } cases[] = {{2.9, 2},
               {3.0, 4},
               {-1.0, -2},
               {0.9, 0},
               // Past the width every column takes the edge pair, however far; no shift at all for NaN.
               {4e51, 18},
               {-4e51, -18},
               {std::nan(""), 0}};
  for (const auto& c : cases) {
    TestPlane a(16, 2, 0), b(16, 2, 0), out(16, 2, 0);
    for (int x = 0; x < 16; ++x) b.plane.data.row(0)[x] = b.plane.data.row(1)[x] = int16_t(100 * x);
    const TestMaps noContrast(16, 2, 0, 0);  // weight 0
    DualPixelStage stage = RenderStage(16, 2, a, b, &noContrast);
    stage.refocusParams.shift = c.shift;
    EXPECT_EQ(RefocusPlanes(stage, {a.plane.data, b.plane.data, kNoBlack}, nullptr, out.plane.data), Status::kOk);
    for (int x = 0; x < 16; ++x) {
      int src = x - c.s;
      while (src < 0) src += 2;  // the nearest pair of the same colours
      while (src > 15) src -= 2;
      EXPECT_EQ(out.plane.data.row(0)[x], 100 * src) << "shift " << c.shift << ", column " << x;
    }
  }
  // Weight 1 (full contrast, displacement at the shift): A = 1.14 a - 0.14 b, B = 1.14 b - 0.14 a; weight -1
  // (displacement 0, twice the zero crossing from a shift of 2): g1 = 1.14 / 1.28, g2 = 0.14 / 1.28. B moves
  // two columns right, so column 2 of the sum holds A of the pair (a, b) put at columns 2 and 3, and B of
  // that pair put at columns 0 and 1. A mix past 16 bits is held there; the final image stops at 0.
  const struct {
    double weight;
    uint8_t displacement;
    double shift, zerocross;
    int16_t inA, inB, a, b;
  } crosstalk[] = {{1.0, 42, 42 / 127.0 * 6, 3, 1001, 203, 1112, 91},
                   {-1.0, 0, 2.0, 1, 1001, 203, 913, 290},
                   {1.0, 42, 42 / 127.0 * 6, 3, 30000, -2000, 32767, -6480}};
  for (const auto& c : crosstalk)
    for (const int pairAt : {2, 0}) {
      TestPlane a(4, 1, 0), b(4, 1, 0), out(4, 1, 0);
      for (int x = pairAt; x < pairAt + 2; ++x) a.plane.data.row(0)[x] = c.inA, b.plane.data.row(0)[x] = c.inB;
      const TestMaps maps(4, 1, 255, c.displacement);
      DualPixelStage stage = RenderStage(4, 1, a, b, &maps);
      stage.refocusParams.kcrosstalk = 0.14;
      stage.refocusParams.shift = c.shift;
      stage.mapParams.displacementZerocross = c.zerocross;
      EXPECT_EQ(RefocusPlanes(stage, {a.plane.data, b.plane.data, kNoBlack}, nullptr, out.plane.data), Status::kOk);
      EXPECT_EQ(out.plane.data.row(0)[2], std::max<int16_t>(pairAt == 2 ? c.a : c.b, 0))
          << "weight " << c.weight << ", pair at " << pairAt << ", halves " << c.inA << " " << c.inB;
    }
}

// The render's refocus through the entry, with no focus weight and no shift, so that each output sample is
// its two halves added: each half loses its own phase's black level as a signed 16-bit value held to
// -32768 .. 32767, the sum is 16-bit, and it takes the level back and stops at 0 only then.
TEST(DualPixelRender, RefocusTakesEachPhasesBlackLevelOffTheHalvesAndPutsItBackOnTheSum) {
  const int width = 37, height = 12;  // no seam to smooth: the frame is the rectangle, too small for one
  const uint16_t black[4] = {2000, 2048, 10000, 1990};
  DualPixelShotInfo info = Shot();
  std::copy(std::begin(black), std::end(black), info.blackLevel);
  info.refocusRequested = 1;
  info.refocusAmount = 0.0;
  info.refocusStrength = 8.0;
  const auto n = size_t(width) * height;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(0, 6000);
  std::vector<uint16_t> a(n), b(n);
  for (size_t i = 0; i < n; ++i) a[i] = uint16_t(sample(rng)), b[i] = uint16_t(sample(rng));
  // Row 1, column 1 is of phase 2 (level 10000): 40000 reads as -25536 and is held at -32768 as the level
  // comes off, 12000 gives 2000, and their sum below 0 stops at 0. Row 0: both halves below the level,
  // each negative, the sum stopping at 0 once the level is back; both halves at the level give it back.
  a[size_t(width) + 1] = 40000, b[size_t(width) + 1] = 12000;
  a[2] = 500, b[2] = 500;
  a[3] = 2000, b[3] = 2000;  // phase 0
  const struct {
    size_t at;
    uint16_t want;
  } worked[] = {{size_t(width) + 1, 0}, {2, 0}, {3, 2000}};
  std::vector<uint16_t> full(n, 0);
  const std::vector<uint8_t> contrast(n, 0), displacement(n, 0);
  for (const bool avx2 : {true, false})
    for (const uint32_t threads : {1u, 3u, 8u}) {
      DisableAvx2ForTesting(!avx2);
      SetWorkerThreadCount(threads);
      std::vector<uint16_t> out(n, 0x5a5a);
      const auto view = [&](const std::vector<uint16_t>& v) {
        return PlaneView<const uint16_t>(v.data(), size_t(width), size_t(height), width);
      };
      const auto map = [&](const std::vector<uint8_t>& v) {
        return PlaneView<const uint8_t>(v.data(), size_t(width), size_t(height), width);
      };
      const PlaneView<uint16_t> outPlane(out.data(), size_t(width), size_t(height), width);
      const RenderPlanes planes{view(full), view(a), view(b), map(contrast), map(displacement), outPlane};
      CXel4PartProgress progress(nullptr, 0, nullptr, 0);
      const DualPixelCall call{info, &progress, {width, height, {0, 0, width, height}}, ""};
      DualPixelResult result{};
      ASSERT_EQ(RunDualPixelB(call, planes, &result), Status::kOk);
      int differ = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t i = size_t(y) * width + size_t(x);
          const int32_t level = black[((x + 1) & 1) + 2 * (y & 1)];
          const auto off = [&](uint16_t v) { return std::clamp(int32_t(int16_t(v)) - level, -32768, 32767); };
          const auto sum = int16_t(off(a[i]) + off(b[i]));
          differ += out[i] != uint16_t(std::clamp(sum + level, 0, 32767)) ? 1 : 0;
        }
      EXPECT_EQ(differ, 0) << threads << " threads, AVX2 " << avx2;
      for (const auto& w : worked) EXPECT_EQ(out[w.at], w.want) << "sample " << w.at;
    }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
}

// A host that stops the rendering inside a stage gets 5, and the frame around the rectangle is still the
// full sum with the seams smoothed. The cancel comes a few rows into the stage after the black level is
// removed; on one thread those rows lie above the rectangle, so the rectangle keeps what the image held
// and the whole frame is known: the full sum around it, then the five-sample means of each seam.
TEST(DualPixelRender, AStopInsideTheStagesStillAssemblesTheFrame) {
  const int width = 64, height = 48;
  const Rect rect{9, 11, 40, 24};
  const uint16_t held = 1000;  // what the final image holds before the call, below every white level
  const auto n = size_t(width) * height;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(2048, 9000);
  std::vector<uint16_t> full(n), a(n), b(n);
  for (size_t i = 0; i < n; ++i)
    full[i] = uint16_t(sample(rng)), a[i] = uint16_t(sample(rng)), b[i] = uint16_t(sample(rng));
  const std::vector<uint8_t> maps(n, 0);

  // The frame worked sample by sample: the full sum outside the rectangle, then each seam smoothed in
  // place, row by row.
  std::vector<uint16_t> want(n, held);
  const auto at = [&](int x, int y) -> uint16_t& { return want[size_t(y) * width + size_t(x)]; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x < rect.x || x >= rect.x + rect.width || y < rect.y || y >= rect.y + rect.height)
        at(x, y) = full[size_t(y) * width + size_t(x)];
  for (const int first : {rect.y - 1, rect.y + rect.height - 1})
    for (int y = first; y < first + 3; ++y)
      for (int x = rect.x; x < rect.x + rect.width; ++x)
        at(x, y) = uint16_t((at(x, y - 4) + at(x, y - 2) + at(x, y) + at(x, y + 2) + at(x, y + 4)) / 5);
  for (const int first : {rect.x - 3, rect.x + rect.width - 3})
    for (int y = rect.y; y < rect.y + rect.height; ++y)
      for (int x = first; x < first + 7; ++x)
        at(x, y) = uint16_t((at(x - 4, y) + at(x - 2, y) + at(x, y) + at(x + 2, y) + at(x + 4, y)) / 5);

  struct Stop {
    int calls, cancelAt;
  };
  const auto cancelAt = [](int32_t, void* context, uint32_t* cancel) -> uint32_t {
    auto* stop = static_cast<Stop*>(context);
    if (++stop->calls == stop->cancelAt) *cancel = 1;
    return 0;
  };
  // Calls to the host: the start, a row each of the black level's removal, then the stage's rows.
  const struct {
    const char* road;
    bool refocus, weighting;
    int cancelAt;
  } roads[] = {{"plain", false, false, 1 + height + 3},
               {"refocus", true, false, 1 + height + 5},
               {"weighting", false, true, 1 + 2 * height + 3}};
  for (const auto& road : roads)
    for (const uint32_t threads : {1u, 8u}) {
      SetWorkerThreadCount(threads);
      DualPixelShotInfo info = Shot();
      info.refocusRequested = road.refocus ? 1 : 0;
      info.refocusStrength = 8.0;
      info.weightingRequested = road.weighting ? 1 : 0;
      info.weightingWindow = {20, 15, 20, 10};
      std::vector<uint16_t> out(n, held);
      const auto view = [&](const std::vector<uint16_t>& v) {
        return PlaneView<const uint16_t>(v.data(), size_t(width), size_t(height), width);
      };
      const PlaneView<const uint8_t> map(maps.data(), size_t(width), size_t(height), width);
      const RenderPlanes planes{view(full), view(a),
                                view(b),    map,
                                map,        PlaneView<uint16_t>(out.data(), size_t(width), size_t(height), width)};
      Stop stop{0, road.cancelAt};
      CXel4PartProgress progress(+cancelAt, 2, &stop, 0);
      const DualPixelCall call{info, &progress, {width, height, rect}, ""};
      DualPixelResult result{};
      result.shadingValid = 1;
      result.shadingGain1000 = 1000;
      EXPECT_EQ(RunDualPixelB(call, planes, &result), Status::kCancelled) << road.road;
      EXPECT_EQ(stop.calls, road.cancelAt) << road.road << ": the host is not asked again after its stop";
      // Beyond the seams the frame is the full sum whatever the bands reached; on one thread all of it is known.
      int differ = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const bool seamOrInside =
              x >= rect.x - 3 && x <= rect.x + rect.width + 3 && y >= rect.y - 1 && y <= rect.y + rect.height + 1;
          const size_t i = size_t(y) * width + size_t(x);
          if (threads == 1 || !seamOrInside) differ += out[i] != want[i] ? 1 : 0;
        }
      EXPECT_EQ(differ, 0) << road.road << ", " << threads << " threads";
    }
  SetWorkerThreadCount(0);
}

// The frame around the rectangle is the full sum, the rectangle untouched; a rectangle that reaches the
// origin or spans the frame in one direction still leaves a strip around it.
TEST(DualPixelRender, OnlyTheSamplesAroundTheRectangleTakeTheFullSum) {
  const int width = 13, height = 9;
  const Rect rects[] = {{0, 0, width, height},
                        {0, 0, width - 1, height},
                        {0, 0, width, height - 1},
                        {1, 0, width - 1, height},
                        {0, 1, width, height - 1}};
  std::vector<uint16_t> full(size_t(width) * height);
  for (size_t i = 0; i < full.size(); ++i) full[i] = uint16_t(100 + i);
  const PlaneView<const uint16_t> fullView(full.data(), size_t(width), size_t(height), width);
  for (const Rect& rect : rects) {
    const uint16_t held = 7;
    std::vector<uint16_t> out(full.size(), held);
    CopyOutsideRect(PlaneView<uint16_t>(out.data(), size_t(width), size_t(height), width), fullView, rect);
    int differ = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
        const size_t i = size_t(y) * width + size_t(x);
        differ += out[i] != (inside ? held : full[i]) ? 1 : 0;
      }
    EXPECT_EQ(differ, 0) << rect.x << "," << rect.y << " " << rect.width << " x " << rect.height;
  }
}

TEST(DualPixelRender, LeftRightWeighting) {
  const struct {
    double weight;
    uint32_t gain1000, valid;
    int16_t want;
  } cases[] = {{0.5, 1000, 1, 1200}, {1.0, 2500, 1, 1600}, {1.0, 1000, 1, 2000}, {1.0, 1000, 0, 1200}};
  for (const auto& c : cases) {
    TestPlane a(400, 300, 1000), b(400, 300, 200), out(400, 300, 0);
    DualPixelStage stage = RenderStage(400, 300, a, b);
    stage.weightingParams = {c.weight, {200, 150}, {300, 200}, {5, 5}, 0.5, 0.75};
    DualPixelResult result{};
    result.shadingGain1000 = c.gain1000;
    result.shadingValid = c.valid;
    BlendLeftRight(stage, nullptr, result, out.plane.data);
    EXPECT_NEAR(out.plane.data.row(150)[200], c.want, 1) << "weight " << c.weight << ", gain " << c.gain1000;
    EXPECT_EQ(out.plane.data.row(0)[0], 1200);  // far outside the window: the full sum
  }
}

// Analysis writes every sample of the images it hands back, inside the rectangle and around it: what the
// host's new images held before the call must not show. The rectangle's origin is odd in both directions
// and it lies well inside the frame.
TEST(DualPixelAnalysis, EverySampleOfTheOutputsIsWritten) {
  testing::ShotOptions options = testing::Sized(320, 200, 0.4, 0.6);
  options.shift = 2;
  options.noise = 3;
  const testing::Shot shot = testing::MakeShot(options);
  const Rect rect{21, 13, 256, 160};
  const auto w = size_t(shot.width), h = size_t(shot.height);
  DualPixelShotInfo info = Shot();
  struct Outputs {
    std::vector<uint16_t> a, b;
    std::vector<uint8_t> contrast, displacement;
    DualPixelResult result{};
  };
  auto analyse = [&](uint16_t fill16, uint8_t fill8) {
    Outputs o{std::vector<uint16_t>(w * h, fill16), std::vector<uint16_t>(w * h, fill16),
              std::vector<uint8_t>(w * h, fill8), std::vector<uint8_t>(w * h, fill8)};
    AnalysisPlanes planes;
    const auto stride = ptrdiff_t(w);
    planes.full = PlaneView<const uint16_t>(shot.full->Row<uint16_t>(1, 0), w, h, stride);
    planes.a = PlaneView<const uint16_t>(shot.a->Row<uint16_t>(1, 0), w, h, stride);
    planes.outA = PlaneView<uint16_t>(o.a.data(), w, h, stride);
    planes.outB = PlaneView<uint16_t>(o.b.data(), w, h, stride);
    planes.contrastOut = PlaneView<uint8_t>(o.contrast.data(), w, h, stride);
    planes.displacementOut = PlaneView<uint8_t>(o.displacement.data(), w, h, stride);
    CXel4PartProgress progress(nullptr, 0, nullptr, 0);
    const DualPixelCall call{info, &progress, {shot.width, shot.height, rect}, ""};
    EXPECT_EQ(RunDualPixelA(call, planes, &o.result), Status::kOk);
    return o;
  };
  const Outputs zero = analyse(0, 0);
  const Outputs pattern = analyse(0xa5a5, 0x5a);
  EXPECT_EQ(zero.a, pattern.a);
  EXPECT_EQ(zero.b, pattern.b);
  EXPECT_EQ(zero.contrast, pattern.contrast);
  EXPECT_EQ(zero.displacement, pattern.displacement);
  EXPECT_EQ(std::memcmp(&zero.result, &pattern.result, sizeof zero.result), 0);
  // Around the rectangle A and B are the host's A and the maps 0; inside, the maps are not empty.
  int outside = 0, contrasted = 0, displaced = 0;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      const bool inside =
          int(x) >= rect.x && int(x) < rect.x + rect.width && int(y) >= rect.y && int(y) < rect.y + rect.height;
      if (inside) {
        contrasted += pattern.contrast[i] != 0 ? 1 : 0;
        displaced += pattern.displacement[i] != 0 ? 1 : 0;
        continue;
      }
      const uint16_t a = shot.a->Row<uint16_t>(1, uint32_t(y))[x];
      outside += pattern.a[i] == a && pattern.b[i] == a && pattern.contrast[i] == 0 && pattern.displacement[i] == 0;
    }
  EXPECT_EQ(outside, int(w * h) - rect.width * rect.height);
  EXPECT_GT(contrasted, 0);
  EXPECT_GT(displaced, 0);
}

}  // namespace
}  // namespace xel::dualpixel
