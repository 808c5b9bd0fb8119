// The lens engine as its callers see it: the restoration driver (RunTamblinRecovery), the measurement of
// lateral colour aberration on a photograph (NormaliseMosaic, MeasureAberration), the distortion curve
// (ComputeDistortionCurve), the recovery filters a host keeps between calls (AllocRecoveryFilter,
// CopyRecoveryFilter, ReleaseRecoveryFilter) and the developer settings that steer them
// (ReadLensDebugConfig). Everything else under lens/ is the engine's own.
#pragma once

#include "lens/aberration_measure.h"
#include "lens/debug_settings.h"
#include "lens/distortion.h"
#include "lens/recovery_filter.h"
#include "lens/tamblin.h"
