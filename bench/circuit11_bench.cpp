// Circuit 11's built-in development of the scene's noisy mosaic at both strengths 10 with the vector
// kernel forms, without and with the lateral colour-aberration correction, and after the Bayer pre-pass
// with its filter designed for the shot, in separable and in two-dimensional form; and with the noise
// reduction's group 1, whose chroma median is the 3 x 3 one (group 0's is 5 x 5).
#include "harness.h"
#include "reference_host.h"
#include "xel/properties.h"

namespace xel::bench {
namespace {

void circuit11(benchmark::State& state) { MeasureRow(state, "circuit11"); }
void circuit11_aberration(benchmark::State& state) { MeasureRow(state, "circuit11_aberration"); }
void circuit11_prepass(benchmark::State& state) { MeasureRow(state, "circuit11_prepass"); }
void circuit11_prepass_2d(benchmark::State& state) { MeasureRow(state, "circuit11_prepass_2d"); }
void NoiseReductionGroup1(benchmark::State& state, uint32_t threads) {
  MeasureRow(state, "circuit11", kWidth, kHeight, threads,
             [](reference::Settings& s) { s.Set<uint32_t>(XEL_PROP_NR_GROUP, 1); });
}
void circuit11_nr_group_1(benchmark::State& state) { NoiseReductionGroup1(state, kThreads); }
void circuit11_nr_group_1_1_thread(benchmark::State& state) { NoiseReductionGroup1(state, 1); }

XEL_BENCHMARK(circuit11);
XEL_BENCHMARK(circuit11_aberration);
XEL_BENCHMARK(circuit11_prepass);
XEL_BENCHMARK(circuit11_prepass_2d);
XEL_BENCHMARK(circuit11_nr_group_1);
BENCHMARK(circuit11_nr_group_1_1_thread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace xel::bench
