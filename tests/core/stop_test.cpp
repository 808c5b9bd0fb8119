// A call's latch over the host's cancel word: once a reader has seen the word set, every later reading of
// the call sees it set, however the host moves the word afterwards; a word never seen set reads as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/rows.h"
#include "core/stop.h"
#include "core/thread_pool.h"

namespace xel {
namespace {

void Store(uint32_t& word, uint32_t value) { std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed); }

TEST(CancelLatch, KeepsTheValueAReaderSawSet) {
  for (const uint32_t value : {1u, 2u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(value);
    uint32_t word = 0;
    const CancelLatch latch(&word);
    const CancelWord before = latch.word();  // a copy made before the host sets the word
    EXPECT_FALSE(before.IsSet());
    Store(word, value);
    EXPECT_EQ(before.Value(), value);
    Store(word, 0);
    // Every copy reads what the first reader saw, the ones made after the clear too.
    EXPECT_TRUE(before.IsSet());
    EXPECT_EQ(latch.word().Value(), value);
    // While the host holds another non-zero value, that is what the call reads, and keeps.
    Store(word, 7);
    EXPECT_EQ(before.Value(), 7u);
    Store(word, 0);
    EXPECT_EQ(latch.word().Value(), 7u);
  }
}

TEST(CancelLatch, RemembersOnlyWhatAReaderSaw) {
  uint32_t word = 0;
  const CancelLatch latch(&word);
  Store(word, 1);
  Store(word, 0);  // set and cleared with no reading between: nothing stopped, nothing to keep
  EXPECT_FALSE(latch.word().IsSet());
  // A bare word, which no host clears behind the call's back, reads as it stands.
  Store(word, 3);
  const CancelWord bare(&word);
  EXPECT_TRUE(bare.IsSet());
  Store(word, 0);
  EXPECT_FALSE(bare.IsSet());
  const CancelLatch none(nullptr);
  EXPECT_FALSE(none.word().IsSet());
  EXPECT_FALSE(CancelWord().IsSet());
}

class LatchedPasses : public ::testing::Test {
 protected:
  void TearDown() override { SetWorkerThreadCount(0); }
};

// A pass stops at a word set in one of its rows; the host clears the word before the driver reads it
// again. The driver still reads it set, and a later pass of the call runs no row.
TEST_F(LatchedPasses, AWordClearedAfterAPassStoppedStopsTheRestOfTheCall) {
  constexpr int kRows = 320;
  for (const int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    for (const bool vectorised : {false, true}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, vectorised " << vectorised);
      const auto run = [&](const CancelWord& cancel, const auto& row) {
        return vectorised ? ForEachRowVectorised(PoolRows{0, kRows}, cancel, row)
                          : ForEachRow(PoolRows{0, kRows}, cancel, row);
      };
      uint32_t word = 0;
      const CancelLatch latch(&word);
      const CancelWord cancel = latch.word();
      std::atomic<int> rows{0};
      EXPECT_EQ(run(cancel,
                    [&](int y) {
                      ++rows;
                      if (y == 10) Store(word, 1);
                    }),
                Status::kCancelled);
      EXPECT_LT(rows.load(), kRows);
      Store(word, 0);
      EXPECT_TRUE(cancel.IsSet());
      rows = 0;
      EXPECT_EQ(run(cancel, [&](int) { ++rows; }), Status::kCancelled);
      EXPECT_EQ(rows.load(), 0);
    }
  }
}

// A host thread sets and clears the word over and over while passes run on several threads: from the
// first pass that stopped on, every pass stops before its first row.
TEST_F(LatchedPasses, AWordFlickeringOnAnotherThreadStopsEveryPassAfterTheFirstStop) {
  SetWorkerThreadCount(8);
  uint32_t word = 0;
  const CancelLatch latch(&word);
  const CancelWord cancel = latch.word();
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done.load()) {
      Store(word, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      Store(word, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int firstStop = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int pass = 0; pass < 100000 && (firstStop < 0 || pass < firstStop + 50); ++pass) {
    std::atomic<int> rows{0};
    std::atomic<int64_t> sum{0};
    const Status status = ForEachRow(PoolRows{0, 64}, cancel, [&](int y) {
      ++rows;
      int64_t s = 0;
      for (int i = 0; i < 2000; ++i) s += (y * 31 + i) % 7;  // a row's worth of work
      sum += s;
    });
    if (firstStop >= 0) {
      EXPECT_EQ(status, Status::kCancelled) << "pass " << pass;
      EXPECT_EQ(rows.load(), 0) << "pass " << pass;
    } else if (status == Status::kCancelled) {
      firstStop = pass;
    }
    if (firstStop < 0 && std::chrono::steady_clock::now() > deadline) break;
  }
  done = true;
  host.join();
  EXPECT_GE(firstStop, 0) << "no pass ever saw the word set";
  EXPECT_TRUE(cancel.IsSet());
}

}  // namespace
}  // namespace xel
