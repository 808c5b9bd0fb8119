// The driver's own passes on the scene: colour regions (35), window gains (36) and the gain map (37).
#include "harness.h"

namespace xel::bench {
namespace {

void circuit35(benchmark::State& state) { MeasureRow(state, "circuit35"); }
void circuit36(benchmark::State& state) { MeasureRow(state, "circuit36"); }
void circuit37(benchmark::State& state) { MeasureRow(state, "circuit37"); }

XEL_BENCHMARK(circuit35);
XEL_BENCHMARK(circuit36);
XEL_BENCHMARK(circuit37);

}  // namespace
}  // namespace xel::bench
