// The sweeps and lens corrections of circuit 46's work planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "circuit/mosaic_lens.h"
#include "core/thread_pool.h"
#include "vqd/vqd.h"

namespace xel::circuit {
namespace {

Plane<int16_t> Filled(size_t w, size_t h, int16_t (*value)(size_t x, size_t y)) {
  Plane<int16_t> p = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = value(x, y);
  return p;
}

// The shifts around the mosaic's highlight clipping undo each other but for one edge column, which takes
// the sample two columns in, of the same phase; neither reaches beyond its row.
TEST(MosaicPlanes, ShiftsUndoEachOtherButForOneEdgeColumn) {
  const auto pool = CRVTThread::GetInstance();
  for (const bool rightFirst : {true, false}) {
    Plane<int16_t> backing = Plane<int16_t>::Create(9, 3);
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 9; ++x) backing.row(y)[x] = int16_t(100 * y + x);
    const vqd::SignedPlane middle = backing.view().crop(1, 1, 7, 1);  // guards on both sides and rows
    const vqd::SampleRange range{-32767, 32767};
    if (rightFirst) {
      vqd::ShiftPlaneRight(middle, 0, range);
      vqd::ShiftPlaneLeft(middle, 0, range);
    } else {
      vqd::ShiftPlaneLeft(middle, 0, range);
      vqd::ShiftPlaneRight(middle, 0, range);
    }
    for (size_t x = 0; x < 9; ++x) {
      EXPECT_EQ(backing.row(0)[x], int16_t(x));
      EXPECT_EQ(backing.row(2)[x], int16_t(200 + x));
    }
    EXPECT_EQ(backing.row(1)[0], 100);
    EXPECT_EQ(backing.row(1)[8], 108);
    for (int x = 1; x <= 7; ++x) {
      const int edge = rightFirst ? 7 : 1, twoIn = rightFirst ? 5 : 3;
      EXPECT_EQ(backing.row(1)[x], 100 + (x == edge ? twoIn : x)) << rightFirst << " " << x;
    }
  }
}

TEST(MosaicPlanes, ShiftsHoldTheirRangeAndOffset) {
  const auto pool = CRVTThread::GetInstance();
  Plane<int16_t> p = Filled(4, 1, [](size_t x, size_t) { return int16_t(x == 1 ? -20 : x == 2 ? 32760 : 7); });
  vqd::ShiftPlaneLeft(p.view(), 10, {0, 32767});
  EXPECT_EQ(p.row(0)[0], 0);  // -20 + 10, held at 0
  EXPECT_EQ(p.row(0)[1], 32767);
  EXPECT_EQ(p.row(0)[2], 17);
  EXPECT_EQ(p.row(0)[3], 32767);  // repeats column 1
}

// A mosaic of four flat phases: each site takes its own colour from itself, the others from its row,
// column or diagonal neighbours; at the border the neighbours repeat the edge whatever its phase.
TEST(MosaicPlanes, BilinearDemosaicPicksByPhase) {
  const auto pool = CRVTThread::GetInstance();
  const Plane<int16_t> m = Filled(6, 4, [](size_t x, size_t y) {
    const int16_t phases[4] = {1000, 2000, 2100, 3000};  // R, G1, G2, B
    return phases[(y & 1) * 2 + (x & 1)];
  });
  Plane<int16_t> r = Plane<int16_t>::Create(6, 4), g = Plane<int16_t>::Create(6, 4), b = Plane<int16_t>::Create(6, 4);
  vqd::DemosaicBilinearRgb(m.view(), r.view(), g.view(), b.view());
  for (size_t y = 1; y < 3; ++y)
    for (size_t x = 1; x < 5; ++x) {
      EXPECT_EQ(r.row(y)[x], 1000) << x << "," << y;
      EXPECT_EQ(g.row(y)[x], 2050) << x << "," << y;
      EXPECT_EQ(b.row(y)[x], 3000) << x << "," << y;
    }
  // Red site (0, 0): row neighbours 1000, 2000; column neighbours 1000, 2100; diagonals 1000, 2000, 2100,
  // 3000.
  EXPECT_EQ(r.row(0)[0], 1000);
  EXPECT_EQ(g.row(0)[0], (1500 + 1550) >> 1);
  EXPECT_EQ(b.row(0)[0], 8100 >> 2);
  // The one-pass rebuild takes the same green, held at 0 where the full form keeps it; with differences of
  // 0 and gains of one its other planes are that green too.
  const Plane<int16_t> none = Filled(6, 4, [](size_t, size_t) { return int16_t(0); });
  std::array<Plane<int16_t>, 3> rebuilt = {Plane<int16_t>::Create(6, 4), Plane<int16_t>::Create(6, 4),
                                           Plane<int16_t>::Create(6, 4)};
  const auto rebuild = [&](const Plane<int16_t>& mosaic) {
    vqd::RebuildScaledPlanes({mosaic.view(), none.view(), none.view(), {1.0, 1.0, 1.0}, {32767, 32767, 32767}},
                             {rebuilt[0].view(), rebuilt[1].view(), rebuilt[2].view()});
  };
  rebuild(m);
  for (const Plane<int16_t>& p : rebuilt)
    for (size_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(p.row(y), g.row(y), 6 * sizeof(int16_t)), 0) << y;
  const Plane<int16_t> dark = Filled(6, 4, [](size_t x, size_t y) { return int16_t((x + y) % 2 ? -300 : 10); });
  rebuild(dark);
  vqd::DemosaicBilinearRgb(dark.view(), r.view(), g.view(), b.view());
  EXPECT_EQ(g.row(1)[1], -300);
  EXPECT_EQ(rebuilt[1].row(1)[1], 0);
}

TEST(MosaicPlanes, GainsDifferencesAndRebuild) {
  const auto pool = CRVTThread::GetInstance();
  Plane<int16_t> m = Filled(2, 2, [](size_t x, size_t y) { return int16_t(1000 + 10 * x + 100 * y); });
  vqd::ApplyBayerPhaseGains(m.view(), {2.0, 0.5, 1.5, -1.0}, {32767, 32767, 1000, 32767});
  EXPECT_EQ(m.row(0)[0], 2000);
  EXPECT_EQ(m.row(0)[1], 505);
  EXPECT_EQ(m.row(1)[0], 1000);  // 1650, held at its clip
  EXPECT_EQ(m.row(1)[1], 0);     // negative, held at 0

  // A flat mosaic's green is its level: red and blue rebuilt from it, held at 0 and 32767.
  Plane<int16_t> flat = Filled(2, 1, [](size_t, size_t) { return int16_t(30000); });
  Plane<int16_t> rg = Filled(2, 1, [](size_t x, size_t) { return int16_t(x ? 5000 : -30300); });
  Plane<int16_t> bg = Filled(2, 1, [](size_t x, size_t) { return int16_t(x ? -5000 : 50); });
  std::array<Plane<int16_t>, 3> planes = {Plane<int16_t>::Create(2, 1), Plane<int16_t>::Create(2, 1),
                                          Plane<int16_t>::Create(2, 1)};
  vqd::RebuildScaledPlanes({flat.view(), rg.view(), bg.view(), {1.0, 1.0, 1.0}, {32767, 32767, 32767}},
                           {planes[0].view(), planes[1].view(), planes[2].view()});
  const Plane<int16_t>&red = planes[0], &green = planes[1], &blue = planes[2];
  EXPECT_EQ(green.row(0)[0], 30000);
  EXPECT_EQ(red.row(0)[0], 0);
  EXPECT_EQ(red.row(0)[1], 32767);
  EXPECT_EQ(blue.row(0)[0], 30050);
  EXPECT_EQ(blue.row(0)[1], 25000);
  vqd::ComputeColorDifferences(red.view(), green.view(), blue.view(), rg.view(), bg.view());
  EXPECT_EQ(rg.row(0)[0], -30000);  // what the hold left of -30300
  EXPECT_EQ(rg.row(0)[1], 2767);
  EXPECT_EQ(bg.row(0)[1], -5000);
}

// The falloff divides by the radial gain, blends by the weight, interpolates between entries, leaves a
// sample whose gain is not positive and takes the last entry beyond the table.
TEST(LightFalloff, DividesByTheRadialGain) {
  std::vector<int32_t> gains(14000, 2000000);
  FalloffParams params{0.0, 0.0, 0, 0, 1024, 0.0, gains.data()};  // every sample at height 0
  int16_t row[3] = {1001, -1001, 32767};
  CorrectFalloffRow(params, 0, row, 3);
  EXPECT_EQ(row[0], 501);   // trunc(500.5 + 0.5)
  EXPECT_EQ(row[1], -500);  // trunc(-500.5 + 0.5)
  EXPECT_EQ(row[2], 16384);

  params.weight = 512;  // half of the correction
  int16_t half[1] = {1000};
  CorrectFalloffRow(params, 0, half, 1);
  EXPECT_EQ(half[0], 750);

  std::fill(gains.begin(), gains.end(), 0);
  params.weight = 1024;
  int16_t kept[2] = {1234, -77};
  CorrectFalloffRow(params, 0, kept, 2);
  EXPECT_EQ(kept[0], 1234);
  EXPECT_EQ(kept[1], -77);

  // 4095 curve samples are 21.635 mm: at a pitch of 21.635 / 4095 mm a sample is one entry. Sample 3.5
  // lies halfway between entries 3 and 4; 14000 and beyond take entry 13999.
  std::fill(gains.begin(), gains.end(), 1000000);
  gains[3] = 2000000, gains[4] = 4000000, gains[13999] = 8000000;
  FalloffParams steps{-3.5, 0.0, 0, 0, 1024, 21.635 / 4095, gains.data()};
  int16_t between[1] = {3000};
  CorrectFalloffRow(steps, 0, between, 1);
  EXPECT_EQ(between[0], 1000);  // gain 3
  steps.centreX = -20000.0;
  int16_t beyond[1] = {8000};
  CorrectFalloffRow(steps, 0, beyond, 1);
  EXPECT_EQ(beyond[0], 1000);
}

// A lens whose red image is magnified: the correction with the matching linear term moves the red sites
// back onto the scene; without any term the mosaic stays as it was.
TEST(MosaicColorAberration, LinearTermUndoesAMagnifiedRed) {
  const auto pool = CRVTThread::GetInstance();
  constexpr size_t kSide = 256;
  constexpr double kCentre = 128.0, kMagnification = 1.004;
  auto scene = [](double x, double y) { return 9000 + 4000 * std::sin(x / 6.0) * std::cos(y / 5.0); };
  Plane<int16_t> mosaic = Plane<int16_t>::Create(kSide, kSide);
  for (size_t y = 0; y < kSide; ++y)
    for (size_t x = 0; x < kSide; ++x) {
      const bool red = (y & 1) == 0 && (x & 1) == 0;
      const double sx = red ? kCentre + (double(x) - kCentre) / kMagnification : double(x);
      const double sy = red ? kCentre + (double(y) - kCentre) / kMagnification : double(y);
      mosaic.row(y)[x] = int16_t(std::lround(scene(sx, sy)));
    }
  const Plane<int16_t> original = [&] {
    Plane<int16_t> copy = Plane<int16_t>::Create(kSide, kSide);
    CopyPlane<int16_t>(mosaic.view(), copy.view());
    return copy;
  }();
  auto redError = [&](const Plane<int16_t>& m) {
    double sum = 0;
    int n = 0;
    for (size_t y = 40; y < kSide - 40; y += 2)
      for (size_t x = 40; x < kSide - 40; x += 2, ++n) sum += std::pow(m.row(y)[x] - scene(double(x), double(y)), 2);
    return std::sqrt(sum / n);
  };

  XelLensColorAberrationRecord lens{};  // no curves
  const MosaicPlacement placement{kCentre + 1, kCentre, 0.0, 0.0, 0, 0, 6400};
  // The term is in millimetres per 21.635 mm of height, read at heights already divided by 21.635.
  const double term = (kMagnification - 1) * 21.635 * 21.635;
  MosaicAberration aberration{&lens, 1.0, 0.0, 0.0, {}};
  CorrectMosaicColorAberration(aberration, placement, nullptr, mosaic.view());
  for (size_t y = 0; y < kSide; ++y)
    ASSERT_EQ(std::memcmp(mosaic.row(y), original.row(y), kSide * sizeof(int16_t)), 0) << y;

  aberration.redLinear = term;
  CorrectMosaicColorAberration(aberration, placement, nullptr, mosaic.view());
  const double before = redError(original), after = redError(mosaic);
  EXPECT_GT(before, 100);
  EXPECT_LT(after, 0.3 * before);
  for (size_t y = 1; y < kSide; y += 2)  // green and blue rows stay
    ASSERT_EQ(std::memcmp(mosaic.row(y), original.row(y), kSide * sizeof(int16_t)), 0) << y;
}

}  // namespace
}  // namespace xel::circuit
