// The tone stage's request from a circuit call: decides from settings and camera model whether tone work
// is wanted, builds the stage's record (from the defaults and the host's curve blocks, or, without
// settings, for the display peak the host names), fetches the auxiliary image's planes for the guide and
// hands all of it to the guided tone stage (stages/tone.h).
#pragma once

#include <array>
#include <cstdint>

#include "circuit/circuit_call.h"
#include "core/camera_traits.h"
#include "core/plane.h"
#include "core/status.h"
#include "stages/tone.h"
#include "xel/xelcore.h"

namespace xel::circuit {

struct ToneCircuitRequest {
  XelHandle settings = nullptr;  // may be null: the display-peak road
  const CameraTraits* camera = &CameraTraitsOfIndex(0);
  PlaneView<uint16_t> output;       // the input's size; may be the input plane itself
  PlaneView<const uint16_t> input;  // a mosaic, or with no settings or a DV model the luminance
  stages::ToneRect frameA{};        // the input's valid area
  stages::ToneRect frameB{};        // the valid area in the host image's coordinates
  // The guide: about one eighth of the picture's size; the second one is the coarse level's source for a
  // few models.
  PlaneView<const uint16_t> guide;
  PlaneView<const uint16_t> secondGuide;
  uint32_t filterMode = 0;                   // for models that are not DV models: non-zero filters the guide levels
  bool rescaleWindow = false;                // the tone window scales by 256 / 0x2e0f40 instead of being placed
  std::array<PlaneView<uint16_t>, 6> extra;  // handed to the stage
  uint32_t pqCode = 0;                       // the display peak, read only without settings
  XelProgressFn progress = nullptr;
  void* progressContext = nullptr;
};

Status RunToneCircuitStage(const ToneCircuitRequest& request);

// The guide planes of an auxiliary image. With settings: a weighted sum of its planes 6, 7 and 8 (and, from
// a third image, a second such plane) by the model's reference gains over the white balance; without: its
// plane 6 times 4. Empty planes when the image lacks the planes, with the host's answer.
struct GuidePlanes {
  Plane<uint16_t> first, second;
};
// The index chooses the listed reference gains; the tone traits whether the white balance scales them.
Status GetAuxPlanes(XelHandle settings, XelHandle second, XelHandle third, CameraModelIndex index,
                    const ToneTraits& tone, GuidePlanes* out);
Status GetScaledAuxPlane(XelHandle image, GuidePlanes* out);

}  // namespace xel::circuit
