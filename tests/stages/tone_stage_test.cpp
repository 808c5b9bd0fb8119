#include "stages/tone_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

#include "core/aligned_blocks.h"
#include "core/memory.h"
#include "core/row_bands.h"

namespace xel::stages {
namespace {

constexpr int32_t kBlack = 512;  // the offset the circuit adds around the stage

// A picture, its mosaic (black added) and the three guide levels the circuit would derive from it: box
// means of four times the level, at one eighth, one 16th and one 256th of the size, at least 8 x 8.
struct Scene {
  size_t width, height;
  std::function<int32_t(size_t, size_t)> level;  // above black
  Plane<uint16_t> mosaic, output;
  std::array<Plane<uint16_t>, 3> guides;
  ToneParamRecord params;

  Scene(size_t w, size_t h, std::function<int32_t(size_t, size_t)> f) : width(w), height(h), level(std::move(f)) {
    mosaic = Plane<uint16_t>::Create(w, h);
    output = Plane<uint16_t>::Zeroed(w, h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) mosaic.row(y)[x] = static_cast<uint16_t>(level(x, y) + kBlack);
    const size_t w1 = std::max<size_t>(w / 8, 8), h1 = std::max<size_t>(h / 8, 8);
    const size_t sizes[3][2] = {{w1, h1},
                                {std::max<size_t>((w1 + 1) / 2, 8), std::max<size_t>((h1 + 1) / 2, 8)},
                                {std::max<size_t>((w1 + 31) / 32, 8), std::max<size_t>((h1 + 31) / 32, 8)}};
    for (int i = 0; i < 3; ++i) {
      const size_t gw = sizes[i][0], gh = sizes[i][1];
      guides[i] = Plane<uint16_t>::Create(gw, gh);
      for (size_t gy = 0; gy < gh; ++gy)
        for (size_t gx = 0; gx < gw; ++gx) {
          const size_t x0 = gx * w / gw, x1 = std::max((gx + 1) * w / gw, x0 + 1);
          const size_t y0 = gy * h / gh, y1 = std::max((gy + 1) * h / gh, y0 + 1);
          int64_t sum = 0;
          for (size_t y = y0; y < y1; ++y)
            for (size_t x = x0; x < x1; ++x) sum += level(std::min(x, w - 1), std::min(y, h - 1));
          guides[i].row(gy)[gx] =
              static_cast<uint16_t>(std::min<int64_t>(4 * sum / int64_t((x1 - x0) * (y1 - y0)), 65535));
        }
    }
    RangeFilterRecord a{}, b{};
    BuildToneParams(CameraTraitsOfIndex(0).tone, &params, &a, &b);
    params.luma.blackOffset = kBlack;
  }

  ToneStageRequest Request() {
    ToneStageRequest r;
    r.params = &params;
    r.input = mosaic.view();
    r.output = output.view();
    r.region = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    r.upsampledWidth = static_cast<uint32_t>(width);
    r.upsampledHeight = static_cast<uint32_t>(height);
    for (int i = 0; i < 3; ++i) r.levels[i] = guides[i].view();
    return r;
  }
};

std::vector<uint16_t> Samples(const Plane<uint16_t>& p) {
  std::vector<uint16_t> v;
  for (size_t y = 0; y < p.height(); ++y) v.insert(v.end(), p.row(y), p.row(y) + p.width());
  return v;
}

int32_t Ramp(size_t x, size_t y) { return static_cast<int32_t>((x * 37 + y * 11) % 3000 + 50); }

TEST(ToneStage, ThePictureGainsByItsLevelAndTheBorderRowsKeepTheirOwn) {
  Scene scene(64, 48, [](size_t, size_t) { return 400; });
  ASSERT_EQ(RunMultiScaleToneStage(scene.Request()), Status::kOk);
  // The luminance of 400 above black is 0.96 x 400 = 384: the curves give a gain between 1 and 3 there,
  // applied to the sample less the offset.
  const int32_t centre = scene.output.row(24)[32];
  EXPECT_GT(centre, 400 + kBlack);
  EXPECT_LE(centre, 3 * 400 + kBlack);
  // The first row has luminance 0, where the full-resolution curve gives 988: a different gain.
  EXPECT_NE(scene.output.row(0)[32], centre);
}

TEST(ToneStage, ALocalGainDarkSurroundsRaiseAPatchMore) {
  // The same small grey patch (one sample of the first guide level) in a dark and in a bright surround.
  auto picture = [](size_t x, size_t y) {
    const bool patch = (x % 128 >= 60 && x % 128 < 68 && y >= 60 && y < 68);
    if (patch) return 600;
    return x < 128 ? 100 : 3500;
  };
  Scene scene(256, 128, picture);
  ASSERT_EQ(RunMultiScaleToneStage(scene.Request()), Status::kOk);
  EXPECT_GT(scene.output.row(64)[64], scene.output.row(64)[192] + 100);
}

TEST(ToneStage, TheResultDoesNotDependOnTheThreadCount) {
  std::vector<uint16_t> results[2];
  for (int i = 0; i < 2; ++i) {
    SetWorkerThreadCount(i == 0 ? 1 : 7);
    Scene scene(200, 90, Ramp);
    scene.params.secondCurveEnable = 1;
    scene.params.curve5 = scene.params.curve1;
    scene.params.curve5.offsets[0] = 500;
    ASSERT_EQ(RunMultiScaleToneStage(scene.Request()), Status::kOk);
    results[i] = Samples(scene.output);
  }
  SetWorkerThreadCount(0);
  EXPECT_EQ(results[0], results[1]);
}

TEST(ToneStage, ARegionBeyondThePictureIsClipped) {
  Scene clipped(80, 64, Ramp), exact(80, 64, Ramp);
  ToneStageRequest a = clipped.Request();
  a.region = {8, 4, 500, 500};
  ToneStageRequest b = exact.Request();
  b.region = {8, 4, 72, 60};
  ASSERT_EQ(RunMultiScaleToneStage(a), Status::kOk);
  ASSERT_EQ(RunMultiScaleToneStage(b), Status::kOk);
  EXPECT_EQ(Samples(clipped.output), Samples(exact.output));
}

TEST(ToneStage, AnInputOffsetTonesTheMosaicAsACopyWithTheOffsetAdded) {
  // The mosaic read with an offset added as it is read, against the same stage over a copy with the offset
  // added first: the output written last (the offset then taken off it) and after the merge, in a separate
  // plane and in the input's own; samples that the offset takes past 32767, which it holds there, and a
  // negative offset that takes sums below -32768, which wrap.
  // Mosaic samples near the top of the signed range and past it (65535 is -1 as a signed sample).
  static constexpr int32_t kSamples[] = {32767, 32500, 65535, 40000};
  const auto level = [](size_t x, size_t y) {
    const size_t k = (x * 37 + y * 11) % 9;
    return k < 4 ? kSamples[k] - kBlack : int32_t((x * y) % 9000);
  };
  for (const int32_t offset : {700, -40000})
    for (const bool writtenLast : {false, true})
      for (const bool inPlace : {false, true}) {
        Scene offsetRead(97, 45, level), copied(97, 45, level);
        for (size_t y = 0; y < copied.height; ++y)
          for (size_t x = 0; x < copied.width; ++x) {
            const int32_t sum = int32_t{static_cast<int16_t>(copied.mosaic.row(y)[x])} + offset;
            copied.mosaic.row(y)[x] = static_cast<uint16_t>(std::min(sum, 32767));
          }
        ToneStageRequest a = offsetRead.Request(), b = copied.Request();
        a.inputOffset = offset;
        a.outputWrittenLast = b.outputWrittenLast = writtenLast;
        if (inPlace) {
          a.output = offsetRead.mosaic.view();
          b.output = copied.mosaic.view();
        }
        ASSERT_EQ(RunMultiScaleToneStage(a), Status::kOk);
        ASSERT_EQ(RunMultiScaleToneStage(b), Status::kOk);
        const auto& got = inPlace ? offsetRead.mosaic : offsetRead.output;
        std::vector<uint16_t> expected = Samples(inPlace ? copied.mosaic : copied.output);
        if (writtenLast)
          for (uint16_t& v : expected) {
            const int32_t lowered = int32_t{static_cast<int16_t>(v)} - offset;
            v = static_cast<uint16_t>(std::min(lowered, 32767));  // held to 32767, kept as a 16-bit word
          }
        EXPECT_EQ(Samples(got), expected)
            << "offset " << offset << ", written last " << writtenLast << ", in place " << inPlace;
      }
  // The roads that read the luminance itself take no offset.
  for (const bool planesMode : {false, true}) {
    Scene scene(16, 16, Ramp);
    ToneStageRequest r = scene.Request();
    r.inputOffset = 1;
    r.lumaGiven = !planesMode;
    r.planesMode = planesMode;
    EXPECT_EQ(RunMultiScaleToneStage(r), Status::kInvalidArgument) << planesMode;
  }
}

TEST(ToneStage, LuminanceGivenSendsTheGainToExtraPlanesFourToSix) {
  Scene scene(64, 40, Ramp);
  std::array<Plane<uint16_t>, 6> extra;
  for (auto& p : extra) {
    p = Plane<uint16_t>::Create(64, 40);
    for (size_t y = 0; y < 40; ++y) std::fill(p.row(y), p.row(y) + 64, uint16_t{1000});
  }
  ToneStageRequest r = scene.Request();
  r.lumaGiven = true;
  for (int i = 0; i < 6; ++i) r.extra[i] = extra[i].view();
  r.extra[0] = {};  // an empty plane is skipped
  bool written = false;
  ASSERT_EQ(RunMultiScaleToneStage(r, &written), Status::kOk);
  EXPECT_TRUE(written);
  EXPECT_EQ(Samples(scene.output), Samples(scene.mosaic));
  for (int i = 1; i < 3; ++i) EXPECT_EQ(extra[i].row(20)[30], 1000) << i;
  for (int i = 3; i < 6; ++i) EXPECT_NE(extra[i].row(20)[30], 1000) << i;
}

TEST(ToneStage, PlanesModeLeavesTheOutputAlone) {
  Scene scene(64, 40, Ramp);
  std::array<Plane<uint16_t>, 4> extra;
  for (auto& p : extra) {
    p = Plane<uint16_t>::Create(70, 40);  // its own stride
    for (size_t y = 0; y < 40; ++y) std::fill(p.row(y), p.row(y) + 70, uint16_t{3000});
  }
  ToneStageRequest r = scene.Request();
  r.planesMode = true;
  for (int i = 0; i < 4; ++i) r.extra[i] = extra[i].view().crop(0, 0, 64, 40);
  bool written = true;
  ASSERT_EQ(RunMultiScaleToneStage(r, &written), Status::kOk);
  EXPECT_FALSE(written);
  EXPECT_EQ(Samples(scene.output), std::vector<uint16_t>(64 * 40, 0));
  for (auto& p : extra) {
    EXPECT_NE(p.row(20)[30], 3000);
    EXPECT_EQ(p.row(20)[66], 3000);  // beyond the row
  }
}

struct CancelAt {
  int call = 0;
  int at;
};
uint32_t CancelOnCall(int32_t, void* context, uint32_t* cancel) {
  auto* c = static_cast<CancelAt*>(context);
  if (++c->call == c->at) *cancel = 1;
  return 0;
}

TEST(ToneStage, ACancelGivesFiveAndLeavesTheOutputUnwrittenOnAnyThreadCount) {
  // Calls 2 and 30 fall in the luminance's steps along the rows, 80 down its columns, 140 in its sum, 200
  // in the curve's steps, 262 in the level-1 merge, 300 in the enlargement and 430 in the full-resolution
  // merge (of 520 calls in all).
  for (int threads : {1, 6}) {
    for (int at : {2, 30, 80, 140, 200, 262, 300, 430}) {
      SetWorkerThreadCount(static_cast<uint32_t>(threads));
      Scene scene(96, 64, Ramp);
      CancelAt cancel{0, at};
      ToneStageRequest r = scene.Request();
      r.progress = CancelOnCall;
      r.progressContext = &cancel;
      bool written = true;
      EXPECT_EQ(RunMultiScaleToneStage(r, &written), Status::kCancelled) << threads << " " << at;
      EXPECT_FALSE(written);
      EXPECT_EQ(Samples(scene.output), std::vector<uint16_t>(96 * 64, 0));
    }
  }
  SetWorkerThreadCount(0);
}

TEST(ToneStage, AnOutputWrittenLastTakesTheSameSamples) {
  // Each row toned over the gain plane as it is merged and the output written from it at the end, into a
  // separate plane and into the input's own memory, against the gain applied after the merge; odd sizes, one
  // wide enough for the rows to be toned in several stretches, the last of them short, a second curve, one
  // and several threads.
  struct Size {
    size_t width, height;
    bool secondCurve;
  };
  for (const Size size : {Size{101, 67, false}, Size{203, 157, true}, Size{2053, 19, true}}) {
    for (int threads : {1, 3}) {
      SetWorkerThreadCount(static_cast<uint32_t>(threads));
      Scene after(size.width, size.height, Ramp), separate(size.width, size.height, Ramp),
          inPlace(size.width, size.height, Ramp);
      for (Scene* s : {&after, &separate, &inPlace}) {
        s->params.secondCurveEnable = size.secondCurve ? 1 : 0;
        s->params.curve5 = s->params.curve1;
        s->params.curve5.offsets[0] = 500;
      }
      ASSERT_EQ(RunMultiScaleToneStage(after.Request()), Status::kOk);
      ToneStageRequest r = separate.Request();
      r.outputWrittenLast = true;
      ASSERT_EQ(RunMultiScaleToneStage(r), Status::kOk);
      r = inPlace.Request();
      r.outputWrittenLast = true;
      r.output = inPlace.mosaic.view();
      ASSERT_EQ(RunMultiScaleToneStage(r), Status::kOk);
      EXPECT_EQ(Samples(separate.output), Samples(after.output)) << size.width << " " << threads;
      EXPECT_EQ(Samples(inPlace.mosaic), Samples(after.output)) << size.width << " " << threads;
    }
  }
  SetWorkerThreadCount(0);
}

// What the host hears from a run and when it stops it: refuse is the call that answers no, by the cancel
// word or (with answer set) by a status of its own; 0 never refuses.
struct Refusal {
  int at = 0;
  uint32_t answer = 0;
  int call = 0;
  std::vector<int32_t> positions;
};
uint32_t HearAndRefuse(int32_t position, void* context, uint32_t* cancel) {
  auto* r = static_cast<Refusal*>(context);
  r->positions.push_back(position);
  if (++r->call != r->at) return 0;
  if (r->answer == 0) *cancel = 1;
  return r->answer;
}

TEST(ToneStage, AnOutputWrittenLastGivesTheHostTheSameCallsAndStatusAtEveryRefusal) {
  // The output written last against the gain after the merge: the same positions, the same number of calls
  // and the same status whichever call refuses, by the cancel word or by another answer, on one and several
  // threads; a refusal that stops the run leaves the output written last untouched.
  for (int threads : {1, 3}) {
    SetWorkerThreadCount(static_cast<uint32_t>(threads));
    Scene counting(21, 13, Ramp);
    Refusal whole;
    ToneStageRequest r = counting.Request();
    r.progress = HearAndRefuse;
    r.progressContext = &whole;
    ASSERT_EQ(RunMultiScaleToneStage(r), Status::kOk);
    for (int at = 1; at <= whole.call; ++at) {
      for (uint32_t answer : {0u, 7u}) {
        Status status[2];
        Refusal heard[2];
        for (int last = 0; last < 2; ++last) {
          Scene scene(21, 13, Ramp);
          heard[last] = {at, answer, 0, {}};
          ToneStageRequest q = scene.Request();
          q.outputWrittenLast = last != 0;
          q.progress = HearAndRefuse;
          q.progressContext = &heard[last];
          status[last] = RunMultiScaleToneStage(q);
          // A run that stops leaves an output written last as it was.
          if (last != 0 && !IsOk(status[last])) {
            EXPECT_EQ(Samples(scene.output), std::vector<uint16_t>(21 * 13, 0))
                << "call " << at << ", answer " << answer << ", " << threads << " threads";
          }
        }
        EXPECT_EQ(status[1], status[0]) << "call " << at << ", answer " << answer << ", " << threads << " threads";
        EXPECT_EQ(heard[1].positions, heard[0].positions)
            << "call " << at << ", answer " << answer << ", " << threads << " threads";
      }
    }
  }
  SetWorkerThreadCount(0);
}

TEST(ToneStage, AnOutputWrittenLastIsLeftAsItWasByACancelInTheMerge) {
  // In a plane of its own and in the input's memory, which the stage reads to the last merged row.
  for (const bool inPlace : {false, true}) {
    Scene scene(96, 64, Ramp);
    CancelAt cancel{0, 430};  // in the full-resolution merge (see the cancel test above)
    ToneStageRequest r = scene.Request();
    r.outputWrittenLast = true;
    if (inPlace) r.output = scene.mosaic.view();
    r.progress = CancelOnCall;
    r.progressContext = &cancel;
    const std::vector<uint16_t> before = Samples(inPlace ? scene.mosaic : scene.output);
    bool written = true;
    EXPECT_EQ(RunMultiScaleToneStage(r, &written), Status::kCancelled) << inPlace;
    EXPECT_FALSE(written) << inPlace;
    EXPECT_EQ(Samples(inPlace ? scene.mosaic : scene.output), before) << inPlace;
  }
}

TEST(ToneStage, ACancelDuringTheGainOfExtraPlanesIsReported) {
  // Count the calls of a whole run, then cancel at the last but one: inside the gain application.
  Scene counting(64, 40, Ramp);
  CancelAt count{0, -1};
  ToneStageRequest r = counting.Request();
  r.progress = CancelOnCall;
  r.progressContext = &count;
  Plane<uint16_t> plane = Plane<uint16_t>::Zeroed(64, 40);
  r.lumaGiven = true;
  r.extra[3] = plane.view();
  ASSERT_EQ(RunMultiScaleToneStage(r), Status::kOk);
  SetWorkerThreadCount(1);
  CancelAt late{0, count.call - 2};
  r.progressContext = &late;
  EXPECT_EQ(RunMultiScaleToneStage(r), Status::kCancelled);
  SetWorkerThreadCount(0);
}

struct PositionLog {
  std::vector<int32_t> positions;
};
uint32_t RecordPosition(int32_t position, void* context, uint32_t*) {
  static_cast<PositionLog*>(context)->positions.push_back(position);
  return 0;
}

// The positions the host sees from the stage's twelve parts (weight, steps a part counts) when part p is
// stepped steps[p] times by one, part 0 first pairSteps times by two: the start, after each step the running
// sum of the parts' shares rounded and held at 99 %, on the stage's scale of 0 to 5, and the end.
std::vector<int32_t> PositionsOfSteps(const std::array<std::array<int32_t, 2>, 12>& parts, int32_t pairSteps,
                                      const std::array<int32_t, 12>& steps) {
  double totalWeight = 0;
  for (const auto& part : parts) totalWeight += part[0];
  std::vector<int32_t> positions{0};
  double sum = 0;
  auto step = [&](int p, double units) {
    sum += (parts[p][0] / totalWeight) * (units * 100.0 / parts[p][1]);
    const double percent = std::min(std::trunc(sum + 0.5), 99.0);
    positions.push_back(static_cast<int32_t>(percent * 5.0 / 100.0));
  };
  for (int i = 0; i < pairSteps; ++i) step(0, 2.0);
  for (int p = 0; p < 12; ++p)
    for (int i = 0; i < steps[p]; ++i) step(p, 1.0);
  positions.push_back(5);
  return positions;
}

TEST(ToneStage, EveryRowOfEveryCurveAndOfBothEnlargementPassesIsAStep) {
  // Guide levels of 12 x 8, 8 x 8 and 8 x 8, level 1 enlarged to the picture's size. Each curve over a
  // plane steps its rows, the three merges theirs, the eight-times enlargement the rows of both its passes
  // and the gain its rows; the two smaller enlargements do not step. The mosaic's luminance steps by two
  // for each pair of rows along them (an odd last row makes a pair of its own), then once for each inner
  // row down the columns and once for each row of the weighted sum.
  constexpr int32_t W = 96, h1 = 8, h2 = 8, h3 = 8;
  struct Case {
    const char* name;
    int32_t height;
    bool lumaGiven, secondCurve;
    ToneRect region;
  };
  const Case cases[] = {
      {"mosaic", 64, false, false, {0, 0, W, 64}},
      {"mosaic, odd height", 63, false, false, {0, 0, W, 63}},
      {"mosaic, two curves", 64, false, true, {0, 0, W, 64}},
      {"mosaic, inner region", 64, false, false, {8, 4, 72, 50}},
      {"luminance given, two curves", 64, true, true, {0, 0, W, 64}},
  };
  for (int threads : {1, 3}) {
    SetWorkerThreadCount(static_cast<uint32_t>(threads));
    for (const Case& c : cases) {
      const int32_t H = c.height;
      // The twelve parts' weights and the steps that complete each.
      const std::array<int32_t, 12> weights = {20, 5, 1, 1, 1, 1, 1, 1, 1, 20, 400, 20};
      const std::array<int32_t, 12> partSteps = {H, H, h1, h2, h3, h2, h2, h1, h1, H, H, H};
      std::array<std::array<int32_t, 2>, 12> parts;
      for (size_t i = 0; i < 12; ++i) parts[i] = {weights[i], partSteps[i]};
      Scene scene(W, static_cast<size_t>(H), Ramp);
      if (c.secondCurve) {
        scene.params.secondCurveEnable = 1;
        scene.params.curve5 = scene.params.curve1;
      }
      Plane<uint16_t> extra = Plane<uint16_t>::Zeroed(W, static_cast<size_t>(H));
      PositionLog log;
      ToneStageRequest r = scene.Request();
      r.region = c.region;
      r.lumaGiven = c.lumaGiven;
      if (c.lumaGiven) r.extra[3] = extra.view();
      r.progress = RecordPosition;
      r.progressContext = &log;
      ASSERT_EQ(RunMultiScaleToneStage(r), Status::kOk) << c.name;
      const int32_t curves = c.secondCurve ? 2 : 1;
      const int32_t pairs = c.lumaGiven ? 0 : (H + 1) / 2;
      const std::array<int32_t, 12> steps = {
          c.lumaGiven ? 0 : (H - 2) + H, curves * H, h1, h2, h3, 0, h2, 0, h1, 2 * H, H, H};
      EXPECT_EQ(log.positions, PositionsOfSteps(parts, pairs, steps)) << c.name << ", " << threads << " threads";
    }
  }
  SetWorkerThreadCount(0);
}

TEST(ToneStage, AFirstWorkPlaneAboveTheBlockLimitFailsBeforeAnyReport) {
  Scene scene(64, 40, Ramp);
  PositionLog log;
  ToneStageRequest r = scene.Request();
  r.progress = RecordPosition;
  r.progressContext = &log;
  LimitAlignedBlocksForTesting(64 * 40 * 2 - 1);
  EXPECT_THROW((void)RunMultiScaleToneStage(r), std::bad_alloc);
  LimitAlignedBlocksForTesting(0);
  EXPECT_TRUE(log.positions.empty());
  EXPECT_EQ(Samples(scene.output), std::vector<uint16_t>(64 * 40, 0));
}

TEST(ToneStage, AnEnlargedLevelOfMoreSamplesThanMemoryHoldsIsAMemoryFailure) {
  // The enlarged size comes from the host: sizes past 2^31 are sizes, not negative numbers.
  const std::array<std::array<uint32_t, 2>, 3> sizes = {
      {{0xffffffffu, 0xffffffffu}, {0xffffffffu, 0xf0000000u}, {0x80000000u, 40}}};
  for (const auto& size : sizes) {
    Scene scene(64, 40, Ramp);
    ToneStageRequest r = scene.Request();
    r.upsampledWidth = size[0];
    r.upsampledHeight = size[1];
    EXPECT_THROW((void)RunMultiScaleToneStage(r), std::bad_alloc) << size[0] << " x " << size[1];
    EXPECT_EQ(Samples(scene.output), std::vector<uint16_t>(64 * 40, 0));
  }
}

TEST(ToneStage, AFailedAllocationLeavesTheOutputUntouched) {
  for (long n = 1;; ++n) {
    Scene scene(64, 40, Ramp);
    FailNthAllocation(n);
    bool threw = false;
    try {
      (void)RunMultiScaleToneStage(scene.Request());
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    FailNthAllocation(0);
    if (!threw) break;
    EXPECT_EQ(Samples(scene.output), std::vector<uint16_t>(64 * 40, 0)) << n;
    ASSERT_LT(n, 200);
  }
}

}  // namespace
}  // namespace xel::stages
