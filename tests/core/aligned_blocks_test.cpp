// Aligned blocks of the C heap and the lists that hold them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/aligned_blocks.h"

namespace xel {
namespace {

TEST(AlignedBlocks, BlocksAreAlignedAndKnowWhereTheirHeapBlockStarts) {
  for (uint32_t size : {0u, 1u, 63u, 64u, 1000u, 4097u}) {
    std::vector<void*> blocks;  // several at once, so that the heap hands out different offsets
    for (int i = 0; i < 16; ++i) {
      auto* block = static_cast<uint8_t*>(AlignedAlloc64(size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
      const unsigned distance = block[-1];
      EXPECT_GE(distance, 1u);
      EXPECT_LE(distance, 64u);
      for (unsigned k = 1; k < distance; ++k) EXPECT_EQ(block[-1 - int(k)], 0) << k;  // the zeroed head
      for (unsigned k = 0; k + distance < 64 && k < size; ++k) EXPECT_EQ(block[k], 0) << k;
      blocks.push_back(block);
    }
    for (void* block : blocks) AlignedFree64(block);
  }
  AlignedFree64(nullptr);
}

TEST(AlignedBlocks, AtMostOneGibibyte) {
  EXPECT_EQ(AlignedAlloc64(kMaxAlignedBlockBytes + 1), nullptr);
  EXPECT_EQ(AlignedAlloc64(UINT32_MAX), nullptr);
  EXPECT_EQ(AlignedCalloc64(kMaxAlignedBlockBytes + 1), nullptr);
  void* largest = AlignedAlloc64(kMaxAlignedBlockBytes);  // only its first page is touched
  EXPECT_NE(largest, nullptr);
  AlignedFree64(largest);
}

TEST(AlignedBlocks, CallocZeroesTheWholeBlock) {
  auto* dirty = static_cast<uint8_t*>(AlignedAlloc64(4096));
  ASSERT_NE(dirty, nullptr);
  for (int i = 0; i < 4096; ++i) dirty[i] = 0xA5;
  AlignedFree64(dirty);
  auto* clean = static_cast<uint8_t*>(AlignedCalloc64(4096));
  ASSERT_NE(clean, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(clean[i], 0) << i;
  AlignedFree64(clean);
}

TEST(AlignedBlocks, ListsFreeEraseAndReportMissingBlocks) {
  void* a = AlignedAlloc64(16);
  void* b = AlignedAlloc64(16);
  BufferList list = {a, b, a};
  EXPECT_FALSE(HasNullEntry(list));
  EraseAlignedBuffer(list, a);  // only the first of two equal entries goes
  EXPECT_EQ(list, (BufferList{b, a}));
  list.pop_back();              // a is freed already
  EraseAlignedBuffer(list, a);  // absent: nothing happens
  EXPECT_EQ(list, (BufferList{b}));

  list.push_back(nullptr);  // an allocation that failed
  list.push_back(AlignedAlloc64(32));
  EXPECT_TRUE(HasNullEntry(list));
  FreeAlignedBuffers(list);
  EXPECT_EQ(list, (BufferList{nullptr, nullptr, nullptr}));  // the list keeps its length

  BufferList heap = {std::malloc(8), nullptr, std::malloc(8)};
  FreeBuffers(heap);
  EXPECT_EQ(heap, (BufferList{nullptr, nullptr, nullptr}));
  EXPECT_FALSE(HasNullEntry(BufferList{}));
}

}  // namespace
}  // namespace xel
