#include "lens/color_aberration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "core/rows.h"
#include "core/spline_lut.h"
#include "lens/aberration_curves.h"
#include "lens/radial_resample.h"

namespace xel::lens {
namespace {

constexpr size_t kWidth = 64, kHeight = 48;

struct Planes {
  std::vector<uint16_t> red, blue, green;
  Planes() : red(kWidth * kHeight), blue(kWidth * kHeight), green(kWidth * kHeight) {
    // Ramps along x: a bilinear read gives back 10 x the column it was taken at.
    for (size_t y = 0; y < kHeight; ++y)
      for (size_t x = 0; x < kWidth; ++x) {
        red[y * kWidth + x] = static_cast<uint16_t>(1000 + 10 * x);
        blue[y * kWidth + x] = static_cast<uint16_t>(2000 + 10 * x);
        green[y * kWidth + x] = static_cast<uint16_t>(3000 + 7 * x + 3 * y);
      }
  }
  ColorAberrationPlanes view(bool withGreen = false) {
    return {{red.data(), kWidth, kHeight, kWidth},
            {blue.data(), kWidth, kHeight, kWidth},
            withGreen ? PlaneView<const uint16_t>(green.data(), kWidth, kHeight, kWidth) : PlaneView<const uint16_t>()};
  }
};

// A point-list lens record whose displacement is `redMm` and `blueMm` at every height.
XelLensColorAberrationRecord ConstantRecord(double redMm, double blueMm) {
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 2;
  record.knotPositions[0] = 0;
  record.knotPositions[1] = 4095;
  for (int j = 0; j < 2; ++j) {
    record.redKnots[j] = static_cast<uint16_t>(16384 + redMm * 16384 / 0.2);
    record.blueKnots[j] = static_cast<uint16_t>(16384 + blueMm * 16384 / 0.2);
  }
  return record;
}

ColorAberrationRequest RadialRequest(const XelLensColorAberrationRecord* record) {
  ColorAberrationRequest request;
  request.enabled = request.radial = true;
  request.lensRecord = record;
  request.gain = 1024;
  request.pixelPitchNm = 5000;
  // Plane sample (0, 0) lies at (100, 200); the centre is that of the plane.
  request.columnOffset = 100;
  request.rowOffset = 200;
  request.centreX = 100 + 32;
  request.centreY = 200 + 24;
  return request;
}

// The value a ramp plane of `base` + 10 x column holds at (x, y) after moving each sample's source radially
// from the centre (32, 24) by the factor `scale`.
int ExpectedRamp(int base, double scale, size_t x) { return base + static_cast<int>(10 * (scale * (x - 32.0) + 32)); }

TEST(ColorAberration, SwitchedOffOrZeroCurvesChangeNothing) {
  const XelLensColorAberrationRecord zero{};
  struct Case {
    bool enabled, radial, mapped;
  } cases[] = {{false, true, true}, {true, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    Planes planes;
    const Planes before;
    ColorAberrationRequest request = RadialRequest(&zero);
    request.enabled = c.enabled;
    request.radial = c.radial;
    request.mapped = c.mapped && !c.enabled;  // a mapped request that is switched off is still off
    EXPECT_EQ(CorrectColorAberration(request, planes.view(), {}), Status::kOk);
    EXPECT_EQ(planes.red, before.red);
    EXPECT_EQ(planes.blue, before.blue);
  }
}

TEST(ColorAberration, RadialCurvesMoveEachColourOutward) {
  // 0.01 mm at a radius r pixels of 5 um moves the source to r + 2 pixels: the colour's image lay further
  // out, so it is taken from further out.
  const XelLensColorAberrationRecord record = ConstantRecord(0.01, -0.005);
  Planes planes;
  ASSERT_EQ(CorrectColorAberration(RadialRequest(&record), planes.view(), {}), Status::kOk);
  const double redMm = (static_cast<int>(16384 + 0.01 * 16384 / 0.2) - 16384) * 0.2 / 16384;
  const double blueMm = (static_cast<int>(16384 - 0.005 * 16384 / 0.2) - 16384) * 0.2 / 16384;
  const size_t y = 24;  // the centre's row: the displacement is along x only
  for (size_t x : {10u, 20u, 40u, 50u}) {
    const double r = std::abs(x - 32.0);
    EXPECT_NEAR(planes.red[y * kWidth + x], ExpectedRamp(1000, (redMm / 0.005 + r) / r, x), 1) << x;
    EXPECT_NEAR(planes.blue[y * kWidth + x], ExpectedRamp(2000, (blueMm / 0.005 + r) / r, x), 1) << x;
  }
  // The centre samples itself.
  EXPECT_EQ(planes.red[y * kWidth + 32], 1000 + 320);
}

TEST(ColorAberration, LinearTermMagnifiesByItsCoefficientOver21635Squared) {
  const XelLensColorAberrationRecord zero{};
  ColorAberrationRequest request = RadialRequest(&zero);
  request.redLinear = 21.635 * 21.635 * 0.01;  // 1 % larger
  request.blueLinear = -21.635 * 21.635 * 0.02;
  Planes planes;
  ASSERT_EQ(CorrectColorAberration(request, planes.view(), {}), Status::kOk);
  for (size_t y : {4u, 24u, 40u})
    for (size_t x : {5u, 30u, 60u}) {
      EXPECT_NEAR(planes.red[y * kWidth + x], ExpectedRamp(1000, 1.01, x), 1) << x << "," << y;
      EXPECT_NEAR(planes.blue[y * kWidth + x], ExpectedRamp(2000, 0.98, x), 1) << x << "," << y;
    }
}

// The host's optical-centre shift in the request moves the centre: x with the columns, y with the rows.
TEST(ColorAberration, CentreShiftMovesTheRadialCentre) {
  const XelLensColorAberrationRecord zero{};
  ColorAberrationRequest request = RadialRequest(&zero);
  request.redLinear = 21.635 * 21.635 * 0.2;  // red 1.2 times, blue 0.8 times about the centre
  request.blueLinear = -21.635 * 21.635 * 0.2;
  request.centreShiftX = 6;
  request.centreShiftY = -5;  // the centre at (38, 19) of the plane
  Planes planes;
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) planes.blue[y * kWidth + x] = static_cast<uint16_t>(2000 + 10 * y);
  ASSERT_EQ(CorrectColorAberration(request, planes.view(), {}), Status::kOk);
  for (size_t y : {3u, 19u, 40u})
    for (size_t x : {10u, 38u, 50u}) {
      EXPECT_NEAR(planes.red[y * kWidth + x], 1000 + 10 * (1.2 * (x - 38.0) + 38), 1) << x << "," << y;
      EXPECT_NEAR(planes.blue[y * kWidth + x], 2000 + 10 * (0.8 * (y - 19.0) + 19), 1) << x << "," << y;
    }
}

TEST(ColorAberration, SourcesOutsideThePlaneReadItsEdges) {
  const XelLensColorAberrationRecord zero{};
  ColorAberrationRequest request = RadialRequest(&zero);
  request.redLinear = 21.635 * 21.635 * 0.5;  // 1.5 times: the corners read far outside
  Planes planes;
  ASSERT_EQ(CorrectColorAberration(request, planes.view(), {}), Status::kOk);
  EXPECT_EQ(planes.red[0], 1000);                               // left of column 0: column 0
  EXPECT_EQ(planes.red[kWidth - 1], 1000 + 10 * (kWidth - 1));  // right of the last but one: the last
}

TEST(ColorAberration, RefusalsLeaveThePlanesAlone) {
  const XelLensColorAberrationRecord record = ConstantRecord(0.01, 0.01);
  const uint32_t cancelled = 1;
  struct Case {
    const char* what;
    ColorAberrationRequest request;
    CancelWord cancel;
    Status expected = Status::kStageFailed;
  } cases[] = {
      {"no record", RadialRequest(nullptr), {}},
      {"pixel pitch 0",
       [&] {
         auto r = RadialRequest(&record);
         r.pixelPitchNm = 0;
         return r;
       }(),
       {}},
      {"cancelled", RadialRequest(&record), CancelWord(&cancelled), Status::kCancelled},
      {"mapped without a map",
       [&] {
         auto r = RadialRequest(&record);
         r.mapped = true;
         return r;
       }(),
       {}},
  };
  for (const Case& c : cases) {
    Planes planes;
    const Planes before;
    EXPECT_EQ(CorrectColorAberration(c.request, planes.view(), c.cancel), c.expected) << c.what;
    EXPECT_EQ(planes.red, before.red) << c.what;
    EXPECT_EQ(planes.blue, before.blue) << c.what;
  }
  Planes planes;
  ColorAberrationPlanes unequal = planes.view();
  unequal.blue = unequal.blue.crop(0, 0, kWidth - 2, kHeight);
  EXPECT_EQ(CorrectColorAberration(RadialRequest(&record), unequal, {}), Status::kStageFailed);
}

// A plain radius map through points that map every radius to itself.
LensRadiusMapRecord IdentityMap() {
  LensRadiusMapRecord map{};
  map.pointCount = 4;
  for (LensRadiusMapRecord::Colour* colour : {&map.red, &map.blue}) {
    colour->reference = 1000;
    for (int j = 0; j < 4; ++j) {
      colour->positions[j] = 20 * j;
      colour->values[j] = 1000;
    }
  }
  return map;
}

ColorAberrationRequest MappedRequest(const LensRadiusMapRecord* map) {
  ColorAberrationRequest request = RadialRequest(nullptr);
  request.mapped = true;
  request.radiusMap = map;
  request.imageWidth = 200;
  request.imageHeight = 100;  // radius scale trunc(sqrt(100 x 200 / 2 + 50 x 100 / 2)) = 111
  return request;
}

TEST(ColorAberration, MappedLinearTermScalesByTheImageRadius) {
  const LensRadiusMapRecord map = IdentityMap();
  ColorAberrationRequest request = MappedRequest(&map);
  request.redLinear = 111 * 0.01 / 2;  // 2 k r / R: 1 % further out
  for (bool withGreen : {false, true}) {
    Planes planes;
    ASSERT_EQ(CorrectColorAberration(request, planes.view(withGreen), {}), Status::kOk);
    for (size_t x : {10u, 20u, 40u, 55u}) {
      // Green that varies linearly has no detail the colour lacks.
      EXPECT_NEAR(planes.red[24 * kWidth + x], ExpectedRamp(1000, 1.01, x), 1) << x;
      EXPECT_NEAR(planes.blue[24 * kWidth + x], 2000 + 10 * x, 1) << x;
    }
  }
}

TEST(ColorAberration, GreenGivesTheColourItsDetail) {
  // Red is read half a pixel further out at column 40 of the centre row (8 pixels out, 1/16 larger);
  // blue is read in place. A green spike there, which neither colour holds, is blended over the 3 x 3
  // neighbourhood with the read's fractions: at (0.5, 0) it keeps half of its height in the blend, so red
  // gains the other half; at (0, 0) the blend is the spike itself and blue gains nothing.
  const LensRadiusMapRecord map = IdentityMap();
  ColorAberrationRequest request = MappedRequest(&map);
  request.redLinear = 111.0 / 32;
  Planes planes;
  planes.green[24 * kWidth + 40] += 500;
  ASSERT_EQ(CorrectColorAberration(request, planes.view(true), {}), Status::kOk);
  EXPECT_NEAR(planes.red[24 * kWidth + 40], 1000 + 405 + 250, 1);
  EXPECT_NEAR(planes.blue[24 * kWidth + 40], 2000 + 400, 1);
}

TEST(ColorAberration, UnusableRadiusMapsAreRefused) {
  auto with = [](auto change) {
    LensRadiusMapRecord map = IdentityMap();
    change(map);
    return map;
  };
  const LensRadiusMapRecord maps[] = {
      with([](LensRadiusMapRecord& m) { m.pointCount = 1; }),
      with([](LensRadiusMapRecord& m) { m.pointCount = 20; }),
      with([](LensRadiusMapRecord& m) { m.blue.reference = 0; }),
      with([](LensRadiusMapRecord& m) { m.red.positions[2] = m.red.positions[1]; }),
      with([](LensRadiusMapRecord& m) {
        m.version = 0x8004;
        m.red.positionScale = 0;
        m.blue.positionScale = 1;
      }),
  };
  for (const LensRadiusMapRecord& map : maps) {
    Planes planes;
    const Planes before;
    EXPECT_EQ(CorrectColorAberration(MappedRequest(&map), planes.view(), {}), Status::kStageFailed);
    EXPECT_EQ(planes.red, before.red);
  }
}

TEST(ColorAberration, ScaledRadiusMapGivesTheSameResultEveryCall) {
  // The scaled form extends its points by one; the request's record must stay as it was.
  LensRadiusMapRecord map = IdentityMap();
  map.version = 0x8003;
  for (LensRadiusMapRecord::Colour* colour : {&map.red, &map.blue}) {
    colour->positionScale = 2;
    for (int j = 0; j < 4; ++j) colour->values[j] = j * 30;  // sample radius x + value / 1000
  }
  const std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&map), reinterpret_cast<uint8_t*>(&map) + sizeof map);
  Planes first, second;
  ASSERT_EQ(CorrectColorAberration(MappedRequest(&map), first.view(), {}), Status::kOk);
  ASSERT_EQ(CorrectColorAberration(MappedRequest(&map), second.view(), {}), Status::kOk);
  EXPECT_EQ(first.red, second.red);
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&map), reinterpret_cast<uint8_t*>(&map) + sizeof map),
            bytes);
}

// A picture of more samples than the rows' runs keep on the calling thread, in fifteen runs of 16 rows, so
// that 3 and 16 threads share them out; red and blue textured, so that a row left out, or warped as another
// row, shows.
TEST(ColorAberration, ResultDoesNotDependOnTheThreadCount) {
  constexpr size_t w = 320, h = 240;
  static_assert(w * h >= kPoolSamples && h / 16 >= 8);
  const XelLensColorAberrationRecord record = ConstantRecord(0.013, -0.007);
  ColorAberrationRequest request = RadialRequest(&record);
  request.redLinear = 21.635 * 21.635 * 0.03;
  request.centreX = 100 + 150.5, request.centreY = 200 + 110.25;
  std::mt19937 random(5);
  std::vector<uint16_t> red(w * h), blue(w * h);
  for (size_t k = 0; k < w * h; ++k) {
    red[k] = uint16_t(std::uniform_int_distribution<int>(0, 32767)(random));
    blue[k] = uint16_t(std::uniform_int_distribution<int>(0, 32767)(random));
  }
  std::vector<uint16_t> reference[2];
  for (uint32_t threads : {1u, 3u, 16u}) {
    SetWorkerThreadCount(threads);
    std::vector<uint16_t> planes[2] = {red, blue};
    ASSERT_EQ(CorrectColorAberration(request, {{planes[0].data(), w, h, w}, {planes[1].data(), w, h, w}, {}}, {}),
              Status::kOk);
    EXPECT_NE(planes[0], red);
    EXPECT_NE(planes[1], blue);
    if (reference[0].empty()) reference[0] = planes[0], reference[1] = planes[1];
    EXPECT_EQ(planes[0], reference[0]) << threads;
    EXPECT_EQ(planes[1], reference[1]) << threads;
  }
  SetWorkerThreadCount(0);
}

}  // namespace
}  // namespace xel::lens

namespace xel::lens {
namespace {

// The correction read a second time from its description, sample by sample: the source position of each
// rule, the clamped bilinear read and, with green, green's detail at the pixel.
struct PlainCorrection {
  int w, h;
  double cx, cy;
  int colOffset, rowOffset;
  double gain;
  double linear[2];

  static double Blend(double p00, double p01, double p10, double p11, double s, double t) {
    return p00 + (p01 - p00) * s + (p10 - p00) * t + (p11 - p10 - p01 + p00) * s * t;
  }
  // The clamped bilinear read of a copy: the value and the fractions after clamping.
  int64_t Read(const std::vector<uint16_t>& copy, double sx, double sy, double& fx, double& fy) const {
    int64_t ix = int64_t(sx), iy = int64_t(sy);
    fx = sx - double(ix), fy = sy - double(iy);
    if (ix < 0) ix = 0, fx = 0;
    if (ix > w - 2) ix = w - 2, fx = 1;
    if (iy < 0) iy = 0, fy = 0;
    if (iy > h - 2) iy = h - 2, fy = 1;
    auto v = [&](int64_t x, int64_t y) { return double(int16_t(copy[y * w + x])); };
    return int64_t(Blend(v(ix, iy), v(ix + 1, iy), v(ix, iy + 1), v(ix + 1, iy + 1), fx, fy));
  }
  int64_t GreenTerm(const std::vector<uint16_t>& green, int x, int y, double fx, double fy) const {
    auto g = [&](int a, int b) {
      return double(int16_t(green[std::clamp(y + a, 0, h - 1) * w + std::clamp(x + b, 0, w - 1)]));
    };
    const double ux = 1 - fx, uy = 1 - fy;
    const double tl = int64_t(Blend(g(-1, -1), g(-1, 0), g(0, -1), g(0, 0), ux, uy));
    const double tr = int64_t(Blend(g(-1, 0), g(-1, 1), g(0, 0), g(0, 1), ux, uy));
    const double bl = int64_t(Blend(g(0, -1), g(0, 0), g(1, -1), g(1, 0), ux, uy));
    const double br = int64_t(Blend(g(0, 0), g(0, 1), g(1, 0), g(1, 1), ux, uy));
    return int64_t(g(0, 0)) - int64_t(Blend(tl, tr, bl, br, fx, fy));
  }
  static uint16_t Limit(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 32767)); }

  // Radial rule: curves in millimetres over 4095 samples per 21.635 mm.
  void Radial(const AberrationCurves& curves, double pitchNm, std::vector<uint16_t> planes[2]) const {
    const std::vector<uint16_t> copies[2] = {planes[0], planes[1]};
    const double p = pitchNm / 1000 / 1000;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 2; ++c) {
          const double dx = (x + colOffset) - cx, dy = (y + rowOffset) - cy;
          const double r = std::sqrt(dy * dy + dx * dx);
          const double t = r * p / 21.635, u = t * 4095;
          const int64_t i = std::clamp<int64_t>(int64_t(u), 0, 13998);
          const double f = u - std::floor(u);
          const double* C = curves.samples + c * 14000;
          const double s = r > 0 ? ((((1 - f) * C[i] + f * C[i + 1]) * gain + t * linear[c] / 21.635) / p + r) / r : 0;
          double fx, fy;
          planes[c][y * w + x] = Limit(Read(copies[c], s * dx + cx - colOffset, s * dy + cy - rowOffset, fx, fy));
        }
  }

  // Mapped rule: per colour the radius to read from, for every whole radius.
  void Mapped(const std::vector<double> maps[2], double radiusScale, const std::vector<uint16_t>* green,
              std::vector<uint16_t> planes[2]) const {
    const std::vector<uint16_t> copies[2] = {planes[0], planes[1]};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 2; ++c) {
          const double dx = (x + colOffset) - cx, dy = (y + rowOffset) - cy;
          const double r = std::sqrt(dx * dx + dy * dy);
          const auto half = int64_t(maps[c].size());
          int64_t i = int64_t(r);
          double f = r - std::floor(r);
          if (i >= half - 1)
            i = half - 2, f = 1;
          else if (i < 1)
            i = 0, f = 0;
          const double mapped =
              (f * maps[c][i + 1] + (1 - f) * maps[c][i] - r) * gain + 2 * linear[c] * r / radiusScale + r;
          const double sx = r == 0 ? x : mapped * dx / r + cx - colOffset;
          const double sy = r == 0 ? y : mapped * dy / r + cy - rowOffset;
          double fx, fy;
          int64_t v = Read(copies[c], sx, sy, fx, fy);
          if (green) v += GreenTerm(*green, x, y, fx, fy);
          planes[c][y * w + x] = Limit(v);
        }
  }
};

// A radius map's curve: the natural spline through the points at every whole radius, held to 0..limit - 1
// and never falling.
std::vector<double> PlainRadiusMap(const std::vector<double>& x, const std::vector<double>& y, int64_t length) {
  const NaturalSpline spline(x, y);
  std::vector<double> out(static_cast<size_t>(length));
  for (int64_t k = 0; k < length; ++k) {
    double v = spline(double(k));
    if (v < 0) v = 0;
    if (v >= 2.0 * length) v = 2.0 * length - 1;
    out[k] = k > 0 && out[k - 1] > v ? out[k - 1] : v;
  }
  return out;
}

// On planes large enough for their rows to go out over the pool in runs, the last run short and each row
// ending past its last group of four, on 1, 3 and 8 threads, with and without AVX2.
TEST(ColorAberration, AgreesSampleForSampleWithAPlainReading) {
  std::mt19937 random(153);
  const int w = 293, h = 229;
  auto randomPlane = [&] {
    std::vector<uint16_t> plane(size_t(w) * h);
    for (uint16_t& v : plane) v = uint16_t(std::uniform_int_distribution<int>(0, 34000)(random));  // some read negative
    return plane;
  };
  const std::vector<uint16_t> red = randomPlane(), blue = randomPlane(), green = randomPlane();

  // Radial: a rough 23-point lens record, a centre off the plane's middle and fractional offsets.
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 23;
  for (int j = 0; j < 23; ++j) {
    record.knotPositions[j] = int16_t(40 * j * j);
    record.redKnots[j] = uint16_t(std::uniform_int_distribution<int>(16384 - 2000, 16384 + 2000)(random));
    record.blueKnots[j] = uint16_t(std::uniform_int_distribution<int>(16384 - 2000, 16384 + 2000)(random));
  }
  ColorAberrationRequest request;
  request.enabled = request.radial = true;
  request.lensRecord = &record;
  request.gain = 1500;
  request.pixelPitchNm = 3900;
  request.redLinear = 0.7, request.blueLinear = -1.3;
  request.centreX = 130.3, request.centreY = 191.8;
  request.columnOffset = 100.9, request.rowOffset = 170.2;  // truncated: the planes start at (100, 170)
  const PlainCorrection plain{w, h, 130.3, 191.8, 100, 170, 1500 / 1024.0, {0.7, -1.3}};
  auto curves = std::make_unique<AberrationCurves>();
  BuildAberrationCurves(record, nullptr, *curves);
  // The correction of red and blue (and green, when it is there) on every thread count and instruction set.
  const auto expectOnEveryRun = [&](const ColorAberrationRequest& r, const std::vector<uint16_t>* greenPlane,
                                    const std::vector<uint16_t>(&expected)[2], const char* what) {
    for (uint32_t threads : {1u, 3u, 8u})
      for (bool avx2 : {true, false}) {
        SetWorkerThreadCount(threads);
        DisableAvx2ForTesting(!avx2);
        std::vector<uint16_t> planes[2] = {red, blue};
        const PlaneView<const uint16_t> greenView =
            greenPlane != nullptr ? PlaneView<const uint16_t>(greenPlane->data(), size_t(w), size_t(h), w)
                                  : PlaneView<const uint16_t>();
        ASSERT_EQ(
            CorrectColorAberration(
                r,
                {{planes[0].data(), size_t(w), size_t(h), w}, {planes[1].data(), size_t(w), size_t(h), w}, greenView},
                {}),
            Status::kOk);
        EXPECT_EQ(planes[0], expected[0]) << what << ", " << threads << " threads" << (avx2 ? "" : ", no AVX2");
        EXPECT_EQ(planes[1], expected[1]) << what << ", " << threads << " threads" << (avx2 ? "" : ", no AVX2");
      }
    SetWorkerThreadCount(0);
    DisableAvx2ForTesting(false);
  };
  {
    std::vector<uint16_t> expected[2] = {red, blue};
    plain.Radial(*curves, 3900, expected);
    expectOnEveryRun(request, nullptr, expected, "radial");
  }

  // Mapped, scaled form: positions over the scale, values over the reference plus that; one point added on
  // the line through the last two; curves of different lengths.
  LensRadiusMapRecord map{};
  map.version = 0x8005;
  map.pointCount = 6;
  std::vector<double> maps[2];
  for (int c = 0; c < 2; ++c) {
    LensRadiusMapRecord::Colour& colour = c == 0 ? map.red : map.blue;
    colour.reference = c == 0 ? 900 : -1100;
    colour.positionScale = c == 0 ? 3 : 2;
    std::vector<int64_t> positions, values;
    for (int j = 0; j < 6; ++j) {
      colour.positions[j] = 90 * j + std::uniform_int_distribution<int>(0, 20)(random);
      colour.values[j] = std::uniform_int_distribution<int>(-4000, 4000)(random);
      positions.push_back(colour.positions[j]), values.push_back(colour.values[j]);
    }
    positions.push_back(2 * positions[5] - positions[4]);
    values.push_back(2 * values[5] - values[4]);
    std::vector<double> x, y;
    for (size_t j = 0; j < positions.size(); ++j) {
      x.push_back(double(positions[j]) / colour.positionScale);
      y.push_back(double(values[j]) / colour.reference + double(positions[j]) / colour.positionScale);
    }
    maps[c] = PlainRadiusMap(x, y, positions.back() / colour.positionScale + 1);
  }
  ColorAberrationRequest mapped = request;
  mapped.mapped = true;
  mapped.radiusMap = &map;
  mapped.imageWidth = 301, mapped.imageHeight = 203;
  const double radiusScale = std::trunc(std::sqrt(double((301 / 2) * 301 / 2 + (203 / 2) * 203 / 2)));
  for (bool withGreen : {false, true}) {
    std::vector<uint16_t> expected[2] = {red, blue};
    plain.Mapped(maps, radiusScale, withGreen ? &green : nullptr, expected);
    expectOnEveryRun(mapped, withGreen ? &green : nullptr, expected, withGreen ? "mapped with green" : "mapped");
  }
}

// The row warp's four-lane form against its plain form: odd widths (the tail runs plain), a row of several
// chunks of 128 columns with a short last one, samples of
// 32768 and more (read as negative), a centre on a sample (radius 0), reads far beyond the plane, a gain
// of NaN, centres at infinity and NaN (radii without a finite height), and linear terms of 0 and -0 (which
// the lanes leave out), of NaN and of infinity, and of either colour alone, on both instruction sets. Both
// colours' rows at once take their radius once where the shifts are the same (zero, or other than zero)
// and each colour's own where they differ, and give each colour's plain samples either way.
TEST(ColorAberration, TheRowWarpGivesThePlainFormsSamples) {
  std::mt19937 random(11);
  auto curves = std::make_unique<AberrationCurves>();
  for (double& v : curves->samples) v = std::uniform_real_distribution<double>(-0.02, 0.02)(random);
  struct Case {
    double cx, cy, gain;
    int32_t columnOffset, rowOffset;
  };
  const Case cases[] = {{20.3, 9.7, 1.4, 0, 0},         {5.0, 4.0, 0.8, 0, 0},       {-300.5, 900.25, 2e6, 17, -3},
                        {8.0, 6.0, std::nan(""), 0, 0}, {-HUGE_VAL, 4.0, 1.4, 0, 0}, {5.0, std::nan(""), 1.4, 0, 0}};
  const std::array<Position, 2> shifts[] = {{{{0.25, -0.5}, {}}}, {}, {{{0.25, -0.5}, {0.25, -0.5}}}};
  for (size_t width : {2u, 3u, 5u, 6u, 9u, 23u, 41u, 263u}) {
    for (size_t height : {2u, 7u}) {
      std::array<std::vector<uint16_t>, 2> samples;
      for (std::vector<uint16_t>& colour : samples) {
        colour.resize(width * height);
        for (uint16_t& v : colour) v = uint16_t(std::uniform_int_distribution<int>(0, 65535)(random));
      }
      const std::array<PlaneView<const uint16_t>, 2> planes = {
          PlaneView<const uint16_t>(samples[0].data(), width, height, ptrdiff_t(width)),
          PlaneView<const uint16_t>(samples[1].data(), width, height, ptrdiff_t(width))};
      for (const Case& c : cases)
        for (const std::array<double, 2> linear :
             {std::array{0.3, -0.6}, std::array{0.0, -0.0}, std::array{std::nan(""), HUGE_VAL}, std::array{0.0, 0.45},
              std::array{-0.2, 0.0}})
          for (const std::array<Position, 2>& shift : shifts) {
            const RadialRule rule{
                {c.cx, c.cy, c.columnOffset, c.rowOffset, c.gain, linear, shift}, 0.0039, curves.get()};
            for (bool avx2 : {true, false}) {
              DisableAvx2ForTesting(!avx2);
              for (size_t y = 0; y < height; ++y) {
                std::array<std::vector<uint16_t>, 2> lanes, both, plain;
                for (int colour = 0; colour < 2; ++colour) {
                  lanes[colour].resize(width), both[colour].resize(width), plain[colour].resize(width);
                  WarpRadialRow(rule, colour, y, planes[colour], lanes[colour].data());
                  WarpRadialRowPlain(rule, colour, y, planes[colour], plain[colour].data(), 0, width);
                }
                WarpRadialRows(rule, y, planes, {both[0].data(), both[1].data()});
                ASSERT_EQ(lanes, plain) << width << " x " << height << " row " << y << " centre " << c.cx;
                ASSERT_EQ(both, plain) << width << " x " << height << " row " << y << " centre " << c.cx;
              }
            }
            DisableAvx2ForTesting(false);
          }
    }
  }
}

// The mosaic warp's four-site form against its plain form, on the cases above: odd and even widths (the
// first red site and the tail run plain), rows at the top and bottom edge (green's rows repeat), samples
// over the whole signed range, linear terms of 0 and -0, on both instruction sets. Green sites keep what
// they held. The last two
// centres put the shifted centre on the red site (4, 4) and on the blue site (5, 5), where the radius is 0.
TEST(ColorAberration, TheMosaicRowWarpGivesThePlainFormsSamples) {
  std::mt19937 random(12);
  auto curves = std::make_unique<AberrationCurves>();
  for (double& v : curves->samples) v = std::uniform_real_distribution<double>(-0.02, 0.02)(random);
  const struct {
    double cx, cy, gain;
    int32_t columnOffset, rowOffset;
  } cases[] = {{20.3, 9.7, 1.4, 0, 0},         {5.0, 4.0, 0.8, 0, 0},  {-300.5, 900.25, 2e6, 17, -3},
               {8.0, 6.0, std::nan(""), 0, 0}, {4.25, 4.5, 1.4, 0, 0}, {4.25, 4.875, 1.4, 0, 0}};
  for (size_t width : {2u, 3u, 8u, 9u, 10u, 17u, 23u, 41u}) {
    for (size_t height : {2u, 3u, 7u}) {
      std::array<std::vector<int16_t>, 3> planes;
      for (std::vector<int16_t>& plane : planes) {
        plane.resize(width * height);
        for (int16_t& v : plane) v = int16_t(std::uniform_int_distribution<int>(-32768, 32767)(random));
      }
      auto view = [&](int p) { return PlaneView<const int16_t>(planes[p].data(), width, height, ptrdiff_t(width)); };
      for (const auto& c : cases)
        for (const std::array<double, 2> linear : {std::array{0.3, -0.6}, std::array{-0.0, 0.0}}) {
          const MosaicRowWarp warp{
              {{c.cx, c.cy, c.columnOffset, c.rowOffset, c.gain, linear, {{{0.25, -0.5}, {-0.75, 0.125}}}},
               0.0039,
               curves.get()},
              view(0),
              view(1),
              view(2)};
          for (bool avx2 : {true, false}) {
            DisableAvx2ForTesting(!avx2);
            for (size_t y = 0; y < height; ++y) {
              std::vector<int16_t> lanes(width, -7), plain(width, -7);
              WarpMosaicRow(warp, y, lanes.data());
              WarpMosaicRowPlain(warp, y, plain.data(), 0, width);
              ASSERT_EQ(lanes, plain) << width << " x " << height << " row " << y << " centre " << c.cx;
              for (size_t x = (y + 1) % 2; x < width; x += 2) ASSERT_EQ(lanes[x], -7) << "green site " << x;
            }
          }
          DisableAvx2ForTesting(false);
        }
    }
  }
}

}  // namespace
}  // namespace xel::lens
