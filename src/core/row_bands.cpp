#include "core/row_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "core/progress.h"
#include "platform/platform.h"

namespace xel {
namespace {

std::atomic<uint32_t> gWorkerThreadCountOverride{0};

// True when at least one row lies between the two margins; a band's kernel then stays inside the image.
bool LeavesARow(int rows, int margin) { return margin >= 0 && int64_t{rows} - 2 * int64_t{margin} >= 1; }

}  // namespace

int GetWorkerThreadCount() {
  const auto requested = static_cast<int32_t>(gWorkerThreadCountOverride.load(std::memory_order_relaxed));
  if (requested != 0) return std::clamp(requested, 1, 64);
  return std::min(platform::ProcessorCount(), 64);
}

void SetWorkerThreadCount(uint32_t count) { gWorkerThreadCountOverride.store(count, std::memory_order_relaxed); }

int GetParallelRowsThreadCount() { return std::clamp(GetWorkerThreadCount(), 1, 16); }
int GetParallelRowsExThreadCount() { return std::clamp(GetWorkerThreadCount(), 1, 32); }

int LimitBandCountByKernel(int threads, int kernelY, int height) {
  const int span = 2 * kernelY < 0 ? 1 : 2 * kernelY + 1;
  return std::min(threads, std::max(height / span, 1));
}

bool RowBandJobEx::StepRow() const { return progress == nullptr || IsOk(ProgressStepThunk(progress, 1.0)); }

bool RunBands(int count, int priority, const std::function<bool(int)>& worker) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
  std::vector<char> succeeded(static_cast<size_t>(count), 0);
  auto runBand = [&](int i) {
    try {
      succeeded[i] = worker(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  // Everything the launch needs is allocated before the first thread starts, so that a failure to start
  // one (no thread, or no memory for its state) only moves its band to the calling thread.
  std::vector<std::thread> threads(static_cast<size_t>(count));
  for (int i = 1; i < count; ++i) {
    try {  // a band whose thread does not start is left to the calling thread below
      (void)platform::StartThread(&threads[i], [&, i] {
        platform::SetCurrentThreadPriority(priority);
        runBand(i);
      });
    } catch (const std::bad_alloc&) {
    }
  }
  if (count > 0) runBand(0);
  for (int i = 1; i < count; ++i)
    if (!threads[i].joinable()) runBand(i);
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
  for (auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

void ParallelRows(int rows, int kernelRows, int single, const std::function<void(const RowBandJob&)>& worker) {
  const int threads = single == 1 ? 1 : GetParallelRowsThreadCount();
  const int margin = kernelRows / 2;
  if (!LeavesARow(rows, margin)) return;
  const int count = std::max(rows - 2 * margin, 1);
  const int n = std::min(count, threads);
  const int h = count / n;
  const int rem = count - n * h;
  RunBands(n, 4, [&](int i) {
    const int first = margin + i * h;
    const int last = first + h - 1 + (i == n - 1 ? rem : 0);
    worker(RowBandJob{static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
    return true;
  });
}

Status ParallelRowsEx(const RowBandsEx& bands, const std::function<bool(const RowBandJobEx&)>& worker) {
  int threads = GetParallelRowsExThreadCount();
  if (bands.priority <= 2) threads = std::max(threads - 1, 1);
  threads = LimitBandCountByKernel(threads, bands.kernelY, bands.height);
  if (bands.single == 1) threads = 1;
  const int x0 = bands.kernelX / 2;
  const int x1 = bands.width - bands.kernelX / 2;
  const int margin = bands.kernelY / 2;
  if (!LeavesARow(bands.height, margin)) return Status::kOk;
  const int count = std::max(bands.height - 2 * margin, 1);
  const int n = std::min(count, threads);
  const int h = 2 * ((count / n) / 2);  // even band heights keep the Bayer phase of every band
  const bool allDone = RunBands(n, bands.priority, [&](int i) {
    const int y0 = margin + i * h;
    const int y1 = i == n - 1 ? margin + count : margin + (i + 1) * h;
    return worker(RowBandJobEx{x0, x1, y0, y1, bands.width, bands.height, bands.progress});
  });
  return allDone ? Status::kOk : Status::kCancelled;
}

}  // namespace xel
