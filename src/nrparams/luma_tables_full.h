// Built-in tables of the full-resolution luminance record. Group 29 is tuned in full; every other table
// is group 29's row at the same step with the curves and setup level of the group's middle-level table
// and a few words of its own.
//
// Strength: gainG is the sigma threshold of the plane passes (gainR and gainB are percentages of it);
// blendGain (a larger value keeps more of this level) and blendGain3 set how much comes from level 2;
// weightGain puts unfiltered noise back and so sets the floor.
#pragma once

#include <cstdint>

#include "nrparams/luma_tables_mid.h"
#include "nrparams/model_group.h"
#include "nrparams/records.h"
#include "nrparams/series.h"

namespace xel::nrparams {

struct FullTable {
  Series planeWindow;          // neighbour pattern of the plane passes
  Series planeGainShift;       // shift of the four plane gains
  Series planeCurve;           // ColourCurve of the plane passes
  Series offset;               // setup level
  Series weightOffset;         // offset of the weight curve
  Series edgeCurve;            // EdgeCurve of the direction analysis
  Series gainR, gainG, gainB;  // gainR and gainB in % of gainG
  Series edgeGain;
  Series edgeGainShift;  // shift of edgeGain
  Series blendCurve;     // BlendCurve of the coarse-level blend
  Series blendGain;      // the first three blend gains
  Series blendGain3;     // the fourth blend gain
  Series weightCurve;    // WeightCurve
  Series weightIndexShift;
  Series weightGain;
  Series detailIndexShift;
  Series ciSelect0;  // colour interpolation: first selector
  Series ciSelect1;  // second selector; never on with the first
  Series ciP2;
  Series ciStrength;    // in 1/8
  Series ciCorrection;  // 1: the correction words are on, 0: off
};

// The full table of a stored table, built from constant data.
FullTable FullTableOf(TableId table);

// The record of one whole step; bytes from the extra set F on are zero.
Ynr1Record expand(const FullTable& table, int step);

}  // namespace xel::nrparams
