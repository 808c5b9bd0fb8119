// Row kernels of the dual-pixel filters, written over lanes of eight samples. Every value is the sum that
// the plain loop over its terms takes, in the same order and from 0: each lane is its own chain of
// additions. Inline, so that a caller's Vectorised body compiles them for AVX2 as well.
#pragma once

#include <cstring>
#include <type_traits>

namespace xel::dualpixel {

inline constexpr int kLanes = 8;
template <class T>
struct LaneType;
template <>
struct LaneType<float> {
  using type = float __attribute__((vector_size(kLanes * sizeof(float))));
};
template <>
struct LaneType<double> {
  using type = double __attribute__((vector_size(kLanes * sizeof(double))));
};
template <class T>
using Lanes = typename LaneType<T>::type;

// The lanes travel by reference: a function that returned them would change the calling convention
// between the two compilations of a kernel.
template <class Acc, class Src>
[[gnu::always_inline]] inline void AddLanes(Lanes<Acc>& sum, const Src* p) {
  Lanes<Src> v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<Acc, Src>)
    sum += v;
  else
    sum += __builtin_convertvector(v, Lanes<Acc>);
}

template <class Acc, class Src, class W>
[[gnu::always_inline]] inline void AddWeightedLanes(Lanes<Acc>& sum, const Src* p, W weight) {
  Lanes<Src> v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<Acc, Src>)
    sum += v * weight;
  else
    sum += __builtin_convertvector(v, Lanes<Acc>) * weight;
}

// dst[x] = 0 + src[x - offset] * weight(0) + ... + src[x - offset + taps - 1] * weight(taps - 1) for
// first <= x < end; the other columns are left as they are.
template <class Src, class Acc, class Weight>
[[gnu::always_inline]] inline void FilterRow(const Src* src, Acc* dst, int first, int end, int offset, int taps,
                                             Weight weight) {
  int x = first;
  for (; x + kLanes <= end; x += kLanes) {
    Lanes<Acc> sum = {};
    for (int j = 0; j < taps; ++j) AddWeightedLanes<Acc>(sum, src + x - offset + j, weight(j));
    std::memcpy(dst + x, &sum, sizeof sum);
  }
  for (; x < end; ++x) {
    Acc sum = 0;
    for (int j = 0; j < taps; ++j) sum += static_cast<Acc>(src[x - offset + j]) * weight(j);
    dst[x] = sum;
  }
}

// dst[x] = 0 + rows[0][x] + ... + rows[count - 1][x] for first <= x < end.
template <class T>
[[gnu::always_inline]] inline void SumRows(const T* const* rows, int count, T* dst, int first, int end) {
  int x = first;
  for (; x + kLanes <= end; x += kLanes) {
    Lanes<T> sum = {};
    for (int i = 0; i < count; ++i) AddLanes<T>(sum, rows[i] + x);
    std::memcpy(dst + x, &sum, sizeof sum);
  }
  for (; x < end; ++x) {
    T sum = 0;
    for (int i = 0; i < count; ++i) sum += rows[i][x];
    dst[x] = sum;
  }
}

}  // namespace xel::dualpixel
