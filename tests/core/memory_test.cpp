// The allocator: alignment, figures, injected failures, and planes over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/memory.h"
#include "core/plane.h"
#include "core/plane_bands.h"
#include "core/row_bands.h"
#include "platform/platform.h"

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

// Mapped blocks freed inside a scope serve the smallest later request they fit, stay counted as held
// while kept, and go back to the system when a larger request finds none to fit or the scope ends.
TEST(Memory, AScopeReusesFreedBlocksThatFit) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    void* big = AllocateBlock(6 * kMiB);
    void* middle = AllocateBlock(3 * kMiB);
    static_cast<char*>(big)[6 * kMiB - 1] = 7;
    FreeBlock(big);
    FreeBlock(middle);
    EXPECT_EQ(ReadMemoryFigures().held, before + 9 * kMiB);
    const long made = CountAllocations();
    void* smaller = AllocateBlock(2 * kMiB);  // the 3 MiB block, not the 6 MiB one
    EXPECT_EQ(smaller, middle);
    EXPECT_EQ(CountAllocations(), made + 1);  // reuse still counts, so injected failures reach it
    void* whole = AllocateBlock(6 * kMiB);
    EXPECT_EQ(whole, big);
    EXPECT_EQ(static_cast<char*>(whole)[6 * kMiB - 1], 7);  // not cleared
    {
      BlockReuseScope inner;  // adds nothing: its end keeps the outer scope's blocks
      FreeBlock(smaller);
    }
    EXPECT_EQ(ReadMemoryFigures().held, before + 9 * kMiB);
    ResetMostHeld();
    void* larger = AllocateBlock(4 * kMiB);  // no kept block fits: the 3 MiB one is released first
    EXPECT_EQ(ReadMemoryFigures().held, before + 10 * kMiB);
    EXPECT_EQ(ReadMemoryFigures().mostHeld, before + 10 * kMiB);
    FreeBlock(larger);
    FreeBlock(whole);
    FailNthAllocation(1);
    EXPECT_THROW(AllocateBlock(kMiB), std::bad_alloc);  // a kept block does not hide an injected failure
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
  FreeBlock(AllocateBlock(2 * kMiB));  // outside a scope a freed block goes back at once
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

// A kept block whose mapping, ending on a huge page, holds a slightly larger request serves it and counts
// the larger request from then on; blocks handed back leave the scope, stay counted until another thread
// returns them, and are returned once.
TEST(Memory, KeptBlocksServeWhatTheirPagesHoldAndGoBackFromAnyThread) {
  const size_t huge = platform::HugePageBytes();
  if (huge == 0) GTEST_SKIP() << "no huge pages: mappings end where their blocks do";
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    const size_t smaller = 13 * huge - 200000, larger = 13 * huge - 60000;  // both mapped as 13 huge pages
    void* first = AllocateBlock(smaller);
    static_cast<char*>(first)[smaller - 1] = 5;
    FreeBlock(first);
    void* second = AllocateBlock(larger);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ReadMemoryFigures().held, before + larger);
    static_cast<char*>(second)[larger - 1] = 6;  // the whole request is usable
    FreeBlock(second);
    void* past = AllocateBlock(13 * huge + 1);  // past its pages: the kept block is released first
    EXPECT_EQ(ReadMemoryFigures().held, before + 13 * huge + 1);
    FreeBlock(past);

    std::optional<KeptBlocksHandedBack> handed(std::in_place);
    EXPECT_EQ(ReadMemoryFigures().held, before + 13 * huge + 1);  // still counted
    void* fresh = AllocateBlock(huge);                            // the scope no longer has the handed block to give
    EXPECT_NE(fresh, past);
    FreeBlock(fresh);  // kept by the scope again
    std::thread([&] { handed->Return(); }).join();
    EXPECT_EQ(ReadMemoryFigures().held, before + huge);
    handed->Return();
    handed.reset();  // nothing left to return twice
    EXPECT_EQ(ReadMemoryFigures().held, before + huge);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

// A kept block serves a request up to the last byte its pages hold, header and all, and no further: past
// them the next kept block that fits serves it, though the first has the smaller room (a third kept block
// stands by, so that a fresh mapping at a released block's address cannot pass for it). A block whose pages
// but not whose room hold a request counts the request from then on, and is kept with it when freed.
TEST(Memory, AKeptBlockServesRequestsUpToTheEndOfItsPages) {
  const size_t huge = platform::HugePageBytes();
  if (huge == 0) GTEST_SKIP() << "no huge pages: mappings end where their blocks do";
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    const size_t small = 13 * huge - 200000, pages = 13 * huge;  // mapped as 13 huge pages
    const size_t middle = 16 * huge, large = 20 * huge;
    auto* first = static_cast<char*>(AllocateBlock(small));
    void* second = AllocateBlock(middle);
    void* third = AllocateBlock(large);
    for (void* block : {static_cast<void*>(first), second, third}) FreeBlock(block);
    const size_t kept = before + middle + large;
    EXPECT_EQ(ReadMemoryFigures().held, kept + small);

    void* past = AllocateBlock(pages + 1);  // one byte past the first block's pages
    EXPECT_EQ(past, second);
    EXPECT_EQ(ReadMemoryFigures().held, kept + small);  // the larger room, counted whole
    ResetMostHeld();
    auto* whole = static_cast<char*>(AllocateBlock(pages));  // its pages to their last byte
    EXPECT_EQ(whole, first);
    EXPECT_EQ(ReadMemoryFigures().held, kept + pages);
    EXPECT_EQ(ReadMemoryFigures().mostHeld, kept + pages);
    whole[0] = 1;
    whole[pages - 1] = 2;

    FreeBlock(whole);
    FreeBlock(past);
    EXPECT_EQ(ReadMemoryFigures().held, kept + pages);
    EXPECT_EQ(AllocateBlock(small), first);  // kept with the request's room, which it now counts
    EXPECT_EQ(ReadMemoryFigures().held, kept + pages);
    FreeBlock(first);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

// A request that no kept block fits returns only the smallest kept blocks that make up its size: the bytes
// held do not rise, and the larger kept block left serves the next request it fits.
TEST(Memory, ARequestNoKeptBlockFitsReturnsOnlyTheSmallestThatMakeItUp) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    void* first = AllocateBlock(2 * kMiB);
    void* second = AllocateBlock(2 * kMiB);
    void* third = AllocateBlock(3 * kMiB);
    FreeBlock(first);
    FreeBlock(third);
    FreeBlock(second);
    EXPECT_EQ(ReadMemoryFigures().held, before + 7 * kMiB);
    void* larger = AllocateBlock(4 * kMiB);  // the two 2 MiB blocks go back, the 3 MiB one stays kept
    EXPECT_EQ(ReadMemoryFigures().held, before + 7 * kMiB);
    void* again = AllocateBlock(3 * kMiB);
    EXPECT_EQ(again, third);
    EXPECT_EQ(ReadMemoryFigures().held, before + 7 * kMiB);
    FreeBlock(again);
    FreeBlock(larger);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

// The bytes held count a block's request, not its header: kept blocks whose rooms make up a request but
// whose bytes fall short of it are not enough, and a larger kept block goes back with them.
TEST(Memory, ARequestNoKeptBlockFitsNeverRaisesTheBytesHeld) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    void* blocks[] = {AllocateBlock(2 * kMiB - 32), AllocateBlock(2 * kMiB - 32), AllocateBlock(3 * kMiB)};
    for (void* block : blocks) FreeBlock(block);
    const size_t kept = ReadMemoryFigures().held;
    void* larger = AllocateBlock(4 * kMiB);  // 64 bytes more than the two smaller blocks hold
    EXPECT_LE(ReadMemoryFigures().held, kept);
    FreeBlock(larger);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

// A scope keeps only what its own thread frees: a block it handed out and another thread frees goes back
// to the system at once, its whole room no longer counted.
TEST(Memory, AScopeKeepsNothingFreedOnAnotherThread) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    void* kept = AllocateBlock(3 * kMiB);
    FreeBlock(kept);
    void* elsewhere = AllocateBlock(2 * kMiB);  // served by the kept block: counts its whole room
    EXPECT_EQ(elsewhere, kept);
    std::thread([&] { FreeBlock(elsewhere); }).join();
    EXPECT_EQ(ReadMemoryFigures().held, before);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

#if defined(__linux__)
// The rest of the line that starts with `key` in the system's account of the mapping that holds `address`
// (/proc/self/smaps); none when no mapping in the process's list holds it or its account has no such line.
std::optional<std::string> MappingField(const void* address, const std::string& key) {
  std::ifstream maps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind(key, 0) == 0) {
      return line.substr(key.size());
    }
  }
  return std::nullopt;
}

// The bytes the system holds in memory for the mapping that holds `address`; none when no mapping in the
// process's list holds it.
std::optional<size_t> MappingResidentBytes(const void* address) {
  const std::optional<std::string> rss = MappingField(address, "Rss:");
  if (!rss) return std::nullopt;
  size_t kb = 0;
  std::istringstream(*rss) >> kb;
  return kb * 1024;
}

// True when the system's mapping that holds `address` is advised to be backed by huge pages.
bool MappingAdvisedHuge(const void* address) {
  const std::optional<std::string> flags = MappingField(address, "VmFlags:");
  return flags && (*flags + " ").find(" hg ") != std::string::npos;
}
#endif

// A large block of the C heap, which records handed to others take, has its huge pages advised as the
// allocator's own blocks do, in either form, and std::free releases it; the zeroed form is zero throughout,
// and a count whose bytes do not fit a size gets no block.
TEST(Memory, LargeHeapBlocksAreBackedByHugePages) {
  EXPECT_EQ(AllocateZeroedHeapBlock(SIZE_MAX / 8 + 2, 8), nullptr);
#if defined(__linux__)
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled") ||
      !std::filesystem::exists("/proc/self/smaps"))
    GTEST_SKIP() << "no transparent huge pages, or no view of the process's mappings";
  const size_t bytes = kHeapHugePagesMinimum + 12345;
  for (const bool zeroed : {false, true}) {
    auto* block = static_cast<char*>(zeroed ? AllocateZeroedHeapBlock(bytes / 5, 5) : AllocateHeapBlock(bytes));
    ASSERT_NE(block, nullptr) << zeroed;
    const size_t last = zeroed ? bytes / 5 * 5 - 1 : bytes - 1;
    if (zeroed) {
      size_t nonZero = 0;
      for (size_t i = 0; i <= last; i += 4093) nonZero += block[i] != 0;
      EXPECT_EQ(nonZero + (block[last] != 0), 0u);
    }
    block[0] = 1;
    block[last] = 2;
    EXPECT_TRUE(MappingAdvisedHuge(block + bytes / 2)) << zeroed;
    std::free(block);
  }
#else
  GTEST_SKIP() << "huge pages are advised on Linux only";
#endif
}

// The bytes of [first, end) that lie in the process's mappings, or none where the system shows them not.
size_t MappedBytesIn(const char* first, const char* end) {
#if defined(__linux__)
  std::ifstream maps("/proc/self/maps");
  const auto from = reinterpret_cast<uintptr_t>(first), to = reinterpret_cast<uintptr_t>(end);
  size_t bytes = 0;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0, stop = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> stop && dash == '-' && start < to && from < stop)
      bytes += std::min(stop, to) - std::max(start, from);
  }
  return bytes;
#else
  return 0;
#endif
}

// Large blocks start on a huge page, so that the system can back every whole huge page under them, and
// their header lies before it, so that asking for a block touches none of them; a mapping lengthened to
// the next huge page still counts only its request, kept or reused. Of the huge page before the
// boundary only the header's 64 KiB stay mapped, and freeing a block, kept or not, unmaps all of it.
TEST(Memory, LargeBlocksStartOnAHugePage) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t huge = platform::HugePageBytes();
  if (huge == 0) GTEST_SKIP() << "no huge pages to align to";
  for (size_t bytes : {huge, 3 * huge + 4096, 15 * kMiB}) {
    auto* pages = static_cast<char*>(platform::AllocatePages(bytes));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % huge, 0u) << bytes;
    pages[0] = 1;
    pages[bytes - 1] = 2;
    platform::FreePages(pages, bytes);
  }
  const size_t before = ReadMemoryFigures().held;
  {
    BlockReuseScope scope;
    // Mapped as 16 MiB of samples from a huge page's start, the header on a small page below them: making
    // the block clears none of its huge pages, which the first pass to write each of them clears.
    void* block = AllocateBlock(15 * kMiB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % huge, 0u);
#if defined(__linux__)
    if (std::filesystem::exists("/proc/self/smaps")) {
      EXPECT_LT(MappingResidentBytes(block).value_or(SIZE_MAX), huge);  // a mapping not found fails too
    }
#endif
    static_cast<char*>(block)[15 * kMiB - 1] = 1;
    FreeBlock(block);
    EXPECT_EQ(ReadMemoryFigures().held, before + 15 * kMiB);
    void* longer = AllocateBlock(15 * kMiB + 4096);  // past the counted room, within the pages: the kept block
    EXPECT_EQ(longer, block);
    EXPECT_EQ(static_cast<char*>(longer)[15 * kMiB - 1], 1);  // as written, where fresh pages would read 0
    EXPECT_EQ(ReadMemoryFigures().held, before + 15 * kMiB + 4096);
    FreeBlock(longer);
    void* again = AllocateBlock(15 * kMiB);  // the kept block, counting the room it was freed with
    EXPECT_EQ(ReadMemoryFigures().held, before + 15 * kMiB + 4096);
    FreeBlock(again);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);

#if defined(__linux__)
  if (!std::filesystem::exists("/proc/self/maps")) GTEST_SKIP() << "no view of the process's mappings";
  constexpr size_t kLead = size_t{64} << 10;
  for (const bool kept : {false, true})
    for (const size_t bytes : {huge, 3 * huge + 4096, 15 * kMiB}) {
      SCOPED_TRACE(testing::Message() << bytes << (kept ? " bytes, kept" : " bytes"));
      // Lengthened to whole huge pages where that adds at most an eighth.
      const size_t mapped = bytes == 15 * kMiB ? 16 * kMiB : bytes;
      char* block = nullptr;
      {
        std::optional<BlockReuseScope> scope;
        if (kept) scope.emplace();
        block = static_cast<char*>(AllocateBlock(bytes));
        EXPECT_EQ(MappedBytesIn(block - kLead, block + mapped), kLead + mapped);
        EXPECT_EQ(MappedBytesIn(block - huge, block - kLead), 0u);
        FreeBlock(block);
        EXPECT_EQ(MappedBytesIn(block - kLead, block + mapped), kept ? kLead + mapped : 0u);
      }
      EXPECT_EQ(MappedBytesIn(block - huge, block + mapped), 0u);
    }
  EXPECT_EQ(ReadMemoryFigures().held, before);
#endif
}

// A zeroed plane is zero on every road its block can take, by either maker, and the allocator calls a block
// zero only where it is: mapped fresh from the system, which the plane leaves untouched for the pass that
// first writes it; kept by a reuse scope after being written; a small block of the C heap written before
// and freed; and any block filled with a test byte, which is zero only when that byte is.
TEST(Plane, AZeroedPlaneIsZeroOnEveryRoad) {
  constexpr size_t kWidth = 1999, kHeight = 1601;  // 6.4 MB of samples: mapped pages
  constexpr size_t kSmall = 37;                    // a block of the C heap
  constexpr uint16_t kMarker = 0xA5A5;
  using Maker = Plane<uint16_t> (*)(size_t, size_t);
  const struct {
    const char* name;
    Maker make;
  } makers[] = {{"Plane::Zeroed", [](size_t w, size_t h) { return Plane<uint16_t>::Zeroed(w, h); }},
                {"ZeroedPlaneInBands", [](size_t w, size_t h) { return ZeroedPlaneInBands<uint16_t>(w, h); }}};
  const auto nonZero = [](const Plane<uint16_t>& plane) {
    const uint16_t* all = plane.row(0);
    return std::count_if(all, all + size_t(plane.stride()) * plane.height(), [](uint16_t v) { return v != 0; });
  };
  const auto marked = [&](size_t width, size_t height) {
    Plane<uint16_t> plane = Plane<uint16_t>::Create(width, height);
    std::fill_n(plane.row(0), size_t(plane.stride()) * height, kMarker);
    return plane;
  };
  FillBlocksForTesting(-1);
  SetWorkerThreadCount(8);
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.name);
    {
      const NewBlock fresh = AllocateBlockNotingZero(kWidth * kHeight * 2);
      EXPECT_TRUE(fresh.zero);
      FreeBlock(fresh.block);
      const Plane<uint16_t> plane = maker.make(kWidth, kHeight);
#if defined(__linux__)
      // Nothing wrote its pages: only the header's small page lies in memory.
      if (std::filesystem::exists("/proc/self/smaps")) {
        EXPECT_LT(MappingResidentBytes(plane.row(0)).value_or(SIZE_MAX), size_t{1} << 20);
      }
#endif
      EXPECT_EQ(nonZero(plane), 0) << "fresh mapping";
    }
    {
      const BlockReuseScope reuse;
      const uint16_t* written = marked(kWidth, kHeight).row(0);
      const Plane<uint16_t> plane = maker.make(kWidth, kHeight);
      ASSERT_EQ(plane.row(0), written);  // the kept block serves it
      EXPECT_EQ(nonZero(plane), 0) << "kept block written before";
      void* block = AllocateBlock(kWidth * kHeight * 2);
      std::memset(block, 1, kWidth * kHeight * 2);
      FreeBlock(block);
      const NewBlock kept = AllocateBlockNotingZero(kWidth * kHeight * 2);
      EXPECT_FALSE(kept.zero);
      FreeBlock(kept.block);
    }
    for (int round = 0; round < 4; ++round) {  // the C heap hands freed blocks out again
      const uint16_t* written = marked(kSmall, kSmall).row(0);
      const Plane<uint16_t> plane = maker.make(kSmall, kSmall);
      EXPECT_EQ(nonZero(plane), 0) << "heap block, the written one again: " << (plane.row(0) == written);
    }
    const NewBlock heap = AllocateBlockNotingZero(kSmall * kSmall * 2);
    EXPECT_FALSE(heap.zero);
    FreeBlock(heap.block);
    for (const int fill : {0x5A, 0x00}) {
      FillBlocksForTesting(fill);
      for (const size_t width : {kSmall, kWidth}) {
        const NewBlock filled = AllocateBlockNotingZero(width * kHeight * 2);
        EXPECT_EQ(filled.zero, fill == 0) << width;
        FreeBlock(filled.block);
        EXPECT_EQ(nonZero(maker.make(width, kHeight)), 0) << "filled with " << fill << ", width " << width;
      }
      FillBlocksForTesting(-1);
    }
  }
  SetWorkerThreadCount(0);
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
