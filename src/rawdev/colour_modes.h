// Red and blue planes re-interpolated by colour differences against a green guide: at each site the
// guide plus the mean difference (colour minus guide) of nearby sites of the colour, held within a band
// around the plane's own value there. The modes differ in the estimate at the opposite colour's sites
// (all four diagonal neighbours, or one diagonal pair) and in whether the colour's own sites are kept or
// refined toward an estimate from the same-colour sites two samples along the row or the column.
//
// Even modes take the red plane as source, odd modes the blue one. Cells of rows 2 .. H - 3 and columns
// 2 .. W - 3 are written (one row and column less for odd sizes); the rest keeps what the caller put
// there.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/stop.h"

namespace xel::rawdev {

// Modes 0, 2, 8 and 1, 3, 9: the four diagonals; 4, 10 and 5, 11: the anti-diagonal pair; 6, 12 and 7,
// 13: the main-diagonal pair; 14, 15: own sites refined along the row; 16, 17: along the column. Other
// modes write nothing. With vectorRoundings the refined own sites of the first whole groups of four
// cells of a row (from width 14 on) take the roundings of the vector forms: weights and band in single
// precision and the blend rounded to the nearest, ties to even, which may differ from the integer rule
// by one.
void InterpolateBayerMode(PlaneView<const int16_t> source, PlaneView<const int16_t> guide, uint32_t mode,
                          PlaneView<int16_t> out, CancelWord cancel, bool vectorRoundings = false);

// The cells of row pairs [firstPair, endPair) alone, on the calling thread. The planes may be strips of
// the image's planes that all begin at one even image row; a pair reads one row (two for the refined
// own sites) above and below its own, which must lie inside them.
void InterpolateBayerPairs(PlaneView<const int16_t> source, PlaneView<const int16_t> guide, uint32_t mode,
                           PlaneView<int16_t> out, size_t firstPair, size_t endPair, bool vectorRoundings = false);

// The band and output limit of an estimate around the anchor a: within [a / 1.5, 1.5 a], then 0 .. 32767.
int16_t BoundEstimate(int32_t estimate, int32_t anchor);

}  // namespace xel::rawdev
