// What the recovery filter designs read from the host and, in developer mode, from the developer's
// settings: read once per design, so the design itself sees only plain values.
#include "core/camera_model.h"
#include "core/camera_traits.h"
#include "core/system_properties.h"
#include "host/callbacks.h"
#include "host/optical_center_shift.h"
#include "host/properties.h"
#include "host/settings.h"
#include "lens/debug_settings.h"
#include "lens/lens_text_files.h"
#include "lens/recovery_design.h"
#include "xel/properties.h"

namespace xel::lens {

// Collects the host properties of one design into plain values, and separately the developer's
// changes to it. Without a handle the first function still returns a usable result, with defaults,
// the unknown camera's row and a zeroed table. The second leaves its defaults alone while the
// library mode word is 0. Both return by value, and the design request later points at the
// results, so the caller must keep them alive while the design runs.
RecoveryDesignSettings ReadRecoveryDesignSettings(XelHandle handle) {
  namespace property = host::property;
  RecoveryDesignSettings out;
  // Sized before the early return, because the read at the end takes both its buffer and its
  // length from this vector.
  out.lensParameterTable.assign(kLensParameterTableBytes, 0);
  out.camera = CameraTraitsOfIndex(out.cameraModelIndex).lens;  // without a host: the unknown camera's row
  if (handle == nullptr) return out;
  const host::Settings settings(handle);
  out.cameraModelIndex = GetCameraModelIndex(settings.Get(property::kCameraModelId));
  // Looked up again because the index has just changed; the row set above belongs to the default
  // index.
  out.camera = CameraTraitsOfIndex(out.cameraModelIndex).lens;
  out.pixelPitchNm = settings.Get(property::kPixelPitchOrZero);
  const host::property::SensorOlpf olpf = settings.Get(property::kSensorOlpf);
  out.olpfMode = olpf.mode;
  out.olpfD1 = olpf.d1;
  out.olpfD2 = olpf.d2;
  out.lensAperture = settings.Get(property::kLensAperture);
  out.aperturePercent = settings.Get(property::kApertureWord);
  out.wideFrame = settings.Get(property::kFrameAspect) == 8;
  out.narrowHalfDiagonal = settings.Get(property::kLineOffsetFlag) == 1;
  out.centreShiftOn = settings.Get(property::kCentreShiftOn) != 0;
  if (out.centreShiftOn) {
    // The host answers the five words of its optical-centre record before the shift is asked for; the
    // designs take only the shift.
    for (const uint32_t id : {XEL_PROP_CENTRE_WORD_1, XEL_PROP_CENTRE_SHIFT_SIZE, XEL_PROP_CENTRE_WORD_3,
                              XEL_PROP_CENTRE_WORD_4, XEL_PROP_CENTRE_WORD_5}) {
      uint16_t word = 0;
      (void)settings.ReadBytes(id, &word, sizeof word);
    }
    const host::ImageHandlerTable& callbacks = host::Callbacks();
    host::GetOpticalCenterShift(handle, callbacks.getProperty, callbacks.setProperty, callbacks.queryProperty,
                                &out.centreShiftX, &out.centreShiftY, 0);
  }
  out.centreRecordPresent = settings.Has(property::kCentreRecord.id);
  // A record whose cancelled property is 1 still counts as present, but its offsets keep their
  // defaults.
  if (out.centreRecordPresent && settings.Get(property::kCentreRecordCancelled) != 1) {
    const property::OpticalCentreRecord record = settings.Get(property::kCentreRecord);
    out.centreRecordX = record.zoneOffsetX;
    out.centreRecordY = record.zoneOffsetY;
  }
  (void)settings.ReadBytes(property::kLensParameterTableId, out.lensParameterTable.data(),
                           static_cast<uint32_t>(out.lensParameterTable.size()));
  return out;
}

DesignOverrides ReadDesignOverrides() {
  DesignOverrides overrides;
  if (GetLibraryModeWord() == 0) return overrides;
  const std::optional<LensDebugSettings> settings = ReadLensDebugConfig();
  // The search runs even when no debug configuration was read; it then gets a null pointer.
  overrides.textFiles = FindLensTextFiles(settings ? &*settings : nullptr);
  if (!settings) return overrides;
  overrides.skipSensorResponses = settings->offOlpfPixCorrect;
  // Matched by position, so the order here must follow the order of the parameters' fields.
  overrides.parameters = {settings->gwMax,  settings->gwMin, settings->lowMtf1,       settings->lowFreqThreshold,
                          settings->aRatio, settings->lowN,  settings->gainThreshold, settings->ampShift};
  return overrides;
}

}  // namespace xel::lens
