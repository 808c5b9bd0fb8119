// The design of a recovery filter from lens data: the recipe's lens (a Gaussian blur of one pixel pitch),
// the ten radial kernels and the 48 zones of the quadrant grid, as a restoration without a kept filter
// designs them. The design has no export of its own, so this row calls the engine directly.
#include <vector>

#include "harness.h"
#include "lens/recovery_design.h"
#include "lens/recovery_filter.h"
#include "lens_otf_data.h"

namespace xel::bench {
namespace {

void lens_design(benchmark::State& state) {
  const std::vector<uint8_t> bytes = scene::MakeGaussianLensOtfData({});
  lens::RecoveryDesignSettings host;
  host.lensParameterTable.assign(lens::kLensParameterTableBytes, 0);
  const lens::DesignOverrides overrides;
  lens::RecoveryDesignRequest request;
  request.condition.focalLength = 50;
  request.condition.subjectDistance = 1000;
  request.condition.fNumber = 4;
  request.condition.samplingDensity = 1e6 / 6400;
  request.gain = 6.0;
  request.host = &host;
  request.tables = &lens::ShippedLensDesignTables();
  request.overrides = &overrides;
  Measure(state, [&] {
    lens::LensOtfData otf;
    lens::RecoveryLensData lensData;
    Status status = lens::LoadLensOtfData(bytes, 0, 0, *request.tables, otf);
    lens::ZoneKernelSet radial, zones;
    if (IsOk(status)) status = lens::DesignRadialRecoveryFilter(request, otf, lensData, radial, nullptr);
    if (IsOk(status)) status = lens::DesignZoneRecoveryFilter(request, otf, lensData, zones, nullptr);
    if (!IsOk(status)) return StatusCode(status);
    lens::RecoveryFilterPtr filter(lens::NewRecoveryFilter());
    lens::FillRecoveryFilterFromKernels(zones, *filter);
    return 0u;
  });
}

XEL_BENCHMARK(lens_design);

}  // namespace
}  // namespace xel::bench
