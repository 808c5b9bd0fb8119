// 64-byte aligned blocks from the C heap that answer null rather than throw, and caller-owned lists of
// such blocks, freed or tested for a missing one in one call. The library's own stages take their memory
// from AllocateBlock (core/memory.h); these serve code that keeps plain lists of blocks.
//
// The byte just before a block holds its distance (1 to 64) back to the start of the heap block under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xel {

inline constexpr uint32_t kMaxAlignedBlockBytes = uint32_t{1} << 30;

// The largest block these functions hand out: kMaxAlignedBlockBytes unless a test lowered it.
size_t AlignedBlockLimit();
// Test hook: a lower limit in bytes, to reach the refusal with small planes; 0 restores 1 GiB.
void LimitAlignedBlocksForTesting(size_t bytes);
// For stages whose work planes keep the ceiling of these blocks but come from AllocateBlock (huge pages,
// the memory figures, injected failures): throws std::bad_alloc for a block above the limit.
void RequireAlignedBlockSize(size_t bytes);

// Null above 1 GiB or when memory runs out. Only the heap block's first 64 bytes are zeroed, which takes
// in the block's first 64 - distance bytes; the rest is not initialised.
void* AlignedAlloc64(uint32_t size);
void* AlignedCalloc64(uint32_t size);  // all size bytes zero
void AlignedFree64(void* block);       // nothing for null

using BufferList = std::vector<void*>;

// Frees the first entry equal to block and takes it out of the list; nothing when no entry is.
void EraseAlignedBuffer(BufferList& list, void* block);
// Frees every entry (aligned blocks, or blocks of the C heap) and leaves null in its place.
void FreeAlignedBuffers(BufferList& list);
void FreeBuffers(BufferList& list);
// True when an allocation into the list failed.
bool HasNullEntry(const BufferList& list);

}  // namespace xel
