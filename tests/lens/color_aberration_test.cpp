#include "lens/color_aberration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/row_bands.h"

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
    EXPECT_TRUE(CorrectColorAberration(request, planes.view(), {}));
    EXPECT_EQ(planes.red, before.red);
    EXPECT_EQ(planes.blue, before.blue);
  }
}

TEST(ColorAberration, RadialCurvesMoveEachColourOutward) {
  // 0.01 mm at a radius r pixels of 5 um moves the source to r + 2 pixels: the colour's image lay further
  // out, so it is taken from further out.
  const XelLensColorAberrationRecord record = ConstantRecord(0.01, -0.005);
  Planes planes;
  ASSERT_TRUE(CorrectColorAberration(RadialRequest(&record), planes.view(), {}));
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
  ASSERT_TRUE(CorrectColorAberration(request, planes.view(), {}));
  for (size_t y : {4u, 24u, 40u})
    for (size_t x : {5u, 30u, 60u}) {
      EXPECT_NEAR(planes.red[y * kWidth + x], ExpectedRamp(1000, 1.01, x), 1) << x << "," << y;
      EXPECT_NEAR(planes.blue[y * kWidth + x], ExpectedRamp(2000, 0.98, x), 1) << x << "," << y;
    }
}

TEST(ColorAberration, SourcesOutsideThePlaneReadItsEdges) {
  const XelLensColorAberrationRecord zero{};
  ColorAberrationRequest request = RadialRequest(&zero);
  request.redLinear = 21.635 * 21.635 * 0.5;  // 1.5 times: the corners read far outside
  Planes planes;
  ASSERT_TRUE(CorrectColorAberration(request, planes.view(), {}));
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
  } cases[] = {
      {"no record", RadialRequest(nullptr), {}},
      {"pixel pitch 0",
       [&] {
         auto r = RadialRequest(&record);
         r.pixelPitchNm = 0;
         return r;
       }(),
       {}},
      {"cancelled", RadialRequest(&record), CancelWord(&cancelled)},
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
    EXPECT_FALSE(CorrectColorAberration(c.request, planes.view(), c.cancel)) << c.what;
    EXPECT_EQ(planes.red, before.red) << c.what;
    EXPECT_EQ(planes.blue, before.blue) << c.what;
  }
  Planes planes;
  ColorAberrationPlanes unequal = planes.view();
  unequal.blue = unequal.blue.crop(0, 0, kWidth - 2, kHeight);
  EXPECT_FALSE(CorrectColorAberration(RadialRequest(&record), unequal, {}));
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
    ASSERT_TRUE(CorrectColorAberration(request, planes.view(withGreen), {}));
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
  ASSERT_TRUE(CorrectColorAberration(request, planes.view(true), {}));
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
    EXPECT_FALSE(CorrectColorAberration(MappedRequest(&map), planes.view(), {}));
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
  ASSERT_TRUE(CorrectColorAberration(MappedRequest(&map), first.view(), {}));
  ASSERT_TRUE(CorrectColorAberration(MappedRequest(&map), second.view(), {}));
  EXPECT_EQ(first.red, second.red);
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&map), reinterpret_cast<uint8_t*>(&map) + sizeof map),
            bytes);
}

TEST(ColorAberration, ResultDoesNotDependOnTheThreadCount) {
  const XelLensColorAberrationRecord record = ConstantRecord(0.013, -0.007);
  std::vector<uint16_t> reference;
  for (uint32_t threads : {1u, 3u, 16u}) {
    SetWorkerThreadCount(threads);
    Planes planes;
    ASSERT_TRUE(CorrectColorAberration(RadialRequest(&record), planes.view(), {}));
    if (reference.empty()) reference = planes.red;
    EXPECT_EQ(planes.red, reference) << threads;
  }
  SetWorkerThreadCount(0);
}

}  // namespace
}  // namespace xel::lens
