// The measurement: full-resolution planes from the mosaic, an optional pre-shift of red and blue, the
// block analysis and the zone statistics.
#include "lens/aberration_measure.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fixed_point.h"
#include "core/rows.h"
#include "lens/debug_settings.h"
#include "lens/estimation.h"
#include "lens/mosaic_levels.h"

namespace xel::lens {
namespace {

// Moves the plane's content by (dx, dy) pixels (y upward) back: each sample is read at (x + dx, y - dy),
// bilinearly, positions outside the plane taking its edge.
void ShiftPlaneBilinear(PlaneView<const int16_t> source, PlaneView<int16_t> out, double dx, double dy) {
  const auto w = static_cast<int64_t>(source.width()), h = static_cast<int64_t>(source.height());
  // Splits a position into a sample index and a fraction, held inside the plane. The fraction is
  // nonzero only when the index is below size - 1, which is what keeps the reads at ix + 1 and iy
  // + 1 inside the plane. Position 2.25 gives index 2 and fraction 0.25.
  auto axis = [](double position, int64_t size, int64_t& whole, double& fraction) {
    const double f = std::floor(position);
    // Written as a negated test so that a NaN position also lands on sample 0 and never reaches
    // the integer cast.
    if (!(position >= 0)) {
      whole = 0, fraction = 0;
    } else if (f >= static_cast<double>(size - 1)) {
      whole = size - 1, fraction = 0;
    } else {
      whole = static_cast<int64_t>(f), fraction = position - f;
    }
  };
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      int64_t ix, iy;
      double fx, fy;
      axis(static_cast<double>(x) + dx, w, ix, fx);
      axis(static_cast<double>(y) - dy, h, iy, fy);
      auto along = [&](int64_t row) {
        const int16_t* r = source.row(static_cast<size_t>(row));
        return fx == 0 ? r[ix] : (1 - fx) * r[ix] + fx * r[ix + 1];
      };
      const double upper = along(iy);
      const double value = fy == 0 ? upper : (1 - fy) * upper + fy * along(iy + 1);
      // The fraction is dropped toward zero, not rounded: 10.75 is stored as 10.
      out.row(static_cast<size_t>(y))[x] = Saturate<int16_t>(std::trunc(value));
    }
}

// The shift comes in millimetres and is divided by the pixel pitch, so 0.008 mm at a pitch of
// 0.004 mm moves the plane by two pixels. The interpolation reads from a copy because writing in
// place would overwrite neighbours that later samples still need.
void PreShift(Plane<int16_t>& plane, const double shiftMm[2], double pitchMm) {
  if (shiftMm[0] == 0 && shiftMm[1] == 0) return;
  Plane<int16_t> copy;
  try {
    copy = Plane<int16_t>::Create(plane.width(), plane.height());
  } catch (const std::bad_alloc&) {
    // The plane has not been written to yet, so it is still intact here.
    return;  // measured as it is
  }
  CopyPlane<int16_t>(plane.view(), copy.view());
  ShiftPlaneBilinear(copy.view(), plane.view(), shiftMm[0] / pitchMm, shiftMm[1] / pitchMm);
}

// The three planes as the measurement sees them, raw little-endian samples without a header.
void DumpPlanes(const std::string& folderSetting, const ColourPlanes& planes) {
  const std::filesystem::path folder = SettingPath(folderSetting);
  const std::pair<const char*, const Plane<int16_t>*> named[] = {
      {"planeR", &planes.red}, {"planeG", &planes.green}, {"planeB", &planes.blue}};
  for (const auto& [name, plane] : named) {
    const std::string file =
        std::string(name) + "_" + std::to_string(plane->width()) + "x" + std::to_string(plane->height()) + ".raw";
    std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
    if (!out) continue;
    std::vector<char> bytes(plane->width() * 2);
    for (size_t y = 0; y < plane->height(); ++y) {
      const int16_t* row = plane->row(y);
      for (size_t x = 0; x < plane->width(); ++x) {
        // Going through uint16_t keeps the bit pattern of negative samples, and splitting by
        // shifts gives the same byte order on any host.
        const auto v = static_cast<uint16_t>(row[x]);
        bytes[2 * x] = static_cast<char>(v & 0xFF);
        bytes[2 * x + 1] = static_cast<char>(v >> 8);
      }
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

}  // namespace

void MeasureAberration(const MeasurementInput& input, XelAberrationMeasurement& record) {
  std::memset(&record, 0, sizeof record);
  record.regionWidth = static_cast<uint32_t>(input.regionWidth);
  record.regionHeight = static_cast<uint32_t>(input.regionHeight);
  // One fill runs across three fields, so it relies on redValid, blueValid and reserved360
  // standing next to each other in that order. It must follow the zeroing above, which would
  // otherwise wipe it.
  std::memset(record.redValid, 0xCC, sizeof record.redValid + sizeof record.blueValid + sizeof record.reserved360);

  const double pitchMm = input.pixelPitchNm / 1000.0 / 1000.0;
  ColourPlanes planes = InterpolateColourPlanes(input.mosaic);
  const LensDebugSettings* developer = input.developer;
  const AberrationEstimationParams params = DefaultEstimationParams(input.camera, developer);
  // The dump comes before the pre-shift, so the files hold red and blue where the mosaic put them.
  if (developer && !developer->outputDetectColorAbeInputPlane.empty())
    DumpPlanes(developer->outputDetectColorAbeInputPlane, planes);
  // Green stays in place as the reference; only red and blue are moved.
  if (input.preShift) {
    PreShift(planes.red, input.preShiftRed, pitchMm);
    PreShift(planes.blue, input.preShiftBlue, pitchMm);
  }
  // The centre is given in pixel-centre coordinates: a region starting at 0 and 6000 wide has its
  // centre at 2999.5.
  const MeasurementGeometry geometry{input.regionWidth,
                                     input.regionHeight,
                                     input.regionLeft + (input.regionWidth - 1) / 2.0,
                                     input.regionTop + (input.regionHeight - 1) / 2.0,
                                     input.centreOffsetX,
                                     input.centreOffsetY,
                                     input.pixelPitchNm};
  // The radius returned by the analysis is the one its zones were scaled by, so Finish has to be
  // given the same value.
  ZoneHistograms zones(params);
  const double largestRadius = AnalyseAberrationBlocks(params, planes, geometry, zones);
  zones.Finish(largestRadius, input.pixelPitchNm, record);
}

void NormaliseMosaic(PlaneView<uint16_t> mosaic, const int16_t black[4], const uint16_t gain[4], int32_t pedestal) {
  // Cell position (row parity, column parity) to the order R, G1, G2, B.
  static constexpr int kColour[2][2] = {{1, 0}, {3, 2}};
  // Only whole 2 x 2 cells are processed; an odd last row or column keeps its raw values.
  const size_t rows = mosaic.height() / 2 * 2, columns = mosaic.width() / 2 * 2;
  ForEachRowVectorised(PoolRows{0, static_cast<int>(rows)}, [&](int y) {
    const int* colour = kColour[y % 2];
    // Levels are paired by column parity: an even row takes G1 then R, an odd row B then G2.
    const RowLevels levels{{black[colour[0]], black[colour[1]]}, {gain[colour[0]], gain[colour[1]]}};
    NormaliseRow(mosaic.row(static_cast<size_t>(y)), columns, levels, pedestal);
  });
}

}  // namespace xel::lens
