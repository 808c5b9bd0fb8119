// Green first: at red and blue sites an edge-directed interpolation picks the horizontal or vertical pair
// of greens, or blends them by how strongly the gradients disagree; the border, which the interpolation
// cannot reach, repeats the nearest interpolated value. Then per colour two passes: green resampled at the
// colour's displaced positions gives the colour-minus-green difference, which is resampled back between
// the colour's own sites and green added again.
#include "lens/lateral_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_point.h"
#include "core/row_bands.h"

namespace xel::lens {
namespace {

constexpr int32_t kLinearMax = 16383;
constexpr int kRed = 0, kBlue = 3;

// Colour of a site: 0 red (even row, odd column), 1 first green, 3 blue (odd row, even column), 2 second
// green.
int SiteColour(int64_t x, int64_t y) {
  static constexpr int kCell[4] = {1, 0, 3, 2};
  return kCell[(y & 1) * 2 + (x & 1)];
}

// The edge threshold by green level for the cameras tuned for it, 4 x 0..256; empty elsewhere.
std::vector<uint32_t> GreenThresholdTable(bool tuned, uint32_t caLevel) {
  const uint32_t low = caLevel / 16;
  if (!tuned || low >= 256) return {};
  std::vector<uint32_t> table(16384);
  for (int64_t v = 0; v < 16384; ++v) {
    const int64_t t = v < 2400 ? low : v <= 10000 ? low + (256 - int64_t{low}) * (v - 2400) / 7600 : 256;
    table[v] = static_cast<uint32_t>(4 * t);
  }
  return table;
}

// Green at a red or blue site from the greens beside it (a, b horizontal, c, d vertical) and the
// curvature of the site's own colour along both axes.
uint32_t DirectedGreen(int32_t left, int32_t right, int32_t up, int32_t down, int32_t curvatureH, int32_t curvatureV,
                       int32_t threshold) {
  const int32_t disagreement =
      (std::abs(up - down) + std::abs(curvatureV)) - (std::abs(left - right) + std::abs(curvatureH));
  const int32_t h = (left + right) / 2 + curvatureH / 4, v = (up + down) / 2 + curvatureV / 4;
  const int32_t hLimited = std::clamp(h, 0, 65535), vLimited = std::clamp(v, 0, 65535);
  if (disagreement >= threshold - 1) return static_cast<uint32_t>(hLimited);
  if (-disagreement >= threshold - 1) return static_cast<uint32_t>(vLimited);
  int32_t weight = 16;
  if (disagreement > 0) weight = 16 + (threshold / 2 + 16 * disagreement) / threshold;
  if (disagreement < 0) weight = 16 - (threshold / 2 + 16 * -disagreement) / threshold;
  const int32_t value = ((32 - weight) * vLimited + weight * hLimited) >> 5;
  return static_cast<uint32_t>(std::max(value, 0));
}

Plane<uint32_t> InterpolateGreen(PlaneView<const int16_t> mosaic, const std::vector<uint32_t>& thresholds,
                                 uint32_t caLevel) {
  const auto w = static_cast<int64_t>(mosaic.width()), h = static_cast<int64_t>(mosaic.height());
  Plane<uint32_t> green = Plane<uint32_t>::Create(mosaic.width(), mosaic.height());
  auto s = [&](int64_t y, int64_t x) -> int32_t { return mosaic.row(static_cast<size_t>(y))[x]; };
  auto same = [&](int64_t y, int64_t x) { return std::min<int32_t>(s(y, x), kLinearMax); };
  auto threshold = [&](int32_t greenValue) -> int32_t {
    if (thresholds.empty()) return static_cast<int32_t>(caLevel / 4);
    return static_cast<int32_t>(thresholds[static_cast<size_t>(std::clamp(greenValue, 0, kLinearMax))]);
  };
  const int64_t firstCellRow = 1, lastCellRow = h / 2 - 2, firstCellColumn = 1, lastCellColumn = (w - 2) / 2 - 1;
  if (lastCellRow < firstCellRow || lastCellColumn < firstCellColumn) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) green.row(y)[x] = static_cast<uint32_t>(std::max(s(y, x), 0));
    return green;
  }
  ParallelRows(static_cast<int>(lastCellRow - firstCellRow + 1), 0, 0, [&](const RowBandJob& band) {
    for (int64_t i = firstCellRow + band.firstRow; i <= firstCellRow + band.lastRow; ++i) {
      uint32_t* even = green.row(2 * i);
      uint32_t* odd = green.row(2 * i + 1);
      for (int64_t j = firstCellColumn; j <= lastCellColumn; ++j) {
        const int64_t y = 2 * i, x = 2 * j;
        even[x] = static_cast<uint32_t>(std::max(s(y, x), 0));
        odd[x + 1] = static_cast<uint32_t>(std::max(s(y + 1, x + 1), 0));
        // Red at (y, x + 1).
        const int32_t red = same(y, x + 1);
        even[x + 1] = DirectedGreen(s(y, x), s(y, x + 2), s(y - 1, x + 1), s(y + 1, x + 1),
                                    2 * red - same(y, x - 1) - same(y, x + 3),
                                    2 * red - same(y - 2, x + 1) - same(y + 2, x + 1), threshold(s(y, x)));
        // Blue at (y + 1, x).
        const int32_t blue = same(y + 1, x);
        odd[x] = DirectedGreen(s(y + 1, x - 1), s(y + 1, x + 1), s(y, x), s(y + 2, x),
                               2 * blue - same(y + 1, x - 2) - same(y + 1, x + 2),
                               2 * blue - same(y - 1, x) - same(y + 3, x), threshold(s(y + 1, x + 1)));
      }
    }
  });
  // The border repeats the nearest interpolated value.
  const int64_t x0 = 2 * firstCellColumn, x1 = 2 * lastCellColumn + 1, y0 = 2 * firstCellRow, y1 = 2 * lastCellRow + 1;
  for (int64_t y = y0; y <= y1; ++y) {
    uint32_t* row = green.row(y);
    std::fill(row, row + x0, row[x0]);
    std::fill(row + x1 + 1, row + w, row[x1]);
  }
  for (int64_t y = 0; y < y0; ++y) std::copy(green.row(y0), green.row(y0) + w, green.row(y));
  for (int64_t y = y1 + 1; y < h; ++y) std::copy(green.row(y1), green.row(y1) + w, green.row(y));
  return green;
}

struct ColourPass {
  double cx, cy;
  int32_t offX, offY;
  double pitchMm;
  std::span<const double> curve;
  double shiftX, shiftY;  // pixels
  SampleRect area;        // the valid area
};

struct Source {
  int64_t ix, iy;
  double fx, fy;
};

// Where the site (x, y) takes its value from; `inward` moves toward the centre (the first pass).
Source DisplacedPosition(const ColourPass& pass, int64_t x, int64_t y, bool inward, size_t limit) {
  const double sx0 = inward ? -pass.shiftX : pass.shiftX, sy0 = inward ? -pass.shiftY : pass.shiftY;
  const double dx = static_cast<double>(x + pass.offX) - pass.cx + sx0;
  const double dy = static_cast<double>(y + pass.offY) - pass.cy + sy0;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double t = r * pass.pitchMm / kCurveHeightMm;
  const double u = t * 4096;  // this stage reads the curves with 4096 samples per 21.635 mm
  const int64_t k = TruncateToInt64(u);
  const double f = u - std::floor(u);
  const double c =
      k >= 0 && static_cast<size_t>(k) < limit ? (1 - f) * pass.curve[k] + f * pass.curve[k + 1] : pass.curve[limit];
  const double d = c / pass.pitchMm;
  const double s = r == 0 ? 0 : ((inward ? -d : d) + r) / r;
  const double sxp = s * dx + pass.cx - pass.offX, syp = s * dy + pass.cy - pass.offY;
  const int64_t ix = TruncateToInt64(sxp), iy = TruncateToInt64(syp);
  return {ix, iy, sxp - static_cast<double>(ix), syp - static_cast<double>(iy)};
}

void LimitToArea(int64_t& i, double& f, int64_t start, int64_t length) {
  if (i < start) {
    i = start, f = 0;
  } else if (i > start + length - 2) {
    i = start + length - 2, f = 1;
  }
}

template <class T>
int32_t Bilinear(PlaneView<const T> plane, int64_t bx, int64_t by, int64_t step, double fx, double fy) {
  auto at = [&](int64_t x, int64_t y) -> double {
    x = std::clamp<int64_t>(x, 0, static_cast<int64_t>(plane.width()) - 1);
    y = std::clamp<int64_t>(y, 0, static_cast<int64_t>(plane.height()) - 1);
    return static_cast<int32_t>(plane.row(static_cast<size_t>(y))[x]);
  };
  const double a = at(bx, by), b = at(bx + step, by), c = at(bx, by + step), d = at(bx + step, by + step);
  return TruncateToInt32(a + (b - a) * fx + (c - a) * fy + (d - c - b + a) * fx * fy);
}

// Between the colour's own sites, two pixels apart.
int32_t ResampleSameColour(const ColourPass& pass, PlaneView<const uint32_t> difference, Source p, int colour) {
  LimitToArea(p.ix, p.fx, pass.area.left, pass.area.width);
  LimitToArea(p.iy, p.fy, pass.area.top, pass.area.height);
  const int64_t x0 = pass.area.left, y0 = pass.area.top;
  const int64_t xEnd = x0 + pass.area.width - 1, yEnd = y0 + pass.area.height - 1;
  auto onSite = [&](int64_t base, double f, int64_t end, int64_t& b, double& g) {
    if (base + 2 > end)
      b = base - 2, g = 1;
    else
      b = base, g = f / 2;
  };
  auto offSite = [&](int64_t base, double f, int64_t start, int64_t& b, double& g) {
    if (base - 1 < start)
      b = start + 1, g = 0;
    else
      b = base - 1, g = f / 2 + 0.5;
  };
  int64_t bx, by;
  double fx, fy;
  if (SiteColour(p.ix, p.iy) == colour) {
    onSite(p.ix, p.fx, xEnd, bx, fx);
    onSite(p.iy, p.fy, yEnd, by, fy);
  } else if (SiteColour(p.ix - 1, p.iy) == colour) {
    offSite(p.ix, p.fx, x0, bx, fx);
    onSite(p.iy, p.fy, yEnd, by, fy);
  } else {
    offSite(p.iy, p.fy, y0, by, fy);
    if (SiteColour(p.ix, p.iy - 1) == colour)
      onSite(p.ix, p.fx, xEnd, bx, fx);
    else
      offSite(p.ix, p.fx, x0, bx, fx);
  }
  return Bilinear<uint32_t>(difference, bx, by, 2, fx, fy);
}

// The reads are of u32 planes whose values are signed 32-bit numbers.
int32_t AsSigned(uint32_t v) { return static_cast<int32_t>(v); }

void CorrectColour(const ColourPass& pass, int colour, PlaneView<int16_t> mosaic, PlaneView<const uint32_t> green,
                   Plane<uint32_t>& difference) {
  const SampleRect& a = pass.area;
  // Pass 1: green at the colour's inward position gives the difference at the site.
  ParallelRows(a.height, 0, 0, [&](const RowBandJob& band) {
    for (int64_t y = a.top + band.firstRow; y <= a.top + band.lastRow; ++y)
      for (int64_t x = a.left; x < a.left + a.width; ++x) {
        if (SiteColour(x, y) != colour) continue;
        Source p = DisplacedPosition(pass, x, y, true, kCurveSamples - 1);
        LimitToArea(p.ix, p.fx, a.left, a.width);
        LimitToArea(p.iy, p.fy, a.top, a.height);
        const int32_t resampled = Bilinear<uint32_t>(green, p.ix, p.iy, 1, p.fx, p.fy);
        difference.row(y)[x] = static_cast<uint32_t>(mosaic.row(y)[x] - resampled);
      }
  });
  // Pass 2: the difference read back outward between the colour's sites, green added.
  ParallelRows(a.height, 0, 0, [&](const RowBandJob& band) {
    for (int64_t y = a.top + band.firstRow; y <= a.top + band.lastRow; ++y)
      for (int64_t x = a.left; x < a.left + a.width; ++x) {
        if (SiteColour(x, y) != colour) continue;
        const Source p = DisplacedPosition(pass, x, y, false, 4095);
        const int64_t value =
            int64_t{ResampleSameColour(pass, difference.view(), p, colour)} + AsSigned(green.row(y)[x]);
        mosaic.row(y)[x] = static_cast<int16_t>(std::clamp<int64_t>(value, 0, 32767));
      }
  });
}

SampleRect ClipToMosaic(SampleRect r, size_t width, size_t height) {
  const int64_t left = std::clamp<int64_t>(r.left, 0, static_cast<int64_t>(width));
  const int64_t top = std::clamp<int64_t>(r.top, 0, static_cast<int64_t>(height));
  const int64_t right = std::clamp<int64_t>(int64_t{r.left} + std::max(r.width, 0), left, static_cast<int64_t>(width));
  const int64_t bottom = std::clamp<int64_t>(int64_t{r.top} + std::max(r.height, 0), top, static_cast<int64_t>(height));
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

}  // namespace

SampleRect LateralValidArea(const LateralStageParams& params, size_t width, size_t height) {
  SampleRect valid = params.validArea;
  if (params.wholeFrame)
    valid =
        params.hostValidArea.width > 100 && params.hostValidArea.height > 100 ? params.hostValidArea : params.imageArea;
  return ClipToMosaic(valid, width, height);
}

Status CorrectLateralAberration(const LateralStageParams& params, const AberrationCurves& curves,
                                PlaneView<int16_t> mosaic, CancelWord cancel) {
  if (cancel.IsSet()) return Status::kCancelled;
  if (mosaic.empty() || params.pixelPitchNm == 0) return Status::kOk;
  const std::vector<uint32_t> thresholds = GreenThresholdTable(params.tunedGreenThresholds, params.caLevel);
  const Plane<uint32_t> green = InterpolateGreen(mosaic, thresholds, params.caLevel);
  if (cancel.IsSet()) return Status::kCancelled;

  const SampleRect valid = LateralValidArea(params, mosaic.width(), mosaic.height());
  if (valid.width < 4 || valid.height < 4) return Status::kOk;

  const double pitchMm = params.pixelPitchNm / 1000.0 / 1000.0;
  ColourPass pass{(params.imageArea.width - 1) * 0.5 + params.imageArea.left + params.opticalShiftX,
                  (params.imageArea.height - 1) * 0.5 + params.imageArea.top - params.opticalShiftY,
                  params.regionOffsetX,
                  params.regionOffsetY,
                  pitchMm,
                  curves.colour(0),
                  0,
                  0,
                  valid};
  // One difference plane serves both colours: the second pass reads only the sites of its own colour.
  Plane<uint32_t> difference = Plane<uint32_t>::Zeroed(mosaic.width(), mosaic.height());
  if (params.preShift) pass.shiftX = params.preShiftRed[0] / pitchMm, pass.shiftY = -params.preShiftRed[1] / pitchMm;
  CorrectColour(pass, kRed, mosaic, green.view(), difference);
  if (cancel.IsSet()) return Status::kCancelled;
  pass.curve = curves.colour(1);
  pass.shiftX = pass.shiftY = 0;
  if (params.preShift) pass.shiftX = params.preShiftBlue[0] / pitchMm, pass.shiftY = -params.preShiftBlue[1] / pitchMm;
  CorrectColour(pass, kBlue, mosaic, green.view(), difference);
  return Status::kOk;
}

}  // namespace xel::lens
