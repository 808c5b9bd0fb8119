// Lane types of the noise reducer's kernels. A kernel is written once over a lane type V: a vector of
// columns for the body of a row, a single sample for its last columns. The vectors are the compiler's
// own, so that the row runner's second compilation for AVX2 widens them without the optimiser having to
// choose to. These helpers are always inlined into their kernels: no vector crosses a call, even in an
// unoptimised build (the library's build silences the note on how vectors would be passed).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace xel::rawnr::lanes {

using I16x16 = int16_t __attribute__((vector_size(32)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using I32x8 = int32_t __attribute__((vector_size(32)));
using U32x8 = uint32_t __attribute__((vector_size(32)));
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

// Eight 16-bit samples (or one) widened to 32-bit lanes.
template <class V>
[[gnu::always_inline]] inline V LoadWide(const int16_t* p) {
  if constexpr (std::is_same_v<V, int32_t>) {
    return *p;
  } else {
    return __builtin_convertvector(Load<I16x8>(p), I32x8);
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
[[gnu::always_inline]] inline V Min(V a, V b) {
  return a < b ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V Max(V a, V b) {
  return a < b ? b : a;
}
// A comparison as all ones or zero, for a lane of any width.
[[gnu::always_inline]] inline int32_t Mask(bool b) { return -static_cast<int32_t>(b); }
template <class V>
[[gnu::always_inline]] inline V Mask(V m) {
  return m;
}
// OnesMagnitude (v >= 0 ? v : ~v) and the magnitude of 32-bit lanes.
template <class V>
[[gnu::always_inline]] inline V OnesMagnitude(V v) {
  return v ^ (v >> 31);
}
template <class V>
[[gnu::always_inline]] inline V Magnitude(V v) {
  const V sign = v >> 31;
  return (v ^ sign) - sign;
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
    static_assert(sizeof(V) == sizeof(U32x8));
    return reinterpret_cast<V>(reinterpret_cast<U32x8>(a) * reinterpret_cast<U32x8>(b));
  }
}

// The index of a level into a 1024-entry curve, clamp((v - offset) >> (shift + 1), 0, 1023), in lanes.
template <class V>
[[gnu::always_inline]] inline V CurveIndexLanes(V v, int32_t offset, int32_t shiftMinusOne) {
  return ClampLanes<V>((v - offset) >> ((shiftMinusOne + 1) & 31), 0, 1023);
}

// Narrows 32-bit lanes (or a sample) to 16 bits and stores them.
template <class V>
[[gnu::always_inline]] inline void StoreNarrow(int16_t* p, V v) {
  if constexpr (std::is_arithmetic_v<V>)
    *p = static_cast<int16_t>(v);
  else
    Store(p, __builtin_convertvector(v, I16x8));
}

// Eight bytes (or one) widened to 32-bit lanes, and 32-bit lanes (or a sample) narrowed to bytes.
using U8x8 = uint8_t __attribute__((vector_size(8)));
template <class V>
[[gnu::always_inline]] inline V LoadBytes(const uint8_t* p) {
  if constexpr (std::is_arithmetic_v<V>)
    return *p;
  else
    return __builtin_convertvector(Load<U8x8>(p), I32x8);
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

}  // namespace xel::rawnr::lanes
