/*
 * Gathers the inputs of the gain passes from the host and reshapes them into the stages' own
 * types. The falloff and channel records are assigned only after the last host call has succeeded,
 * so a failure leaves the caller's record as it was. The falloff's state starts as the host's
 * presence answer, passes through the camera-model rule, and then decides whether the gain table
 * is read.
 */
#include "circuit/falloff_settings.h"

#include <cstring>
#include <utility>

#include "host/callbacks.h"
#include "host/host_image_record.h"

namespace xel::circuit {

Status QueryPresence(XelHandle handle, uint32_t id, uint32_t* state) {
  *state = 0;
  const auto query = host::Callbacks().queryProperty;
  if (query == nullptr) return Status::kOk;
  return HostStatus(query(handle, id, state));
}

Status ReadLensFalloff(const host::Settings& host, CameraModelId modelId,
                       const host::property::Bytes<44>& falloffSettings, double settingsVersion,
                       stages::LensFalloff* out) {
  namespace p = host::property;
  uint32_t state = 0;
  if (const Status s = QueryPresence(host.handle(), p::kFalloffAmount.id, &state); !IsOk(s)) return s;
  const auto amount = host.Read(p::kFalloffAmount);
  if (!amount.ok()) return amount.status;
  auto divisor = host.Read(p::kFalloffDivisor);
  if (!divisor.ok()) return divisor.status;
  uint32_t falloffWords[11];
  std::memcpy(falloffWords, falloffSettings.data(), sizeof(falloffWords));
  // The state and divisor go in by pointer, so both are read before this call and used only after
  // it.
  EnableSliderWithFloor(modelId, falloffWords, &state, &divisor.value, settingsVersion);
  // The pitch is in nanometres: 4000 becomes 0.004 mm in the record.
  const auto pitch = host.Read(p::kPixelPitchOrZero);
  if (!pitch.ok()) return pitch.status;
  Buffer<int32_t> table = AllocateBuffer<int32_t>(p::kFalloffTableBytes / sizeof(int32_t));
  // The table is handed over even when the state is not 1, and then holds these zeros.
  std::memset(table.get(), 0, p::kFalloffTableBytes);
  if (state == 1)
    if (const Status s = host.ReadBytes(p::kFalloffTableId, table.get(), p::kFalloffTableBytes); !IsOk(s)) return s;
  *out = {state == 1, amount.value, divisor.value, pitch.value / 1000.0 / 1000.0, std::move(table)};
  return Status::kOk;
}

Status GetPassChannels(XelHandle image, unsigned channelMask, stages::PassChannels* out) {
  host::HostChannels channels;
  if (const Status s = host::GetHostChannels(image, channelMask, &channels); !IsOk(s)) return s;
  for (int c = 0; c < 4; ++c) out->channel[c] = channels.channel[c];
  return Status::kOk;
}

stages::PassToneCurve ToPassToneCurve(const host::property::ToneCurveBlock& block) {
  return {block.enable != 0, block.knots, block.offsets};
}

}  // namespace xel::circuit
