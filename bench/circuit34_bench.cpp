// Circuit 34: the colour-fringe filter over the four 16-bit planes of a 6000 x 4000 picture.
#include <algorithm>
#include <memory>

#include "harness.h"
#include "reference_host.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

// Green fills two of the four planes, 7 and 9, as a mosaic has two green samples for each red and
// blue.
void circuit34(benchmark::State& state) {
  const auto& s = Scene();
  // The pictures are static, so a repeated run of this row reuses their memory and only refills
  // the source. That filling happens before Measure and stays out of the timing.
  static auto source = reference::Image::Make16(kWidth, kHeight);
  static auto destination = reference::Image::Make16(kWidth, kHeight);
  static reference::Settings settings;
  for (uint32_t y = 0; y < kHeight; ++y) {
    const size_t row = size_t{y} * kWidth;
    std::copy_n(&s.red[row], kWidth, source->Row<uint16_t>(6, y));
    std::copy_n(&s.green[row], kWidth, source->Row<uint16_t>(7, y));
    std::copy_n(&s.blue[row], kWidth, source->Row<uint16_t>(8, y));
    std::copy_n(&s.green[row], kWidth, source->Row<uint16_t>(9, y));
  }
  // Stays zero, so the circuit never sees a request to stop.
  uint32_t cancel = 0;
  Measure(state, [&] {
    return XelCSProcessImageProcessingCircuit(34, settings.handle(), source->handle(), nullptr, nullptr,
                                              destination->handle(), nullptr, nullptr, nullptr, nullptr, &cancel);
  });
}

XEL_BENCHMARK(circuit34);

}  // namespace
}  // namespace xel::bench
