// The colour-region pass of circuit 35: inside a rectangle, bright pixels in up to three elliptical
// regions are darkened, each region with up to three elliptical zones where nothing is, weighted by how
// far the pixel's luminance exceeds the region's threshold. The thresholds follow the lens falloff at the
// region's centre and a tone curve. When the host asks for it, every pixel is then mixed with two
// channels of a second image through a tone-dependent weight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/status.h"
#include "stages/pass_geometry.h"

namespace xel::stages {

// Ellipse coefficients by side of the centre: after ScaleRegionGeometry each is 2^26 over the squared
// half-axis, so that the distance is 128 on the ellipse.
struct EllipseAxes {
  int32_t right[3], left[3], below[3], above[3];
};

struct ExclusionZones {
  uint16_t unread[3];
  uint16_t centreX[3];  // per region
  uint16_t centreY[3];
  uint16_t reserved;
  EllipseAxes axes;
};

struct ColorRegionRecord {
  uint16_t enable;  // the region step runs only when this is 1
  uint16_t baseThreshold[3];
  uint16_t on[3];
  uint16_t fade[3];
  uint16_t centreX[3];
  uint16_t centreY[3];
  EllipseAxes axes;
  ExclusionZones zones[3];
  uint16_t zoneFade[9];   // 3 x region + zone
  uint16_t threshold[3];  // worked out from the base threshold
  uint16_t strength[3];
  uint16_t redReduction[3];
  uint16_t greenReduction[3];
  uint16_t blueReduction[3];
};
static_assert(offsetof(ColorRegionRecord, axes) == 32 && offsetof(ColorRegionRecord, zones) == 80 &&
              offsetof(ColorRegionRecord, zones[1].centreX) == 154 &&
              offsetof(ColorRegionRecord, zones[2].axes) == 236 && offsetof(ColorRegionRecord, zoneFade) == 284 &&
              offsetof(ColorRegionRecord, threshold) == 302 && offsetof(ColorRegionRecord, blueReduction) == 326 &&
              sizeof(ColorRegionRecord) == 332);

// Centres into the pass's pixels (offset, then scaled) and half-axes into coefficients. A coefficient is
// at most 0xFFFFF, which a zero half-axis also gives.
void ScaleRegionGeometry(ColorRegionRecord* record, int32_t offsetX, int32_t offsetY, double scale);

void ComputeRegionThresholds(const LensFalloff& falloff, const std::array<double, 2>& centre, const PassToneCurve& tone,
                             ColorRegionRecord* record);

// Distances to the three regions (or to the three zones of one region): 128 on the ellipse, at most 512.
std::array<uint16_t, 3> RegionDistances(const ColorRegionRecord& record, uint16_t x, uint16_t y);
std::array<uint16_t, 3> ExclusionDistances(const ColorRegionRecord& record, int region, uint16_t x, uint16_t y);

// The words of the second-image mix.
struct RegionMixParams {
  int32_t knot[3];
  int32_t slope[3];
  int32_t shift[3];
  int32_t offset[3];
  int32_t unread12[2];
  int32_t secondScale;  // of the second image's channel 2, 1/1024
  int32_t gain[3];      // R, G, B, 1/1024
  int32_t unread18[3];
  int32_t offsetFactor[3];
  int32_t blend;  // 1/16
};
static_assert(sizeof(RegionMixParams) == 25 * 4);
RegionMixParams DefaultRegionMix(uint32_t isoSpeed);

struct ColorRegionPass {
  PassChannels source;       // channels 0..3
  PassChannels second;       // channels 0 and 2, only with the mix
  PassChannels destination;  // channels 0..3
  PassRectangle rect;
  std::array<double, 2> origin;        // of the rectangle in the regions' frame
  std::array<double, 2> secondOffset;  // of the rectangle in the second image
  bool mix;
  const ColorRegionRecord* record;
  RegionMixParams params;
};

// Rows on the worker pool; the rectangle is kept inside the source and the destination and the second
// image is read clamped.
void RunColorRegionPass(const ColorRegionPass& pass);

}  // namespace xel::stages
