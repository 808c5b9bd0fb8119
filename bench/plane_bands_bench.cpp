// The plane fills over the pool at 24 MP, 16-bit and 32-bit, on the benchmark's threads and on one: a zeroed
// plane made fresh, a plane already written cleared again, a copy into a fresh plane and one into a plane
// already written. Each fill runs in two cuts of its rows, side by side in one run: by the destination's
// huge pages (ForEachRowByPages) and, in the `_runs` rows, in runs of 16 rows (RunsOfImage). The
// `plane_zeroed_16_then_written` rows make a zeroed plane as a caller gets it and write it once.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/plane.h"
#include "core/plane_bands.h"
#include "core/rows.h"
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

enum class Fill { kZero, kCopy };

// Makes, writes and frees a fresh plane before a row's first call. Where most of the machine's memory is the
// system's file cache, the first fresh huge pages a process asks for cost the system far more to find than
// those a plane of the same size has just freed, so without this the first row of a run (and the first
// call of each row's three) pays for the rows after it.
template <class T>
void WarmFreshPages() {
  Plane<T> plane = Plane<T>::Create(kWidth, kHeight);
  ZeroPlaneInBands(plane.view());
  benchmark::DoNotOptimize(plane.row(0));
}

// One fill of a 24 MP plane of T by `cut` into a fresh plane or one already written, on `threads`.
template <class T>
void MeasureFill(benchmark::State& state, Fill fill, Cut cut, Into into, int threads) {
  const PlaneView<const T> from = fill == Fill::kCopy ? Source<T>().view() : PlaneView<const T>();
  Plane<T> touched = Plane<T>::Create(kWidth, kHeight);
  ZeroPlaneInBands(touched.view());  // written, so that its pages are in memory
  WarmFreshPages<T>();
  MeasureOnPool(state, threads, [&] {
    Plane<T> fresh = into == Into::kFresh ? Plane<T>::Create(kWidth, kHeight) : Plane<T>();
    const PlaneView<T> to = into == Into::kFresh ? fresh.view() : touched.view();
    if (fill == Fill::kCopy)
      EachRow(cut, to, [&](size_t y) { std::memcpy(to.row(y), from.row(y), from.width() * sizeof(T)); });
    else
      EachRow(cut, to, [&](size_t y) { ZeroRowWithStride(to, y); });
    benchmark::DoNotOptimize(to.row(0));
  });
}

// A zeroed plane made for a caller and then written by the caller's first pass (here a copy by pages), on
// `threads`: as ZeroedPlaneInBands makes it, which leaves a block fresh from the system untouched, and, in
// the `_cleared` rows, cleared by pages whatever its block, as it was before the allocator told fresh
// blocks apart.
template <class T>
void MeasureZeroedThenWritten(benchmark::State& state, bool cleared, int threads) {
  const PlaneView<const T> from = Source<T>().view();
  WarmFreshPages<T>();
  MeasureOnPool(state, threads, [&] {
    Plane<T> plane = cleared ? Plane<T>::Create(kWidth, kHeight) : ZeroedPlaneInBands<T>(kWidth, kHeight);
    if (cleared) ZeroPlaneByPages(plane.view());
    const PlaneView<T> to = plane.view();
    ForEachRowByPages(to, [&](size_t y) { std::memcpy(to.row(y), from.row(y), from.width() * sizeof(T)); });
    benchmark::DoNotOptimize(to.row(0));
  });
}

const bool kZeroedThenWrittenRows = [] {
  for (const int threads : {kThreads, 1})
    for (const bool cleared : {false, true}) {
      const std::string name =
          std::string("plane_zeroed_16_then_written") + (cleared ? "_cleared" : "") + (threads == 1 ? "_1_thread" : "");
      benchmark::RegisterBenchmark(
          name.c_str(),
          [cleared, threads](benchmark::State& state) { MeasureZeroedThenWritten<uint16_t>(state, cleared, threads); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  return true;
}();

// Each row of the table makes a row by pages and a `_runs` row on the benchmark's threads, and those into a
// fresh plane the same two on one thread (`_1_thread`).
struct FillRow {
  const char* name;
  void (*measure)(benchmark::State&, Fill, Cut, Into, int threads);
  Fill fill;
  Into into;
};
constexpr FillRow kRows[] = {
    {"plane_zeroed_16", MeasureFill<uint16_t>, Fill::kZero, Into::kFresh},
    {"plane_zeroed_32", MeasureFill<uint32_t>, Fill::kZero, Into::kFresh},
    {"plane_zero_16_touched", MeasureFill<uint16_t>, Fill::kZero, Into::kTouched},
    {"plane_copy_16", MeasureFill<uint16_t>, Fill::kCopy, Into::kFresh},
    {"plane_copy_32", MeasureFill<uint32_t>, Fill::kCopy, Into::kFresh},
    {"plane_copy_16_touched", MeasureFill<uint16_t>, Fill::kCopy, Into::kTouched},
    {"plane_copy_32_touched", MeasureFill<uint32_t>, Fill::kCopy, Into::kTouched},
};

const bool kFillRows = [] {
  for (const FillRow& row : kRows)
    for (const int threads : {kThreads, 1}) {
      if (threads == 1 && row.into == Into::kTouched) continue;
      for (const Cut cut : {Cut::kPages, Cut::kRuns}) {
        const std::string name =
            std::string(row.name) + (cut == Cut::kRuns ? "_runs" : "") + (threads == 1 ? "_1_thread" : "");
        benchmark::RegisterBenchmark(
            name.c_str(),
            [row, cut, threads](benchmark::State& state) { row.measure(state, row.fill, cut, row.into, threads); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
      }
    }
  return true;
}();

}  // namespace
}  // namespace xel::bench
