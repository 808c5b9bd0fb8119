#include "lens/lateral_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/camera_traits.h"
#include "core/cpu.h"
#include "core/row_bands.h"

namespace xel::lens {
namespace {

constexpr int kSize = 512;

double Scene(double x, double y) {
  // Blurred squares of 24 pixels, offset so that no edge meets the centre.
  auto wave = [](double u) {
    const double phase = u / 24.0;
    const double sign = std::fmod(std::floor(phase), 2.0) == 0 ? 1.0 : -1.0;
    return sign * std::erf(std::abs(u - std::round(phase) * 24.0) / (1.5 * std::sqrt(2.0)));
  };
  return 5000 + 3000 * wave(x + 5) * wave(y + 11);
}

// Red magnified about the centre by `red`, blue by `blue`; green as the scene.
std::vector<int16_t> Mosaic(double red, double blue) {
  const double c = (kSize - 1) / 2.0;
  std::vector<int16_t> m(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double scale = (y % 2 == 0 && x % 2 == 1) ? red : (y % 2 == 1 && x % 2 == 0) ? blue : 1.0;
      m[y * kSize + x] = static_cast<int16_t>(Scene(c + (x - c) / scale, c + (y - c) / scale));
    }
  return m;
}

// A two-point lens record: `ratio` of the height from 0 to 21.635 mm.
std::unique_ptr<AberrationCurves> LinearCurves(double redRatio, double blueRatio) {
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 2;
  record.knotPositions[1] = 4095;
  record.redKnots[0] = record.blueKnots[0] = 16384;
  record.redKnots[1] = static_cast<uint16_t>(16384 + redRatio * 21.635 * 81920);
  record.blueKnots[1] = static_cast<uint16_t>(16384 + blueRatio * 21.635 * 81920);
  auto curves = std::make_unique<AberrationCurves>();
  BuildAberrationCurves(record, nullptr, *curves);
  return curves;
}

double ErrorAtColourSites(const std::vector<int16_t>& m, int parityRow, int parityColumn) {
  double sum = 0;
  int n = 0;
  for (int y = 16; y < kSize - 16; ++y)
    for (int x = 16; x < kSize - 16; ++x) {
      if (y % 2 != parityRow || x % 2 != parityColumn) continue;
      const double e = m[y * kSize + x] - std::trunc(Scene(x, y));
      sum += e * e;
      ++n;
    }
  return std::sqrt(sum / n);
}

LateralStageParams Params() {
  LateralStageParams p;
  p.imageArea = {0, 0, kSize, kSize};
  p.pixelPitchNm = 5000;
  p.caLevel = 400;
  return p;
}

TEST(LateralAberrationStage, CurvesOfTheLensBringRedAndBlueBackOntoGreen) {
  std::vector<int16_t> mosaic = Mosaic(1.004, 0.997);
  const double redBefore = ErrorAtColourSites(mosaic, 0, 1), blueBefore = ErrorAtColourSites(mosaic, 1, 0);
  const auto curves = LinearCurves(0.004, -0.003);
  ASSERT_EQ(CorrectLateralAberration(Params(), *curves, {mosaic.data(), kSize, kSize, kSize}, {}), Status::kOk);
  const double redAfter = ErrorAtColourSites(mosaic, 0, 1), blueAfter = ErrorAtColourSites(mosaic, 1, 0);
  EXPECT_LT(redAfter, redBefore / 2) << redBefore << " -> " << redAfter;
  EXPECT_LT(blueAfter, blueBefore / 2) << blueBefore << " -> " << blueAfter;
}

TEST(LateralAberrationStage, ZeroCurvesAndGreenSitesStayAsTheyWere) {
  const std::vector<int16_t> before = Mosaic(1.0, 1.0);
  std::vector<int16_t> mosaic = before;
  const auto zero = LinearCurves(0, 0);
  ASSERT_EQ(CorrectLateralAberration(Params(), *zero, {mosaic.data(), kSize, kSize, kSize}, {}), Status::kOk);
  EXPECT_EQ(mosaic, before);

  std::vector<int16_t> shifted = Mosaic(1.004, 0.997);
  const std::vector<int16_t> original = shifted;
  ASSERT_EQ(CorrectLateralAberration(Params(), *LinearCurves(0.004, -0.003), {shifted.data(), kSize, kSize, kSize}, {}),
            Status::kOk);
  for (int y = 0; y < kSize; ++y)
    for (int x = y % 2; x < kSize; x += 2) ASSERT_EQ(shifted[y * kSize + x], original[y * kSize + x]);
}

TEST(LateralAberrationStage, OnlyTheValidAreaChangesAndAnAreaOutsideIsClipped) {
  std::vector<int16_t> mosaic = Mosaic(1.004, 0.997);
  const std::vector<int16_t> original = mosaic;
  LateralStageParams p = Params();
  p.hostValidArea = {200, 100, 300, 1000};  // runs past the bottom
  ASSERT_EQ(CorrectLateralAberration(p, *LinearCurves(0.004, -0.003), {mosaic.data(), kSize, kSize, kSize}, {}),
            Status::kOk);
  int changedInside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool inside = x >= 200 && y >= 100;
      if (!inside) {
        ASSERT_EQ(mosaic[y * kSize + x], original[y * kSize + x]) << x << "," << y;
      }
      changedInside += inside && mosaic[y * kSize + x] != original[y * kSize + x];
    }
  EXPECT_GT(changedInside, 1000);
}

TEST(LateralAberrationStage, CancelledBeforeTheColoursLeavesTheMosaic) {
  std::vector<int16_t> mosaic = Mosaic(1.004, 0.997);
  const std::vector<int16_t> original = mosaic;
  const uint32_t cancelled = 1;
  EXPECT_EQ(CorrectLateralAberration(Params(), *LinearCurves(0.004, -0.003), {mosaic.data(), kSize, kSize, kSize},
                                     CancelWord(&cancelled)),
            Status::kCancelled);
  EXPECT_EQ(mosaic, original);
}

}  // namespace
}  // namespace xel::lens

namespace xel::lens {
namespace {

// The stage read a second time, site by site and without bands, from its description: the edge-directed
// green with its border, then per colour the inward read of green, the difference, and the outward read of
// the difference between the colour's own sites.
class PlainLateralStage {
 public:
  PlainLateralStage(std::vector<int16_t> mosaic, int w, int h) : s_(std::move(mosaic)), w_(w), h_(h) {}

  void Run(const LateralStageParams& p, const AberrationCurves& curves) {
    Green(p);
    // Whole frame: the host's area when it is larger than 100 both ways, else the image area; then clipped.
    SampleRect a = p.wholeFrame
                       ? (p.hostValidArea.width > 100 && p.hostValidArea.height > 100 ? p.hostValidArea : p.imageArea)
                       : p.validArea;
    const int left = std::clamp(a.left, 0, w_), top = std::clamp(a.top, 0, h_);
    a = {left, top, std::clamp(a.left + a.width, left, w_) - left, std::clamp(a.top + a.height, top, h_) - top};
    area_ = a;
    pitch_ = p.pixelPitchNm / 1000.0 / 1000.0;
    cx_ = (p.imageArea.width - 1) * 0.5 + p.imageArea.left + p.opticalShiftX;
    cy_ = (p.imageArea.height - 1) * 0.5 + p.imageArea.top - p.opticalShiftY;
    offX_ = p.regionOffsetX, offY_ = p.regionOffsetY;
    for (int colour : {0, 3}) {
      const double* shift = colour == 0 ? p.preShiftRed : p.preShiftBlue;
      shiftX_ = p.preShift ? shift[0] / pitch_ : 0;
      shiftY_ = p.preShift ? -shift[1] / pitch_ : 0;
      curve_ = curves.samples + (colour == 0 ? 0 : 14000);
      std::vector<int64_t> difference(size_t(w_) * h_, 0);
      for (int y = a.top; y < a.top + a.height; ++y)
        for (int x = a.left; x < a.left + a.width; ++x)
          if (Colour(x, y) == colour) difference[y * w_ + x] = s_[y * w_ + x] - FullResolution(x, y);
      std::vector<int16_t> out = s_;
      for (int y = a.top; y < a.top + a.height; ++y)
        for (int x = a.left; x < a.left + a.width; ++x)
          if (Colour(x, y) == colour)
            out[y * w_ + x] =
                int16_t(std::clamp<int64_t>(SameColour(difference, x, y, colour) + g_[y * w_ + x], 0, 32767));
      s_ = out;
    }
  }
  const std::vector<int16_t>& mosaic() const { return s_; }

 private:
  static int Colour(int64_t x, int64_t y) {
    const int table[4] = {1, 0, 3, 2};
    return table[(((y % 2) + 2) % 2) * 2 + ((x % 2) + 2) % 2];
  }
  int64_t S(int y, int x) const { return s_[y * w_ + x]; }
  int64_t Same(int y, int x) const { return std::min<int64_t>(S(y, x), 16383); }

  void Green(const LateralStageParams& p) {
    const bool tuned = p.tunedGreenThresholds;
    const int64_t low = p.caLevel / 16;
    auto threshold = [&](int64_t v) -> int64_t {
      if (!tuned || low >= 256) return p.caLevel / 4;
      v = std::clamp<int64_t>(v, 0, 16383);
      const int64_t t = v < 2400 ? low : v <= 10000 ? low + ((256 - low) * (v - 2400)) / 7600 : 256;
      return 4 * t;
    };
    auto directed = [](int64_t gl, int64_t gr, int64_t gu, int64_t gd, int64_t lh, int64_t lv, int64_t t) {
      const int64_t d = (std::abs(gu - gd) + std::abs(lv)) - (std::abs(gl - gr) + std::abs(lh));
      const int64_t hv = (gl + gr) / 2 + lh / 4, vv = (gu + gd) / 2 + lv / 4;
      const int64_t hl = std::clamp<int64_t>(hv, 0, 65535), vl = std::clamp<int64_t>(vv, 0, 65535);
      if (d >= t - 1) return hl;
      if (-d >= t - 1) return vl;
      const int64_t weight = d > 0 ? 16 + (t / 2 + 16 * d) / t : d < 0 ? 16 - (t / 2 + 16 * -d) / t : 16;
      return std::max<int64_t>(((32 - weight) * vl + weight * hl) >> 5, 0);
    };
    g_.assign(size_t(w_) * h_, 0);
    const int lastRow = h_ / 2 - 2, lastColumn = (w_ - 2) / 2 - 1;
    for (int i = 1; i <= lastRow; ++i)
      for (int j = 1; j <= lastColumn; ++j) {
        g_[2 * i * w_ + 2 * j] = std::max<int64_t>(S(2 * i, 2 * j), 0);
        g_[(2 * i + 1) * w_ + 2 * j + 1] = std::max<int64_t>(S(2 * i + 1, 2 * j + 1), 0);
        const int ry = 2 * i, rx = 2 * j + 1;  // red
        g_[ry * w_ + rx] = directed(S(ry, rx - 1), S(ry, rx + 1), S(ry - 1, rx), S(ry + 1, rx),
                                    2 * Same(ry, rx) - Same(ry, rx - 2) - Same(ry, rx + 2),
                                    2 * Same(ry, rx) - Same(ry - 2, rx) - Same(ry + 2, rx), threshold(S(2 * i, 2 * j)));
        const int by = 2 * i + 1, bx = 2 * j;  // blue
        g_[by * w_ + bx] =
            directed(S(by, bx - 1), S(by, bx + 1), S(by - 1, bx), S(by + 1, bx),
                     2 * Same(by, bx) - Same(by, bx - 2) - Same(by, bx + 2),
                     2 * Same(by, bx) - Same(by - 2, bx) - Same(by + 2, bx), threshold(S(2 * i + 1, 2 * j + 1)));
      }
    // Outside the cells that were interpolated, the nearest interpolated value.
    std::vector<int64_t> bordered(g_.size());
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        bordered[y * w_ + x] = g_[std::clamp(y, 2, 2 * lastRow + 1) * w_ + std::clamp(x, 2, 2 * lastColumn + 1)];
    g_ = bordered;
  }

  struct At {
    int64_t ix, iy;
    double fx, fy;
  };
  At Displaced(int x, int y, bool inward, int limit) const {
    const double sx0 = inward ? -shiftX_ : shiftX_, sy0 = inward ? -shiftY_ : shiftY_;
    const double dx = (x + offX_) - cx_ + sx0, dy = (y + offY_) - cy_ + sy0;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double t = r * pitch_ / 21.635, u = t * 4096;
    const int64_t k = int64_t(u);
    const double f = u - std::floor(u);
    const double c = k < limit ? ((1 - f) * curve_[k] + f * curve_[k + 1]) * 1.0 : 1.0 * curve_[limit];
    const double d = (c + t * 0.0 / 21.635) / pitch_;
    const double s = r == 0 ? 0 : ((inward ? -d : d) + r) / r;
    const double sxp = s * dx + cx_ - offX_, syp = s * dy + cy_ - offY_;
    At at{int64_t(sxp), int64_t(syp), 0, 0};
    at.fx = sxp - at.ix, at.fy = syp - at.iy;
    const SampleRect& a = area_;
    if (at.ix < a.left) at.ix = a.left, at.fx = 0;
    if (at.ix > a.left + a.width - 2) at.ix = a.left + a.width - 2, at.fx = 1;
    if (at.iy < a.top) at.iy = a.top, at.fy = 0;
    if (at.iy > a.top + a.height - 2) at.iy = a.top + a.height - 2, at.fy = 1;
    return at;
  }
  static int64_t Blend(double a, double b, double c, double d, double fx, double fy) {
    return int64_t(a + (b - a) * fx + (c - a) * fy + (d - c - b + a) * fx * fy);
  }
  int64_t FullResolution(int x, int y) const {
    const At p = Displaced(x, y, true, 13999);
    auto g = [&](int64_t xx, int64_t yy) { return double(int32_t(g_[yy * w_ + xx])); };
    return Blend(g(p.ix, p.iy), g(p.ix + 1, p.iy), g(p.ix, p.iy + 1), g(p.ix + 1, p.iy + 1), p.fx, p.fy);
  }
  int64_t SameColour(const std::vector<int64_t>& diff, int x, int y, int colour) const {
    const At p = Displaced(x, y, false, 4095);
    const SampleRect& a = area_;
    const int64_t xLast = a.left + a.width - 1, yLast = a.top + a.height - 1;
    int64_t bx, by;
    double fx, fy;
    auto onColumn = [&] { p.ix + 2 > xLast ? (bx = p.ix - 2, fx = 1) : (bx = p.ix, fx = p.fx / 2); };
    auto onRow = [&] { p.iy + 2 > yLast ? (by = p.iy - 2, fy = 1) : (by = p.iy, fy = p.fy / 2); };
    auto leftColumn = [&] { p.ix - 1 < a.left ? (bx = a.left + 1, fx = 0) : (bx = p.ix - 1, fx = p.fx / 2 + 0.5); };
    if (Colour(p.ix, p.iy) == colour) {
      onColumn(), onRow();
    } else if (Colour(p.ix - 1, p.iy) == colour) {
      leftColumn(), onRow();
    } else {
      p.iy - 1 < a.top ? (by = a.top + 1, fy = 0) : (by = p.iy - 1, fy = p.fy / 2 + 0.5);
      Colour(p.ix, p.iy - 1) == colour ? onColumn() : leftColumn();
    }
    auto d = [&](int64_t xx, int64_t yy) { return double(int32_t(diff[yy * w_ + xx])); };
    return Blend(d(bx, by), d(bx + 2, by), d(bx, by + 2), d(bx + 2, by + 2), fx, fy);
  }

  std::vector<int16_t> s_;
  int w_, h_;
  std::vector<int64_t> g_;
  SampleRect area_;
  double pitch_ = 0, cx_ = 0, cy_ = 0, shiftX_ = 0, shiftY_ = 0;
  int offX_ = 0, offY_ = 0;
  const double* curve_ = nullptr;
};

TEST(LateralAberrationStage, AgreesSampleForSampleWithAPlainReading) {
  // Random samples (some negative, some above 14 bits, some near the top of the range, where the directed
  // green overshoots 32767 and must be read back unsigned) and rough curves large enough to carry reads off
  // the valid area, which starts on odd and even columns and rows and ends on both; the mosaic's sides
  // are even and odd. The case with a pitch of 60000 nm puts the centre so far off that both passes read
  // the ends of their curves.
  std::mt19937 random(8);
  struct Case {
    int w, h;
    SampleRect hostArea;
    uint32_t model, caLevel;
    bool preShift;
    uint16_t pitchNm;
    double centreShiftX;
    SampleRect region = {};  // given: region mode, with this valid area
    bool extremes = false;   // greens and colours alternating between the ends of their ranges
  } cases[] = {{300, 262, {101, 103, 150, 140}, 29, 1000, true, 4300, 7.25},
               {300, 262, {0, 0, 0, 0}, 7, 1000, false, 4300, 7.25},
               {300, 262, {102, 101, 171, 120}, 41, 3000, true, 4300, 7.25},
               {301, 263, {103, 102, 187, 153}, 41, 3000, true, 4300, -5.5},
               {301, 263, {0, 0, 301, 263}, 7, 1000, false, 4300, 7.25},
               {300, 262, {0, 0, 0, 0}, 33, 2000, false, 60000, 2400},
               // The smallest areas the stage corrects, in the mosaic's last and first corners: every read
               // of both passes still lies inside the area.
               {301, 263, {0, 0, 0, 0}, 7, 1000, true, 4300, 7.25, {297, 259, 4, 4}},
               {300, 262, {0, 0, 0, 0}, 41, 3000, false, 4300, -5.5, {0, 0, 5, 4}},
               // Edge thresholds of 2 and 3, where the blend divides by very little, and one near 2^30,
               // where no disagreement reaches it and every blend weighs both directions equally.
               {301, 263, {0, 0, 0, 0}, 7, 8, false, 4300, 7.25},
               {300, 262, {0, 0, 0, 0}, 7, 13, false, 4300, 7.25},
               {301, 262, {0, 0, 0, 0}, 7, 0xfffffff0u, false, 4300, 7.25},
               // Disagreements up to their largest, 163837, against thresholds of 2^19, 2^22 and just
               // past 2^23, where the blend's quotient runs up to 5, up to 1, and stays 0.
               {300, 262, {0, 0, 0, 0}, 7, 1u << 21, false, 4300, 7.25, {}, true},
               {301, 263, {0, 0, 0, 0}, 7, 1u << 24, false, 4300, 7.25, {}, true},
               {300, 263, {0, 0, 0, 0}, 7, (1u << 25) + 8, false, 4300, 7.25, {}, true}};
  for (const Case& c : cases) {
    const int w = c.w, h = c.h;
    std::vector<int16_t> mosaic(size_t(w) * h);
    for (int16_t& v : mosaic) v = int16_t(std::uniform_int_distribution<int>(-300, 32767)(random));
    if (c.extremes) {
      // In bands of eight cell rows the greens and colours alternate from cell row to cell row and stay
      // along it (the vertical side disagrees most), in the bands between from cell column to cell column
      // (the horizontal side does); a quarter of the samples keep their random values.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (std::uniform_int_distribution<int>(0, 3)(random) == 0) continue;
          const bool phase = (y / 16) % 2 == 0 ? (y / 2) % 2 == 1 : (x / 2) % 2 == 1;
          // By row and column parity: first green, red, blue, second green.
          const int16_t high[2][2] = {{32767, 16383}, {-32768, -32768}}, low[2][2] = {{-32768, -32768}, {16383, 32767}};
          mosaic[y * w + x] = (phase ? high : low)[y % 2][x % 2];
        }
    }
    auto curves = std::make_unique<AberrationCurves>();
    for (double& v : curves->samples) v = std::uniform_real_distribution<double>(-0.05, 0.08)(random);
    LateralStageParams p;
    p.imageArea = {3, 5, 290, 250};
    p.opticalShiftX = c.centreShiftX;
    p.opticalShiftY = -3.5;
    p.pixelPitchNm = c.pitchNm;
    p.caLevel = c.caLevel;
    p.tunedGreenThresholds = CameraTraitsOfIndex(c.model).lens.tunedGreenThresholds;
    p.hostValidArea = c.hostArea;
    if (c.region.width > 0) p.wholeFrame = false, p.validArea = c.region;
    p.preShift = c.preShift;
    p.preShiftRed[0] = 0.004, p.preShiftRed[1] = -0.011;
    p.preShiftBlue[0] = -0.02, p.preShiftBlue[1] = 0.006;

    PlainLateralStage plain(mosaic, w, h);
    plain.Run(p, *curves);
    for (bool avx2 : {true, false}) {
      std::vector<int16_t> corrected = mosaic;
      SetWorkerThreadCount(3);
      DisableAvx2ForTesting(!avx2);
      const Status status = CorrectLateralAberration(p, *curves, {corrected.data(), size_t(w), size_t(h), w}, {});
      DisableAvx2ForTesting(false);
      SetWorkerThreadCount(0);
      ASSERT_EQ(status, Status::kOk);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(corrected[y * w + x], plain.mosaic()[y * w + x])
              << "model " << c.model << " threshold level " << c.caLevel << (avx2 ? "" : ", no AVX2") << " at " << x
              << "," << y;
    }
  }
}

}  // namespace
}  // namespace xel::lens
