// Neighbouring samples side by side, for the kernels that the compiler does not widen by itself: selects
// that depend on the data, samples of two colours side by side, table look-ups, sorting networks. Sixteen
// samples go in 16-bit lanes, eight in 32-bit or single-precision lanes, four in doubles. Every lane does
// what the one-sample form does to its sample, in the same order, with the same truncations. A kernel may
// also be written once over a lane type V (a vector of columns for the body of a row, a single sample for
// its last columns) through the templates below. The vectors are the compiler's own, so the kernels'
// second compilation for AVX2 (Vectorised) widens them without the optimiser having to choose to.
//
// The lanes never cross a call: every function that takes or returns them is always inlined into its
// kernel, even in an unoptimised build (the libraries that use them silence -Wpsabi, the note on how
// vectors would be passed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace xel::lanes {

using I16x16 = int16_t __attribute__((vector_size(32)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using I32x8 = int32_t __attribute__((vector_size(32)));
using I8x32 = int8_t __attribute__((vector_size(32)));

template <class V, class T>
[[gnu::always_inline]] inline V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T, class V>
[[gnu::always_inline]] inline void Store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Eight 16-bit samples (or one) widened to 32-bit lanes. Built lane by lane, which the compiler turns into
// one widening load under AVX2, where a vector conversion becomes two half conversions and an insert.
template <class V = I32x8>
[[gnu::always_inline]] inline V LoadWide(const int16_t* p) {
  if constexpr (std::is_same_v<V, int32_t>) {
    return *p;
  } else {
    const I16x8 h = Load<I16x8>(p);
    return I32x8{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
  }
}

// The same for unsigned samples, 0..65535 in each lane.
template <class V = I32x8>
[[gnu::always_inline]] inline V LoadWide(const uint16_t* p) {
  if constexpr (std::is_same_v<V, int32_t>) {
    return *p;
  } else {
    using U16x8 = uint16_t __attribute__((vector_size(16)));
    const U16x8 h = Load<U16x8>(p);
    return I32x8{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
  }
}

// Every lane v.
template <class V>
[[gnu::always_inline]] inline V Splat(int v) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<V>(v);
  } else {
    using Element = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
    return V{} + static_cast<Element>(v);
  }
}

template <class V>
[[gnu::always_inline]] constexpr V Min(V a, V b) {
  return a < b ? a : b;
}
template <class V>
[[gnu::always_inline]] constexpr V Max(V a, V b) {
  return a < b ? b : a;
}
// A comparison as all ones or zero, for a lane of any width.
[[gnu::always_inline]] inline int32_t Mask(bool b) { return -static_cast<int32_t>(b); }
template <class V>
[[gnu::always_inline]] inline V Mask(V m) {
  return m;
}
// a where the mask (all ones or zero, per lane or for a sample) is set, else b.
template <class V>
[[gnu::always_inline]] inline V Select(V mask, V a, V b) {
  return (mask & a) | (~mask & b);
}
// OnesMagnitude (v >= 0 ? v : ~v) and the magnitude of 32-bit lanes.
template <class V>
[[gnu::always_inline]] inline V OnesMagnitude(V v) {
  return v ^ (v >> 31);
}
// Lanes take the select, which the compiler makes one absolute-value instruction. The most negative value
// has no signed magnitude: the sample form wraps it to itself, its magnitude read as unsigned (2^31). The
// instruction gives the lanes the same, but the language leaves their negation of it undefined, and no
// caller's lanes come near it.
template <class V>
[[gnu::always_inline]] inline V Magnitude(V v) {
  if constexpr (std::is_arithmetic_v<V>) {
    static_assert(sizeof(V) == 4, "one sample of a 32-bit lane");
    const V sign = v >> 31;
    return static_cast<V>(static_cast<uint32_t>(v ^ sign) - static_cast<uint32_t>(sign));
  } else {
    return v < 0 ? -v : v;
  }
}

// Lanes held into [lo, hi].
template <class V>
[[gnu::always_inline]] inline V ClampLanes(V v, int lo, int hi) {
  return Min(Max(v, Splat<V>(lo)), Splat<V>(hi));
}

// The product of 32-bit lanes (or samples), wrapping as 32-bit two's complement.
template <class V>
[[gnu::always_inline]] inline V WrapProduct(V a, V b) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  } else {
    using U32x8 = uint32_t __attribute__((vector_size(32)));
    static_assert(sizeof(V) == sizeof(U32x8));
    return reinterpret_cast<V>(reinterpret_cast<U32x8>(a) * reinterpret_cast<U32x8>(b));
  }
}

// The sum and the difference of 32-bit lanes (or samples), wrapping as WrapAdd and WrapSub do.
template <class V>
[[gnu::always_inline]] inline V WrapSum(V a, V b) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  } else {
    using U32x8 = uint32_t __attribute__((vector_size(32)));
    static_assert(sizeof(V) == sizeof(U32x8));
    return reinterpret_cast<V>(reinterpret_cast<U32x8>(a) + reinterpret_cast<U32x8>(b));
  }
}
template <class V>
[[gnu::always_inline]] inline V WrapDifference(V a, V b) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  } else {
    using U32x8 = uint32_t __attribute__((vector_size(32)));
    static_assert(sizeof(V) == sizeof(U32x8));
    return reinterpret_cast<V>(reinterpret_cast<U32x8>(a) - reinterpret_cast<U32x8>(b));
  }
}

// v << s of 32-bit lanes (or a sample) taken as unsigned words: the bits shifted past the top are lost, as
// they are from a product by 2^s that wraps. s is 0..31.
template <class V>
[[gnu::always_inline]] inline V ShiftLeftUnsigned(V v, int s) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
  } else {
    using U32x8 = uint32_t __attribute__((vector_size(32)));
    static_assert(sizeof(V) == sizeof(U32x8));
    return reinterpret_cast<V>(reinterpret_cast<U32x8>(v) << s);
  }
}

// v / 2^k of 32-bit lanes (or a sample), truncated toward zero as C++'s integer division is.
template <int k, class V>
[[gnu::always_inline]] inline V TruncatedShift(V v) {
  return (v + ((v >> 31) & ((1 << k) - 1))) >> k;
}

// Eight 16-bit samples (or one) narrowed back from 32-bit lanes, keeping the low 16 bits of each lane as a
// cast to int16_t does (Store, by contrast, writes a vector's bytes as they are).
template <class V>
[[gnu::always_inline]] inline void StoreNarrow(int16_t* p, V v) {
  if constexpr (std::is_arithmetic_v<V>)
    *p = static_cast<int16_t>(v);
  else
    Store(p, __builtin_convertvector(v, I16x8));
}

// The same into unsigned samples, keeping the low 16 bits of each lane as a cast to uint16_t does.
template <class V>
[[gnu::always_inline]] inline void StoreNarrow(uint16_t* p, V v) {
  using U16x8 = uint16_t __attribute__((vector_size(16)));
  if constexpr (std::is_arithmetic_v<V>)
    *p = static_cast<uint16_t>(v);
  else
    Store(p, __builtin_convertvector(v, U16x8));
}

// Eight bytes (or one) widened to 32-bit lanes, and 32-bit lanes (or a sample) narrowed to bytes. The
// widening is built lane by lane (as LoadWide's is), which the compiler makes one widening load under
// AVX2, where a vector conversion of the bytes became eight inserts.
using U8x8 = uint8_t __attribute__((vector_size(8)));
template <class V>
[[gnu::always_inline]] inline V LoadBytes(const uint8_t* p) {
  if constexpr (std::is_arithmetic_v<V>) {
    return *p;
  } else {
    const U8x8 b = Load<U8x8>(p);
    return I32x8{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
  }
}
template <class V>
[[gnu::always_inline]] inline void StoreBytes(uint8_t* p, V v) {
  if constexpr (std::is_arithmetic_v<V>)
    *p = static_cast<uint8_t>(v);
  else
    Store(p, __builtin_convertvector(v, U8x8));
}

// Widens 16-bit lanes (or a sample) to 32 bits.
template <class V32, class V16>
[[gnu::always_inline]] inline V32 Widen(V16 v) {
  if constexpr (std::is_arithmetic_v<V16>)
    return v;
  else
    return __builtin_convertvector(v, V32);
}

// Lanes 0 to 7 and lanes 8 to 15 of sixteen 16-bit lanes, each half widened to eight 32-bit lanes with
// its signs. Built lane by lane (as LoadWide is), which the compiler makes one widening move a half under
// AVX2, where a conversion of the half makes two half conversions and an insert.
[[gnu::always_inline]] inline I32x8 WidenLowHalf(I16x16 v) {
  return I32x8{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}
[[gnu::always_inline]] inline I32x8 WidenHighHalf(I16x16 v) {
  return I32x8{v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]};
}

// The lane type a kernel step is run with: Lane<V>::type.
template <class V>
struct Lane {
  using type = V;
};

// Runs step(x, Lane<...>) over the columns [begin, end): kLanes at a time with a vector, then one at a
// time with a sample of type T.
template <class Vector, class T, int kLanes, class Step>
[[gnu::always_inline]] inline void ForColumns(int begin, int end, Step&& step) {
  int x = begin;
  for (; x + kLanes <= end; x += kLanes) step(x, Lane<Vector>());
  for (; x < end; ++x) step(x, Lane<T>());
}
template <class Step>
[[gnu::always_inline]] inline void For16(int begin, int end, Step&& step) {
  ForColumns<I16x16, int16_t, 16>(begin, end, step);
}
template <class Step>
[[gnu::always_inline]] inline void For32(int begin, int end, Step&& step) {
  ForColumns<I32x8, int32_t, 8>(begin, end, step);
}

// ---- Eight 32-bit lanes and four doubles ----

using U32x8 = uint32_t __attribute__((vector_size(32)));
using F32x8 = float __attribute__((vector_size(32)));
using U16x16 = uint16_t __attribute__((vector_size(32)));

// Four sites in double precision, with their 32-bit words beside them.
using F64x4 = double __attribute__((vector_size(32)));
using I64x4 = int64_t __attribute__((vector_size(32)));
using I32x4 = int32_t __attribute__((vector_size(16)));
using I16x4 = int16_t __attribute__((vector_size(8)));
using U16x4 = uint16_t __attribute__((vector_size(8)));

inline constexpr size_t kLanes = 8;

// Lanes 1, 3, 5 and 7 set: the odd columns of a run that starts on an even one.
inline constexpr I32x8 kOddLanes = {0, -1, 0, -1, 0, -1, 0, -1};

// Sixteen samples as 16-bit lanes.
[[gnu::always_inline]] inline I16x16 Load16(const int16_t* p) {
  I16x16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void Store16(int16_t* p, I16x16 v) { std::memcpy(p, &v, sizeof v); }
// a - b as a 16-bit word, as static_cast<int16_t>(a - b) gives it.
[[gnu::always_inline]] inline I16x16 WrapSub16(I16x16 a, I16x16 b) {
  return reinterpret_cast<I16x16>(reinterpret_cast<U16x16>(a) - reinterpret_cast<U16x16>(b));
}

[[gnu::always_inline]] inline I32x8 Splat(int32_t v) { return I32x8{} + v; }

[[gnu::always_inline]] inline I32x8 Clamp(I32x8 v, int32_t low, int32_t high) {
  return Min(Max(v, Splat(low)), Splat(high));
}

// Products that wrap as 32-bit words, as WrapMul does.
[[gnu::always_inline]] inline I32x8 WrapMul(I32x8 a, I32x8 b) {
  return reinterpret_cast<I32x8>(reinterpret_cast<U32x8>(a) * reinterpret_cast<U32x8>(b));
}

[[gnu::always_inline]] inline F32x8 ToFloat(I32x8 v) { return __builtin_convertvector(v, F32x8); }
// Truncated toward zero, as a cast to int32_t does.
[[gnu::always_inline]] inline I32x8 ToInt(F32x8 v) { return __builtin_convertvector(v, I32x8); }

// x for x >= 0, -x - 1 below.
[[gnu::always_inline]] inline I32x8 OnesComplementMagnitude(I32x8 x) { return x ^ (x >> 31); }

// a / k truncated toward zero, for |a| < 2^22 and a small k > 0: the single-precision quotient is off by
// less than a quarter of 1 / k, the least distance of a quotient that is not an integer from the next
// one, so its truncation is the integer quotient.
template <int32_t k>
[[gnu::always_inline]] inline I32x8 DivideSmall(I32x8 a) {
  return ToInt(ToFloat(a) / static_cast<float>(k));
}

// n / d truncated toward zero, for 0 <= n < 2^29 and 0 < d with n / d < 2^15: the single-precision
// quotient is within a hundredth of the exact one, so its truncation is off by at most one, which the
// integer products mend.
[[gnu::always_inline]] inline I32x8 DivideBounded(I32x8 n, I32x8 d) {
  I32x8 q = ToInt(ToFloat(n) / ToFloat(d));
  q = q * d > n ? q - 1 : q;
  return (q + 1) * d <= n ? q + 1 : q;
}

// Rounded to the nearest integer, ties to even, as nearbyint in the default rounding mode does, for
// |v| < 2^22: added to 1.5 * 2^23 the value lies where floats are whole numbers.
[[gnu::always_inline]] inline F32x8 RoundToNearest(F32x8 v) {
  constexpr float kShift = 12582912.0f;
  return (v + kShift) - kShift;
}

// ---- Four lanes ----

// Widened through eight lanes: the compiler then reads and widens the four in one instruction, where
// four 16-bit lanes it widens in halves.
[[gnu::always_inline]] inline I32x4 Load4(const int16_t* p) {
  using I64x2 = int64_t __attribute__((vector_size(16)));
  int64_t bits;
  std::memcpy(&bits, p, sizeof bits);
  const I32x8 wide = __builtin_convertvector(reinterpret_cast<I16x8>(I64x2{bits, 0}), I32x8);
  return __builtin_shufflevector(wide, wide, 0, 1, 2, 3);
}
[[gnu::always_inline]] inline void Store4(int16_t* p, I32x4 v) {
  const I16x4 n = __builtin_convertvector(v, I16x4);
  std::memcpy(p, &n, sizeof n);
}
[[gnu::always_inline]] inline I32x4 Splat4(int32_t v) { return I32x4{} + v; }
[[gnu::always_inline]] inline F64x4 SplatDouble(double v) { return F64x4{} + v; }
// Through eight lanes, which the compiler converts at full width (four it converts in halves).
[[gnu::always_inline]] inline F64x4 ToDouble(I32x4 v) {
  using F64x8 = double __attribute__((vector_size(64)));
  const F64x8 wide = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, -1, -1, -1, -1), F64x8);
  return __builtin_shufflevector(wide, wide, 0, 1, 2, 3);
}
// Truncated toward zero, as a cast to int32_t does.
[[gnu::always_inline]] inline I32x4 ToInt(F64x4 v) { return __builtin_convertvector(v, I32x4); }
// Sums, differences and products that wrap as 32-bit words, as WrapAdd, WrapSub and WrapMul do.
using U32x4 = uint32_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline I32x4 WrapAdd4(I32x4 a, I32x4 b) {
  return reinterpret_cast<I32x4>(reinterpret_cast<U32x4>(a) + reinterpret_cast<U32x4>(b));
}
[[gnu::always_inline]] inline I32x4 WrapSub4(I32x4 a, I32x4 b) {
  return reinterpret_cast<I32x4>(reinterpret_cast<U32x4>(a) - reinterpret_cast<U32x4>(b));
}
[[gnu::always_inline]] inline I32x4 WrapMul4(I32x4 a, I32x4 b) {
  return reinterpret_cast<I32x4>(reinterpret_cast<U32x4>(a) * reinterpret_cast<U32x4>(b));
}
// A 32-bit lane mask widened to select doubles.
[[gnu::always_inline]] inline I64x4 Wide(I32x4 mask) { return __builtin_convertvector(mask, I64x4); }
// |v| of four doubles, as std::fabs gives it: the sign bit cleared.
[[gnu::always_inline]] inline F64x4 Fabs(F64x4 v) {
  return reinterpret_cast<F64x4>(reinterpret_cast<I64x4>(v) & (I64x4{} + INT64_MAX));
}

// std::floor in every lane. Below 2^52 in magnitude, adding and taking away 2^52 rounds the magnitude to a
// whole number (in the default rounding mode); the value's sign goes back on, and one comes off where
// that lies above the value. From 2^52 on, and for infinities and NaN, a value is its own floor. Zeros keep
// their sign.
[[gnu::always_inline]] inline F64x4 Floor(F64x4 v) {
  constexpr double kWhole = 4503599627370496.0;  // 2^52
  const I64x4 sign = reinterpret_cast<I64x4>(v) & (I64x4{} + INT64_MIN);
  const F64x4 magnitude = Fabs(v);
  const F64x4 nearest = reinterpret_cast<F64x4>(reinterpret_cast<I64x4>((magnitude + kWhole) - kWhole) | sign);
  const F64x4 below = nearest > v ? nearest - 1.0 : nearest;
  return magnitude < kWhole ? below : v;
}

// TruncateToInt32 in every lane: NaN gives 0, values beyond the range its nearer end.
[[gnu::always_inline]] inline I32x4 TruncateToInt32(F64x4 v) {
  v = v == v ? v : SplatDouble(0.0);
  v = v < SplatDouble(-2147483648.0) ? SplatDouble(-2147483648.0) : v;
  v = v > SplatDouble(2147483647.0) ? SplatDouble(2147483647.0) : v;
  return ToInt(v);
}

}  // namespace xel::lanes
