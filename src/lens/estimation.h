// What the parts of the aberration measurement share: its parameters, the eight radial steps and the zone
// histograms. Only the lens folder includes this header; the outside sees aberration_measure.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "xel/lens.h"

namespace xel::lens {

struct AberrationEstimationParams {
  int32_t blockWidth = 64, blockHeight = 64;
  int32_t blockMargin = 8;    // the border copied around a block, and the shift search's half-range in steps
  double ratioRange = 0.005;  // of shift / radius
  int32_t ratioHalfBins = 500;
  double shiftRangeMm = 0.05;
  int32_t shiftHalfBins = 500;
  int32_t edgeStepThreshold = 321;  // least luminance step that continues an edge run
  int32_t edgeContrastMin = 2572;   // least luminance change over a whole run
  int32_t edgeRunMin = 4, edgeRunMax = 32;
  bool useShiftWindow = true;
  int32_t shiftWindowThreshold = 900;
  int32_t zoneCountMin = 2;
  bool checkUnimodal = true;
  int32_t unimodalSpan = 4;
  bool checkResidual = true;
  double residualMax = 0.1;  // per masked pixel, relative to the block's mean edge contrast
  bool checkReliability = true;
  double radialWeightCentre = 0.6;
  std::array<std::array<double, 2>, 5> countConfidence{{{1, 0}, {10, 0.7}, {40, 0.9}, {200, 1.0}, {255, 255}}};
  double reliabilityScale = 0.926;
  bool useSigmaWindow = true;
  bool fillGaps = true;
  bool limitZoneShifts = true;
  double limitSlope = 0.006;  // mm at sample 4095; 0.01 from camera model index 102 on
  bool limitCurves = true;
};

struct LensDebugSettings;

// The defaults for the camera model; developer settings may switch the limits and the gap filling off.
AberrationEstimationParams DefaultEstimationParams(const LensTraits& camera, const LensDebugSettings* developer);

// The radial step of a block by the direction from the optical centre to it: 0 right, then
// counter-clockwise in image coordinates (y downward) to 7, lower right.
struct Step {
  int dx, dy;
};
inline constexpr std::array<Step, 8> kRadialSteps{
    {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}}};
inline bool IsDiagonal(int directionClass) { return directionClass % 2 == 1; }

inline constexpr int kZones = 8;

// Block shifts pooled per colour (0 red, 1 blue) and zone, as shift / radius and in millimetres.
class ZoneHistograms {
 public:
  explicit ZoneHistograms(const AberrationEstimationParams& params);
  void Add(int colour, int zone, double shiftPixels, double radiusPixels, uint16_t pixelPitchNm);
  void Merge(const ZoneHistograms& other);
  // The zone radii, shifts and flags of the record.
  void Finish(double largestRadius, uint16_t pixelPitchNm, XelAberrationMeasurement& record) const;

 private:
  const AberrationEstimationParams& params_;
  std::vector<int32_t> ratio_, millimetres_;  // [colour][zone][bin]
};

// Blocks of one bordered block: stride blockWidth + 2 margin, the pointer at the inner block's top-left.
struct ShiftSearchBlocks {
  const int16_t* green;
  const int16_t* colour;
  const uint16_t* mask;  // blockWidth x blockHeight, 0 or 1
  int stride;
  int directionClass;
  double meanEdgeContrast;
};

// How far the colour lies outward of green along the block's radial step, in pixels; false when the match
// is ambiguous, poor or implausible.
bool SearchRadialShift(const AberrationEstimationParams& params, const ShiftSearchBlocks& blocks, double* shift);

// Red, green and blue at full resolution from the mosaic (green, red / blue, green), negative values as 0.
struct ColourPlanes {
  Plane<int16_t> red, green, blue;
};
ColourPlanes InterpolateColourPlanes(PlaneView<const uint16_t> mosaic);

// The analysed region and its optical centre.
struct MeasurementGeometry {
  int32_t regionWidth, regionHeight;
  double cx, cy;            // the region's centre
  double offsetX, offsetY;  // of the optical centre from it, in pixels, y upward
  uint16_t pixelPitchNm;
};

// Every block's shifts into the histograms; returns the largest radius, which scales the zones.
double AnalyseAberrationBlocks(const AberrationEstimationParams& params, const ColourPlanes& planes,
                               const MeasurementGeometry& geometry, ZoneHistograms& zones);

// The tone curve of the edge finder's luminance: 14-bit linear values to 14-bit display-like ones, a
// natural spline through one of three knot tables (0, 1 or 2), never falling. False, with the curve left
// as it was, for any other table.
inline constexpr size_t kToneCurveEntries = 16384;
bool BuildToneCurve(int32_t table, std::span<int32_t, kToneCurveEntries> curve);

}  // namespace xel::lens
