// The two library-wide settings a host may give before it processes: the mode word (non-zero switches on
// the lens engine's developer mode) and the worker count (row_bands.h keeps that one).
#pragma once

#include <cstdint>

namespace xel {

inline constexpr uint32_t kSystemPropertyModeWord = 0xF0522;
inline constexpr uint32_t kSystemPropertyWorkerThreads = 0xF0523;

uint32_t GetLibraryModeWord();
void SetLibraryModeWord(uint32_t word);

}  // namespace xel
