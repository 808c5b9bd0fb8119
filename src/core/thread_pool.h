// The worker pool: one process-wide pool that lives while some caller holds it, and the loops that share
// an index range out over it. A circuit takes the pool once for its whole call (CRVTThread::GetInstance)
// so that its many loops do not start and join threads each time. Every loop waits for all its chunks
// before it returns or rethrows the first exception a chunk raised.
//
// A worker that runs out of tasks, and a caller whose loop's last chunks run elsewhere, first watch for a
// short while (WatchFor) before they sleep: a circuit's loops follow each other within microseconds, and a
// thread put to sleep takes tens of them to wake, at every loop's start and end.
//
// A loop's chunks are fixed by its range, the pool's size and the chunks it asks for a thread: one for a
// body that takes a range, kSingleIndexChunksPerThread for a body that takes one index at a time. Who runs
// them is not fixed: the caller and the woken workers take the next chunk left as each becomes free, so a
// worker that wakes late (or is busy with another caller's loop) leaves its chunks to whoever is free first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/status.h"
#include "core/stop.h"

namespace xel {

class CRVTThread {
 public:
  explicit CRVTThread(int threadCount);
  ~CRVTThread();
  CRVTThread(const CRVTThread&) = delete;
  CRVTThread& operator=(const CRVTThread&) = delete;

  // The pool, made with GetWorkerThreadCount threads when nobody holds one; a thread that cannot start
  // leaves it with fewer.
  static std::shared_ptr<CRVTThread> GetInstance();

  int threadCount() const { return threadCount_; }
  std::future<void> Enqueue(std::function<void()> task);
  // Queues `count` runs of `task` at once (at most one a worker), for work that the caller shares too;
  // without workers nothing is queued. The task must not throw.
  void EnqueueCopies(int count, const std::function<void()>& task);

 private:
  void WorkerLoop();
  // Wakes the workers asleep for `count` tasks just queued, given how many sleep; the others, watching
  // the queue, take them without a wake-up.
  void WakeFor(int count, int asleep);

  int threadCount_ = 1;
  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<size_t> queued_{0};  // tasks_.size() as last set under the mutex, for the watching workers
  int asleep_ = 0;                 // workers waiting on wake_, under the mutex
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// Runs body(first, end) over consecutive chunks of [begin, end), as many chunks as the pool has threads
// (fewer for a short range): the first chunks are one index longer when the range does not divide. The
// calling thread runs chunks too, as many as it finds untaken.
void ParallelForRange(int begin, int end, const std::function<void(int first, int end)>& body);
// The same with up to perThread chunks a thread (at least one), for bodies whose result does not depend on
// where the range is cut: a thread that wakes late or is held up takes fewer of them.
void ParallelForRange(int begin, int end, int perThread, const std::function<void(int first, int end)>& body);

// The chunks a thread of a loop whose body takes one index (one row, one zone) at a time: such a body
// cannot tell where its range was cut, so several smaller chunks a thread change nothing it makes, and a
// thread that wakes late or is held up leaves more of the range to the others.
inline constexpr int kSingleIndexChunksPerThread = 4;

// Runs body(i) for i = begin, begin + step, ... below end, over the pool, in kSingleIndexChunksPerThread
// chunks a thread.
template <class Body>
void ParallelFor(int begin, int end, int step, Body&& body) {
  if (begin >= end || step < 1) return;
  const int visits = static_cast<int>((int64_t{end} - begin + step - 1) / step);
  ParallelForRange(0, visits, kSingleIndexChunksPerThread, [&](int first, int last) {
    for (int k = first; k < last; ++k) body(begin + k * step);
  });
}

template <class Body>
void ParallelFor(int begin, int end, Body&& body) {
  ParallelFor(begin, end, 1, std::forward<Body>(body));
}

}  // namespace xel
