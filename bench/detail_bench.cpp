// The detail circuits on the whole scene: 44 with its default (adaptive) coring, 45 with its own band on.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit44(benchmark::State& state) { MeasureRow(state, "circuit44"); }
void circuit45(benchmark::State& state) { MeasureRow(state, "circuit45"); }

XEL_BENCHMARK(circuit44);
XEL_BENCHMARK(circuit45);

}  // namespace
}  // namespace xel::bench
