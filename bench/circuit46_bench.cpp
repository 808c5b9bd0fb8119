// Circuit 46 on the scene's noisy mosaic: the hardware-model noise reduction of the whole picture at ISO
// 1600, handed to a plug-in D that does nothing.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit46(benchmark::State& state) { MeasureRow(state, "circuit46"); }

XEL_BENCHMARK(circuit46);

}  // namespace
}  // namespace xel::bench
