// Circuit 44: the multi-band detail plane of a region, written into the destination's main plane as 16-bit
// two's complement. Level-table coring when the host asks for it, the adaptive analysis otherwise.

#include "circuit/circuits.h"
#include "core/memory.h"
#include "core/thread_pool.h"
#include "detail/detail.h"
#include "host/properties.h"

namespace xel::circuit {

// Gathers host settings and plane views for one region, then hands them to the multi-band step,
// whose status is the result. Settings fill the section, while the request carries the planes, the
// optional level map and the chosen variant.
Status RunCircuit44(const CircuitCall& call, const CircuitSettings& circuitSettings) {
  if (call.region == nullptr) return Status::kInvalidArgument;
  const detail::HostRegion region{call.region[0], call.region[1], call.region[2], call.region[3]};
  const host::Settings settings(call.settings);
  namespace property = host::property;

  Buffer<int32_t> levelMap = AllocateBuffer<int32_t>(detail::kLevelMapEntries);
  // The size is in bytes, four per entry. A failed read does not end the call: it only leaves the
  // request's map pointer null.
  const bool haveLevelMap =
      IsOk(settings.ReadBytes(XEL_PROP_DETAIL_LEVEL_MAP, levelMap.get(), detail::kLevelMapEntries * 4));

  detail::MultiBandSection section = detail::ReadMultiBandSection(settings);

  // One condition is enough: detail mode 4 selects the level tables even with both other words
  // zero, while mode 3 would then leave the adaptive variant.
  const bool levelTables = settings.Get(property::kLevelTableCoring) != 0 || settings.Get(property::kDetailMode) == 4 ||
                           settings.Get(property::kFaceDetectionWord) != 0;
  // These four assignments must follow ReadMultiBandSection, whose result replaces the whole
  // section.
  section.radialXOffset = TruncateToInt32(circuitSettings.sensorPosition[0]);
  section.radialYOffset = TruncateToInt32(circuitSettings.sensorPosition[1]);
  section.radialXCentre = TruncateToInt32(circuitSettings.opticalCentre[0]);
  section.radialYCentre = TruncateToInt32(circuitSettings.opticalCentre[1]);

  detail::MultiBandRequest request{};
  DETAIL_TRY(detail::ChannelRegion(call.source, 3, region, &request.main));
  for (int c = 0; c < 3; ++c) DETAIL_TRY(detail::ChannelRegion(call.source, c, region, &request.colour[c]));
  // Without a second image, levelGain keeps its value from the empty initialisation above.
  if (call.second != nullptr) DETAIL_TRY(detail::ChannelRegion(call.second, 3, region, &request.levelGain));
  DETAIL_TRY(detail::ChannelRegion(call.destination, 3, region, &request.detail));
  // The request borrows this pointer, so levelMap must outlive the run below.
  request.levelMap = haveLevelMap ? levelMap.get() : nullptr;
  request.exposureValue = circuitSettings.exposureValue;
  request.variant = levelTables ? detail::MultiBandVariant::kLevelTables : detail::MultiBandVariant::kAdaptive;

  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  CountingProgress progress(call.progress, call.progressContext, 100);
  return detail::RunMultiBandDetail(section, request, progress);
}

}  // namespace xel::circuit
