#include "core/memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace xel {
namespace {

// Blocks from this size on are mapped pages; smaller ones come from the C heap.
constexpr size_t kPageBlockMinimum = size_t{1} << 20;

// The length to map for a block of `total` bytes: up to the next huge page where that adds at most an
// eighth, so that the block's last huge page is backed like the others (the system would back the pages
// under the block's end one small page at a time otherwise). What the block counts as held stays `total`.
size_t MappedLength(size_t total) {
  const size_t huge = platform::HugePageBytes();
  if (huge == 0 || total < huge) return total;
  const size_t rounded = (total + huge - 1) / huge * huge;
  return rounded - total <= total / 8 ? rounded : total;
}

// A mapped block of a huge page or more keeps its caller's bytes from a huge page's boundary and its
// header on a small page of its own just before it: the thread that asks for a block writes the header,
// and a header inside the first huge page would have that thread first touch (and clear) the whole of it,
// where the pass that writes the block clears it on its own thread. This much of the mapping lies before
// the boundary, a whole number of the system's pages of up to 64 KiB; the rest before it is not mapped.
constexpr size_t kHeaderLead = size_t{64} << 10;

// Every block starts with this header, one alignment unit long, so that FreeBlock knows what it frees.
struct BlockHeader {
  size_t bytes;   // what the block counts as held: the caller's request, or a kept block's whole room
  size_t mapped;  // the mapping's length (which may pass the block's room), or 0 for a heap block
  void* base;     // the start of the mapping or of the heap block
};
static_assert(sizeof(BlockHeader) <= kBlockAlignment);

std::atomic<size_t> gHeld{0};
std::atomic<size_t> gMostHeld{0};
std::atomic<long> gFailCountdown{0};
std::atomic<long> gAllocations{0};
std::atomic<int> gFillByte{-1};

void NoteHeld(size_t bytes) {
  const size_t now = gHeld.fetch_add(bytes) + bytes;
  size_t most = gMostHeld.load();
  while (now > most && !gMostHeld.compare_exchange_weak(most, now)) {
  }
}

bool InjectedFailure() {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  long countdown = gFailCountdown.load();
  while (countdown > 0) {
    if (gFailCountdown.compare_exchange_weak(countdown, countdown - 1)) return countdown == 1;
  }
  return false;
}

// The caller's part of a block whose header is written, filled with the test byte where one is set; it is
// zero when it was (`fresh`) and no test byte was written over it, or when the test byte is 0.
NewBlock HandOut(char* start, size_t bytes, bool fresh) {
  void* block = start + kBlockAlignment;
  if (const int fill = gFillByte.load(std::memory_order_relaxed); fill >= 0) {
    std::memset(block, fill, bytes);
    return {block, fill == 0};
  }
  return {block, fresh};
}

void ReturnKeptBlock(void* base, size_t mapped, size_t room) {
  gHeld.fetch_sub(room - kBlockAlignment);
  platform::FreePages(base, mapped);
}

// A mapped block a reuse scope keeps, still counted as held with its whole room: the header and the
// bytes it counted when it was freed.
struct KeptBlock {
  char* start;  // the header
  void* base;   // the mapping
  size_t mapped;
  size_t room;
  // What the mapping holds from the header on, which may pass the room: a block's mapping ends on a
  // huge page where it can, so a slightly larger request often fits the pages it already has.
  size_t capacity() const { return static_cast<size_t>(static_cast<char*>(base) + mapped - start); }
  void Release() const { ReturnKeptBlock(base, mapped, room); }
};

// The mapped blocks a thread's reuse scope keeps.
struct KeptBlocks {
  using Block = KeptBlock;
  static constexpr int kMost = KeptBlocksHandedBack::kMost;  // past this a freed block goes back to the system
  bool active = false;
  int count = 0;
  std::array<Block, kMost> blocks{};

  void Release(int i) {
    blocks[i].Release();
    blocks[i] = blocks[--count];
  }
  // The kept block of the smallest room whose mapping holds `total` bytes, taken out of the list; else
  // null, with the smallest kept blocks released until the bytes they count as held make up the request's
  // (or none is left), so that the fresh block the caller then maps does not raise the bytes held past what
  // they were, and the rest still serve later requests. Each room counts its header, which held does not.
  Block Take(size_t total) {
    int best = -1;
    for (int i = 0; i < count; ++i)
      if (blocks[i].capacity() >= total && (best < 0 || blocks[i].room < blocks[best].room)) best = i;
    if (best >= 0) {
      const Block found = blocks[best];
      blocks[best] = blocks[--count];
      return found;
    }
    for (size_t released = 0; released < total - kBlockAlignment && count > 0;) {
      int smallest = 0;
      for (int i = 1; i < count; ++i)
        if (blocks[i].room < blocks[smallest].room) smallest = i;
      released += blocks[smallest].room - kBlockAlignment;
      Release(smallest);
    }
    return {nullptr, nullptr, 0, 0};
  }
};
thread_local KeptBlocks tKept;

}  // namespace

BlockReuseScope::BlockReuseScope() : owner_(!tKept.active) { tKept.active = true; }

BlockReuseScope::~BlockReuseScope() {
  if (!owner_) return;
  while (tKept.count > 0) tKept.Release(tKept.count - 1);
  tKept.active = false;
}

void* AllocateBlock(size_t bytes) { return AllocateBlockNotingZero(bytes).block; }

NewBlock AllocateBlockNotingZero(size_t bytes) {
  if (InjectedFailure() || bytes > (size_t{1} << 46)) throw std::bad_alloc();
  const size_t total = bytes + kBlockAlignment;
  BlockHeader header{bytes, 0, nullptr};
  char* start;
  if (total >= kPageBlockMinimum && tKept.active && tKept.count > 0) {
    if (const KeptBlocks::Block kept = tKept.Take(total); kept.start != nullptr) {
      // A block whose room is less than the request counts the difference as held from now on.
      if (kept.room < total) NoteHeld(total - kept.room);
      header = {std::max(kept.room, total) - kBlockAlignment, kept.mapped, kept.base};
      *reinterpret_cast<BlockHeader*>(kept.start) = header;
      return HandOut(kept.start, header.bytes, false);  // already counted as held; written before
    }
  }
  // A new mapping's pages are the system's zeroes, and only the header is written, outside the caller's bytes.
  bool fresh = true;
  const size_t huge = platform::HugePageBytes();
  if (huge != 0 && bytes >= huge) {
    // Mapped from a huge page before the boundary, which the block's own pages then start on.
    const size_t length = MappedLength(bytes);
    char* pages = static_cast<char*>(platform::AllocatePages(huge + length));
    if (pages == nullptr) throw std::bad_alloc();
    platform::FreePages(pages, huge - kHeaderLead);
    header.base = pages + huge - kHeaderLead;
    header.mapped = kHeaderLead + length;
    start = pages + huge - kBlockAlignment;
  } else if (total >= kPageBlockMinimum) {
    header.mapped = MappedLength(total);
    start = static_cast<char*>(platform::AllocatePages(header.mapped));
    if (start == nullptr) throw std::bad_alloc();
    header.base = start;
  } else {
    void* heap = std::malloc(total + kBlockAlignment);
    if (heap == nullptr) throw std::bad_alloc();
    fresh = false;
    header.base = heap;
    const auto address = reinterpret_cast<uintptr_t>(heap);
    start = reinterpret_cast<char*>((address + kBlockAlignment - 1) & ~uintptr_t{kBlockAlignment - 1});
  }
  *reinterpret_cast<BlockHeader*>(start) = header;
  NoteHeld(bytes);
  return HandOut(start, bytes, fresh);
}

void FreeBlock(void* block) noexcept {
  if (block == nullptr) return;
  char* start = static_cast<char*>(block) - kBlockAlignment;
  const BlockHeader header = *reinterpret_cast<const BlockHeader*>(start);
  if (header.mapped != 0 && tKept.active && tKept.count < KeptBlocks::kMost) {
    // A block from the system counts its request, which is its whole room; a reused one counts its room.
    tKept.blocks[tKept.count++] = {start, header.base, header.mapped, header.bytes + kBlockAlignment};
    return;
  }
  gHeld.fetch_sub(header.bytes);
  if (header.mapped != 0)
    platform::FreePages(header.base, header.mapped);
  else
    std::free(header.base);
}

namespace {

// Advice given before the block's first touch (the C heap clears a fresh mapping by leaving it untouched).
void* AdvisedHeapBlock(void* block, size_t bytes) {
  if (block != nullptr && bytes >= kHeapHugePagesMinimum) platform::AdviseHugePages(block, bytes);
  return block;
}

}  // namespace

void* AllocateHeapBlock(size_t bytes) noexcept { return AdvisedHeapBlock(std::malloc(bytes), bytes); }

void* AllocateZeroedHeapBlock(size_t count, size_t size) noexcept {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return AdvisedHeapBlock(std::calloc(count, size), count * size);
}

KeptBlocksHandedBack::KeptBlocksHandedBack() noexcept : count_(tKept.count), blocks_{} {
  for (int i = 0; i < tKept.count; ++i)
    blocks_[i] = {tKept.blocks[i].base, tKept.blocks[i].mapped, tKept.blocks[i].room};
  tKept.count = 0;
}

KeptBlocksHandedBack::~KeptBlocksHandedBack() { Return(); }

void KeptBlocksHandedBack::Return() noexcept {
  const int count = count_.exchange(0);
  for (int i = 0; i < count; ++i) ReturnKeptBlock(blocks_[i].base, blocks_[i].mapped, blocks_[i].room);
}

MemoryFigures ReadMemoryFigures() { return {gHeld.load(), gMostHeld.load()}; }
void ResetMostHeld() { gMostHeld.store(gHeld.load()); }
void FailNthAllocation(long n) { gFailCountdown.store(n < 0 ? 0 : n); }
void FillBlocksForTesting(int byte) { gFillByte.store(byte < 0 ? -1 : byte & 0xff); }
long CountAllocations() { return gAllocations.load(); }

}  // namespace xel
