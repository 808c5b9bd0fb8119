// The aberration measurement of a whole mosaic, and its restoration with a kept recovery filter.
#include <algorithm>
#include <vector>

#include "harness.h"
#include "lens_otf_data.h"
#include "lens_recipe.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

void aberration_measure(benchmark::State& state) {
  scene::MosaicOptions options;  // green, red / blue, green, as the measurement reads it
  const std::vector<int16_t> signedMosaic = scene::MakeMosaic(Scene(), options);
  // Each sample is converted by value, with no level added and no clamp, so a negative one would
  // wrap: -1 becomes 65535.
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
    // Each run gets its own record, so it is released inside the timed call: its cost counts, and
    // records do not pile up over the iterations. The status is held first and returned after.
    XelCSReleaseData(record);
    return status;
  });
}

XEL_BENCHMARK(aberration_measure);

// The recipe's lens (a Gaussian blur of 6.4 um at 50 mm, F4), amount 75, on black 2048; the filter is
// made once, by a small restoration, and kept.
void lens_restore(benchmark::State& state) {
  scene::MosaicOptions options;
  const std::vector<int16_t> signedMosaic = scene::MakeMosaic(Scene(), options);
  std::vector<uint16_t> mosaic(signedMosaic.size());
  // The sum is taken in int, so it cannot overflow 16 bits before the clamp: -3000 gives 0, 100
  // gives 2148 and 15000 gives 16383.
  std::transform(signedMosaic.begin(), signedMosaic.end(), mosaic.begin(),
                 [](int16_t v) { return static_cast<uint16_t>(std::clamp(v + 2048, 0, 16383)); });
  // Sized and zeroed here, so the first touch of its pages falls outside the timing.
  std::vector<uint16_t> output(mosaic.size());
  const std::vector<uint8_t> lensData = scene::MakeGaussianLensOtfData({});
  const XelTamblinRequest request = scene::RecipeRestorationRequest(lensData);
  const XelAberrationMeasurement measurement{};
  // Only borrows the bytes of the local above, which must outlive every call below.
  const auto* record = reinterpret_cast<const uint8_t*>(&measurement);

  XelRecoveryFilter* filter = nullptr;
  {
    const XelImageArea small{0, 0, 512, 512};
    std::vector<uint16_t> first(512 * 512, 4000), firstOut(first.size());
    // With no filter to pass on, the benchmark is marked as skipped and left before any timing.
    if (XelCSApplyTamblin(first.data(), {512, 512}, &small, nullptr, firstOut.data(), &request, 75, 0, 0, record,
                          sizeof measurement, nullptr, nullptr, &filter, nullptr, 0, nullptr, nullptr) != 0) {
      state.SkipWithError("no filter");
      return;
    }
  }
  const XelImageArea area{0, 0, int32_t(kWidth), int32_t(kHeight)};
  Measure(state, [&] {
    XelRecoveryFilter* made = nullptr;
    // Takes the kept filter along with the same request, amount and record as the small call; only
    // the images and their area differ.
    return XelCSApplyTamblin(mosaic.data(), {kWidth, kHeight}, &area, nullptr, output.data(), &request, 75, 0, 0,
                             record, sizeof measurement, nullptr, filter, &made, nullptr, 0, nullptr, nullptr);
  });
  // Released only after the last timed call, since every iteration uses the same filter.
  XelCSTMB_ReleaseRecoveryFilter(&filter);
}

XEL_BENCHMARK(lens_restore);

}  // namespace
}  // namespace xel::bench
