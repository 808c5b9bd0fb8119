// The sigma filters' test of a neighbour, sixteen columns at a time: each site's range of accepted values is
// worked out once, in 32-bit lanes, and held as two 16-bit bounds (or as a biased lower bound and a span); a
// neighbour then passes with two comparisons (or one subtraction and one comparison) in 16-bit lanes, and
// only the samples that pass widen to 32 bits for the sums.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/lanes.h"

namespace xel::rawnr {

// Stores the accepted values [lo, hi] of eight sites (32-bit lanes) or one as 16-bit bounds. Held to the
// 16-bit range, the bounds decide every 16-bit sample as the interval does, except that an empty interval
// (lo > hi) could become a one-sample one; it is written as the empty interval [32767, -32768].
template <class V>
[[gnu::always_inline]] inline void StoreAcceptedRange(V lo, V hi, int16_t* loOut, int16_t* hiOut) {
  using lanes::Max, lanes::Min, lanes::Select, lanes::Splat, lanes::StoreNarrow;
  const V empty = lanes::Mask(lo > hi);
  StoreNarrow(loOut, Select(empty, Splat<V>(32767), Max(lo, Splat<V>(-32768))));
  StoreNarrow(hiOut, Select(empty, Splat<V>(-32768), Min(hi, Splat<V>(32767))));
}

// The same range, not empty (lo <= hi), held to the 16-bit range and stored as a lower bound and a span for
// OutsideSpan: the span as (hi - lo) ^ 0x8000, and the lower bound as lo ^ 0x8000 for samples tested as
// they are, or as lo itself for samples held biased (with their top bit turned over, s ^ 0x8000), both as
// 16-bit words. An empty range has no such form (a span of 0 still takes one sample); the caller marks it
// apart.
template <bool kBiasedSamples = false, class V>
[[gnu::always_inline]] inline void StoreSpannedRange(V lo, V hi, int16_t* lowerOut, int16_t* spanOut) {
  using lanes::Max, lanes::Min, lanes::Splat, lanes::StoreNarrow;
  lo = Max(lo, Splat<V>(-32768));
  hi = Min(hi, Splat<V>(32767));
  StoreNarrow(lowerOut, kBiasedSamples ? lo : lo - 32768);
  StoreNarrow(spanOut, hi - lo - 32768);
}

// All ones where q lies outside the range that StoreSpannedRange stored, for sixteen 16-bit lanes or one
// sample. q lies in [lo, hi] exactly when q - lo, as an unsigned 16-bit word, is at most hi - lo; turning
// the top bit of both over makes that a signed comparison, and (q - lo) ^ 0x8000 is both q - (lo ^ 0x8000)
// and (q ^ 0x8000) - lo as a 16-bit word: one subtraction and one comparison, on a sample as it is or
// biased.
template <class V>
[[gnu::always_inline]] inline V OutsideSpan(V q, V lower, V span) {
  if constexpr (std::is_arithmetic_v<V>)
    return static_cast<V>(-static_cast<int>(static_cast<int16_t>(q - lower) > span));
  else
    return lanes::WrapSub16(q, lower) > span;
}

// All ones where q lies outside [lo, hi], for sixteen 16-bit lanes or one sample.
template <class V>
[[gnu::always_inline]] inline V Outside(V q, V lo, V hi) {
  if constexpr (std::is_arithmetic_v<V>)
    return static_cast<V>(-static_cast<int>(q < lo || q > hi));
  else
    return (q < lo) | (q > hi);
}

// Sums of 16-bit lanes in 32-bit lanes: columns 0 to 7 and 8 to 15 of sixteen lanes, or one sample.
template <class V>
struct WideSum {
  lanes::I32x8 low, high;
  [[gnu::always_inline]] explicit WideSum(V v) : low(lanes::WidenLowHalf(v)), high(lanes::WidenHighHalf(v)) {}
  [[gnu::always_inline]] void Add(V v) { low += lanes::WidenLowHalf(v), high += lanes::WidenHighHalf(v); }
};
template <>
struct WideSum<int16_t> {
  int32_t low;
  [[gnu::always_inline]] explicit WideSum(int16_t v) : low(v) {}
  [[gnu::always_inline]] void Add(int16_t v) { low += v; }
};

}  // namespace xel::rawnr
