// The red and blue planes are copied once, then every output sample reads its colour's copy at a displaced
// position through a clamped bilinear read; rows run in shared runs over the pool. Only the displacement
// rule differs between the radial and the mapped correction.
#include "lens/color_aberration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/fixed_point.h"
#include "core/plane_bands.h"
#include "core/rows.h"
#include "core/spline_lut.h"
#include "lens/aberration_curves.h"
#include "lens/debug_settings.h"
#include "lens/radial_resample.h"

namespace xel::lens {
namespace {

constexpr int32_t kSampleMax = 32767;
constexpr int kMaxMapPoints = 19;
constexpr int32_t kMaxMapLength = 65536;

using Geometry = RadialGeometry;

// Radius maps: sample k of a colour's curve is the radius the output at radius k is taken from.
struct MappedRule {
  Geometry geometry;
  double radiusScale;  // of the linear term, from the image size
  std::array<std::span<const double>, 2> curves;

  Position Source(int colour, size_t x, size_t y) const {
    const Geometry& g = geometry;
    const double dx = static_cast<double>(static_cast<int64_t>(x) + g.columnOffset) - g.cx;
    const double dy = static_cast<double>(static_cast<int64_t>(y) + g.rowOffset) - g.cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r == 0) return {static_cast<double>(x), static_cast<double>(y)};
    const std::span<const double> curve = curves[colour];
    const auto length = static_cast<int32_t>(curve.size());
    int32_t i = TruncateToInt32(r);
    double f = r - std::floor(r);
    if (i >= length - 1) {
      i = length - 2;
      f = 1;
    } else if (i < 1) {
      i = 0;
      f = 0;
    }
    const double mapped =
        (f * curve[i + 1] + (1 - f) * curve[i] - r) * g.gain + 2 * g.linear[colour] * r / radiusScale + r;
    return {mapped * dx / r + g.cx - g.columnOffset, mapped * dy / r + g.cy - g.rowOffset};
  }
};

struct Copies {
  std::array<PlaneView<const uint16_t>, 2> source;  // red, blue
  std::array<PlaneView<uint16_t>, 2> out;
  PlaneView<const uint16_t> green;  // empty: the colours are read as they are
};

template <class Rule>
void CorrectRow(const Rule& rule, const Copies& planes, size_t y) {
  if constexpr (std::is_same_v<Rule, RadialRule>) {
    if (planes.green.empty()) {
      WarpRadialRows(rule, y, planes.source, {planes.out[0].row(y), planes.out[1].row(y)});
      return;
    }
  }
  const size_t width = planes.out[0].width();
  for (int colour = 0; colour < 2; ++colour) {
    uint16_t* out = planes.out[colour].row(y);
    for (size_t x = 0; x < width; ++x) {
      const BilinearRead read = ReadBilinear<uint16_t>(planes.source[colour], rule.Source(colour, x, y));
      int64_t value = read.value;
      if (!planes.green.empty()) value += GreenDetail<uint16_t>(planes.green, x, y, read.fx, read.fy);
      out[x] = static_cast<uint16_t>(std::clamp<int64_t>(value, 0, kSampleMax));
    }
  }
}

// The colours as they were before the correction, which every output sample reads.
struct ColourCopies {
  Plane<uint16_t> red, blue;
};

ColourCopies CopyColours(const ColorAberrationPlanes& planes) {
  return {ClonePlaneInBands<uint16_t>(planes.red), ClonePlaneInBands<uint16_t>(planes.blue)};
}

template <class Rule>
bool RunCorrection(const Rule& rule, const ColourCopies& copies, const ColorAberrationPlanes& planes,
                   PlaneView<const uint16_t> green, CancelWord cancel) {
  const Copies rows{{copies.red.view(), copies.blue.view()}, {planes.red, planes.blue}, green};
  // Rows in shared runs over the pool: a worker held up leaves its runs to the others.
  (void)ForEachRow(RunsOfImage(planes.red.width(), planes.red.height()), cancel,
                   [&](int y) { CorrectRow(rule, rows, static_cast<size_t>(y)); });
  return !cancel.IsSet();
}

Geometry MakeGeometry(const ColorAberrationRequest& request) {
  return {.cx = request.centreX,
          .cy = request.centreY,
          .columnOffset = TruncateToInt32(request.columnOffset),
          .rowOffset = TruncateToInt32(request.rowOffset),
          .gain = request.gain / 1024.0,
          .linear = {request.redLinear, request.blueLinear}};
}

bool CorrectRadial(const ColorAberrationRequest& request, const ColorAberrationPlanes& planes, CancelWord cancel) {
  if (request.lensRecord == nullptr || request.pixelPitchNm == 0) return false;
  const std::optional<LensDebugSettings> developer = ReadLensDebugConfig();
  const Buffer<AberrationCurves> curves = AllocateBuffer<AberrationCurves>(1);
  BuildAberrationCurves(*request.lensRecord, nullptr, developer ? &*developer : nullptr, curves[0]);
  const ColourCopies copies = CopyColours(planes);
  if (cancel.IsSet()) return false;

  RadialRule rule{
      .geometry = MakeGeometry(request), .pitchMm = request.pixelPitchNm / 1000.0 / 1000.0, .curves = &curves[0]};
  if (developer) {
    // A developer's centre shift in millimetres, y upward; taken when either part is positive.
    const double shiftX = developer->shiftValueX != 0 ? developer->shiftValueX / rule.pitchMm : 0;
    const double shiftY = developer->shiftValueY != 0 ? developer->shiftValueY / rule.pitchMm : 0;
    if (shiftX > 0 || shiftY > 0) {
      rule.geometry.cx += shiftX;
      rule.geometry.cy -= shiftY;
    }
  }
  rule.geometry.cx += request.centreShiftX;
  rule.geometry.cy += request.centreShiftY;
  return RunCorrection(rule, copies, planes, {}, cancel);
}

// A colour's radius map: for every whole radius below `length`, the radius to read, never decreasing and
// within 0..2 x length - 1. Empty when the points do not make a spline.
std::vector<double> FitRadiusMap(std::span<const double> x, std::span<const double> y, int32_t length) {
  const NaturalSpline spline(x, y);
  if (!spline.Valid()) return {};
  const double limit = 2.0 * length;
  std::vector<double> curve(static_cast<size_t>(length));
  for (int32_t k = 0; k < length; ++k) {
    double v = spline(k);
    if (v < 0) v = 0;
    if (v >= limit) v = limit - 1;
    curve[k] = k > 0 ? std::max(curve[k - 1], v) : v;
  }
  return curve;
}

// Both colours' maps from the record; empty when the record is unusable.
std::array<std::vector<double>, 2> BuildRadiusMapCurves(const LensRadiusMapRecord& record) {
  const bool scaled = record.version >= 0x8003 && record.version <= 0x8005;
  const int32_t count = record.pointCount;
  if (count < 2 || count > kMaxMapPoints) return {};
  std::array<std::vector<double>, 2> curves;
  for (int c = 0; c < 2; ++c) {
    const LensRadiusMapRecord::Colour& colour = c == 0 ? record.red : record.blue;
    if (colour.reference == 0 || (scaled && colour.positionScale == 0)) return {};
    std::vector<int64_t> positions(colour.positions, colour.positions + count);
    std::vector<int64_t> values(colour.values, colour.values + count);
    std::vector<double> x(count), y(count);
    int64_t length;
    if (scaled) {
      // One point further, on the line through the last two.
      positions.push_back(2 * positions[count - 1] - positions[count - 2]);
      values.push_back(2 * values[count - 1] - values[count - 2]);
      x.resize(count + 1);
      y.resize(count + 1);
      const double scale = colour.positionScale;
      for (int j = 0; j <= count; ++j) {
        x[j] = static_cast<double>(positions[j]) / scale;
        y[j] = static_cast<double>(values[j]) / colour.reference + static_cast<double>(positions[j]) / scale;
      }
      length = positions[count] / colour.positionScale + 1;
    } else {
      // Values are eighths of the deviation from the reference radius.
      for (int j = 0; j < count; ++j) {
        x[j] = static_cast<double>(positions[j]);
        const int64_t radius = (values[j] - colour.reference) / 8 + colour.reference;
        y[j] = static_cast<double>(radius) * static_cast<double>(positions[j]) / colour.reference;
      }
      length = positions[count - 1] + 1;
    }
    if (length < 2 || length > kMaxMapLength) return {};
    curves[c] = FitRadiusMap(x, y, static_cast<int32_t>(length));
    if (curves[c].empty()) return {};
  }
  return curves;
}

bool CorrectMapped(const ColorAberrationRequest& request, const ColorAberrationPlanes& planes, CancelWord cancel) {
  if (request.radiusMap == nullptr) return false;
  const int64_t w = request.imageWidth, h = request.imageHeight;
  const double radiusScale = std::trunc(std::sqrt(static_cast<double>((w / 2) * w / 2 + (h / 2) * h / 2)));
  if (!(radiusScale >= 1)) return false;
  const std::array<std::vector<double>, 2> curves = BuildRadiusMapCurves(*request.radiusMap);
  if (curves[0].empty()) return false;
  const ColourCopies copies = CopyColours(planes);
  if (cancel.IsSet()) return false;
  const MappedRule rule{MakeGeometry(request), radiusScale, {curves[0], curves[1]}};
  return RunCorrection(rule, copies, planes, planes.green, cancel);
}

bool SameSize(PlaneView<const uint16_t> a, PlaneView<const uint16_t> b) {
  return a.width() == b.width() && a.height() == b.height();
}

// True when the correction is off or has run.
bool Correct(const ColorAberrationRequest& request, const ColorAberrationPlanes& planes, CancelWord cancel) {
  if (planes.red.empty() || planes.blue.empty() || !SameSize(planes.red, planes.blue) ||
      (!planes.green.empty() && !SameSize(planes.red, planes.green)))
    return false;
  if (!request.enabled) return true;
  if (planes.red.width() < 2 || planes.red.height() < 2) return false;
  try {
    if (request.mapped) return CorrectMapped(request, planes, cancel);
    if (!request.radial) return true;
    return CorrectRadial(request, planes, cancel);
  } catch (const std::bad_alloc&) {
    // Development goes on without the correction.
    return false;
  }
}

}  // namespace

Status CorrectColorAberration(const ColorAberrationRequest& request, const ColorAberrationPlanes& planes,
                              CancelWord cancel) {
  if (Correct(request, planes, cancel)) return Status::kOk;
  return cancel.IsSet() ? Status::kCancelled : Status::kStageFailed;
}

}  // namespace xel::lens
