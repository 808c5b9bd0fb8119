// Lateral colour aberration of a Bayer mosaic corrected in place, before restoration: red and blue sites
// take the values that lie radially displaced by the lens's aberration curves about the optical centre,
// interpolated as differences against an edge-directed full-resolution green.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "core/stop.h"
#include "lens/aberration_curves.h"

namespace xel::lens {

// {left, top, width, height}
struct SampleRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

struct LateralStageParams {
  SampleRect imageArea;                          // the effective area; its centre is the correction centre
  double opticalShiftX = 0, opticalShiftY = 0;   // of the optical centre, pixels (y as the host gives it)
  int32_t regionOffsetX = 0, regionOffsetY = 0;  // where the mosaic lies in the area's frame; may be negative
  uint16_t pixelPitchNm = 0;                     // not 0
  uint32_t caLevel = 0;                          // the edge threshold of the green interpolation
  bool tunedGreenThresholds = false;             // the threshold rises with the green level
  bool wholeFrame = true;
  SampleRect validArea;      // region mode: the sites to correct; whole frame: replaced, see below
  SampleRect hostValidArea;  // whole frame: used when its width and height are above 100
  bool preShift = false;
  double preShiftRed[2] = {}, preShiftBlue[2] = {};  // mm, y upward
};

// The sites the correction may change, within the mosaic: whole frame, the host's valid area when given,
// else the image area; otherwise the valid area as it is. The recovery uses the same area.
SampleRect LateralValidArea(const LateralStageParams& params, size_t width, size_t height);

// Corrects the red and blue sites inside the valid area (whole frame: the host's when given, else the
// image area; always clipped to the mosaic). The mosaic repeats green, red / blue, green. kCancelled when
// cancelled before the colours are written, and std::bad_alloc, leave the mosaic as it was.
Status CorrectLateralAberration(const LateralStageParams& params, const AberrationCurves& curves,
                                PlaneView<int16_t> mosaic, CancelWord cancel);

}  // namespace xel::lens
