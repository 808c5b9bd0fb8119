// The two renderers over whole pictures: the neutral chain, the recombination, the integer kernel, the
// high-dynamic-range road and what each refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/pq.h"
#include "core/row_bands.h"
#include "neutral_render.h"
#include "platform/platform.h"
#include "render/hdr_output.h"
#include "render/render.h"
#include "render/rgb_kernel.h"

namespace xel::render {
namespace {

using reference::ColourPicture;
using reference::NeutralRender;
using reference::Picture;
using reference::PqTables;

int MaxDeviation(const std::vector<uint16_t>& got, const std::vector<uint16_t>& halfScale, int factor) {
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - factor * halfScale[i]));
  return worst;
}

TEST(Render, NeutralContextReturnsTwiceTheInputInColour) {
  NeutralRender n(ColourPicture(37, 23));
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  // Entry 2 recombines the picture with its own luminance: twice the input, no difference. Its 12-bit
  // coefficients are off BT.601 by up to 2.5e-4, some 20 codes at the top of the scale.
  EXPECT_LE(MaxDeviation(n.mid0, n.in.r, 2), 32);
  EXPECT_LE(MaxDeviation(n.mid1, n.in.g, 2), 32);
  EXPECT_LE(MaxDeviation(n.mid2, n.in.b, 2), 32);
  EXPECT_TRUE(std::all_of(n.diff.begin(), n.diff.end(), [](int16_t d) { return d == 0; }));

  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  EXPECT_LE(MaxDeviation(n.out0, n.in.r, 2), 48);
  EXPECT_LE(MaxDeviation(n.out1, n.in.g, 2), 48);
  EXPECT_LE(MaxDeviation(n.out2, n.in.b, 2), 48);
  // Colour, not grey: the picture's channels differ by thousands of codes.
  EXPECT_GT(std::abs(n.out0[5] - n.out1[5]), 1000);
}

// The picture is large enough for both entries to start threads of their own on seven.
TEST(Render, BandsDoNotChangeTheResult) {
  NeutralRender one(ColourPicture(333, 251)), many(ColourPicture(333, 251));
  SetWorkerThreadCount(1);
  ASSERT_EQ(RenderRowsYcc(&one.ctx, one.size()), Status::kOk);
  ASSERT_EQ(RenderRowsRgb(&one.ctx, one.size()), Status::kOk);
  SetWorkerThreadCount(7);
  const long before = platform::CountThreadStarts();
  ASSERT_EQ(RenderRowsYcc(&many.ctx, many.size()), Status::kOk);
  const long afterYcc = platform::CountThreadStarts();
  ASSERT_EQ(RenderRowsRgb(&many.ctx, many.size()), Status::kOk);
  const long afterRgb = platform::CountThreadStarts();
  SetWorkerThreadCount(0);
  EXPECT_GT(afterYcc, before);
  EXPECT_GT(afterRgb, afterYcc);
  EXPECT_EQ(one.out0, many.out0);
  EXPECT_EQ(one.out1, many.out1);
  EXPECT_EQ(one.out2, many.out2);
  EXPECT_EQ(one.mid0, many.mid0);
  EXPECT_EQ(one.mid1, many.mid1);
  EXPECT_EQ(one.mid2, many.mid2);
  EXPECT_EQ(one.diff, many.diff);
}

// A call's runs: every thread the host allows for a whole picture, none beyond the calling thread for a few
// pixels, and runs that shrink down to single rows, so that no thread is left waiting on a long last run.
TEST(RenderRuns, ThreadsAndRunsFollowTheCallsSize) {
  const RenderContext ctx{};
  const RenderParams params{};
  SetWorkerThreadCount(8);
  struct Case {
    int width, height, startPixels;
    int threads;  // 0: more than one, fewer than eight
  };
  for (const Case c :
       {Case{6000, 4000, 800, 8}, Case{6000, 4000, 10000, 8}, Case{6000, 64, 1600, 8}, Case{6000, 64, 10000, 8},
        Case{333, 251, 1600, 8}, Case{6000, 4, 1600, 0}, Case{6000, 4, 10000, 0}, Case{64, 48, 800, 0},
        Case{64, 48, 1600, 1}, Case{1, 1, 800, 1}, Case{1, 400000, 10000, 8}, Case{70000, 1, 800, 8}}) {
    const CallRuns runs = RunsOf(RenderBand{ctx, params, {}, c.width, c.height}, c.startPixels);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.startPixels));
    EXPECT_EQ(runs.first, 0);
    EXPECT_EQ(runs.end, c.height);
    if (c.threads == 0) {
      EXPECT_GT(runs.threads, 1);
      EXPECT_LT(runs.threads, 8);
    } else {
      EXPECT_EQ(runs.threads, c.threads);
    }
    EXPECT_EQ(runs.run, 1);
    EXPECT_TRUE(runs.shrinking);
  }
  SetWorkerThreadCount(3);
  EXPECT_EQ(RunsOf(RenderBand{ctx, params, {}, 6000, 4000}, 800).threads, 3);
  SetWorkerThreadCount(0);
}

// The luminance of the picture raised by 3000 in its left half: a bright band to recombine.
void BrightenLeftHalf(NeutralRender& n) {
  for (int y = 0; y < n.in.height; ++y)
    for (int x = 0; x < n.in.width / 2; ++x) n.luma[y * n.in.width + x] += 3000;
}

TEST(Recombine, NewLuminanceKeepsTheColourDifferences) {
  NeutralRender n(ColourPicture(16, 4));
  BrightenLeftHalf(n);
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  for (int i : {0, 5, 16, 21}) {  // brightened pixels
    // Each channel rises by about twice 3000 (4096-scale coefficients lose a few codes) ...
    EXPECT_NEAR(n.mid0[i] - 2 * n.in.r[i], 6000, 12) << i;
    EXPECT_NEAR(n.mid1[i] - 2 * n.in.g[i], 6000, 12) << i;
    EXPECT_NEAR(n.mid2[i] - 2 * n.in.b[i], 6000, 12) << i;
  }
  EXPECT_NEAR(n.mid0[12] - 2 * n.in.r[12], 0, 8);  // the right half is left as it was
}

TEST(Recombine, AllThreeWeightsKeepTheOldRgbAndWriteTheDifference) {
  NeutralRender n(ColourPicture(16, 4));
  BrightenLeftHalf(n);
  n.params.diffWeight[0] = n.params.diffWeight[1] = n.params.diffWeight[2] = 1;
  n.params.diffDivisor = 1000;
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  for (int i = 0; i < 16 * 4; ++i) {
    EXPECT_EQ(n.mid0[i], 2 * n.in.r[i]);  // the old values on the working scale, exactly
    EXPECT_EQ(n.mid2[i], 2 * n.in.b[i]);
  }
  // Each moved by about 3000 after halving: 3 x 3000^2 / 1000.
  EXPECT_NEAR(n.diff[0], 16383, 0);  // limited
  n.params.diffDivisor = 10000;
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  EXPECT_NEAR(n.diff[0], 3 * 3000 * 3000 / 10000, 30);
  EXPECT_NEAR(n.diff[12], 0, 1);

  // A null difference plane is not written; the rest still is.
  n.ctx.diffPlane = nullptr;
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
}

TEST(Recombine, WithoutParametersNothingIsTouched) {
  NeutralRender n(ColourPicture(8, 8));
  n.ctx.params = nullptr;
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  EXPECT_TRUE(std::all_of(n.mid0.begin(), n.mid0.end(), [](uint16_t v) { return v == 0xBEEF; }));
  EXPECT_TRUE(std::all_of(n.diff.begin(), n.diff.end(), [](int16_t v) { return v == 0x5A5A; }));
}

TEST(Recombine, IntegerKernelScalesByShift) {
  NeutralRender n(ColourPicture(8, 2));
  n.ctx.fixedPointKernel = 1;
  n.ctx.scaleNum = 512;  // one half
  n.ctx.outLimit = 20000;
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(n.mid1[i], std::min(n.in.g[i], uint16_t{20000}), 4) << i;
  EXPECT_EQ(n.diff[0], 0x5A5A);  // the integer kernel writes no difference
}

// The integer kernel: luminance and two signed colour differences. Its chroma curve is a gain, 512 = 1.
TEST(RenderFixed, FlatColourGivesItsLuminanceAndSignedDifferences) {
  Picture flat(9, 5);
  std::fill(flat.r.begin(), flat.r.end(), 20000);
  std::fill(flat.g.begin(), flat.g.end(), 12000);
  std::fill(flat.b.begin(), flat.b.end(), 8000);
  NeutralRender n(flat);
  std::fill(n.chromaCurve.begin(), n.chromaCurve.end(), 512);
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  n.ctx.fixedPointKernel = 1;
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  // BT.601 of (40000, 24000, 16000).
  for (int i : {0, 22, 44}) {
    EXPECT_NEAR(n.out0[i], 27872, 16) << i;
    EXPECT_NEAR(static_cast<int16_t>(n.out1[i]), -6700, 16) << i;
    EXPECT_NEAR(static_cast<int16_t>(n.out2[i]), 8650, 16) << i;
  }
}

// The integer kernel's ratio over 1024 is a shift: a negative product rounds down, to -1 here, where a
// division truncates it to 0. The red working value -1 or 0 shows in the colour differences, which the
// context's weights make a thousand codes wide.
TEST(RenderFixed, ScaleShiftRoundsNegativeProductsDown) {
  Picture red(5, 3);
  std::fill(red.r.begin(), red.r.end(), 100);  // 200 on the working scale; green and blue 0
  NeutralRender n(red);
  n.ctx.fixedPointKernel = 1;
  n.ctx.kC1r = n.ctx.kC2r = 1024 * 1000;
  auto render = [&](int32_t num, int32_t den) {
    n.ctx.scaleNum = num, n.ctx.scaleDen = den;
    EXPECT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
    return std::array{n.out0, n.out1, n.out2};
  };
  const auto shifted = render(-1, 1024);    // -200 >> 10 = -1
  const auto divided = render(-1, 200);     // -200 / 200 = -1
  const auto truncated = render(-1, 1000);  // -200 / 1000 = 0
  EXPECT_EQ(shifted, divided);
  EXPECT_NE(shifted, truncated);
}

// The input scale mode belongs to the full kernel: the integer one neither takes the multipliers over
// 1024 in its place nor lets it displace the channels' own divisors, which it then needs. The full
// kernel's outputs show the mode at work on the same words.
TEST(RenderFixed, TakesNoInputScaleMode) {
  NeutralRender n(ColourPicture(9, 4));
  n.ctx.mulR = 1300, n.ctx.divR = 1100, n.ctx.mulG = 700, n.ctx.divG = 650, n.ctx.mulB = 1500, n.ctx.divB = 1000;
  auto render = [&](int fixedPoint, int channelScale, int inputScaleMode) {
    n.ctx.fixedPointKernel = fixedPoint;
    n.ctx.channelScaleEnable = channelScale, n.ctx.inputScaleMode = inputScaleMode;
    EXPECT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
    return std::array{n.out0, n.out1, n.out2};
  };
  for (const int channelScale : {0, 1}) {
    EXPECT_EQ(render(1, channelScale, 1), render(1, channelScale, 0)) << channelScale;
    EXPECT_NE(render(0, channelScale, 1), render(0, channelScale, 0)) << channelScale;
  }
  n.ctx.fixedPointKernel = 1, n.ctx.channelScaleEnable = 1, n.ctx.inputScaleMode = 1, n.ctx.divG = 0;
  EXPECT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kInvalidArgument);
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kInvalidArgument);
}

TEST(RenderFixed, DetailOvershootsAtAStepInTheMiddlePlane) {
  Picture flat(12, 6);
  std::fill(flat.r.begin(), flat.r.end(), 10000);
  std::fill(flat.g.begin(), flat.g.end(), 10000);
  std::fill(flat.b.begin(), flat.b.end(), 10000);
  NeutralRender n(flat);
  n.ctx.fixedPointKernel = 1;
  // A vertical step in every intermediate plane between columns 5 and 6.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint16_t v = x < 6 ? 16000 : 32000;
      n.mid0[y * 12 + x] = n.mid1[y * 12 + x] = n.mid2[y * 12 + x] = v;
    }
  auto render = [&](int amount) {
    n.params.detailAmount = amount;
    n.params.detailGainScale = 32;
    for (XelDetailCurve* c : {&n.params.detailCurvePos, &n.params.detailCurveNeg}) {
      *c = XelDetailCurve{};
      c->start1 = c->start2 = c->start3 = 1023;
      c->knee1 = c->knee2 = 1024;
    }
    EXPECT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
    return n.out0;
  };
  const std::vector<uint16_t> plain = render(0);
  const std::vector<uint16_t> sharp = render(64);
  const int row = 2 * 12;
  EXPECT_EQ(sharp[row + 0], plain[row + 0]);  // flat: no detail
  EXPECT_EQ(sharp[row + 11], plain[row + 11]);
  EXPECT_LT(sharp[row + 5], plain[row + 5]);  // dark side of the step undershoots
  EXPECT_GT(sharp[row + 6], plain[row + 6]);  // bright side overshoots
  EXPECT_GT(plain[row + 11], plain[row + 0]);
}

// Ct and Cp (10-bit) of a 16-bit code triple read as perceptual-quantiser RGB.
std::pair<double, double> CtCpOf(double r, double g, double b) {
  auto lin = [](double code) { return PqToLuminance(static_cast<int32_t>(code)); };
  const double R = lin(r), G = lin(g), B = lin(b);
  auto pq = [](double nits) {
    const double y = std::pow(nits / 10000.0, 0.1593017578125);
    return 1023.0 * std::pow((0.8359375 + 18.8515625 * y) / (1 + 18.6875 * y), 78.84375);
  };
  const double l = pq((1688 * R + 2146 * G + 262 * B) / 4096), m = pq((683 * R + 2951 * G + 462 * B) / 4096),
               s = pq((99 * R + 309 * G + 3688 * B) / 4096);
  return {(6610 * l - 13613 * m + 7003 * s) / 4096, (17933 * l - 17390 * m - 543 * s) / 4096};
}

TEST(RenderHdr, GreysReturnAndColoursLoseAFifthOfTheirChroma) {
  Picture p(4, 1);
  const uint16_t codes[4][3] = {
      {15000, 15000, 15000}, {22000, 22000, 22000}, {20000, 15000, 12000}, {14000, 16000, 21000}};
  for (int i = 0; i < 4; ++i) p.r[i] = codes[i][0], p.g[i] = codes[i][1], p.b[i] = codes[i][2];
  NeutralRender n(p);
  const PqTables tables;
  tables.UseIn(n.ctx, n.params);
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(n.out0[i], 2 * codes[i][0], 60) << i;
    EXPECT_NEAR(n.out1[i], 2 * codes[i][1], 60) << i;
    EXPECT_NEAR(n.out2[i], 2 * codes[i][2], 60) << i;
  }
  for (int i = 2; i < 4; ++i) {
    const auto [ctIn, cpIn] = CtCpOf(2 * codes[i][0], 2 * codes[i][1], 2 * codes[i][2]);
    const auto [ctOut, cpOut] = CtCpOf(n.out0[i], n.out1[i], n.out2[i]);
    EXPECT_NEAR(ctOut / ctIn, 1 / 1.3, 0.03) << i;
    EXPECT_NEAR(cpOut / cpIn, 1 / 1.3, 0.03) << i;
  }
}

// The luminance of every perceptual-quantiser code, against the transfer function written out afresh, and
// the same table for two threads that ask for it at once.
TEST(RenderHdr, LuminanceTableHoldsEveryCode) {
  const double* seen[2] = {};
  std::thread other([&] { seen[1] = PqLuminanceTable(); });
  seen[0] = PqLuminanceTable();
  other.join();
  ASSERT_EQ(seen[0], seen[1]);
  const PqTables tables;
  for (int code = 0; code < 65536; ++code)
    ASSERT_NEAR(seen[0][code], tables.decode[code], 1e-12 * tables.decode[code]) << code;
}

TEST(RenderHdr, LevelsAndLuminanceRelativeToAPeak) {
  Picture p(2, 1);
  p.r = p.g = p.b = {10000, 20000};
  NeutralRender n(p);
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  n.params.blackLevel = 1000;
  n.params.whiteLevel = 9000;
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  const double expected = 40000 * 8000 / 16383.0 + 1000 / 16383.0 * 65535.0;
  EXPECT_NEAR(n.out1[1], expected, 8);

  n.params.pqOutput = 1;
  n.params.peakLuminance = 1000.0;
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  EXPECT_NEAR(n.out1[1], std::min(PqToLuminance(static_cast<int>(expected)) / 1000.0 * 65536.0, 65535.0), 80);
}

// Luminance and chroma (Cb, Cr magnitude) of the output over those of twice the input, pixel by pixel.
struct Ratios {
  double luma = 0, chromaLow = 1e9, chromaHigh = 0;
};
Ratios ColourRatios(const NeutralRender& n) {
  Ratios r;
  double lumaIn = 0, lumaOut = 0;
  for (size_t i = 0; i < n.out0.size(); ++i) {
    auto ycc = [](double R, double G, double B) {
      return std::array<double, 3>{0.299 * R + 0.587 * G + 0.114 * B, -0.168736 * R - 0.331264 * G + 0.5 * B,
                                   0.5 * R - 0.418688 * G - 0.081312 * B};
    };
    const auto in = ycc(2.0 * n.in.r[i], 2.0 * n.in.g[i], 2.0 * n.in.b[i]);
    const auto out = ycc(n.out0[i], n.out1[i], n.out2[i]);
    lumaIn += in[0], lumaOut += out[0];
    const double chromaIn = std::hypot(in[1], in[2]);
    if (chromaIn < 2000) continue;  // too grey to measure a ratio
    const double ratio = std::hypot(out[1], out[2]) / chromaIn;
    r.chromaLow = std::min(r.chromaLow, ratio), r.chromaHigh = std::max(r.chromaHigh, ratio);
  }
  r.luma = lumaOut / lumaIn;
  return r;
}

TEST(Render, EachChromaUnitSwitchedOnHalvesTheColourAndKeepsTheLuminance) {
  struct Case {
    const char* unit;
    void (*switchOn)(NeutralRender&);
  };
  const Case cases[] = {
      {"saturation table by green-blue",
       [](NeutralRender& n) {
         static const std::vector<uint16_t> half(1024, 512);
         n.ctx.satTableGb = half.data();
       }},
      {"chroma gains",
       [](NeutralRender& n) { n.ctx.gainC1Pos = n.ctx.gainC1Neg = n.ctx.gainC2Pos = n.ctx.gainC2Neg = 64; }},
      {"magnitude gain", [](NeutralRender& n) { std::fill(n.magTable.begin(), n.magTable.end(), 64); }},
      {"chroma curve as a common gain",
       [](NeutralRender& n) {
         n.ctx.chromaCurveMode = 1;
         std::fill(n.chromaCurve.begin(), n.chromaCurve.end(), 64);
       }},
      {"chroma scale gains",
       [](NeutralRender& n) {
         for (int q = 0; q < 4; ++q) n.params.chromaScale.gain1[q] = n.params.chromaScale.gain2[q] = 32;
       }},
      {"hue-sector gain",
       [](NeutralRender& n) {
         XelHueGainUnit& u = n.params.hueGain;
         u.bypass = 0;
         for (int s = 0; s < 6; ++s)
           u.curveKnot1[s] = u.curveKnot2[s] = u.curveKnot3[s] = 100000, u.curveOffset1[s] = 512;
       }},
  };
  for (const Case& c : cases) {
    NeutralRender n(ColourPicture(32, 16));
    ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
    c.switchOn(n);
    ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
    const Ratios r = ColourRatios(n);
    EXPECT_NEAR(r.luma, 1.0, 0.01) << c.unit;
    EXPECT_GT(r.chromaLow, 0.47) << c.unit;
    EXPECT_LT(r.chromaHigh, 0.53) << c.unit;
  }
}

TEST(Render, DefaultRecordRendersBlack) {
  NeutralRender n(ColourPicture(8, 4));
  const PqTables tables;
  XelRenderParams unused{};
  tables.UseIn(n.ctx, unused);
  n.ctx.params = nullptr;
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  for (const auto* plane : {&n.out0, &n.out1, &n.out2})
    EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [](uint16_t v) { return v == 0; }));
}

TEST(Render, TestPointsCutTheChainShort) {
  NeutralRender n(ColourPicture(6, 2));
  ASSERT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);
  // toneTableA of the second source alone: with an identity table the intermediate planes come back.
  n.params.testPoint = 0x2002;
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  EXPECT_EQ(n.out0, n.mid0);
  EXPECT_EQ(n.out2, n.mid2);
  // The colour differences of the first source, back through the first matrix: twice the input.
  n.params.testPoint = 0x1011;
  ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
  EXPECT_LE(MaxDeviation(n.out0, n.in.r, 2), 8);
  EXPECT_LE(MaxDeviation(n.out1, n.in.g, 2), 8);
}

TEST(Render, RefusesWhatTheRoadWouldRead) {
  struct Case {
    const char* what;
    void (*spoil)(NeutralRender&);
    Status rgb;
  };
  const Case cases[] = {
      {"tone table", [](NeutralRender& n) { n.ctx.toneTableB = nullptr; }, Status::kCancelled},
      {"scale denominator", [](NeutralRender& n) { n.ctx.scaleDen = 0; }, Status::kInvalidArgument},
      {"code limit of 0", [](NeutralRender& n) { n.ctx.codeLimit = 0; }, Status::kInvalidArgument},
      {"code limit at the bottom of its range", [](NeutralRender& n) { n.ctx.codeLimit = INT32_MIN; },
       Status::kInvalidArgument},
      {"code limit of 1", [](NeutralRender& n) { n.ctx.codeLimit = 1; }, Status::kOk},
      {"divisor in use",
       [](NeutralRender& n) {
         n.ctx.channelScaleEnable = 1;
         n.ctx.divG = 0;
       },
       Status::kInvalidArgument},
      {"divisor unused", [](NeutralRender& n) { n.ctx.divG = 0; }, Status::kOk},
      {"divisor displaced by the input multipliers",
       [](NeutralRender& n) { n.ctx.channelScaleEnable = 1, n.ctx.inputScaleMode = 1, n.ctx.divG = 0; }, Status::kOk},
      {"saturation table", [](NeutralRender& n) { n.ctx.satTableGb = nullptr; }, Status::kInvalidArgument},
      {"negative table that stands for the positive one",
       [](NeutralRender& n) { n.ctx.satTableNeg = nullptr, n.ctx.satTableMark = nullptr; }, Status::kOk},
      {"magnitude table", [](NeutralRender& n) { n.ctx.chromaMagGain = nullptr; }, Status::kInvalidArgument},
      {"magnitude table past the test point",
       [](NeutralRender& n) { n.ctx.chromaMagGain = nullptr, n.params.testPoint = 0x1002; }, Status::kOk},
      {"reduction table", [](NeutralRender& n) { n.ctx.lumaReduceEnable = 1, n.ctx.lumaReduceTab1 = nullptr; },
       Status::kInvalidArgument},
      {"intermediate plane", [](NeutralRender& n) { n.ctx.mid1 = nullptr; }, Status::kInvalidArgument},
      {"high-dynamic-range tables", [](NeutralRender& n) { n.params.linearOut2 = 0; }, Status::kInvalidArgument},
      {"high-dynamic-range tables past the test point",
       [](NeutralRender& n) { n.params.linearOut2 = 0, n.params.testPoint = 0x3002; }, Status::kOk},
      {"default record is not linear", [](NeutralRender& n) { n.ctx.params = nullptr; }, Status::kInvalidArgument},
      {"peak", [](NeutralRender& n) { n.params.pqOutput = 1; }, Status::kInvalidArgument},
      {"output plane", [](NeutralRender& n) { n.ctx.out2 = nullptr; }, Status::kInvalidArgument},
      {"stride of half a sample", [](NeutralRender& n) { n.ctx.inStride += 1; }, Status::kInvalidArgument},
      {"gain plane stride of half a sample",
       [](NeutralRender& n) { n.ctx.gainPlane = n.in.r.data(), n.ctx.gainStride = 2 * n.in.width + 3; },
       Status::kInvalidArgument},
  };
  for (const Case& c : cases) {
    for (int rows : {1, 16}) {
      NeutralRender n(ColourPicture(8, rows));
      c.spoil(n);
      EXPECT_EQ(RenderRowsRgb(&n.ctx, n.size()), c.rgb) << c.what << ", rows " << rows;
      if (c.rgb != Status::kOk) {
        EXPECT_TRUE(std::all_of(n.out0.begin(), n.out0.end(), [](uint16_t v) { return v == 0xBEEF; })) << c.what;
      }
    }
  }
  EXPECT_EQ(RenderRowsRgb(nullptr, 0), Status::kInvalidArgument);
  EXPECT_EQ(RenderRowsYcc(nullptr, 0), Status::kInvalidArgument);

  NeutralRender n(ColourPicture(8, 8));
  n.ctx.lumaStride = 15;
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kInvalidArgument);
  EXPECT_EQ(n.mid0[0], 0xBEEF);
  n.ctx.lumaStride = 16;
  // Each entry looks only at the strides of the planes it uses: the gain and added-luminance planes are
  // entry 1's, the luminance plane entry 2's.
  {
    NeutralRender shared(ColourPicture(8, 8));
    shared.ctx.gainPlane = shared.in.r.data(), shared.ctx.gainStride = 17;
    shared.ctx.lumaAddStride = 9;
    shared.ctx.lumaAddPlane = reinterpret_cast<const int16_t*>(shared.in.g.data());
    EXPECT_EQ(RenderRowsYcc(&shared.ctx, shared.size()), Status::kOk);
    EXPECT_NE(shared.mid0[0], 0xBEEF);
    shared.ctx.gainPlane = nullptr;
    EXPECT_EQ(RenderRowsRgb(&shared.ctx, shared.size()), Status::kInvalidArgument);
    shared.ctx.fixedPointKernel = 1;  // the integer kernel adds no luminance plane
    EXPECT_EQ(RenderRowsRgb(&shared.ctx, shared.size()), Status::kOk);
    EXPECT_NE(shared.out0[0], 0xBEEF);
    shared.ctx.fixedPointKernel = 0, shared.ctx.lumaAddPlane = nullptr;
    shared.ctx.lumaStride = 15;
    std::fill(shared.out0.begin(), shared.out0.end(), 0xBEEF);
    EXPECT_EQ(RenderRowsRgb(&shared.ctx, shared.size()), Status::kOk);
    EXPECT_NE(shared.out0[0], 0xBEEF);
  }
  n.ctx.inLuma = nullptr;
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kInvalidArgument);
  n.ctx.inLuma = n.luma.data();
  n.ctx.fixedPointKernel = 1;
  n.ctx.scaleDen = 0;
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kInvalidArgument);
  n.ctx.scaleDen = 1024;
  const int32_t limit = n.ctx.codeLimit;
  for (const int fixed : {0, 1}) {
    n.ctx.fixedPointKernel = fixed;
    n.ctx.codeLimit = INT32_MIN;
    EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kInvalidArgument) << fixed;
    EXPECT_EQ(n.mid0[0], 0xBEEF);
    n.ctx.codeLimit = limit;
  }
  n.ctx.fixedPointKernel = 1;
  n.ctx.scaleNum = 1024;
  n.ctx.divR = 0;  // not divided by without the channel scale
  EXPECT_EQ(RenderRowsYcc(&n.ctx, n.size()), Status::kOk);

  // The integer RGB kernel refuses a limit below 1 as the full one does, its planes left as they were.
  for (const int32_t codeLimit : {0, -1, INT32_MIN, 1}) {
    NeutralRender integer(ColourPicture(8, 4));
    integer.ctx.fixedPointKernel = 1;
    integer.ctx.codeLimit = codeLimit;
    const Status expected = codeLimit < 1 ? Status::kInvalidArgument : Status::kOk;
    EXPECT_EQ(RenderRowsRgb(&integer.ctx, integer.size()), expected) << codeLimit;
    const bool untouched =
        std::all_of(integer.out0.begin(), integer.out0.end(), [](uint16_t v) { return v == 0xBEEF; });
    EXPECT_EQ(untouched, codeLimit < 1) << codeLimit;
  }
}

}  // namespace
}  // namespace xel::render
