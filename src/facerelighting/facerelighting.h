// Face relighting: from an RGB image and the host's face records, three maps for the host to apply to the
// image: a light gain (1024 leaves a pixel as it is), a plane of zeros and a specular map. Each flagged
// face gets a generic head fitted to its landmarks, refined along the picture's own edges, and three
// lights placed from its brightness samples and pose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "xel/faces.h"

namespace xel::facerelighting {

// The host's radial falloff curve: levels (8191 = full) at radii (0 centre .. 4095 corner).
struct FalloffCurve {
  static constexpr int kMaxKnots = 23;
  int count = 0;  // 0: no falloff correction
  uint16_t level[kMaxKnots] = {};
  uint16_t radius[kMaxKnots] = {};
};

// The host's tone gain curve, 17 knots of 16 bits each.
struct ToneCurve {
  bool valid = false;
  uint16_t in[17] = {};
  uint16_t out[17] = {};
};

struct RelightSettings {
  FaceSensorFrame sensorFrame = FaceSensorFrame::kLarge;  // that the face records' landmark frame lies over
  XelFaceDetectionRecord detection{};
  XelFaceSelectionRecord selection{};
  uint32_t levelFlag = 0;  // low byte non-zero: the sensor frame of a level-flagged shot
  uint32_t brightnessMode = 0;
  uint16_t exposureValue = 0;
  ToneCurve tone;
  FalloffCurve falloff;
  uint32_t falloffPercent = 0;  // correction strength in percent; 0 turns it off
  uint16_t gainLimit = 0;       // 0: no limit
};

// Three 16-bit colour streams (red, green, blue) stepping `pixelStep` samples a pixel and `rowStride`
// samples a row. A null stream makes the picture black.
struct RgbInput {
  const uint16_t* channel[3] = {};
  size_t pixelStep = 1;
  ptrdiff_t rowStride = 0;
  int width = 0, height = 0;
};

struct RelightMaps {
  Plane<uint16_t> gain;      // 1024 = no change
  Plane<uint16_t> specular;  // added light; the third map of the host is all zeros
};

// Where the two maps go: views of the input's size; and, where the maps go straight into the host's
// planes, its third map, which is made all zeros in the same loop (empty otherwise).
struct MapViews {
  PlaneView<uint16_t> gain, specular, zeros;
};
// Asked once for the maps' views, when the road reaches its last pass. Every sample of them is written
// in one loop over the pool, whose blocks and callables are all made before its first row.
using MapTarget = std::function<MapViews()>;
// Two planes of width x height made into *maps, as a target for a caller that holds none.
MapViews MapsIn(RelightMaps* maps, int width, int height);

// Both maps into the views the target gives. Nothing is written there before every block the call
// needs has been made, so a call that runs out of memory (it throws std::bad_alloc) leaves them as they
// were.
void RunFaceRelighting(const RgbInput& input, const RelightSettings& settings, const MapTarget& target);

// The faces that count: k < min(faceCount, 10) and flag 1.
bool FaceIsRelit(const RelightSettings& settings, int face);

}  // namespace xel::facerelighting
