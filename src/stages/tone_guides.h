// The guide planes of the multi-scale tone stage and its run around the tone offset: the guide made from an
// image's colour planes, its three levels (the guide, half of it and one 32nd, filtered as the camera asks)
// and the stage run on a copy of the input with the record's tone offset added, which comes off the output
// afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "stages/plane_smoothing.h"
#include "stages/tone_params.h"
#include "stages/tone_stage.h"

namespace xel::stages {

// The weighted sum of three colour planes (red, green, blue, the green counted twice) by reference gains
// k over white-balance gains g, each term capped at 16383 and the sum held to 0..65535; scaled, the terms
// are those of the box-filtered guides (3 k / g / 2.5 for red and the greens, k / g / 2.5 for blue).
Plane<uint16_t> MakeWeightedGuide(const std::array<PlaneView<uint16_t>, 3>& planes, size_t width, size_t height,
                                  bool scaled, const std::array<double, 4>& k, const std::array<double, 4>& g);

// The guide of the display-peak road: a plane times 4.
Plane<uint16_t> MakeScaledGuide(PlaneView<const uint16_t> plane, size_t width, size_t height);

// Level 1 is the guide itself, level 2 half of it, level 3 one 32nd, each at least 8 x 8. Filter mode 0
// resamples and smooths; any other box-filters the guide, range-filters level 2 and smooths level 3 with
// edge weights. The coarse level comes from the second guide when asked.
struct GuideLevelRequest {
  PlaneView<const uint16_t> guide;
  PlaneView<const uint16_t> secondGuide;  // read only with coarseFromSecond
  bool coarseFromSecond = false;
  uint32_t filterMode = 0;
  RangeFilterLevels first{4, 1, 4, 12, 24}, second{12, 1, 4, 32, 128};
};
struct GuideLevels {
  Plane<uint16_t> compactGuide;    // the guide widened to 8 x 8 by its last samples, where it is smaller
  PlaneView<const uint16_t> full;  // the guide itself (or that copy): it must outlive the levels
  Plane<uint16_t> half, coarse;
};
GuideLevels MakeGuideLevels(const GuideLevelRequest& request);

// The stage over the guide's levels. The stage request's input and output are the caller's planes, its
// params and levels are set here. The record's input offset is added to the input (with planesMode, where
// the gain goes to extra planes, the offsets are 0); when the gain goes to the output plane, the stage
// tones the input over a plane of its own, which reaches the output, less the offset, only once the stage
// has finished, so that a cancel leaves the output as it was.
struct GuidedToneRequest {
  ToneParamRecord record;
  GuideLevelRequest guides;
  ToneStageRequest stage;
};
Status RunGuidedToneStage(GuidedToneRequest request);

}  // namespace xel::stages
