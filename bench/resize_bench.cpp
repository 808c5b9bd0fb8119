// Resizing three 16-bit channels through the automatic mode.
#include <vector>

#include "harness.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

// Sample c of pixel i lands at 3 * i + c, in the order red, green, blue.
std::vector<uint16_t> Interleaved() {
  const auto& s = Scene();
  std::vector<uint16_t> pixels(size_t{kWidth} * kHeight * 3);
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    pixels[3 * i] = s.red[i];
    pixels[3 * i + 1] = s.green[i];
    pixels[3 * i + 2] = s.blue[i];
  }
  return pixels;
}

void Resize(benchmark::State& state, uint32_t width, uint32_t height) {
  // Built on the first call and shared by both benchmarks, so the packing stays outside the
  // measured lambda.
  static const std::vector<uint16_t> source = Interleaved();
  std::vector<uint16_t> destination(size_t{width} * height * 3);
  Measure(state, [&] {
    // Strides are in bytes: three 2-byte samples make 6 per pixel, with no row padding.
    return XelCSResize(0, 3, 16, source.data(), {kWidth, kHeight}, kWidth * 6, destination.data(), {width, height},
                       width * 6);
  });
}

void resize_down(benchmark::State& state) { Resize(state, kWidth / 4, kHeight / 4); }
// Multiplying before dividing matters, since 3 / 2 alone is 1 in integers.
void resize_up(benchmark::State& state) { Resize(state, kWidth * 3 / 2, kHeight * 3 / 2); }

XEL_BENCHMARK(resize_down);
XEL_BENCHMARK(resize_up);

}  // namespace
}  // namespace xel::bench
