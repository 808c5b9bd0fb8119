#include "core/thread_pool.h"

#include <algorithm>
#include <new>

#include "core/row_bands.h"
#include "platform/platform.h"

namespace xel {
namespace {

std::mutex gInstanceMutex;
std::weak_ptr<CRVTThread> gInstance;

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
  std::packaged_task<void()> packaged(std::move(task));
  auto done = packaged.get_future();
  if (workers_.empty()) {  // no worker started: the caller runs the task
    packaged();
    return done;
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

void CRVTThread::WorkerLoop() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body) {
  if (begin >= end) return;
  const auto pool = CRVTThread::GetInstance();
  const int64_t total = int64_t{end} - begin;
  const int n = pool->threadCount();
  if (total <= 1 || n < 2) {
    body(begin, end);
    return;
  }
  const int64_t chunks = std::min<int64_t>(n, total);
  const int64_t size = total / chunks;
  int64_t longer = total % chunks;
  std::vector<std::future<void>> queued;
  queued.reserve(static_cast<size_t>(chunks - 1));
  int64_t start = begin;
  std::exception_ptr failure;
  try {
    for (int64_t k = 0; k + 1 < chunks; ++k) {
      const int64_t length = size + (longer > 0 ? 1 : 0);
      if (longer > 0) --longer;
      const int first = static_cast<int>(start), last = static_cast<int>(start + length);
      queued.push_back(pool->Enqueue([&body, first, last] { body(first, last); }));
      start += length;
    }
    body(static_cast<int>(start), end);
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& done : queued) {  // wait for every chunk, so none outlives the body it uses
    try {
      done.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace xel
