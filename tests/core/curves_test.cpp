// The piecewise gain curve of the detail terms, shared by the detail pipelines and the row renderers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/curves.h"

namespace xel {
namespace {

PiecewiseCurveParams FromWords(const int32_t (&words)[11]) {
  PiecewiseCurveParams params;
  std::memcpy(&params, words, sizeof(params));
  return params;
}

TEST(PiecewiseCurve, DetailGainCurve) {
  const int32_t words[11] = {400, 245, 80, 160, 448, 15, 9, 1, 128, 1, 0};
  Curve1024 t;
  BuildPiecewiseCurve1024(FromWords(words), t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[3], 384);  // 398 under the rise 3 x 128
  EXPECT_EQ(t[4], 397);
  EXPECT_EQ(t[200], 245 - ((40 * 9) >> 4));
  EXPECT_EQ(t[600], std::min(80 - ((152 * 1) >> 4), (424 * 1) >> 2));
  EXPECT_EQ(t[1023], 0);

  // Knees out of order: segment three overwrites segment one from its own knee.
  const int32_t crossed[11] = {900, 0, 100, 600, 300, 0, 0, 0, 0, 0, 0};
  BuildPiecewiseCurve1024(FromWords(crossed), t);
  EXPECT_EQ(t[299], 900);
  EXPECT_EQ(t[300], 100);
  EXPECT_EQ(t[1023], 100);
}

}  // namespace
}  // namespace xel
