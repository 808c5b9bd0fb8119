// The parts of face relighting on small fixtures: the shared integer helpers, the template classes and
// weights, the pyramid sizes, the guided pass, the fit and warp, the resampling and the blend, the faces'
// merge, the light model at a grid point and the light placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "facerelighting/asf_main.h"
#include "facerelighting/face_plan.h"
#include "facerelighting/point_model.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"
#include "facerelighting/warp.h"
#include "literal.h"

namespace xel::facerelighting {
namespace {

TEST(FaceRelightMath, BlendSinesAndArccos) {
  EXPECT_EQ(BlendQ12(1024, 0, 3, 1), 768);
  EXPECT_EQ(BlendQ12(1024, 0, 0, 5), 0);
  EXPECT_EQ(BlendQ12(7, 9, 0, 0), 8);
  EXPECT_EQ(SinDeg1024(30), 512);
  EXPECT_EQ(SinDeg1024(-30), -512);
  EXPECT_EQ(CosDeg1024(180), -1024);
  EXPECT_EQ(SinDeg1024(-361), -1);
  EXPECT_EQ(TanDeg1024(45), 1024);
  EXPECT_EQ(CosDeg1024(90), 0);
  EXPECT_EQ(SinDeg1024(270), -1024);
  const struct {
    int cosine, eighths;
  } arccos[] = {{0, 720},   {511, 481}, {512, 481}, {960, 163}, {991, 117},
                {992, 116}, {1023, 23}, {2000, 23}, {-5, 720}};
  for (const auto& c : arccos) EXPECT_EQ(ApproxArccos(c.cosine), c.eighths) << c.cosine;
  // It tracks 8 acos(c / 1024) in degrees.
  for (int c = 0; c < 1024; c += 37) EXPECT_NEAR(ApproxArccos(c), 8 * std::acos(c / 1024.0) * 180 / M_PI, 4) << c;
}

// The light model at the middle of a 3 x 3 grid, where the surface lies at (0, 0, 1000), lit along x from
// (-1000, 0, 1000) with the spot axis on that line (cone 1023), the distance 1000. Uniform normal words
// give the normal (high byte - 128, chroma, chroma). Worked by hand: the depth byte 0 with gain -32 and
// offset 1023 makes g = 688, the falloff (688 << 22) / 10^6 >> 2 = 721; the depth byte 255 makes g = 1023
// and the falloff 1023. The view vector is (-1000, 0, -1000), of unit form (-1448, 0, -1448).
TEST(FaceRelightModel, HandWorkedPoints) {
  const struct {
    uint32_t normalHigh, normalChroma, depthByte, specularByte;
    int32_t specularExponent, diffuse, specular;
  } cases[] = {
      {1, 0, 0, 255, 0, 719, 717},     // facing the light: diffuse 1023; s = 1448, exponent 0 gives 4 x 255
      {1, 0, 0, 255, 50, 719, 33},     // 2953920 / 31398 = 94, halved
      {1, 0, 255, 255, 50, 1021, 46},  // the far depth byte lifts the falloff to its cap
      {255, 0, 0, 255, 0, 0, 0},       // facing away: diffuse 0 and s clamped to 0
      {128, 50, 0, 255, 20, 180, 34},  // unit normal (0, 1462, -1462): diffuse 256, s = 1033
      {128, 0, 0, 200, 0, 180, 0},     // a zero normal counts as perpendicular
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> normals(9, (c.normalHigh << 24) | (c.normalChroma << 8)), depth(9, c.depthByte << 24),
        specular(9, c.specularByte << 24);
    const ModelGrid grid{3, 3, normals, depth, specular};
    ModelLight light;
    light.projectionX = 2364;
    light.projectionY = 1656;
    light.spotAxis = {2048, 0, 0};
    light.falloffGain = -32;
    light.falloffOffset = 1023;
    light.specularExponent = c.specularExponent;
    light.lightPosition = {-1000, 0, 1000};
    const ModelOutput both = EvaluateRelightModelPoint(grid, light, 1, 1);
    EXPECT_EQ(both.diffuse, c.diffuse) << c.normalHigh << " " << c.specularExponent;
    EXPECT_EQ(both.specular, c.specular) << c.normalHigh << " " << c.specularExponent;
    const ModelPoint point = DecodeModelPoint(grid, 1, 1);
    const ModelOutput diffuseOnly = EvaluateRelightModel(grid, point, light, 1, 1, ModelTerms::kDiffuse);
    const ModelOutput specularOnly = EvaluateRelightModel(grid, point, light, 1, 1, ModelTerms::kSpecular);
    EXPECT_EQ(diffuseOnly.diffuse, c.diffuse);
    EXPECT_EQ(diffuseOnly.specular, 0);
    EXPECT_EQ(specularOnly.specular, c.specular);
    EXPECT_EQ(specularOnly.diffuse, 0);
  }
}

TEST(FaceRelightPlan, ClassesWeightsAndRoll) {
  const struct {
    int turn, templateClass;
  } classes[] = {{-3, 8}, {0, 8}, {3, 8}, {4, 9}, {53, 16}, {200, 16}, {-52, 1}, {-53, 0}};
  for (const auto& c : classes) EXPECT_EQ(ComputeFaceClass(c.turn), c.templateClass) << c.turn;

  XelFaceEntry entry{};
  XelFaceBlock block{};
  for (auto& s : block.scores) s = 1000;
  entry.faceSize = 64;
  EXPECT_EQ(ComputeFaceWeight(entry, block), 16384);
  entry.faceSize = 63;
  EXPECT_EQ(ComputeFaceWeight(entry, block), 974 * 16);
  entry.faceSize = 64;
  entry.reductionStep = 2;
  EXPECT_EQ(ComputeFaceWeight(entry, block), 0);

  // A roll of 0 keeps a normal template; 180 turns the side component and the up component around.
  TemplateImage t = GetClassTemplates(8).bigNormal;
  const TemplateImage original = t;
  RotateNormalTemplate(0, &t);
  EXPECT_EQ(t.words, original.words);
  RotateNormalTemplate(180, &t);
  int turned = 0, checked = 0;
  for (size_t i = 0; i < t.words.size(); i += 2) {
    const int y = (original.words[i] >> 8) - 128, y2 = (t.words[i] >> 8) - 128;
    if (std::abs(y) > 40) ++checked, turned += std::abs(y + y2) <= 2;
  }
  ASSERT_GT(checked, 0);
  EXPECT_EQ(turned, checked);
}

// The generated head: normals point outward from the dome, and the masks fall off toward its outline.
TEST(FaceRelightPlan, TemplatesDescribeAHead) {
  const ClassTemplates& t = GetClassTemplates(8);
  const TemplateImage& n = t.bigNormal;
  const auto y = [&](int i, int j) { return (n.words[size_t(j) * n.width + i] >> 8) - 128; };
  EXPECT_LT(y(6, 28), -20);  // the left cheek faces left
  EXPECT_GT(y(25, 28), 20);  // the right one right
  EXPECT_NEAR(y(16, 28), 0, 12);
  const auto top = [](const TemplateImage& m, int i, int j) { return m.words[size_t(j) * m.width + i] >> 8; };
  EXPECT_EQ(top(t.bigMask, 16, 28), 255);
  EXPECT_EQ(top(t.bigMask, 0, 0), 0);
  EXPECT_EQ(top(t.smallDepth, 14, 18), 255);
  EXPECT_EQ(top(t.smallDepth, 0, 0), 0);
  // Turning the head moves its points toward the side it turns to.
  EXPECT_GT(GetClassTemplates(12).bigPoints[6], GetClassTemplates(8).bigPoints[6]);
}

TEST(FaceRelightPyramid, LevelSizes) {
  const auto a = ComputePyramidLevelSizes(6000, 4000);
  const int expected[6][2] = {{6000, 4000}, {3000, 2000}, {1500, 1000}, {750, 500}, {376, 250}, {126, 84}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(a[k].width, expected[k][0]) << k;
    EXPECT_EQ(a[k].height, expected[k][1]) << k;
  }
  const auto b = ComputePyramidLevelSizes(6001, 4000);
  EXPECT_EQ(b[3].width, 753);
  EXPECT_EQ(b[4].width, 377);
  EXPECT_EQ(b[5].width, 127);
}

FaceSet Uniform(int w, int h, uint16_t luma) {
  FaceSet s = MakeFaceSet(w, h, true);
  for (int y = 0; y < h; ++y) std::fill_n(s.p0.row(y), w, luma);
  return s;
}

// Unsigned 16-bit planes holding the given samples' low 16 bits.
std::vector<Plane<uint16_t>> SamplesIn16Bits(std::span<const Plane<int32_t>> samples) {
  std::vector<Plane<uint16_t>> out;
  for (const Plane<int32_t>& plane : samples) {
    out.push_back(Plane<uint16_t>::Create(plane.width(), plane.height()));
    for (size_t y = 0; y < plane.height(); ++y)
      for (size_t x = 0; x < plane.width(); ++x) out.back().row(y)[x] = uint16_t(plane.row(y)[x]);
  }
  return out;
}

// The passes in order over unsigned 16-bit planes, each on the outputs of the one before, in lanes or
// one sample at a time.
std::vector<Plane<uint16_t>> PassesOn16Bits(const FaceSet& guides, const std::vector<Plane<uint16_t>>& sources,
                                            std::span<const AsfPass> passes, bool plain = false) {
  std::vector<Plane<uint16_t>> planes;
  for (const AsfPass& pass : passes) {
    std::vector<Plane<uint16_t>> outputs;
    std::vector<PlaneView<const uint16_t>> in;
    std::vector<PlaneView<uint16_t>> out;
    for (const Plane<uint16_t>& plane : planes.empty() ? sources : planes) {
      outputs.push_back(Plane<uint16_t>::Create(plane.width(), plane.height()));
      in.push_back(plane.view());
      out.push_back(outputs.back().view());
    }
    if (plain)
      RunGuidedPassPlain(Guides(guides), in, out, pass);
    else
      RunGuidedPass(Guides(guides), in, out, pass);
    planes = std::move(outputs);
  }
  return planes;
}

TEST(FaceRelightGuidedPass, AveragesWithinEdgesOnly) {
  // Left half dark, right half bright: a radius-1 pass averages each side by itself.
  FaceSet guides = Uniform(8, 4, 20);
  for (int y = 0; y < 4; ++y) std::fill_n(guides.p0.row(y) + 4, 4, 200);
  std::vector<Plane<uint16_t>> planes;
  planes.push_back(Plane<uint16_t>::Create(8, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) planes[0].row(y)[x] = uint16_t(x < 4 ? 10 * (x % 2) : 1000);
  const AsfPass pass{3, 64, 64, 18};
  for (const bool plain : {false, true}) {
    const auto out = PassesOn16Bits(guides, planes, {&pass, 1}, plain);
    // Corner (0, 0): four pixels 0, 10, 0, 10 -> 5; (1, 1): nine of which three columns 0, 10, 0 -> 10/3 = 3.
    EXPECT_EQ(out[0].row(0)[0], 5) << plain;
    EXPECT_EQ(out[0].row(1)[1], 3) << plain;
    EXPECT_EQ(out[0].row(1)[3], 5) << plain;  // the bright column does not count
    EXPECT_EQ(out[0].row(1)[4], 1000) << plain;
  }

  // A negative threshold takes nothing, not even the centre.
  std::vector<Plane<uint16_t>> again;
  again.push_back(Plane<uint16_t>::Zeroed(8, 4));
  std::fill_n(again[0].row(0), 8, 50);
  const AsfPass none{3, 64, 64, -1};
  EXPECT_EQ(PassesOn16Bits(guides, again, {&none, 1})[0].row(0)[2], 0);
}

// A pass over planes of no rows asks for no memory, whether its sources are planes or made a row at a time:
// an allocation there could only fail a call that has nothing to do.
TEST(FaceRelightGuidedPass, APassWithNoRowsAllocatesNothing) {
  struct NoRows final : RowMaker {
    void Make(int, std::span<uint16_t* const>) override { ADD_FAILURE() << "a row made"; }
  };
  const FaceSet guides = MakeFaceSet(40, 0, true);
  Plane<uint16_t> source = Plane<uint16_t>::Create(40, 0), output = Plane<uint16_t>::Create(40, 0);
  const PlaneView<const uint16_t> in[] = {source.view()};
  const PlaneView<uint16_t> out[] = {output.view()};
  const AsfPass pass{2, 64, 64, 18};
  const long before = CountAllocations();
  RunGuidedPass(Guides(guides), in, out, pass);
  RunGuidedPass(Guides(guides), MadeRows{1, []() -> std::unique_ptr<RowMaker> { return std::make_unique<NoRows>(); }},
                out, pass);
  EXPECT_EQ(CountAllocations(), before);
}

TEST(FaceRelightGuidedPass, HalfUnitDifferencesRoundUpward) {
  // With scale 64 a luma step of one unit counts 1; with 32 a step of one counts (32 + 32) >> 6 = 1
  // upward and (-32 + 32) >> 6 = 0 downward.
  FaceSet guides = Uniform(3, 1, 100);
  guides.p0.row(0)[0] = 101;
  guides.p0.row(0)[2] = 99;
  std::vector<Plane<uint16_t>> planes;
  planes.push_back(Plane<uint16_t>::Create(3, 1));
  planes[0].row(0)[0] = 30, planes[0].row(0)[1] = 0, planes[0].row(0)[2] = 60;
  const AsfPass pass{3, 32, 64, 0};
  const auto out = PassesOn16Bits(guides, planes, {&pass, 1});
  EXPECT_EQ(out[0].row(0)[1], 30);  // takes 60 (difference -1 rounds to 0), not 30 (rounds to 1)
}

// The passes by the literal record's per-sample reading of the text, over the samples as `sources` holds
// them (unsigned or signed).
std::vector<literal::Img<int64_t>> ReferencePasses(const FaceSet& guides, std::span<const Plane<int32_t>> sources,
                                                   std::span<const AsfPass> passes) {
  literal::AsfRecord r;
  const AsfPass& first = passes[0];
  literal::AsfLoad(&r, literal::FromFaceSet(guides), 1, literal::MakeSet3(guides.width, guides.height, true),
                   first.radiusCode, first.guideScale0, first.guideScale12, first.threshold);
  r.channelCount = int(sources.size());
  for (size_t k = 0; k < sources.size(); ++k)
    for (int y = 0; y < guides.height; ++y)
      for (int x = 0; x < guides.width; ++x) r.sources[k].at(x, y) = sources[k].row(size_t(y))[x];
  literal::RunAsf(&r);
  for (size_t i = 1; i < passes.size(); ++i) {
    literal::AsfNext(&r, passes[i].radiusCode, passes[i].guideScale0, passes[i].guideScale12, passes[i].threshold);
    literal::RunAsf(&r);
  }
  return {r.outputs, r.outputs + sources.size()};
}

// The 16-bit chain against the reference, with AVX2 and without: a set's plane 0 alone or with its chroma
// (signed) as the faces' maps run it, and unsigned planes (the samples' low 16 bits) through the
// composition's pass, in lanes and one sample at a time.
void ExpectTheChainMatchesTheReference(const FaceSet& guides, const std::array<Plane<int32_t>, 3>& sources,
                                       int channels, std::span<const AsfPass> run, const std::string& label) {
  const int width = guides.width, height = guides.height;
  const std::span<const Plane<int32_t>> used(sources.data(), size_t(channels));
  const std::vector<Plane<uint16_t>> unsigned16 = SamplesIn16Bits(used);
  std::vector<Plane<int32_t>> unsignedSamples;
  for (const Plane<uint16_t>& plane : unsigned16) {
    unsignedSamples.push_back(Plane<int32_t>::Create(plane.width(), plane.height()));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) unsignedSamples.back().row(y)[x] = plane.row(y)[x];
  }
  const auto want = ReferencePasses(guides, used, run);
  const auto wantUnsigned = ReferencePasses(guides, unsignedSamples, run);
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    if (channels != 2) {
      const bool chroma = channels == 3;
      FaceSet set = AllocateFaceSet(width, height, chroma);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          set.p0.row(y)[x] = uint16_t(sources[0].row(y)[x]);
          if (chroma)
            set.p1.row(y)[x] = int16_t(sources[1].row(y)[x]), set.p2.row(y)[x] = int16_t(sources[2].row(y)[x]);
        }
      const FaceSet smoothed = SmoothFaceSet(Guides(guides), set, chroma, run);
      ASSERT_EQ(smoothed.hasChroma(), chroma);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          ASSERT_EQ(smoothed.p0.row(y)[x], want[0].at(x, y)) << label << " set plane 0 at " << x << "," << y;
          if (!chroma) continue;
          ASSERT_EQ(smoothed.p1.row(y)[x], want[1].at(x, y)) << label << " set plane 1 at " << x << "," << y;
          ASSERT_EQ(smoothed.p2.row(y)[x], want[2].at(x, y)) << label << " set plane 2 at " << x << "," << y;
        }
    }
    for (const bool plain : {false, true}) {
      const auto out = PassesOn16Bits(guides, unsigned16, run, plain);
      for (int k = 0; k < channels; ++k)
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(out[size_t(k)].row(y)[x], wantUnsigned[size_t(k)].at(x, y))
                << label << " 16-bit channel " << k << " at " << x << "," << y << " avx2 " << avx2 << " plain "
                << plain;
    }
  }
  DisableAvx2ForTesting(false);
}

std::array<Plane<int32_t>, 3> RandomSources(int width, int height, std::mt19937& random) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::array<Plane<int32_t>, 3> sources;
  for (auto& p : sources) p = Plane<int32_t>::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      sources[0].row(y)[x] = pick(0, 65535);
      sources[1].row(y)[x] = pick(-32768, 32767);
      sources[2].row(y)[x] = pick(-32768, 32767);
    }
  return sources;
}

// Guides with smooth ramps, noise and a few extreme samples, so that every window mixes accepted and
// rejected neighbours; sources of the full 16-bit ranges.
TEST(FaceRelightGuidedPass, LanesMatchThePlainFormOnOddSizes) {
  std::mt19937 random(47);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const struct {
    int width, height, channels;
  } sizes[] = {{1, 5, 1}, {7, 3, 2}, {17, 9, 3}, {23, 1, 2}, {61, 33, 3}, {203, 11, 1}, {98, 17, 2}};
  const AsfPass passes[] = {{0, 50, 64, 18}, {1, 35, 32, 18}, {2, 64, 17, 0}, {3, 100, 32, -1}, {0, 35, 64, 40}};
  for (const auto& size : sizes) {
    FaceSet guides = MakeFaceSet(size.width, size.height, true);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        const bool extreme = pick(0, 40) == 0;
        guides.p0.row(y)[x] = uint16_t(extreme ? 65535 : std::clamp(3 * x + 2 * y + pick(-9, 9), 0, 255));
        guides.p1.row(y)[x] = int16_t(extreme ? -32768 : (x * y) % 50 - 25 + pick(-3, 3));
        guides.p2.row(y)[x] = int16_t(extreme ? 32767 : pick(-4, 4));
      }
    const auto sources = RandomSources(size.width, size.height, random);
    // Each pass alone, then the first two in a row.
    for (size_t first = 0; first <= std::size(passes); ++first) {
      const std::span<const AsfPass> run =
          first < std::size(passes) ? std::span<const AsfPass>(&passes[first], 1) : std::span<const AsfPass>(passes, 2);
      ExpectTheChainMatchesTheReference(
          guides, sources, size.channels, run,
          std::to_string(size.width) + "x" + std::to_string(size.height) + " pass " + std::to_string(first));
    }
  }
}

// A row whose scaled guides all lie within 16352 of zero takes 16-bit lanes. Windows mixing such rows,
// with samples right at that edge, and rows just past it, rows whose values would fit 16 bits but whose
// differences would not, and rows with a sample that 16 bits would wrap onto a near neighbour; widths
// about the sixteen columns and a radius that the 16-bit blocks at the rows' ends need.
TEST(FaceRelightGuidedPass, RowsAtTheEdgeOfThe16BitRangeMatchThePlainForm) {
  std::mt19937 random(4716);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const AsfPass passes[] = {{0, 35, 64, 18}, {0, 64, 64, 18}, {1, 50, 32, 30}, {2, -64, 64, 18}, {3, 64, -128, 2}};
  const struct {
    int width, height, channels;
  } sizes[] = {{45, 40, 2}, {77, 40, 1}, {33, 40, 3}, {16, 40, 2}, {20, 40, 1}, {36, 40, 2}};
  enum Row { kInside, kJustOutside, kDifferencesOverflow, kWrapsOntoNeighbour };
  const auto rowKind = [](int y) {
    return y == 12 ? kJustOutside : y == 24 ? kDifferencesOverflow : y == 36 ? kWrapsOntoNeighbour : kInside;
  };
  for (const AsfPass& pass : passes)
    for (const auto& size : sizes) {
      const int lumaEdge = 16352 / std::abs(pass.guideScale0), chromaEdge = 16352 / std::abs(pass.guideScale12);
      const int lumaFits16 = 32767 / std::abs(pass.guideScale0), chromaFits16 = 32767 / std::abs(pass.guideScale12);
      FaceSet guides = MakeFaceSet(size.width, size.height, true);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          // Mostly a gentle ramp, which a window takes, with jumps to both ends of the range.
          const int jump = pick(0, 9);
          int luma = jump == 0 ? 0 : jump == 1 ? lumaEdge : std::clamp(x + y + pick(-2, 2), 0, lumaEdge);
          int cb = jump == 2   ? -chromaEdge
                   : jump == 3 ? chromaEdge
                               : std::clamp(x - y + pick(-1, 1), -chromaEdge, chromaEdge);
          int cr = pick(-1, 1);
          switch (rowKind(y)) {
            case kInside:
              break;
            case kJustOutside:
              if (x == size.width / 2) luma = lumaEdge + 1, cb = -chromaEdge - 1, cr = chromaEdge + 1;
              break;
            case kDifferencesOverflow:
              cb = x % 2 ? chromaFits16 : -chromaFits16;
              cr = x % 3 ? -chromaFits16 : chromaFits16;
              if (x % 4 == 0) luma = lumaFits16;
              break;
            case kWrapsOntoNeighbour:
              if (x % 5 == 0) luma += 65536 / std::abs(pass.guideScale0);
              if (x % 7 == 0) cb += 65536 / std::abs(pass.guideScale12);
              break;
          }
          guides.p0.row(y)[x] = uint16_t(std::clamp(luma, 0, 65535));
          guides.p1.row(y)[x] = int16_t(std::clamp(cb, -32768, 32767));
          guides.p2.row(y)[x] = int16_t(cr);
        }
      const auto sources = RandomSources(size.width, size.height, random);
      ExpectTheChainMatchesTheReference(guides, sources, size.channels, {&pass, 1},
                                        "scales " + std::to_string(pass.guideScale0) + "/" +
                                            std::to_string(pass.guideScale12) + " width " + std::to_string(size.width));
    }
}

// Every width from 1 to 40 (windows wider than the row among them) at every radius, with guides spread
// over the whole of the range that 16-bit lanes take and one row just outside it, so that windows of
// narrow rows only and windows mixing both kinds are filtered; thresholds about the largest sum that such
// guides reach, past what 16 bits hold, and negative; scales of both signs.
TEST(FaceRelightGuidedPass, EveryWidthRadiusAndThresholdMatchesTheReference) {
  std::mt19937 random(8121);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const int thresholds[] = {INT32_MIN, -1, 0, 18, 1276, 40000};
  const struct { int scale0, scale12; } scales[] = {{64, 64}, {-50, -32}};
  constexpr int kHeight = 12, kWideRow = 1;
  for (const auto& scale : scales)
    for (int width = 1; width <= 40; ++width) {
      const int lumaEdge = 16352 / std::abs(scale.scale0), chromaEdge = 16352 / std::abs(scale.scale12);
      FaceSet guides = MakeFaceSet(width, kHeight, true);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < width; ++x) {
          const bool extreme = pick(0, 3) == 0;
          guides.p0.row(y)[x] = uint16_t(extreme ? lumaEdge * pick(0, 1) : pick(0, lumaEdge));
          guides.p1.row(y)[x] = int16_t(extreme ? (pick(0, 1) ? chromaEdge : -chromaEdge) : pick(-9, 9));
          guides.p2.row(y)[x] = int16_t(extreme ? (pick(0, 1) ? -chromaEdge : chromaEdge) : pick(-9, 9));
        }
      guides.p0.row(kWideRow)[width - 1] = uint16_t(lumaEdge + 1);
      const auto sources = RandomSources(width, kHeight, random);
      const int channels = 1 + width % 3;
      for (int code = 0; code < 4; ++code)
        for (const int threshold : thresholds) {
          const AsfPass pass{code, scale.scale0, scale.scale12, threshold};
          ExpectTheChainMatchesTheReference(guides, sources, channels, {&pass, 1},
                                            "width " + std::to_string(width) + " radius code " + std::to_string(code) +
                                                " threshold " + std::to_string(threshold) + " scales " +
                                                std::to_string(scale.scale0) + "/" + std::to_string(scale.scale12));
        }
    }
}

// A set's rows copied out of it, with the bounds it is declared to keep.
class CopiedSet final : public SetRows {
 public:
  CopiedSet(const FaceSet& set, int lumaHigh, int chromaMagnitude)
      : set_(set), lumaHigh_(lumaHigh), chromaMagnitude_(chromaMagnitude) {}
  int width() const override { return set_.width; }
  int height() const override { return set_.height; }
  int lumaHigh() const override { return lumaHigh_; }
  int chromaMagnitude() const override { return chromaMagnitude_; }
  void Make(int v, int x0, int count, uint16_t* luma, int16_t* cb, int16_t* cr) const override {
    std::copy_n(set_.p0.row(v) + x0, count, luma);
    std::copy_n(set_.p1.row(v) + x0, count, cb);
    std::copy_n(set_.p2.row(v) + x0, count, cr);
  }

 private:
  const FaceSet& set_;
  int lumaHigh_, chromaMagnitude_;
};

// Sources made a row at a time by each worker give what the same sources read from planes give: one run
// on the calling thread, runs over 1, 3 and 8 workers (a worker's ring going on from its last run or
// starting afresh), and scales past the lanes', whose per-sample form reads the made rows as planes.
TEST(FaceRelightGuidedPass, MadeRowsMatchPlanes) {
  std::mt19937 random(1047);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  struct CopiedRows final : RowMaker {
    const std::vector<Plane<uint16_t>>* planes = nullptr;
    void Make(int v, std::span<uint16_t* const> rows) override {
      for (size_t k = 0; k < rows.size(); ++k) std::copy_n((*planes)[k].row(size_t(v)), (*planes)[k].width(), rows[k]);
    }
  };
  const struct { int width, height; } sizes[] = {{17, 70}, {203, 97}, {700, 203}};
  const AsfPass passes[] = {{0, 35, 64, 18}, {2, 50, 64, 30}, {1, 40000, 64, 18}};
  for (const auto& size : sizes) {
    FaceSet guides = MakeFaceSet(size.width, size.height, true);
    std::vector<Plane<uint16_t>> sources;
    for (int k = 0; k < 2; ++k) sources.push_back(Plane<uint16_t>::Create(size.width, size.height));
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        guides.p0.row(y)[x] = uint16_t(std::clamp(x / 3 + y + pick(-8, 8), 0, 255));
        guides.p1.row(y)[x] = int16_t(pick(-6, 6));
        guides.p2.row(y)[x] = int16_t(pick(-6, 6));
        for (auto& plane : sources) plane.row(y)[x] = uint16_t(pick(0, 65535));
      }
    const auto newMaker = [&]() -> std::unique_ptr<RowMaker> {
      auto maker = std::make_unique<CopiedRows>();
      maker->planes = &sources;
      return maker;
    };
    // The guides made a row at a time too: declared within their true bounds (the rings, but for the
    // 17-sample rows, too short for the 16-bit blocks, and the scale past the lanes'), and declared
    // with bounds that 16 bits would not hold (made into planes first).
    const CopiedSet trueBounds(guides, 255, 6), wideBounds(guides, 65535, 32767);
    for (const AsfPass& pass : passes) {
      const auto want = PassesOn16Bits(guides, sources, {&pass, 1});
      for (const uint32_t threads : {1u, 3u, 8u}) {
        SetWorkerThreadCount(threads);
        for (const CopiedSet* madeGuides : {static_cast<const CopiedSet*>(nullptr), &trueBounds, &wideBounds}) {
          std::array<Plane<uint16_t>, 2> got = {Plane<uint16_t>::Create(size.width, size.height),
                                                Plane<uint16_t>::Create(size.width, size.height)};
          const PlaneView<uint16_t> out[] = {got[0].view(), got[1].view()};
          if (madeGuides == nullptr)
            RunGuidedPass(Guides(guides), MadeRows{2, newMaker}, out, pass);
          else
            RunGuidedPassOnMadeGuides(*madeGuides, MadeRows{2, newMaker}, out, pass, nullptr);
          for (size_t k = 0; k < 2; ++k)
            for (int y = 0; y < size.height; ++y)
              ASSERT_EQ(std::memcmp(got[k].row(y), want[k].row(y), size_t(size.width) * 2), 0)
                  << size.width << "x" << size.height << " scale " << pass.guideScale0 << " threads " << threads
                  << " guides "
                  << (madeGuides == nullptr       ? "planes"
                      : madeGuides == &trueBounds ? "made"
                                                  : "wide")
                  << " plane " << k << " row " << y;
        }
      }
    }
  }
  SetWorkerThreadCount(0);
}

// Chains smoothed side by side, their passes of one step in one loop, give each what the per-sample
// reference gives it alone: chains of different sizes, radii, channels and lengths (none among them, and
// one whose scale is past the lanes'), on the calling thread (few samples in all) and over 1, 3 and 8
// workers (a worker's ring reshaped from one chain's runs to another's, wider or narrower). On the calling
// thread the first chain is no taller than its window, so that its ring ends up holding rows from 0 on:
// the next chain's rows from 0 must be made afresh, not taken for held.
TEST(FaceRelightGuidedPass, ChainsSmoothedTogetherMatchTheReferenceAlone) {
  std::mt19937 random(2147);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  struct Chain {
    int width, height;
    bool chroma;
    std::vector<AsfPass> passes;
  };
  const std::vector<std::vector<Chain>> tables = {
      {{13, 6, false, {{0, 35, 64, 18}}},
       {37, 23, true, {{0, 50, 64, 18}, {1, 50, 64, 18}}},
       {11, 7, false, {{3, 35, 64, 18}}}},
      {{301, 157, true, {{0, 50, 64, 18}, {0, 50, 64, 18}, {2, 50, 64, 18}}},
       {301, 157, false, {{0, 50, 64, 18}, {1, 64, 32, 30}}},
       {203, 97, false, {{2, 35, 64, 18}, {3, 40000, 64, 18}, {0, 35, 64, 18}, {0, 35, 64, 18}}},
       {61, 33, true, {}},
       {517, 40, false, {{1, 35, 64, 18}}}},
  };
  for (const std::vector<Chain>& table : tables) {
    std::vector<FaceSet> guides, sources;
    std::vector<std::vector<literal::Img<int64_t>>> want;
    for (const Chain& chain : table) {
      FaceSet g = MakeFaceSet(chain.width, chain.height, true);
      for (int y = 0; y < chain.height; ++y)
        for (int x = 0; x < chain.width; ++x) {
          g.p0.row(y)[x] = uint16_t(std::clamp(2 * x + y + pick(-9, 9), 0, 255));
          g.p1.row(y)[x] = int16_t((x * y) % 40 - 20 + pick(-3, 3));
          g.p2.row(y)[x] = int16_t(pick(-5, 5));
        }
      const auto random32 = RandomSources(chain.width, chain.height, random);
      FaceSet set = AllocateFaceSet(chain.width, chain.height, chain.chroma);
      for (int y = 0; y < chain.height; ++y)
        for (int x = 0; x < chain.width; ++x) {
          set.p0.row(y)[x] = uint16_t(random32[0].row(y)[x]);
          if (chain.chroma)
            set.p1.row(y)[x] = int16_t(random32[1].row(y)[x]), set.p2.row(y)[x] = int16_t(random32[2].row(y)[x]);
        }
      const int channels = chain.chroma ? 3 : 1;
      if (chain.passes.empty()) {
        std::vector<literal::Img<int64_t>> same;
        for (int k = 0; k < channels; ++k) {
          same.push_back(literal::Img<int64_t>(chain.width, chain.height));
          for (int y = 0; y < chain.height; ++y)
            for (int x = 0; x < chain.width; ++x) same.back().at(x, y) = random32[size_t(k)].row(y)[x];
        }
        want.push_back(std::move(same));
      } else {
        want.push_back(ReferencePasses(g, {random32.data(), size_t(channels)}, chain.passes));
      }
      guides.push_back(std::move(g));
      sources.push_back(std::move(set));
    }
    std::vector<FaceSetChain> chains;
    for (size_t i = 0; i < table.size(); ++i)
      chains.push_back({Guides(guides[i]), &sources[i], table[i].chroma, table[i].passes});
    for (const uint32_t threads : {1u, 3u, 8u}) {
      SetWorkerThreadCount(threads);
      std::vector<FaceSet> got(chains.size());
      SmoothFaceSets(chains, got);
      for (size_t i = 0; i < chains.size(); ++i) {
        ASSERT_EQ(got[i].hasChroma(), table[i].chroma);
        for (int y = 0; y < table[i].height; ++y)
          for (int x = 0; x < table[i].width; ++x) {
            const auto where = [&](int k) {
              return "chain " + std::to_string(i) + " of " + std::to_string(table.size()) + " threads " +
                     std::to_string(threads) + " plane " + std::to_string(k) + " at " + std::to_string(x) + "," +
                     std::to_string(y);
            };
            ASSERT_EQ(got[i].p0.row(y)[x], uint16_t(want[i][0].at(x, y))) << where(0);
            if (!table[i].chroma) continue;
            ASSERT_EQ(got[i].p1.row(y)[x], int16_t(want[i][1].at(x, y))) << where(1);
            ASSERT_EQ(got[i].p2.row(y)[x], int16_t(want[i][2].at(x, y))) << where(2);
          }
      }
    }
  }
  SetWorkerThreadCount(0);
}

TEST(FaceRelightWarp, FitRecoversAnAffineMappingAndDegenerateSetsFill) {
  std::array<std::array<double, 3>, 12> design;
  std::array<double, 24> targets;
  for (int k = 0; k < 12; ++k) {
    const double x = (k * 7) % 11 - 5.0, y = (k * 5) % 13 - 6.0;
    design[k] = {x, y, 1.0};
    targets[k] = 0.5 * x - 0.25 * y + 3;
    targets[12 + k] = 0.1 * x + 2 * y - 1;
  }
  const AffineMapping c = FitMapping12Points(design, targets);
  const double expected[6] = {0.5, -0.25, 3, 0.1, 2, -1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], expected[i], 1e-9) << i;

  // x equal to y everywhere: singular, non-finite, so the warp writes its fill values.
  for (int k = 0; k < 12; ++k) design[k] = {double(k), double(k), 1.0};
  const AffineMapping bad = FitMapping12Points(design, targets);
  FaceSet source = Uniform(8, 8, 500);
  FaceSet out = MakeFaceSet(4, 4, true);
  WarpPlane16(source, bad, {70000, -40000, 127}, &out);
  EXPECT_EQ(out.p0.row(2)[2], 65535);
  EXPECT_EQ(out.p1.row(2)[2], -32768);
  EXPECT_EQ(out.p2.row(0)[0], 127);

  // Identity between equal sizes copies.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) source.p0.row(y)[x] = uint16_t(x * 100 + y), source.p1.row(y)[x] = int16_t(x - y);
  FaceSet copy = MakeFaceSet(8, 8, true);
  WarpPlane16(source, {1, 0, 0, 0, 1, 0}, {0, 0, 0}, &copy);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(copy.p0.row(y)[x], source.p0.row(y)[x]);
      EXPECT_EQ(copy.p1.row(y)[x], source.p1.row(y)[x]);
    }
}

TEST(FaceRelightWarp, PointFileFeedsTheFit) {
  const auto path = std::filesystem::temp_directory_path() / "xel_face_points.txt";
  {
    std::ofstream file(path);
    file << "x,y,u,v\n";
    for (int k = 0; k < 12; ++k) {
      const double x = (k * 7) % 11 - 5.0, y = (k * 5) % 13 - 6.0;
      file << x << "," << y << "," << 2 * x + 1 << "," << y - 0.5 * x << "\n";
    }
  }
  std::array<std::array<double, 3>, 12> design{};
  std::array<double, 24> targets{};
  ASSERT_TRUE(ReadMappingPoints(path, &design, &targets));
  const AffineMapping c = FitMapping12Points(design, targets);
  const double expected[6] = {2, 0, 1, -0.5, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], expected[i], 1e-9) << i;
  // A short file, or a line that is not four numbers, leaves the outputs alone.
  { std::ofstream(path) << "x,y,u,v\n1,2,3,4\n"; }
  targets[0] = 42;
  EXPECT_FALSE(ReadMappingPoints(path, &design, &targets));
  EXPECT_EQ(targets[0], 42);
  std::filesystem::remove(path);
  EXPECT_FALSE(ReadMappingPoints(path, &design, &targets));
}

void ExpectSameSets(const FaceSet& want, const FaceSet& got, const std::string& what) {
  ASSERT_EQ(got.width, want.width) << what;
  ASSERT_EQ(got.height, want.height) << what;
  for (int y = 0; y < want.height; ++y) {
    const size_t bytes = size_t(want.width) * 2;
    ASSERT_EQ(std::memcmp(got.p0.row(y), want.p0.row(y), bytes), 0) << what << " luma row " << y;
    ASSERT_EQ(std::memcmp(got.p1.row(y), want.p1.row(y), bytes), 0) << what << " cb row " << y;
    ASSERT_EQ(std::memcmp(got.p2.row(y), want.p2.row(y), bytes), 0) << what << " cr row " << y;
  }
}

// The pyramid made from the picture's rows as the halving reads them is the one made from the picture
// converted whole: even sizes (level 1 prefiltered) and odd ones (resampled), planar and interleaved
// pixels with padded rows, a picture lacking a colour (black), on the calling thread and over 1, 3 and
// 8 workers, where the workers' runs start and end at any row.
TEST(FaceRelightPyramid, PictureRowsGiveTheConvertedPicturesPyramid) {
  std::mt19937 random(4711);
  const struct {
    int width, height;
    size_t step;
    bool lacking;
  } cases[] = {{64, 48, 1, false},   {67, 45, 1, false},   {200, 131, 3, false},
               {640, 480, 1, false}, {641, 483, 3, false}, {96, 64, 1, true}};
  for (const auto& c : cases) {
    // Planar channels one after another, or interleaved ones a sample apart; rows 5 samples longer.
    const ptrdiff_t stride = ptrdiff_t(c.step) * c.width + 5;
    std::vector<uint16_t> samples(3 * size_t(stride) * size_t(c.height));
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = uint16_t(
          std::clamp<int>(int(i % 977) * 67 + std::uniform_int_distribution<int>(-900, 900)(random), 0, 65535));
    RgbInput in;
    in.pixelStep = c.step;
    in.rowStride = stride;
    in.width = c.width;
    in.height = c.height;
    for (size_t k = 0; k < 3; ++k)
      in.channel[k] = samples.data() + (c.step == 1 ? k * size_t(stride) * size_t(c.height) : k);
    if (c.lacking) in.channel[1] = nullptr;
    const std::array<FaceSet, 6> want = BuildFacePyramid(ConvertToYCbCr(in));
    for (const uint32_t threads : {1u, 3u, 8u}) {
      SetWorkerThreadCount(threads);
      const std::array<FaceSet, 6> got = BuildFacePyramid(PictureRows(in));
      EXPECT_TRUE(got[0].p0.empty());
      for (size_t level = 1; level < 6; ++level)
        ExpectSameSets(want[level], got[level],
                       std::to_string(c.width) + "x" + std::to_string(c.height) + " step " + std::to_string(c.step) +
                           " threads " + std::to_string(threads) + " level " + std::to_string(level));
    }
  }
  SetWorkerThreadCount(0);
}

TEST(FaceRelightResample, ThreePlanesWithoutPrefilterKeepEachPlane) {
  FaceSet s = MakeFaceSet(30, 21, true);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 30; ++x)
      s.p0.row(y)[x] = uint16_t(900 + 3 * x + 7 * y), s.p1.row(y)[x] = int16_t(x - 2 * y),
      s.p2.row(y)[x] = int16_t((x % 3) * 500 - y);  // fine detail, which the prefilter takes out
  const FaceSet same = ResampleFaceSet(s, 30, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(same.p0.row(y)[x], s.p0.row(y)[x]);
      ASSERT_EQ(same.p1.row(y)[x], s.p1.row(y)[x]);
      ASSERT_EQ(same.p2.row(y)[x], s.p2.row(y)[x]);
    }
  // A third of the size straight, where the downscale would prefilter first.
  const FaceSet third = ResampleFaceSet(s, 10, 7), filtered = DownscaleFaceSet(s, 10, 7);
  EXPECT_EQ(third.width, 10);
  EXPECT_EQ(third.p2.height(), 7u);
  bool differs = false;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) differs |= third.p2.row(y)[x] != filtered.p2.row(y)[x];
  EXPECT_TRUE(differs);
  FaceSet luma = MakeFaceSet(30, 20, false);
  EXPECT_FALSE(ResampleFaceSet(luma, 15, 10).hasChroma());
}

TEST(FaceRelightResample, SameSizeWindowAndBlend) {
  FaceSet s = MakeFaceSet(50, 40, true);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) s.p0.row(y)[x] = uint16_t(3 * x + 7 * y), s.p1.row(y)[x] = int16_t(x - 2 * y);
  const Plane<uint16_t> same = ResamplePlane(PlaneView<const uint16_t>(s.p0.view()), 50, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(same.row(y)[x], s.p0.row(y)[x]);
  // Factor 2 to 99 x 79 is the top-left of the 100 x 80 result.
  const FaceSet full = ResampleByFactor(s, 2, 100, 80), window = ResampleByFactor(s, 2, 99, 79);
  for (int y = 0; y < 79; y += 13)
    for (int x = 0; x < 99; x += 11) {
      EXPECT_EQ(window.p0.row(y)[x], full.p0.row(y)[x]);
      EXPECT_EQ(window.p1.row(y)[x], full.p1.row(y)[x]);
    }
  // A linear ramp stays linear when doubled (away from the borders).
  EXPECT_NEAR(full.p0.row(40)[50], 3 * 24.75 + 7 * 19.75, 1.0);

  // Blend: weight 0 gives A, a full weight B; signed halves round away from zero.
  FaceSet a = MakeFaceSet(2, 1, true), b = MakeFaceSet(2, 1, true);
  a.p0.row(0)[0] = 100, b.p0.row(0)[0] = 300, a.p0.row(0)[1] = 100, b.p0.row(0)[1] = 300;
  a.p1.row(0)[0] = 0, b.p1.row(0)[0] = -1, a.p1.row(0)[1] = 0, b.p1.row(0)[1] = 1;
  Plane<uint16_t> weight = Plane<uint16_t>::Create(2, 1);
  weight.row(0)[0] = 0, weight.row(0)[1] = 127;  // 127 x 64.5 = 8191.5 -> 8191 in 1/16384
  const FaceSet blended = BlendFaceSets(weight.view(), a, b, BlendWeight{0, 129, 1, 16384, 0});
  EXPECT_EQ(blended.p0.row(0)[0], 100);  // w = 1: (100 x 16383 + 8192 + 300) >> 14
  EXPECT_EQ(blended.p0.row(0)[1], 200);  // w = 8192
  EXPECT_EQ(blended.p1.row(0)[1], 1);    // 8192 rounds away from zero
  const FaceSet full_b = BlendFaceSets(weight.view(), a, b, BlendWeight{0, 129, 16384, 16384, 0});
  EXPECT_EQ(full_b.p0.row(0)[0], 300);
  EXPECT_EQ(full_b.p1.row(0)[0], -1);
}

// Faces whose light maps are each one value over the whole level-3 grid, on a plain picture: the guided
// passes and the doublings keep a constant, so the full-size maps show the merge and the gain as worked
// by hand. Each light takes its own maximum over the faces (not their sum, nor the maps of the face that
// is greatest in one light); the gain is light 0 - 384 / 1024 of light 1 + 1024, truncated and held to
// 0..65535. The blocks the stages take come filled with a byte that no sample here holds, so that a
// sample read before it is written shows. 67 x 45 pastes a rectangle that reaches past the picture.
TEST(FaceRelightCompose, FacesMergeByEachLightsMaximum) {
  struct Case {
    const char* what;
    std::vector<std::array<uint16_t, 3>> faces;  // lights 0, 1, 2 of each face
    uint16_t gain, specular;
  };
  const Case cases[] = {
      {"one face", {{5, 8, 9}}, 1024 + 5 - 3, 9},
      {"the second light darkens", {{100, 1024, 0}, {0, 0, 0}}, 740, 0},
      {"each light its own maximum", {{100, 1024, 7}, {50, 0, 300}}, 740, 300},
      {"three faces, the maxima from two of them", {{0, 0, 0}, {20, 16, 4095}, {10, 40, 11}}, 1024 + 20 - 15, 4095},
      {"equal faces", {{30, 64, 2}, {30, 64, 2}}, 1024 + 30 - 24, 2},
      {"truncated, not rounded", {{0, 1, 0}}, 1023, 0},
      {"truncated below a whole value", {{1, 3, 0}}, 1023, 0},
      {"held at 0", {{0, 4095, 0}}, 0, 0},
      {"the brightest", {{4095, 0, 4095}, {4095, 0, 0}}, 4095 + 1024, 4095},
      {"nothing lit", {{0, 0, 0}, {0, 0, 0}}, 1024, 0},
  };
  struct FilledBlocks {
    FilledBlocks() { FillBlocksForTesting(0x5a); }
    ~FilledBlocks() { FillBlocksForTesting(-1); }
  } filled;
  for (const auto [width, height] : {std::array<int, 2>{64, 48}, std::array<int, 2>{67, 45}})
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " on " << width << " x " << height);
      std::array<FaceSet, 6> pyramid = BuildFacePyramid(Uniform(width, height, 120));
      const int w = pyramid[3].width, h = pyramid[3].height;
      std::vector<LightMaps> faces;
      for (const auto& lights : c.faces) {
        LightMaps maps;
        for (int e = 0; e < 3; ++e) {
          maps[size_t(e)] = Plane<uint16_t>::Create(size_t(w), size_t(h));
          for (int y = 0; y < h; ++y) std::fill_n(maps[size_t(e)].row(y), w, lights[size_t(e)]);
        }
        faces.push_back(std::move(maps));
      }
      const RelightMaps out = ComposeRelightMaps(std::move(pyramid), faces);
      ASSERT_EQ(int(out.gain.width()), width);
      ASSERT_EQ(int(out.gain.height()), height);
      int wrong = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) wrong += out.gain.row(y)[x] != c.gain || out.specular.row(y)[x] != c.specular;
      EXPECT_EQ(wrong, 0) << "gain " << out.gain.row(0)[0] << ", specular " << out.specular.row(0)[0];
    }
}

RelightSettings OneFace(const uint16_t samples[5]) {
  RelightSettings s;
  s.detection.faceCount = 1;
  s.detection.entries[0].faceSize = 72;
  for (auto& v : s.detection.blocks[0].scores) v = 1000;
  for (int m = 0; m < 12; ++m) s.detection.blocks[0].landmarks[m][0] = 320, s.detection.blocks[0].landmarks[m][1] = 213;
  s.detection.blocks[0].landmarks[1][0] = 314, s.detection.blocks[0].landmarks[4][0] = 326;
  s.selection.flags[0] = 1;
  for (int i = 0; i < 5; ++i) s.selection.brightness[i][0] = samples[i];
  return s;
}

TEST(FaceRelightLights, PlacementFromBrightness) {
  // No brightness: all three lights at the distance limit, straight ahead.
  const uint16_t dark[5] = {0, 0, 0, 0, 0};
  RelightPlan plan = PlanFaces(OneFace(dark));
  ASSERT_EQ(plan.faces.size(), 1u);
  for (const FaceLight& l : plan.faces[0].lights) {
    EXPECT_EQ(l.axis[0], 0);
    EXPECT_EQ(l.axis[2], 2048);
    EXPECT_EQ(l.position[2], 1050 - 3048);
  }
  // Equal sides and no pose: the two diffuse lights are mirrored and stand at the same height.
  const uint16_t even[5] = {1000, 1000, 1000, 1000, 1000};
  plan = PlanFaces(OneFace(even));
  const auto& l = plan.faces[0].lights;
  EXPECT_EQ(l[0].axis[0], -l[1].axis[0]);
  EXPECT_EQ(l[0].axis[1], l[1].axis[1]);
  // A brighter left side turns light 0 one way and light 1 the other, by more than with even sides.
  const uint16_t leftBright[5] = {1000, 1000, 1400, 600, 1000};
  const RelightPlan turned = PlanFaces(OneFace(leftBright));
  EXPECT_NE(turned.faces[0].lights[0].axis[0], l[0].axis[0]);
  EXPECT_EQ(turned.faces[0].lights[2].axis, turned.faces[0].lights[0].axis);  // the specular light follows light 0
}

}  // namespace
}  // namespace xel::facerelighting
