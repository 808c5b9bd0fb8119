/*
 * Times library calls by hand and reports each beside the cost of a plain memory copy, with its
 * peak memory, page faults and processor time. A named row is looked up in the call table,
 * prepared, adjusted and given its worker count, then goes through the same measuring loop as a
 * bare callable. The worker count is shared by the whole process, so the row and pool paths set it
 * back to the benchmarks' own afterwards. Initialisation sets that count too and must come before
 * a row's own.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "call_table.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "core/thread_pool.h"
#include "reference_host.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The process's page faults and processor times so far: during a measured call only the library runs.
struct ProcessUsage {
  double faults = 0, userSeconds = 0, systemSeconds = 0;
};
// Processor times are summed over all threads, so they can exceed the elapsed time: eight threads
// busy for 100 ms give about 800 ms.
ProcessUsage ReadProcessUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return {double(usage.ru_minflt + usage.ru_majflt), seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A single-threaded copy of one 6000 x 4000 16-bit plane whose source is not in cache.
double CopySeconds() {
  static const double seconds = [] {
    const size_t bytes = size_t{kWidth} * kHeight * 2;
    // Filling the vectors touches their pages, so the timed copies do not pay for first-touch page
    // faults.
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0), evict(size_t{128} << 20, 2);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      // One write every 64 bytes reaches each cache line of the 128 MiB buffer and pushes the
      // planes out of smaller caches.
      for (size_t k = 0; k < evict.size(); k += 64) evict[k] = uint8_t(evict[k] + 1);
      const auto start = Clock::now();
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
      // The fastest of five counts, since interruptions can only lengthen a copy.
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  }();
  return seconds;
}

// The library and the reference host, once; the worker count starts at the benchmarks' own.
void InitialiseOnce() {
  static const bool ready = [] {
    XelCSInitialize(nullptr, nullptr, nullptr, nullptr);
    reference::ReferenceHost::Register();
    const uint32_t threads = kThreads;
    XelCSSetSystemPropertyData(0xF0523, 0, 4, &threads);
    return true;
  }();
  (void)ready;
}

}  // namespace

const scene::RgbScene& Scene() {
  static const scene::RgbScene scene = scene::MakeScene(kWidth, kHeight);
  return scene;
}

void Measure(benchmark::State& state, const std::function<uint32_t()>& run, uint64_t pixels,
             const std::function<void()>& between) {
  InitialiseOnce();
  const double copy = CopySeconds();
  double total = 0;
  size_t mostHeld = 0;
  ProcessUsage used;
  for (auto _ : state) {
    // Runs before the clock and the memory baseline, so results released here, such as the
    // previous iteration's output list, count in neither.
    if (between) between();
    ResetMostHeld();
    // The baseline is subtracted from the peak as unsigned numbers, so it must be read right after
    // the peak is reset, before anything is freed.
    const size_t before = ReadMemoryFigures().held;
    const ProcessUsage usageBefore = ReadProcessUsage();
    const auto start = Clock::now();
    const uint32_t status = run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ProcessUsage usageAfter = ReadProcessUsage();
    used.faults += usageAfter.faults - usageBefore.faults;
    used.userSeconds += usageAfter.userSeconds - usageBefore.userSeconds;
    used.systemSeconds += usageAfter.systemSeconds - usageBefore.systemSeconds;
    state.SetIterationTime(seconds);
    // A failed call ends the row without counters, as averages over a broken run would mean
    // nothing.
    if (status != 0) {
      state.SkipWithError(("status " + std::to_string(status)).c_str());
      return;
    }
    total += seconds;
    mostHeld = std::max(mostHeld, ReadMemoryFigures().mostHeld - before);
  }
  const double iterations = double(state.iterations());
  // The copy is always of the full 24 MP plane, also for smaller pictures. For example, 2.4 s over
  // 3 iterations with a 0.01 s copy gives 80.
  state.counters["copies"] = total / iterations / copy;
  // Uses the largest growth of any iteration, not the mean: 48,000,000 bytes over 24,000,000
  // pixels gives 2.
  state.counters["bytes_per_pixel"] = double(mostHeld) / double(pixels);
  state.counters["page_faults"] = used.faults / iterations;
  state.counters["user_ms"] = used.userSeconds * 1e3 / iterations;
  state.counters["system_ms"] = used.systemSeconds * 1e3 / iterations;
}

void MeasureOnPool(benchmark::State& state, int threads, const std::function<void()>& run) {
  SetWorkerThreadCount(uint32_t(threads));
  {
    const auto pool = CRVTThread::GetInstance();
    Measure(state, [&] {
      run();
      return 0u;
    });
  }
  SetWorkerThreadCount(uint32_t(kThreads));
}

void MeasureRow(benchmark::State& state, const char* row, uint32_t width, uint32_t height, int threads,
                const std::function<void(reference::Settings&)>& adjust) {
  const calls::Row* found = calls::FindRow(row);
  if (found == nullptr) {
    state.SkipWithError("no such row");
    return;
  }
  // Initialised before the row's own worker count is set, which the first measurement would otherwise undo.
  InitialiseOnce();
  const auto call = calls::Prepare(*found, width, height);
  // Applied after the row's own settings, so that the caller's values replace them.
  if (adjust) adjust(call->settings);
  calls::UseWorkerThreads(uint32_t(threads));
  Measure(
      state, [&] { return call->Run(); }, uint64_t{width} * height, call->between);
  // Also reached after a failed status, because Measure returns normally, so the next row starts
  // with the usual count.
  calls::UseWorkerThreads(kThreads);
}

namespace {

// How the parallel roads scale: each on one thread, and on a quarter of the picture (6 MP), beside its
// own row at 24 MP on eight threads.
const bool kScalingRows = [] {
  // Runs during static initialisation and registers two rows per name. Names are looked up only
  // when a row runs, so an unknown one shows up there as an error.
  for (const char* row : {"circuit11",         "circuit11_aberration",
                          "circuit11_prepass", "circuit11_prepass_2d",
                          "circuit34",         "circuit35",
                          "circuit36",         "circuit37",
                          "circuit38",         "circuit40",
                          "circuit41_analyse", "circuit41_render",
                          "circuit42",         "circuit44",
                          "circuit45",         "circuit46",
                          "circuit47",         "aberration_measure",
                          "lens_restore",      "render_rgb",
                          "render_ycc"}) {
    const std::string name(row);
    // The lambda keeps only the pointer, which stays valid because the names are string literals.
    benchmark::RegisterBenchmark((name + "_1_thread").c_str(),
                                 [row](benchmark::State& state) { MeasureRow(state, row, kWidth, kHeight, 1); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    // Halving both sides gives 3000 x 2000, a quarter of the pixels.
    benchmark::RegisterBenchmark((name + "_6_mp").c_str(),
                                 [row](benchmark::State& state) { MeasureRow(state, row, kWidth / 2, kHeight / 2); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  return true;
}();

}  // namespace

}  // namespace xel::bench
