// Sixteen 16-bit samples split by column parity into two sets of eight 32-bit lanes, and joined again:
// for the kernels whose even and odd columns follow different rules. Each 32-bit word of sixteen samples
// holds an even-offset sample in its low half and the next one in its high half, so one load feeds both
// parities and arithmetic shifts widen either half with its sign.
#pragma once

#include <bit>
#include <cstdint>

#include "core/lanes.h"

namespace xel::rawdev {

static_assert(std::endian::native == std::endian::little);

// Lane k holds p[2 k] (kParity 0) or p[2 k + 1] (kParity 1).
template <int kParity>
[[gnu::always_inline]] inline lanes::I32x8 LoadParity(const int16_t* p) {
  const auto words = lanes::Load<lanes::I32x8>(p);
  if constexpr (kParity == 0)
    return (words << 16) >> 16;
  else
    return words >> 16;
}

// The samples kOffset columns from those of one parity: lane k holds p[2 k + kParity + kOffset], read from
// the sixteen samples at the even offset below it.
template <int kParity, int kOffset>
[[gnu::always_inline]] inline lanes::I32x8 ParitySamples(const int16_t* p) {
  constexpr int kColumn = kParity + kOffset, kRead = kColumn & 1;
  return LoadParity<kRead>(p + (kColumn - kRead));
}

// p[2 k] and p[2 k + 1] from lane k of even and odd, each keeping its low 16 bits as a cast to int16_t
// does.
[[gnu::always_inline]] inline void StoreInterleaved(int16_t* p, lanes::I32x8 even, lanes::I32x8 odd) {
  lanes::Store(p, (even & 0xffff) | (odd << 16));
}

}  // namespace xel::rawdev
