// Full-resolution green planes from the four Bayer planes, by one of seven methods: Laplacian-corrected
// estimates along the row, along the column or from all four sides; gradient-weighted blends of the row
// and column estimates; and a smoothing along or across the row that a gradient-direction map steers.
// The colour interpolation takes one green plane of each kind as its guides.
//
// Every method writes the cells of rows 2 .. H - 3 and columns 2 .. W - 3 (columns 2 .. W - 4 for odd
// widths); the rest of the output keeps what the caller put there.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"
#include "core/stop.h"
#include "rawdev/bayer_planes.h"

namespace xel::rawdev {

enum class GreenMode : uint32_t {
  kHorizontal = 0,          // along the row
  kVertical = 1,            // along the column
  kIsotropic = 2,           // from all four sides
  kBlend = 3,               // mean of the two weighted estimates below
  kWeightedHorizontal = 5,  // along the row, toward the plain mean where the row is rough
  kWeightedVertical = 6,
  kSteeredSmoothing = 7,  // the green average smoothed along the direction map
};

// The direction-steered smoothing: a direction value is scaled by a strength that falls with the level,
// then mapped through a dead zone and a ramp to a weight of -32 (along the row) .. 32 (along the column).
struct GreenSmoothing {
  int32_t gain = 0;      // of the smoothing, in eighths
  int32_t strength = 0;  // of the direction value, in sixteenths
  int32_t lowThreshold = 0;
  int32_t slope = 0;
  int32_t offset = 0;
  int32_t highThreshold = 0;
};

struct GreenModeInputs {
  BayerPlaneSet planes;                 // read at the sites of their own colour
  PlaneView<const int16_t> average;     // (G1 + G2) / 2 at every site
  PlaneView<const int16_t> directions;  // the gradient-direction map, at every site
  int16_t weightLimit = 1024;           // largest blend weight of the weighted modes, 1024 = 1.0
  GreenSmoothing smoothing;
};

// Writes one green plane. Nothing when the cancel word is set on entry; a band stops before its next
// pair of rows once it is set.
void InterpolateGreenMode(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, CancelWord cancel);

// The cells of row pairs [firstPair, endPair) alone, on the calling thread. The inputs and the output
// may be strips of the image's planes that all begin at one even image row; a pair reads two rows above
// and below its own, which must lie inside them.
void InterpolateGreenPairs(const GreenModeInputs& in, GreenMode mode, PlaneView<int16_t> out, size_t firstPair,
                           size_t endPair);

// Three greens that read the same neighbourhoods, made in one pass over the cells of row pairs
// [firstPair, endPair), as InterpolateGreenPairs makes each: along the row, along the column and from
// all four sides; or the weighted ones along the row and the column and their blend, which share their
// weights.
enum class GreenFamily { kDirectional, kWeighted };
void InterpolateGreenFamily(const GreenModeInputs& in, GreenFamily family, const std::array<PlaneView<int16_t>, 3>& out,
                            size_t firstPair, size_t endPair);

// The four-neighbour range limit: v limited to [min(a..d), max(a..d)].
int32_t ClampToNeighbourRange(int32_t v, int16_t a, int16_t b, int16_t c, int16_t d);

// x for x >= 0, -x - 1 below: the magnitude the gradient sums use.
constexpr int32_t OnesComplementMagnitude(int32_t x) { return x >= 0 ? x : -x - 1; }

// The straight line through (x0, y0) and (x1, y1), read at x.
constexpr double InterpolateLinear(double x0, double x1, double y0, double y1, double x) {
  return (x - x0) / (x1 - x0) * (y1 - y0) + y0;
}

}  // namespace xel::rawdev

namespace xel::rawdev {

// Marks with 1 the 2 x 2 cells where every G1 sample of the 7 x 7 window around the cell differs from
// the G2 sample diagonally below and right of it by more than the threshold; other written cells get 0.
// Cells of rows 4 .. H - 3 and columns 4 .. W - 3 are tested; rows 2, 3 and columns 2, 3 get 0. The
// window of the last cells reaches one row below the image and one column past the row end, which read
// as 0 and as the next row's first sample. With vectorRoundings, as the vector form leaves it, columns
// W - 3 and W - 2 of rows 4 .. H - 3 are 0.
void BuildGreenMismatchMask(PlaneView<const int16_t> g1, PlaneView<const int16_t> g2, int16_t threshold,
                            PlaneView<uint8_t> mask, CancelWord cancel, bool vectorRoundings = false);

// The same mask for the cells of row pairs [firstPair, endPair) only, which lie within the pairs 1 ..
// H / 2 - 2 the whole mask writes, into `rows`, whose first row is image row 2 * firstPair. Columns the
// cells do not reach are left as they are. The greens are the whole planes, or columns cut from them.
struct GreenMismatchInputs {
  PlaneView<const int16_t> g1, g2;
  int16_t threshold;
  bool vectorRoundings;
  // The first G2 column of the picture that g1 and g2 are cut from: a row's last window reads one column
  // past its end, which the packed picture holds as the next row's first sample. Empty: g2's own.
  PlaneView<const int16_t> pictureFirstColumn{};
};
void BuildGreenMismatchRows(const GreenMismatchInputs& in, PlaneView<uint8_t> rows, size_t firstPair, size_t endPair);

}  // namespace xel::rawdev
