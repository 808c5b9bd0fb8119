// The restoration pipeline around the recovery, and its limiting stages.
#include "lens/restoration.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "lens/debug_settings.h"
#include "lens/recovery_filter.h"
#include "lens/restoration_limits.h"

namespace xel::lens {
namespace {

constexpr int kW = 96, kH = 64;

RecoveryFilterPtr SingleTapFilter(double tap) {
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 15;
  filter->zoneRows = 11;
  filter->planes = 3;
  AllocateEntries(*filter);
  for (int k = 0; k < EntryCount(*filter); ++k) AllocateTaps(filter->entries[k], 1, 1)[0] = tap;
  return filter;
}

struct Fixture {
  std::vector<uint16_t> mosaic;
  AberrationCurves curves{};  // no colour shift
  RestorationRequest request;
  explicit Fixture(int width = kW, int height = kH) : mosaic(size_t(width) * height) {
    request.mosaic = PlaneView<uint16_t>(mosaic.data(), size_t(width), size_t(height), width);
    request.area = {0, 0, width, height};
    request.frameWidth = width;
    request.frameHeight = height;
    for (int c = 0; c < 4; ++c) request.black[c] = 512, request.gain[c] = 1024;
    request.isoSpeed = 100;
    request.saturationLevel = 4095;
    request.pixelPitchNm = 4000;
    request.caLevel = 1024;
    request.curves = &curves;
  }
};

TEST(Restoration, IdentityKernelsGiveBackTheMosaicClippedHighlightsIncluded) {
  Fixture f;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> value(512, 20000);
  for (auto& s : f.mosaic) s = static_cast<uint16_t>(value(random));
  for (int x = 30; x < 40; ++x) f.mosaic[20 * kW + x] = 30000;  // clipped after the pedestal
  const std::vector<uint16_t> before = f.mosaic;
  const RecoveryFilterPtr identity = SingleTapFilter(1.0);
  f.request.filter = identity.get();
  ASSERT_EQ(RestoreMosaic(f.request), Status::kOk);
  // Equal kernel results blended between zones may come out one less; a lost highlight would not.
  for (size_t i = 0; i < before.size(); ++i)
    ASSERT_TRUE(f.mosaic[i] == before[i] || f.mosaic[i] + 1 == before[i]) << "sample " << i;
}

TEST(Restoration, ScaledBackSamplesSaturateInsteadOfWrapping) {
  Fixture f;
  for (auto& s : f.mosaic) s = 20000;
  f.request.gain[1] = 256;  // the first green at a quarter: it comes back four times what it was restored to
  const RecoveryFilterPtr doubling = SingleTapFilter(2.0);
  f.request.filter = doubling.get();
  ASSERT_EQ(RestoreMosaic(f.request), Status::kOk);
  // G1: normalised (20000 - 512) / 4 + 2048 = 6920, doubled to 13840, back (13840 - 2048) x 4 + 512.
  EXPECT_EQ(f.mosaic[kW * 30 + 40], 47680);

  Fixture g;
  for (auto& s : g.mosaic) s = 32000;
  g.request.gain[1] = 256;
  g.request.filter = doubling.get();
  ASSERT_EQ(RestoreMosaic(g.request), Status::kOk);
  EXPECT_EQ(g.mosaic[kW * 30 + 40], 65535);  // (19840 - 2048) x 4 + 512 would wrap
}

TEST(Restoration, ScalingBackTruncatesTowardZeroBelowThePedestal) {
  // Each mosaic is one value that the gain and black bring to exactly 0 on the working scale, which every
  // stage keeps; scaling back then divides a negative numerator by a gain that is no power of two. Worked
  // by hand: 1100: (0 - 2048) x 1024 / 1100 = -1906.50, so -1906 (flooring or rounding would give
  // -1907); 1300 on the raised pedestal: (0 - 4080) x 1024 / 1300 = -3213.79, so -3213.
  struct Case {
    uint16_t gain;
    int16_t black;
    int16_t sample;  // (sample - black) x gain / 1024 truncates to minus the pedestal
    RestorationPedestalRule rule;
    uint32_t iso;
    uint16_t expected;
  } cases[] = {
      {1100, 1907, 0, RestorationPedestalRule::kFixed, 100, 1},                             // -1906 + 1907
      {1100, 1000, -907, RestorationPedestalRule::kFixed, 100, 0},                          // -906, raised to 0
      {1300, 100, -3114, RestorationPedestalRule::kRaisedAtHighIso, 204800, 65536 - 3113},  // -3113 kept
  };
  const RecoveryFilterPtr identity = SingleTapFilter(1.0);
  for (const Case& c : cases) {
    Fixture f;
    for (auto& s : f.mosaic) s = static_cast<uint16_t>(c.sample);
    for (int k = 0; k < 4; ++k) f.request.gain[k] = c.gain, f.request.black[k] = c.black;
    f.request.pedestalRule = c.rule;
    f.request.isoSpeed = c.iso;
    f.request.filter = identity.get();
    ASSERT_EQ(RestoreMosaic(f.request), Status::kOk);
    for (size_t i = 0; i < f.mosaic.size(); ++i)
      ASSERT_EQ(f.mosaic[i], c.expected) << "gain " << c.gain << ", sample " << i;
  }
}

TEST(Restoration, AFilterTheRecoveryCannotApplyFailsThePipeline) {
  Fixture f;
  RecoveryFilterPtr empty(NewRecoveryFilter());
  f.request.filter = empty.get();
  EXPECT_EQ(RestoreMosaic(f.request), Status::kStageFailed);
}

TEST(RestorationLimits, ColourDifferencesStayWithinTheirFormerRange) {
  struct Case {
    int before, after, expected;
  };
  // Differences before (reference - map) and after (sample - map), ISO 100: gain 1024.
  for (const Case c : {Case{100, 150, 100}, Case{100, -20, 0}, Case{100, 60, 60}, Case{-100, 10, 0},
                       Case{-100, -150, -100}, Case{-100, -30, -30}}) {
    uint16_t sample = static_cast<uint16_t>(5000 + c.after), reference = static_cast<uint16_t>(6000 + c.before);
    uint16_t mapAfter = 5000, mapBefore = 6000;
    ASSERT_EQ(LimitColorDifference({&sample, 1, 1, 1}, {&reference, 1, 1, 1}, {&mapAfter, 1, 1, 1},
                                   {&mapBefore, 1, 1, 1}, 100, CancelWord()),
              Status::kOk);
    EXPECT_EQ(sample, 5000 + c.expected) << c.before << " " << c.after;
  }
  EXPECT_EQ(ColorDifferenceGain(150), 1025);
  EXPECT_EQ(ColorDifferenceGain(50), 1024);
  EXPECT_EQ(ColorDifferenceGain(409600), 1126);
  EXPECT_EQ(RestorationDropOffset(150), 4);
}

TEST(RestorationLimits, TheDropLimitNeverRaisesASample) {
  std::vector<uint16_t> planes[4], reference[4];
  QuarterPlanes q, r;
  for (int p = 0; p < 4; ++p) {
    planes[p] = {2048, 10000, 12000, 9000};
    reference[p] = {3000, 10000, 10000, 10000};
    q.plane[p] = PlaneView<uint16_t>(planes[p].data(), 4, 1, 4);
    r.plane[p] = PlaneView<uint16_t>(reference[p].data(), 4, 1, 4);
  }
  ASSERT_EQ(LimitRestorationDrop(q, r, {0, 0, 4, 1}, {25, 100, 2048}, {}, CancelWord()), Status::kOk);
  // 3000 lowered to 2048: at x = 952 the limit is about 0.1798 x + 33 (+ offset 3), so 3000 - 207.
  const double x = 952;
  const double limit = -5.142e-10 * x * x * x + 3.73e-5 * x * x + 0.1798 * x + 3;
  EXPECT_EQ(planes[0][0], static_cast<uint16_t>(3000 - limit));
  EXPECT_EQ(planes[0][1], 10000);  // unchanged
  EXPECT_EQ(planes[0][2], 12000);  // raised: left as it is
  EXPECT_EQ(planes[0][3], 9000);   // a drop of 1000 lies within the limit at 7952
  std::vector<uint16_t> untouched = planes[1];
  ASSERT_EQ(LimitRestorationDrop(q, r, {0, 0, 4, 1}, {60, 100, 2048}, {}, CancelWord()), Status::kOk);  // not a level
  EXPECT_EQ(planes[1], untouched);
}

TEST(RestorationLimits, SaturationMarksTheKernelsReachAroundClippedSamples) {
  // 3 x 3 kernels; one clipped green sample in the middle of a 32 x 32 mosaic.
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 15;
  filter->zoneRows = 11;
  filter->planes = 3;
  AllocateEntries(*filter);
  for (int k = 0; k < EntryCount(*filter); ++k) {
    double* taps = AllocateTaps(filter->entries[k], 3, 3);
    taps[4] = 1, taps[1] = 0.1;  // the centre and the tap above it
  }
  std::vector<uint16_t> planes[4];
  QuarterPlanes q;
  for (int p = 0; p < 4; ++p) {
    planes[p].assign(16 * 16, 2048 + 1000);
    q.plane[p] = PlaneView<uint16_t>(planes[p].data(), 16, 16, 16);
  }
  planes[1][8 * 16 + 8] = 2048 + 14001;  // above t = 14000 at saturation level 4095
  planes[0][8 * 16 + 8] = 2048 + 14001;  // red's threshold is 1.5 t: not clipped
  SaturationMapInput in;
  in.mosaicArea = {0, 0, 32, 32};
  in.filter = filter.get();
  in.saturationLevel = 4095;
  in.ratioRed = 1.5;
  in.pedestal = 2048;
  std::vector<uint8_t> map(4 * 256, 7);
  ASSERT_EQ(BuildSaturationMap(in, q, map.data(), CancelWord()), Status::kOk);
  std::vector<uint8_t> expected(4 * 256, 0);
  expected[256 + 8 * 16 + 8] = 1;
  expected[256 + 7 * 16 + 8] = 1;  // the tap above the centre
  EXPECT_EQ(map, expected);
}

// Where the optical centre is shifted the restoration's change is scaled by the gain of the F-number and
// the shift (128 = 1.0), rounded halves away from zero.
TEST(Restoration, AShiftedCentreScalesTheChangeByTheApertureGain) {
  struct Case {
    double fNumber, shift;
    int gain;
  };
  // 2.8 and 2.0: (1 - 2/3.3) 128 + (2/3.3) 96; 8 and -7: between 6.6 and 10 at F 8, 64 - 32 x 0.4/3.4.
  for (const Case c :
       {Case{2.8, 2.0, 108}, Case{1.8, 2.0, 108}, Case{8.0, -7.0, 60}, Case{64, 12.0, 96}, Case{4.0, NAN, 128}}) {
    Fixture f;
    for (auto& v : f.mosaic) v = 10000;
    f.request.curves = nullptr;
    f.request.fNumber = c.fNumber;
    f.request.host.present = true;
    f.request.host.centreShiftOn = true;
    f.request.host.centreShiftSize = c.shift;
    const RecoveryFilterPtr doubling = SingleTapFilter(2.0);
    f.request.filter = doubling.get();
    ASSERT_EQ(RestoreMosaic(f.request), Status::kOk);
    // G1 at the first zone node: normalised 10000 - 512 + 2048, doubled, its change scaled back by g.
    const int before = 10000 - 512 + 2048, change = before;
    const int scaled = before + static_cast<int>(std::round(change * c.gain / 128.0));
    EXPECT_EQ(f.mosaic[0], scaled - 2048 + 512) << c.fNumber << " " << c.shift;
  }
}

// ---- Plain readings of the limits --------------------------------------------------------------------------

using Planes4 = std::array<std::vector<uint16_t>, 4>;

QuarterPlanes View(Planes4& planes, int w, int h) {
  QuarterPlanes q;
  for (int p = 0; p < 4; ++p) q.plane[p] = PlaneView<uint16_t>(planes[p].data(), w, h, w);
  return q;
}

int IsoTable(const int (&table)[12][2], int iso) {
  if (iso <= table[0][0]) return table[0][1];
  if (iso >= table[11][0]) return table[11][1];
  int k = 0;
  while (!(table[k][0] <= iso && iso <= table[k + 1][0])) ++k;
  return table[k][1] + (table[k + 1][1] - table[k][1]) * (iso - table[k][0]) / (table[k + 1][0] - table[k][0]);
}

// Green estimated at the red and blue sites of a mosaic of 2w x 2h samples, one cell at a time; the
// outermost cells are left as they are.
void PlainGreenMaps(const std::vector<int16_t>& mosaic, int w, int h, std::vector<uint16_t>& redMap,
                    std::vector<uint16_t>& blueMap) {
  const auto M = [&](int y, int x) -> int { return mosaic[y * 2 * w + x]; };
  auto estimate = [](int site, int left, int right, int up, int down, int sl, int sr, int su, int sd) {
    int avg = (left + right + up + down) / 4;
    if (avg < 0) avg = 0;
    const int H = std::abs(left - right) + std::abs(2 * site - sl - sr);
    const int V = std::abs(up - down) + std::abs(2 * site - su - sd);
    const int d = V - H;
    int e;
    if (d >= 127)
      e = (left + right + 1) / 2;
    else if (d <= -127)
      e = (up + down + 1) / 2;
    else if (d == 0)
      e = avg;
    else {
      const int weight = (64 + 16 * std::abs(d)) / 128;
      const int toward = d > 0 ? (left + right + 1) / 2 : (up + down + 1) / 2;
      e = avg + static_cast<int>(std::floor((toward - avg) * weight / 16.0));
    }
    return static_cast<uint16_t>(std::min(e, 32767));
  };
  for (int r = 1; r <= h - 2; ++r)
    for (int c = 1; c <= w - 2; ++c) {
      redMap[r * w + c] = estimate(M(2 * r, 2 * c + 1), M(2 * r, 2 * c), M(2 * r, 2 * c + 2), M(2 * r - 1, 2 * c + 1),
                                   M(2 * r + 1, 2 * c + 1), M(2 * r, 2 * c - 1), M(2 * r, 2 * c + 3),
                                   M(2 * r - 2, 2 * c + 1), M(2 * r + 2, 2 * c + 1));
      blueMap[r * w + c] = estimate(M(2 * r + 1, 2 * c), M(2 * r + 1, 2 * c - 1), M(2 * r + 1, 2 * c + 1),
                                    M(2 * r, 2 * c), M(2 * r + 2, 2 * c), M(2 * r + 1, 2 * c - 2),
                                    M(2 * r + 1, 2 * c + 2), M(2 * r - 1, 2 * c), M(2 * r + 3, 2 * c));
    }
}

// Near saturation: the change smoothed 1 2 1 over 3 x 3, inside the area but its outer ring, every
// sample's neighbours taken as they were restored.
Planes4 PlainSmoothing(const Planes4& restored, const Planes4& reference, const std::vector<uint8_t>& map,
                       PlaneArea area, int w, int h) {
  Planes4 expected = restored;
  for (int p = 0; p < 4; ++p)
    for (int r = area.top + 1; r <= area.top + area.height - 2; ++r)
      for (int c = area.left + 1; c <= area.left + area.width - 2; ++c) {
        if (!map[(p * h + r) * w + c]) continue;
        static constexpr int kWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            sum += kWeight[dy + 1][dx + 1] *
                   (int16_t(restored[p][(r + dy) * w + c + dx]) - int16_t(reference[p][(r + dy) * w + c + dx]));
        const int v = int16_t(reference[p][r * w + c]) + sum / 16;
        expected[p][r * w + c] = static_cast<uint16_t>(v <= 0 ? 0 : std::min(v, 32767));
      }
  return expected;
}

// The drop limit of a sample: l = a3 x^3 + a2 x^2 + a1 x + offset of its reference's height x above a
// pedestal of 2048; a sample more than l below its reference is raised to reference - l, truncated.
constexpr int kDropOffsets[12][2] = {{100, 3},     {200, 6},      {400, 12},      {800, 23},
                                     {1600, 47},   {3200, 94},    {6400, 188},    {12800, 375},
                                     {25600, 750}, {51200, 1500}, {102400, 3000}, {204800, 6000}};
constexpr double kDropCurves[2][4][3] = {{{2.22e-9, -3.342e-5, 0.3815},
                                          {1.836e-9, -2.847e-5, 0.565},
                                          {1.594e-9, -2.689e-5, 0.7141},
                                          {1.505e-9, -2.808e-5, 0.839}},
                                         {{-5.142e-10, 3.73e-5, 0.1798},
                                          {-8.171e-10, 3.848e-5, 0.3705},
                                          {-6.42e-10, 2.936e-5, 0.5374},
                                          {-4.094e-10, 2.014e-5, 0.669}}};
double PlainDropLimit(int reference, int level, int iso) {
  const double* a = kDropCurves[iso == 50 ? 0 : 1][level / 25 - 1];
  const double x = std::max(0, reference - 2048);
  return a[0] * (x * x * x) + a[1] * (x * x) + a[2] * x + IsoTable(kDropOffsets, iso);  // the powers first
}
uint16_t PlainDrop(uint16_t reference, uint16_t restored, int level, int iso) {
  const int o = int16_t(reference), s = int16_t(restored);
  if (o - s <= 0) return restored;
  const double l = PlainDropLimit(o, level, iso);
  return o - s > l ? static_cast<uint16_t>(o - l < 0 ? 0 : std::trunc(o - l)) : restored;
}

// Random planes near a pedestal of 2048, a restored copy that moves each sample either way, and random
// areas and speeds: the three limits and the colour-difference maps agree with the plain reading.
TEST(RestorationLimits, AgreeWithAPlainReadingOnRandomPlanes) {
  std::mt19937 random(31);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int w = 24, h = 18, n = w * h;
  static constexpr int kGains[12][2] = {{100, 1024},   {200, 1026},   {400, 1029},    {800, 1035},
                                        {1600, 1048},  {3200, 1074},  {6400, 1126},   {12800, 1126},
                                        {25600, 1126}, {51200, 1126}, {102400, 1126}, {204800, 1126}};
  constexpr int kIsos[] = {50, 100, 150, 333, 6400, 7000, 204800, 300000};
  for (int round = 0; round < 16; ++round) {
    Planes4 reference, restored;
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < n; ++k) {
        const int o = uniform(1500, 16000);
        reference[p].push_back(static_cast<uint16_t>(o));
        restored[p].push_back(static_cast<uint16_t>(std::clamp(o + uniform(-3000, 2000), 0, 32767)));
      }
    const PlaneArea area{uniform(0, 4), uniform(0, 4), uniform(3, 20), uniform(3, 14)};
    const int iso = kIsos[round % 8];
    const auto in = [&](int r, int c) {
      return r >= area.top && r < area.top + area.height && c >= area.left && c < area.left + area.width;
    };

    // Near saturation: the change smoothed 1 2 1 over 3 x 3, inside the area but its outer ring.
    std::vector<uint8_t> map(4 * n);
    for (auto& m : map) m = uniform(0, 2) == 0;
    Planes4 expected = PlainSmoothing(restored, reference, map, area, w, h), got = restored;
    ASSERT_EQ(SmoothChangeNearSaturation(View(got, w, h), View(reference, w, h), area, map.data(), CancelWord()),
              Status::kOk);
    EXPECT_EQ(got, expected) << "smoothing, round " << round;

    // The drop limit at every level.
    for (int level : {25, 50, 75, 100}) {
      expected = restored, got = restored;
      for (int p = 0; p < 4; ++p)
        for (int r = 0; r < h; ++r)
          for (int c = 0; c < w; ++c) {
            if (!in(r, c)) continue;
            expected[p][r * w + c] = PlainDrop(reference[p][r * w + c], restored[p][r * w + c], level, iso);
          }
      ASSERT_EQ(LimitRestorationDrop(View(got, w, h), View(reference, w, h), area,
                                     {uint32_t(level), uint32_t(iso), 2048}, {}, CancelWord()),
                Status::kOk);
      EXPECT_EQ(got, expected) << "drop limit, round " << round << " level " << level;
    }

    // Green estimates at the red and blue sites of the merged mosaic, and the colour-difference limit.
    std::vector<int16_t> mosaic(4 * n);
    for (auto& v : mosaic) v = static_cast<int16_t>(uniform(-200, 16000));
    std::vector<uint16_t> redMap(n, 0), blueMap(n, 0), redExpected(n, 0), blueExpected(n, 0);
    PlainGreenMaps(mosaic, w, h, redExpected, blueExpected);
    BuildColorDifferenceMaps({mosaic.data(), static_cast<size_t>(2 * w), static_cast<size_t>(2 * h), 2 * w},
                             {redMap.data(), w, h, w}, {blueMap.data(), w, h, w}, CancelWord());
    EXPECT_EQ(redMap, redExpected) << "red map, round " << round;
    EXPECT_EQ(blueMap, blueExpected) << "blue map, round " << round;

    std::vector<uint16_t> mapBefore(n);
    for (auto& v : mapBefore) v = static_cast<uint16_t>(uniform(1500, 16000));
    std::vector<uint16_t> plane = restored[0], expectedPlane = restored[0];
    const int gain = IsoTable(kGains, iso);
    for (int k = 0; k < n; ++k) {
      const int d0 = int16_t(reference[0][k]) - int16_t(mapBefore[k]);
      const int d1 = int16_t(restored[0][k]) - int16_t(redMap[k]);
      const int l = d0 * gain / 1024;
      const int kept = d0 < 0 ? std::clamp(d1, l, 0) : std::clamp(d1, 0, l);
      if (kept != d1) expectedPlane[k] = static_cast<uint16_t>(int16_t(redMap[k]) + kept);
    }
    ASSERT_EQ(LimitColorDifference({plane.data(), w, h, w}, {reference[0].data(), w, h, w}, {redMap.data(), w, h, w},
                                   {mapBefore.data(), w, h, w}, iso, CancelWord()),
              Status::kOk);
    EXPECT_EQ(plane, expectedPlane) << "colour difference, round " << round;
  }
}

// Planes tall enough for the smoothing's rows to be cut into several bands, a dense map and changes of
// both signs up to the ends of the 16-bit range, on one worker and on seven: each band reads its
// neighbours' rows as they were before either wrote them.
TEST(RestorationLimits, SmoothingAcrossBandsTakesTheChangesBeforeTheyAreWritten) {
  std::mt19937 random(37);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int w = 11, h = 300, n = w * h;
  for (const PlaneArea area : {PlaneArea{0, 0, w, h}, PlaneArea{2, 63, 8, 131}, PlaneArea{1, 5, 9, 294}})
    for (const uint32_t threads : {1u, 7u}) {
      Planes4 reference, restored;
      for (int p = 0; p < 4; ++p)
        for (int k = 0; k < n; ++k) {
          reference[p].push_back(static_cast<uint16_t>(uniform(0, 9) == 0 ? uniform(32768, 65535) : uniform(0, 32767)));
          restored[p].push_back(static_cast<uint16_t>(uniform(0, 32767)));
        }
      std::vector<uint8_t> map(4 * n);
      for (auto& m : map) m = uniform(0, 3) != 0;
      const Planes4 expected = PlainSmoothing(restored, reference, map, area, w, h);
      Planes4 got = restored;
      SetWorkerThreadCount(threads);
      ASSERT_EQ(SmoothChangeNearSaturation(View(got, w, h), View(reference, w, h), area, map.data(), CancelWord()),
                Status::kOk);
      SetWorkerThreadCount(0);
      EXPECT_EQ(got, expected) << "area from row " << area.top << ", " << threads << " workers";
    }
}

// Samples over the whole 16-bit range (sums of four and differences of doubled samples past it), flat,
// ramped and noisy neighbourhoods for every branch of the lean, widths that leave 1 to 8 cells after the
// blocks of eight, with and without AVX2: the maps agree with the plain reading cell for cell.
TEST(RestorationLimits, GreenMapsInLanesAgreeWithThePlainReading) {
  std::mt19937 random(41);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int w = 3; w <= 20; ++w)
    for (const bool avx2 : {true, false}) {
      const int h = 7, n = w * h;
      std::vector<int16_t> mosaic(4 * n);
      for (size_t i = 0; i < mosaic.size(); ++i) {
        const int kind = uniform(0, 3);
        mosaic[i] = static_cast<int16_t>(kind == 0   ? uniform(-32768, 32767)
                                         : kind == 1 ? 12000 + uniform(-40, 40)
                                         : kind == 2 ? int(i % (4 * w)) * 60 - 2000
                                                     : uniform(-300, 3000));
      }
      std::vector<uint16_t> red(n, 7), blue(n, 7), redExpected(n, 7), blueExpected(n, 7);
      PlainGreenMaps(mosaic, w, h, redExpected, blueExpected);
      DisableAvx2ForTesting(!avx2);
      BuildColorDifferenceMaps({mosaic.data(), static_cast<size_t>(2 * w), static_cast<size_t>(2 * h), 2 * w},
                               {red.data(), size_t(w), size_t(h), w}, {blue.data(), size_t(w), size_t(h), w},
                               CancelWord());
      DisableAvx2ForTesting(false);
      EXPECT_EQ(red, redExpected) << "red, width " << w << (avx2 ? "" : " without AVX2");
      EXPECT_EQ(blue, blueExpected) << "blue, width " << w << (avx2 ? "" : " without AVX2");
    }
}

// Every 16-bit reference value, each with drops of one less than, as much as and one more than its limit
// (and one, none and a rise): the limit agrees with the plain reading at every level and at two speeds,
// ties and negative references included. The whole plane in one call, with a block lent, looks the limit
// up in a table made in that block and takes no memory of its own; without a block, or in bands of 63 rows
// (4 x 256 x 63 samples, fewer than reference values), it is worked out sample by sample.
TEST(RestorationLimits, DropLimitAgreesAtEveryReferenceValueAndAroundItsLimit) {
  constexpr int w = 256, h = 256, bandRows = 63;
  Buffer<uint8_t> block = AllocateBuffer<uint8_t>(size_t{512} << 10);
  // A heap block of its own, whose end the sanitizers guard: a table made in it would overrun it.
  std::vector<uint8_t> shortBlock((size_t{512} << 10) - 1);
  for (const int iso : {50, 6400})
    for (const int level : {25, 50, 75, 100}) {
      Planes4 reference, restored;
      for (int p = 0; p < 4; ++p)
        for (int k = 0; k < w * h; ++k) {
          const int o = int16_t(uint16_t(k)), l = static_cast<int>(std::floor(PlainDropLimit(o, level, iso)));
          const int drop = p < 3 ? l + p - 1 : k % 3 == 0 ? 1 : k % 3 == 1 ? 0 : -7;
          reference[p].push_back(uint16_t(k));
          restored[p].push_back(static_cast<uint16_t>(o - drop));
        }
      Planes4 expected = restored, got = restored, unlent = restored, banded = restored;
      for (int p = 0; p < 4; ++p)
        for (int k = 0; k < w * h; ++k) expected[p][k] = PlainDrop(reference[p][k], restored[p][k], level, iso);
      const RestorationDropLimit limit{uint32_t(level), uint32_t(iso), 2048};
      std::memset(block.get(), 0x5A, size_t{512} << 10);
      const size_t held = ReadMemoryFigures().held;
      ResetMostHeld();
      ASSERT_EQ(LimitRestorationDrop(View(got, w, h), View(reference, w, h), {0, 0, w, h}, limit,
                                     {block.get(), size_t{512} << 10}, CancelWord()),
                Status::kOk);
      EXPECT_EQ(ReadMemoryFigures().mostHeld, held) << "level " << level << ", ISO " << iso;
      EXPECT_EQ(got, expected) << "level " << level << ", ISO " << iso;
      // One byte short of the table: worked out sample by sample.
      ASSERT_EQ(LimitRestorationDrop(View(unlent, w, h), View(reference, w, h), {0, 0, w, h}, limit, shortBlock,
                                     CancelWord()),
                Status::kOk);
      EXPECT_EQ(unlent, expected) << "without the table, level " << level << ", ISO " << iso;
      for (int top = 0; top < h; top += bandRows)
        ASSERT_EQ(LimitRestorationDrop(View(banded, w, h), View(reference, w, h),
                                       {0, top, w, std::min(bandRows, h - top)}, limit, {}, CancelWord()),
                  Status::kOk);
      EXPECT_EQ(banded, expected) << "in bands, level " << level << ", ISO " << iso;
    }
}

// Developer mode, the drop limit on and off, with and without the colour-difference limit. A flat mosaic
// that a kernel of 0.5 halves falls beyond its limit everywhere, so with the limit every sample ends at its
// reference less the limit (scaled back: the black of 512 for the pedestal of 2048); a flat picture keeps
// its colour differences, which the colour-difference limit then leaves alone. The limit's table lies in
// the saturation map's block (the largest mosaic) or is not made (the middle one, whose block is smaller
// than the table, and the smallest, with fewer samples than reference values), so switching the limit on
// adds nothing to the most the call holds. On one thread, where the peak does not depend on how bands meet.
TEST(Restoration, TheDropLimitHoldsTheDropAndAddsNothingToThePeak) {
  LensDebugSettings developer;
  developer.saturationRingingDecrease = false;
  developer.restLimitParam = 25;
  developer.modeImageColorAberrationCoeff = 4;  // no lateral stage
  const RecoveryFilterPtr halving = SingleTapFilter(0.5);
  constexpr uint16_t kFlat = 8000, kReference = kFlat - 512 + 2048;
  const int expected = PlainDrop(kReference, 0, 25, 100) - 2048 + 512;
  SetWorkerThreadCount(1);
  for (const auto& [w, h] : {std::pair{96, 64}, std::pair{320, 320}, std::pair{1030, 520}})
    for (const bool colourDifference : {false, true}) {
      size_t peak[2] = {};
      for (const bool limited : {false, true}) {
        developer.restLimit = limited;
        developer.limitColorDiff = colourDifference;
        Fixture f(w, h);
        std::fill(f.mosaic.begin(), f.mosaic.end(), kFlat);
        f.request.filter = halving.get();
        f.request.developerMode = true;
        f.request.developer = &developer;
        const size_t held = ReadMemoryFigures().held;
        ResetMostHeld();
        ASSERT_EQ(RestoreMosaic(f.request), Status::kOk);
        peak[limited] = ReadMemoryFigures().mostHeld - held;
        for (size_t i = 0; i < f.mosaic.size(); ++i)
          if (limited)
            ASSERT_EQ(f.mosaic[i], expected) << w << " x " << h << ", sample " << i;
          else
            ASSERT_LT(f.mosaic[i], expected) << "unlimited, " << w << " x " << h << ", sample " << i;
      }
      EXPECT_EQ(peak[1], peak[0]) << w << " x " << h << (colourDifference ? ", colour differences limited" : "");
    }
  SetWorkerThreadCount(0);
}

// The saturation map on random planes with clipped samples, kernels of many sizes and an area and region
// off the mosaic's origin: the plain reading, with the zone choice of the recovery. Planes of an odd width;
// some samples read as negative, and in the last rounds the red ratio puts its threshold at 0, among the
// negative samples, far beyond either end of the samples' range, at either infinity, or at a value that is
// not a number.
TEST(RestorationLimits, SaturationMapAgreesWithAPlainReading) {
  std::mt19937 random(41);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int w = 41, h = 30, n = w * h;
  const double extremeRatios[] = {0.0, -0.5, 1e12, -1e12, HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (int round = 0; round < 12 + int(std::size(extremeRatios)); ++round) {
    RecoveryFilterPtr filter(NewRecoveryFilter());
    filter->zoneColumns = 15, filter->zoneRows = 11, filter->planes = 3;
    AllocateEntries(*filter);
    for (int k = 0; k < EntryCount(*filter); ++k) {
      const int kw = uniform(1, 9), kh = uniform(1, 9);
      double* taps = AllocateTaps(filter->entries[k], kw, kh);
      for (int t = 0; t < kw * kh; ++t) taps[t] = uniform(0, 3) == 0 ? 0.0005 : uniform(-100, 100) / 100.0;
    }
    SaturationMapInput in;
    in.mosaicArea = {uniform(0, 9), uniform(0, 9), 0, 0};
    in.mosaicArea.width = uniform(28, 2 * w - in.mosaicArea.left);
    in.mosaicArea.height = uniform(20, 2 * h - in.mosaicArea.top);
    in.regionX = uniform(-20, 40), in.regionY = uniform(-20, 40);
    in.filter = filter.get();
    in.saturationLevel = static_cast<uint32_t>(uniform(1500, 4095));
    in.ratioRed = uniform(900, 1600) / 1024.0, in.ratioBlue = uniform(900, 1600) / 1024.0;
    if (round >= 12) in.ratioRed = extremeRatios[round - 12];
    in.fixedSaturationLevel = uniform(0, 1) == 1;
    in.pedestal = 2048;
    Planes4 planes;
    for (auto& plane : planes)
      for (int k = 0; k < n; ++k)
        plane.push_back(static_cast<uint16_t>(uniform(0, 40) == 0   ? 17000
                                              : uniform(0, 60) == 0 ? uniform(32768, 65535)
                                                                    : uniform(0, 15000)));

    const int base = in.fixedSaturationLevel ? 13200 : int(in.saturationLevel) * 16383 / 4095;
    const double t = std::clamp(std::trunc(base / 1.12), 9000.0, 14000.0);
    const double threshold[4] = {std::trunc(t * in.ratioRed), t, t, std::trunc(t * in.ratioBlue)};
    std::vector<uint8_t> expected(4 * n);
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < n; ++k) expected[p * n + k] = int16_t(planes[p][k]) - 2048 > threshold[p];
    const SampleRect& a = in.mosaicArea;
    const int zoneW = a.width / 14, zoneH = a.height / 10;
    for (int p = 0; p < 4; ++p) {
      std::vector<uint8_t> scratch(expected.begin() + p * n, expected.begin() + (p + 1) * n);
      const int pr = p / 2, pc = (p % 2) ^ 1, kp = p == 0 ? 0 : p == 3 ? 2 : 1;
      for (int r = 0; r < h; ++r)
        for (int c = a.left / 2; c <= a.left / 2 + a.width / 2 - 1; ++c) {
          if (expected[p * n + r * w + c] != 1) continue;
          const int X = 2 * c + pc - a.left + in.regionX, Y = 2 * r + pr - a.top + in.regionY;
          const ZoneTriangle zone = SelectZoneTriangle(X, Y, zoneW, zoneH, 15, 11, 0.1, ZoneBlend::kTriangles);
          const XelRecoveryFilterEntry* best = &filter->entries[zone.node[0] * 3 + kp];
          for (int k = 1; k < 3; ++k) {
            const XelRecoveryFilterEntry* e = &filter->entries[zone.node[k] * 3 + kp];
            if ((e->width > best->width && e->height >= best->height) ||
                (e->height > best->height && e->width >= best->width))
              best = e;
          }
          const int top = r - best->height / 2, left = c - best->width / 2;
          if (!(top >= 0 && top + best->height <= a.height / 2 && left >= 0 && left + best->width <= w)) continue;
          double m = 0;
          for (int k = 0; k < best->width * best->height; ++k) m = std::max(m, best->taps[k]);
          m *= 0.001;
          for (int y = 0; y < best->height; ++y)
            for (int x = 0; x < best->width; ++x)
              if (std::fabs(best->taps[y * best->width + x]) > m && expected[p * n + (top + y) * w + left + x] == 0)
                scratch[(top + y) * w + left + x] = 1;
        }
      for (int r = 0; r < h; ++r)
        for (int c = a.left / 2; c <= a.left / 2 + a.width / 2 - 1; ++c)
          expected[p * n + r * w + c] = scratch[r * w + c];
    }
    for (bool avx2 : {true, false}) {
      std::vector<uint8_t> map(4 * n, 7);
      DisableAvx2ForTesting(!avx2);
      const Status status = BuildSaturationMap(in, View(planes, w, h), map.data(), CancelWord());
      DisableAvx2ForTesting(false);
      ASSERT_EQ(status, Status::kOk);
      EXPECT_EQ(map, expected) << "round " << round << (avx2 ? "" : ", no AVX2");
    }
  }
}

}  // namespace
}  // namespace xel::lens
