// The benchmark units. Every benchmark goes through the exports on the synthetic scene at 6000 x 4000 with
// eight worker threads and reports these counters:
//   copies           its wall time over that of one single-threaded memcpy of a 6000 x 4000 16-bit plane
//                    that is not in cache, measured in the same run;
//   bytes_per_pixel  the most the library held at once (the host's planes not counted), per pixel;
//   page_faults, user_ms, system_ms   the process's page faults and processor time a call, all threads.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>

#include "synthetic_scene.h"

namespace xel::reference {
class Settings;
}

namespace xel::bench {

inline constexpr uint32_t kWidth = 6000;
inline constexpr uint32_t kHeight = 4000;
inline constexpr int kThreads = 8;

// The scene, made once.
const scene::RgbScene& Scene();

// Times `run` once per iteration (setup outside the timing) and sets both counters; run answers the
// export's status, and a non-zero status fails the benchmark. `between`, if given, runs before each timed
// run: the host's own work between calls (such as releasing the images the last call made for it), which
// a row on one thread, timed once, would otherwise never pay and a row timed three times would.
void Measure(benchmark::State& state, const std::function<uint32_t()>& run,
             uint64_t pixels = uint64_t{kWidth} * kHeight, const std::function<void()>& between = {});

// Measures `run` with the worker pool of `threads` held around the timed calls, as a circuit holds it for its
// call, for a benchmark of the library's own passes rather than of an export.
void MeasureOnPool(benchmark::State& state, int threads, const std::function<void()>& run);

// Measures the call table's row of that name, prepared once at the benchmark size (or the given one),
// its settings then changed by `adjust` if given, and run on the benchmark's threads (or the given count).
void MeasureRow(benchmark::State& state, const char* row, uint32_t width = kWidth, uint32_t height = kHeight,
                int threads = kThreads, const std::function<void(reference::Settings&)>& adjust = {});

}  // namespace xel::bench

// A benchmark row with the units above.
#define XEL_BENCHMARK(function) BENCHMARK(function)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
