// The 16-bit plane utilities, the spline tables and the Bayer filter's colour sets.
#include "stages/plane_smoothing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "circuit/bayer_fir_sets.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "core/spline_lut.h"

namespace xel::circuit {
namespace {

using stages::BoxDownscalePlane;
using stages::BuildClampedLut256;
using stages::RangeFilterPlane;
using stages::ScalePlane16Bilinear;
using stages::SmoothPlane3x3;
using stages::SmoothPlane5x5;
using stages::SmoothPlaneEdgeWeighted;

struct TestPlane {
  size_t width, height;
  std::vector<uint16_t> samples;
  TestPlane(size_t w, size_t h, uint16_t fill = 0) : width(w), height(h), samples(w * h, fill) {}
  PlaneView<uint16_t> view() { return {samples.data(), width, height, ptrdiff_t(width)}; }
  uint16_t& at(size_t x, size_t y) { return samples[y * width + x]; }
};

TEST(PlaneOps, AConstantPlanePassesEveryFilterUnchanged) {
  TestPlane flat(9, 7, 1234), out(9, 7);
  SmoothPlane3x3(flat.view(), out.view());
  EXPECT_EQ(out.samples, flat.samples);
  SmoothPlane5x5(flat.view(), out.view());
  EXPECT_EQ(out.samples, flat.samples);
  const Plane<uint16_t> ranged = RangeFilterPlane(flat.view(), {0, 1, 1, 0, 255}, {0, 1, 1, 0, 255});
  const Plane<uint16_t> weighted = SmoothPlaneEdgeWeighted(TestPlane(9, 7, 1234).view());
  TestPlane resized(9, 7);
  ScalePlane16Bilinear(flat.view(), resized.view());
  for (size_t y = 0; y < 7; ++y)
    for (size_t x = 0; x < 9; ++x) {
      EXPECT_EQ(ranged.row(y)[x], 1234);
      EXPECT_EQ(weighted.row(y)[x], 1234);
      EXPECT_EQ(resized.at(x, y), 1234);
    }
}

TEST(PlaneOps, TheFiveTapSmoothingIsTheBinomialKernelTruncated) {
  TestPlane impulse(9, 9), out(9, 9);
  impulse.at(4, 4) = 256;
  SmoothPlane5x5(impulse.view(), out.view());
  // Down the column 16, 64, 96, 64, 16; along the row (1 4 6 4 1) / 16 of those, truncated.
  EXPECT_EQ(out.at(4, 4), 36);
  EXPECT_EQ(out.at(3, 4), 24);
  EXPECT_EQ(out.at(2, 4), 6);
  EXPECT_EQ(out.at(4, 5), 24);
  EXPECT_EQ(out.at(5, 5), 16);
  EXPECT_EQ(out.at(6, 6), 1);
  EXPECT_EQ(out.at(1, 4), 0);
}

TEST(PlaneOps, ThreeTapSmoothingKeepsCornersAndRounds) {
  TestPlane ramp(5, 4), out(5, 4);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x) ramp.at(x, y) = uint16_t(x * x * 10 + y);
  SmoothPlane3x3(ramp.view(), out.view());
  EXPECT_EQ(out.at(0, 0), ramp.at(0, 0));
  EXPECT_EQ(out.at(4, 3), ramp.at(4, 3));
  // Row 0 along the row only: (10 + 2 x 40 + 90 + 2) >> 2.
  EXPECT_EQ(out.at(2, 0), (10 + 80 + 90 + 2) >> 2);
}

// The two binomial smoothings, one sample at a time: interior rows down the column, then along the row;
// the outer rows (one on each side for 3 x 3, two for 5 x 5) along the row only; the outer columns as
// they were; a plane smaller than the kernel copied.
uint16_t SmoothedSample(const std::vector<uint16_t>& s, size_t w, size_t h, size_t x, size_t y, bool wide) {
  const size_t reach = wide ? 2 : 1;
  const auto at = [&](size_t cx, size_t cy) { return uint32_t{s[cy * w + cx]}; };
  if (w < 2 * reach + 1 || h < 2 * reach + 1 || x < reach || x + reach >= w) return s[y * w + x];
  const bool outerRow = y < reach || y + reach >= h;
  const auto column = [&](size_t cx) {
    if (outerRow) return at(cx, y);
    return wide ? (at(cx, y - 2) + 4 * at(cx, y - 1) + 6 * at(cx, y) + 4 * at(cx, y + 1) + at(cx, y + 2)) >> 4
                : (at(cx, y - 1) + 2 * at(cx, y) + at(cx, y + 1) + 2) >> 2;
  };
  return static_cast<uint16_t>(
      wide ? (column(x - 2) + 4 * column(x - 1) + 6 * column(x) + 4 * column(x + 1) + column(x + 2)) >> 4
           : (column(x - 1) + 2 * column(x) + column(x + 1) + 2) >> 2);
}

TEST(PlaneOps, TheSmoothingsMatchTheirKernelsSampleForSampleOnAnyThreadCount) {
  struct Size {
    size_t width, height;
  };
  // Kernel-sized planes, one sample more, thin ones with a single interior row or column, a plane below
  // the kernel in one direction only, and one with bands of several rows.
  const Size sizes[] = {{3, 3}, {5, 5}, {6, 7}, {9, 5}, {5, 9}, {4, 9}, {9, 4}, {2, 6}, {37, 23}, {301, 67}};
  for (int threads : {1, 3, 8}) {
    SetWorkerThreadCount(uint32_t(threads));
    for (const Size size : sizes)
      for (const bool wide : {false, true}) {
        // Full-range samples, read through a wider (strided) plane.
        TestPlane padded(size.width + 3, size.height);
        for (size_t i = 0; i < padded.samples.size(); ++i) padded.samples[i] = uint16_t((i * 40503u + 17) >> 3);
        std::vector<uint16_t> samples(size.width * size.height);
        for (size_t y = 0; y < size.height; ++y)
          for (size_t x = 0; x < size.width; ++x) samples[y * size.width + x] = padded.at(x + 1, y);
        TestPlane out(size.width + 2, size.height, 0xBEEF);
        const PlaneView<uint16_t> source = padded.view().crop(1, 0, size.width, size.height);
        const PlaneView<uint16_t> destination = out.view().crop(1, 0, size.width, size.height);
        (wide ? SmoothPlane5x5 : SmoothPlane3x3)(source, destination);
        for (size_t y = 0; y < size.height; ++y) {
          for (size_t x = 0; x < size.width; ++x)
            ASSERT_EQ(out.at(x + 1, y), SmoothedSample(samples, size.width, size.height, x, y, wide))
                << (wide ? "5 x 5" : "3 x 3") << " over " << size.width << " x " << size.height << " at " << x << ", "
                << y << " on " << threads << " threads";
          ASSERT_EQ(out.at(0, y), 0xBEEF);
          ASSERT_EQ(out.at(size.width + 1, y), 0xBEEF);
        }
      }
  }
  SetWorkerThreadCount(0);
}

// The scratch rows of the vertical pass come from the library's allocator and go with the call: a failed
// allocation reaches the caller, and nothing stays held afterwards.
TEST(PlaneOps, TheSmoothingsHoldTheirScratchRowsForTheCallOnly) {
  using Smoothing = void (*)(PlaneView<const uint16_t>, PlaneView<uint16_t>);
  for (const Smoothing smooth : {Smoothing{SmoothPlane3x3}, Smoothing{SmoothPlane5x5}}) {
    TestPlane noisy(37, 23), out(37, 23);
    for (size_t i = 0; i < noisy.samples.size(); ++i) noisy.samples[i] = uint16_t((i * 7919) % 4096);
    const size_t heldBefore = ReadMemoryFigures().held;
    const long allocationsBefore = CountAllocations();
    smooth(noisy.view(), out.view());
    EXPECT_GT(CountAllocations(), allocationsBefore);
    EXPECT_EQ(ReadMemoryFigures().held, heldBefore);
    FailNthAllocation(1);
    EXPECT_THROW(smooth(noisy.view(), out.view()), std::bad_alloc);
    FailNthAllocation(0);
    EXPECT_EQ(ReadMemoryFigures().held, heldBefore);
  }
}

TEST(PlaneOps, ARangeThresholdOfZeroKeepsThePlane) {
  TestPlane noisy(8, 8);
  for (size_t i = 0; i < noisy.samples.size(); ++i) noisy.samples[i] = uint16_t((i * 7919) % 4096);
  const Plane<uint16_t> out = RangeFilterPlane(noisy.view(), {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0});
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 8; ++x) EXPECT_EQ(out.row(y)[x], noisy.at(x, y));
  int32_t lut[256];
  BuildClampedLut256({10, 3, 2, -4, 100}, lut);
  EXPECT_EQ(lut[0], -4);  // (0 - 10) x 3 / 2 = -15, held at -4
  EXPECT_EQ(lut[20], 15);
  EXPECT_EQ(lut[255], 100);
}

TEST(PlaneOps, BoxDownscaleRepeatsTheLastColumnAndRefusesLargeFactors) {
  TestPlane source(5, 2);
  for (size_t x = 0; x < 5; ++x) source.at(x, 0) = source.at(x, 1) = uint16_t(10 * x);
  const Plane<uint16_t> out = BoxDownscalePlane(source.view(), 3, 1, 2);
  EXPECT_EQ(out.row(0)[0], 5);
  EXPECT_EQ(out.row(0)[2], 40);  // columns 4 and 4
  EXPECT_TRUE(BoxDownscalePlane(source.view(), 1, 1, 33).empty());
  EXPECT_TRUE(BoxDownscalePlane(source.view(), 1, 1, 0).empty());
}

TEST(PlaneOps, BilinearToTheSameSizeCopiesAndHalvesInterpolate) {
  TestPlane ramp(6, 4), copy(6, 4), half(3, 2);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) ramp.at(x, y) = uint16_t(100 * x + 1000 * y);
  ScalePlane16Bilinear(ramp.view(), copy.view());
  EXPECT_EQ(copy.samples, ramp.samples);
  ScalePlane16Bilinear(ramp.view(), half.view());
  EXPECT_EQ(half.at(1, 1), 200 + 2000);  // position (2, 2)
}

TEST(PlaneOps, BilinearCellsClampAtTheLastSampleAndAtASingleColumn) {
  struct Case {
    const char* what;
    size_t sw, sh, dw, dh;
    std::vector<uint16_t> source, expected;
  };
  const Case cases[] = {
      // Positions 0, 0.75, 1.5, 2.25: the last lies past the last cell, which then takes its right sample.
      {"wider", 3, 1, 4, 1, {0, 100, 400}, {0, 75, 250, 400}},
      {"taller", 1, 3, 1, 4, {0, 100, 400}, {0, 75, 250, 400}},
      // Positions 0, 5/3, 10/3: fractions just above 2/3 and 1/3.
      {"narrower", 5, 1, 3, 1, {0, 30, 90, 90, 300}, {0, 70, 160}},
      {"one sample", 1, 1, 3, 2, {500}, {500, 500, 500, 500, 500, 500}},
      // Positions 0, 2/3, 4/3 both ways; the cross term (3000 - 100 - 1000 + 0) tx ty inside.
      {"both ways", 2, 2, 3, 3, {0, 100, 1000, 3000}, {0, 66, 100, 666, 1577, 2033, 1000, 2333, 3000}},
  };
  for (const Case& c : cases) {
    TestPlane source(c.sw, c.sh), out(c.dw, c.dh, 0xa5a5);
    source.samples = c.source;
    ScalePlane16Bilinear(source.view(), out.view());
    EXPECT_EQ(out.samples, c.expected) << c.what;
  }
}

TEST(SplineLut, StraightKnotsGiveTheLineAndTheTableNeverFalls) {
  const SplineKnot line[3] = {{0, 0}, {100, 50}, {200, 100}};
  std::vector<int32_t> out(256);
  BuildMonotoneSplineLut(line, 3, out.data(), out.size(), 2048, false);
  EXPECT_EQ(out[25], 12);  // 12.5 truncated
  EXPECT_EQ(out[150], 75);
  EXPECT_EQ(out[255], 127);  // past the last knot the last interval goes on
  BuildMonotoneSplineLut(line, 3, out.data(), out.size(), 2048, true);
  EXPECT_EQ(out[25], 13);
  // An overshoot and a clamp: a steep rise then a flat top.
  const SplineKnot bump[4] = {{0, 0}, {10, 2000}, {20, 2000}, {30, 0}};
  BuildMonotoneSplineLut(bump, 4, out.data(), 40, 2048, false);
  for (size_t v = 1; v < 40; ++v) EXPECT_GE(out[v], out[v - 1]) << v;
  EXPECT_EQ(out[15], 2047);
}

TEST(BayerFirSets, OneSetStandsForAllThree) {
  auto record = std::make_unique<stages::BayerFirParams>();
  std::memset(record.get(), 0, sizeof *record);
  for (int s = 0; s < 3; ++s) {
    record->ranges[s].rangeLow.k1 = 10 + s;
    record->ranges[s].rangeHigh.s2 = 20 + s;
    record->firTermWeight[s][3] = 30 + s;
    record->firKernels[s].halfTaps = 40 + s;
    record->firKernels[s].halfKernels[7][16] = 50 + s;
  }
  record->maskRadius = {1, 2, 3};
  record->blendWeight = {4, 5, 6};
  ReplicateBayerFirColorSet(record.get(), 7);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(record->ranges[s].rangeLow.k1, 11) << s;
    EXPECT_EQ(record->ranges[s].rangeHigh.s2, 21) << s;
    EXPECT_EQ(record->firTermWeight[s][3], 31) << s;
    EXPECT_EQ(record->firKernels[s].halfTaps, 41) << s;
    EXPECT_EQ(record->firKernels[s].halfKernels[7][16], 51) << s;
  }
  // The per-site levels outside the sets are untouched.
  EXPECT_EQ(record->maskRadius, (std::array<int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(record->blendWeight, (std::array<int32_t, 3>{4, 5, 6}));
  const stages::BayerFirParams before = *record;
  ReplicateBayerFirColorSet(record.get(), 5);
  EXPECT_EQ(std::memcmp(&before, record.get(), sizeof before), 0);
}

}  // namespace
}  // namespace xel::circuit
