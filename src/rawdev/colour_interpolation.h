// The colour interpolation of the development: seven green planes, the green mismatch mask, sixteen red
// and blue planes against them, the roughness maps of three candidate sets, and the per-pixel choice
// among five candidates, written back into the working set. Also the interpolation settings record as
// the host stores it.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "core/stop.h"
#include "rawdev/bayer_planes.h"
#include "rawdev/candidate_select.h"
#include "rawdev/clip_levels.h"
#include "rawdev/green_modes.h"
#include "rawdev/roughness.h"

namespace xel::rawdev {

// The 520-byte interpolation record. Its words are read as 16-bit values.
struct InterpRecord {
  double diagonalRatio;
  int32_t greenWeightLimit;
  int32_t mismatchThreshold;
  int32_t consensus3x3, consensus3x3Threshold;
  int32_t consensus5x5, consensus5x5Threshold;
  int32_t mismatchChromaLow, mismatchChromaHigh;
  int32_t flatLimit, smoothLimit;
  int32_t diagonalLow, diagonalHigh;
  uint8_t reserved56[464];
};
static_assert(offsetof(InterpRecord, greenWeightLimit) == 8 && offsetof(InterpRecord, consensus3x3) == 16 &&
              offsetof(InterpRecord, mismatchChromaLow) == 32 && offsetof(InterpRecord, diagonalHigh) == 52 &&
              sizeof(InterpRecord) == 520);

struct InterpolationParams {
  int16_t greenWeightLimit = 1024;
  int16_t mismatchThreshold = 0;
  RoughnessParams roughness;
  SelectionLimits selection;
  GreenSmoothing smoothing;  // of the direction-steered green
  bool vectorRoundings = false;
  // Output rows developed at once, rounded down to an even count, and lowered a little where that evens out
  // the workers' last round of strips; no effect on the result.
  size_t stripRows = 64;
  // Output columns of a strip developed at once; 0 keeps whole rows on one worker and takes tiles of about
  // 1536 columns on several. Evened out over the picture in whole groups of 32; no effect on the result.
  size_t tileColumns = 0;
};
InterpolationParams ReadInterpRecord(const InterpRecord& record, const GreenSmoothing& smoothing, bool vectorRoundings);

// Progress of the interpolation: its own steps (10, 5 and 10 of the development's 100) and the roughness
// stage's steps of its own 100 (six of 15, then 100). Either may be null; an answer other than kOk stops.
struct InterpolationProgress {
  StageProgress* steps = nullptr;
  StageProgress* roughness = nullptr;
};

// Writes the chosen interpolation into new planes, `interpolated`; the outer two rows and columns continue
// the nearest interior sample. The rows are developed in strips over the worker pool (on several workers
// each strip a column tile at a time), each strip's candidates, roughness and gradient directions made for
// it alone with the rows and columns around it that they reach.
// Without a clipper the working set is only read; with one, the interpolated set is clipped together with
// the working set (as the second set) as RunClipLevelStage would clip them afterwards. False when the
// progress stopped the run or the cancel word was set.
bool InterpolateColours(const BayerPlaneSet& working, const InterpolationParams& params,
                        const InterpolationProgress& progress, CancelWord cancel, OwnedBayerPlanes* interpolated,
                        const LevelClipper* clipper = nullptr);

}  // namespace xel::rawdev
