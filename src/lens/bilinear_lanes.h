// The clamped bilinear read of the lens's warps, four positions at a time in doubles: each lane makes the
// one-position form's operations in its order, its clamps written as selects.
#pragma once

#include <cstdint>

#include "core/lanes.h"

namespace xel::lens {

// A position along one axis limited to the samples start to start + length - 1, in every lane: the whole
// part is the position truncated toward zero; one before start reads start with a fraction of 0, one after
// start + length - 2 reads that sample with a fraction of 1. The whole part both as integers and as doubles.
struct AxisLanes {
  lanes::I32x4 whole;
  lanes::F64x4 wholeValue, fraction;
};
[[gnu::always_inline]] inline AxisLanes LimitAxisLanes(lanes::F64x4 position, int64_t start, int64_t length) {
  using lanes::SplatDouble;
  lanes::F64x4 whole = lanes::ToDouble(lanes::TruncateToInt32(position));
  lanes::F64x4 fraction = position - whole;
  const lanes::F64x4 first = SplatDouble(static_cast<double>(start)),
                     last = SplatDouble(static_cast<double>(start + length - 2));
  const auto before = whole < first;
  const auto after = whole > last;
  fraction = before ? SplatDouble(0.0) : after ? SplatDouble(1.0) : fraction;
  whole = before ? first : after ? last : whole;
  return {lanes::ToInt(whole), whole, fraction};
}

// The four samples at and after a position blended with its fractions s (across) and t (down).
[[gnu::always_inline]] inline lanes::F64x4 BlendLanes(lanes::F64x4 p00, lanes::F64x4 p01, lanes::F64x4 p10,
                                                      lanes::F64x4 p11, lanes::F64x4 s, lanes::F64x4 t) {
  return p00 + (p01 - p00) * s + (p10 - p00) * t + (p11 - p10 - p01 + p00) * s * t;
}

}  // namespace xel::lens
