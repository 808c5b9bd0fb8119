// Circuit 46's sweeps and lens corrections against plain readings of their formulas, written here
// without the library's helpers, sample for sample on random planes. Sizes are odd and rows strided, so
// that edge columns, edge rows and row pointers are all exercised.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "circuit/mosaic_lens.h"
#include "core/camera_model.h"
#include "core/thread_pool.h"
#include "host/settings.h"
#include "lens/aberration_curves.h"
#include "reference_host.h"
#include "vqd/vqd.h"
#include "xel/properties.h"

namespace xel::circuit {
namespace {

// A plain grid of samples, row after row.
struct Grid {
  int w = 0, h = 0;
  std::vector<int32_t> v;
  Grid(int width, int height) : w(width), h(height), v(size_t(width) * size_t(height)) {}
  int32_t& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
  int32_t at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
  // Neighbours beyond the grid repeat its edge row or column.
  int32_t near(int x, int y) const { return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
};

Grid Random(int w, int h, std::mt19937& rng, int32_t lo, int32_t hi) {
  std::uniform_int_distribution<int32_t> d(lo, hi);
  Grid g(w, h);
  for (int32_t& s : g.v) s = d(rng);
  return g;
}

int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, hi)); }

// A library plane inside a wider one, so that its rows are strided.
struct Strided {
  Plane<int16_t> backing;
  vqd::SignedPlane view;
  explicit Strided(const Grid& g) : backing(Plane<int16_t>::Create(size_t(g.w) + 5, size_t(g.h))) {
    view = backing.view().crop(2, 0, size_t(g.w), size_t(g.h));
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) view.row(size_t(y))[x] = int16_t(g.at(x, y));
  }
};

void ExpectSame(const Grid& want, vqd::SignedPlane got, const char* what) {
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) ASSERT_EQ(got.row(size_t(y))[x], want.at(x, y)) << what << " " << x << "," << y;
}

// The phase's choice among the four bilinear candidates: own sample, row mean, column mean, diagonal mean.
struct Demosaiced {
  Grid red, green, blue;
};
Demosaiced ReadDemosaic(const Grid& m) {
  static constexpr int kPick[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
  Demosaiced out{Grid(m.w, m.h), Grid(m.w, m.h), Grid(m.w, m.h)};
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      const int32_t c[4] = {
          m.near(x, y), (m.near(x - 1, y) + m.near(x + 1, y)) >> 1, (m.near(x, y - 1) + m.near(x, y + 1)) >> 1,
          (m.near(x - 1, y - 1) + m.near(x + 1, y - 1) + m.near(x - 1, y + 1) + m.near(x + 1, y + 1)) >> 2};
      const int* e = kPick[(y & 1) * 2 + (x & 1)];
      out.red.at(x, y) = c[e[0]];
      out.green.at(x, y) = (c[e[1]] + c[e[2]]) >> 1;
      out.blue.at(x, y) = c[e[3]];
    }
  return out;
}

// The sum of a sample and the offset is held in the range as it stands, never wrapped: the offsets the
// circuits pass, and offsets at and past the largest for which 32 bits hold every sum, to the ends of int32.
TEST(MosaicPlainReading, ShiftsAndOffsets) {
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max(), kSmallest = std::numeric_limits<int32_t>::lowest();
  const int32_t kOffsets[] = {0,          700,           -1300,          2032,
                              4080,       (1 << 30) - 1, -(1 << 30) + 1, 1 << 30,
                              -(1 << 30), kLargest,      kSmallest,      kLargest - 20000};
  const auto pool = CRVTThread::GetInstance();
  std::mt19937 rng(46);
  for (const int w : {37, 3, 2}) {
    const Grid g = Random(w, 9, rng, -32768, 32767);
    for (const vqd::SampleRange range :
         {vqd::SampleRange{0, 32767}, vqd::SampleRange{-32768, 32767}, vqd::SampleRange{-32767, 32767}})
      for (const int32_t offset : kOffsets) {
        Grid left = g, right = g;
        for (int y = 0; y < g.h; ++y) {
          for (int x = 0; x + 1 < w; ++x) left.at(x, y) = Clamp(int64_t{g.at(x + 1, y)} + offset, range.lo, range.hi);
          if (w >= 3) left.at(w - 1, y) = left.at(w - 3, y);
          for (int x = w - 1; x >= 1; --x) right.at(x, y) = Clamp(int64_t{g.at(x - 1, y)} + offset, range.lo, range.hi);
          if (w >= 3) right.at(0, y) = right.at(2, y);
        }
        Strided a(g), b(g);
        vqd::ShiftPlaneLeft(a.view, offset, range);
        vqd::ShiftPlaneRight(b.view, offset, range);
        ExpectSame(left, a.view, "left");
        ExpectSame(right, b.view, "right");
      }
    for (const int32_t offset : kOffsets) {
      Grid added = g, subtracted = g;
      for (size_t i = 0; i < g.v.size(); ++i) {
        added.v[i] = Clamp(int64_t{g.v[i]} + offset, 0, 32767);
        subtracted.v[i] = Clamp(int64_t{g.v[i]} - offset, -32768, 32767);
      }
      Strided a(g), s(g);
      vqd::AddPlaneOffset(a.view, offset);
      vqd::SubtractPlaneOffset(s.view, offset);
      ExpectSame(added, a.view, "add");
      ExpectSame(subtracted, s.view, "subtract");
    }
  }
}

TEST(MosaicPlainReading, DifferencesAndPhaseGains) {
  const auto pool = CRVTThread::GetInstance();
  std::mt19937 rng(11);
  const int w = 41, h = 13;
  const Grid green = Random(w, h, rng, -32768, 32767), rg = Random(w, h, rng, -32768, 32767),
             bg = Random(w, h, rng, -32768, 32767);
  Grid red(w, h), blue(w, h), rg2(w, h), bg2(w, h);
  for (size_t i = 0; i < green.v.size(); ++i) {
    red.v[i] = Clamp(int64_t{green.v[i]} + rg.v[i], 0, 32767);
    blue.v[i] = Clamp(int64_t{green.v[i]} + bg.v[i], 0, 32767);
    rg2.v[i] = Clamp(int64_t{red.v[i]} - green.v[i], -32768, 32767);
    bg2.v[i] = Clamp(int64_t{blue.v[i]} - green.v[i], -32768, 32767);
  }
  // The differences of rebuilt planes, whose holds at 0 and 32767 leave differences other than the ones
  // they were rebuilt from.
  Strided g(green), r(red), b(blue), d1(Grid(w, h)), d2(Grid(w, h));
  vqd::ComputeColorDifferences(r.view, g.view, b.view, d1.view, d2.view);
  ExpectSame(rg2, d1.view, "R - G");
  ExpectSame(bg2, d2.view, "B - G");

  // Gains from a host's white balances: out / 1024 x 1024 / nr, with clips of their own.
  const std::array<double, 4> gains = {(2048 / 1024.0) * (1024 / 1536.0), 0.7731, 1.25, -0.5};
  const std::array<int32_t, 4> clips = {32767, 9000, 32767, 100};
  const Grid m = Random(w, h, rng, -32768, 32767);
  Grid phased(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = (y & 1) * 2 + (x & 1);
      phased.at(x, y) = std::min(std::max(int32_t(std::trunc(m.at(x, y) * gains[p])), 0), clips[p]);
    }
  Strided pm(m);
  vqd::ApplyBayerPhaseGains(pm.view, gains, clips);
  ExpectSame(phased, pm.view, "phase gains");
}

TEST(MosaicPlainReading, BilinearDemosaics) {
  const auto pool = CRVTThread::GetInstance();
  std::mt19937 rng(7);
  for (const auto& [w, h] : {std::pair{35, 23}, std::pair{2, 2}, std::pair{1, 5}, std::pair{6, 1}}) {
    const Grid m = Random(w, h, rng, -32768, 32767);
    const Demosaiced want = ReadDemosaic(m);
    const Grid zero(w, h);
    Strided mosaic(m), r(zero), g(zero), b(zero);
    vqd::DemosaicBilinearRgb(mosaic.view, r.view, g.view, b.view);
    ExpectSame(want.red, r.view, "red");
    ExpectSame(want.green, g.view, "green");
    ExpectSame(want.blue, b.view, "blue");
  }
}

// The one-pass rebuild after the reduction against the plain reading of its three steps: the demosaic's
// green held in 0..32767, red and blue rebuilt from it and the differences, held likewise, then every
// plane's gain, its product truncated (NaN giving 0, and saturating at the ends of 32 bits), held in
// 0..clip and stored saturated to the 16-bit range. Odd and tiny sizes, samples over the whole 16-bit
// range; gains of one, which show the demosaic and the rebuild unchanged, and gains and clips at and past
// the ends.
TEST(MosaicPlainReading, OnePassRebuild) {
  const auto pool = CRVTThread::GetInstance();
  const auto scale = [](int32_t v, double gain, int32_t clip) {
    const double product = v * gain;
    const double truncated = std::isnan(product) ? 0.0 : std::trunc(product);
    const int64_t word = int64_t(std::clamp(truncated, -2147483648.0, 2147483647.0));
    return Clamp(std::min<int64_t>(std::max<int64_t>(word, 0), clip), -32768, 32767);
  };
  struct Gains {
    std::array<double, 3> gains;
    std::array<int32_t, 3> clips;
  };
  const Gains kGains[] = {
      {{1.0, 1.0, 1.0}, {32767, 32767, 32767}},
      {{1.3333, std::numeric_limits<double>::quiet_NaN(), 1e12}, {32767, 9000, 65535}},
      {{0.7731, -0.5, 65536.0}, {-5, 100, 32768}},
  };
  std::mt19937 rng(17);
  for (const auto& [w, h] : {std::pair{37, 21}, std::pair{1, 3}, std::pair{5, 1}, std::pair{2, 2}})
    for (const Gains& k : kGains) {
      const Grid m = Random(w, h, rng, -32768, 32767), rg = Random(w, h, rng, -32768, 32767),
                 bg = Random(w, h, rng, -32768, 32767), junk = Random(w, h, rng, -32768, 32767);
      std::array<Grid, 3> want = {Grid(w, h), ReadDemosaic(m).green, Grid(w, h)};
      for (int32_t& s : want[1].v) s = Clamp(s, 0, 32767);
      for (size_t i = 0; i < m.v.size(); ++i) {
        want[0].v[i] = Clamp(int64_t{want[1].v[i]} + rg.v[i], 0, 32767);
        want[2].v[i] = Clamp(int64_t{want[1].v[i]} + bg.v[i], 0, 32767);
      }
      for (int p = 0; p < 3; ++p)
        for (int32_t& s : want[size_t(p)].v) s = scale(s, k.gains[size_t(p)], k.clips[size_t(p)]);
      Strided mosaic(m), d1(rg), d2(bg), got0(junk), got1(junk), got2(junk);
      vqd::RebuildScaledPlanes({mosaic.view, d1.view, d2.view, k.gains, k.clips}, {got0.view, got1.view, got2.view});
      ExpectSame(want[0], got0.view, "first");
      ExpectSame(want[1], got1.view, "second");
      ExpectSame(want[2], got2.view, "third");
    }
}

// What both lens corrections are given, as the host has it.
struct Lens {
  double opticalX, opticalY;  // the host's optical centre, x counted from 1
  double shiftX, shiftY;      // the optical-centre shift, pixels
  int32_t originX, originY;
  uint32_t pitchNm;
};

constexpr double kHeightMm = 21.635, kHeightSamples = 4095;

// Light falloff: every sample divided by the radial gain, blended by the weight; a gain of 0 or less
// leaves the sample.
Grid ReadFalloff(const Grid& in, const Lens& lens, double centreX, double centreY, int32_t weight,
                 const std::vector<int32_t>& table) {
  Grid out = in;
  const double pitch = lens.pitchNm / 1000.0 / 1000.0;
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      const double dx = double(x + lens.originX) - centreX, dy = double(y + lens.originY) - centreY;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double t = r * pitch / kHeightMm * kHeightSamples;
      int i = int(std::trunc(std::min(t, 1e9)));
      double f = t - std::floor(t);
      if (i >= 13999) i = 13998, f = 1.0;
      if (i <= 0) i = 0, f = 0.0;
      const double gain = table[i] / 1000000.0 * (1 - f) + table[i + 1] / 1000000.0 * f;
      if (gain <= 0) continue;
      const int64_t v = in.at(x, y);
      const int64_t corrected = int64_t(std::trunc(double(v) / gain + 0.5));
      out.at(x, y) = Clamp(((1024 - weight) * v + corrected * weight) / 1024, -32768, 32767);
    }
  return out;
}

class LensCorrections : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
  }
  reference::Settings settings;
};

// The host's own record of shifts: colour shifts, curve coefficients and the centre shift, in millimetres.
AberrationShiftRecord ShiftRecord(std::mt19937& rng, uint8_t enable) {
  std::uniform_real_distribution<double> mm(-0.012, 0.012), c(-0.004, 0.004);
  AberrationShiftRecord r{};
  r.enable = enable;
  r.redShiftX = mm(rng), r.redShiftY = mm(rng), r.blueShiftX = mm(rng), r.blueShiftY = mm(rng);
  for (double& k : r.coefficients) k = c(rng);
  r.centreShiftX = mm(rng), r.centreShiftY = mm(rng);
  return r;
}

TEST_F(LensCorrections, FalloffAgreesWithAPlainReading) {
  std::mt19937 rng(3);
  struct Case {
    const char* what;
    Lens lens;
    double amount;
    uint8_t shiftsOn;
  };
  // The last case reaches heights beyond the table; the second has the centre on a sample.
  const Case cases[] = {
      {"off centre", {140.5, 80.25, 1.75, -2.5, -30, 12, 6400}, 37.3, 1},
      {"centre on a sample", {21.0, 7.0, 0.0, 0.0, 3, 2, 4800}, 100.0, 0},
      {"beyond the table", {-9000.0, 50.0, 0.0, 3.0, 4000, 0, 9000}, 64.0, 1},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> table(65536);
    std::uniform_int_distribution<int32_t> g(400000, 3000000);
    for (int32_t& e : table) e = g(rng);
    for (int i = 0; i < 14000; i += 97) table[size_t(i)] = -int32_t(i);  // 0 and below leave the sample
    const AberrationShiftRecord record = ShiftRecord(rng, c.shiftsOn);
    settings.Set<double>(XEL_PROP_FALLOFF_AMOUNT, c.amount);
    settings.SetBytes(XEL_PROP_FALLOFF_TABLE, table.data(), table.size() * sizeof(int32_t));
    settings.SetBytes(XEL_PROP_ABERRATION_SHIFT, &record, sizeof(record));

    const Lens& l = c.lens;
    const double pitch = l.pitchNm / 1000.0 / 1000.0;
    double centreX = l.opticalX - 1, centreY = l.opticalY;
    if (c.shiftsOn) centreX += record.centreShiftX / pitch, centreY -= record.centreShiftY / pitch;
    centreX += l.shiftX, centreY -= l.shiftY;
    const int32_t weight = int32_t(std::trunc(c.amount * 1024 / 100 + 0.5));

    const Grid first = Random(43, 29, rng, -32768, 32767), second = Random(43, 29, rng, -32768, 32767);
    Strided a(first), b(second);
    const MosaicPlacement placement{l.opticalX, l.opticalY, l.shiftX, l.shiftY, l.originX, l.originY, l.pitchNm};
    // A model without a slider floor takes the amount as the host gives it.
    const FalloffShot shot{0, 7.0, {}};
    ASSERT_EQ(CorrectLightFalloff(host::Settings(settings.handle()), shot, placement, nullptr, {a.view, b.view}),
              Status::kOk);
    ExpectSame(ReadFalloff(first, l, centreX, centreY, weight, table), a.view, c.what);
    ExpectSame(ReadFalloff(second, l, centreX, centreY, weight, table), b.view, c.what);
  }
}

// Lateral colour aberration: each red and blue site reads its colour where the lens curves move it from,
// plus the green detail the colour lacks there.
Grid ReadWarp(const Grid& m, const Lens& lens, double strength, const std::array<double, 2>& linear,
              const AberrationShiftRecord& record, const lens::AberrationCurves& curves) {
  const Demosaiced planes = ReadDemosaic(m);
  const double pitch = lens.pitchNm / 1000.0 / 1000.0;
  const double cx = lens.opticalX - 1 + lens.shiftX, cy = lens.opticalY - lens.shiftY;
  const bool own = record.enable == 1;
  const double shift[2][2] = {{own ? record.redShiftX / pitch : 0, own ? record.redShiftY / pitch : 0},
                              {own ? record.blueShiftX / pitch : 0, own ? record.blueShiftY / pitch : 0}};
  // A bilinear read at whole position (ix, iy) with fractions (fx, fy), truncated.
  const auto bilinear = [](const Grid& p, int ix, int iy, double fx, double fy) {
    const double p00 = p.near(ix, iy), p01 = p.near(ix + 1, iy), p10 = p.near(ix, iy + 1), p11 = p.near(ix + 1, iy + 1);
    return std::trunc(p00 + (p01 - p00) * fx + (p10 - p00) * fy + (p11 - p01 - p10 + p00) * fx * fy);
  };
  const auto axis = [](double s, int size, int& i, double& f) {
    i = int(std::trunc(s));
    f = s - i;
    if (i < 0) i = 0, f = 0;
    if (i > size - 2) i = size - 2, f = 1;
  };
  Grid out = m;
  for (int y = 0; y < m.h; ++y)
    for (int x = y & 1; x < m.w; x += 2) {
      const int colour = y & 1;  // red sites on even rows, blue on odd ones
      const Grid& p = colour == 0 ? planes.red : planes.blue;
      const double* curve = curves.samples + colour * 14000;
      const double u = double(x + lens.originX) - cx + shift[colour][0];
      const double v = double(y + lens.originY) - cy - shift[colour][1];
      const double r = std::sqrt(u * u + v * v);
      const double t = r * pitch / kHeightMm * kHeightSamples;
      const int i = std::clamp(int(std::trunc(t)), 0, 13998);
      const double f = t - std::floor(t);
      double scale = 0;
      if (r > 0) {
        const double c = (1 - f) * curve[i] + f * curve[i + 1];
        const double d = c * strength + (r * pitch / kHeightMm) * linear[colour] / kHeightMm;
        scale = (d / pitch + r) / r;
      }
      int ix, iy;
      double fx, fy;
      axis(scale * u + cx - lens.originX, m.w, ix, fx);
      axis(scale * v + cy - lens.originY, m.h, iy, fy);
      const double s = bilinear(p, ix, iy, fx, fy);
      const double a = 1 - fx, b = 1 - fy;
      const Grid& g = planes.green;
      const double q00 = bilinear(g, x - 1, y - 1, a, b), q01 = bilinear(g, x, y - 1, a, b),
                   q10 = bilinear(g, x - 1, y, a, b), q11 = bilinear(g, x, y, a, b);
      const double gs = std::trunc(q00 + (q01 - q00) * fx + (q10 - q00) * fy + (q11 - q01 - q10 + q00) * fx * fy);
      out.at(x, y) = Clamp(int64_t(s) + g.at(x, y) - int64_t(gs), 0, 32767);
    }
  return out;
}

// A lens whose red and blue images lie apart from the green one by a polyline over the height.
XelLensColorAberrationRecord PolylineLens() {
  XelLensColorAberrationRecord lens{};
  lens.form = 8192;
  lens.pointCount = 4;
  const int16_t positions[4] = {0, 90, 260, 600};
  const uint16_t red[4] = {16384, 16900, 17700, 18400}, blue[4] = {16384, 15900, 15300, 14800};
  for (int k = 0; k < 4; ++k) {
    lens.knotPositions[k] = positions[k];
    lens.redKnots[k] = red[k];
    lens.blueKnots[k] = blue[k];
  }
  return lens;
}

TEST_F(LensCorrections, ColourAberrationAgreesWithAPlainReading) {
  const auto pool = CRVTThread::GetInstance();
  std::mt19937 rng(5);
  struct Case {
    const char* what;
    Lens lens;
    double strength;
    std::array<double, 2> linear;  // mm, as the step scales the host's coefficients
    uint8_t shiftsOn;
  };
  // The second case puts the centre on a red site; the third pulls reads beyond every border. Samples
  // span the signed range, so the demosaic's negative values must be read with their sign.
  const Case cases[] = {
      {"curves and shifts", {70.5, 40.25, 1.25, -0.75, -20, 9, 6400}, 0.85, {0.9, -1.3}, 1},
      {"centre on a site", {31.0, 20.0, 0.0, 0.0, 0, 0, 5000}, 1.0, {0.0, 0.0}, 0},
      {"reads beyond the borders", {-120.0, 300.0, 0.5, 2.0, 150, -200, 6400}, 1.4, {-30.0, 45.0}, 1},
  };
  const XelLensColorAberrationRecord lens = PolylineLens();
  for (const Case& c : cases) {
    const Grid m = Random(61, 37, rng, -32768, 32767);
    const AberrationShiftRecord record = ShiftRecord(rng, c.shiftsOn);
    const auto curves = std::make_unique<lens::AberrationCurves>();
    lens::ManufacturingCoefficients coefficients;
    std::memcpy(&coefficients, record.coefficients, sizeof(coefficients));
    lens::BuildAberrationCurves(lens, c.shiftsOn ? &coefficients : nullptr, *curves);
    const Grid want = ReadWarp(m, c.lens, c.strength, c.linear, record, *curves);
    int moved = 0;
    for (size_t i = 0; i < m.v.size(); ++i) moved += want.v[i] != m.v[i];
    ASSERT_GT(moved, int(m.v.size()) / 4) << c.what;  // the reading moves most colour sites

    Strided plane(m);
    const Lens& l = c.lens;
    const MosaicAberration aberration{&lens, c.strength, c.linear[0], c.linear[1], record};
    CorrectMosaicColorAberration(
        aberration, {l.opticalX, l.opticalY, l.shiftX, l.shiftY, l.originX, l.originY, l.pitchNm}, nullptr, plane.view);
    ExpectSame(want, plane.view, c.what);
  }
}

}  // namespace
}  // namespace xel::circuit
