// The row-band runners and the pool: band geometry, failure and cancel counting, exceptions, stepping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "core/row_bands.h"
#include "core/rows.h"
#include "core/thread_pool.h"
#include "platform/platform.h"

namespace xel {
namespace {

class WorkerCount : public ::testing::Test {
 protected:
  void TearDown() override { SetWorkerThreadCount(0); }
};

struct Band {
  int first, last;
  bool operator<(const Band& o) const { return first < o.first; }
};

std::vector<Band> RowsBands(int rows, int kernel, int threads, int single = 0) {
  SetWorkerThreadCount(threads);
  std::mutex mutex;
  std::set<Band> bands;
  ParallelRows(rows, kernel, single, [&](const RowBandJob& job) {
    std::lock_guard lock(mutex);
    bands.insert({int(job.firstRow), int(job.lastRow)});
  });
  return {bands.begin(), bands.end()};
}

using ParallelRowsTest = WorkerCount;

TEST_F(ParallelRowsTest, BandGeometry) {
  auto bands = RowsBands(100, 5, 16);
  ASSERT_EQ(bands.size(), 16u);
  EXPECT_EQ(bands.front().first, 2);
  EXPECT_EQ(bands.front().last, 7);
  EXPECT_EQ(bands.back().first, 92);
  EXPECT_EQ(bands.back().last, 97);

  bands = RowsBands(10, 3, 16);  // eight one-row bands, rows 1..8
  ASSERT_EQ(bands.size(), 8u);
  EXPECT_EQ(bands.front().first, 1);
  EXPECT_EQ(bands.back().last, 8);

  bands = RowsBands(9, 9, 16);  // a single row in the middle
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].first, 4);
  EXPECT_EQ(bands[0].last, 4);

  bands = RowsBands(103, 1, 4);  // remainder rows go to the last band
  ASSERT_EQ(bands.size(), 4u);
  EXPECT_EQ(bands.back().first, 75);
  EXPECT_EQ(bands.back().last, 102);

  EXPECT_EQ(RowsBands(100, 1, 16, 1).size(), 1u);
  EXPECT_EQ(RowsBands(100, 1, 16, 2).size(), 16u);  // only exactly 1 means single
}

TEST_F(ParallelRowsTest, NoBandWhenTheMarginsLeaveNoRow) {
  EXPECT_TRUE(RowsBands(0, 0, 4).empty());
  EXPECT_TRUE(RowsBands(3, 9, 4).empty());
  EXPECT_TRUE(RowsBands(5, 9, 4).empty());  // row 4 exists, but a 9-row kernel there reads rows 0..8
  EXPECT_TRUE(RowsBands(8, 9, 4, 1).empty());
}

struct BandEx {
  int x0, x1, y0, y1;
};

std::vector<BandEx> ExBands(const RowBandsEx& request, int threads) {
  SetWorkerThreadCount(threads);
  std::mutex mutex;
  std::vector<BandEx> bands;
  EXPECT_EQ(ParallelRowsEx(request,
                           [&](const RowBandJobEx& job) {
                             std::lock_guard lock(mutex);
                             bands.push_back({job.x0, job.x1, job.y0, job.y1});
                             return true;
                           }),
            Status::kOk);
  std::sort(bands.begin(), bands.end(), [](auto& a, auto& b) { return a.y0 < b.y0; });
  return bands;
}

using ParallelRowsExTest = WorkerCount;

TEST_F(ParallelRowsExTest, BandGeometry) {
  auto bands = ExBands({640, 480, 1, 1}, 16);
  ASSERT_EQ(bands.size(), 16u);
  EXPECT_EQ(bands[0].x0, 0);
  EXPECT_EQ(bands[0].x1, 640);
  EXPECT_EQ(bands[1].y0 - bands[0].y0, 30);

  bands = ExBands({10, 45, 1, 1}, 16);  // 15 bands of 2 rows, the last takes 17
  ASSERT_EQ(bands.size(), 15u);
  EXPECT_EQ(bands[0].y1 - bands[0].y0, 2);
  EXPECT_EQ(bands.back().y0, 28);
  EXPECT_EQ(bands.back().y1, 45);

  bands = ExBands({20, 20, 5, 5}, 4);  // kernel margins on both axes; 20 / 11 rows allow one band
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].x0, 2);
  EXPECT_EQ(bands[0].x1, 18);
  EXPECT_EQ(bands[0].y0, 2);
  EXPECT_EQ(bands.back().y1, 18);

  EXPECT_EQ(ExBands({640, 480, 1, 1, 2}, 4).size(), 3u);  // low priority leaves one processor free
  EXPECT_EQ(ExBands({640, 480, 1, 1, 4, 1}, 16).size(), 1u);

  EXPECT_TRUE(ExBands({20, 5, 1, 9}, 4).empty());  // a 9-row kernel does not fit 5 rows
  EXPECT_EQ(ExBands({20, 9, 1, 9}, 4).size(), 1u);
}

TEST_F(ParallelRowsExTest, AnyFailingBandGivesFiveWhateverTheThreadCount) {
  for (int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    // The calling thread's band fails as well as any other.
    EXPECT_EQ(ParallelRowsEx({64, 64, 1, 1}, [](const RowBandJobEx& job) { return job.y0 != 0; }), Status::kCancelled)
        << threads;
    EXPECT_EQ(ParallelRowsEx({64, 64, 1, 1}, [](const RowBandJobEx& job) { return job.y1 != 64; }), Status::kCancelled)
        << threads;
    EXPECT_EQ(ParallelRowsEx({64, 64, 1, 1}, [](const RowBandJobEx&) { return true; }), Status::kOk);
  }
}

TEST_F(ParallelRowsExTest, AnExceptionReachesTheCallerAfterEveryBandEnded) {
  SetWorkerThreadCount(4);
  std::atomic<int> finished{0};
  EXPECT_THROW((void)ParallelRowsEx({64, 64, 1, 1},
                                    [&](const RowBandJobEx& job) {
                                      if (job.y0 == 32) throw std::runtime_error("band");
                                      ++finished;
                                      return true;
                                    }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

TEST_F(WorkerCount, CountIsClampedAndSignedWhereItIsRead) {
  SetWorkerThreadCount(100);
  EXPECT_EQ(GetWorkerThreadCount(), 64);
  EXPECT_EQ(GetParallelRowsThreadCount(), 16);
  EXPECT_EQ(GetParallelRowsExThreadCount(), 32);
  SetWorkerThreadCount(static_cast<uint32_t>(-3));
  EXPECT_EQ(GetWorkerThreadCount(), 1);
  SetWorkerThreadCount(0);
  EXPECT_GE(GetWorkerThreadCount(), 1);
  EXPECT_LE(GetWorkerThreadCount(), 64);
  EXPECT_EQ(LimitBandCountByKernel(16, 1, 45), 15);
  EXPECT_EQ(LimitBandCountByKernel(16, -1, 45), 16);
}

using PoolTest = WorkerCount;

TEST_F(PoolTest, ParallelForVisitsEveryIndexOnceWithAnyStep) {
  for (int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    for (int step : {1, 2, 3, 7}) {
      std::vector<std::atomic<int>> visits(101);
      ParallelFor(5, 101, step, [&](int i) { ++visits[i]; });
      for (int i = 0; i < 101; ++i)
        EXPECT_EQ(visits[i].load(), i >= 5 && (i - 5) % step == 0 ? 1 : 0) << i << " step " << step;
    }
  }
}

TEST_F(PoolTest, ChunksAreContiguousAndLongerFirst) {
  SetWorkerThreadCount(8);
  std::mutex mutex;
  std::vector<std::pair<int, int>> chunks;
  ParallelForRange(0, 100, [&](int first, int end) {
    std::lock_guard lock(mutex);
    chunks.emplace_back(first, end);
  });
  std::sort(chunks.begin(), chunks.end());
  ASSERT_EQ(chunks.size(), 8u);
  EXPECT_EQ(chunks[0], std::make_pair(0, 13));
  EXPECT_EQ(chunks[3], std::make_pair(39, 52));
  EXPECT_EQ(chunks[4], std::make_pair(52, 64));
  EXPECT_EQ(chunks[7], std::make_pair(88, 100));
}

// More chunks than threads, cut the same way; a count below one is one a thread.
TEST_F(PoolTest, SeveralChunksAThread) {
  SetWorkerThreadCount(8);
  for (const auto& [perThread, count, longer] :
       {std::tuple{4, 32u, 4}, std::tuple{0, 8u, 4}, std::tuple{20, 100u, 0}}) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> chunks;
    ParallelForRange(0, 100, perThread, [&](int first, int end) {
      std::lock_guard lock(mutex);
      chunks.emplace_back(first, end);
    });
    std::sort(chunks.begin(), chunks.end());
    ASSERT_EQ(chunks.size(), count) << perThread;
    int next = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      EXPECT_EQ(chunks[k].first, next) << perThread << " chunk " << k;
      EXPECT_EQ(chunks[k].second - chunks[k].first, int(100 / count) + (int(k) < longer ? 1 : 0)) << perThread;
      next = chunks[k].second;
    }
    EXPECT_EQ(next, 100);
  }
}

// However many chunks a loop has, it runs on no more threads than the pool has, the caller being one of
// them: the host's worker count bounds the threads at work. One of the pool's three workers is kept busy
// while the loop starts, so the loop finds two free. Once three runners are in, each held in its first
// chunk, the busy worker is let go and a marker queued behind whatever the loop queued: a worker queued for
// the loop beyond the two would be taken before the marker and join as a fourth runner.
TEST_F(PoolTest, ALoopRunsOnNoMoreThreadsThanThePoolHas) {
  SetWorkerThreadCount(3);
  const auto pool = CRVTThread::GetInstance();
  ASSERT_EQ(pool->threadCount(), 3);
  for (const int perThread : {1, kSingleIndexChunksPerThread}) {
    std::mutex mutex;
    std::condition_variable changed;
    bool busyRunning = false, released = false, markerRan = false;
    std::future<void> busy = pool->Enqueue([&] {
      std::unique_lock lock(mutex);
      busyRunning = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return busyRunning; });
    }
    std::future<void> marker;
    std::set<std::thread::id> runners;
    ParallelForRange(0, 48, perThread, [&](int, int) {
      std::unique_lock lock(mutex);
      if (!runners.insert(std::this_thread::get_id()).second) return;
      if (runners.size() == 3) {
        released = true;
        marker = pool->Enqueue([&] {
          std::lock_guard markerLock(mutex);
          markerRan = true;
          changed.notify_all();
        });
      }
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return markerRan || runners.size() > 3; });
    });
    busy.get();
    marker.get();
    EXPECT_EQ(runners.size(), 3u) << perThread << " chunks a thread";
  }
}

TEST_F(PoolTest, OnePoolWhileHeldAndAFreshOneAfter) {
  SetWorkerThreadCount(3);
  auto first = CRVTThread::GetInstance();
  auto second = CRVTThread::GetInstance();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->threadCount(), 3);
  first.reset();
  second.reset();
  SetWorkerThreadCount(2);
  EXPECT_EQ(CRVTThread::GetInstance()->threadCount(), 2);
}

TEST_F(PoolTest, AThrowingChunkIsRethrownAfterAllChunksEnded) {
  SetWorkerThreadCount(4);
  std::atomic<int> done{0};
  EXPECT_THROW(ParallelFor(0, 400,
                           [&](int i) {
                             if (i == 0) throw std::runtime_error("chunk");
                             ++done;
                           }),
               std::runtime_error);
  // Only the throwing chunk's own indices are left: every other chunk ran to its end.
  EXPECT_EQ(done.load(), 400 - 400 / (4 * kSingleIndexChunksPerThread));
}

// A loop does not wait for workers that are busy elsewhere: the caller takes every chunk no worker took.
TEST_F(PoolTest, TheCallerTakesTheChunksNoWorkerIsFreeFor) {
  SetWorkerThreadCount(3);
  const auto pool = CRVTThread::GetInstance();
  std::mutex mutex;
  std::condition_variable changed;
  bool loopEnded = false, released = false;
  std::atomic<int> busy{0};
  std::vector<std::future<void>> blockers;
  for (int i = 0; i < pool->threadCount(); ++i)
    blockers.push_back(pool->Enqueue([&] {
      ++busy;
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
    }));
  while (busy.load() < pool->threadCount()) std::this_thread::yield();
  // Frees the workers once the loop has ended, or after a while if it waits for them.
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return loopEnded; });
    released = true;
    changed.notify_all();
  });
  std::vector<std::thread::id> ranOn(3);
  ParallelForRange(0, 3, [&](int first, int) { ranOn[size_t(first)] = std::this_thread::get_id(); });
  bool endedWhileBusy;
  {
    std::lock_guard lock(mutex);
    endedWhileBusy = !released;
    loopEnded = true;
    changed.notify_all();
  }
  releaser.join();
  for (auto& blocker : blockers) blocker.get();
  EXPECT_TRUE(endedWhileBusy);
  for (const std::thread::id& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

// A chunk may start a loop of its own, and a chunk of that one another, while every worker is inside one of
// them: each caller runs the chunks nobody is free for, so no loop waits on a worker that is itself waiting.
TEST_F(PoolTest, LoopsInsideChunksRunEveryIndexOnce) {
  for (int threads : {3, 8}) {
    SetWorkerThreadCount(threads);
    constexpr int kSide = 9;
    std::vector<std::atomic<int>> visits(kSide * kSide * kSide);
    ParallelFor(0, kSide, [&](int outer) {
      ParallelFor(0, kSide, [&](int middle) {
        ParallelFor(0, kSide, [&](int inner) { ++visits[size_t((outer * kSide + middle) * kSide + inner)]; });
      });
    });
    for (size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i].load(), 1) << i << " on " << threads;
  }
}

TEST_F(PoolTest, ForEachRowStopsOnTheCancelWord) {
  SetWorkerThreadCount(4);
  uint32_t word = 0;
  std::atomic<int> rows{0};
  EXPECT_EQ(ForEachRow(64, CancelWord(&word), [&](int) { ++rows; }), Status::kOk);
  EXPECT_EQ(rows.load(), 64);
  word = 7;  // any non-zero value stops
  EXPECT_EQ(ForEachRow(64, CancelWord(&word), [&](int) { ++rows; }), Status::kCancelled);
  EXPECT_EQ(rows.load(), 64);
}

TEST_F(PoolTest, DestroyingThePoolRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    CRVTThread pool(1);
    for (int i = 0; i < 20; ++i) (void)pool.Enqueue([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST_F(PoolTest, ThreadsThatCannotStartLeaveTheirWorkToTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn(4);
  platform::FailNthThreadStart(2);  // band 2's thread
  EXPECT_TRUE(RunBands(4, 4, [&](int band) {
    ranOn[size_t(band)] = std::this_thread::get_id();
    return true;
  }));
  EXPECT_EQ(ranOn[0], caller);
  EXPECT_NE(ranOn[1], caller);
  EXPECT_EQ(ranOn[2], caller);
  EXPECT_NE(ranOn[3], caller);

  platform::FailNthThreadStart(3);
  CRVTThread smaller(4);
  EXPECT_EQ(smaller.threadCount(), 3);
  platform::FailNthThreadStart(1);
  std::thread::id ranOnPoolOfNone;
  {
    CRVTThread none(1);
    none.Enqueue([&] { ranOnPoolOfNone = std::this_thread::get_id(); }).get();
  }
  EXPECT_EQ(ranOnPoolOfNone, caller);
  platform::FailNthThreadStart(0);
}

}  // namespace
}  // namespace xel
