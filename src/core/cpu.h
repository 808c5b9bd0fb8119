// Processor features. Each test also checks that the processor has the leaf it reads and, for the AVX
// family, that the system saves the wide registers; otherwise the feature reads as absent. The answers
// are read once and kept.
#pragma once

namespace xel {

bool CpuHasAvx2();
bool CpuHasAvx();
bool CpuHasSse3();
bool CpuHasSse41();
bool CpuHasSse42();
bool CpuHasSsse3();

// Test hook: make CpuHasAvx2 answer false, to compare both code paths.
void DisableAvx2ForTesting(bool disabled);

// Runs a kernel compiled twice, once for AVX2: body is a callable whose inner loops the compiler may widen.
// flatten reaches the functions of the same file or a header only.
template <class Body>
[[gnu::target("avx2"), gnu::flatten]] inline void RunAvx2(Body& body) {
  body();
}
template <class Body>
inline void Vectorised(Body body) {
  CpuHasAvx2() ? RunAvx2(body) : body();
}

}  // namespace xel
