// The two greens of a site as the colour differences take them: their average, and the one of them (or
// the average) nearest a colour sample.
#pragma once

#include <cstdint>

#include "core/lanes.h"

namespace xel::rawnr {

// The green of the two nearer to v (a tie takes g2), or the average when that is nearer still; in 32-bit
// lanes or for one sample.
template <class V>
[[gnu::always_inline]] inline V NearerGreen(V v, V g1, V g2, V average) {
  using lanes::Mask, lanes::OnesMagnitude, lanes::Select;
  const V q = Select<V>(Mask(OnesMagnitude<V>(v - g1) < OnesMagnitude<V>(v - g2)), g1, g2);
  return Select<V>(Mask(OnesMagnitude<V>(v - q) < OnesMagnitude<V>(v - average)), q, average);
}

// w samples of the average of two green rows, truncated.
[[gnu::always_inline]] inline void AverageRow(const int16_t* g1, const int16_t* g2, int w, int16_t* average) {
  for (int x = 0; x < w; ++x) average[x] = static_cast<int16_t>((g1[x] + g2[x]) / 2);
}

}  // namespace xel::rawnr
