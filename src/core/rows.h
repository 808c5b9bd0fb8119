// The row family: one way to share the rows of a pass out over threads, whatever runs them.
//
// A pass names how its rows are cut (a sharing) and what it does with them:
//   ForEachRow(sharing, row)                  row(y) for every row
//   ForEachRow(sharing, stop, row)            the same, each band leaving its rows at a stop -> Status
//   ForEachRowVectorised(sharing, row)        row(y) for every row, the band's loop compiled also for AVX2
//   ForEachRowVectorised(sharing, stop, row)  the same with a stop -> Status
//   ForEachRowRange(sharing, chunk)           chunk(first, end) once per band, for passes with band scratch
//   ForEachRowRangeVectorised(sharing, chunk) the same, chunk compiled also for AVX2
//   ForEachRowRangeUntil(sharing, chunk)      the same, chunk answering false when its band stopped -> Status
//   ForEachRunVectorised(runs, make, chunk)   chunk(scratch, first, end) once per run of a SharedRuns, each
//                                             thread's scratch made by make() once and reused for its runs
//   ForEachRunVectorisedUntil(runs, make, chunk)  the same, chunk answering false when its run stopped -> Status
//   ForEachRun(runs, make, chunk)             as ForEachRunVectorised, chunk not compiled for AVX2
//   ForEachRunUntil(runs, make, chunk)        the same, chunk answering false when its thread stopped -> Status
//
// Sharings:
//   an integer n, PoolRows{first, end}   chunks of ParallelForRange over the worker pool (CRVTThread): the
//                                        default, cheap once a circuit holds the pool for its whole call;
//                                        one a thread for the range forms, several for ForEachRow's
//   PoolRowsOrCaller{first, end, samples}  the same, but rows of fewer than kPoolSamples samples in all
//                                        run as one chunk on the calling thread, where waking the pool
//                                        would cost more than the rows (small pyramid levels, thin planes)
//   BandRows{rows, kernelRows, single}   the bands of ParallelRows, on threads started for the call
//   RowBandsEx                           the bands of ParallelRowsEx (margins, priority, even band heights)
//   CutBands{first, end, count, cut}     count bands cut by cut(first, end, count, k), each a chunk of the
//                                        worker pool (a pool of fewer threads runs several bands a chunk)
//   SharedRuns{first, end, run}          runs of `run` rows taken by the pool's workers as each finishes
//                                        its last, so that a slow processor holds up only its own run; one
//                                        run goes on the calling thread (SharedRuns::OrCaller makes one
//                                        of rows too few to wake the pool for); SharedRuns{first, end, run,
//                                        true} makes long runs first and runs of `run` rows at the end;
//                                        .InBands() gives each thread a band of runs to take in order
//   RunsOfImage(width, height)           every row of an image in shared runs of 16
//   CallRuns{first, end, rowSamples, run, threads}  runs of `run` rows taken as each finishes its last by
//                                        threads started for the call, as many as ParallelRowsEx starts
//                                        or, when threads is not 0, at most that many: for a caller that
//                                        holds no pool and is called often (a row renderer), where making a
//                                        pool for the call and waiting for its workers to stop would cost
//                                        more than the threads; without a thread count, rows of fewer than
//                                        kPoolSamples samples in all run on the calling thread;
//                                        CallRuns{..., threads, true} makes long runs first and runs of
//                                        `run` rows at the end, as SharedRuns's shrinking runs do
//
// Stops: a CancelWord is read before each row; a CXel4PartProgress* is stepped by one after each row and
// its latched refusal read before each (a null reporter never stops), ReporterSteps{reporter, n} the same
// with n steps a row; AfterEachRow{f} asks f() after each row and stops
// when it answers false. A stopped band leaves its remaining rows; the others go on to their own stop. The result is
// kCancelled when any band stopped.
//
// Choosing a sharing: take the first that fits.
//   1. Rows that do not depend on each other: RunsOfImage for a whole plane, PoolRowsOrCaller for a range
//      of rows; a plane too small to wake the pool for stays on the calling thread. A row count or PoolRows
//      where the rows are always many.
//   2. Rows of uneven cost, or chunks that load scratch rows of their own before their first row:
//      SharedRuns (SharedRuns::OrCaller for a range that may be small), or CallRuns for a caller that holds
//      no pool and is called often by itself. A thread takes its runs in increasing order of rows (in
//      bands, within each band it takes), but they need not follow one another: scratch kept from one run
//      to the next may hold only rows that the next run checks or makes again where it does not start
//      where the last one ended.
//   3. Bands whose cut shows in the bytes or in the calls to the host (a band record read, a band's own
//      answer, scratch kept for a whole band): the band runner that has always cut them, BandRows,
//      RowBandsEx / BandsOfImage or CutBands.
//   BandRows, RowBandsEx and CallRuns start threads for the call; CutBands and everything else share the
//   pool the circuit holds, which starts none.
// Today: BandRows in the development's detail and roughness passes, BandsOfImage in the auxiliary stages
// that step a reporter once a row, CutBands in the hardware-model noise reducer's clearing of new images;
// SharedRuns in the noise reducer's stages (runs of a level's strip height, its strip passes through
// ForEachRunVectorised with scratch for each thread), the tone stage's window merge and
// mosaic luminance, in the band filter, the fringe stages, the dual-pixel analysis and refocus (ForEachRun and
// ForEachRunUntil, each thread keeping its rings or its column sums over its runs; the contrast map's, the
// window matches' and the refocus's in bands), the colour-region pass,
// the Bayer filter's three passes, the lens recovery's kernels, the face relighting's guided pass and
// resamplings (in bands) and the multi-band detail's passes (PlaneRuns, detail/int_plane.h, their rings
// started afresh at each run); CallRuns, shrinking down to single rows, in the row renderers; RunsOfImage in the tone
// stage's whole-plane passes, the copy and clear of a given plane and the colour-aberration correction;
// PoolRowsOrCaller in the noise reducer. Band workers that read their band record call their runner directly:
// ParallelRows in the development's and the lens correction's band passes and the tone stage's levels, RunBands in the
// block analysis, ParallelFor in the face relighting and the filter designs. The row body stays a template argument: no
// type erasure sits between a band and its rows.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/progress.h"
#include "core/row_bands.h"
#include "core/status.h"
#include "core/stop.h"
#include "core/thread_pool.h"

namespace xel {

struct RowRange {
  int first, end;  // [first, end)
};

// Rows [first, end) over the worker pool.
struct PoolRows {
  int first = 0, end = 0;

  // Rows [margin, rows - margin); none when no row lies between the margins or the margin is negative.
  static PoolRows Inside(int rows, int margin) {
    if (margin < 0 || int64_t{rows} - 2 * int64_t{margin} < 1) return {};
    return {margin, rows - margin};
  }
};

// Rows [first, end) of rowSamples samples each: over the worker pool, or on the calling thread when they
// hold fewer than kPoolSamples samples in all.
inline constexpr size_t kPoolSamples = size_t{1} << 16;
struct PoolRowsOrCaller {
  int first = 0, end = 0;
  size_t rowSamples = 0;
};

// The bands of ParallelRows over rows [kernelRows / 2, rows - kernelRows / 2).
struct BandRows {
  int rows = 0;
  int kernelRows = 0;
  int single = 0;  // 1 runs one band on the calling thread
};

// ParallelRowsEx's bands over every row of a width x height image (kernel 1 x 1, priority 4); none for
// an empty image.
inline RowBandsEx BandsOfImage(size_t width, size_t height) {
  RowBandsEx bands;
  if (width == 0 || height == 0) return bands;
  bands.width = static_cast<int>(width);
  bands.height = static_cast<int>(height);
  return bands;
}

// count bands of [first, end), band k being cut(first, end, count, k); empty bands run nothing. The bands
// run over the worker pool, which starts no thread once a circuit holds it.
struct CutBands {
  int first = 0, end = 0;
  int count = 1;
  RowRange (*cut)(int first, int end, int count, int k) = nullptr;
};

// Rows [first, end) in runs of `run` rows, each pool worker taking the next run left whenever it is free;
// a range of one run goes on the calling thread. With `shrinking`, each run takes the rows left divided by
// twice the number of workers, but never fewer than `run` rows: fewer runs, long ones first and short ones
// at the end, for passes whose runs each make rows beyond their own.
//
// In bands (InBands), the runs are cut into one band of consecutive runs for each worker, which takes its
// own band's runs in order, so that scratch kept from one run to the next goes on where the last run ended;
// a worker whose band is spent takes the far half of the band with the most runs left as its own. The runs
// are the same as without bands and never shrink; only who takes which changes. For passes whose runs each
// make rows above their own, which a run that follows its thread's last one finds made. A thread's runs
// then come in increasing order within each band it takes, but a half taken may lie above its last run.
struct SharedRuns {
  int first = 0, end = 0;
  int run = 1;
  bool shrinking = false;
  bool banded = false;

  SharedRuns InBands() const { return {first, end, run, false, true}; }

  // Runs of `run` rows of rowSamples samples each, or all of them as one run when they hold fewer than
  // kPoolSamples samples in all.
  static SharedRuns OrCaller(int first, int end, size_t rowSamples, int run) {
    const bool small = end <= first || static_cast<size_t>(int64_t{end} - first) * rowSamples < kPoolSamples;
    return {first, end, small ? std::max(end - first, 1) : run};
  }
};

// Every row of a width x height image in runs of 16 rows over the pool, or as one run on the calling thread
// when it holds fewer than kPoolSamples samples; none for an empty image. The pool's counterpart of
// BandsOfImage, for whole-plane passes whose rows do not depend on each other.
inline SharedRuns RunsOfImage(size_t width, size_t height) {
  if (width == 0 || height == 0) return {};
  return SharedRuns::OrCaller(0, static_cast<int>(height), width, 16);
}

// A reporter stepped perRow times after each row, for a pass that does the work of several sweeps over the
// rows in one: the host sees every row of each sweep.
struct ReporterSteps {
  CXel4PartProgress* reporter;
  int perRow = 1;
};

// Rows [first, end) of rowSamples samples each, in runs of `run` rows over threads started for the call.
// threads, when not 0, is the most threads worth starting for these rows, the calling thread's among them,
// as the caller weighs its rows' cost against a thread's start; 0 starts as many as ParallelRowsEx does,
// none for rows of fewer than kPoolSamples samples in all.
// With `shrinking`, each run takes the rows left divided by twice the threads started, but never fewer than
// `run` rows: long runs first and short ones at the end, so that the threads finish within about a short
// run of each other.
struct CallRuns {
  int first = 0, end = 0;
  size_t rowSamples = 0;
  int run = 1;
  int threads = 0;
  bool shrinking = false;
};

// Asks f() after each row; false stops the band.
template <class F>
struct AfterEachRow {
  F goOn;
};
template <class F>
AfterEachRow(F) -> AfterEachRow<F>;

namespace rows_detail {

// Each ShareRows runs chunk(first, end) -> bool over disjoint ranges covering the sharing's rows and
// answers true when every chunk answered true.

template <class Chunk>
bool ShareRows(PoolRows rows, Chunk& chunk, int perThread = 1) {
  std::atomic<bool> allDone{true};
  ParallelForRange(rows.first, rows.end, perThread, [&](int first, int end) {
    if (!chunk(first, end)) allDone.store(false, std::memory_order_relaxed);
  });
  return allDone.load();
}

template <class Chunk>
bool ShareRows(PoolRowsOrCaller rows, Chunk& chunk, int perThread = 1) {
  if (rows.first >= rows.end) return true;
  if (static_cast<size_t>(int64_t{rows.end} - rows.first) * rows.rowSamples < kPoolSamples)
    return chunk(rows.first, rows.end);
  return ShareRows(PoolRows{rows.first, rows.end}, chunk, perThread);
}

template <class Rows, class Chunk>
requires std::is_integral_v<Rows>
bool ShareRows(Rows rows, Chunk& chunk, int perThread = 1) {
  return ShareRows(PoolRows{0, static_cast<int>(rows)}, chunk, perThread);
}

template <class Chunk>
bool ShareRows(const BandRows& rows, Chunk& chunk) {
  std::atomic<bool> allDone{true};
  ParallelRows(rows.rows, rows.kernelRows, rows.single, [&](const RowBandJob& band) {
    if (!chunk(static_cast<int>(band.firstRow), static_cast<int>(band.lastRow) + 1))
      allDone.store(false, std::memory_order_relaxed);
  });
  return allDone.load();
}

template <class Chunk>
bool ShareRows(const RowBandsEx& rows, Chunk& chunk) {
  return IsOk(ParallelRowsEx(rows, [&](const RowBandJobEx& band) { return chunk(band.y0, band.y1); }));
}

template <class Chunk>
bool ShareRows(const CutBands& rows, Chunk& chunk) {
  if (rows.count <= 1) return rows.first >= rows.end || chunk(rows.first, rows.end);
  std::atomic<bool> allDone{true};
  ParallelForRange(0, rows.count, [&](int firstBand, int endBand) {
    for (int k = firstBand; k < endBand; ++k) {  // a band that stops leaves the next ones to run
      const RowRange band = rows.cut(rows.first, rows.end, rows.count, k);
      if (band.first < band.end && !chunk(band.first, band.end)) allDone.store(false, std::memory_order_relaxed);
    }
  });
  return allDone.load();
}

// The counter of the run sharings: each thread takes the next run of `run` rows from it until none is left.
struct RunCounter {
  std::atomic<int64_t> next;
  int end;
  int64_t run;
  int64_t shrinkOver = 0;  // when not 0, a run takes this part of the rows left, at least `run`
  std::atomic<bool> allDone{true};

  RunCounter(int first, int end, int64_t run) : next(first), end(end), run(run) {}

  // The first row of the next run, and its length in size; the first row is end or past it when none is left.
  // A run's length depends only on where it starts, so the cut does not depend on which thread takes it.
  int64_t Take(int64_t& size) {
    size = run;
    if (shrinkOver == 0) return next.fetch_add(run);
    int64_t start = next.load();
    do {
      size = std::max(run, (end - start) / shrinkOver);
    } while (start < end && !next.compare_exchange_weak(start, start + size));
    return start;
  }

  // Runs chunk over the runs this thread takes; false, leaving the rest to the others, when one answers false.
  template <class Chunk>
  bool TakeRuns(Chunk& chunk) {
    int64_t size = 0;
    for (int64_t start = Take(size); start < end; start = Take(size)) {
      if (!chunk(static_cast<int>(start), static_cast<int>(std::min<int64_t>(start + size, end)))) {
        allDone.store(false, std::memory_order_relaxed);
        return false;
      }
    }
    return true;
  }
};

// The bands of runs of a banded SharedRuns: band k holds the runs [front, back) left in it. Its owner takes
// the front run; a thread whose band is spent moves the back half of the band with the most runs left into
// its own, and so takes them in order too. A band is one word, changed only by compare and swap.
//
// A half on its way from one band to another lies in neither, so that every band may look spent while runs
// are left; a thread ends only when every run has been taken, as with the shared counter, so that the runs
// of a thread that stops or throws are left to the others however late it took them.
class BandsOfRuns {
 public:
  BandsOfRuns(int64_t runs, int bands) : bands_(static_cast<size_t>(bands)), left_(runs) {
    for (int k = 0; k < bands; ++k) bands_[size_t(k)].runs.store(Pack(runs * k / bands, runs * (k + 1) / bands));
  }

  // The next run for band k's owner; -1 when every run has been taken.
  int64_t Next(int k) {
    std::atomic<uint64_t>& own = bands_[size_t(k)].runs;
    for (;;) {
      uint64_t held = own.load();
      while (Front(held) < Back(held))
        if (own.compare_exchange_weak(held, Pack(Front(held) + 1, Back(held)))) {
          left_.fetch_sub(1);
          return Front(held);
        }
      if (!TakeHalfInto(own)) return -1;
    }
  }

 private:
  static uint64_t Pack(int64_t front, int64_t back) { return uint64_t(front) << 32 | uint64_t(back); }
  static int64_t Front(uint64_t band) { return int64_t(band >> 32); }
  static int64_t Back(uint64_t band) { return int64_t(band & 0xffffffffu); }

  // Moves the back half (rounded up) of the band with the most runs left into `own`, which is spent and
  // which no other thread changes while it is; false when every run has been taken. Bands that all look
  // spent while runs are left have a half on its way, or a run just taken: the thread waits the moment
  // until the half arrives or the run is counted.
  bool TakeHalfInto(std::atomic<uint64_t>& own) {
    for (;;) {
      std::atomic<uint64_t>* most = nullptr;
      uint64_t mostHeld = 0;
      for (Band& band : bands_) {
        const uint64_t held = band.runs.load();
        if (Back(held) - Front(held) > (most == nullptr ? 0 : Back(mostHeld) - Front(mostHeld))) {
          most = &band.runs;
          mostHeld = held;
        }
      }
      if (most == nullptr) {
        if (left_.load() == 0) return false;
        std::this_thread::yield();
        continue;
      }
      const int64_t middle = Front(mostHeld) + (Back(mostHeld) - Front(mostHeld)) / 2;
      if (most->compare_exchange_strong(mostHeld, Pack(Front(mostHeld), middle))) {
        own.store(Pack(middle, Back(mostHeld)));
        return true;
      }
    }
  }

  struct alignas(64) Band {
    std::atomic<uint64_t> runs{0};
  };
  std::vector<Band> bands_;
  alignas(64) std::atomic<int64_t> left_;  // the runs not yet taken
};

// chunk(scratch, first, end) over the runs, each thread making its scratch with make() before the first
// run it takes and handing that one scratch to every later run it takes.
template <class Make, class Chunk>
bool ShareRunsWithScratch(const SharedRuns& rows, Make& make, Chunk& chunk) {
  if (rows.first >= rows.end) return true;
  const int64_t run = std::max(rows.run, 1);
  const int64_t runs = (int64_t{rows.end} - rows.first + run - 1) / run;
  if (runs == 1) {
    auto scratch = make();
    return chunk(scratch, rows.first, rows.end);
  }
  // Held across the loop, so that a caller without a pool of its own starts one, not one to count its
  // workers and another to run them.
  const auto pool = CRVTThread::GetInstance();
  const int workers = static_cast<int>(std::min<int64_t>(pool->threadCount(), runs));
  if (rows.banded) {
    BandsOfRuns bands(runs, workers);
    std::atomic<bool> allDone{true};
    // One band a chunk, each chunk one worker's: a chunk that stops or throws leaves its band's runs to
    // the others.
    ParallelForRange(0, workers, [&](int band, int) {
      std::optional<decltype(make())> scratch;
      for (int64_t k = bands.Next(band); k >= 0; k = bands.Next(band)) {
        if (!scratch) scratch.emplace(make());
        const int64_t first = rows.first + k * run;
        if (!chunk(*scratch, static_cast<int>(first), static_cast<int>(std::min<int64_t>(first + run, rows.end)))) {
          allDone.store(false, std::memory_order_relaxed);
          return;
        }
      }
    });
    return allDone.load();
  }
  RunCounter counter{rows.first, rows.end, run};
  if (rows.shrinking) counter.shrinkOver = 2 * int64_t{workers};
  ParallelForRange(0, workers, [&](int, int) {
    std::optional<decltype(make())> scratch;  // made at the first run this thread takes: none for none
    auto chunkWithScratch = [&](int first, int end) {
      if (!scratch) scratch.emplace(make());
      return chunk(*scratch, first, end);
    };
    static_cast<void>(counter.TakeRuns(chunkWithScratch));
  });
  return counter.allDone.load();
}

template <class Chunk>
bool ShareRows(const SharedRuns& rows, Chunk& chunk) {
  auto make = [] { return 0; };
  auto chunkOfRun = [&](int, int first, int end) { return chunk(first, end); };
  return ShareRunsWithScratch(rows, make, chunkOfRun);
}

template <class Chunk>
bool ShareRows(const CallRuns& rows, Chunk& chunk) {
  if (rows.first >= rows.end) return true;
  const int64_t run = std::max(rows.run, 1);
  const int64_t count = int64_t{rows.end} - rows.first;
  const int64_t runs = (count + run - 1) / run;
  const bool small =
      rows.threads == 0 ? static_cast<size_t>(count) * rows.rowSamples < kPoolSamples : rows.threads == 1;
  if (runs == 1 || small) return chunk(rows.first, rows.end);
  const int most =
      rows.threads == 0 ? GetParallelRowsExThreadCount() : std::min(rows.threads, GetParallelRowsExThreadCount());
  const int threads = static_cast<int>(std::min<int64_t>(most, runs));
  RunCounter counter{rows.first, rows.end, run};
  if (rows.shrinking) counter.shrinkOver = 2 * int64_t{threads};
  // Band 0 is the calling thread's; a thread that does not start leaves its share to the others.
  static_cast<void>(RunBands(threads, 4, [&](int) { return counter.TakeRuns(chunk); }));
  return counter.allDone.load();
}

// The stops: Before(y) false leaves the band before row y, After() false leaves it after a row.
// The passes that call their body once a row take kSingleIndexChunksPerThread chunks a thread over the
// pool (core/thread_pool.h); the other sharings keep their bands.
template <class Sharing, class Chunk>
bool ShareSingleRows(const Sharing& rows, Chunk& chunk) {
  if constexpr (std::is_same_v<Sharing, PoolRows> || std::is_same_v<Sharing, PoolRowsOrCaller> ||
                std::is_integral_v<Sharing>)
    return ShareRows(rows, chunk, kSingleIndexChunksPerThread);
  else
    return ShareRows(rows, chunk);
}

struct NoStop {
  static bool Before() { return true; }
  static bool After() { return true; }
};
struct CancelStop {
  const CancelWord& cancel;
  bool Before() const { return !cancel.IsSet(); }
  static bool After() { return true; }
};
struct ReporterStop {
  CXel4PartProgress* reporter;
  int perRow = 1;
  bool Before() const { return reporter == nullptr || IsOk(reporter->status()); }
  bool After() const {
    for (int i = 0; i < perRow; ++i)
      if (reporter != nullptr && !IsOk(ProgressStepThunk(reporter, 1.0))) return false;
    return true;
  }
};
template <class F>
struct CallStop {
  const AfterEachRow<F>& ask;
  static bool Before() { return true; }
  bool After() const { return ask.goOn(); }
};

inline NoStop MakeStop() { return {}; }
inline CancelStop MakeStop(const CancelWord& cancel) { return {cancel}; }
inline ReporterStop MakeStop(CXel4PartProgress* reporter) { return {reporter}; }
inline ReporterStop MakeStop(const ReporterSteps& steps) { return {steps.reporter, steps.perRow}; }
template <class F>
CallStop<F> MakeStop(const AfterEachRow<F>& ask) {
  return {ask};
}

template <class Stop, class Row>
bool RunRowsOfRange(const Stop& stop, int first, int end, int step, Row& row) {
  for (int y = first; y < end; y += step) {
    if (!stop.Before()) return false;
    row(y);
    if (!stop.After()) return false;
  }
  return true;
}

}  // namespace rows_detail

// row(y) for y = first, first + step, ... below end, on the calling thread, with the stop of the family;
// false when it stopped. For the row loop inside a chunk of ForEachRowRange.
template <class Stop, class Row>
bool ForEachRowOfRange(const Stop& stop, int first, int end, int step, Row&& row) {
  return rows_detail::RunRowsOfRange(rows_detail::MakeStop(stop), first, end, step, row);
}

template <class Sharing, class Row>
void ForEachRow(const Sharing& sharing, Row&& row) {
  auto chunk = [&](int first, int end) {
    for (int y = first; y < end; ++y) row(y);
    return true;
  };
  static_cast<void>(rows_detail::ShareSingleRows(sharing, chunk));
}

template <class Sharing, class Stop, class Row>
[[nodiscard]] Status ForEachRow(const Sharing& sharing, const Stop& stop, Row&& row) {
  const auto rowStop = rows_detail::MakeStop(stop);
  auto chunk = [&](int first, int end) { return rows_detail::RunRowsOfRange(rowStop, first, end, 1, row); };
  return rows_detail::ShareSingleRows(sharing, chunk) ? Status::kOk : Status::kCancelled;
}

template <class Sharing, class Row>
void ForEachRowVectorised(const Sharing& sharing, Row&& row) {
  auto chunk = [&](int first, int end) {
    Vectorised([&] {
      for (int y = first; y < end; ++y) row(y);
    });
    return true;
  };
  static_cast<void>(rows_detail::ShareSingleRows(sharing, chunk));
}

template <class Sharing, class Stop, class Row>
[[nodiscard]] Status ForEachRowVectorised(const Sharing& sharing, const Stop& stop, Row&& row) {
  const auto rowStop = rows_detail::MakeStop(stop);
  auto chunk = [&](int first, int end) {
    bool done = true;
    Vectorised([&] { done = rows_detail::RunRowsOfRange(rowStop, first, end, 1, row); });
    return done;
  };
  return rows_detail::ShareSingleRows(sharing, chunk) ? Status::kOk : Status::kCancelled;
}

template <class Sharing, class Chunk>
void ForEachRowRangeVectorised(const Sharing& sharing, Chunk&& chunk) {
  auto band = [&](int first, int end) {
    Vectorised([&] { chunk(first, end); });
    return true;
  };
  static_cast<void>(rows_detail::ShareRows(sharing, band));
}

template <class Sharing, class Chunk>
void ForEachRowRange(const Sharing& sharing, Chunk&& chunk) {
  auto band = [&](int first, int end) {
    chunk(first, end);
    return true;
  };
  static_cast<void>(rows_detail::ShareRows(sharing, band));
}

// chunk(scratch, first, end) once per run, compiled also for AVX2; each thread makes its scratch with
// make() once, before the first run it takes, and reuses it for every later run it takes. For strip passes
// whose scratch rows cost more to set up than a run. A thread takes its runs in increasing order of rows
// (in bands, within each band it takes), but not adjacent ones: rows kept in the scratch serve the next run
// only where it checks where it starts.
template <class Make, class Chunk>
void ForEachRunVectorised(const SharedRuns& sharing, Make&& make, Chunk&& chunk) {
  auto run = [&](auto& scratch, int first, int end) {
    Vectorised([&] { chunk(scratch, first, end); });
    return true;
  };
  static_cast<void>(rows_detail::ShareRunsWithScratch(sharing, make, run));
}

// The same, chunk(scratch, first, end) answering false when its run stopped; kCancelled when any did (the
// other threads go on taking runs, each answering for its own).
template <class Make, class Chunk>
[[nodiscard]] Status ForEachRunVectorisedUntil(const SharedRuns& sharing, Make&& make, Chunk&& chunk) {
  auto run = [&](auto& scratch, int first, int end) {
    bool goOn = true;
    Vectorised([&] { goOn = static_cast<bool>(chunk(scratch, first, end)); });
    return goOn;
  };
  return rows_detail::ShareRunsWithScratch(sharing, make, run) ? Status::kOk : Status::kCancelled;
}

// chunk(scratch, first, end) once per run, each thread making its scratch with make() once, before the first
// run it takes, and reusing it for every later run it takes; for passes whose chunk dispatches its own
// kernels. A thread takes its runs in increasing order of rows (in bands, within each band it takes).
template <class Make, class Chunk>
void ForEachRun(const SharedRuns& sharing, Make&& make, Chunk&& chunk) {
  auto run = [&](auto& scratch, int first, int end) {
    chunk(scratch, first, end);
    return true;
  };
  static_cast<void>(rows_detail::ShareRunsWithScratch(sharing, make, run));
}

// chunk(scratch, first, end) -> bool once per run, each thread making its scratch with make() once, before
// the first run it takes, and reusing it for every later run it takes; false leaves that thread's remaining
// runs to the others, and the answer is kCancelled when any run answered false. Without bands a thread
// takes its runs in increasing order of rows, so rings of rows that only ever move down the picture may be
// kept from one run to the next; in bands only within each band it takes, and a half taken from another
// band may lie above its last run.
template <class Make, class Chunk>
[[nodiscard]] Status ForEachRunUntil(const SharedRuns& sharing, Make&& make, Chunk&& chunk) {
  auto run = [&](auto& scratch, int first, int end) { return static_cast<bool>(chunk(scratch, first, end)); };
  return rows_detail::ShareRunsWithScratch(sharing, make, run) ? Status::kOk : Status::kCancelled;
}

// chunk(first, end) answers false when its band stopped; kCancelled when any did.
template <class Sharing, class Chunk>
[[nodiscard]] Status ForEachRowRangeUntil(const Sharing& sharing, Chunk&& chunk) {
  auto band = [&](int first, int end) { return static_cast<bool>(chunk(first, end)); };
  return rows_detail::ShareRows(sharing, band) ? Status::kOk : Status::kCancelled;
}

}  // namespace xel
