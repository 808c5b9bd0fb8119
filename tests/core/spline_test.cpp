#include <gtest/gtest.h>

#include "core/spline_lut.h"

namespace xel {
namespace {

TEST(NaturalSpline, BendsOnlyBetweenItsEndsAndRefusesUnorderedKnots) {
  // Through (0, 0), (1, 1), (2, 0) the natural end conditions leave a second derivative of -3 in the middle,
  // so at 0.5 the spline lies 1.125 / 6 above the chord; beyond the ends the end cubics go on.
  const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
  const NaturalSpline spline(x, y);
  ASSERT_TRUE(spline.Valid());
  EXPECT_DOUBLE_EQ(spline(0.5), 0.5 + 1.125 / 6);
  EXPECT_DOUBLE_EQ(spline(1.0), 1.0);
  EXPECT_DOUBLE_EQ(spline(1.5), 0.5 + 1.125 / 6);
  // The cubic of [1, 2] at 3: its bend, weighted by a^3 - a with a = -1, vanishes there.
  EXPECT_DOUBLE_EQ(spline(3.0), -1.0);

  const double repeated[] = {0, 1, 1}, one[] = {3};
  EXPECT_FALSE(NaturalSpline(repeated, y).Valid());
  EXPECT_FALSE(NaturalSpline(one, one).Valid());
}

}  // namespace
}  // namespace xel
