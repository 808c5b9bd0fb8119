// The lens engine as its callers see it: the restoration driver (RunTamblinRecovery), the measurement of
// lateral colour aberration on a photograph (NormaliseMosaic, MeasureAberration), the distortion curve
// (ComputeDistortionCurve), the recovery filters a host keeps between calls (AllocRecoveryFilter,
// CopyRecoveryFilter, ReleaseRecoveryFilter) and the developer settings that steer them
// (ReadLensDebugConfig); for the development, the colour-aberration correction of its colour planes
// (CorrectColorAberration) and of a mosaic (WarpMosaicColours), the lens's curves by image height
// (aberration_curves.h) and the lens-free recovery design of a shooting condition
// (DesignRecoveryFilterForCondition). Everything else under lens/ is the engine's own.
#pragma once

#include "lens/aberration_curves.h"
#include "lens/aberration_measure.h"
#include "lens/color_aberration.h"
#include "lens/debug_settings.h"
#include "lens/distortion.h"
#include "lens/mosaic_warp.h"
#include "lens/recovery_design.h"
#include "lens/recovery_filter.h"
#include "lens/tamblin.h"
