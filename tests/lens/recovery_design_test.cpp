// The recovery filter design: lens data in, zone kernels out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/row_bands.h"
#include "lens/recovery_design.h"
#include "lens/zone_design_steps.h"
#include "lens_otf_data.h"

namespace xel::lens {
namespace {

ShootingCondition RecipeCondition() {
  ShootingCondition c;
  c.focalLength = 50;
  c.subjectDistance = 1000;
  c.fNumber = 4;
  c.samplingDensity = 1e6 / 6400;
  return c;
}

struct Design {
  LensOtfData otf;
  RecoveryLensData lensData;
  RecoveryDesignSettings host;
  DesignOverrides overrides;
  RecoveryDesignRequest request;
  ZoneKernelSet kernels;
  uint32_t statusFlag = 0;

  explicit Design(const scene::GaussianLensOptions& options = {}) {
    const std::vector<uint8_t> bytes = scene::MakeGaussianLensOtfData(options);
    EXPECT_EQ(LoadLensOtfData(bytes, 0, 0, ShippedLensDesignTables(), otf), Status::kOk);
    host.lensParameterTable.assign(kLensParameterTableBytes, 0);
    request.condition = RecipeCondition();
    request.gain = 6.0;  // amount 75 with the gain limit 10
    request.host = &host;
    request.tables = &ShippedLensDesignTables();
    request.overrides = &overrides;
  }
  Status Run() { return DesignZoneRecoveryFilter(request, otf, lensData, kernels, &statusFlag); }
};

// The same-colour support of a 65 x 65 kernel: the side of the smallest centred square holding every
// non-zero tap, counted in taps two pixels apart.
int SameColourSupport(const double* k, int size) {
  const int c = size / 2;
  int reach = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (k[y * size + x] != 0) reach = std::max({reach, std::abs(x - c), std::abs(y - c)});
  return reach + 1;
}

TEST(ZoneDesign, RecipeCentreKernel) {
  Design d;
  ASSERT_EQ(d.Run(), Status::kOk);
  const ZoneKernelSet& k = d.kernels;
  ASSERT_EQ(k.columns, 8);
  ASSERT_EQ(k.width, 65);
  const double* green = k.kernel(0, 1);
  const int size = k.width;
  printf("centre %.4f support %d\n", green[32 * size + 32], SameColourSupport(green, size));
  for (int y = 22; y <= 42; y += 2) {
    for (int x = 22; x <= 42; x += 2) printf("%8.4f", green[y * size + x]);
    printf("\n");
  }
}

}  // namespace
}  // namespace xel::lens
