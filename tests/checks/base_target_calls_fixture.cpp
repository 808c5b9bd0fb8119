// A library for the base-target calls check: AVX2 code calling out-of-line steps compiled for the base
// target, which the check must list, and a step with a wide copy of its own, which it must leave.
#include <array>

using I16x8 = short __attribute__((vector_size(16)));
using I16x16 = short __attribute__((vector_size(32)));

// Steps compiled for the base target, adding in 16-bit lanes.
[[gnu::noipa]] I16x8 AddStep(I16x8 a, I16x8 b) { return a + b; }

template <int kShift>
[[gnu::noipa]] std::array<I16x8, 2> SplitStep(I16x8 a) {
  return {a + (a >> kShift), a - (a >> kShift)};
}

[[gnu::target("avx2"), gnu::noipa]] void WideAdd(I16x16* p, int n) {
  for (int i = 0; i < n; ++i) p[i] += p[i + n];
}

// Adds in 16-bit lanes too, but dispatches to wide code of its own.
[[gnu::noipa]] I16x8 DispatchingStep(I16x8 a, I16x16* p, int n) {
  WideAdd(p, n);
  return a + a;
}

// AVX2 code that moves xmm registers only: its work is all in the step it calls.
[[gnu::target("avx2"), gnu::noipa]] void RowsWithoutYmm(I16x8* p, int n) {
  for (int i = 0; i < n; ++i) p[i] = AddStep(p[i], p[i + 1]);
}

// AVX2 code using ymm registers that calls a step whose return type is of the standard library.
[[gnu::target("avx2"), gnu::noipa]] void WideRows(I16x16* p, I16x8* q, int n) {
  for (int i = 0; i < n; ++i) {
    p[i] += p[i + 1];
    const std::array<I16x8, 2> halves = SplitStep<2>(q[i]);
    q[i] = DispatchingStep(halves[0] + halves[1], p, n);
  }
}
