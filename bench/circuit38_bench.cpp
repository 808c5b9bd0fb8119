// Circuits 38 and 39 on the scene's R, G and B planes: the multi-scale noise reduction at both strengths
// 10, in its two modes, and circuit 38 after the Bayer pre-pass on copies of the planes. Every iteration
// works on the previous one's result: the same work on a smoother picture.
#include "harness.h"

namespace xel::bench {
namespace {

void circuit38(benchmark::State& state) { MeasureRow(state, "circuit38"); }
void circuit38_prepass(benchmark::State& state) { MeasureRow(state, "circuit38_prepass"); }
void circuit39(benchmark::State& state) { MeasureRow(state, "circuit39"); }

XEL_BENCHMARK(circuit38);
XEL_BENCHMARK(circuit38_prepass);
XEL_BENCHMARK(circuit39);

}  // namespace
}  // namespace xel::bench
