// The noise reducer's hot kernels alone, on planes of the full-size level of the benchmark picture (a
// quarter of its samples each): the chroma median with either window.
#include <random>

#include "harness.h"
#include "rawnr/stages.h"

namespace xel::bench {
namespace {

constexpr size_t kLevelWidth = kWidth / 2, kLevelHeight = kHeight / 2;

// A colour difference with noise about a slow ramp, the median's usual input.
rawnr::Plane16 NoisyDifference() {
  rawnr::Plane16 plane = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 120.0);
  for (size_t y = 0; y < kLevelHeight; ++y)
    for (size_t x = 0; x < kLevelWidth; ++x)
      plane.row(y)[x] = static_cast<int16_t>(static_cast<double>(x + y) / 8.0 - 300.0 + noise(random));
  return plane;
}

void Median(benchmark::State& state, bool threeByThree) {
  const rawnr::Plane16 source = NoisyDifference();
  rawnr::Plane16 result = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  Measure(state, [&] { return rawnr::MedianFilterPlane(source, result, threeByThree, CancelWord()) ? 0u : 1u; });
}
void rawnr_median_5x5(benchmark::State& state) { Median(state, false); }
void rawnr_median_3x3(benchmark::State& state) { Median(state, true); }

XEL_BENCHMARK(rawnr_median_5x5);
XEL_BENCHMARK(rawnr_median_3x3);

}  // namespace
}  // namespace xel::bench
