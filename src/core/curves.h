// Piecewise-linear gain curves of 1024 entries, shared by the detail pipelines and the rendering kernels.
// A curve falls from three start values along three segments and is then capped by a rising limit near
// the origin and a falling limit toward its end. Entries lie in 0..1023.
#pragma once

#include <array>
#include <cstdint>

namespace xel {

inline constexpr int kCurveEntries = 1024;
using Curve1024 = std::array<int32_t, kCurveEntries>;

// Eleven host words, in this order.
struct PiecewiseCurveParams {
  int32_t start[3];       // value of segments 1, 2, 3 at their first index
  int32_t firstKnee;      // segment 2 starts here
  int32_t secondKnee;     // segment 3 starts here
  int32_t slope[3];       // fall per index of segments 1, 2, 3, in sixteenths
  int32_t riseLimit;      // cap i x riseLimit near the origin; 0 = none
  int32_t fallStep;       // cap ((end - i) x fallStep) / 4 toward the end; 0 = none
  int32_t fallStartCode;  // end = (code + 24) x 32; 0 = 1024
};
static_assert(sizeof(PiecewiseCurveParams) == 11 * 4);

// Fills all 1024 entries. Knees are host words: they choose a segment per entry, and nothing outside the
// table is written whatever their values.
void BuildPiecewiseCurve1024(const PiecewiseCurveParams& params, Curve1024& table);

}  // namespace xel
