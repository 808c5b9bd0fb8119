// Design (or file), then reshaping: the taps of the centre's colour, zero borders trimmed, unit sums, and
// the quadrant mirrored into the whole frame.
#include "lens/filter_creation.h"

#include <cmath>
#include <optional>

#include "core/system_properties.h"
#include "lens/rec_files.h"
#include "lens/recovery_filter.h"

namespace xel::lens {
namespace {

// The cameras whose pedestal rises at the highest speeds are restored more gently there.
double GainLimit(RestorationPedestalRule rule, uint32_t isoSpeed) {
  // The limit matters only for amounts above 50: amount 75 gives a gain of 3.5 under the limit 5
  // and of 6 under 10.
  return rule == RestorationPedestalRule::kRaisedAtHighIso && isoSpeed >= 204800 ? 5.0 : 10.0;
}

// The request holds pointers to the other two members, so a copied context would still point into
// the one it came from.
struct DesignContext {
  RecoveryDesignSettings host;
  DesignOverrides overrides;
  RecoveryDesignRequest request;
};

// Leaves the request's host and overrides pointers for the caller to set once the context rests in
// its own variable; pointers taken here could refer to a local that is gone after the return.
DesignContext MakeDesignContext(const FilterCreationInput& input) {
  DesignContext c;
  c.host = ReadRecoveryDesignSettings(input.settings);
  c.overrides = ReadDesignOverrides();
  c.request.condition = input.condition;
  c.request.gain = AmountToGain(static_cast<int16_t>(input.amount), GainLimit(input.pedestalRule, input.isoSpeed));
  c.request.focusReference = input.focusReference;
  c.request.tables = &ShippedLensDesignTables();
  return c;
}

// The ten radial strengths and the lens data's maximum image height; zeros when the radial design fails.
void RadialStrengths(const FilterCreationInput& input, DesignContext& c, XelRecoveryFilter& filter) {
  ZoneKernelSet radial;
  uint32_t limitsMet = 0;
  const Status designed = DesignRadialRecoveryFilter(c.request, *input.otf, *input.lensData, radial, &limitsMet);
  // Taken before the status is looked at, so the height is handed on even when the radial design
  // fails.
  filter.maxImageHeight = radial.maxImageHeightMm;
  for (int k = 0; k < 10; ++k) filter.radialStrength[k] = 0;
  // The loop below reads kernels 0 to 9, so a grid of fewer than ten leaves all strengths at 0.
  if (!IsOk(designed) || radial.columns * radial.rows < 10) return;
  for (int k = 0; k < 10; ++k) {
    const double* green = radial.kernel(k, 1);
    double sum = 0;
    for (int t = 0; t < radial.width * radial.height; ++t) sum += green[t] * green[t];
    // The root of the summed squares of the green taps: taps of 0.6 and 0.8 give 1.
    filter.radialStrength[k] = std::sqrt(sum);
  }
}

Status Reshape(XelRecoveryFilter& filter, bool wholeGrid) {
  if (wholeGrid &&
      !((filter.zoneColumns == 8 || filter.zoneColumns == 15) && (filter.zoneRows == 6 || filter.zoneRows == 11)))
    return Status::kStageFailed;
  // Mirroring comes last, so the steps before it handle only the quadrant's kernels and the copies
  // inherit their unit sums. A failed normalisation leaves the filter already decimated and
  // trimmed.
  DecimateKernels(filter);
  TrimKernels(filter, 0.0);
  if (!NormaliseKernels(filter)) return Status::kStageFailed;
  if (wholeGrid && filter.zoneColumns == 8) ExpandQuadrantGrid(filter);
  return Status::kOk;
}

}  // namespace

double AmountToGain(int16_t amount, double maxGain) {
  if (amount == 50) return 2.0;
  if (amount > 50) return (amount - 50) * (maxGain - 2.0) / 50 + 2.0;
  return (amount - 1) / 49.0 + 1.0;
}

// The call at the end picks the overload taking a request, so this does not recurse. Both
// input.otf and input.lensData must be non-null.
Status PrepareRecoveryLensData(const FilterCreationInput& input) {
  DesignContext c = MakeDesignContext(input);
  c.request.host = &c.host;
  c.request.overrides = &c.overrides;
  return PrepareRecoveryLensData(c.request, *input.otf, *input.lensData);
}

Status CreateRecoveryFilter(const FilterCreationInput& input, CreateFilterMode mode, XelRecoveryFilter& filter) {
  if (mode == CreateFilterMode::kDesign) {
    DesignContext c = MakeDesignContext(input);
    c.request.host = &c.host;
    c.request.overrides = &c.overrides;
    // A scratch filter holds the radial results until the zone kernels have filled the real one; a
    // failed radial design does not stop the zone design.
    XelRecoveryFilter radial{};
    RadialStrengths(input, c, radial);
    ZoneKernelSet zones;
    uint32_t limitsMet = 0;
    const Status designed = DesignZoneRecoveryFilter(c.request, *input.otf, *input.lensData, zones, &limitsMet);
    if (!IsOk(designed)) return Status::kStageFailed;
    FillRecoveryFilterFromKernels(zones, filter);
    std::copy(std::begin(radial.radialStrength), std::end(radial.radialStrength), filter.radialStrength);
    filter.maxImageHeight = radial.maxImageHeight;
    return Reshape(filter, true);
  }
  if (mode != CreateFilterMode::kFile && mode != CreateFilterMode::kFileAsItIs) return Status::kStageFailed;
  // Filter files exist in developer mode only; elsewhere the empty filter fails the grid check.
  if (GetLibraryModeWord() != 0) {
    RecShootingInfo info = BuildRecShootingInfo(input.condition.lensId, input.fNumber, input.condition.focalLength,
                                                input.subjectDistance, input.developer);
    info.imageFileName = input.imageFileName;
    if (!LoadRecFilter(DefaultRecFolder(input.developer), info, filter)) return Status::kStageFailed;
    if (mode == CreateFilterMode::kFileAsItIs) {
      // Without the whole grid, both the grid size check and the mirroring are skipped.
      const Status reshaped = Reshape(filter, false);
      filter.mode = 2;
      return reshaped;
    }
  }
  return Reshape(filter, true);
}

}  // namespace xel::lens
