/*
 * Asks the processor for its features once, on the first question, keeps the answers in a
 * function-local static, and lays a switchable flag over the AVX2 answer alone.
 */
#include "core/cpu.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace xel {
namespace {

constexpr uint32_t kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19, kEcxSse42 = 1u << 20;
constexpr uint32_t kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
constexpr uint32_t kEbxAvx2 = 1u << 5;
constexpr uint64_t kXcr0SseAndAvxState = 0x6;  // XMM and YMM registers saved by the system

struct Features {
  bool avx2, avx, sse3, sse41, sse42, ssse3;
};

Features ReadFeatures() {
  Features f{};
  const uint32_t highestLeaf = platform::Cpuid(0, 0).eax;
  if (highestLeaf < 1) return f;
  const auto leaf1 = platform::Cpuid(1, 0);
  f.sse3 = leaf1.ecx & kEcxSse3;
  f.ssse3 = leaf1.ecx & kEcxSsse3;
  f.sse41 = leaf1.ecx & kEcxSse41;
  f.sse42 = leaf1.ecx & kEcxSse42;
  // The bit test must come first: reading the extended control register faults on a system that
  // has not set OSXSAVE. Both state bits are needed, so a register value of 3 masks to 2, not 6,
  // and leaves avx and, through it, avx2 false.
  const bool wideStateSaved = (leaf1.ecx & kEcxOsxsave) &&
                              (platform::ReadExtendedControlRegister0() & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
  f.avx = wideStateSaved && (leaf1.ecx & kEcxAvx);
  f.avx2 = f.avx && highestLeaf >= 7 && (platform::Cpuid(7, 0).ebx & kEbxAvx2);
  return f;
}

const Features& CachedFeatures() {
  static const Features features = ReadFeatures();
  return features;
}

// Kept apart from the cached features, which never change once read, so the AVX2 answer can be
// switched off and on again at run time.
std::atomic<bool> gAvx2Disabled{false};

}  // namespace

bool CpuHasAvx2() { return CachedFeatures().avx2 && !gAvx2Disabled.load(std::memory_order_relaxed); }
bool CpuHasAvx() { return CachedFeatures().avx; }
bool CpuHasSse3() { return CachedFeatures().sse3; }
bool CpuHasSse41() { return CachedFeatures().sse41; }
bool CpuHasSse42() { return CachedFeatures().sse42; }
bool CpuHasSsse3() { return CachedFeatures().ssse3; }
void DisableAvx2ForTesting(bool disabled) { gAvx2Disabled.store(disabled); }

}  // namespace xel
