// The front half of the aberration measurement. The mosaic becomes three full-resolution planes; the
// region is cut into square blocks around its centre; in each block the edges that cross the block's
// radial direction (strong, short, monotone runs of a tone-mapped luminance) make a mask, and the radial
// shift search measures red and blue against green on it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/fixed_point.h"
#include "core/row_bands.h"
#include "core/spline_lut.h"
#include "lens/estimation.h"

namespace xel::lens {
namespace {

// The tone curve shares this ceiling, and the luminance weights add up to 1, so a block's
// luminance fits int16_t as well.
constexpr int32_t kLinearMax = 16383;  // block values are clipped to 14 bits

// A channel's samples interpolated bilinearly: zero-inserted samples filtered by {1, 2, 1} / 2 along rows,
// then along columns, each pass rounding half up and raising negative sums to 0. The rows pass leaves the
// first and last column 0; the first and last row keep the zero-inserted samples.
Plane<int16_t> InterpolateChannel(PlaneView<const uint16_t> mosaic, int phaseRow, int phaseColumn,
                                  Plane<int16_t>& rowsPass) {
  const size_t w = mosaic.width(), h = mosaic.height();
  auto sample = [&](size_t x, size_t y) -> int32_t {
    return (y % 2 == static_cast<size_t>(phaseRow) && x % 2 == static_cast<size_t>(phaseColumn))
               ? static_cast<int16_t>(mosaic.row(y)[x])
               : 0;
  };
  // A position that holds a sample keeps its value, (2 x 100 + 1) / 2 = 100, while one between
  // samples 100 and 103 gets (203 + 1) / 2 = 102.
  auto filtered = [](int32_t sum) -> int16_t { return sum < 0 ? 0 : Saturate<int16_t>((sum + 1) / 2); };
  ParallelRows(static_cast<int>(h), 0, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y) {
      int16_t* out = rowsPass.row(y);
      // The scratch plane still holds the previous channel, so the row is cleared first. The
      // column pass counts on zeros in rows without samples.
      std::fill(out, out + w, int16_t{0});
      if (y % 2 != static_cast<size_t>(phaseRow)) continue;  // a row without the channel's samples
      for (size_t x = 1; x + 1 < w; ++x) out[x] = filtered(sample(x - 1, y) + 2 * sample(x, y) + sample(x + 1, y));
    }
  });
  Plane<int16_t> plane = Plane<int16_t>::Create(w, h);
  // This pass reads the rows above and below, which another band may have produced, so it has to
  // be a separate loop that starts after the rows pass is complete.
  ParallelRows(static_cast<int>(h), 0, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y) {
      int16_t* out = plane.row(y);
      // These rows lack a neighbour on one side, so they bypass the filter.
      if (y == 0 || y + 1 == h) {
        for (size_t x = 0; x < w; ++x) out[x] = static_cast<int16_t>(std::max(sample(x, y), 0));
        continue;
      }
      const int16_t *up = rowsPass.row(y - 1), *mid = rowsPass.row(y), *down = rowsPass.row(y + 1);
      for (size_t x = 0; x < w; ++x) out[x] = filtered(up[x] + 2 * mid[x] + down[x]);
    }
  });
  return plane;
}

}  // namespace

// A natural spline through eight knots of the chosen table, never falling, in 0..16383. The measurement
// takes table 1: the others lift the shadows less (0) or more (2).
bool BuildToneCurve(int32_t table, std::span<int32_t, kToneCurveEntries> curve) {
  static constexpr SplineKnot kKnots[3][8] = {
      {{0, 0}, {256, 1136}, {512, 2208}, {1024, 4160}, {2048, 7008}, {4096, 10384}, {8192, 14064}, {16382, 16512}},
      {{0, 0}, {256, 1984}, {512, 3760}, {1024, 6608}, {2048, 9888}, {4096, 13088}, {8192, 15344}, {16382, 16576}},
      {{0, 0}, {256, 4032}, {512, 6864}, {1024, 10256}, {2048, 13184}, {4096, 14944}, {8192, 15936}, {16382, 16368}},
  };
  // An unknown table leaves the curve untouched.
  if (table < 0 || table >= 3) return false;
  BuildMonotoneSplineLut(kKnots[table], std::size(kKnots[table]), curve.data(), curve.size(), kLinearMax + 1, false);
  // The last knots of tables 0 and 1 lie above 16383, so the top of those curves is cut off here.
  for (int32_t& v : curve) v = std::clamp(v, 0, kLinearMax);
  return true;
}

namespace {

int DirectionClass(int dx, int dy) {
  constexpr double kTan22 = 0.4142135624, kTan67 = 2.4142135624;
  const double s = dx == 0 ? 65535.0 : static_cast<double>(dy) / dx;
  const bool steep = s <= -kTan67 || s > kTan67;
  if (dx >= 1 && -kTan22 < s && s <= kTan22) return 0;
  if (dx >= 1 && -kTan67 < s && s <= -kTan22) return 1;
  if (steep && dy < 0) return 2;
  if (dx < 0 && kTan22 < s && s <= kTan67) return 3;
  if (dx < 0 && -kTan22 < s && s <= kTan22) return 4;
  if (dx < 0 && -kTan67 < s && s <= -kTan22) return 5;
  if (steep && dy >= 1) return 6;
  return 7;
}

struct Point {
  int x, y;
};

// The bordered blocks of one block and what its edges gave.
class BlockAnalysis {
 public:
  // The parameters and the tone table are held by reference and must outlive the object. Size() is
  // called while the buffers are being initialised, so bw_, bh_, m_ and stride_ have to stay
  // declared before them. A scan line has fewer steps than the longer side of the block, which
  // bounds dL_ and dG_.
  BlockAnalysis(const AberrationEstimationParams& params, const std::vector<int32_t>& tone)
      : params_(params),
        tone_(tone),
        bw_(params.blockWidth),
        bh_(params.blockHeight),
        m_(params.blockMargin),
        stride_(bw_ + 2 * m_),
        red_(Size()),
        green_(Size()),
        blue_(Size()),
        luma_(Size()),
        mask_(static_cast<size_t>(bw_) * bh_),
        dL_(static_cast<size_t>(std::max(bw_, bh_))),
        dG_(dL_.size()) {}

  // Takes the corner of the bordered block, not of its inner part; the caller must make sure that
  // the block with its margin lies inside the planes. It also clears the mask and the edge totals,
  // so one object can serve many blocks in turn.
  void Load(const ColourPlanes& planes, int left, int top) {
    for (int y = 0; y < bh_ + 2 * m_; ++y) {
      const int16_t* r = planes.red.row(top + y) + left;
      const int16_t* g = planes.green.row(top + y) + left;
      const int16_t* b = planes.blue.row(top + y) + left;
      for (int x = 0; x < stride_; ++x) {
        const size_t i = static_cast<size_t>(y) * stride_ + x;
        red_[i] = static_cast<int16_t>(std::min<int32_t>(r[x], kLinearMax));
        green_[i] = static_cast<int16_t>(std::min<int32_t>(g[x], kLinearMax));
        blue_[i] = static_cast<int16_t>(std::min<int32_t>(b[x], kLinearMax));
        luma_[i] = static_cast<int16_t>(TruncateToInt32(0.6 * tone_[Index(green_[i])] + 0.3 * tone_[Index(red_[i])] +
                                                        0.1 * tone_[Index(blue_[i])]));
      }
    }
    std::fill(mask_.begin(), mask_.end(), uint16_t{0});
    edges_ = 0;
    contrastSum_ = 0;
  }

  // Marks the edges crossed by the lines of the block's radial step.
  void FindEdges(int directionClass) {
    // Lines start on the sides opposite to the class's direction, so that their steps lead into
    // the block: class 1, up and right, starts from the left column and the bottom row. The cases
    // below must therefore agree with kRadialSteps. Diagonal classes need two sides to cover the
    // block.
    const Step step = kRadialSteps[directionClass];
    auto lines = [&](Point from, Point by, int count) {
      for (int i = 0; i < count; ++i) ScanLine({from.x + i * by.x, from.y + i * by.y}, step);
    };
    const int right = bw_ - 1, bottom = bh_ - 1;
    switch (directionClass) {
      case 0:
        lines({0, 0}, {0, 1}, bh_);
        break;
      case 1:
        lines({0, 0}, {0, 1}, bh_), lines({0, bottom}, {1, 0}, bw_);
        break;
      case 2:
        lines({0, bottom}, {1, 0}, bw_);
        break;
      case 3:
        lines({0, bottom}, {1, 0}, bw_), lines({right, bottom}, {0, -1}, bh_);
        break;
      case 4:
        lines({right, bottom}, {0, -1}, bh_);
        break;
      case 5:
        lines({right, bottom}, {0, -1}, bh_), lines({right, 0}, {-1, 0}, bw_);
        break;
      case 6:
        lines({right, 0}, {-1, 0}, bw_);
        break;
      default:
        lines({right, 0}, {-1, 0}, bw_), lines({0, 0}, {0, 1}, bh_);
        break;
    }
  }

  bool HasEdges() const { return edges_ > 0; }
  // Needs at least one edge, so HasEdges() has to be checked first. The mean is taken over green
  // differences, although edges are accepted by luminance.
  double MeanEdgeContrast() const { return static_cast<double>(contrastSum_) / edges_; }

  // The views point into this object's buffers and hold until the next Load. The green and colour
  // pointers skip the margin, which stays readable around them at negative offsets; the mask has
  // no margin, and its rows are bw_ apart, not stride_.
  ShiftSearchBlocks SearchBlocks(int colour, int directionClass) const {
    const size_t inner = static_cast<size_t>(m_) * stride_ + m_;
    return {green_.data() + inner, (colour == 0 ? red_ : blue_).data() + inner, mask_.data(), stride_, directionClass,
            MeanEdgeContrast()};
  }

 private:
  size_t Size() const { return static_cast<size_t>(stride_) * (bh_ + 2 * m_); }
  // Negative samples read the tone table at 0; the upper end was already clipped in Load.
  static size_t Index(int16_t v) { return static_cast<size_t>(std::max<int16_t>(v, 0)); }
  int16_t Luma(Point p) const { return luma_[static_cast<size_t>(p.y + m_) * stride_ + p.x + m_]; }
  int16_t Green(Point p) const { return green_[static_cast<size_t>(p.y + m_) * stride_ + p.x + m_]; }
  bool Inside(Point p) const { return p.x >= 0 && p.x < bw_ && p.y >= 0 && p.y < bh_; }

  // Walks one line and cuts its luminance differences into runs of steps that are strong and of
  // one sign. With a threshold of 10, the differences 3, 15, 20, 12, -14, 2 give a rising run of
  // length 3 and sum 47, then a falling run of length 1 and sum -14.
  void ScanLine(Point start, Step step) {
    int n = 0;
    while (Inside({start.x + (n + 1) * step.dx, start.y + (n + 1) * step.dy})) ++n;
    for (int k = 0; k < n; ++k) {
      const Point p{start.x + k * step.dx, start.y + k * step.dy}, next{p.x + step.dx, p.y + step.dy};
      dL_[k] = Luma(next) - Luma(p);
      dG_[k] = Green(next) - Green(p);
    }
    const int threshold = params_.edgeStepThreshold;
    enum { kNone, kRising, kFalling } state = kNone;
    int length = 0;
    int64_t sumL = 0, sumG = 0;
    Point runStart{};
    for (int k = 0; k < n; ++k) {
      const Point p{start.x + k * step.dx, start.y + k * step.dy};
      const int32_t d = dL_[k];
      // A strong step of the opposite sign starts a new run at once, without a weak step in
      // between.
      if (state != kRising && d >= threshold) {
        state = kRising, length = 1, sumL = d, sumG = dG_[k], runStart = p;
      } else if (state != kFalling && d <= -threshold) {
        state = kFalling, length = 1, sumL = d, sumG = dG_[k], runStart = p;
      } else if ((state == kRising && d >= threshold) || (state == kFalling && d <= -threshold)) {
        ++length, sumL += d, sumG += dG_[k];
      } else {
        state = kNone, length = 0, sumL = 0, sumG = 0;
        continue;
      }
      // Looking one difference ahead lets a run be judged once, at its last step. The test for the
      // line's end comes first because dL_ beyond n - 1 may hold values of an earlier line.
      const bool ends =
          k == n - 1 || (state == kRising && dL_[k + 1] < threshold) || (state == kFalling && dL_[k + 1] > -threshold);
      if (ends) Judge(runStart, p, length, sumL, sumG);
    }
  }

  // Accepts a run by its length and total luminance change, then marks a square around its middle.
  // A run of length 3 has a reach of 3 + 1 = 4, so the square covers mid - 4 to mid + 3 on both
  // axes, cut at the block's borders.
  void Judge(Point runStart, Point runEnd, int length, int64_t sumL, int64_t sumG) {
    if (length < params_.edgeRunMin || length > params_.edgeRunMax || std::llabs(sumL) < params_.edgeContrastMin)
      return;
    const Point mid{(runStart.x + runEnd.x) / 2, (runStart.y + runEnd.y) / 2};
    const int reach = length + length / 2;
    const int x0 = std::max(0, mid.x - reach), x1 = std::min(bw_, mid.x + reach);
    const int y0 = std::max(0, mid.y - reach), y1 = std::min(bh_, mid.y + reach);
    for (int y = y0; y < y1; ++y)
      std::fill(&mask_[static_cast<size_t>(y) * bw_ + x0], &mask_[static_cast<size_t>(y) * bw_ + std::max(x0, x1)],
                uint16_t{1});
    // Overlapping squares merge in the mask, but each accepted run still counts in the mean
    // contrast.
    ++edges_;
    contrastSum_ += std::llabs(sumG);
  }

  const AberrationEstimationParams& params_;
  const std::vector<int32_t>& tone_;
  int bw_, bh_, m_, stride_;
  std::vector<int16_t> red_, green_, blue_, luma_;
  std::vector<uint16_t> mask_;
  std::vector<int32_t> dL_, dG_;
  int edges_ = 0;
  int64_t contrastSum_ = 0;
};

}  // namespace

ColourPlanes InterpolateColourPlanes(PlaneView<const uint16_t> mosaic) {
  Plane<int16_t> rowsPass = Plane<int16_t>::Create(mosaic.width(), mosaic.height());
  ColourPlanes planes;
  // Green is taken from the G1 sites alone, so the three planes come from equally dense samples
  // and go through the same filter.
  planes.green = InterpolateChannel(mosaic, 0, 0, rowsPass);
  planes.red = InterpolateChannel(mosaic, 0, 1, rowsPass);
  planes.blue = InterpolateChannel(mosaic, 1, 0, rowsPass);
  return planes;
}

double AnalyseAberrationBlocks(const AberrationEstimationParams& params, const ColourPlanes& planes,
                               const MeasurementGeometry& geometry, ZoneHistograms& zones) {
  const int bw = params.blockWidth, bh = params.blockHeight, m = params.blockMargin;
  const int W = geometry.regionWidth, H = geometry.regionHeight;
  const double cx = geometry.cx, cy = geometry.cy;
  // The counts are odd, so one block sits on the region's centre. With a region 6000 wide and
  // blocks of 64, (3000 - 32) / 64 = 46 blocks fit on either side, giving nx = 93. A region
  // smaller than a block still gives 1, and the bounds test in the loop drops that block.
  const int nx = 2 * ((W / 2 - bw / 2) / bw) + 1, ny = 2 * ((H / 2 - bh / 2) / bh) + 1;
  // The first block's corner in plane coordinates: for the same example with the centre at 2999.5,
  // 2999.5 - (46 x 64 + 32) = 23.5 becomes 23.
  const int x0 = TruncateToInt32(cx - ((nx - 1) / 2 * bw + bw / 2));
  const int y0 = TruncateToInt32(cy - ((ny - 1) / 2 * bh + bh / 2));
  const int left = TruncateToInt32(cx - W / 2), top = TruncateToInt32(cy - H / 2);
  const int right = TruncateToInt32(W / 2 + cx), bottom = TruncateToInt32(H / 2 + cy);
  // The optical centre; the offset counts upward.
  const double ocx = cx + geometry.offsetX, ocy = cy - geometry.offsetY;
  // Distance from the optical centre to the region's farthest corner, which sets the zone scale. A
  // region of 6000 x 4000 without an offset gives about 3605.6.
  const double farX = std::abs(TruncateToInt32(geometry.offsetX)) + W / 2;
  const double farY = std::abs(TruncateToInt32(geometry.offsetY)) + H / 2;
  const double largestRadius = std::sqrt(farX * farX + farY * farY);

  std::vector<int32_t> tone(kToneCurveEntries);
  (void)BuildToneCurve(1, std::span<int32_t, kToneCurveEntries>(tone));
  const auto planeWidth = static_cast<int>(planes.green.width()), planeHeight = static_cast<int>(planes.green.height());
  // The blocks cost very different amounts (those outside the region or without edges almost nothing), so
  // the bands take them one at a time from a shared counter rather than a fixed share each. Every band has
  // its own block and histograms; the counts add up the same in any order.
  const int blocks = nx * ny;
  const int bandCount = std::clamp(std::min(GetParallelRowsThreadCount(), blocks), 1, 16);
  // Relaxed order is enough: the counter only has to hand out each index once, and the results are
  // passed on under the mutex.
  std::atomic<int> next{0};
  std::mutex merging;
  (void)RunBands(bandCount, 4, [&](int) {
    BlockAnalysis block(params, tone);
    ZoneHistograms found(params);
    for (int k = next.fetch_add(1, std::memory_order_relaxed); k < blocks;
         k = next.fetch_add(1, std::memory_order_relaxed)) {
      const int j = k / nx, i = k % nx;
      const int x = x0 + i * bw, y = y0 + j * bh;
      // The block with its margin must lie within the region, and the next test keeps it within
      // the planes too, as Load does no checking of its own.
      if (x - m < left || y - m < top || x + bw + m >= right || y + bh + m >= bottom) continue;
      if (x - m < 0 || y - m < 0 || x + bw + m > planeWidth || y + bh + m > planeHeight) continue;
      // Whole-pixel distance from the optical centre to the block's centre, with y downward as
      // DirectionClass expects.
      const int dx = TruncateToInt32((x + bw / 2) - ocx), dy = TruncateToInt32((y + bh / 2) - ocy);
      const double r = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
      if (r == 0) continue;
      // With a largest radius of 3605.6, a block at radius 1000 gets 8000 / 3605.6 = 2.2, hence
      // zone 2. A radius equal to the largest would give 8, which the next line drops.
      const int zone = TruncateToInt32(8 * r / largestRadius);
      if (zone >= kZones) continue;
      const int direction = DirectionClass(dx, dy);
      block.Load(planes, x - m, y - m);
      block.FindEdges(direction);
      if (!block.HasEdges()) continue;
      for (int colour = 0; colour < 2; ++colour) {
        double shift;
        // Red and blue are searched independently, so a failed search for one colour leaves the
        // other's result in place. The shift is read only after a successful search.
        if (SearchRadialShift(params, block.SearchBlocks(colour, direction), &shift))
          found.Add(colour, zone, shift, r, geometry.pixelPitchNm);
      }
    }
    // Taken once per band after its last block, so the bands do not wait for each other while
    // measuring.
    const std::lock_guard<std::mutex> lock(merging);
    zones.Merge(found);
    return true;
  });
  return largestRadius;
}

}  // namespace xel::lens
