// The kernels whose samples alternate by column (the mosaic's phases) take each column's value by a select:
// all ones in the odd columns of a run of eight that starts on an even column (V = I32x8), or for column x
// alone (V = int32_t).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/lanes.h"

namespace xel::vqd {

template <class V>
[[gnu::always_inline]] inline V OddColumns(int x) {
  if constexpr (std::is_arithmetic_v<V>)
    return -(x & 1);
  else
    return lanes::kOddLanes;
}

}  // namespace xel::vqd
