// Sixteen neighbouring 16-bit samples in one vector, and their sums in two vectors of 32-bit lanes, the
// even columns and the odd ones, for the window filters, and the filters' rounded means. Only for kernels
// run through Vectorised: the vector types never cross a call that is not inlined.
#pragma once

#include <cstdint>
#include <cstring>

namespace xel::vqd {

using I32x8 = int32_t __attribute__((vector_size(32)));
using I16x16 = int16_t __attribute__((vector_size(32)));
using U16x16 = uint16_t __attribute__((vector_size(32)));
using U32x8 = uint32_t __attribute__((vector_size(32)));

struct Lanes16 {
  I32x8 even, odd;
};

inline I16x16 Load16x16(const int16_t* p) {
  I16x16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Sign-extended into the even and the odd columns.
inline Lanes16 Widen(I16x16 v) {
  I32x8 w;
  std::memcpy(&w, &v, sizeof w);
  return {(w << 16) >> 16, w >> 16};
}
inline I16x16 Abs(I16x16 v) { return v < 0 ? -v : v; }
inline I32x8 Abs(I32x8 v) { return v < 0 ? -v : v; }

// Sixteen 32-bit values back in column order.
inline void Store16(int32_t* p, const Lanes16& v) {
  const I32x8 lo = __builtin_shufflevector(v.even, v.odd, 0, 8, 1, 9, 2, 10, 3, 11);
  const I32x8 hi = __builtin_shufflevector(v.even, v.odd, 4, 12, 5, 13, 6, 14, 7, 15);
  std::memcpy(p, &lo, sizeof lo);
  std::memcpy(p + 8, &hi, sizeof hi);
}

// Sums of unsigned 16-bit lanes: the 32-bit words are summed whole beside the sums of their upper halves,
// whose columns are the odd ones; the lower halves' sums, the even columns, are the difference of the two,
// exact while they stay below 2^32. Two non-negative 16-bit samples add in a lane without carry, so that
// one sum serves two taps.
struct PairSums {
  U32x8 whole, upper;
};
inline void AddPairs(U16x16 v, PairSums& s) {
  U32x8 w;
  std::memcpy(&w, &v, sizeof w);
  s.whole += w;
  s.upper += w >> 16;
}
inline Lanes16 Split(const PairSums& s) {
  return {reinterpret_cast<I32x8>(s.whole - (s.upper << 16)), reinterpret_cast<I32x8>(s.upper)};
}

// The rounded means (sum + count / 2) / count of a window filter, truncated toward zero, or the centre where
// no neighbour was accepted. Single precision gives the same quotients: the sum of count samples of 16 bits
// and half the count are exact in a float (511 x 32768 lies below 2^24), so is the count, and the quotient,
// at most 32768.5 in magnitude, is off by at most 2^-24 of it, under 0.00196, while a quotient that is not
// whole lies at least 1 / count, 1 / 511 at most taps, from the nearest whole number. Wider windows divide
// as integers.
using F32x8 = float __attribute__((vector_size(32)));
using I16x8 = int16_t __attribute__((vector_size(16)));

inline void WindowMeans(const int32_t* sum, const int32_t* count, const int16_t* centre, int16_t* out, int width,
                        int taps) {
  constexpr int kMostTapsInFloat = 511;
  int x = 0;
  for (; taps <= kMostTapsInFloat && x + 8 <= width; x += 8) {
    I32x8 s, n;
    I16x8 c;
    std::memcpy(&s, sum + x, sizeof s);
    std::memcpy(&n, count + x, sizeof n);
    std::memcpy(&c, centre + x, sizeof c);
    const I32x8 divisor = n > 0 ? n : 1;
    const F32x8 q = __builtin_convertvector(s + (n >> 1), F32x8) / __builtin_convertvector(divisor, F32x8);
    const I32x8 mean = n > 0 ? __builtin_convertvector(q, I32x8) : __builtin_convertvector(c, I32x8);
    const I16x8 m = __builtin_convertvector(mean, I16x8);
    std::memcpy(out + x, &m, sizeof m);
  }
  for (; x < width; ++x)
    out[x] = static_cast<int16_t>(count[x] > 0 ? (sum[x] + (count[x] >> 1)) / count[x] : centre[x]);
}

}  // namespace xel::vqd
