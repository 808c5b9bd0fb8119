// The two curves of the level merges, written over lanes (or one sample) so that the full-resolution blend
// works them out eight pixels at a time; the tables of the coarse merge are built from the same functions.
#pragma once

#include <cstdint>

#include "core/lanes.h"

namespace xel::stages {

// About 65536 / i for i in 0..1023: exact at 4, 16, 32, ..., 512 and straight between them.
template <class V>
[[gnu::always_inline]] inline V ReciprocalOf(V i) {
  V r = 128 - ((i - 512) >> 3);
  r = i < 512 ? 256 - ((i - 256) >> 1) : r;
  r = i < 256 ? 512 - ((i - 128) << 1) : r;
  r = i < 128 ? 1024 - ((i - 64) << 3) : r;
  r = i < 64 ? 2048 - ((i - 32) << 5) : r;
  r = i < 32 ? 4096 - ((i - 16) << 7) : r;
  r = i < 16 ? 16384 - ((i - 4) << 10) : r;
  r = i < 4 ? 65535 - ((i - 1) << 14) : r;
  return i == 0 ? lanes::Splat<V>(65535) : r;
}

// How far toward the coarse value a relative difference t (0..1023) moves the result, in 1/1024.
template <class V>
[[gnu::always_inline]] inline V RampOf(V t, int32_t rampStart, int32_t rampGain) {
  using lanes::Splat;
  const V above = lanes::Max(lanes::WrapDifference(t, Splat<V>(rampStart)), Splat<V>(0));
  return lanes::Min(lanes::WrapProduct(above, Splat<V>(rampGain)) >> 4, Splat<V>(1023));
}

}  // namespace xel::stages
