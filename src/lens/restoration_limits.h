// What surrounds the deconvolution of a mosaic: maps taken before it, and three stages that hold the
// restored quarter planes near the planes before restoration where deconvolution misbehaves.
//   - the saturation map marks, per plane, the samples a clipped highlight's recovery kernel reaches;
//   - the colour-difference maps estimate green at each cell's red and blue sites;
//   - near clipped highlights the restoration's change is replaced by its smoothed neighbourhood;
//   - the restoration may lower a sample only so far, by a curve of its level;
//   - red and blue keep their difference from green within the range it had before.
// Quarter planes are QuarterPlanes (raw_recovery.h), their samples read as signed 16-bit values.
#pragma once

#include <cstdint>
#include <span>

#include "core/plane.h"
#include "core/stop.h"
#include "lens/lateral_stage.h"
#include "lens/raw_recovery.h"
#include "xel/lens.h"

namespace xel::lens {

// A part of the quarter planes, in plane samples.
struct PlaneArea {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

struct SaturationMapInput {
  SampleRect mosaicArea;                      // the processed area of the mosaic, mosaic pixels
  int32_t regionX = 0, regionY = 0;           // where the mosaic lies in the effective area
  const XelRecoveryFilter* filter = nullptr;  // one the recovery accepts; none: clipped samples alone
  uint32_t saturationLevel = 0;               // on a 4095 scale
  double ratioRed = 1, ratioBlue = 1;
  bool fixedSaturationLevel = false;  // the camera's clipping level is 13200 whatever the host says
  int32_t pedestal = 0;
};

// map: four planes of the quarter planes' size, 1 where a sample is clipped or within the reach of the
// recovery kernel of a clipped sample. kCancelled when cancelled.
Status BuildSaturationMap(const SaturationMapInput& input, const QuarterPlanes& planes, uint8_t* map,
                          CancelWord cancel);

// Green estimated at the red (red map) and blue (blue map) site of every cell of a mosaic of G R / B G
// cells; the outermost cells are left as they were. The maps have the quarter planes' size.
void BuildColorDifferenceMaps(PlaneView<const int16_t> mosaic, PlaneView<uint16_t> redMap, PlaneView<uint16_t> blueMap,
                              CancelWord cancel);

// Inside the area but its outer ring: where the map is set, a sample takes the reference plus the
// restoration's change smoothed over 3 x 3 (1 2 1 weights). kCancelled when cancelled.
Status SmoothChangeNearSaturation(const QuarterPlanes& planes, const QuarterPlanes& reference, PlaneArea area,
                                  const uint8_t* map, CancelWord cancel);

// How far the restoration may lower a sample below its reference, by ISO speed and level (25, 50, 75 or
// 100; any other level changes nothing).
struct RestorationDropLimit {
  uint32_t level = 25;
  uint32_t isoSpeed = 0;
  int32_t pedestal = 0;
};
// tableBlock: bytes the caller holds and no longer reads, which the limit may overwrite with its table of
// every reference value (512 KB); without that many the limit is worked out sample by sample, to the
// same result. kCancelled when cancelled.
Status LimitRestorationDrop(const QuarterPlanes& planes, const QuarterPlanes& reference, PlaneArea area,
                            const RestorationDropLimit& limit, std::span<uint8_t> tableBlock, CancelWord cancel);

// Keeps one plane's difference from the green estimate after restoration between 0 and its difference
// before, scaled by a gain of the ISO speed. kCancelled when cancelled.
Status LimitColorDifference(PlaneView<uint16_t> plane, PlaneView<const uint16_t> reference,
                            PlaneView<const uint16_t> mapAfter, PlaneView<const uint16_t> mapBefore, uint32_t isoSpeed,
                            CancelWord cancel);

// The tables behind the two limits, read with integer interpolation between ISO speeds.
int32_t ColorDifferenceGain(uint32_t isoSpeed);  // 1/1024
int32_t RestorationDropOffset(uint32_t isoSpeed);

}  // namespace xel::lens
