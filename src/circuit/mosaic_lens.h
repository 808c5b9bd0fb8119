// The lens corrections around the hardware-model noise reduction, on its signed 16-bit work planes.
// Before it, the lateral colour aberration of the mosaic: the mosaic is demosaiced bilinearly and every
// red and blue site takes its colour from where the lens's curves say it was imaged, keeping the local
// green detail. After it, the light falloff: each sample is divided by the radial gain of the host's
// table, blended with itself by the falloff amount. Both look their curves up by image height, 4095
// samples to 21.635 mm from the optical centre, and step the circuit's reporter once per row.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/camera_model.h"
#include "core/progress.h"
#include "core/status.h"
#include "host/properties.h"
#include "host/settings.h"
#include "vqd/vqd.h"
#include "xel/lens.h"

namespace xel::circuit {

// Where the work planes lie on the sensor and the lens's centre there.
struct MosaicPlacement {
  double centreX, centreY;   // the host's optical centre, x counted from 1
  double shiftX, shiftY;     // the optical-centre shift, pixels, y upward
  int32_t originX, originY;  // sensor position of plane sample (0, 0)
  uint32_t pixelPitchNm;
};

using host::property::AberrationShiftRecord;

struct MosaicAberration {
  const XelLensColorAberrationRecord* lens;
  double strength;               // of the curves, 1.0 = as recorded
  double redLinear, blueLinear;  // mm per 21.635 mm of height, twice divided by 21.635
  AberrationShiftRecord shifts;
};

// Corrects the red and blue sites of the mosaic in place. A stop of the reporter leaves the rows not yet
// reached as they were; the reporter keeps the stop for the steps after this one.
void CorrectMosaicColorAberration(const MosaicAberration& aberration, const MosaicPlacement& placement,
                                  CXel4PartProgress* reporter, vqd::SignedPlane mosaic);

// What the falloff correction reads of the call besides the host's properties.
struct FalloffShot {
  CameraModelId modelId;
  double settingsVersion;
  host::property::Bytes<44> falloffSettings;
};

// The falloff correction of each plane in turn, when the host switches it on (XEL_PROP_FALLOFF_AMOUNT
// present and not 0): 0 when off or done; the host's answer when the gain table cannot be read; a stop of
// the reporter ends it with the reporter's status, and the planes not yet finished are half corrected.
Status CorrectLightFalloff(const host::Settings& host, const FalloffShot& shot, const MosaicPlacement& placement,
                           CXel4PartProgress* reporter, std::initializer_list<vqd::SignedPlane> planes);

// The falloff of one sample: the gain table in millionths by image height, the weight 1024 = all of the
// correction. A gain of 0 or less leaves the sample.
struct FalloffParams {
  double centreX, centreY;  // in sensor pixels
  int32_t originX, originY;
  int32_t weight;
  double pitchMm;
  const int32_t* gains;  // 14000 entries are read
};
void CorrectFalloffRow(const FalloffParams& params, size_t y, int16_t* row, size_t width);

}  // namespace xel::circuit
