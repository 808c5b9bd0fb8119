// The multi-scale tone stage as the circuits see it: its parameter records and curve blocks, the stage
// itself, the guide planes and levels it is steered by, and the plane offset around it.
#pragma once

#include "stages/tone_guides.h"
#include "stages/tone_params.h"
#include "stages/tone_stage.h"
