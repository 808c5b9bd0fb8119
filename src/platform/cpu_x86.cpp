// The processor's identification instruction and its pause in a waiting loop, the same on every x86-64
// system.
#include <cpuid.h>

#include "platform/platform.h"

namespace xel::platform {

CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidResult r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t ReadExtendedControlRegister0() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

void RelaxWhileWatching() { __builtin_ia32_pause(); }

}  // namespace xel::platform
