/*
 * Turns parameter records into lookup tables, entry by entry, in wrapping 32-bit arithmetic
 * because the words come from the host unchecked. BuildGainCurves fills the four curves and the
 * index shift that MainGainIndex, BandGainIndex and LookUpGainRow use, and LevelAt reads the level
 * table. The tables have to be complete before a row loop starts, since those loops only look
 * entries up.
 */
#include "detail/detail_curves.h"

namespace xel::detail {

void BuildThresholdCurve1024(const ThresholdCurveParams& q, Curve1024& table) {
  for (int32_t i = 0; i < kCurveEntries; ++i) {
    const int32_t d = std::max(WrapSub(i, WrapMul(2, q.riseThreshold)), 0);
    // A slope code of 0 makes the rise a step straight to 64; otherwise code n divides by 2^(n -
    // 1). With riseThreshold 10 and code 2, entry 50 gives (50 - 20) >> 1 = 15.
    int32_t rise = q.riseSlopeCode != 0 ? ShiftRight(d, WrapSub(q.riseSlopeCode, 1)) : (d > 0 ? 64 : 0);
    rise = std::min(rise, 64);
    const int32_t fallBy = q.fallSlopeCode != 0 ? ShiftRight(std::max(WrapSub(i, WrapMul(2, q.fallThreshold)), 0),
                                                             WrapSub(3, q.fallSlopeCode))
                                                : 0;
    const int32_t fall = std::max(64 - fallBy, 0);
    // Only the top is limited here, so a negative gain gives negative entries.
    table[static_cast<size_t>(i)] =
        std::min(ShiftRight(WrapMul(std::min(rise, fall), q.gain), WrapSub(6, q.gainShiftCode)), 1023);
  }
}

void BuildLevelTable256(const LevelTableParams& r, LevelTable& table) {
  const int32_t firstEnd = r.longFirstSegment != 0 ? 8 : 4;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t slope, x, base;
    // Without a second segment of its own, the first runs on to entry 15 with x still counted from
    // 0.
    if (i < firstEnd || (i < 16 && r.ownSecondSegment == 0)) {
      slope = WrapMul(r.slope[0], 4), x = i, base = r.base[0];
    } else if (i < 16) {
      slope = WrapMul(r.slope[1], 4), x = i - firstEnd, base = r.base[1];
    } else if (i < 32 || (i < 64 && r.ownFourthSegment == 0)) {
      slope = WrapMul(r.slope[2], 2), x = i - 16, base = r.base[2];
    } else if (i < 64) {
      slope = WrapMul(r.slope[3], 2), x = i - 32, base = r.base[3];
    } else if (i < 128) {
      slope = WrapMul(r.slope[4], 2), x = i - 64, base = r.base[4];
    } else {
      slope = r.slope[5], x = i - 128, base = r.base[5];
    }
    // The slopes were premultiplied by 4, 2 or 1, so one shift serves all segments. With slope 8
    // and base 102 in the last one, entry 255 gives (8 x 127 >> 5) + 102 = 133, capped to 127. The
    // cap precedes the inversion, which turns a capped entry into 0; the offset may then leave
    // 0..127.
    const int32_t v = std::min(WrapAdd(WrapMul(slope, x) >> 5, base), 127);
    table[static_cast<size_t>(i)] = WrapAdd(r.invert != 0 ? WrapSub(127, v) : v, r.offset);
  }
}

void BuildSegmentCurve1024(const SegmentCurveParams& p, Curve1024& table) {
  constexpr int32_t kShift[7] = {5, 5, 6, 6, 7, 7, 8};
  table.fill(std::max(p.base[0], 0));
  for (int k = 0; k < 7; ++k) {
    const int64_t first = std::clamp<int64_t>(p.knee[k], 0, kCurveEntries);
    const int64_t end = k == 6 ? kCurveEntries : std::clamp<int64_t>(p.knee[k + 1], 0, kCurveEntries);
    for (int64_t i = first; i < end; ++i) {
      // Measured from the unclamped knee, so a segment whose knee is below 0 enters the table
      // already part of the way down.
      const int32_t fall = WrapMul(WrapSub(static_cast<int32_t>(i), p.knee[k]), p.slope[k]) >> kShift[k];
      table[static_cast<size_t>(i)] = std::max(WrapSub(p.base[k], fall), 0);
    }
  }
}

void BuildGainCurves(const GainCurveBlock& block, GainCurves& curves) {
  BuildPiecewiseCurve1024(block.mainPositive, curves.mainPositive);
  BuildPiecewiseCurve1024(block.mainNegative, curves.mainNegative);
  // A zeroed band record has gain 0 and so yields a curve of zeros, which leaves the main curve
  // alone in LookUpGainRow's sum.
  BuildThresholdCurve1024(block.bandPositive, curves.bandPositive);
  BuildThresholdCurve1024(block.bandNegative, curves.bandNegative);
  curves.indexShift = block.indexShift;
}

}  // namespace xel::detail
