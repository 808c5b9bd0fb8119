// Circuit 47: relighting maps for two faces far apart on a 6000 x 4000 picture, so that the full-size
// pass covers most of the frame.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit47(benchmark::State& state) { MeasureRow(state, "circuit47"); }

XEL_BENCHMARK(circuit47);

}  // namespace
}  // namespace xel::bench
