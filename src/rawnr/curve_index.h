// The index of a level into a 1024-entry threshold curve, for the kernels that form it in lanes and for
// those that form it one level at a time.
#pragma once

#include <cstdint>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "rawnr/kernels.h"

namespace xel::rawnr {

// The index of a 16-bit level into a 1024-entry curve, clamp((v - offset) >> (shift + 1), 0, 1023), in
// 32-bit lanes or for one level, the difference held to 32 bits and the count taken modulo 32. The host's
// offset is held within 2^31 - 32768 of zero, where no difference from a 16-bit level overflows: past that
// an offset lies above every level (index 0) or at least 2^31 - 65536 below it, where any shift of the
// held difference selects the same index as the 32-bit limit.
inline constexpr int32_t kCurveOffsetReach = 2147483647 - 32767;
template <class V>
[[gnu::always_inline]] inline V CurveIndexLanes(V v, int32_t offset, int32_t shiftMinusOne) {
  return lanes::ClampLanes<V>(
      (v - Clamp(offset, -kCurveOffsetReach, kCurveOffsetReach)) >> RecordShift(WrapAdd(shiftMinusOne, 1)), 0, 1023);
}
inline int32_t CurveIndex(int32_t v, int32_t offset, int32_t shiftMinusOne) {
  return CurveIndexLanes<int32_t>(v, offset, shiftMinusOne);
}

}  // namespace xel::rawnr
