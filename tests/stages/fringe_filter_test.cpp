/*
 * Runs the fringe filter on synthetic pictures and compares every sample with slow versions of its
 * rules written out here. HaloScene paints the pictures, Request and PlanesRequest wrap them for
 * the interleaved and the planar entry point, and PlaneSet holds the planar form with padded rows.
 * The stages beneath are tested on their own as well: half planes, the map of marked candidates,
 * its smoothing, and the limits a channel is lowered to. The two correction references take their
 * maps and tables from the filter's own builders, so an error in a map shows in the FringeMap
 * tests and not in theirs. Thread count and AVX2 use are process-wide settings, so a test that
 * changes them must set them back before the next one runs.
 */
#include "stages/fringe_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "stages/fringe_internal.h"

namespace xel::stages {
namespace {

// Interleaved pixels of four samples: B, G, R and a fourth.
struct Image {
  size_t width, height;
  std::vector<uint16_t> samples;
  // Samples start at zero, which the half-plane test relies on when it sets two single pixels and
  // expects nothing around them.
  Image(size_t w, size_t h) : width(w), height(h), samples(w * h * 4, 0) {}
  // Points at the B of pixel (x, y), with G, R and the fourth behind it. Neither coordinate is
  // checked, so callers stay inside width and height.
  uint16_t* at(size_t x, size_t y) { return &samples[(y * width + x) * 4]; }
  // Row length and stride are both counted in samples, width * 4, since the rows have no padding.
  // The view borrows the vector, so the image must outlive any request built on it.
  InterleavedView<uint16_t> view() { return {PlaneView<uint16_t>(samples.data(), width * 4, height, width * 4), 4}; }
};

// A bright area on the right; on the dark side of its edge a purple halo (blue, and red at half).
Image HaloScene(size_t w, size_t h, double amplitude) {
  Image image(w, h);
  // A double, so that an odd width puts the edge between two columns: at 67 columns it is 33.5,
  // column 33 is half a pixel into the dark side and column 34 is bright.
  const double edge = w / 2.0;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      uint16_t* p = image.at(x, y);
      if (x >= edge) {
        p[0] = p[1] = p[2] = 13000;
      } else {
        // Distance to the edge, from which the halo falls off as a Gaussian of 2.5 pixels. With
        // amplitude 3000 in row 0, one pixel from the edge, the halo is 3000 * exp(-1 / 12.5) =
        // 2769, so B is 3569, R is 2184 and G stays 800. The sine varies it by up to a tenth from
        // row to row, so that the rows are not copies of each other.
        const double d = edge - x;
        const double halo = amplitude * std::exp(-d * d / (2 * 2.5 * 2.5)) * (1.0 + 0.1 * std::sin(y * 0.3));
        p[1] = 800;
        p[0] = static_cast<uint16_t>(800 + halo);
        p[2] = static_cast<uint16_t>(800 + halo / 2);
      }
      // The fourth sample depends on the position, so a filter that overwrote it or carried it to
      // another pixel would be noticed.
      p[3] = static_cast<uint16_t>(x + y);
    }
  return image;
}

// Builds a request that views both images, so they must stay alive until the run is over. The
// model index picks the camera's band filter traits: 0 gives the correction of B and R, while the
// band filter test passes 25.
FringeFilterRequest Request(Image& dst, Image& src, uint32_t model = 0) {
  FringeFilterRequest r;
  r.destination = dst.view();
  r.source = src.view();
  const auto w = static_cast<int32_t>(src.width), h = static_cast<int32_t>(src.height);
  // Origin, then size: 21 + (w - 21) = w, so the region ends exactly at the right and bottom
  // edges. Images of 21 pixels or fewer a side need a region of their own.
  r.region = {21, 21, w - 21, h - 21};
  r.gain = 4;
  r.camera = CameraTraitsOfIndex(model).bandFilter;
  return r;
}

TEST(FringeFilter, LowersBlueAndRedOfAHaloAndNothingElse) {
  Image src = HaloScene(160, 120, 3000);
  Image dst = src;
  ASSERT_EQ(RunRgbFilterStep(Request(dst, src)), Status::kOk);
  // Sums of what B and R hold above the dark area's 800, before and after. They are taken over the
  // dark half alone, because the flat 13000 of the bright half would swamp the halo.
  int64_t blueBefore = 0, blueAfter = 0, redBefore = 0, redAfter = 0;
  for (size_t y = 0; y < src.height; ++y)
    for (size_t x = 0; x < src.width; ++x) {
      const uint16_t* a = src.at(x, y);
      const uint16_t* b = dst.at(x, y);
      ASSERT_LE(b[0], a[0]);
      ASSERT_LE(b[2], a[2]);
      ASSERT_EQ(b[1], a[1]);
      ASSERT_EQ(b[3], a[3]);
      if (x < src.width / 2) {
        blueBefore += a[0] - 800;
        blueAfter += b[0] - 800;
        redBefore += a[2] - 800;
        redAfter += b[2] - 800;
      }
    }
  // Asks for more than a tenth of the blue halo to go, so that a change of a few units does not
  // pass. For red, whose halo is half as strong, any drop will do.
  EXPECT_LT(blueAfter, blueBefore * 9 / 10);
  EXPECT_LT(redAfter, redBefore);
  // The outermost rows and columns are never changed.
  for (size_t x = 0; x < src.width; ++x) EXPECT_EQ(dst.at(x, 0)[0], src.at(x, 0)[0]);
  for (size_t y = 0; y < src.height; ++y) EXPECT_EQ(dst.at(0, y)[0], src.at(0, y)[0]);
}

TEST(FringeFilter, BandsGiveTheSameResultAsOne) {
  Image src = HaloScene(420, 260, 2500);  // above 100000 pixels: bands on several threads
  std::vector<uint16_t> results[2];
  for (int i = 0; i < 2; ++i) {
    // One thread gives the whole picture as a single piece of work; nine make the rows split, and
    // the rows at the seams must come out as if there were none.
    SetWorkerThreadCount(i == 0 ? 1 : 9);
    Image dst = src;
    ASSERT_EQ(RunRgbFilterStep(Request(dst, src)), Status::kOk);
    results[i] = dst.samples;
  }
  SetWorkerThreadCount(0);
  EXPECT_EQ(results[0], results[1]);
  // Two untouched images would also be equal, so this makes sure that the filter did change the
  // picture.
  EXPECT_NE(results[0], src.samples);
}

// The correction written pixel by pixel from its rules, over the maps the filter builds: the lowered
// amount of B or R, or nothing.
void CorrectByPixel(Image& src, Image& dst, int32_t gain) {
  // Gradients and limits are read from src and results go to dst, so a lowered pixel never feeds
  // its neighbours. The half planes and maps are built from src for the same reason, and both
  // channels start from the uncorrected picture.
  const InterleavedView<const uint16_t> view = src.view();
  const auto half = [&](int c) { return BuildHalfPlane(ChannelOf(view, c), view.width(), view.height()); };
  const HalfPlane halfB = half(0), halfG = half(1), halfR = half(2);
  const std::array<int32_t, 256> luma = MakeLumaWeightTable();
  for (const int channel : {0, 2}) {
    const FringeParams& p = channel == 0 ? kFringeParamsB : kFringeParamsR;
    const FringeMap map = BuildFringeMap({&halfB, &halfG, &halfR}, channel, p, gain, RunFlag());
    const Buffer<int32_t> ratios = MakeRatioTable(p.ratioKnots);
    // The map has half the picture's resolution, so pixels between its samples take a mean,
    // rounded down. Pixel (4, 6) reads map (2, 3) itself, (5, 6) the mean of (2, 3) and (2, 4),
    // (4, 7) that of (2, 3) and (3, 3), and (5, 7) that of all four. With three of those four
    // marked 128, the weight is 384 >> 2 = 96.
    auto weightAt = [&](int32_t x, int32_t y) {
      const int32_t mx = x / 2, my = y / 2, ox = x & 1, oy = y & 1;
      if (ox == 0 && oy == 0) return int32_t{map.at(mx, my)};
      if (oy == 0) return (map.at(mx, my) + map.at(mx, my + 1)) >> 1;  // even row, odd column: down the map
      if (ox == 0) return (map.at(mx, my) + map.at(mx + 1, my)) >> 1;
      return (map.at(mx, my) + map.at(mx + 1, my) + map.at(mx, my + 1) + map.at(mx + 1, my + 1)) >> 2;
    };
    // The outermost rows and columns are left out because the gradients read one pixel to each
    // side.
    for (int32_t y = 1; y + 1 < int32_t(src.height); ++y)
      for (int32_t x = 1; x + 1 < int32_t(src.width); ++x) {
        const int32_t weight = weightAt(x, y);
        auto raw = [&](int32_t px, int32_t py, int c) -> int32_t { return src.at(px, py)[c]; };
        // The gained sample is capped at the top only. It has the offset taken off, which the luma
        // table index further down adds back.
        auto gained = [&](int c) { return std::min(raw(x, y, c) * gain - p.sampleOffset, 65535); };
        const int32_t b = gained(0), g = gained(1), r = gained(2), own = channel == 0 ? b : r;
        const double chroma = double(p.chromaNum) / p.chromaDen;
        // The limit comes from the pixel's three gained samples, and MatrixLimit takes green and
        // the channel that is not being corrected. A pixel at or under its limit has no excess to
        // remove, so it is skipped together with unmarked pixels and those whose green reaches the
        // cap.
        const int32_t limit =
            ChannelLimit(channel == 0, b, g, r, chroma, MatrixLimit(p.limitMatrix, g, channel == 0 ? r : b));
        if (weight == 0 || g >= p.gCap || own <= limit) continue;
        auto gradient = [&](int c) {
          const int32_t h = std::abs(raw(x + 1, y, c) - raw(x - 1, y, c)),
                        v = std::abs(raw(x, y + 1, c) - raw(x, y - 1, c));
          return DirectionalSum(h, v) * gain / 2;
        };
        const int32_t gradG = gradient(1), gradOwn = gradient(channel);
        const int32_t divisor = p.gradOffset + gradG;
        // How much steeper the channel is than green, in 1024ths, held between two and three
        // times. A gradient of 500 over a divisor of 200 gives 2560; anything under twice counts
        // as 2048. A divisor of zero must be caught before the division and counts as the steepest
        // case.
        const int32_t ratio = divisor == 0 ? 3072 : std::clamp(gradOwn * 1024 / divisor, 2048, 3072);
        const int32_t lambda = luma[size_t(std::clamp((p.sampleOffset + own) >> 8, 0, 255))];
        // The ratio may be 3072 while the table is read no further than entry 3071, so the top
        // value shares the last entry.
        const int32_t detail = ratios[std::min(ratio, 3071)] * p.detailGain * gradOwn / 2048;
        // Blends two allowances by lambda in 1024ths: at 1024 the smooth one, which follows
        // green's gradient, would count alone, at 0 the detail one, which follows the channel's
        // own.
        const int32_t allow = (p.smoothWeight * gradG / 2 * lambda + detail * (1024 - lambda)) / 1024;
        // The multiplication comes before the shift, so a weight of 128 takes the whole amount and
        // 96 takes three quarters: 1000 becomes 750.
        const int32_t lowered = std::min(own - limit, allow) * weight >> 7;
        // The amount is in gained units and is divided back to the sample's scale with truncation:
        // 750 at gain 4 lowers the sample by 187, and 3 at gain 4 leaves it as it was.
        if (lowered != 0) dst.at(x, y)[channel] = uint16_t(std::clamp(raw(x, y, channel) - lowered / gain, 0, 65535));
      }
  }
}

// Halos of several strengths with grain on every channel, at odd sizes, both gains, with and without AVX2.
TEST(FringeFilter, MatchesTheCorrectionWrittenPixelByPixel) {
  std::mt19937 random(11);
  for (const auto& [w, h] : {std::pair{67, 45}, std::pair{131, 29}})
    for (const int32_t gain : {4, 8})
      for (const bool avx2Off : {false, true}) {
        // w % 3 is 1 at 67 columns and 2 at 131, so the halos have amplitudes of 4000 and 5500.
        Image src = HaloScene(size_t(w), size_t(h), 2500.0 + 1500.0 * (w % 3));
        // The ceiling of 8191 keeps the gained samples inside 16 bits at the larger gain too: 8191
        // * 8 = 65528. It also turns the bright side, 13000 in the scene, into a flat 8191.
        for (uint16_t& v : src.samples) v = uint16_t(std::min<int>(v + int(random() % 300), 8191));
        Image expected = src, actual = src;
        CorrectByPixel(src, expected, gain);
        // The reference must change something, or the comparison would also pass for a filter that
        // does nothing.
        ASSERT_NE(expected.samples, src.samples);
        DisableAvx2ForTesting(avx2Off);
        FringeFilterRequest request = Request(actual, src);
        request.gain = gain;
        ASSERT_EQ(RunRgbFilterStep(request), Status::kOk);
        DisableAvx2ForTesting(false);
        for (size_t i = 0; i < actual.samples.size(); ++i)
          ASSERT_EQ(actual.samples[i], expected.samples[i])
              << "pixel " << i / 4 % size_t(w) << ", " << i / 4 / size_t(w) << " sample " << i % 4 << ", " << w << "x"
              << h << " gain " << gain << " avx2 off " << avx2Off;
      }
}

TEST(FringeFilter, RefusesWhatItCannotFilter) {
  Image src = HaloScene(64, 48, 2000);
  Image dst = src;
  FringeFilterRequest r = Request(dst, src);
  // Each refusal starts from a fresh request, so that one broken field at a time is what gets
  // refused.
  r.gain = 0;
  EXPECT_EQ(RunRgbFilterStep(r), Status::kInvalidArgument);
  r = Request(dst, src);
  // The destination now claims three samples a pixel while the source has four.
  r.destination.channels = 3;
  EXPECT_EQ(RunRgbFilterStep(r), Status::kInvalidArgument);
  r = Request(dst, src);
  r.region.width += 1;  // one column past the edge
  EXPECT_EQ(RunRgbFilterStep(r), Status::kInvalidArgument);
  EXPECT_EQ(dst.samples, src.samples);
  // Taking the one column back makes the same request acceptable, which shows that the width alone
  // was the cause. Nothing was written by the refusals checked above.
  r.region.width -= 1;
  EXPECT_EQ(RunRgbFilterStep(r), Status::kOk);
}

TEST(FringeFilter, TinyImagesAndAStoppedRunAreLeftAlone) {
  Image tiny = HaloScene(4, 4, 3000);
  Image tinyOut = tiny;
  FringeFilterRequest r = Request(tinyOut, tiny);
  // Request would give this image a region of 4 - 21 = -17 columns, so the whole picture is set as
  // the region instead. The run then reports kOk and changes nothing.
  r.region = {0, 0, 4, 4};
  EXPECT_EQ(RunRgbFilterStep(r), Status::kOk);
  EXPECT_EQ(tinyOut.samples, tiny.samples);

  Image src = HaloScene(160, 120, 3000);
  Image dst = src;
  // A flag whose word holds 0 reads as a stopped run. The filter reports kOk all the same, so a
  // caller cannot tell from the status that nothing was corrected. The word is read through a
  // pointer and has to outlive the run.
  const uint32_t stop = 0;
  FringeFilterRequest stopped = Request(dst, src);
  stopped.run = RunFlag(&stop);
  EXPECT_EQ(RunRgbFilterStep(stopped), Status::kOk);
  EXPECT_EQ(dst.samples, src.samples);
}

TEST(FringeFilter, AFailedAllocationThrowsBeforeTheImageIsTouched) {
  Image src = HaloScene(96, 64, 3000);
  // Fails the first allocation, then the second, and so on, until a run gets through without
  // reaching the failing one; by then each allocation of the filter has been made to fail once.
  for (long n = 1;; ++n) {
    // Copied before the failure is armed, so that the copy itself is not part of what is being
    // tested.
    Image dst = src;
    FailNthAllocation(n);
    bool threw = false;
    try {
      (void)RunRgbFilterStep(Request(dst, src));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Disarmed before the checks, which may allocate when they report.
    FailNthAllocation(0);
    if (!threw) break;
    EXPECT_EQ(dst.samples, src.samples) << n;
    // Ends the test should every run keep throwing, as the loop has no other bound.
    ASSERT_LT(n, 100);
  }
}

TEST(FringeFilter, ModelsOfTheBandFilterChangeOnlyBlueFromTheRegionOn) {
  Image src = HaloScene(120, 90, 3000);
  Image dst = src;
  // Model 25 takes the band filter, which is held to other rules than the default: R stays as it
  // is, and B may fall only at column and row 21 or beyond, where the request's region begins.
  ASSERT_EQ(RunRgbFilterStep(Request(dst, src, 25)), Status::kOk);
  bool changed = false;
  for (size_t y = 0; y < src.height; ++y)
    for (size_t x = 0; x < src.width; ++x) {
      const uint16_t* a = src.at(x, y);
      const uint16_t* b = dst.at(x, y);
      EXPECT_EQ(b[1], a[1]);
      EXPECT_EQ(b[2], a[2]);
      EXPECT_EQ(b[3], a[3]);
      if (b[0] != a[0]) {
        changed = true;
        EXPECT_GE(x, 21u);
        EXPECT_GE(y, 21u);
        EXPECT_LT(b[0], a[0]);
      }
    }
  EXPECT_TRUE(changed);
}

TEST(HalfPlane, CentresOnOddColumnsOfEvenRowsAndFillsEveryEdge) {
  // 11 x 10 pixels: half planes of 10 x 6 samples, computed rows 1..3 and columns 1..5.
  Image image(11, 10);
  // Half pixel (c, r) is centred on pixel (2c - 1, 2r): (1, 1) on (1, 2) and (5, 3) on (9, 6). The
  // centre counts 4 parts in 16, so a lone 1600 gives 400.
  image.at(1, 2)[1] = 1600;  // the centre of half pixel (1, 1)
  image.at(9, 6)[1] = 1600;  // the centre of half pixel (5, 3), the last computed row and column
  const InterleavedView<uint16_t> v = image.view();
  const HalfPlane half = BuildHalfPlane(ChannelOf(InterleavedView<const uint16_t>(v), 1), 11, 10);
  ASSERT_EQ(half.width, 10);  // ((6 + 4) / 4) x 4 + 2
  ASSERT_EQ(half.height, 6);
  EXPECT_EQ(half.at(1, 1), 400);  // 4 x 1600 / 16
  EXPECT_EQ(half.at(2, 1), 0);    // centred two columns away
  EXPECT_EQ(half.at(5, 3), 400);
  EXPECT_EQ(half.at(4, 3), 0);
  // A row repeats its last computed value to its end and onto the next row's first sample.
  for (int32_t c = 6; c < 10; ++c) EXPECT_EQ(half.at(c, 3), 400) << c;
  // The fill at the end of row 3 runs one sample past the row, so the first sample of row 4 is 400
  // although columns away from the bright pixel are 0. Row 5 does not get this value, as the check
  // of (0, 5) shows.
  EXPECT_EQ(half.at(0, 4), 400);
  // The rows below repeat the last computed row; the samples left over take their neighbour.
  for (int32_t r : {4, 5}) {
    EXPECT_EQ(half.at(5, r), 400);
    EXPECT_EQ(half.at(9, r), 400);
    EXPECT_EQ(half.at(4, r), 0);
  }
  EXPECT_EQ(half.at(0, 5), 0);
  EXPECT_EQ(half.at(0, 1), 400);  // column 0 of row 1 takes column 1
  EXPECT_EQ(half.at(1, 0), 400);  // row 0 takes row 1
  EXPECT_EQ(half.at(0, 0), 400);
}

TEST(FringeMap, AFlatCandidateIsMarkedUnlessGreenIsAtTheCap) {
  const int32_t w = 40, h = 30;
  // Each plane owns its buffer and moves out with it; the map builder is given pointers, so the
  // planes must stay alive through the call.
  auto flat = [&](uint16_t value) {
    HalfPlane p;
    p.width = w;
    p.height = h;
    p.samples = AllocateBuffer<uint16_t>(size_t(w) * h);
    std::fill(p.samples.get(), p.samples.get() + size_t(w) * h, value);
    return p;
  };
  // Blue well above the luminance limit; green below the cap, then at it.
  const HalfPlane b = flat(4000), r = flat(500);
  // At gain 4 the second green, 14256, comes to 57024 before the offset is taken off, which is
  // enough to reach the cap. Blue is 16000 in the same terms and red and the first green 2000.
  for (auto [green, marked] : {std::pair{uint16_t{500}, true}, std::pair{uint16_t{57024 / 4}, false}}) {
    const HalfPlane g = flat(green);
    FringeParams params = kFringeParamsB;
    // Without smoothing the map holds 0 or 128 and nothing between, so the check can name exact
    // values.
    params.smoothMap = 0;
    params.brightLevel = 65535;  // nothing bright
    const FringeMap map = BuildFringeMap({&b, &g, &r}, 0, params, 4, RunFlag());
    EXPECT_EQ(map.at(20, 15), marked ? 128 : 0) << green;
  }
}

// The analysis written out from its rules, one candidate at a time: the direction codes and the bright
// marks of the interior, the eight walks and the bright tests along the row, the column and the diagonals,
// every read outside the plane a zero.
// leftInTexture counts the candidates that pass every test.
std::vector<uint8_t> MapByTheRules(const std::array<const HalfPlane*, 3>& planes, int corrected, const FringeParams& p,
                                   int32_t gain, int32_t* leftInTexture) {
  // The planes come in the order B, G, R, so 2 - corrected finds the remaining colour: R for a
  // corrected B, B for a corrected R.
  const HalfPlane& own = *planes[size_t(corrected)];
  const HalfPlane& green = *planes[1];
  const HalfPlane& other = *planes[size_t(2 - corrected)];
  const int32_t w = own.width, h = own.height;
  // Leaves out the outermost ring, since a direction code reads a neighbour one sample away. Code
  // and bright both answer zero outside it, which lets the walks and tests below run over the edge
  // without checks of their own.
  auto interior = [&](int32_t x, int32_t y) { return x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2; };
  // Compares a sample with its neighbour of the given kind: 1 if the neighbour is greater, 3 if it
  // is smaller, 0 if they are equal.
  auto code = [&](int32_t x, int32_t y, int kind) -> int {  // 0 right, 1 below, 2 below-right, 3 above-right
    if (!interior(x, y)) return 0;
    static constexpr int dx[4] = {1, 0, 1, 1}, dy[4] = {0, 1, 1, -1};
    const int32_t c = own.at(x, y), n = own.at(x + dx[kind], y + dy[kind]);
    return n > c ? 1 : n < c ? 3 : 0;
  };
  auto bright = [&](int32_t x, int32_t y) { return interior(x, y) && green.at(x, y) >= p.brightLevel / gain; };
  // The diagonal window is shorter because a diagonal step is longer. For a window of 10, half is
  // 5, wd is 7.07 cut to 7, and halfD is (7 + 1) / 2 + 1 = 5.
  const int32_t wn = p.walkWindow, half = (wn + 1) / 2;
  const int32_t wd = static_cast<int32_t>(std::sqrt(2.0) * wn * 0.5), halfD = (wd + 1) / 2 + 1;
  // Codes point one way for each line, so a walk against that way starts one sample off and reads
  // them reversed. Going left, the first code sits at x - 1 and compares x - 1 with x, so a 1
  // there means that values fall away from the candidate; going right, a 3 means the same. The
  // field negative holds the code for falling away.
  struct Walk {
    int kind, startX, startY, stepX, stepY, negative;
  };
  // left, right, up, down, up-left, down-right, up-right, down-left
  const Walk walks[8] = {{0, -1, 0, -1, 0, 1},   {0, 0, 0, 1, 0, 3}, {1, 0, -1, 0, -1, 1}, {1, 0, 0, 0, 1, 3},
                         {2, -1, -1, -1, -1, 1}, {2, 0, 0, 1, 1, 3}, {3, 0, 0, 1, -1, 3},  {3, -1, 1, -1, 1, 1}};
  bool fails = false;
  // Follows the codes until one opposes the first that is not zero; zeros neither start nor end a
  // run. Codes 3, 0, 3, 1 going right reverse at i = 3, so the length is 4 and the result -4. A
  // limit of 0, at the plane's edge, gives 0.
  auto run = [&](const Walk& k, int32_t x, int32_t y, int32_t limit, int32_t window) {
    int first = 0, length = limit;
    for (int32_t i = 0; i < limit - 1; ++i) {
      const int c = code(x + k.startX + i * k.stepX, y + k.startY + i * k.stepY, k.kind);
      if (first == 0) {
        first = c;
      } else if (c != 0 && c != first) {
        length = i + 1;
        break;
      }
    }
    // A walk that fills its whole window without turning is a ramp or a flat stretch, not texture.
    // One cut short by the plane's edge has a limit below the window and does not set this.
    if (length == window) fails = true;
    return first == k.negative ? -length : length;
  };
  // Two sides agree when both rise or both fall away from the candidate, as at a dip or a peak, or
  // when either run is short, as in grain. A long rise on one side and a long fall on the other is
  // an edge, and the candidate stays marked.
  auto agree = [](int32_t a, int32_t b, int32_t least) {
    return (a > 0 && b > 0) || (a < 0 && b < 0) || std::abs(a) < least || std::abs(b) < least;
  };
  auto room = [](int32_t distance, int32_t window) { return distance <= window ? distance : window; };
  auto inTexture = [&](int32_t x, int32_t y) {
    // Cleared for each candidate, since any of its walks may set it. Each condition below reads it
    // after agree has had both walks run, so a full window on either side counts.
    fails = false;
    if (!agree(run(walks[0], x, y, std::min(wn, x), wn), run(walks[1], x, y, room(w - x - 1, wn), wn), half) || fails)
      return false;
    for (int32_t j = -(wn - 1); j <= wn - 1; ++j)
      if (bright(x + j, y)) return false;
    // Also bounds the bright test of the column on both sides: at y = 3, with a window of 3 or
    // more, the rows one and two above and below are tested. The diagonals do likewise with the
    // smaller of up and down.
    const int32_t upLimit = std::min(wn, y);
    if (!agree(run(walks[2], x, y, upLimit, wn), run(walks[3], x, y, room(h - y - 1, wn), wn), half) || fails)
      return false;
    for (int32_t j = 1; j <= upLimit - 1; ++j)
      if (bright(x, y - j) || bright(x, y + j)) return false;
    const int32_t right = room(w - x - 1, wd), down = room(h - y - 1, wd), up = std::min(wd, y), left = std::min(wd, x);
    if (!agree(run(walks[4], x, y, std::min(left, up), wd), run(walks[5], x, y, std::min(right, down), wd), halfD) ||
        fails)
      return false;
    if (!agree(run(walks[6], x, y, std::min(right, up), wd), run(walks[7], x, y, std::min(left, down), wd), halfD) ||
        fails)
      return false;
    for (int32_t j = 1; j <= std::min(up, down) - 1; ++j)
      if (bright(x + j, y + j) || bright(x - j, y - j) || bright(x + j, y - j) || bright(x - j, y + j)) return false;
    return true;
  };
  const double chroma = double(p.chromaNum) / p.chromaDen;
  std::vector<uint8_t> map(size_t(w) * h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      auto gained = [&](const HalfPlane& plane) {
        // Multiplies and subtracts with wrapping 32-bit arithmetic, then caps at the top, before
        // any limit is worked out.
        return std::min(WrapSub(WrapMul(plane.at(x, y), gain), p.sampleOffset), 65535);
      };
      const int32_t c = gained(own), g = gained(green), o = gained(other);
      const int32_t b = corrected == 0 ? c : o, r = corrected == 0 ? o : c;
      const int32_t limit = ChannelLimit(corrected == 0, b, g, r, chroma, MatrixLimit(p.limitMatrix, g, o));
      // A candidate has green under the cap and its channel above the limit. Those in texture are
      // counted and left at 0, the rest get the full weight of 128.
      if (g < p.gCap && c - limit > 0) {
        if (inTexture(x, y))
          ++*leftInTexture;
        else
          map[size_t(y) * w + x] = 128;
      }
    }
  return map;
}

// The map smoothed by the rules: along the rows, then down the columns, (1 2 1) / 4 with each end the mean
// of itself and its neighbour, or (1 4 6 4 1) / 16 with the two end samples of each line kept.
std::vector<uint8_t> SmoothedByTheRules(std::vector<uint8_t> map, int32_t w, int32_t h, bool wide) {
  auto smooth = [&](std::vector<int32_t> line) {
    const int32_t n = int32_t(line.size());
    // Starting from a copy keeps the samples the wide filter does not reach, which is the whole
    // line when it has four samples or fewer, and the single sample of a one-sample line in the
    // narrow one. A lone 128 becomes 128 * 6 / 16 = 48 at its place in the wide filter and 64 in
    // the narrow.
    std::vector<int32_t> out(line);
    for (int32_t i = 0; i < n; ++i) {
      if (wide) {
        if (i >= 2 && i < n - 2)
          out[i] = (line[i - 2] + 4 * line[i - 1] + 6 * line[i] + 4 * line[i + 1] + line[i + 2]) / 16;
      } else if (n >= 2) {
        out[i] = i == 0       ? (line[0] + line[1]) / 2
                 : i == n - 1 ? (line[i - 1] + line[i]) / 2
                              : (line[i - 1] + 2 * line[i] + line[i + 1]) / 4;
      }
    }
    return out;
  };
  for (int32_t y = 0; y < h; ++y) {
    const auto row = smooth(std::vector<int32_t>(map.begin() + y * w, map.begin() + (y + 1) * w));
    // The row results are stored as whole numbers before the columns read them, so the fractions
    // cut off in the first pass are part of the result.
    std::copy(row.begin(), row.end(), map.begin() + y * w);
  }
  for (int32_t x = 0; x < w; ++x) {
    std::vector<int32_t> column;
    for (int32_t y = 0; y < h; ++y) column.push_back(map[size_t(y * w + x)]);
    column = smooth(column);
    for (int32_t y = 0; y < h; ++y) map[size_t(y * w + x)] = static_cast<uint8_t>(column[size_t(y)]);
  }
  return map;
}

TEST(FringeMap, SmoothsByTheNarrowAndTheWideFilterOnEveryLineLength) {
  std::mt19937 random(5);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{4, 5}, std::pair{6, 2}, std::pair{67, 41}}) {
    std::array<HalfPlane, 3> planes;
    for (HalfPlane& plane : planes) {
      plane.width = w;
      plane.height = h;
      plane.samples = AllocateBuffer<uint16_t>(size_t(w) * h);
    }
    for (size_t i = 0; i < size_t(w) * h; ++i) {  // flat blue above its limit where set: marked candidates
      planes[0].samples[i] = static_cast<uint16_t>(random() % 3 == 0 ? 4000 : 100);
      planes[1].samples[i] = 500;
      planes[2].samples[i] = 500;
    }
    const std::array<const HalfPlane*, 3> views = {&planes[0], &planes[1], &planes[2]};
    FringeParams p = kFringeParamsB;
    // The first map is built without smoothing and is the input of the reference, so this test
    // depends on the smoothing alone and not on which candidates are marked.
    p.smoothMap = 0;
    const FringeMap unsmoothed = BuildFringeMap(views, 0, p, 4, RunFlag());
    const std::vector<uint8_t> marks(unsmoothed.weights.get(), unsmoothed.weights.get() + size_t(w) * h);
    // Of the sizes above only 67 x 41 has more than 100 samples; there, more than a tenth must be
    // marked so that the filters have something to smooth.
    if (w * h > 100) {
      ASSERT_GT(std::count(marks.begin(), marks.end(), 128), w * h / 10);
    }
    for (int wide : {0, 1})
      for (uint32_t threads : {1u, 8u}) {
        p.smoothMap = 1;
        p.smoothWide = wide;
        SetWorkerThreadCount(threads);
        const FringeMap map = BuildFringeMap(views, 0, p, 4, RunFlag());
        SetWorkerThreadCount(0);
        EXPECT_EQ(std::vector<uint8_t>(map.weights.get(), map.weights.get() + marks.size()),
                  SmoothedByTheRules(marks, w, h, wide != 0))
            << w << " x " << h << ", wide " << wide;
      }
  }
}

// Half planes where the corrected channel is grain in some stretches, long ramps and steps in others,
// with bright greens scattered near the candidates, at odd sizes, both channels and both gains, on one
// and several threads and with and without AVX2.
TEST(FringeMap, MarksTheCandidatesTheWalksAndBrightTestsOfTheRulesMark) {
  std::mt19937 random(7);
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{203, 157}, std::pair{521, 250}}) {
    std::array<HalfPlane, 3> planes;
    for (HalfPlane& plane : planes) {
      plane.width = w;
      plane.height = h;
      plane.samples = AllocateBuffer<uint16_t>(size_t(w) * h);
    }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        // Tiles of 17 x 13 samples, a third of them grain. The others rise by 40 a column and fall
        // back by 1960 after fifty, with a step of 900 on three columns in every 29, so that walks
        // meet long runs as well as sudden turns.
        const bool grain = ((x / 17) + (y / 13)) % 3 == 0;
        const int32_t ramp = 3000 + 40 * ((x + 2 * y) % 50) + (x % 29 < 3 ? 900 : 0);
        const auto noise = static_cast<int32_t>(random() % 400);
        planes[0].samples[i] = static_cast<uint16_t>(grain ? 3000 + noise : ramp);
        planes[2].samples[i] = static_cast<uint16_t>(grain ? 2800 + noise : ramp - 200 + (y % 7 == 0 ? 300 : 0));
        // About one green in 97 is bright, so the bright tests find one near some candidates and
        // none near others.
        const bool brightGreen = random() % 97 == 0;
        planes[1].samples[i] = static_cast<uint16_t>(brightGreen ? 14000 : 300 + random() % 200);
      }
    const std::array<const HalfPlane*, 3> views = {&planes[0], &planes[1], &planes[2]};
    for (int corrected : {0, 2})
      for (int32_t gain : {4, 8}) {
        FringeParams p = corrected == 0 ? kFringeParamsB : kFringeParamsR;
        p.smoothMap = 0;
        int32_t leftInTexture = 0;
        const std::vector<uint8_t> expected = MapByTheRules(views, corrected, p, gain, &leftInTexture);
        // Both outcomes must be plentiful, marked candidates and those left in texture; a map all
        // of one kind would test few of the rules.
        ASSERT_GT(std::count(expected.begin(), expected.end(), 128), 100);
        ASSERT_GT(leftInTexture, 100);
        for (uint32_t threads : {1u, 8u})
          for (bool avx2 : {false, true}) {
            SetWorkerThreadCount(threads);
            DisableAvx2ForTesting(!avx2);
            const FringeMap map = BuildFringeMap(views, corrected, p, gain, RunFlag());
            DisableAvx2ForTesting(false);
            SetWorkerThreadCount(0);
            ASSERT_EQ(std::vector<uint8_t>(map.weights.get(), map.weights.get() + expected.size()), expected)
                << w << " x " << h << ", channel " << corrected << ", gain " << gain << ", " << threads
                << " threads, AVX2 " << avx2;
          }
      }
  }
}

// The row form of the limits against the one-pixel rules, on odd lengths, with and without AVX2: gained
// samples of the filter's range (with flat pixels, whose colour norm is zero) and words of any value,
// whose products wrap; chroma of the records, zero, negative, and too large for the lanes.
TEST(FringeLimits, TheRowFormMatchesThePixelRules) {
  std::mt19937 random(7);
  // The narrow form draws 0 to 65535, the range of gained samples; the wide one takes all 32 bits,
  // so half its values are negative.
  auto word = [&](bool wide) {
    if (!wide) return static_cast<int32_t>(random() % 65536);
    return static_cast<int32_t>(random());
  };
  for (const bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (const double chroma : {5.0, 0.0, -3.25, 1e9, 3e9})
      for (const bool correctsB : {true, false})
        for (const bool wide : {false, true})
          for (const int32_t n : {1, 3, 7, 61, 257}) {
            const LimitRule rule{correctsB, chroma,
                                 correctsB ? kFringeParamsB.limitMatrix : kFringeParamsR.limitMatrix};
            // The limits are prefilled with -1, below the range of 0 to 65535 that limits are held
            // to, so an entry the row form skipped would show.
            std::vector<int32_t> b(n), g(n), r(n), limit(n, -1);
            for (int32_t i = 0; i < n; ++i) {
              const bool flat = i % 5 == 2;  // equal samples: no colour
              g[i] = word(wide);
              b[i] = flat ? g[i] : word(wide);
              r[i] = flat ? g[i] : word(wide);
            }
            // An AVX2 register holds eight 32-bit words, so lengths 1, 3 and 7 do not fill one,
            // while 61 = 7 * 8 + 5 and 257 = 32 * 8 + 1 leave a remainder after full ones.
            ChannelLimits(rule, b.data(), g.data(), r.data(), n, limit.data());
            for (int32_t i = 0; i < n; ++i) {
              const int32_t other = correctsB ? r[i] : b[i];
              const int32_t expected =
                  ChannelLimit(correctsB, b[i], g[i], r[i], chroma, MatrixLimit(rule.matrix, g[i], other));
              ASSERT_EQ(limit[i], expected) << "avx2 off " << avx2Off << ", chroma " << chroma << ", B " << correctsB
                                            << ", wide " << wide << ", n " << n << ", i " << i;
            }
          }
  }
  DisableAvx2ForTesting(false);
}

// The limit of a corrected channel written out from its rule in 64-bit words: the BT.601 terms with
// truncating shifts, the colour difference scaled to the length k, raised to the matrix limit.
int64_t LimitFromTheRule(bool correctsB, int64_t b, int64_t g, int64_t r, double k, const std::array<int32_t, 4>& m) {
  const int64_t o = correctsB ? r : b;
  // Both rows of the matrix weigh green and the other colour in 1024ths, and the larger result
  // counts. It is a floor for the limit returned at the end.
  const int64_t matrix =
      std::clamp<int64_t>(std::max((m[0] * g + m[1] * o) / 1024, (m[2] * g + m[3] * o) / 1024), 0, 65535);
  // The weights add up to 4094, so 16-bit samples come to a luminance of at most 4093.
  const int64_t luma = (468 * b + 2402 * g + 1224 * r) / 65536;
  // The weights of cb, and those of cr, add up to 1, so three equal samples v give v / 65536,
  // which is 0 for any 16-bit v. This is how a grey pixel comes to have a norm of exactly zero.
  const int64_t cb = (2048 * b - 1356 * g - 691 * r) / 65536;
  const int64_t cr = (2048 * r - 1714 * g - 333 * b) / 65536;
  const double norm = std::sqrt(double(cb * cb + cr * cr));
  // Keeps the direction of the colour difference and sets its length to k: cb = 300 and cr = -400
  // have norm 500, so k = 5 makes them 3 and -4. A norm of zero has no direction; cr is then 0 and
  // cb takes all of k.
  const double crScaled = norm == 0 ? 0.0 : std::trunc(cr * k / norm);
  const auto cbScaled = static_cast<int64_t>(std::trunc(norm == 0 ? k : cb * k / norm));
  // For a grey of 32768 and k = 5, luma is 2047 and blue's limit (2047 * 4098 + 5 * 7255) / 256 =
  // 32909, a little above the grey itself. Red's form multiplies by 3 at the end, and 1366 * 3 =
  // 4098 gives luminance the same share.
  const int64_t limit = correctsB ? (luma * 4098 + cbScaled * 7255) / 256
                                  : ((static_cast<int64_t>(crScaled) * 1914 + luma * 1366) - cbScaled) * 3 / 256;
  return std::max(std::clamp<int64_t>(limit, 0, 65535), matrix);
}

// Gained samples of the filter's range, with pixels whose three samples are equal (no colour).
TEST(FringeLimits, FollowTheLuminanceAndColourRule) {
  std::mt19937 random(23);
  for (const bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (const FringeParams* p : {&kFringeParamsB, &kFringeParamsR}) {
      const bool correctsB = p == &kFringeParamsB;
      const double k = double(p->chromaNum) / p->chromaDen;
      const int32_t n = 1021;
      std::vector<int32_t> b(n), g(n), r(n), limit(n);
      // Mostly near grey, where the colour terms are a few units either side of zero.
      auto near = [&](int32_t v, int32_t i) {
        if (i % 7 == 3) return v;
        if (i % 3 == 0) return int32_t(random() % 65536);
        return std::clamp(v + int32_t(random() % 1201) - 600, 0, 65535);
      };
      for (int32_t i = 0; i < n; ++i) {
        g[i] = int32_t(random() % 65536);
        b[i] = near(g[i], i);
        r[i] = near(g[i], i);
      }
      ChannelLimits({correctsB, k, p->limitMatrix}, b.data(), g.data(), r.data(), n, limit.data());
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(limit[i], LimitFromTheRule(correctsB, b[i], g[i], r[i], k, p->limitMatrix))
            << "B " << correctsB << " avx2 off " << avx2Off << " at " << b[i] << ", " << g[i] << ", " << r[i];
    }
  }
  DisableAvx2ForTesting(false);
}

// The correction written out from its rules in 64-bit words, over the maps the filter builds: every
// pixel but the outermost ones, B and R, on an image of sp samples a pixel.
std::vector<uint16_t> CorrectFromTheRules(const std::vector<uint16_t>& samples, size_t w, size_t h, int sp,
                                          int32_t gain) {
  // Unlike CorrectByPixel, this works out weights, gradients and limits itself instead of calling
  // the filter's helpers for the last two, and takes three or four samples a pixel. The stride is
  // w * sp, as the rows follow each other without padding.
  const InterleavedView<const uint16_t> view{PlaneView<const uint16_t>(samples.data(), w * sp, h, w * sp), sp};
  const auto half = [&](int c) { return BuildHalfPlane(ChannelOf(view, c), view.width(), view.height()); };
  const HalfPlane halfB = half(0), halfG = half(1), halfR = half(2);
  const std::array<int32_t, 256> luma = MakeLumaWeightTable();
  std::vector<uint16_t> out = samples;
  auto s = [&](int64_t x, int64_t y, int c) -> int64_t { return samples[(size_t(y) * w + size_t(x)) * sp + c]; };
  for (const int c : {0, 2}) {
    const FringeParams& p = c == 0 ? kFringeParamsB : kFringeParamsR;
    const FringeMap map = BuildFringeMap({&halfB, &halfG, &halfR}, c, p, gain, RunFlag());
    const Buffer<int32_t> ratios = MakeRatioTable(p.ratioKnots);
    for (int64_t y = 1; y + 1 < int64_t(h); ++y)
      for (int64_t x = 1; x + 1 < int64_t(w); ++x) {
        const int32_t mx = int32_t(x / 2), my = int32_t(y / 2);
        int64_t weight;
        if (y % 2 == 0 && x % 2 == 0)
          weight = map.at(mx, my);
        else if (y % 2 == 0)
          weight = (map.at(mx, my) + map.at(mx, my + 1)) >> 1;
        else if (x % 2 == 0)
          weight = (map.at(mx, my) + map.at(mx + 1, my)) >> 1;
        else
          weight = (map.at(mx, my) + map.at(mx + 1, my) + map.at(mx, my + 1) + map.at(mx + 1, my + 1)) >> 2;
        if (weight == 0) continue;
        auto gradient = [&](int k) {
          int64_t across = std::abs(s(x + 1, y, k) - s(x - 1, y, k)), down = std::abs(s(x, y + 1, k) - s(x, y - 1, k));
          // The smaller difference counts for 409 / 1024 of itself, about two fifths. Across 40
          // and down 100 give 15 + 100 = 115, which at gain 8 makes a gradient of 115 * 8 / 2 =
          // 460.
          if (across <= down)
            across = across * 409 / 1024;
          else
            down = down * 409 / 1024;
          return (across + down) * gain / 2;
        };
        const int64_t gG = gradient(1), gOwn = gradient(c);
        const int64_t b = std::min<int64_t>(s(x, y, 0) * gain - p.sampleOffset, 65535);
        const int64_t g = std::min<int64_t>(s(x, y, 1) * gain - kFringeParamsB.sampleOffset, 65535);
        const int64_t r = std::min<int64_t>(s(x, y, 2) * gain - p.sampleOffset, 65535);
        const int64_t own = c == 0 ? b : r;
        const int64_t divisor = p.gradOffset + gG;
        const int64_t ratio = divisor == 0 ? 3072 : std::clamp<int64_t>(gOwn * 1024 / divisor, 2048, 3072);
        const int64_t limit = LimitFromTheRule(c == 0, b, g, r, double(p.chromaNum) / p.chromaDen, p.limitMatrix);
        const int64_t excess = own - limit;
        if (g >= p.gCap || excess <= 0) continue;
        // The index needs no clamp here, as the callers hold samples to 8191 and gains to 8: the
        // offset cancels, and 65528 >> 8 is 255, the table's last entry.
        const int64_t lambda = luma[size_t((p.sampleOffset + own) >> 8)];
        const int64_t detail = ratios[size_t(std::min<int64_t>(ratio, 3071))] * p.detailGain * gOwn / 2048;
        const int64_t allow = ((p.smoothWeight * gG) / 2 * lambda + detail * (1024 - lambda)) / 1024;
        // The smaller of excess and allowance is scaled by the weight: 900 and 600 at weight 64
        // give 300, which at gain 8 lowers the sample by 37.
        const int64_t lowered = (std::min(excess, allow) * weight) >> 7;
        if (lowered != 0)
          out[(size_t(y) * w + size_t(x)) * sp + c] =
              uint16_t(std::clamp<int64_t>(s(x, y, c) - lowered / gain, 0, 65535));
      }
  }
  return out;
}

// Above 100000 pixels, so that 3 and 8 threads share the rows; three and four samples a pixel; halos
// with grain and greens near the cap; AVX2 on and off.
TEST(FringeFilter, FollowsTheCorrectionRulesOnAnyThreadCount) {
  const size_t w = 337, h = 301;
  std::mt19937 random(5);
  Image scene = HaloScene(w, h, 3200);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      uint16_t* px = scene.at(x, y);
      for (int c = 0; c < 3; ++c) px[c] = uint16_t(std::min<int>(px[c] + int(random() % 400), 8191));
      // Gained by 8 these greens run from 56800 to 57112, on both sides of the 57024 that the flat
      // candidate test uses for a green at the cap.
      if ((x / 9 + y / 7) % 5 == 0) px[1] = uint16_t(7100 + random() % 40);  // G x 8 about the cap
    }
  for (const int sp : {3, 4})
    for (const int32_t gain : {4, 8}) {
      std::vector<uint16_t> src;
      // For three samples a pixel the fourth is dropped, so both layouts carry the same picture.
      for (size_t i = 0; i < scene.samples.size(); ++i)
        if (int(i % 4) < sp) src.push_back(scene.samples[i]);
      const std::vector<uint16_t> expected = CorrectFromTheRules(src, w, h, sp, gain);
      // Counts the changed samples of each channel, as a reference that changed only blue would
      // leave red's correction untested.
      size_t changedB = 0, changedR = 0;
      for (size_t i = 0; i < src.size(); ++i) {
        changedB += i % size_t(sp) == 0 && expected[i] != src[i];
        changedR += i % size_t(sp) == 2 && expected[i] != src[i];
      }
      ASSERT_GT(changedB, 1000u);
      ASSERT_GT(changedR, 200u);
      for (const uint32_t threads : {1u, 3u, 8u})
        for (const bool avx2Off : {false, true}) {
          SetWorkerThreadCount(threads);
          DisableAvx2ForTesting(avx2Off);
          std::vector<uint16_t> actual = src;
          FringeFilterRequest request;
          request.destination = {PlaneView<uint16_t>(actual.data(), w * sp, h, w * sp), sp};
          request.source = {PlaneView<const uint16_t>(src.data(), w * sp, h, w * sp), sp};
          // The expected picture is corrected from row 1 and column 1 on, so the region's origin
          // of 21 does not hold back this correction, as it does that of the band filter.
          request.region = {21, 21, int32_t(w) - 21, int32_t(h) - 21};
          request.gain = gain;
          // The status is kept and both settings are put back before it is asserted: a failed
          // ASSERT leaves the test at once, and later tests would run with this thread count and
          // without AVX2.
          const Status status = RunRgbFilterStep(request);
          DisableAvx2ForTesting(false);
          SetWorkerThreadCount(0);
          ASSERT_EQ(status, Status::kOk);
          for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_EQ(actual[i], expected[i])
                << "pixel " << i / sp % w << ", " << i / sp / w << " sample " << i % sp << ", " << sp
                << " samples, gain " << gain << ", " << threads << " threads, avx2 off " << avx2Off;
        }
    }
}

// Planes of their own, rows padded past the picture, the filter's result written into planes that hold
// other samples: every sample of B and R is written, G and the fourth come along unchanged, and the
// padding is never touched.
struct PlaneSet {
  static constexpr size_t kPad = 5;
  // 43981, above any sample these tests put into a picture, so a sample that was never written
  // cannot pass for a result.
  static constexpr uint16_t kFill = 0xABCD;
  size_t width, height;
  std::array<std::vector<uint16_t>, 4> samples;  // B, G, R, fourth
  PlaneSet(size_t w, size_t h) : width(w), height(h) {
    for (auto& plane : samples) plane.assign((w + kPad) * h, kFill);
  }
  // Also reaches the padding, at x from width up to width + kPad - 1, which is how the checks read
  // it.
  uint16_t& at(int c, size_t x, size_t y) { return samples[size_t(c)][y * (width + kPad) + x]; }
  // The view is as wide as the picture, and the stride alone carries the padding, so code that
  // confused the two would write over the fill or shift the rows.
  PlaneView<uint16_t> view(int c) { return {samples[size_t(c)].data(), width, height, ptrdiff_t(width + kPad)}; }
  static PlaneSet Of(Image& image) {
    PlaneSet planes(image.width, image.height);
    for (size_t y = 0; y < image.height; ++y)
      for (size_t x = 0; x < image.width; ++x)
        for (int c = 0; c < 4; ++c) planes.at(c, x, y) = image.at(x, y)[c];
    return planes;
  }
};

// The destination has B and R alone; G and the fourth travel as pairs of a source and a target
// plane. Everything in the request is a view into in and out, which must outlive it.
FringePlanesRequest PlanesRequest(PlaneSet& in, PlaneSet& out, int32_t gain) {
  FringePlanesRequest r;
  r.source = {in.view(0), in.view(1), in.view(2)};
  r.destination = {out.view(0), out.view(2)};
  r.unchanged = {{{in.view(1), out.view(1)}, {in.view(3), out.view(3)}}};
  r.gain = gain;
  return r;
}

// Each plane's samples against the interleaved image's, and the padding left as it was.
void ExpectPlanesHold(PlaneSet& planes, Image& expected, const std::string& label) {
  // A failed ASSERT in here ends this helper and not the test that called it, so the caller goes
  // on with its next case.
  for (size_t y = 0; y < planes.height; ++y) {
    for (size_t x = 0; x < planes.width; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(planes.at(c, x, y), expected.at(x, y)[c]) << label << ": pixel " << x << ", " << y << " sample " << c;
    for (int c = 0; c < 4; ++c)
      for (size_t x = planes.width; x < planes.width + PlaneSet::kPad; ++x)
        ASSERT_EQ(planes.at(c, x, y), PlaneSet::kFill) << label << ": padding of row " << y;
  }
}

TEST(FringeFilterOnPlanes, FollowsTheCorrectionRulesOnAnyThreadCount) {
  const size_t w = 337, h = 301;
  std::mt19937 random(9);
  Image scene = HaloScene(w, h, 3200);
  for (uint16_t& v : scene.samples) v = uint16_t(std::min<int>(v + int(random() % 400), 8191));
  const std::vector<uint16_t> rule = CorrectFromTheRules(scene.samples, w, h, 4, 8);
  Image expected = scene;
  expected.samples = rule;
  ASSERT_NE(expected.samples, scene.samples);
  PlaneSet in = PlaneSet::Of(scene);
  for (const uint32_t threads : {1u, 3u, 8u})
    for (const bool avx2Off : {false, true}) {
      SetWorkerThreadCount(threads);
      DisableAvx2ForTesting(avx2Off);
      // A new set for each run, filled with kFill, so that nothing an earlier run wrote can stand
      // in for a sample this one missed.
      PlaneSet out(w, h);
      const Status status = RunFringeFilter(PlanesRequest(in, out, 8));
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);
      ExpectPlanesHold(out, expected, std::to_string(threads) + " threads, avx2 off " + std::to_string(avx2Off));
    }
}

// Pictures too small to analyse and a stopped run still give the destination the source's samples; a
// zero gain and planes of another size are refused with nothing written; a failed allocation throws
// before anything is written.
TEST(FringeFilterOnPlanes, CopiesWhatItLeavesAndRefusesWhatItCannotFilter) {
  for (const auto& [w, h] : {std::pair{4, 4}, std::pair{2, 9}, std::pair{160, 120}}) {
    Image src = HaloScene(size_t(w), size_t(h), 3000);
    PlaneSet in = PlaneSet::Of(src);
    PlaneSet out{static_cast<size_t>(w), static_cast<size_t>(h)};
    const uint32_t stop = 0;
    // The flag is stopped for every size. At 160 x 120, a picture large enough to be corrected, it
    // is the flag that keeps the samples as they were, and they must still be copied to the
    // destination.
    FringePlanesRequest request = PlanesRequest(in, out, 4);
    request.run = RunFlag(&stop);
    ASSERT_EQ(RunFringeFilter(request), Status::kOk);
    ExpectPlanesHold(out, src, std::to_string(w) + "x" + std::to_string(h) + " stopped");
  }
  Image src = HaloScene(64, 48, 3000);
  PlaneSet in = PlaneSet::Of(src), out(64, 48);
  const std::vector<uint16_t> untouched = out.samples[0];
  FringePlanesRequest r = PlanesRequest(in, out, 0);
  EXPECT_EQ(RunFringeFilter(r), Status::kInvalidArgument);
  // One column short. It stands in first for the destination of R, then for the target of the
  // fourth plane, so the sizes of planes that are merely copied are checked too.
  PlaneSet narrow(63, 48);
  r = PlanesRequest(in, out, 4);
  r.destination[1] = narrow.view(2);
  EXPECT_EQ(RunFringeFilter(r), Status::kInvalidArgument);
  r = PlanesRequest(in, out, 4);
  r.unchanged[1].to = narrow.view(3);
  EXPECT_EQ(RunFringeFilter(r), Status::kInvalidArgument);
  EXPECT_EQ(out.samples[0], untouched);
  for (long n = 1;; ++n) {
    // Built before the failure is armed, and anew for each n, so every sample holds kFill when the
    // run starts.
    PlaneSet failed(64, 48);
    FailNthAllocation(n);
    bool threw = false;
    try {
      (void)RunFringeFilter(PlanesRequest(in, failed, 4));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    FailNthAllocation(0);
    if (!threw) break;
    // All four planes are checked, padding included, so even the plain copies of G and the fourth
    // may not begin until no allocation is left that could fail.
    for (const auto& plane : failed.samples)
      ASSERT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint16_t v) { return v == PlaneSet::kFill; })) << n;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
}  // namespace xel::stages
