// The last step of the colour interpolation: per pixel, one of five candidate interpolations (along the
// row, along the column, the two diagonals and the direction-steered default), or a blend of the row and
// column ones, chosen by the roughness maps, the green mismatch mask and the default candidate's chroma.
// A rougher horizontal direction chooses the vertical interpolation and the reverse.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/stop.h"
#include "rawdev/bayer_planes.h"

namespace xel::rawdev {

// One candidate's three planes.
struct CandidateSet {
  PlaneView<const int16_t> r, g, b;
};

struct Candidates {
  CandidateSet horizontal, vertical, antiDiagonal, mainDiagonal, fallback;
};

struct RoughnessMaps {
  PlaneView<int16_t> vertical, horizontal, mainDiagonal, antiDiagonal;
};

struct SelectionLimits {
  double diagonalRatio = 2.0;  // a diagonal wins when its crossing direction is this much rougher
  double mismatchChromaLow = 0, mismatchChromaHigh = 0;  // where mismatched greens turn to the default
  double flatLimit = 0;                                  // below it in both directions: the default candidate
  double smoothLimit = 0;                                // below it: a fourth-power blend of row and column
  double diagonalLow = 0, diagonalHigh = 0;              // both directions strictly inside: the diagonals may decide
};

// Writes every sample of the four outputs; both greens get the same value. Rows run in bands; the result
// does not depend on their number. A band stops before its next row once the cancel word is set.
void SelectInterpolationCandidates(const Candidates& in, const RoughnessMaps& maps,
                                   PlaneView<const uint8_t> mismatchMask, const SelectionLimits& limits,
                                   const BayerPlaneSet& out, CancelWord cancel);

// Rows [first, end) alone, on the calling thread; the planes may be strips of the image's that all begin
// at one image row.
void SelectCandidateRows(const Candidates& in, const RoughnessMaps& maps, PlaneView<const uint8_t> mismatchMask,
                         const SelectionLimits& limits, const BayerPlaneSet& out, size_t first, size_t end);

}  // namespace xel::rawdev
