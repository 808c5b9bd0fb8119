#include "core/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <utility>

#include "core/row_bands.h"
#include "platform/platform.h"

namespace xel {
namespace {

std::mutex gInstanceMutex;
std::weak_ptr<CRVTThread> gInstance;

// How long a thread with nothing to do watches for work before it sleeps: longer than the gap between a
// circuit's loops mostly is, short enough that an idle pool costs its host next to nothing.
constexpr auto kWatchBeforeSleeping = std::chrono::microseconds(50);

// Watches until done() answers true or the watch is over; true when done() did.
template <class Done>
bool WatchFor(Done&& done) {
  const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      platform::RelaxWhileWatching();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

CRVTThread::CRVTThread(int threadCount) {
  // A worker that does not start leaves the pool smaller; with none the loops run on the caller.
  const int wanted = std::max(threadCount, 1);
  workers_.reserve(static_cast<size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    std::thread worker;
    try {
      if (platform::StartThread(&worker, [this] { WorkerLoop(); })) workers_.push_back(std::move(worker));
    } catch (const std::bad_alloc&) {  // no memory for the body: not started either
    }
  }
  threadCount_ = std::max(static_cast<int>(workers_.size()), 1);
}

CRVTThread::~CRVTThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();  // each first finishes the tasks still queued
}

std::shared_ptr<CRVTThread> CRVTThread::GetInstance() {
  std::lock_guard lock(gInstanceMutex);
  if (auto pool = gInstance.lock()) return pool;
  auto pool = std::make_shared<CRVTThread>(GetWorkerThreadCount());
  gInstance = pool;
  return pool;
}

std::future<void> CRVTThread::Enqueue(std::function<void()> task) {
  auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
  auto done = packaged->get_future();
  if (workers_.empty()) {  // no worker started: the caller runs the task
    (*packaged)();
    return done;
  }
  int asleep;
  {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back([packaged] { (*packaged)(); });
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    asleep = asleep_;
  }
  WakeFor(1, asleep);
  return done;
}

void CRVTThread::EnqueueCopies(int count, const std::function<void()>& task) {
  count = std::min(count, static_cast<int>(workers_.size()));
  if (count <= 0) return;
  int asleep;
  {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) tasks_.push_back(task);
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    asleep = asleep_;
  }
  WakeFor(count, asleep);
}

void CRVTThread::WakeFor(int count, int asleep) {
  // A worker counted asleep checked the queue under the mutex before it slept, so it misses no task queued
  // after; one not counted takes the lock and finds the task.
  if (asleep == 0) return;
  if (count == 1)
    wake_.notify_one();
  else
    wake_.notify_all();
}

void CRVTThread::WorkerLoop() {
  for (;;) {
    WatchFor([this] { return queued_.load(std::memory_order_relaxed) != 0; });
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++asleep_;
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      --asleep_;
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
      queued_.store(tasks_.size(), std::memory_order_relaxed);
    }
    task();
  }
}

namespace {

// How the loops over the pool spend their threads' time, for measuring the pool: each loop's wall time on
// all its runners, the time in its chunks, how late its workers took their first chunk, how long the caller
// waited at its end, summed over the process and written to the standard error stream when it ends. Built
// only with the option XEL_POOL_STATISTICS; otherwise every call here is empty and reads no clock.
class LoopStatistics {
 public:
#if defined(XEL_POOL_STATISTICS)
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static void NoteChunk(int64_t ns) { Sums().busy += ns; }
  static void NoteFirstChunk(int64_t lateBy) {
    Sums().workerLate += lateBy;
    ++Sums().workerStarts;
  }
  static void NoteWorkerWithoutChunk() { ++Sums().workersWithoutChunk; }
  // `started` and the loop's end, on the caller's clock: the gap since the caller's last loop ended.
  static void NoteLoop(int64_t runners, int64_t started, int64_t wall, int64_t callerWait) {
    Totals& sums = Sums();
    thread_local int64_t lastEnded = 0;
    if (lastEnded != 0) {
      const int64_t gap = started - lastEnded;
      ++sums.gapsOf[gap < 10'000 ? 0 : gap < 50'000 ? 1 : gap < 200'000 ? 2 : 3];
    }
    lastEnded = started + wall;
    ++sums.loops;
    sums.wall += wall;
    sums.capacity += runners * wall;
    sums.callerWait += callerWait;
    const int bucket = wall < 100'000 ? 0 : wall < 1'000'000 ? 1 : wall < 10'000'000 ? 2 : 3;
    ++sums.loopsOf[bucket];
    sums.wallOf[bucket] += wall;
  }

 private:
  struct Totals {
    std::atomic<int64_t> loops{0}, wall{0}, capacity{0}, busy{0}, callerWait{0};
    std::atomic<int64_t> workerLate{0}, workerStarts{0}, workersWithoutChunk{0};
    std::atomic<int64_t> loopsOf[4]{}, wallOf[4]{}, gapsOf[4]{};
    ~Totals() {
      const auto ms = [](const std::atomic<int64_t>& ns) { return double(ns.load()) * 1e-6; };
      std::fprintf(stderr,
                   "pool: %lld loops, wall %.1f ms, runners x wall %.1f ms, in chunks %.1f ms, idle %.1f ms; "
                   "caller's wait at the ends %.1f ms; workers' first chunks %lld, %.1f us late on average, "
                   "%lld found none\n",
                   static_cast<long long>(loops.load()), ms(wall), ms(capacity), ms(busy), ms(capacity) - ms(busy),
                   ms(callerWait), static_cast<long long>(workerStarts.load()),
                   workerStarts.load() > 0 ? double(workerLate.load()) * 1e-3 / double(workerStarts.load()) : 0.0,
                   static_cast<long long>(workersWithoutChunk.load()));
      const char* names[4] = {"under 0.1 ms", "0.1 to 1 ms", "1 to 10 ms", "10 ms and more"};
      for (int i = 0; i < 4; ++i)
        std::fprintf(stderr, "pool: loops of %s: %lld, wall %.1f ms\n", names[i],
                     static_cast<long long>(loopsOf[i].load()), ms(wallOf[i]));
      std::fprintf(stderr,
                   "pool: gaps between a caller's loops under 10 us %lld, 10 to 50 us %lld, 50 to 200 us %lld, "
                   "longer %lld\n",
                   static_cast<long long>(gapsOf[0].load()), static_cast<long long>(gapsOf[1].load()),
                   static_cast<long long>(gapsOf[2].load()), static_cast<long long>(gapsOf[3].load()));
    }
  };
  static Totals& Sums() {
    static Totals totals;
    return totals;
  }
#else
  static int64_t Now() { return 0; }
  static void NoteChunk(int64_t) {}
  static void NoteFirstChunk(int64_t) {}
  static void NoteWorkerWithoutChunk() {}
  static void NoteLoop(int64_t, int64_t, int64_t, int64_t) {}
#endif
};

// One loop's chunks, taken in order by whoever is free. It lives as long as the last worker that was
// queued for it, which may wake after the loop has ended and then finds nothing left to take.
class SharedChunks {
 public:
  SharedChunks(int begin, int64_t total, int64_t chunks, const std::function<void(int, int)>& body)
      : body_(body),
        begin_(begin),
        chunks_(chunks),
        size_(total / chunks),
        longer_(total % chunks),
        left_(chunks),
        started_(LoopStatistics::Now()) {}

  int64_t started() const { return started_; }

  // Runs chunks until none is left to take; `worker` for a runner other than the loop's caller.
  void RunChunks(bool worker) {
    bool firstOfWorker = worker;
    for (int64_t k = next_.fetch_add(1); k < chunks_; k = next_.fetch_add(1)) {
      const int64_t first = begin_ + k * size_ + std::min(k, longer_);
      const int64_t end = first + size_ + (k < longer_ ? 1 : 0);
      const int64_t chunkStart = LoopStatistics::Now();
      if (std::exchange(firstOfWorker, false)) LoopStatistics::NoteFirstChunk(chunkStart - started_);
      try {
        body_(static_cast<int>(first), static_cast<int>(end));
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      LoopStatistics::NoteChunk(LoopStatistics::Now() - chunkStart);
      if (left_.fetch_sub(1) == 1) {  // the last chunk to end
        std::lock_guard lock(mutex_);
        ended_.notify_all();
      }
    }
    if (firstOfWorker) LoopStatistics::NoteWorkerWithoutChunk();
  }

  // Waits until every chunk has ended, then rethrows the first exception one raised.
  void Finish() {
    WatchFor([this] { return left_.load() == 0; });
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return left_.load() == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  const std::function<void(int, int)>& body_;  // only reached through a chunk, so before Finish returns
  const int64_t begin_, chunks_, size_, longer_;
  std::atomic<int64_t> next_{0};
  std::atomic<int64_t> left_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::exception_ptr failure_;
  const int64_t started_;
};

}  // namespace

void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body) {
  ParallelForRange(begin, end, 1, body);
}

void ParallelForRange(int begin, int end, int perThread, const std::function<void(int, int)>& body) {
  if (begin >= end) return;
  const auto pool = CRVTThread::GetInstance();
  const int64_t total = int64_t{end} - begin;
  const int n = pool->threadCount();
  if (total <= 1 || n < 2) {
    body(begin, end);
    return;
  }
  const int64_t chunks = std::min<int64_t>(int64_t{n} * std::max(perThread, 1), total);
  const auto shared = std::make_shared<SharedChunks>(begin, total, chunks, body);
  // The caller is one of the n threads at work, however many chunks there are: n - 1 workers join it.
  const int64_t runners = std::min<int64_t>(n, chunks);
  try {
    pool->EnqueueCopies(static_cast<int>(runners - 1), [shared] { shared->RunChunks(true); });
  } catch (const std::bad_alloc&) {  // the chunks no worker was queued for are left to the caller
  }
  shared->RunChunks(false);
  const int64_t callerDone = LoopStatistics::Now();
  shared->Finish();
  const int64_t ended = LoopStatistics::Now();
  LoopStatistics::NoteLoop(runners, shared->started(), ended - shared->started(), ended - callerDone);
}

}  // namespace xel
