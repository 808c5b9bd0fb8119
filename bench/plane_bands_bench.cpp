// The plane fills over the pool at 24 MP, 16-bit and 32-bit, on the benchmark's threads and on one: a zeroed
// plane made fresh, a plane already written cleared again, a copy into a fresh plane and one into a plane
// already written. Each fill runs in two cuts of its rows, side by side in one run: by the destination's
// huge pages (ForEachRowByPages) and, in the `_runs` rows, in runs of 16 rows (RunsOfImage).
#include <cstdint>
#include <cstring>

#include "core/plane.h"
#include "core/plane_bands.h"
#include "core/row_bands.h"
#include "core/rows.h"
#include "core/thread_pool.h"
#include "harness.h"

namespace xel::bench {
namespace {

enum class Cut { kRuns, kPages };
enum class Into { kFresh, kTouched };

template <class T>
const Plane<T>& Source() {
  static const Plane<T> source = [] {
    Plane<T> plane = Plane<T>::Create(kWidth, kHeight);
    for (size_t y = 0; y < kHeight; ++y)
      for (size_t x = 0; x < kWidth; ++x) plane.row(y)[x] = T(Scene().green[y * kWidth + x]);
    return plane;
  }();
  return source;
}

// Every row of `to` by `cut`.
template <class T, class Row>
void EachRow(Cut cut, PlaneView<T> to, Row row) {
  if (cut == Cut::kPages)
    ForEachRowByPages(to, row);
  else
    ForEachRow(RunsOfImage(size_t(to.stride()), to.height()), [&](int y) { row(size_t(y)); });
}
template <class T>
void CopyBy(Cut cut, PlaneView<const T> from, PlaneView<T> to) {
  EachRow(cut, to, [&](size_t y) { std::memcpy(to.row(y), from.row(y), from.width() * sizeof(T)); });
}
template <class T>
void ZeroBy(Cut cut, PlaneView<T> to) {
  EachRow(cut, to, [&](size_t y) { ZeroRowWithStride(to, y); });
}

// Runs `fill` with the pool of `threads` held around the timed calls, as a circuit holds it for its call.
template <class Fill>
void WithPool(benchmark::State& state, int threads, Fill fill) {
  SetWorkerThreadCount(uint32_t(threads));
  {
    const auto pool = CRVTThread::GetInstance();
    Measure(state, [&] {
      fill();
      return 0u;
    });
  }
  SetWorkerThreadCount(uint32_t(kThreads));
}

template <class T>
void Zero(benchmark::State& state, Cut cut, Into into, int threads) {
  Plane<T> touched = Plane<T>::Zeroed(kWidth, kHeight);
  WithPool(state, threads, [&] {
    Plane<T> fresh = into == Into::kFresh ? Plane<T>::Create(kWidth, kHeight) : Plane<T>();
    const PlaneView<T> to = into == Into::kFresh ? fresh.view() : touched.view();
    ZeroBy(cut, to);
    benchmark::DoNotOptimize(to.row(0));
  });
}

template <class T>
void Copy(benchmark::State& state, Cut cut, Into into, int threads) {
  const PlaneView<const T> from = Source<T>().view();
  Plane<T> touched = Plane<T>::Zeroed(kWidth, kHeight);
  WithPool(state, threads, [&] {
    Plane<T> fresh = into == Into::kFresh ? Plane<T>::Create(kWidth, kHeight) : Plane<T>();
    const PlaneView<T> to = into == Into::kFresh ? fresh.view() : touched.view();
    CopyBy(cut, from, to);
    benchmark::DoNotOptimize(to.row(0));
  });
}

void plane_zeroed_16(benchmark::State& s) { Zero<uint16_t>(s, Cut::kPages, Into::kFresh, kThreads); }
void plane_zeroed_16_runs(benchmark::State& s) { Zero<uint16_t>(s, Cut::kRuns, Into::kFresh, kThreads); }
void plane_zeroed_16_1_thread(benchmark::State& s) { Zero<uint16_t>(s, Cut::kPages, Into::kFresh, 1); }
void plane_zeroed_16_runs_1_thread(benchmark::State& s) { Zero<uint16_t>(s, Cut::kRuns, Into::kFresh, 1); }
void plane_zeroed_32(benchmark::State& s) { Zero<uint32_t>(s, Cut::kPages, Into::kFresh, kThreads); }
void plane_zeroed_32_runs(benchmark::State& s) { Zero<uint32_t>(s, Cut::kRuns, Into::kFresh, kThreads); }
void plane_zeroed_32_1_thread(benchmark::State& s) { Zero<uint32_t>(s, Cut::kPages, Into::kFresh, 1); }
void plane_zeroed_32_runs_1_thread(benchmark::State& s) { Zero<uint32_t>(s, Cut::kRuns, Into::kFresh, 1); }

void plane_zero_16_touched(benchmark::State& s) { Zero<uint16_t>(s, Cut::kPages, Into::kTouched, kThreads); }
void plane_zero_16_touched_runs(benchmark::State& s) { Zero<uint16_t>(s, Cut::kRuns, Into::kTouched, kThreads); }

void plane_copy_16(benchmark::State& s) { Copy<uint16_t>(s, Cut::kPages, Into::kFresh, kThreads); }
void plane_copy_16_runs(benchmark::State& s) { Copy<uint16_t>(s, Cut::kRuns, Into::kFresh, kThreads); }
void plane_copy_16_1_thread(benchmark::State& s) { Copy<uint16_t>(s, Cut::kPages, Into::kFresh, 1); }
void plane_copy_16_runs_1_thread(benchmark::State& s) { Copy<uint16_t>(s, Cut::kRuns, Into::kFresh, 1); }
void plane_copy_32(benchmark::State& s) { Copy<uint32_t>(s, Cut::kPages, Into::kFresh, kThreads); }
void plane_copy_32_runs(benchmark::State& s) { Copy<uint32_t>(s, Cut::kRuns, Into::kFresh, kThreads); }
void plane_copy_32_1_thread(benchmark::State& s) { Copy<uint32_t>(s, Cut::kPages, Into::kFresh, 1); }
void plane_copy_32_runs_1_thread(benchmark::State& s) { Copy<uint32_t>(s, Cut::kRuns, Into::kFresh, 1); }
void plane_copy_16_touched(benchmark::State& s) { Copy<uint16_t>(s, Cut::kPages, Into::kTouched, kThreads); }
void plane_copy_16_touched_runs(benchmark::State& s) { Copy<uint16_t>(s, Cut::kRuns, Into::kTouched, kThreads); }
void plane_copy_32_touched(benchmark::State& s) { Copy<uint32_t>(s, Cut::kPages, Into::kTouched, kThreads); }
void plane_copy_32_touched_runs(benchmark::State& s) { Copy<uint32_t>(s, Cut::kRuns, Into::kTouched, kThreads); }

XEL_BENCHMARK(plane_zeroed_16);
XEL_BENCHMARK(plane_zeroed_16_runs);
XEL_BENCHMARK(plane_zeroed_16_1_thread);
XEL_BENCHMARK(plane_zeroed_16_runs_1_thread);
XEL_BENCHMARK(plane_zeroed_32);
XEL_BENCHMARK(plane_zeroed_32_runs);
XEL_BENCHMARK(plane_zeroed_32_1_thread);
XEL_BENCHMARK(plane_zeroed_32_runs_1_thread);
XEL_BENCHMARK(plane_zero_16_touched);
XEL_BENCHMARK(plane_zero_16_touched_runs);
XEL_BENCHMARK(plane_copy_16);
XEL_BENCHMARK(plane_copy_16_runs);
XEL_BENCHMARK(plane_copy_16_1_thread);
XEL_BENCHMARK(plane_copy_16_runs_1_thread);
XEL_BENCHMARK(plane_copy_32);
XEL_BENCHMARK(plane_copy_32_runs);
XEL_BENCHMARK(plane_copy_32_1_thread);
XEL_BENCHMARK(plane_copy_32_runs_1_thread);
XEL_BENCHMARK(plane_copy_16_touched);
XEL_BENCHMARK(plane_copy_16_touched_runs);
XEL_BENCHMARK(plane_copy_32_touched);
XEL_BENCHMARK(plane_copy_32_touched_runs);

}  // namespace
}  // namespace xel::bench
