// Built-in tables of the coarsest luminance level (16). Six sigma passes share one curve, the colour
// curve of the group's middle-level table at level 8; the gains follow the ISO step.
//
// Strength: gainVG (the vertical G threshold) is the base; gainVR and gainVB are percentages of it,
// gainHG a percentage of it and the horizontal R and B gains percentages of gainVG * gainHG / 100.
#pragma once

#include <cstdint>

#include "nrparams/model_group.h"
#include "nrparams/records.h"
#include "nrparams/series.h"

namespace xel::nrparams {

struct CoarseTable {
  Series curve;      // ColourCurve of all six passes
  Series gainShift;  // shift of the six gains
  Series offset;     // the stored setup level (the member writes the caller's)
  Series gainVG, gainHG;
  Series gainR, gainB;  // vertical and horizontal alike
  int16_t mixGreen;
};

CoarseTable CoarseTableOf(TableId table);

// The record of one whole step (reserved94 and reserved95 zero).
Ynr3Record expand(const CoarseTable& table, int step);

}  // namespace xel::nrparams
