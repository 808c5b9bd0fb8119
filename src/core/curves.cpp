#include "core/curves.h"

#include <algorithm>

#include "core/fixed_point.h"

namespace xel {

void BuildPiecewiseCurve1024(const PiecewiseCurveParams& p, Curve1024& table) {
  // A later segment wins where the knees make two overlap, so the segment of entry i is the last whose
  // range holds it.
  for (int32_t i = 0; i < kCurveEntries; ++i) {
    int32_t v;
    if (i >= p.secondKnee)
      v = WrapSub(p.start[2], WrapMul(WrapSub(i, p.secondKnee), p.slope[2]) >> 4);
    else if (i >= p.firstKnee)
      v = WrapSub(p.start[1], WrapMul(WrapSub(i, p.firstKnee), p.slope[1]) >> 4);
    else
      v = WrapSub(p.start[0], WrapMul(i, p.slope[0]) >> 4);
    table[static_cast<size_t>(i)] = std::clamp(v, 0, 1023);
  }
  const int32_t end = p.fallStartCode == 0 ? 1024 : WrapMul(WrapAdd(p.fallStartCode, 24), 32);
  for (int32_t i = 0; i < kCurveEntries; ++i) {
    int32_t& entry = table[static_cast<size_t>(i)];
    if ((i < p.firstKnee || i <= 512) && p.riseLimit != 0) {
      entry = std::min(entry, WrapMul(i, p.riseLimit));
    } else if (p.fallStep != 0) {
      entry = i > end ? 0 : std::min(entry, WrapMul(WrapSub(end, i), p.fallStep) >> 2);
    }
  }
}

}  // namespace xel
