// The window-gain pass of circuit 36: the three colour channels of an image are multiplied by gains of at
// most 255/256 that are weighted per pixel by the brightness of the source's luminance and by up to
// three spatial windows, and the luminance is recomputed from the result.
#pragma once

#include <array>
#include <cstdint>

#include "core/camera_traits.h"
#include "core/status.h"
#include "stages/pass_geometry.h"
#include "xel/xelcore.h"

namespace xel::stages {

// The host's record: 42 unsigned 16-bit words.
struct WindowGainRecord {
  struct Window {
    uint16_t enable, xShift, yShift, centreX, centreY, xAddend, yAddend, offset;
    int16_t slope;
    uint16_t base;
  };
  uint16_t reserved0;
  uint16_t gainFactor1;
  uint16_t boxCentreX, boxCentreY;  // in the reference frame
  uint16_t boxWidth, boxHeight;
  uint16_t channelFactor[3];
  uint16_t gainFactor2;
  uint16_t baseLevel;
  uint16_t gainFactor3;
  Window windows[3];  // A, B, C
};
static_assert(sizeof(WindowGainRecord) == 84 && offsetof(WindowGainRecord, baseLevel) == 20 &&
              offsetof(WindowGainRecord, windows) == 24);

struct WindowModelConstants {
  uint16_t frameWidth, frameHeight;  // the reference frame
  uint16_t slopeNumerator;
  uint16_t falloffLevelMultiplier;  // used as value >> 10
  uint16_t levelMultiplier;         // 1/1024
  uint16_t levelOffset;
  uint16_t upperKnot, lowerKnot;
  uint16_t channel1GainFactor;
};

// False for a camera the pass does not serve.
bool GetWindowModelConstants(const WindowGainTraits& camera, uint32_t isoSpeed, WindowModelConstants* out);

struct WindowToneCurve {
  uint16_t enable;   // 1
  uint16_t squared;  // 1
  uint16_t lower;
  int16_t slope;
  uint16_t shift;   // the tone shift is shift + 2
  uint16_t offset;  // 255
  uint16_t level;
  uint16_t upper;
};

WindowToneCurve ComputeWindowToneCurve(uint16_t baseLevel, double ev, const LensFalloff& falloff,
                                       const std::array<double, 2>& centre, const PassToneCurve& tone,
                                       const WindowGainRecord& record, const WindowModelConstants& constants);

int32_t InterpolateQ12(int32_t valueLow, int32_t valueHigh, int32_t distanceHigh, int32_t distanceLow);

// Per-channel gains in 1/256 from the record, the curve and the white-balance words.
std::array<uint16_t, 3> ComputeWindowGains(const WindowGainRecord& record, const WindowModelConstants& constants,
                                           const WindowToneCurve& curve, const std::array<uint32_t, 4>& whiteBalance);

struct WindowGainPass {
  PassChannels colour;     // channels 0..2 of the second image
  PassChannels luminance;  // channel 3 of the source
  PassChannels output;     // channels 0..3 of the destination
  PassRectangle rect;
  std::array<double, 2> origin;
  double factor;
  double geometryScale;
  const WindowGainRecord* record;
  WindowToneCurve curve;
  std::array<uint16_t, 3> gains;
  XelProgressFn progress;
  void* progressContext;
};

// Row by row on the calling thread; after each row the host hears the progress and may cancel (5).
// Returns the last progress answer.
Status RunWindowGainPass(const WindowGainPass& pass);

}  // namespace xel::stages
