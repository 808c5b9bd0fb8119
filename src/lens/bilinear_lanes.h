// The clamped bilinear read of the lens's warps, four positions at a time in doubles: each lane makes the
// one-position form's operations in its order, its clamps written as selects.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Entries i and i + 1 of a table for each lane's i, both in the table: a lane reads its two entries at once.
struct EntryPairLanes {
  lanes::F64x4 below, above;
};
[[gnu::always_inline]] inline EntryPairLanes ReadEntryPairs(const double* table, lanes::I32x4 i) {
  using F64x2 = double __attribute__((vector_size(16)));
  const F64x2 e0 = lanes::Load<F64x2>(table + i[0]), e1 = lanes::Load<F64x2>(table + i[1]);
  const F64x2 e2 = lanes::Load<F64x2>(table + i[2]), e3 = lanes::Load<F64x2>(table + i[3]);
  const lanes::F64x4 low = __builtin_shufflevector(e0, e1, 0, 1, 2, 3),
                     high = __builtin_shufflevector(e2, e3, 0, 1, 2, 3);
  return {__builtin_shufflevector(low, high, 0, 2, 4, 6), __builtin_shufflevector(low, high, 1, 3, 5, 7)};
}

// Each lane's sample at at[k] and the one after it, read as Sample (int16_t or uint16_t, whatever the
// element type) in one 32-bit word.
struct SamplePairLanes {
  lanes::F64x4 first, second;
};
template <class Sample, class T>
[[gnu::always_inline]] inline SamplePairLanes ReadSamplePairs(const T* const (&at)[4]) {
  static_assert(sizeof(T) == 2 && std::endian::native == std::endian::little);
  using lanes::U32x4;
  U32x4 words;
  for (int k = 0; k < 4; ++k) {
    uint32_t word;
    std::memcpy(&word, at[k], sizeof word);
    words[k] = word;
  }
  lanes::I32x4 first, second;
  if constexpr (std::is_signed_v<Sample>) {
    first = reinterpret_cast<lanes::I32x4>(words << 16) >> 16;
    second = reinterpret_cast<lanes::I32x4>(words) >> 16;
  } else {
    first = reinterpret_cast<lanes::I32x4>(words & 0xffff);
    second = reinterpret_cast<lanes::I32x4>(words >> 16);
  }
  return {lanes::ToDouble(first), lanes::ToDouble(second)};
}

}  // namespace xel::lens
