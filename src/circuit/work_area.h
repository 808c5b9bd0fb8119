// The padded work area: the part of a mosaic that a region names, with a generous border, copied into
// 16-bit planes whose origin lies on a block grid of the sensor. The border repeats the source's
// edge samples of the same Bayer phase, so the 2 x 2 colour pattern runs on unbroken. Also the
// scatter of a four-sample result into the destination's planes and the copy back into the source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "core/plane.h"
#include "core/status.h"
#include "host/image.h"

namespace xel::circuit {

struct WorkAreaLayout {
  uint32_t block;        // the sensor grid the area's origin lies on
  uint32_t margin;       // samples before the region
  uint32_t minimumSize;  // the least width and height, 0 for none
  // Where the region meets the source's edge the border holds at most one block of repeated samples,
  // unless this asks for the whole margin there too: the library's own noise reduction needs it, or the
  // coarse levels of its pyramid carry light along the picture's left and right edges.
  bool fullMarginAtEdges = false;
};

struct Region {
  int32_t x, y, width, height;
};

struct WorkAreaGeometry {
  int64_t originX, originY;  // of area sample (0, 0) in source coordinates; usually negative
  uint32_t width, height;
  int32_t frameX, frameY;  // where the region lies in the area
  int32_t frameWidth, frameHeight;
  double sensorX, sensorY;  // of area sample (0, 0)
};

// The area's size and position for a source of width x height samples whose sample (0, 0) lies at
// sensorX, sensorY. The region must have a positive size.
WorkAreaGeometry ComputeWorkAreaGeometry(uint32_t sourceWidth, uint32_t sourceHeight, const Region& region,
                                         double sensorX, double sensorY, const WorkAreaLayout& layout);

// The area described to the steps as the source's information record with the area's size, frame and
// row stride.
host::ImageInfo DescribeWorkArea(const host::ImageInfo& source, const WorkAreaGeometry& geometry);

// Fills area(x, y) = source(x + originX, y + originY) wherever that sample exists. Rows above and
// below the source repeat its first or last two rows, columns left of it its first two columns, by
// phase; right of it, whole column pairs mirror the pairs before the last one. An odd last column
// beyond the source, the rows' padding up to the stride and the whole area of an empty source are set to
// 0, so every sample of the area's rows is written and a fresh plane needs no clearing first; the area is
// a whole plane, not a crop of a wider one. Rows run on the worker pool, shared by the area's huge pages.
void CopyIntoWorkArea(PlaneView<const uint16_t> source, const WorkAreaGeometry& geometry, PlaneView<uint16_t> area);

// Whether a region of positive size shares at least one sample with a source of width x height: an area
// around a region wholly outside would hold nothing but repeated edge samples.
inline bool RegionMeetsSource(const Region& region, uint32_t width, uint32_t height) {
  return region.x < int64_t{width} && region.y < int64_t{height} && int64_t{region.x} + region.width > 0 &&
         int64_t{region.y} + region.height > 0;
}

// Planes 6 to 9 of a development's destination, checked where it enters, before any work: a plane the
// host does not give or a stride shorter than a row answers 96; a failing callback answers `hostFailure`
// (3 for the roads whose result is scattered, the host's own answer where `hostFailure` is kOk).
Status GetDevelopDestination(XelHandle image, host::ImageInfo* info, std::array<PlaneView<uint16_t>, 4>* planes,
                             Status hostFailure = Status::kOk);

// A development request gives an area's sides in 16-bit fields: a larger area is refused.
inline constexpr int64_t kLargestRequestSide = 65535;

// The area copied out of the source with rows packed, as a development request describes them.
struct PackedWorkArea {
  Buffer<uint16_t> samples;
  PlaneView<uint16_t> view;
};
PackedWorkArea CopyIntoPackedWorkArea(PlaneView<const uint16_t> source, const WorkAreaGeometry& geometry);

// Four interleaved samples per pixel, rows pitchBytes apart, scattered sample by sample into four planes
// (for development results: destination planes 8, 7, 6 and 9). Pixel (x, y) of the result goes to
// (x - offsetX, y - offsetY), from (firstX, firstY) on; whatever falls outside the planes is skipped.
// Blocks handed back alongside go to the system on the thread that takes the first rows, while the others
// scatter the rest.
struct InterleavedPixels {
  const uint16_t* samples;
  size_t pitchBytes;
  size_t width, height;
};
void ScatterFourChannels(const InterleavedPixels& pixels, int64_t firstX, int64_t firstY, int64_t offsetX,
                         int64_t offsetY, const std::array<PlaneView<uint16_t>, 4>& planes,
                         KeptBlocksHandedBack* returnAlongside = nullptr);

// Copies the area back into the source: source row i takes area row frameY + i from column frameX - 1
// (the one-sample shift that stored results rely on). Clipped to both planes.
void CopyWorkAreaBack(PlaneView<const uint16_t> area, const WorkAreaGeometry& geometry, PlaneView<uint16_t> source);

}  // namespace xel::circuit
