// The gain passes over a host's images, as the circuits that run them see them: the window gain, the
// colour regions, the gain map with its smoothing, and the planes, rectangle, falloff and tone curve they
// share.
#pragma once

#include "stages/color_region.h"
#include "stages/gain_map.h"
#include "stages/pass_geometry.h"
#include "stages/plane_smoothing.h"
#include "stages/window_gain.h"
