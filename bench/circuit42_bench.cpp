// Circuit 42 on the scene's noisy mosaic: the half-size preview, its colour-aberration correction and
// the multi-scale noise reduction at both strengths 10.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit42(benchmark::State& state) { MeasureRow(state, "circuit42"); }

XEL_BENCHMARK(circuit42);

}  // namespace
}  // namespace xel::bench
