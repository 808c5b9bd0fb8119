/*
 * Keeps one process-wide word, 0 until set, in a relaxed atomic that orders no other memory
 * accesses.
 */
#include "core/system_properties.h"

#include <atomic>

namespace xel {
namespace {

std::atomic<uint32_t> gLibraryModeWord{0};

}  // namespace

uint32_t GetLibraryModeWord() { return gLibraryModeWord.load(std::memory_order_relaxed); }
void SetLibraryModeWord(uint32_t word) { gLibraryModeWord.store(word, std::memory_order_relaxed); }

}  // namespace xel
