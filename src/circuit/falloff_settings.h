// What the window-gain and colour-region circuits read for their passes besides their own records: the
// channels of the host's images, the lens falloff and the tone curve the passes' levels follow, and
// whether the host holds a property.
#pragma once

#include <cstdint>

#include "core/camera_model.h"
#include "core/status.h"
#include "host/properties.h"
#include "host/settings.h"
#include "stages/gain_passes.h"
#include "xel/xelcore.h"

namespace xel::circuit {

// QueryProperty's answer and state; state 0 when the host has no such callback.
Status QueryPresence(XelHandle handle, uint32_t id, uint32_t* state);

// Reads it for the camera of the region model id; a failed read answers the host's status.
Status ReadLensFalloff(const host::Settings& host, CameraModelId modelId,
                       const host::property::Bytes<44>& falloffSettings, double settingsVersion,
                       stages::LensFalloff* out);

// The channels asked for (bit c for channel c) of a host image, checked as host::GetHostChannels checks
// them; 96 otherwise.
Status GetPassChannels(XelHandle image, unsigned channelMask, stages::PassChannels* out);

// What the passes read of a tone curve block.
stages::PassToneCurve ToPassToneCurve(const host::property::ToneCurveBlock& block);

}  // namespace xel::circuit
