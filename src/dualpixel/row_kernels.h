// Row kernels of the dual-pixel filters, written over lanes of 32 bytes, and the per-column steps that
// several passes share. Every filtered value is the sum that the plain loop over its terms takes, in the
// same order and from 0: each lane is its own chain of additions. Inline, so that a caller's Vectorised
// body compiles them for AVX2 as well.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace xel::dualpixel {

// A lane vector holds 32 bytes of the accumulator's type: one register of the AVX2 build, two of the
// other. Wider vectors would pass through the stack.
template <class T>
inline constexpr int kLanes = static_cast<int>(32 / sizeof(T));

template <class T, int N>
struct LaneType;
template <>
struct LaneType<float, 4> {
  using type = float __attribute__((vector_size(16)));
};
template <>
struct LaneType<float, 8> {
  using type = float __attribute__((vector_size(32)));
};
template <>
struct LaneType<double, 4> {
  using type = double __attribute__((vector_size(32)));
};
template <class T, int N = kLanes<T>>
using Lanes = typename LaneType<T, N>::type;

// The per-column values of a run of lanes from an even column, `even` in the even lanes and `odd` in the
// odd ones: the passes that add or compare a level by the column's parity (the black level, the white
// levels, the thresholds) take it once a row. Their last columns keep the one-sample form.
template <class V>
[[gnu::always_inline]] inline V Alternating(int32_t even, int32_t odd) {
  using Element = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
  V v{};
  for (int i = 0; i < static_cast<int>(sizeof v / sizeof v[0]); ++i)
    v[i] = static_cast<Element>((i & 1) != 0 ? odd : even);
  return v;
}

// v truncated toward zero and held to the 16-bit range, NaN giving 0; in a form the compiler widens. Held
// to the range first, the conversion truncates as the saturation would.
[[gnu::always_inline]] inline int32_t SaturateTruncated(double v) {
  const double held = std::clamp(v, -32768.0, 32767.0);
  return static_cast<int32_t>(held == held ? held : 0.0);
}

// The lanes travel by reference: a function that returned them would change the calling convention
// between the two compilations of a kernel.
template <class Acc, class Src>
[[gnu::always_inline]] inline void LoadLanes(Lanes<Acc>& out, const Src* p) {
  Lanes<Src, kLanes<Acc>> v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<Acc, Src>) {
    out = v;
  } else if constexpr (std::is_same_v<Acc, double> && std::is_same_v<Src, float>) {
    // Through eight lanes, which the compiler converts in one instruction (four it converts in halves).
    using F64x8 = double __attribute__((vector_size(64)));
    const F64x8 wide = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, -1, -1, -1, -1), F64x8);
    out = __builtin_shufflevector(wide, wide, 0, 1, 2, 3);
  } else {
    out = __builtin_convertvector(v, Lanes<Acc>);
  }
}

template <class Acc, class Src>
[[gnu::always_inline]] inline void AddLanes(Lanes<Acc>& sum, const Src* p) {
  Lanes<Acc> v;
  LoadLanes<Acc>(v, p);
  sum += v;
}

template <class Acc, class Src, class W>
[[gnu::always_inline]] inline void AddWeightedLanes(Lanes<Acc>& sum, const Src* p, W weight) {
  Lanes<Acc> v;
  LoadLanes<Acc>(v, p);
  sum += v * weight;
}

// dst[x] = 0 + src[x - offset] * weight(0) + ... + src[x - offset + taps - 1] * weight(taps - 1) for
// first <= x < end; the other columns are left as they are.
template <class Src, class Acc, class Weight>
[[gnu::always_inline]] inline void FilterRow(const Src* src, Acc* dst, int first, int end, int offset, int taps,
                                             Weight weight) {
  int x = first;
  constexpr int n = kLanes<Acc>;
  for (; x + 2 * n <= end; x += 2 * n) {  // two chains at once, so that one addition need not wait for the last
    Lanes<Acc> low = {}, high = {};
    for (int j = 0; j < taps; ++j) {
      const Acc w = weight(j);
      AddWeightedLanes<Acc>(low, src + x - offset + j, w);
      AddWeightedLanes<Acc>(high, src + x + n - offset + j, w);
    }
    std::memcpy(dst + x, &low, sizeof low);
    std::memcpy(dst + x + n, &high, sizeof high);
  }
  for (; x < end; ++x) {
    Acc sum = 0;
    for (int j = 0; j < taps; ++j) sum += static_cast<Acc>(src[x - offset + j]) * weight(j);
    dst[x] = sum;
  }
}

// The sums as they are: SumRows' finishing step when it has none.
struct KeepSums {
  template <class V>
  [[gnu::always_inline]] void operator()(V&, int) const {}
};

// Columns first .. end - 1 of the 3 x 3 binomial (1 2 1) / 16 of three rows of samples, each sample first
// scaled by kScale in 16 bits. The plain loop, which the compiler widens.
template <int kScale>
[[gnu::always_inline]] inline void BinomialRow(const int16_t* const rows[3], float* o, int first, int end) {
  const auto at = [](const int16_t* in, int x) -> int32_t { return static_cast<int16_t>(in[x] * kScale); };
  for (int x = first; x < end; ++x) {
    const int32_t sum = at(rows[0], x - 1) + 2 * at(rows[0], x) + at(rows[0], x + 1) +
                        2 * (at(rows[1], x - 1) + 2 * at(rows[1], x) + at(rows[1], x + 1)) + at(rows[2], x - 1) +
                        2 * at(rows[2], x) + at(rows[2], x + 1);
    o[x] = static_cast<float>(sum) / 16.0f;
  }
}

// dst[x] = 0 + rows[0][x] + ... + rows[count - 1][x] for first <= x < end, each sum then taken further by
// finish(sum, x) as it is stored: finish changes lanes of the columns from x, or the one column x, in place.
template <class T, class Finish = KeepSums>
[[gnu::always_inline]] inline void SumRows(const T* const* rows, int count, T* dst, int first, int end,
                                           Finish finish = {}) {
  int x = first;
  constexpr int n = kLanes<T>;
  for (; x + 2 * n <= end; x += 2 * n) {
    Lanes<T> low = {}, high = {};
    for (int i = 0; i < count; ++i) {
      AddLanes<T>(low, rows[i] + x);
      AddLanes<T>(high, rows[i] + x + n);
    }
    finish(low, x);
    finish(high, x + n);
    std::memcpy(dst + x, &low, sizeof low);
    std::memcpy(dst + x + n, &high, sizeof high);
  }
  for (; x < end; ++x) {
    T sum = 0;
    for (int i = 0; i < count; ++i) sum += rows[i][x];
    finish(sum, x);
    dst[x] = sum;
  }
}

}  // namespace xel::dualpixel
