// The restoration of a RAW mosaic with a recovery filter, in place: the mosaic is brought to a common
// scale (black removed, white balanced, on a pedestal), its lateral colour aberration corrected, split
// into four quarter planes and deconvolved; the result is held near the planes before deconvolution
// where it rings beside clipped highlights, undershoots dark edges or shifts colours, and is written back
// on the camera's scale.
//
// In developer mode each stage can be switched off by the developer settings and intermediate mosaics
// are written to files.
#pragma once

#include <cstdint>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "core/status.h"
#include "core/stop.h"
#include "lens/aberration_curves.h"
#include "lens/lateral_stage.h"
#include "xel/lens.h"

namespace xel::lens {

struct LensDebugSettings;

// What the host's settings tell the restoration, read where the call comes in: the shifts of the optical
// centre and of the colours and the lens's valid area for the lateral correction, and the centre shift
// that scales the deconvolution's change.
struct RestorationHostSettings {
  bool present = false;  // none: the lateral correction takes no shift and the change is not scaled
  double opticalShiftX = 0, opticalShiftY = 0;  // pixels (y as the host gives it)
  SampleRect lensValidArea;
  bool preShift = false;
  double preShiftRed[2] = {}, preShiftBlue[2] = {};  // mm, y upward
  bool centreShiftOn = false;
  double centreShiftSize = 0;  // pixels
};

struct RestorationRequest {
  PlaneView<uint16_t> mosaic;               // G R / B G cells; changed in place
  SampleRect area;                          // the processed part of the mosaic
  int32_t frameWidth = 0, frameHeight = 0;  // the effective image area, over which the zones lie
  int32_t regionX = 0, regionY = 0;         // where the mosaic lies in the effective area
  bool wholeFrame = true;                   // the mosaic is the whole buffer
  int16_t black[4] = {};                    // R, G1, G2, B
  uint16_t gain[4] = {};                    // R, G1, G2, B; 1024 = 1.0, none 0
  int16_t whiteLevel = 0;
  uint32_t isoSpeed = 0, caLevel = 0;
  bool recoveryReadsOutside = false;  // whole frame: the recovery's margins take the samples beyond the area
  // With the speed, the pedestal the planes are restored around and whether samples below 0 stay.
  RestorationPedestalRule pedestalRule = RestorationPedestalRule::kFixed;
  LensTraits camera = CameraTraitsOfIndex(0).lens;
  uint32_t saturationLevel = 0;        // on a 4095 scale
  double ratioRed = 1, ratioBlue = 1;  // of the saturation thresholds
  double fNumber = 0;
  uint16_t pixelPitchNm = 0;
  const AberrationCurves* curves = nullptr;                  // the lateral correction's; none: no correction
  const XelLensColorAberrationRecord* lensRecord = nullptr;  // developer mode: reference curves from it
  RestorationHostSettings host;
  const XelRecoveryFilter* filter = nullptr;
  CancelWord cancel;
  bool developerMode = false;  // then the settings switch the stages (none: all off)
  const LensDebugSettings* developer = nullptr;
};

// kOk when every stage ran; kStageFailed when a stage failed (an unusable filter) or was cancelled, the
// mosaic then in an intermediate state. Throws std::bad_alloc.
Status RestoreMosaic(const RestorationRequest& request);

// Whether the restoration corrects the lateral colour aberration, and so reads the host's shifts: with
// curves, unless the developer settings switch the stage off.
bool CorrectsLateralAberration(const RestorationRequest& request);

// The pedestal the restoration works on: 4080 for the models from index 100 at ISO 204800 and above,
// which also keep negative samples when scaled back, else 2048.
int32_t RestorationPedestal(RestorationPedestalRule rule, uint32_t isoSpeed);

}  // namespace xel::lens
