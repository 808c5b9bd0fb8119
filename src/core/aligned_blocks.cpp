/*
 * Builds aligned blocks on plain malloc by asking for 64 bytes more and moving the start up.
 * Because the caller's pointer is not the one malloc gave, such a block must go back through
 * AlignedFree64, which finds the real start again; passing it to std::free would corrupt the heap.
 */
#include "core/aligned_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace xel {
namespace {

constexpr size_t kAlignment = 64;

std::atomic<size_t> gTestLimit{0};

}  // namespace

size_t AlignedBlockLimit() {
  const size_t lowered = gTestLimit.load(std::memory_order_relaxed);
  // A test limit of 1 GiB or more has no effect: the ceiling can be lowered but not raised.
  return lowered != 0 && lowered < kMaxAlignedBlockBytes ? lowered : kMaxAlignedBlockBytes;
}

void LimitAlignedBlocksForTesting(size_t bytes) { gTestLimit.store(bytes, std::memory_order_relaxed); }

void RequireAlignedBlockSize(size_t bytes) {
  if (bytes > AlignedBlockLimit()) throw std::bad_alloc();
}

void* AlignedAlloc64(uint32_t size) {
  if (size > AlignedBlockLimit()) return nullptr;
  auto* start = static_cast<uint8_t*>(std::malloc(size_t{size} + kAlignment));
  if (start == nullptr) return nullptr;
  // Strictly after the start, so there is always a byte for the distance: an aligned start gives 64.
  const size_t distance = kAlignment - reinterpret_cast<uintptr_t>(start) % kAlignment;
  // Has to come before the distance is stored, which lies within these bytes and would be wiped. A
  // start 16 past a boundary gives distance 48, kept in start[47].
  std::memset(start, 0, kAlignment);
  uint8_t* block = start + distance;
  block[-1] = static_cast<uint8_t>(distance);
  return block;
}

void* AlignedCalloc64(uint32_t size) {
  void* block = AlignedAlloc64(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void AlignedFree64(void* block) {
  if (block == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(block);
  std::free(bytes - bytes[-1]);
}

void EraseAlignedBuffer(BufferList& list, void* block) {
  const auto entry = std::find(list.begin(), list.end(), block);
  if (entry == list.end()) return;
  AlignedFree64(*entry);
  list.erase(entry);
}

void FreeAlignedBuffers(BufferList& list) {
  // The list keeps its length and its entries become null, so a second call frees nothing twice.
  for (void*& entry : list) {
    AlignedFree64(entry);
    entry = nullptr;
  }
}

// For blocks straight from malloc; aligned ones belong in FreeAlignedBuffers.
void FreeBuffers(BufferList& list) {
  for (void*& entry : list) {
    std::free(entry);
    entry = nullptr;
  }
}

bool HasNullEntry(const BufferList& list) { return std::find(list.begin(), list.end(), nullptr) != list.end(); }

}  // namespace xel
