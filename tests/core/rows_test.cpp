// The row family: every sharing visits its rows once, stops end a band where they say, and the bands a
// caller names are the ones its chunks see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "core/row_bands.h"
#include "core/rows.h"
#include "core/thread_pool.h"
#include "platform/platform.h"

namespace xel {
namespace {

class RowFamily : public ::testing::Test {
 protected:
  void TearDown() override { SetWorkerThreadCount(0); }
};

RowRange EqualCut(int first, int end, int count, int k) {
  return {first + k * (end - first) / count, first + (k + 1) * (end - first) / count};
}

// Rows 2 .. 36 of a 39-row image, each sharing reaching them its own way.
template <class Sharing>
std::vector<int> Visits(const Sharing& sharing) {
  std::vector<std::atomic<int>> seen(39);
  ForEachRow(sharing, [&](int y) { ++seen[static_cast<size_t>(y)]; });
  std::vector<int> counts;
  for (auto& v : seen) counts.push_back(v.load());
  return counts;
}

TEST_F(RowFamily, EverySharingVisitsItsRowsOnce) {
  std::vector<int> expected(39, 0);
  std::fill(expected.begin() + 2, expected.begin() + 37, 1);
  RowBandsEx ex;
  ex.width = 8;
  ex.height = 39;
  ex.kernelY = 5;
  for (int threads : {1, 3, 8, 16}) {
    SetWorkerThreadCount(threads);
    EXPECT_EQ(Visits(PoolRows{2, 37}), expected) << threads;
    EXPECT_EQ(Visits(PoolRows::Inside(39, 2)), expected) << threads;
    EXPECT_EQ(Visits(PoolRowsOrCaller{2, 37, 1}), expected) << threads;
    EXPECT_EQ(Visits(PoolRowsOrCaller{2, 37, kPoolSamples}), expected) << threads;
    EXPECT_EQ(Visits(BandRows{39, 5}), expected) << threads;
    EXPECT_EQ(Visits(ex), expected) << threads;
    EXPECT_EQ(Visits(CutBands{2, 37, threads, &EqualCut}), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns{2, 37, 8}), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns{2, 37, 0}), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns{2, 37, 35}), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns{2, 37, 3, true}), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns{2, 37, 0, true}), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns{2, 37, 3}.InBands()), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns::OrCaller(2, 37, 1, 8)), expected) << threads;
    EXPECT_EQ(Visits(SharedRuns::OrCaller(2, 37, kPoolSamples, 8)), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, kPoolSamples, 3}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, kPoolSamples, 0}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, 1, 3}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, 1, 3, 2}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, kPoolSamples, 3, 1}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, kPoolSamples, 1, 40}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, kPoolSamples, 1, 0, true}), expected) << threads;
    EXPECT_EQ(Visits(CallRuns{2, 37, 1, 3, 3, true}), expected) << threads;
  }
  // No row between the margins, or an empty image: nothing runs.
  EXPECT_EQ(Visits(PoolRows::Inside(4, 2)), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(PoolRows::Inside(39, -1)), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(BandsOfImage(0, 39)), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(SharedRuns{5, 5, 8}), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(PoolRowsOrCaller{7, 7, kPoolSamples}), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(SharedRuns::OrCaller(7, 7, kPoolSamples, 8)), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(RunsOfImage(0, 39)), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(RunsOfImage(8, 0)), std::vector<int>(39, 0));
  EXPECT_EQ(Visits(CallRuns{5, 5, kPoolSamples, 3}), std::vector<int>(39, 0));
}

// Shared runs: a range of one run, or one too small to be worth the pool, is one chunk on the calling
// thread; others are runs of the length asked for, the last one shorter. An image's rows go in runs of 16.
TEST_F(RowFamily, SharedRunsOfOneRunStayOnTheCallingThread) {
  SetWorkerThreadCount(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::pair<int, int>> ranges;
  bool elsewhere = false;
  const auto record = [&](int first, int end) {
    std::lock_guard lock(mutex);
    ranges.emplace_back(first, end);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  };
  const auto chunksOf = [&](const SharedRuns& rows) {
    ranges.clear();
    elsewhere = false;
    ForEachRowRange(rows, record);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  };
  using Ranges = std::vector<std::pair<int, int>>;
  EXPECT_EQ(chunksOf(SharedRuns{3, 10, 8}), (Ranges{{3, 10}}));
  EXPECT_FALSE(elsewhere);
  // Ten rows of kPoolSamples / 10 samples are below kPoolSamples in all; one sample more a row is not.
  EXPECT_EQ(chunksOf(SharedRuns::OrCaller(3, 13, kPoolSamples / 10, 4)), (Ranges{{3, 13}}));
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(chunksOf(SharedRuns::OrCaller(3, 13, kPoolSamples / 10 + 1, 4)), (Ranges{{3, 7}, {7, 11}, {11, 13}}));
  EXPECT_EQ(chunksOf(RunsOfImage(kPoolSamples / 40, 40)), (Ranges{{0, 40}}));
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(chunksOf(RunsOfImage(kPoolSamples / 40 + 1, 40)), (Ranges{{0, 16}, {16, 32}, {32, 40}}));
  // Runs over threads started for the call cut the same way.
  ranges.clear();
  elsewhere = false;
  ForEachRowRange(CallRuns{3, 13, kPoolSamples / 10, 4}, record);
  EXPECT_EQ(ranges, (Ranges{{3, 13}}));
  EXPECT_FALSE(elsewhere);
  ranges.clear();
  ForEachRowRange(CallRuns{3, 13, kPoolSamples / 10 + 1, 4}, record);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (Ranges{{3, 7}, {7, 11}, {11, 13}}));
}

// Shrinking runs: the first takes an eighth of the rows on four workers, each later one a like part of the
// rows left and never more than the one before, down to the least run asked for; each thread takes its runs
// in increasing order of rows, which the rings kept over a thread's runs rely on. The same at the top of the
// row numbers, where the last run's end lies past the largest int before it is clipped.
TEST_F(RowFamily, ShrinkingRunsGoFromLongToShortInOrder) {
  SetWorkerThreadCount(4);
  for (const int origin : {0, std::numeric_limits<int>::max() - 400}) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> ranges;
    bool rising = true;
    ForEachRun(
        SharedRuns{origin, origin + 400, 8, true}, [] { return -1; },
        [&](int& last, int first, int end) {
          std::lock_guard lock(mutex);
          rising = rising && first > last;
          last = first;
          ranges.emplace_back(first - origin, end - origin);
        });
    EXPECT_TRUE(rising) << origin;
    std::sort(ranges.begin(), ranges.end());
    ASSERT_GE(ranges.size(), 2u) << origin;
    EXPECT_EQ(ranges.front(), std::make_pair(0, 50)) << origin;
    EXPECT_EQ(ranges.back().second, 400) << origin;
    for (size_t i = 1; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].first, ranges[i - 1].second) << origin << " " << i;
      const int length = ranges[i].second - ranges[i].first, before = ranges[i - 1].second - ranges[i - 1].first;
      EXPECT_LE(length, before) << origin << " " << i;
      EXPECT_GE(length, i + 1 == ranges.size() ? 1 : 8) << origin << " " << i;
    }
    // Fewer runs than runs of the least length, which would be 50.
    EXPECT_LT(ranges.size(), 40u) << origin;
  }
}

// Shrinking runs over threads started for the call, as SharedRuns's: on four threads the first takes an
// eighth of the 100 rows, each later one a like part of the rows left and never more than the one before,
// down to the least run asked for (the last one clipped at the end); the same at the top of the row
// numbers. Without shrinking every run but the last is a whole one.
TEST_F(RowFamily, CallRunsShrinkAsSharedRunsDo) {
  SetWorkerThreadCount(4);
  struct Case {
    int run;
    bool shrinking;
    size_t runs;
    std::pair<int, int> last;
    int leastFrom;  // the row from which every run is of the least length
  };
  for (const int origin : {0, std::numeric_limits<int>::max() - 100}) {
    for (const Case& c :
         {Case{8, false, 13, {96, 100}, 0}, Case{1, true, 31, {99, 100}, 85}, Case{3, true, 20, {98, 100}, 71}}) {
      SCOPED_TRACE(std::to_string(origin) + ", runs of " + std::to_string(c.run));
      std::mutex mutex;
      std::vector<std::pair<int, int>> ranges;
      ForEachRowRange(CallRuns{origin, origin + 100, 1, c.run, 4, c.shrinking}, [&](int first, int end) {
        std::lock_guard lock(mutex);
        ranges.emplace_back(first - origin, end - origin);
      });
      std::sort(ranges.begin(), ranges.end());
      ASSERT_EQ(ranges.size(), c.runs);
      EXPECT_EQ(ranges.front(), std::make_pair(0, c.shrinking ? 12 : c.run));
      EXPECT_EQ(ranges.back(), c.last);
      for (size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].first, ranges[i - 1].second) << i;
        const int length = ranges[i].second - ranges[i].first, before = ranges[i - 1].second - ranges[i - 1].first;
        if (i + 1 < ranges.size()) {
          EXPECT_LE(length, before) << i;
          EXPECT_EQ(length == c.run, ranges[i].first >= c.leastFrom) << i;
        }
      }
    }
  }
}

// A caller's thread count for runs over threads started for the call is a most, whatever the rows' samples:
// the calling thread's among them, none beyond the pool's count or the runs.
TEST_F(RowFamily, CallRunsStartAtMostTheThreadsAsked) {
  SetWorkerThreadCount(6);
  struct Case {
    size_t rowSamples;
    int run, threads, started;
  };
  for (const Case c : {Case{kPoolSamples, 1, 0, 5}, Case{1, 1, 0, 0}, Case{kPoolSamples, 1, 1, 0}, Case{1, 1, 3, 2},
                       Case{1, 8, 8, 4}, Case{kPoolSamples, 1, 9, 5}}) {
    const long before = platform::CountThreadStarts();
    ForEachRowRange(CallRuns{0, 40, c.rowSamples, c.run, c.threads}, [](int, int) {});
    EXPECT_EQ(platform::CountThreadStarts() - before, c.started) << c.threads << " threads, runs of " << c.run;
  }
}

// Runs with scratch: every row once, each thread's scratch made once however many runs it takes and
// seen by no other thread, and one scratch for a range of one run.
TEST_F(RowFamily, SharedRunsMakeOneScratchForEachThread) {
  struct Scratch {
    std::thread::id owner;
    int runs = 0;
  };
  for (int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    std::mutex mutex;
    std::vector<std::thread::id> makers;
    std::vector<std::atomic<int>> seen(200);
    std::atomic<bool> shared{false};
    std::atomic<int> runs{0};
    const auto make = [&] {
      std::lock_guard lock(mutex);
      makers.push_back(std::this_thread::get_id());
      return Scratch{std::this_thread::get_id()};
    };
    ForEachRunVectorised(SharedRuns{5, 197, 3}, make, [&](Scratch& scratch, int first, int end) {
      if (scratch.owner != std::this_thread::get_id()) shared = true;
      ++scratch.runs;
      ++runs;
      for (int y = first; y < end; ++y) ++seen[static_cast<size_t>(y)];
    });
    for (int y = 0; y < 200; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)].load(), y >= 5 && y < 197) << y;
    EXPECT_EQ(runs.load(), 64) << threads;
    EXPECT_FALSE(shared) << threads;
    std::vector<std::thread::id> distinct = makers;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), makers.size()) << threads;  // no thread made two
    EXPECT_LE(makers.size(), static_cast<size_t>(threads)) << threads;
  }
  int made = 0, chunks = 0;
  ForEachRunVectorised(
      SharedRuns{0, 7, 8}, [&] { return ++made; },
      [&](int&, int first, int end) {
        ++chunks;
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, 7);
      });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(chunks, 1);
}

// The plain and stopping forms of the runs with scratch, each also compiled for AVX2: every row once, each
// thread taking its runs in increasing order of rows (rings kept from one run to the next rely on it), and
// a run that answers false ending the pass with kCancelled while the other threads' runs go on.
TEST_F(RowFamily, RunsWithScratchComeInOrderOfRowsAndStop) {
  struct Scratch {
    int lastEnd = -1;
    bool inOrder = true;
  };
  for (int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    for (const auto& [stopAt, vectorised] : {std::pair{-1, false}, {-1, true}, {101, false}, {101, true}}) {
      std::vector<std::atomic<int>> seen(200);
      std::atomic<bool> inOrder{true};
      const auto run = [&](Scratch& scratch, int first, int end) {
        if (first < scratch.lastEnd) scratch.inOrder = false;
        scratch.lastEnd = end;
        if (!scratch.inOrder) inOrder = false;
        for (int y = first; y < end; ++y) ++seen[static_cast<size_t>(y)];
        return !(first <= stopAt && stopAt < end);
      };
      const SharedRuns runs{5, 197, 4};
      const auto make = [] { return Scratch{}; };
      const auto runOnly = [&](Scratch& scratch, int first, int end) { static_cast<void>(run(scratch, first, end)); };
      if (stopAt < 0 && vectorised)
        ForEachRunVectorised(runs, make, runOnly);
      else if (stopAt < 0)
        ForEachRun(runs, make, runOnly);
      else
        EXPECT_EQ(vectorised ? ForEachRunVectorisedUntil(runs, make, run) : ForEachRunUntil(runs, make, run),
                  Status::kCancelled)
            << threads << " " << vectorised;
      EXPECT_TRUE(inOrder.load()) << threads;
      int twice = 0, missed = 0;
      for (int y = 0; y < 200; ++y) {
        const int n = seen[static_cast<size_t>(y)].load();
        twice += n > 1 ? 1 : 0;
        missed += (y >= 5 && y < 197) != (n == 1) ? 1 : 0;
      }
      EXPECT_EQ(twice, 0) << threads;
      // With a stop, the stopping thread leaves the rest of its runs: on one thread, every row after the
      // stopping run; on more, the others take what it leaves.
      if (stopAt < 0 || threads > 1)
        EXPECT_EQ(missed, 0) << threads << " " << stopAt;
      else
        EXPECT_EQ(missed, 197 - 105) << stopAt;
    }
  }
  EXPECT_EQ(ForEachRunUntil(
                SharedRuns{0, 9, 4}, [] { return 0; }, [](int&, int, int) { return true; }),
            Status::kOk);
  EXPECT_EQ(ForEachRunVectorisedUntil(
                SharedRuns{0, 9, 4}, [] { return 0; }, [](int&, int, int) { return true; }),
            Status::kOk);
}

// Runs in bands: a band's owner takes its runs in order and, its band spent, the far half of the band with
// the most runs left (the nearer band on a tie): ten runs in bands of 3, 3 and 4 come to band 0's owner as
// its own 0 1 2, then 8 9 of the third band, 4 5 of the second, 7, 3 and 6.
TEST_F(RowFamily, BandedRunsGoOnInOrderAndTakeTheFarHalfOfTheLongestBand) {
  rows_detail::BandsOfRuns bands(10, 3);
  std::vector<int64_t> order;
  for (int64_t k = bands.Next(0); k >= 0; k = bands.Next(0)) order.push_back(k);
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 8, 9, 4, 5, 7, 3, 6}));
}

// Over the pool, every row once whatever the workers and however short the bands (fewer runs than
// workers, a last run cut short, a single run), each thread's scratch its own; on one thread each run
// goes on where the last ended. A run that stops ends the pass with kCancelled, and on more threads than
// one the others take the runs its thread leaves. They take them too when its thread had just moved a half
// from another band, while no band showed that half and the others found every band spent; nothing outside
// the bands can hold a thread at that moment, so this meets it only where the pool's timing happens to.
TEST_F(RowFamily, BandedRunsTakeEveryRowOnceAndStop) {
  struct Scratch {
    std::thread::id owner = std::this_thread::get_id();
    int lastEnd = -1;
    int freshStarts = 0;
  };
  const struct { int first, end, run; } ranges[] = {{5, 197, 4}, {0, 9, 4}, {3, 20, 30}};
  for (int threads : {1, 3, 8})
    for (const auto& range : ranges)
      for (const int stopAt : {-1, 101}) {
        SetWorkerThreadCount(threads);
        std::vector<std::atomic<int>> seen(200);
        std::atomic<bool> shared{false};
        std::atomic<int> freshStarts{0};
        const Status status = ForEachRunUntil(
            SharedRuns{range.first, range.end, range.run}.InBands(), [] { return Scratch{}; },
            [&](Scratch& scratch, int first, int end) {
              if (scratch.owner != std::this_thread::get_id()) shared = true;
              if (first != scratch.lastEnd) ++freshStarts;
              scratch.lastEnd = end;
              for (int y = first; y < end; ++y) ++seen[static_cast<size_t>(y)];
              return !(first <= stopAt && stopAt < end);
            });
        const bool stops = range.first <= stopAt && stopAt < range.end;
        EXPECT_EQ(status, stops ? Status::kCancelled : Status::kOk);
        EXPECT_FALSE(shared);
        if (threads == 1 && !stops) {
          EXPECT_EQ(freshStarts.load(), 1) << range.end;
        }
        for (int y = 0; y < 200; ++y) {
          // One thread stopping at row 101's run leaves every row after it.
          const bool left = threads == 1 && stops && y >= 105;
          EXPECT_EQ(seen[static_cast<size_t>(y)].load(), y >= range.first && y < range.end && !left)
              << threads << " threads, rows " << range.first << " to " << range.end << ", row " << y;
        }
      }
}

// Rows of fewer samples in all than kPoolSamples are one chunk on the calling thread, in the vectorised
// forms too; more and they go over the pool.
TEST_F(RowFamily, SmallRowsStayOnTheCallingThread) {
  SetWorkerThreadCount(4);
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool small : {true, false}) {
    // Ten rows: 6 samples below kPoolSamples in all, or 4 above it.
    const PoolRowsOrCaller rows{3, 13, small ? kPoolSamples / 10 : kPoolSamples / 10 + 1};
    std::mutex mutex;
    std::condition_variable ranElsewhere;
    std::vector<std::pair<int, int>> ranges;
    bool elsewhere = false;
    const auto record = [&](int first, int end) {
      std::unique_lock lock(mutex);
      ranges.emplace_back(first, end);
      if (std::this_thread::get_id() != caller) {
        elsewhere = true;
        ranElsewhere.notify_all();
      } else if (!small) {  // the caller takes any chunk left, so it waits (a while) for a worker to take one
        ranElsewhere.wait_for(lock, std::chrono::seconds(2), [&] { return elsewhere; });
      }
    };
    ForEachRowRangeVectorised(rows, record);
    std::sort(ranges.begin(), ranges.end());
    if (small) {
      EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{3, 13}}));
      EXPECT_FALSE(elsewhere);
    } else {
      EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{3, 6}, {6, 9}, {9, 11}, {11, 13}}));
      EXPECT_TRUE(elsewhere);
    }
    std::atomic<int> done{0};
    EXPECT_EQ(ForEachRowVectorised(rows, CancelWord(), [&](int) { ++done; }), Status::kOk);
    EXPECT_EQ(done.load(), 10);
  }
}

TEST_F(RowFamily, ChunksAreTheBandsTheSharingNames) {
  SetWorkerThreadCount(4);
  std::mutex mutex;
  std::vector<std::pair<int, int>> ranges;
  auto record = [&](int first, int end) {
    std::lock_guard lock(mutex);
    ranges.emplace_back(first, end);
  };
  ForEachRowRange(SharedRuns{0, 50, 8}, record);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges,
            (std::vector<std::pair<int, int>>{{0, 8}, {8, 16}, {16, 24}, {24, 32}, {32, 40}, {40, 48}, {48, 50}}));

  ranges.clear();
  ForEachRowRange(BandRows{100, 5}, record);  // four bands of 24 rows from row 2
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{2, 26}, {26, 50}, {50, 74}, {74, 98}}));
}

// A pass of single rows over the pool, or the pool's loop over single indices, takes several chunks a
// thread: while the thread that took the first row is held up in it, the others develop every row but the
// few of its chunk. With one chunk a thread the held one would keep a quarter of the rows.
TEST_F(RowFamily, AHeldUpThreadLeavesMostSingleRowsToTheOthers) {
  SetWorkerThreadCount(4);
  for (const int form : {0, 1, 2}) {
    std::mutex mutex;
    std::condition_variable progressed;
    int done = 0;
    bool held = false, othersFinished = false;
    const auto row = [&](int) {
      std::unique_lock lock(mutex);
      if (!held) {
        held = true;
        othersFinished = progressed.wait_for(lock, std::chrono::seconds(5), [&] { return done >= 40 - 3; });
      }
      ++done;
      progressed.notify_all();
    };
    if (form == 0)
      EXPECT_EQ(ForEachRow(PoolRows{0, 40}, CancelWord(), row), Status::kOk);
    else if (form == 1)
      ForEachRowVectorised(PoolRows{0, 40}, row);
    else
      ParallelFor(0, 40, row);
    EXPECT_TRUE(othersFinished) << form;
    EXPECT_EQ(done, 40);
  }
}

// A worker held up in its run leaves the other runs to the free workers: the first run waits until the
// other six are done, which no sharing fixed in advance would let happen. Over the pool and over threads
// started for the call alike.
TEST_F(RowFamily, SharedRunsGoToWhicheverWorkerIsFree) {
  SetWorkerThreadCount(3);
  const auto seenByFirstRun = [](const auto& sharing) {
    std::atomic<int> others{0};
    int seenByFirst = -1;
    ForEachRowRange(sharing, [&](int first, int) {
      if (first != 0) {
        ++others;
        return;
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (others.load() < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      seenByFirst = others.load();
    });
    return seenByFirst;
  };
  EXPECT_EQ(seenByFirstRun(SharedRuns{0, 50, 8}), 6);
  EXPECT_EQ(seenByFirstRun(CallRuns{0, 50, kPoolSamples, 8}), 6);
}

// Runs over threads started for the call start as many threads as the host asked for, the calling thread
// being one of them, and still visit every row once when any one of those threads does not start.
TEST_F(RowFamily, CallRunsStartTheThreadsAskedForAndFinishWithoutAnyOne) {
  std::vector<int> expected(39, 0);
  std::fill(expected.begin() + 2, expected.begin() + 37, 1);
  const CallRuns rows{2, 37, kPoolSamples, 1};
  for (int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    const long before = platform::CountThreadStarts();
    EXPECT_EQ(Visits(rows), expected) << threads;
    EXPECT_EQ(platform::CountThreadStarts() - before, threads - 1) << threads;
    for (long n = 1; n < threads; ++n) {
      platform::FailNthThreadStart(n);
      EXPECT_EQ(Visits(rows), expected) << threads << " threads, start " << n << " failing";
    }
    platform::FailNthThreadStart(0);
  }
}

TEST_F(RowFamily, StopsEndTheBandWhereTheySay) {
  SetWorkerThreadCount(1);  // one band, so the rows done are exact
  for (int variant = 0; variant < 3; ++variant) {
    // A cancel word is read before a row: the row that sets it is the last one done.
    uint32_t word = 0;
    int done = 0;
    auto setAtThree = [&](int y) {
      ++done;
      if (y == 3) word = 1;
    };
    const Status cancelled = variant == 0   ? ForEachRow(20, CancelWord(&word), setAtThree)
                             : variant == 1 ? ForEachRow(BandRows{20}, CancelWord(&word), setAtThree)
                                            : ForEachRowVectorised(PoolRows{0, 20}, CancelWord(&word), setAtThree);
    EXPECT_EQ(cancelled, Status::kCancelled);
    EXPECT_EQ(done, 4);
  }
  // A step is asked after a row: the row it refuses is done.
  int asked = 0, done = 0;
  const Status refused = ForEachRow(PoolRows{0, 20}, AfterEachRow{[&] { return ++asked < 5; }}, [&](int) { ++done; });
  EXPECT_EQ(refused, Status::kCancelled);
  EXPECT_EQ(done, 5);
  EXPECT_EQ(ForEachRow(PoolRows{0, 20}, static_cast<CXel4PartProgress*>(nullptr), [&](int) { ++done; }), Status::kOk);
  EXPECT_EQ(done, 25);
}

struct CountingHost {
  std::vector<int32_t> positions;
  int refuseFrom = 0;  // the call (1-based) from which the host answers 7; 0 for never
};

uint32_t CountCall(int32_t position, void* context, uint32_t*) {
  auto* host = static_cast<CountingHost*>(context);
  host->positions.push_back(position);
  return host->refuseFrom != 0 && static_cast<int>(host->positions.size()) >= host->refuseFrom ? 7 : 0;
}

// Over the pool's several chunks a thread, a stop met in one chunk stops the others. A cancel word set in a
// row is seen before every row that starts after it, so no more rows run than the pool has threads, each
// finishing the one it is in. A reporter calls the host once a row, in order, and not after its refusal;
// once it has latched the refusal no row starts, so beside the rows the host saw only those the other
// threads were in run (a chunk taken after it runs none, as does a later pass). A refusal at the last row's
// step still cancels.
TEST_F(RowFamily, AStopMetInOneChunkStopsTheOthers) {
  constexpr int kRows = 320;
  for (const int threads : {1, 3, 8}) {
    SetWorkerThreadCount(threads);
    for (const bool vectorised : {false, true}) {
      const auto run = [&](const auto& stop, const auto& row) {
        return vectorised ? ForEachRowVectorised(PoolRows{0, kRows}, stop, row)
                          : ForEachRow(PoolRows{0, kRows}, stop, row);
      };
      uint32_t word = 0;
      std::mutex mutex;
      int done = 0;
      EXPECT_EQ(run(CancelWord(&word),
                    [&](int) {
                      std::lock_guard lock(mutex);
                      if (++done == 1) std::atomic_ref<uint32_t>(word).store(1, std::memory_order_relaxed);
                    }),
                Status::kCancelled);
      EXPECT_GE(done, 1);
      EXPECT_LE(done, threads) << threads << " threads, vectorised " << vectorised;

      for (const int refuseFrom : {0, 6, kRows}) {
        CountingHost host{{}, refuseFrom};
        CXel4PartProgress reporter(CountCall, 2, &host, 0);
        reporter.SetParts({{1, kRows}});
        std::atomic<int> rows{0};
        const Status status = run(&reporter, [&](int) { ++rows; });
        if (refuseFrom == 0) {
          EXPECT_EQ(status, Status::kOk);
          EXPECT_EQ(rows.load(), kRows);
          ASSERT_EQ(host.positions.size(), size_t{kRows});
          // Step k of 320 is k x 100 / 320 per cent, rounded, held below 100.
          for (int k = 1; k <= kRows; ++k)
            EXPECT_EQ(host.positions[size_t(k - 1)], std::min((100 * k + 160) / 320, 99)) << k;
        } else {
          EXPECT_EQ(status, Status::kCancelled);
          EXPECT_EQ(host.positions.size(), size_t(refuseFrom)) << threads << " threads";
          EXPECT_EQ(reporter.status(), HostStatus(7));
          EXPECT_GE(rows.load(), refuseFrom);
          EXPECT_LE(rows.load(), refuseFrom + threads - 1) << threads << " threads";
          // A pass given a reporter that already refused starts no row and calls the host no more.
          rows = 0;
          EXPECT_EQ(run(&reporter, [&](int) { ++rows; }), Status::kCancelled);
          EXPECT_EQ(rows.load(), 0) << threads << " threads";
          EXPECT_EQ(host.positions.size(), size_t(refuseFrom));
        }
      }
    }
  }
}

TEST_F(RowFamily, EveryBandStopsOnItsOwnAndTheRestRun) {
  SetWorkerThreadCount(4);
  std::atomic<int> done{0};
  // Each of the four bands refuses after its second row.
  std::vector<std::atomic<int>> perBand(4);
  const Status status = ForEachRowRangeUntil(CutBands{0, 40, 4, &EqualCut}, [&](int first, int end) {
    return ForEachRowOfRange(AfterEachRow{[&, first] { return ++perBand[static_cast<size_t>(first / 10)] < 2; }}, first,
                             end, 1, [&](int) { ++done; });
  });
  EXPECT_EQ(status, Status::kCancelled);
  EXPECT_EQ(done.load(), 8);
}

// Over a pool of fewer threads than bands a chunk runs several bands in turn: each band still stops on its
// own while the bands after it run, and a band's rows may share rows of their own over the same pool.
TEST_F(RowFamily, CutBandsOverASmallerPoolStopEachBandOnItsOwn) {
  SetWorkerThreadCount(2);
  const auto pool = CRVTThread::GetInstance();  // held: the bands below share its two threads
  SetWorkerThreadCount(5);
  std::vector<std::atomic<int>> perBand(5);
  std::atomic<int> done{0}, nested{0};
  // Five bands of eight rows, each refusing after its second row.
  const Status status = ForEachRowRangeUntil(CutBands{0, 40, 5, &EqualCut}, [&](int first, int end) {
    return ForEachRowOfRange(AfterEachRow{[&, first] { return ++perBand[static_cast<size_t>(first / 8)] < 2; }}, first,
                             end, 1, [&](int) {
                               ++done;
                               ForEachRow(CutBands{0, 6, 3, &EqualCut}, [&](int) { ++nested; });
                             });
  });
  EXPECT_EQ(status, Status::kCancelled);
  EXPECT_EQ(done.load(), 10);
  EXPECT_EQ(nested.load(), 60);
  std::vector<int> expected(39, 0);
  std::fill(expected.begin() + 2, expected.begin() + 37, 1);
  EXPECT_EQ(Visits(CutBands{2, 37, 5, &EqualCut}), expected);
}

// A row that throws reaches the caller through every sharing, with and without a stop, once every band
// has ended.
TEST_F(RowFamily, AnExceptionInARowReachesTheCaller) {
  RowBandsEx ex;
  ex.width = 8;
  ex.height = 40;
  for (int threads : {1, 4}) {
    SetWorkerThreadCount(threads);
    auto throwsAt20 = [](auto sharing) {
      std::atomic<int> done{0};
      const auto row = [&](int y) {
        if (y == 20) throw std::runtime_error("row 20");
        ++done;
      };
      EXPECT_THROW(ForEachRow(sharing, row), std::runtime_error);
      const int afterPlain = done.exchange(0);
      EXPECT_THROW(static_cast<void>(ForEachRow(sharing, CancelWord(), row)), std::runtime_error);
      EXPECT_EQ(done.load(), afterPlain);  // the same rows ran before and beside the throw
    };
    throwsAt20(40);
    throwsAt20(PoolRows{0, 40});
    throwsAt20(BandRows{40});
    throwsAt20(ex);
    throwsAt20(CutBands{0, 40, threads, &EqualCut});
    throwsAt20(SharedRuns{0, 40, 8});
    throwsAt20(SharedRuns{0, 40, 4}.InBands());
    throwsAt20(CallRuns{0, 40, kPoolSamples, 8});
  }
}

}  // namespace
}  // namespace xel
