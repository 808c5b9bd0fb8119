// The lens exports, through the built library.
#include <gtest/gtest.h>

#include <vector>

#include "xel/lens.h"
#include "xel/xelcore.h"

namespace {

TEST(DistortionExport, ComputesTheCurveAndRefusesWhatCannotMakeOne) {
  uint16_t codes[] = {16384, 16000, 15400};
  uint16_t heights[] = {0, 2048, 4095};
  std::vector<double> out(4096, 7.0);
  ASSERT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 3, out.data(), 4095), 0u);
  EXPECT_NEAR(out[2048], -0.018951866, 1e-9);

  std::vector<double> untouched(4096, 7.0);
  EXPECT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 3, untouched.data(), 4094), 2u);  // last height too far
  EXPECT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 0, untouched.data(), 4095), 2u);
  EXPECT_EQ(XelCSOptiGetDistortionLensData(nullptr, heights, 3, untouched.data(), 4095), 96u);
  EXPECT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 3, nullptr, 4095), 96u);
  EXPECT_EQ(untouched, std::vector<double>(4096, 7.0));
}

}  // namespace
