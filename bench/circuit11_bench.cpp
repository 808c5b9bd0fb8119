// Circuit 11's built-in development of the scene's noisy mosaic at both strengths 10 with the vector
// kernel forms, without and with the lateral colour-aberration correction, and after the Bayer pre-pass
// with its filter designed for the shot, in separable and in two-dimensional form.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit11(benchmark::State& state) { MeasureRow(state, "circuit11"); }
void circuit11_aberration(benchmark::State& state) { MeasureRow(state, "circuit11_aberration"); }
void circuit11_prepass(benchmark::State& state) { MeasureRow(state, "circuit11_prepass"); }
void circuit11_prepass_2d(benchmark::State& state) { MeasureRow(state, "circuit11_prepass_2d"); }

XEL_BENCHMARK(circuit11);
XEL_BENCHMARK(circuit11_aberration);
XEL_BENCHMARK(circuit11_prepass);
XEL_BENCHMARK(circuit11_prepass_2d);

}  // namespace
}  // namespace xel::bench
