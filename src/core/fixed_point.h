// Integer helpers shared by every kernel: rounding shifts, saturation, and the wrapping 32-bit arithmetic
// that host-supplied words need (overflow wraps as two's complement, never undefined).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace xel {

// Clamps v into the range of T.
template <class T, class V>
constexpr T Saturate(V v) {
  if constexpr (std::is_floating_point_v<V>) {
    if (std::isnan(v)) return T{0};
  }
  using Wide = std::conditional_t<std::is_floating_point_v<V>, V, int64_t>;
  const Wide lo = static_cast<Wide>(std::numeric_limits<T>::lowest());
  const Wide hi = static_cast<Wide>(std::numeric_limits<T>::max());
  const Wide w = static_cast<Wide>(v);
  // >= on the upper bound: the largest int64 is not a double, and rounds up to 2^63.
  return w < lo ? std::numeric_limits<T>::lowest() : w >= hi ? std::numeric_limits<T>::max() : static_cast<T>(w);
}

// A double truncated toward zero into an int32 or int64, saturating; NaN gives 0. Inside the range the
// conversion itself truncates, which is one instruction where std::trunc is a call.
constexpr int32_t TruncateToInt32(double v) {
  if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (v > -2147483649.0) return static_cast<int32_t>(v);
  return v < 0 ? std::numeric_limits<int32_t>::lowest() : 0;
}
constexpr int64_t TruncateToInt64(double v) {
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v >= -9223372036854775808.0) return static_cast<int64_t>(v);
  return v < 0 ? std::numeric_limits<int64_t>::lowest() : 0;
}

// Arithmetic shift right of v by s with rounding half up: (v + 2^(s-1)) >> s. s = 0 returns v.
template <class V>
constexpr V RoundShift(V v, int s) {
  return s <= 0 ? v : static_cast<V>((v + (V{1} << (s - 1))) >> s);
}

// Shift counts that come from the host are kept within 0..31.
constexpr int LimitShift(int32_t s) { return s < 0 ? 0 : s > 31 ? 31 : static_cast<int>(s); }

// 32-bit two's complement arithmetic: the result wraps exactly as the hardware does.
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t WrapShiftLeft(int32_t a, int32_t s) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << LimitShift(s));
}
// Arithmetic shift right with the count limited to 0..31.
constexpr int32_t ShiftRight(int32_t a, int32_t s) { return a >> LimitShift(s); }
// Truncating division that cannot trap: x / 0 gives 0 and INT32_MIN / -1 wraps.
constexpr int32_t WrapDiv(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return WrapSub(0, a);
  return a / b;
}

// v limited to lo..hi: raised to lo first, then lowered to hi, so lo > hi gives hi.
constexpr int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
  const int32_t raised = v < lo ? lo : v;
  return raised > hi ? hi : raised;
}
constexpr int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) {
  const int64_t raised = v < lo ? lo : v;
  return raised > hi ? hi : raised;
}

// The magnitude that the noise filters compare: v, or its bitwise complement -v - 1 when negative, so a
// step of -1 counts as none.
constexpr int32_t OnesMagnitude(int32_t v) { return v >= 0 ? v : ~v; }

}  // namespace xel
