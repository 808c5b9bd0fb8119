// Circuit 45: a luminance and two signed colour differences in, the luminance enhanced by the detail plane
// of the second image and a band of its own, three planes out.
#include <cstring>

#include "circuit/circuits.h"
#include "core/memory.h"
#include "core/thread_pool.h"
#include "detail/detail.h"
#include "host/properties.h"

namespace xel::circuit {
namespace {

constexpr uint32_t kYccMatrixRecordBytes = 1984;
constexpr size_t kYccMatrixOffset = 304;

}  // namespace

Status RunCircuit45(const CircuitCall& call, const CircuitSettings&) {
  if (call.region == nullptr) return Status::kInvalidArgument;
  const detail::HostRegion region{call.region[0], call.region[1], call.region[2], call.region[3]};
  const host::Settings settings(call.settings);
  namespace property = host::property;

  const detail::SingleBandSection section = detail::ReadSingleBandSection(settings);

  const bool detailOff = settings.Get(property::kDetailOff) != 0;
  const bool matrixChosen = settings.Get(property::kSourceVariant) != 0;
  const bool detailOnPresent = settings.Has(property::kDetailOn.id);
  const bool detailOn = settings.Get(property::kDetailOn) == 1;
  const bool raisedLuma = settings.Get(property::kRaisedLuma) != 0 && settings.Get(property::kRaisedLuma2) != 0;

  detail::SingleBandRequest request{};
  detail::YccPlanes ycc;
  DETAIL_TRY(detail::ChannelRegion(call.source, 0, region, &request.luma));
  DETAIL_TRY(detail::ChannelRegion(call.source, 1, region, &ycc.cb));
  DETAIL_TRY(detail::ChannelRegion(call.source, 2, region, &ycc.cr));
  if (call.second != nullptr)  // without one the detail is zero
    DETAIL_TRY(detail::ChannelRegion(call.second, 3, region, &request.detail));
  if (call.third != nullptr) DETAIL_TRY(detail::AddedDetailPlane(call.third, region, &request.added));
  for (int c = 0; c < 3; ++c) DETAIL_TRY(detail::ChannelRegion(call.destination, c, region, &ycc.out[c]));
  request.detailPathOn = detailOnPresent && detailOn && !detailOff;

  // The matrix is read once the enhancement's steps are reported, as the conversion is about to run.
  const auto chooseConversion = [&](detail::YccConversion& conversion) {
    conversion = {detail::YccConversion::kPlain, {}};
    if (raisedLuma) {
      conversion.kind = detail::YccConversion::kRaisedLuma;
    } else if (matrixChosen) {
      Buffer<uint8_t> record = AllocateBuffer<uint8_t>(kYccMatrixRecordBytes);
      std::memset(record.get(), 0, kYccMatrixRecordBytes);
      DETAIL_TRY(settings.ReadBytes(XEL_PROP_YCC_MATRIX, record.get(), kYccMatrixRecordBytes));
      conversion.kind = detail::YccConversion::kMatrix;
      std::memcpy(conversion.matrix.data(), record.get() + kYccMatrixOffset, sizeof(conversion.matrix));
    }
    return Status::kOk;
  };

  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  CountingProgress progress(call.progress, call.progressContext, 30);
  return detail::EnhanceAndConvert(section, request, ycc, chooseConversion, progress);
}

}  // namespace xel::circuit
