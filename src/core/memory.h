// The one allocator for planes and work buffers. Blocks are 64-byte aligned and not zeroed; large ones
// come straight from the system's pages, where huge pages cut the cost of first touching them. A failure
// throws std::bad_alloc, which the exports turn into status 3, so no stage tests for null.
//
// The allocator also keeps the figures the benchmarks report (bytes held now and at the most) and the hook
// through which tests make the n-th allocation fail.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace xel {

inline constexpr size_t kBlockAlignment = 64;

void* AllocateBlock(size_t bytes);  // throws std::bad_alloc
void FreeBlock(void* block) noexcept;

// A block as AllocateBlock gives it, and whether every byte of it is known to be 0: so it is in a block
// mapped fresh from the system, whose pages the system clears as they are first touched, and in one filled
// with the test byte 0, and in no other (a block kept by a reuse scope, one of the C heap).
struct NewBlock {
  void* block;
  bool zero;
};
NewBlock AllocateBlockNotingZero(size_t bytes);  // throws std::bad_alloc

struct BlockDeleter {
  void operator()(void* block) const noexcept { FreeBlock(block); }
};

// An owned, uninitialised array of trivial T.
template <class T>
using Buffer = std::unique_ptr<T[], BlockDeleter>;

template <class T>
Buffer<T> AllocateBuffer(size_t count) {
  if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
  return Buffer<T>(static_cast<T*>(AllocateBlock(count * sizeof(T))));
}

// The same, with *zero set when every element is known to be all zero bytes (AllocateBlockNotingZero).
template <class T>
Buffer<T> AllocateBuffer(size_t count, bool* zero) {
  if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
  const NewBlock made = AllocateBlockNotingZero(count * sizeof(T));
  *zero = made.zero;
  return Buffer<T>(static_cast<T*>(made.block));
}

// A block of the C heap, for records that whoever receives them frees with std::free; null when memory
// runs out. A block of kHeapHugePagesMinimum bytes or more, which the C heap maps on its own, has its whole
// huge pages backed as such where the system offers them, as AllocateBlock's are. Not counted as held.
inline constexpr size_t kHeapHugePagesMinimum = size_t{32} << 20;
void* AllocateHeapBlock(size_t bytes) noexcept;
// The same for count elements of size bytes, all zero, as std::calloc gives them.
void* AllocateZeroedHeapBlock(size_t count, size_t size) noexcept;

struct MemoryFigures {
  size_t held;      // bytes in blocks now
  size_t mostHeld;  // the most held since the last ResetMostHeld
};
// While a scope lives, mapped blocks freed on its thread are kept and serve the thread's next requests
// that fit in them (the smallest that fits), so that a call which makes and drops many large planes
// touches fewer fresh pages. A kept block counts as held. A request that no kept block can serve first
// returns kept blocks to the system, the smallest first, until they make up its size (so that the bytes
// held do not rise past what they were, and the other kept blocks serve later requests); the scope returns
// the rest when it ends.
// A scope opened while another lives on the same thread adds nothing.
class BlockReuseScope {
 public:
  BlockReuseScope();
  ~BlockReuseScope();
  BlockReuseScope(const BlockReuseScope&) = delete;
  BlockReuseScope& operator=(const BlockReuseScope&) = delete;

 private:
  bool owner_;
};

// The blocks the calling thread's reuse scope keeps, taken out of it (the scope stays open and keeps what
// is freed later), to be returned to the system by whichever thread calls Return(): the unmapping, which
// the system runs one block at a time whatever the threads, can then overlap a pass on the pool instead
// of holding up the calling thread. They stay counted as held until returned; the end of this object
// returns what is left.
class KeptBlocksHandedBack {
 public:
  static constexpr int kMost = 64;  // the most blocks a scope keeps

  KeptBlocksHandedBack() noexcept;
  ~KeptBlocksHandedBack();
  KeptBlocksHandedBack(const KeptBlocksHandedBack&) = delete;
  KeptBlocksHandedBack& operator=(const KeptBlocksHandedBack&) = delete;

  // Returns the blocks; the first call does it, later ones find nothing left.
  void Return() noexcept;

 private:
  struct Block {
    void* base;     // the mapping
    size_t mapped;  // its length
    size_t room;    // what it counts as held, with its header
  };
  std::atomic<int> count_;
  std::array<Block, kMost> blocks_;
};

MemoryFigures ReadMemoryFigures();
void ResetMostHeld();

// Test hook: the n-th allocation from now (1 = the next) fails once; 0 turns failures off.
void FailNthAllocation(long n);
// Test hook: every block handed out from now on, fresh or kept by a reuse scope, is filled with this byte,
// so that a reader of samples nobody wrote shows in its output; a negative value turns it off.
void FillBlocksForTesting(int byte);
// How many allocations have been made since the process started.
long CountAllocations();

}  // namespace xel
