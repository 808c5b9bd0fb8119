// The weighted luminance mix of three planes, one stretch of a row at a time, for the whole-plane mix and
// for the passes that form the mix of their own rows as they go rather than read it from a plane.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/fixed_point.h"
#include "rawnr/kernels.h"

namespace xel::rawnr {

// (wR R + wG G + wB B) / 256, truncated, capped at 32767. The weights come from the parameter records, so
// the products and their sum are taken as 32-bit words that wrap.
struct LumaMixInputs {
  const int32_t* weights = nullptr;  // wR, wG, wB
  ConstView16 r, g, b;
};

// Samples x0 .. x0 + n - 1 of row y of the mix into out, which may be the same stretch of b.
[[gnu::always_inline]] inline void MixLumaRow(const LumaMixInputs& in, int y, int x0, int n, int16_t* out) {
  const int32_t wr = in.weights[0], wg = in.weights[1], wb = in.weights[2];
  const int16_t* pr = in.r.row(y) + x0;
  const int16_t* pg = in.g.row(y) + x0;
  const int16_t* pb = in.b.row(y) + x0;
  for (int x = 0; x < n; ++x)
    out[x] = static_cast<int16_t>(
        std::min(WrapAdd(WrapAdd(WrapMul(wr, pr[x]), WrapMul(wg, pg[x])), WrapMul(wb, pb[x])) / 256, 32767));
}

}  // namespace xel::rawnr
