// The aberration measurement of a whole mosaic.
#include <vector>

#include "harness.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

void aberration_measure(benchmark::State& state) {
  scene::MosaicOptions options;  // green, red / blue, green, as the measurement reads it
  const std::vector<int16_t> signedMosaic = scene::MakeMosaic(Scene(), options);
  const std::vector<uint16_t> mosaic(signedMosaic.begin(), signedMosaic.end());
  const XelImageArea area{0, 0, int32_t(kWidth), int32_t(kHeight)};
  XelTamblinRequest request{};
  request.processMode = 1;
  request.pixelPitchNm = 4300;
  for (uint32_t& gain : request.gain) gain = 1024;
  Measure(state, [&] {
    void* record = nullptr;
    uint32_t size = 0;
    const uint32_t status = XelCSCreateAberrationLensData(mosaic.data(), {kWidth, kHeight}, &area, &request, nullptr,
                                                          nullptr, &record, &size);
    XelCSReleaseData(record);
    return status;
  });
}

XEL_BENCHMARK(aberration_measure);

}  // namespace
}  // namespace xel::bench
