// Highlight clipping of a whole mosaic, or of three RGB planes, in place: the circuits that hand a
// mosaic to a noise-reduction plug-in clip it first. The levels come from the host's level records and
// the development's white level, black level and gains.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"
#include "host/settings.h"

namespace xel::rawdev {

// What the front ends take from the development request.
struct ClipShot {
  std::array<uint16_t, 4> gains{};  // R, G1, G2, B; 1024 = 1.0
  int32_t modelIndex = 0;
  uint32_t isoSpeed = 0;
  double isoIndex = 0.0;     // for the black level
  double altIsoIndex = 0.0;  // the luminance step
  uint32_t whiteLevel = 0;
  int32_t headroomExponent = 0;  // of the shot, x 6000
};

// Splits the mosaic into four planes (the bilinear split, or the tiled demosaic by the clipping record),
// clips them and writes them back; the mosaic's outer two rows and columns keep their values. Nothing
// changes when a required record is missing, the white level is the 14-bit full scale, or no level
// applies.
void ClipMosaicLevels(const host::Settings& settings, const ClipShot& shot, PlaneView<uint16_t> mosaic);

// The same levels for three full-size planes; green stands for both greens.
void ClipPlaneLevels(const host::Settings& settings, const ClipShot& shot, PlaneView<uint16_t> red,
                     PlaneView<uint16_t> green, PlaneView<uint16_t> blue);

}  // namespace xel::rawdev
