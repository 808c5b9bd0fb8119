// Deconvolution of the four quarter planes of a Bayer mosaic with a spatially varying recovery filter.
// Every sample is filtered with the kernels of the zone nodes around it and the results are blended by
// the sample's place between the nodes: on one of the two triangles of its zone cell (three kernels), or
// bilinearly (four).
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "core/stop.h"
#include "lens/lateral_stage.h"
#include "xel/lens.h"

namespace xel::lens {

// The four quarter planes of a mosaic in the order red, first green, second green, blue; samples are
// read as signed 16-bit. Plane p holds the sites of mosaic row parity p / 2 and column parity
// (p % 2) ^ 1 (green, red / blue, green), and takes the recovery filter's kernels of its colour.
struct QuarterPlanes {
  PlaneView<uint16_t> plane[4];

  static constexpr int32_t RowParity(int p) { return p / 2; }
  static constexpr int32_t ColumnParity(int p) { return (p % 2) ^ 1; }
  static constexpr int32_t KernelPlane(int p) { return p == 0 ? 0 : p == 3 ? 2 : 1; }  // red, green, blue
};

enum class ZoneBlend : int32_t {
  kTriangles = 0,         // cells split along the diagonal across the direction to the frame's centre
  kCrossedTriangles = 1,  // along the diagonal toward the centre
  kBilinear = 2,
};

struct RecoveryGeometry {
  int32_t frameWidth = 0, frameHeight = 0;  // the effective image area, over which the zone nodes lie
  int32_t regionX = 0, regionY = 0;         // where the working mosaic lies in the effective area
  SampleRect area;                          // the samples to restore, in working-mosaic pixels
  SampleRect validArea;                     // the samples that may fill the margins beyond the area
  bool useOutside = false;                  // false: the margins repeat the area's edge
  ZoneBlend blend = ZoneBlend::kTriangles;
};

// The three zone nodes whose kernels a sample at (x, y) of the effective area blends, and the weights of
// the second and third: result = a + (b - a) w1 + (c - a) w2. Nodes are numbered row x columns + column.
// Along each axis the fraction within the cell is first stretched by the margin: (f - m) / (1 - 2m),
// limited to 0..1. Positions before the first node use it alone; past the last, the last.
struct ZoneTriangle {
  int32_t node[3];
  double w1, w2;
};
ZoneTriangle SelectZoneTriangle(int32_t x, int32_t y, int32_t zoneW, int32_t zoneH, int32_t columns, int32_t rows,
                                double margin, ZoneBlend blend);

// True when the recovery can apply the filter: a table for a grid of at least 1 x 1 zones and 3 planes,
// every kernel with finite taps.
bool RecoveryFilterUsable(const XelRecoveryFilter& filter);

// Writes into the area of each plane the filtered samples of the same plane of `source`, limited to
// 0..32767; the rest of the planes is left as it is. The margins beyond the area are read from `source`,
// which must have the planes' sizes and share no sample with them. kStageFailed, with the planes
// untouched, for a filter that cannot be applied (no table, a grid under 1 x 1 or with zone spacing 0,
// planes other than 3, a kernel without taps or not finite), an empty area or planes of other sizes;
// kCancelled when cancelled (rows already finished stay restored). The result does not depend on the
// thread count. Throws std::bad_alloc, also from a worker.
Status RecoverQuarterPlanes(const RecoveryGeometry& geometry, const XelRecoveryFilter& filter,
                            const QuarterPlanes& source, const QuarterPlanes& planes, CancelWord cancel);

}  // namespace xel::lens
