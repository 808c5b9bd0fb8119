// Circuit 11's built-in development of the scene's noisy mosaic at both strengths 10 with the vector
// kernel forms, without and with the lateral colour-aberration correction.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit11(benchmark::State& state) { MeasureRow(state, "circuit11"); }
void circuit11_aberration(benchmark::State& state) { MeasureRow(state, "circuit11_aberration"); }

XEL_BENCHMARK(circuit11);
XEL_BENCHMARK(circuit11_aberration);

}  // namespace
}  // namespace xel::bench
