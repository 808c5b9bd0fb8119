// The allocator: alignment, figures, injected failures, and planes over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "core/memory.h"
#include "core/plane.h"

namespace xel {
namespace {

TEST(Memory, BlocksAreAlignedAndCounted) {
  const MemoryFigures before = ReadMemoryFigures();
  for (size_t bytes : {size_t{1}, size_t{1000}, size_t{3} << 20}) {
    void* block = AllocateBlock(bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kBlockAlignment, 0u);
    static_cast<char*>(block)[bytes - 1] = 1;  // the whole block is usable
    EXPECT_EQ(ReadMemoryFigures().held, before.held + bytes);
    FreeBlock(block);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before.held);
  EXPECT_GE(ReadMemoryFigures().mostHeld, before.held + (size_t{3} << 20));
}

TEST(Memory, TheNthAllocationFailsOnce) {
  FailNthAllocation(2);
  Buffer<int> first = AllocateBuffer<int>(10);
  EXPECT_THROW(AllocateBuffer<int>(10), std::bad_alloc);
  Buffer<int> third = AllocateBuffer<int>(10);
  EXPECT_NE(third.get(), nullptr);
  EXPECT_THROW(AllocateBuffer<double>(size_t(-1) / 4), std::bad_alloc);  // a count that overflows
}

TEST(Plane, RowsAreAlignedAndViewsCrop) {
  Plane<int16_t> plane = Plane<int16_t>::Zeroed(37, 5);
  EXPECT_EQ(plane.stride() % 32, 0);
  EXPECT_GE(plane.stride(), 37);
  for (size_t y = 0; y < 5; ++y) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.row(y)) % kBlockAlignment, 0u);
    for (size_t x = 0; x < 37; ++x) plane.row(y)[x] = int16_t(y * 100 + x);
  }
  PlaneView<const int16_t> crop = plane.view().crop(3, 2, 4, 2);
  EXPECT_EQ(crop.width(), 4u);
  EXPECT_EQ(crop.row(0)[0], 203);
  EXPECT_EQ(crop.at(3, 1), 306);
  EXPECT_TRUE(Plane<int16_t>::Create(0, 4).empty());
}

}  // namespace
}  // namespace xel
