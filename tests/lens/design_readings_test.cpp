// Second readings of the design's formulas, written out plainly and slowly from their definitions, run
// against the library on random inputs. A swapped axis, an index shifted by one or a different order of
// the same operations passes most property tests; here it shows up as a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "lens/recovery_design.h"
#include "lens/zone_design_steps.h"

namespace xel::lens {
namespace {

// Random numbers from a fixed seed, so a failing trial comes back on the next run. Each test owns
// one object with its own seed, which means that extra draws in one test leave the inputs of the
// others alone; within a test, a new draw shifts all the later ones.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
  int Integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  bool Chance(double p) { return Uniform(0, 1) < p; }

 private:
  std::mt19937 engine_;
};

void Fill(Random& random, DoubleArray& a, double lo, double hi) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = random.Uniform(lo, hi);
}

// ---- Legendre polynomials ------------------------------------------------------------------------------

// P_n(x) as the sum of its monomials, each coefficient a ratio of factorials.
double MonomialLegendre(double x, int n) {
  // The terms alternate in sign and grow large before they cancel, so the sum is kept in long
  // double to leave enough correct digits at degree 30.
  long double sum = 0;
  for (int k = 0; k <= n / 2; ++k) {
    long double coefficient = 1;
    for (int j = n - k + 1; j <= 2 * n - 2 * k; ++j) coefficient *= j;  // (2n - 2k)! / (n - k)!
    for (int j = 2; j <= k; ++j) coefficient /= j;
    for (int j = 2; j <= n - 2 * k; ++j) coefficient /= j;
    const long double term = coefficient * std::pow(static_cast<long double>(x), n - 2 * k);
    sum += k % 2 == 0 ? term : -term;
  }
  // Divides by 2^n. For n = 2 the loop gives 12 / 2 = 6 for k = 0 and 2 for k = 1, so the sum is
  // 6x^2 - 2 and the result (3x^2 - 1) / 2.
  return static_cast<double>(std::ldexp(sum, -n));
}

TEST(DesignReadings, LegendreValuesAndBasis) {
  Random random(1);
  for (int n = 0; n <= 30; ++n)
    for (int i = 0; i < 20; ++i) {
      const double x = random.Uniform(-1, 1);
      ASSERT_NEAR(LegendrePolynomial(x, n), MonomialLegendre(x, n), 1e-9) << n << " " << x;
    }
  for (int trial = 0; trial < 5; ++trial) {
    const double s = random.Uniform(0.05, 1);
    const int terms = 7, points = 9;
    const DoubleArray basis = BuildLegendreBasis(terms, points, s);
    for (int i = 0; i < points; ++i) {
      // With s = 0.5 the nine points run from 0 to 1 in steps of 0.125. The basis holds one row
      // per point and one column per degree.
      const double x = (1 - 2 * s) + 2 * s * i / (points - 1);  // from 1 - 2s up to 1 (zero frequency)
      for (int a = 0; a < terms; ++a) ASSERT_NEAR(basis[i * terms + a], MonomialLegendre(x, a), 1e-12) << i << " " << a;
    }
  }
}

// ---- The diffraction-limited response ---------------------------------------------------------------------

// Per wavelength, the MTF of a circular aperture over the grid, divided by its centre value; the colour's
// sum of them weighted by its sensitivity times the illuminant (each column taken as its share of the
// column's sum), then divided by its centre cell. Every cell is computed on its own, in that order.
DoubleArray ReadingOfDiffractionResponse(double fNumber, double halfPitchMm, int w) {
  static constexpr double kTable[31][4] = {
      {49.31, 73.72002877, 269.8408195, 1954.762095}, {56.51, 273.3974052, 1230.521366, 11043.81847},
      {60.03, 549.7137415, 3318.980445, 33301.30395}, {57.82, 592.914269, 5377.157329, 55710.0044},
      {74.82, 387.2359868, 6996.544251, 68371.53972}, {87.25, 255.7185102, 8660.491861, 74588.60414},
      {90.61, 256.5559729, 12201.88126, 76933.41712}, {91.37, 395.6824116, 21414.94272, 75407.42501},
      {95.11, 671.713555, 38616.21397, 69298.55326},  {91.96, 1065.720642, 56902.09252, 59918.63398},
      {95.72, 1901.898844, 70721.33985, 46639.24113}, {96.61, 4520.38896, 83039.26511, 29360.34181},
      {97.13, 8807.898151, 89152.37898, 17229.91182}, {102.1, 13653.42751, 90936.08496, 10043.54153},
      {100.75, 16251.9047, 87361.03747, 5676.035672}, {102.32, 17015.08978, 80856.26858, 3615.889546},
      {100.0, 21219.01162, 73114.65933, 2481.501758}, {97.74, 30070.60009, 62503.80541, 1825.855579},
      {98.92, 40087.09013, 50307.71832, 1434.153613}, {93.5, 46736.92522, 36923.79516, 1111.740462},
      {97.69, 47818.80395, 24096.04726, 784.9741581}, {99.27, 42870.59543, 13440.6601, 522.0261882},
      {99.04, 36163.6429, 6958.968457, 345.088848},   {95.72, 29769.77342, 3855.786112, 272.5466219},
      {98.86, 24021.2464, 2404.939192, 242.7014066},  {95.67, 18776.36149, 1585.835331, 237.6537191},
      {98.19, 13790.65803, 1126.755781, 230.6391198}, {103.0, 8688.011376, 802.7975144, 175.0571451},
      {99.13, 3939.676977, 453.3072917, 95.48140452}, {87.38, 1117.594043, 176.0196212, 31.79867327},
      {91.6, 247.7229859, 64.35561861, 11.67172847},
  };
  // Scaling a whole column would cancel in the last division by the centre, apart from rounding.
  // The shares are still formed here because the test compares every bit.
  double columnSum[4] = {0, 0, 0, 0};
  for (const auto& row : kTable)
    for (int j = 0; j < 4; ++j) columnSum[j] += row[j];
  const int c = w / 2;
  const size_t cells = size_t(w) * w;
  const auto mtfAt = [&](int x, int y, double lambda) {
    const double X = x - c, Y = y - c;
    // The distance from the centre is 1 at the middle of an edge, where the frequency is 0.5 /
    // halfPitchMm cycles per mm. Wavelength in nm times 1e-6 is in mm, so nu is the fraction of
    // the aperture's cut-off: at F/8, 156.25 per mm and 500 nm it is 0.625. The order of the
    // factors affects the last bit.
    const double nu = std::sqrt(X * X + Y * Y) / c * 0.5 / halfPitchMm * lambda * fNumber * 1e-6;
    // Beyond the cut-off nu exceeds 1 and acos would return NaN; clamped, phi is 0 and so is the
    // response. F/22 at 100 per mm and 700 nm already gives 1.54 at the edge.
    const double phi = std::acos(std::clamp(nu, -1.0, 1.0));
    return (2 * phi - std::sin(2 * phi)) / std::numbers::pi;
  };
  DoubleArray out(cells * 3);
  for (int k = 0; k < 31; ++k) {
    const double lambda = 400 + 10 * k, centre = mtfAt(c, c, lambda);
    const double illuminant = kTable[k][0] / columnSum[0];
    for (int colour = 0; colour < 3; ++colour) {
      const double sensitivity = kTable[k][1 + colour] / columnSum[1 + colour];
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
          const double normalised = mtfAt(x, y, lambda) / centre;
          // Wavelength is the outermost loop, so each cell adds its 31 terms in ascending order;
          // another order could round differently. The sum also relies on the array starting at
          // zero.
          out[colour * cells + size_t(y) * w + x] += sensitivity * illuminant * normalised;
        }
    }
  }
  for (int colour = 0; colour < 3; ++colour) {
    // Copied before the loop, since the loop divides the centre cell too and every later cell
    // would then be divided by 1.
    const double centre = out[colour * cells + size_t(c) * w + c];
    for (size_t i = 0; i < cells; ++i) out[colour * cells + i] /= centre;
  }
  return out;
}

// Identical to the last bit: the kernels of the designs that work without lens data start from it.
TEST(DesignReadings, DiffractionResponse) {
  // Odd and even grids are both covered. With w = 129 the centre 64 is the true middle; with w =
  // 32 the centre 16 has sixteen cells before it and fifteen after.
  for (const auto& [fNumber, density, w] : {std::tuple{8.0, 156.25, 129}, {2.8, 232.5, 65}, {22.0, 100.0, 32}}) {
    const DoubleArray library = DiffractionResponse(fNumber, 0.5 / density, w, kAllDesignColours);
    const DoubleArray reading = ReadingOfDiffractionResponse(fNumber, 0.5 / density, w);
    ASSERT_EQ(library.size(), reading.size());
    for (size_t i = 0; i < reading.size(); ++i) ASSERT_EQ(library[i], reading[i]) << fNumber << " " << w << " " << i;
  }
}

// ---- The lens response of every zone of the lens data --------------------------------------------------

ComplexStack ReadingOfZoneOtf(const OtfCoefficients& k, int w, double s) {
  const int n = static_cast<int>(k.terms), m = static_cast<int>(k.zones), half = w / 2;
  // Index 0 is the outer edge at 1 - 2s and index half is the centre at 1, so only the upper-left
  // quarter, centre lines included, is evaluated.
  const auto B = [&](int i, int a) { return MonomialLegendre((1 - 2 * s) + 2 * s * i / half, a); };
  ComplexStack out(w, w, m * 3);
  for (int z = 0; z < m; ++z)
    for (int p = 0; p < 3; ++p) {
      double* re = out.rePlane(z * 3 + p);
      double* im = out.imPlane(z * 3 + p);
      const auto at = [&](int row, int column) { return static_cast<size_t>(row) * w + column; };
      for (int r = 0; r <= half; ++r)
        for (int c = 0; c <= half; ++c) {
          double real = 0, imaginary = 0;
          for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
              // Coefficients are stored by colour first and then by zone, while the output planes
              // go by zone first (z * 3 + p). The degree a belongs to the column and b to the row;
              // exchanging them would transpose the response.
              const size_t i = static_cast<size_t>(((p * m + z) * n + a) * n + b);
              real += B(c, a) * k.re[i] * B(r, b);
              imaginary += B(c, a) * k.im[i] * B(r, b);
            }
          // The real part is even in both directions, so one value fills four cells. The mirror w
          // - 1 - r maps the centre row onto itself only when w is odd, which the test's widths 9,
          // 17 and 33 are.
          re[at(r, c)] = re[at(w - 1 - r, c)] = re[at(r, w - 1 - c)] = re[at(w - 1 - r, w - 1 - c)] = real;
          im[at(r, c)] = imaginary;
          // The imaginary part changes sign across the centre row but not across the centre
          // column. On the centre row the mirrored cell is the cell itself, and without this guard
          // the value just stored would be negated.
          if (r != half) im[at(w - 1 - r, c)] = -imaginary;
          if (c != half) im[at(r, w - 1 - c)] = imaginary;
          if (r != half && c != half) im[at(w - 1 - r, w - 1 - c)] = -imaginary;
        }
    }
  return out;
}

TEST(DesignReadings, ZoneOtfEvaluation) {
  Random random(2);
  for (const int w : {9, 17, 33}) {
    const uint32_t n = static_cast<uint32_t>(random.Integer(1, 7)), m = static_cast<uint32_t>(random.Integer(1, 3));
    OtfCoefficients k{n, m, DoubleArray(size_t{n} * n * m * 3), DoubleArray(size_t{n} * n * m * 3)};
    Fill(random, k.re, -1, 1);
    Fill(random, k.im, -1, 1);
    const double s = random.Uniform(0.1, 1);
    const ComplexStack library = EvaluateZoneOtf(k, w, s), reading = ReadingOfZoneOtf(k, w, s);
    ASSERT_EQ(library.re.size(), reading.re.size());
    for (size_t i = 0; i < reading.re.size(); ++i) {
      // A tolerance is used here because the library may evaluate the polynomials by another route
      // than the sum of monomials, with different rounding.
      ASSERT_NEAR(library.re[i], reading.re[i], 1e-9) << w << " " << i;
      ASSERT_NEAR(library.im[i], reading.im[i], 1e-9) << w << " " << i;
    }
  }
}

// ---- Between image heights, and turned along the radius ---------------------------------------------------

TEST(DesignReadings, ZoneInterpolationAndRotation) {
  Random random(3);
  for (int trial = 0; trial < 40; ++trial) {
    const int m = random.Integer(1, 10), w = 5;
    ComplexStack zones(w, w, m * 3), out(w, w, 3);
    Fill(random, zones.re, -1, 1);
    Fill(random, zones.im, -1, 1);
    // Whole numbers are drawn often so that heights fall exactly on a zone. The range runs below
    // the first zone and past the last one, to reach both ends of the rule.
    const double height = random.Chance(0.3) ? random.Integer(-1, 11) : random.Uniform(-1.5, 11);
    InterpolateZoneOtf(zones, m, height, out);
    // Find the pair of zones around the height; past the last zone (or with one zone) the last one.
    int lower = -1;
    double fraction = 0;
    // Takes the first k from 1 upwards that reaches the height. Height 2.25 gives k = 3, so zone 2
    // weighs 0.75 and zone 3 weighs 0.25. A negative height stays with the first pair and
    // extrapolates: -0.5 gives weights 1.5 and -0.5. Past zone m - 1 the search ends without a
    // pair.
    for (int k = 1; m >= 2; ++k) {
      if (k >= height) {
        lower = k - 1;
        fraction = k - height;
        break;
      }
      if (k >= m - 1) break;
    }
    const size_t cells = static_cast<size_t>(w) * w * 3;
    for (size_t i = 0; i < cells; ++i) {
      const auto value = [&](const DoubleArray& a) {
        return lower < 0 ? a[(m - 1) * cells + i]
                         : (1 - fraction) * a[(lower + 1) * cells + i] + fraction * a[lower * cells + i];
      };
      ASSERT_EQ(out.re[i], value(zones.re)) << height << " " << m;
      ASSERT_EQ(out.im[i], value(zones.im)) << height << " " << m;
    }
  }

  // The second grid is not square, so a width used where the height belongs shows up.
  for (const auto& [w, h] : {std::pair{17, 17}, std::pair{9, 13}}) {
    ComplexStack in(w, h, 2), out(w, h, 2);
    Fill(random, in.re, -1, 1);
    Fill(random, in.im, -1, 1);
    for (int trial = 0; trial < 8; ++trial) {
      const double angle = random.Uniform(-std::numbers::pi, std::numbers::pi);
      const double sinA = std::sin(angle), cosA = std::cos(angle);
      ASSERT_TRUE(RotateSpectrum(in, out, sinA, cosA));
      for (int p = 0; p < 2; ++p)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Y counts upward from the centre; the source point (u, v) is (row, column) from the centre.
            const int X = x - w / 2, Y = h / 2 - y;
            // For a quarter turn, sine 1 and cosine 0, the output cell just right of the centre (X
            // = 1, Y = 0) has u = -1 and v = 0, so it reads the source cell just below the centre.
            const double u = Y * cosA - X * sinA, v = Y * sinA + X * cosA;
            const int iu = static_cast<int>(std::trunc(u)), iv = static_cast<int>(std::trunc(v));
            double re = 0, im = 0;
            // The test is on the truncated position, so a point less than one cell beyond the edge
            // still counts; its outer neighbour is then clamped to the edge cell. For w = 9, v =
            // 4.6 is blended from column 8 alone, while v = 5.1 leaves the output at 0.
            if (iv >= -(w / 2) && iv <= w / 2 && iu >= -(h / 2) && iu <= h / 2) {
              // Truncation goes towards zero, so the second neighbour lies one step further from
              // the centre on either side. For v = -1.3 the cells are -1 and -2 and the weight of
              // -2 is 0.3.
              const int iv2 = v >= 0 ? iv + 1 : iv - 1, iu2 = u >= 0 ? iu + 1 : iu - 1;
              const int c0 = std::clamp(w / 2 + iv, 0, w - 1), c1 = std::clamp(w / 2 + iv2, 0, w - 1);
              const int r0 = std::clamp(h / 2 - iu, 0, h - 1), r1 = std::clamp(h / 2 - iu2, 0, h - 1);
              const double fv = std::abs(v - iv), fu = std::abs(u - iu);
              const auto blend = [&](const double* s) {
                const auto S = [&](int c, int r) { return s[r * w + c]; };
                if (fv == 0 && fu == 0) return S(c0, r0);
                return (1 - fu) * ((1 - fv) * S(c0, r0) + fv * S(c1, r0)) +
                       fu * ((1 - fv) * S(c0, r1) + fv * S(c1, r1));
              };
              re = blend(in.rePlane(p));
              im = blend(in.imPlane(p));
            }
            ASSERT_EQ(out.rePlane(p)[y * w + x], re) << angle << " " << x << " " << y;
            ASSERT_EQ(out.imPlane(p)[y * w + x], im) << angle << " " << x << " " << y;
          }
    }
  }
}

// ---- Where the zones lie ---------------------------------------------------------------------------------

TEST(DesignReadings, ZoneHeightsAndDirections) {
  const uint32_t wideModels[] = {3}, narrowModels[] = {4};
  LensDesignTables tables;
  tables.modelsHalfDiagonalWide = wideModels;
  tables.modelsHalfDiagonalNarrow = narrowModels;
  struct Case {
    const char* what;
    bool quadrant, wideFrame, narrowFlag, record, cancelled;
    int32_t model;
  };
  const Case cases[] = {
      {"quadrant", true, false, false, false, false, 0},
      {"quadrant, 16:9, wide sensor", true, true, false, false, false, 3},
      {"quadrant, narrow by the host's flag", true, false, true, false, false, 0},
      {"shifted centre", false, false, false, false, false, 0},
      {"centre record", false, true, false, true, false, 4},
      {"centre record without its offset", false, false, false, true, true, 0},
  };
  Random random(8);
  for (const Case& c : cases) {
    RecoveryDesignSettings host;
    host.wideFrame = c.wideFrame;
    host.narrowHalfDiagonal = c.narrowFlag;
    // The three sources of the centre exclude one another in these cases: quadrant grids have
    // none, and the host's shift is on only without a centre record.
    host.centreShiftOn = !c.quadrant && !c.record;
    host.centreShiftX = random.Uniform(-300, 300);
    host.centreShiftY = random.Uniform(-300, 300);
    host.centreRecordPresent = c.record;
    // The last case announces a record but leaves its offsets as a new settings object holds them,
    // and the expected values below read those same fields.
    if (c.record && !c.cancelled) {
      host.centreRecordX = random.Integer(-300, 300);
      host.centreRecordY = random.Integer(-300, 300);
    }
    // The columns and rows fix the divisors used below: a quadrant of 8 by 6 zones has its far
    // corner at index (7, 5), and a full grid of 15 by 11 has its middle there.
    const ZoneGrid grid{c.quadrant, c.quadrant ? 8 : 15, c.quadrant ? 6 : 11, c.model, 0.0043, 13.6625};
    std::vector<double> heights, angles;
    ZoneGeometry(host, tables, grid, heights, angles);
    ASSERT_EQ(heights.size(), size_t(grid.columns * grid.rows));

    // The narrow factor wins over the wide one, and the host's flag counts as much as the model
    // table does.
    double halfDiagonal = 21.635 * (c.narrowFlag || c.model == 4 ? 0.6167 : c.model == 3 ? 0.7968 : 1.0);
    const double a = c.wideFrame ? 9 : 2, b = c.wideFrame ? 16 : 3;
    // A 16:9 frame keeps the full width of the 3:2 one. Half the diagonal times 3 / sqrt(13) is
    // half the width, and sqrt(337) / 16 turns that into the new half diagonal: 21.635 becomes
    // about 20.65.
    if (c.wideFrame) halfDiagonal *= 3 / std::sqrt(13.0) * std::sqrt(337.0) / 16;
    const double D = std::sqrt(a * a + b * b), H = grid.maxImageHeightMm;
    for (int r = 0; r < grid.rows; ++r)
      for (int col = 0; col < grid.columns; ++col) {
        const size_t zone = size_t(r) * grid.columns + col;
        double height, angle;
        if (c.quadrant) {
          const double Y = r * a / 5, X = col * b / 7;
          // Heights are in zone units, where 9 stands for maxImageHeightMm. The far corner has
          // sqrt(X * X + Y * Y) equal to D, so it lies at 9 * halfDiagonal / H, which may be more
          // than 9.
          height = std::sqrt(X * X + Y * Y) * (9 / D) * (halfDiagonal / H);
          // X is passed first, so the angle is measured from the vertical axis: 0 in column 0 and
          // -pi/2 along row 0 to the right of the centre.
          angle = -std::atan2(X, Y);
        } else {
          const double x = c.record ? host.centreRecordX : host.centreShiftX;
          // The host's vertical shift is negated and the record's is not, so after the common
          // minus sign below the two move the centre in opposite directions for the same number.
          // The pitch turns these offsets into millimetres.
          const double y = c.record ? host.centreRecordY : -host.centreShiftY;
          const double xShift = -x * grid.pitchMm, yShift = -y * grid.pitchMm;
          const double Y = (r - 5) * (halfDiagonal * a / D / 5) + yShift;
          const double X = (col - 7) * (halfDiagonal * b / D / 7) + xShift;
          height = std::sqrt(X * X + Y * Y) * 9 / H;
          angle = std::numbers::pi / 2 - std::atan2(Y, X);
          // Before this step the angle can lie between -pi/2 and 3pi/2. For X = Y = -1 it is
          // 5pi/4, which wraps to -3pi/4.
          if (angle > std::numbers::pi) angle -= 2 * std::numbers::pi;
        }
        ASSERT_DOUBLE_EQ(heights[zone], height) << c.what << " " << r << " " << col;
        ASSERT_DOUBLE_EQ(angles[zone], angle) << c.what << " " << r << " " << col;
      }
  }
}

// ---- Coefficients of the image's shooting condition -------------------------------------------------------

// A grid of shooting conditions with one F-number row and one focus row per zoom position.
struct ConditionGrid {
  uint32_t terms = 2, zones = 2;
  std::vector<double> zoom, fNumbers, focus;  // focus rows descending
  // A row count of 1 means that all zoom positions share the row; otherwise there is one row per
  // zoom position.
  uint32_t fCount = 0, dCount = 0, fRows = 0, dRows = 0;
  std::vector<float> payload;

  // Each zone has terms * terms coefficients for three colours, real and imaginary, hence the 6.
  // The default sizes give 48 values.
  size_t BlockValues() const { return size_t{terms} * terms * zones * 6; }
  // Zoom varies slowest and focus fastest. With three F-numbers and two focus positions, Block(1,
  // 2, 1) is the twelfth block and begins at value 11 * 48 = 528.
  size_t Block(int z, int f, int d) const { return ((size_t(z) * fCount + f) * dCount + d) * BlockValues(); }
};

ConditionGrid RandomGrid(Random& random) {
  ConditionGrid g;
  const int zooms = random.Integer(1, 4);
  g.fCount = static_cast<uint32_t>(random.Integer(1, 4));
  g.dCount = static_cast<uint32_t>(random.Integer(1, 4));
  g.fRows = random.Chance(0.5) ? 1 : zooms;
  g.dRows = random.Chance(0.5) ? 1 : zooms;
  double value = 10;
  for (int z = 0; z < zooms; ++z) g.zoom.push_back(value += random.Uniform(5, 40));
  for (uint32_t r = 0; r < g.fRows; ++r) {
    double f = 1;
    for (uint32_t i = 0; i < g.fCount; ++i) g.fNumbers.push_back(f += random.Uniform(0.5, 4));
  }
  for (uint32_t r = 0; r < g.dRows; ++r) {
    double d = 20000;
    // At most four steps of less than 5000 are taken from 20000, so the axis stays positive as
    // well as strictly falling, as the search in it requires.
    for (uint32_t i = 0; i < g.dCount; ++i) g.focus.push_back(d -= random.Uniform(100, 5000));
  }
  g.payload.resize(zooms * g.fCount * g.dCount * g.BlockValues());
  for (float& v : g.payload) v = static_cast<float>(random.Uniform(-1, 1));
  return g;
}

// Serialises the grid into the bytes that LoadLensOtfData reads. The header words and the axes go
// out high byte first, but the payload floats low byte first, so the two kinds of loop must not be
// merged.
std::vector<uint8_t> GridBytes(const ConditionGrid& g, uint32_t lensId) {
  std::vector<uint8_t> out;
  const auto u32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  const auto f64 = [&](double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
  };
  const auto zooms = static_cast<uint32_t>(g.zoom.size());
  // The sizes in the header are byte counts: 8 for each axis value, and 4 for each payload value
  // below. They must agree with what is written after the header.
  const uint32_t axisBytes = static_cast<uint32_t>(g.zoom.size() + g.fNumbers.size() + g.focus.size()) * 8;
  for (uint32_t word : {0u, 1u, 32u, 1u, 0u, 0u, 0u, 0u}) u32(word);
  for (uint32_t word : {lensId, 0u, 0u, 64u, axisBytes, static_cast<uint32_t>(g.payload.size() * 4), 65u, 250u, g.terms,
                        g.zones, zooms, g.fCount, g.fRows, g.dCount, g.dRows, 0u})
    u32(word);
  for (double v : g.zoom) f64(v);
  for (double v : g.fNumbers) f64(v);
  for (double v : g.focus) f64(v);
  for (float v : g.payload) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // The float 1.0, with bits 3F800000, is written as 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return out;
}

// Two neighbouring indices in storage order; on the descending focus axis the lower index
// therefore holds the larger value. Equal indices mean that a single grid position is used with
// its full weight.
struct Bracket {
  int lower, upper;
};

// Outside the axis, clamping returns the end position twice, while extrapolation returns the end
// pair. On {10, 20, 40} the value 50 gives {2, 2} or {1, 2}; the second leads to weights -0.5 and
// 1.5. Zero and negative values count as below the axis. A single entry is handled first because
// it has no pair.
Bracket Ascending(const double* axis, int count, double value, bool clamp) {
  if (count == 1) return {0, 0};
  if (axis[0] > value || value <= 0) return clamp ? Bracket{0, 0} : Bracket{0, 1};
  if (value > axis[count - 1]) return clamp ? Bracket{count - 1, count - 1} : Bracket{count - 2, count - 1};
  for (int i = 0; i < count; ++i) {
    if (axis[i] == value) return {i, i};
    if (axis[i] > value) return {i - 1, i};
  }
  return {-1, -1};
}

// Mirrors the search above for falling values, with negative ones counted as past the last entry.
// On {8000, 5000, 2000} the value 6000 gives {0, 1}, and its weight on 8000 is (5000 - 6000) /
// (5000 - 8000) = 1/3.
Bracket Descending(const double* axis, int count, double value, bool clamp) {
  if (count == 1) return {0, 0};
  if (value > axis[0]) return clamp ? Bracket{0, 0} : Bracket{0, 1};
  if (axis[count - 1] > value || value < 0)
    return clamp ? Bracket{count - 1, count - 1} : Bracket{count - 2, count - 1};
  for (int i = 0; i < count; ++i) {
    if (axis[i] == value) return {i, i};
    if (axis[i] < value) return {i - 1, i};
  }
  return {-1, -1};
}

// The eight grid conditions around the image's, their weights, the weighted sum of their blocks and the
// split into real and imaginary coefficients.
OtfCoefficients ReadingOfConditionOtf(const ConditionGrid& g, const ShootingCondition& condition, bool clamp) {
  const int zooms = static_cast<int>(g.zoom.size()), fc = static_cast<int>(g.fCount), dc = static_cast<int>(g.dCount);
  const auto fRow = [&](int z) { return g.fNumbers.data() + (g.fRows == 1 ? 0 : z) * fc; };
  const auto dRow = [&](int z) { return g.focus.data() + (g.dRows == 1 ? 0 : z) * dc; };
  // The zoom bracket has to come first, because it selects the F-number and focus rows that are
  // searched next.
  const Bracket z = Ascending(g.zoom.data(), zooms, condition.focalLength, clamp);
  const Bracket f0 = Ascending(fRow(z.lower), fc, condition.fNumber, clamp);
  const Bracket f1 = g.fRows == 1 ? f0 : Ascending(fRow(z.upper), fc, condition.fNumber, clamp);
  const Bracket d0 = Descending(dRow(z.lower), dc, condition.subjectDistance, clamp);
  const Bracket d1 = g.dRows == 1 ? d0 : Descending(dRow(z.upper), dc, condition.subjectDistance, clamp);
  const auto t = [](const double* axis, Bracket b, double value) {
    // This is the weight of the lower position; the upper one gets the rest up to 1. It leaves the
    // range 0 to 1 only when extrapolating, and is negative when the value lies past the upper
    // position.
    return b.lower == b.upper ? 1.0 : (axis[b.upper] - value) / (axis[b.upper] - axis[b.lower]);
  };
  const double tz = t(g.zoom.data(), z, condition.focalLength);
  const double tf = t(fRow(z.lower), f0, condition.fNumber), td = t(dRow(z.lower), d0, condition.subjectDistance);
  double tf1 = t(fRow(z.upper), f1, condition.fNumber), td1 = t(dRow(z.upper), d1, condition.subjectDistance);
  // A negative weight in the upper zoom's row is replaced by the weight from the lower zoom's row.
  // A weight above 1, from a value before the row's first entry, is kept.
  if (tf1 < 0) tf1 = tf;
  if (td1 < 0) td1 = td;
  const double weight[8] = {
      tz * tf * td,       (1 - tz) * tf1 * td1,       tz * (1 - tf) * td,       (1 - tz) * (1 - tf1) * td1,
      tz * tf * (1 - td), (1 - tz) * tf1 * (1 - td1), tz * (1 - tf) * (1 - td), (1 - tz) * (1 - tf1) * (1 - td1)};
  std::vector<double> sum(g.BlockValues());
  for (int k = 0; k < 8; ++k) {
    // The bits of k follow the order of the weights above: bit 0 chooses the upper zoom, bit 1 the
    // upper F-number and bit 2 the upper focus position. k = 5 is thus (1 - tz) * tf1 * (1 - td1).
    const bool upperZoom = k & 1, upperF = k & 2, upperD = k & 4;
    const int zi = upperZoom ? z.upper : z.lower;
    const Bracket& fb = upperZoom ? f1 : f0;
    const Bracket& db = upperZoom ? d1 : d0;
    // Where a bracket holds one position twice, both choices name the same block and the upper one
    // has weight 0, so nothing is counted twice.
    const size_t block = g.Block(zi, upperF ? fb.upper : fb.lower, upperD ? db.upper : db.lower);
    for (size_t i = 0; i < sum.size(); ++i) {
      const double term = weight[k] * static_cast<double>(g.payload[block + i]);
      sum[i] = k == 0 ? term : sum[i] + term;
    }
  }
  const uint32_t n = g.terms, m = g.zones;
  OtfCoefficients out{n, m, DoubleArray(size_t{n} * n * m * 3), DoubleArray(size_t{n} * n * m * 3)};
  size_t next = 0;
  // Reorders the values: the sum runs by row, column, part, zone and colour, the result by part,
  // colour, zone, row and column. With two terms and two zones, the fifth value is the real part
  // of zone 1, colour 1, and lands at index 12.
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c)
      for (DoubleArray* part : {&out.re, &out.im})
        for (uint32_t zone = 0; zone < m; ++zone)
          for (uint32_t colour = 0; colour < 3; ++colour) (*part)[((colour * m + zone) * n + r) * n + c] = sum[next++];
  return out;
}

TEST(DesignReadings, ConditionCoefficientsFromTheGrid) {
  Random random(4);
  constexpr uint32_t kExtrapolating = 42;
  const uint32_t extrapolatingIds[] = {kExtrapolating};
  LensDesignTables tables;
  // Lens 42 is listed as extrapolating and lens 7 is not, so the trials exercise both treatments
  // of conditions outside the grid.
  tables.extrapolatingLensIds = extrapolatingIds;
  const auto pick = [&](const std::vector<double>& axis, double below, double above) {
    // Often a grid value itself, else anything around the grid.
    return random.Chance(0.3) ? axis[random.Integer(0, static_cast<int>(axis.size()) - 1)]
                              : random.Uniform(below, above);
  };
  for (int trial = 0; trial < 60; ++trial) {
    const ConditionGrid grid = RandomGrid(random);
    const uint32_t lensId = random.Chance(0.5) ? kExtrapolating : 7;
    LensOtfData data;
    // Offset 0 and the lens id must match what GridBytes wrote, and the load has to succeed before
    // the coefficients mean anything.
    ASSERT_EQ(LoadLensOtfData(GridBytes(grid, lensId), 0, lensId, tables, data), Status::kOk);
    ShootingCondition condition;
    condition.lensId = lensId;
    condition.focalLength = pick(grid.zoom, -5, grid.zoom.back() + 30);
    condition.fNumber = pick(grid.fNumbers, -1, 20);
    condition.subjectDistance = pick(grid.focus, -100, 25000);
    OtfCoefficients library;
    ASSERT_EQ(LoadConditionOtf(data, condition, tables, nullptr, library), Status::kOk);
    const OtfCoefficients reading = ReadingOfConditionOtf(grid, condition, lensId != kExtrapolating);
    ASSERT_EQ(library.count(), reading.count());
    for (size_t i = 0; i < reading.count(); ++i) {
      ASSERT_EQ(library.re[i], reading.re[i]) << trial << " " << i;
      ASSERT_EQ(library.im[i], reading.im[i]) << trial << " " << i;
    }
  }
}

// ---- Spectrum and kernel operations ------------------------------------------------------------------------

TEST(DesignReadings, FoldCropSwapAndTransform) {
  Random random(5);
  const int w = 17, h = 13;
  ComplexStack in(w, h, 2), out(w, h, 2);
  Fill(random, in.re, -1, 1);
  Fill(random, in.im, -1, 1);
  // The period of the folded grid is one less than its size: its first and last cells are one frequency.
  FoldSpectrum(in, out);
  // For n = 17, x = 3 pairs with 11 and the centre 8 pairs with 0. Cells 0 and 16 both pair with
  // the centre.
  const auto period = [](int v, int n) { return v - n / 2 >= 0 ? v - n / 2 : v - n / 2 + (n - 1); };
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto S = [&](const double* s, int xx, int yy) { return s[yy * w + xx]; };
        const int x2 = period(x, w), y2 = period(y, h);
        for (const bool imaginary : {false, true}) {
          const double* s = imaginary ? in.imPlane(p) : in.rePlane(p);
          const double expected = S(s, x, y) + S(s, x2, y) + S(s, x, y2) + S(s, x2, y2);
          ASSERT_EQ((imaginary ? out.imPlane(p) : out.rePlane(p))[y * w + x], expected) << x << " " << y;
        }
      }
  // The response design folds over the whole grid and divides by the centre as a complex number.
  std::vector<double> re(in.re.size()), im(in.im.size());
  FoldAndNormaliseSpectrum(in.re.data(), in.im.data(), re.data(), im.data(), w, h, 2, true);
  // With the full period of 17, cell 0 pairs with 9 instead of 8, while cell 16 still pairs with
  // 8. The two folds therefore differ only left of and above the centre.
  const auto whole = [](int v, int n) { return v - n / 2 >= 0 ? v - n / 2 : v - n / 2 + n; };
  for (int p = 0; p < 2; ++p) {
    std::vector<std::complex<double>> folded(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto S = [&](int xx, int yy) {
          return std::complex<double>(in.rePlane(p)[yy * w + xx], in.imPlane(p)[yy * w + xx]);
        };
        folded[y * w + x] = S(x, y) + S(whole(x, w), y) + S(x, whole(y, h)) + S(whole(x, w), whole(y, h));
      }
    const std::complex<double> v = folded[(h / 2) * w + w / 2];
    for (int i = 0; i < w * h; ++i) {
      const std::complex<double> q = folded[i] / v;
      // The tolerance scales with the quotient, since a small centre value can make all the
      // quotients large.
      ASSERT_NEAR(re[p * w * h + i], q.real(), 1e-12 * std::abs(q));
      ASSERT_NEAR(im[p * w * h + i], q.imag(), 1e-12 * std::abs(q));
    }
  }

  ComplexStack cropped(6, 5, 2);
  CropCentre(in, cropped);
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(cropped.rePlane(p)[y * 6 + x], in.rePlane(p)[(y + 4) * w + x + 5]);

  // Between a centred point spread and a centred transfer function: the plain forward sum with the origin
  // moved to the centre of both grids.
  const int tw = 8, th = 6;
  ComplexStack psf(tw, th, 1), otf(tw, th, 1);
  Fill(random, psf.re, -1, 1);
  Fill(random, psf.im, -1, 1);
  ConvertPsfOtf(psf, otf, Transform::kOtfFromPsf);
  for (int v = 0; v < th; ++v)
    for (int u = 0; u < tw; ++u) {
      std::complex<double> sum = 0;
      for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
          // The negative sign makes this the forward transform, and no scale factor is applied.
          // Four nested loops are affordable only because the grid has 48 cells.
          const double angle = -2 * std::numbers::pi *
                               ((u - tw / 2) * (x - tw / 2) / double(tw) + (v - th / 2) * (y - th / 2) / double(th));
          sum += std::complex<double>(psf.re[y * tw + x], psf.im[y * tw + x]) * std::polar(1.0, angle);
        }
      ASSERT_NEAR(otf.re[v * tw + u], sum.real(), 1e-12) << u << " " << v;
      ASSERT_NEAR(otf.im[v * tw + u], sum.imag(), 1e-12) << u << " " << v;
    }
}

// Floor, speck removal and smoothing, twice, with the border copies; then normalised.
std::vector<double> ReadingOfCleanPsf(std::vector<double> src, int w, int h) {
  std::vector<double> dst(src.size());
  const auto at = [&](int x, int y) { return static_cast<size_t>(y) * w + x; };
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass starts from the normalised result of the first. All thresholds are fractions
    // of the pass's own peak, so the change of scale does not matter to them.
    if (pass == 1) src = dst;
    double peak = 0;
    for (double v : src) peak = std::max(peak, v);
    // The peak is taken before the floor is subtracted, and the limits of 0.05 and 0.97 further
    // down refer to that same peak.
    const double floor = peak * 4 / 16384;
    for (double& v : src) v = v < floor ? 0 : v - floor;
    // The loop order is part of the result, because the border copies write cells that other
    // visits write too. Cell (0, 0) is written by its own visit, then from (0, 2), and finally
    // from (2, 0); with rows outermost the last two would change places.
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        double v = src[at(x, y)];
        const bool border = x < 2 || x >= w - 2 || y < 2 || y >= h - 2;
        if (!border) {
          // True when both opposite neighbours are exactly zero, which the floor above makes
          // common. One such direction is enough to mark a thin line or a lone speck, which is
          // cleared if it is also below 5% of the peak.
          const auto zero = [&](int dx, int dy) {
            return src[at(x + dx, y + dy)] == 0 && src[at(x - dx, y - dy)] == 0;
          };
          if ((zero(1, 0) || zero(0, 1) || zero(1, 1) || zero(1, -1)) && v < 0.05 * peak) {
            v = 0;
          } else if (0 < v && v < 0.97 * peak) {
            const double direct = src[at(x - 1, y)] + src[at(x + 1, y)] + src[at(x, y - 1)] + src[at(x, y + 1)];
            const double diagonal =
                src[at(x - 1, y - 1)] + src[at(x + 1, y - 1)] + src[at(x - 1, y + 1)] + src[at(x + 1, y + 1)];
            // One centre weight, four direct and four diagonal ones add up to 1, so an even area
            // keeps its level. Cells from 97% of the peak upwards skip this and keep their height.
            v = 0.725449248381924 * v + 0.063141918396597 * direct + 0.005495769507922 * diagonal;
          }
        }
        dst[at(x, y)] = v;
        if (x == 2 || x == 3) dst[at(x - 2, y)] = v;
        if (x == w - 4 || x == w - 3) dst[at(x + 2, y)] = v;
        if (y == 2 || y == 3) dst[at(x, y - 2)] = v;
        if (y == h - 4 || y == h - 3) dst[at(x, y + 2)] = v;
      }
    double sum = 0;
    for (double v : dst) sum += v;
    for (double& v : dst) v /= sum;
  }
  return dst;
}

TEST(DesignReadings, KernelCleaningAndShaping) {
  Random random(6);
  const int w = 12, h = 10;
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<double> psf(w * h);
    // The mixture is meant to reach each branch: exact zeros for the speck test, small and
    // negative values for the floor and the 5% limit, and large ones for the smoothing and the
    // peak.
    for (double& v : psf)
      v = random.Chance(0.35) ? 0.0 : random.Chance(0.2) ? random.Uniform(-0.01, 0.08) : random.Uniform(0, 1);
    // The library gets a copy, so psf still holds the original values when the second reading
    // starts from it.
    std::vector<double> src = psf, dst(psf.size());
    CleanPsf(src.data(), dst.data(), w, h, 1);
    const std::vector<double> reading = ReadingOfCleanPsf(psf, w, h);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_NEAR(dst[i], reading[i], 1e-15) << trial << " " << i;
  }

  // Mirror symmetry from the upper-left quadrant, normalised by the sum taken halfway.
  const int s = 8;
  std::vector<double> kernel(s * s);
  for (double& v : kernel) v = random.Uniform(-0.2, 1);
  std::vector<double> reading = kernel;
  const auto k = [&](int x, int y) -> double& { return reading[y * s + x]; };
  // Within the upper-left quadrant the cells above the diagonal take their values from those below
  // it.
  for (int y = 0; y < s / 2; ++y)
    for (int x = 0; x < s / 2; ++x)
      if (x > y) k(x, y) = k(y, x);
  // The sum is taken after the diagonal copy but before the mirroring, so the finished kernel need
  // not add up to 1.
  double sum = 0;
  for (double v : reading) sum += v;
  // Mirrors about index s / 2, so for s = 8 column 5 takes column 3 and column 7 takes column 1.
  // The row and column at index 4 keep their own values. The sources all lie in the upper-left
  // quadrant, which is not written here, so the order of visits is free.
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      if (x > s / 2 && y > s / 2) k(x, y) = k(s - x, s - y);
      if (x > s / 2 && y < s / 2) k(x, y) = k(s - x, y);
      if (x < s / 2 && y > s / 2) k(x, y) = k(x, s - y);
    }
  if (sum > 0 && sum != 1)
    for (double& v : reading) v /= sum;
  SymmetriseKernels(kernel.data(), s, s, 1);
  EXPECT_EQ(kernel, reading);

  // Tiny and odd taps cleared, normalised, padded by one row and column, windowed and decimated.
  const int n = 16;
  std::vector<double> taps(n * n);
  // The small draws lie below the limit of peak / 16384, which is about 6e-5 for a peak near 1, so
  // they must be cleared even at even positions.
  for (double& v : taps) v = random.Chance(0.3) ? random.Uniform(-1e-5, 1e-5) : random.Uniform(-0.3, 1);
  std::vector<double> expected = taps;
  double peak = 0;
  for (double v : expected) peak = std::max(peak, v);
  double kept = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double& v = expected[y * n + x];
      // The peak comes from all taps, including those in odd rows and columns that are cleared
      // here whatever their size. Only the sum of what is kept serves for the normalisation.
      if (std::abs(v) < peak / 16384 || x % 2 == 1 || y % 2 == 1) v = 0;
      kept += v;
    }
  for (double& v : expected) v /= kept;
  SparsifyKernels(taps.data(), n, n, 1, true);
  for (int i = 0; i < n * n; ++i) ASSERT_NEAR(taps[i], expected[i], 1e-15) << i;

  // Filled with -1 so that the extra row and column pass only if the call really writes zeros
  // there.
  std::vector<double> padded((n + 1) * (n + 1), -1.0);
  NormaliseAndPadKernels(taps.data(), padded.data(), n, n, 1, true);
  double total = 0;
  for (int i = 0; i < n * n; ++i) total += taps[i];
  const int p = n + 1;
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) {
      const double value = x < n && y < n ? taps[y * n + x] / total : 0.0;
      ASSERT_NEAR(padded[y * p + x], value, 1e-15) << x << " " << y;
    }

  std::vector<double> windowed(p * p);
  WindowKernels(padded.data(), windowed.data(), p, p, 8.0, 0.8, 1);
  std::vector<double> expectedWindow(p * p);
  // Integer division first: 17 / 2 is 8, the index of the middle cell.
  const double half = p / 2;
  double windowSum = 0;
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) {
      // At the middle of an edge the distance is 1, so the factor is exp(-1.25^8), about 0.0026;
      // halfway out it is still about 0.98. The exact comparison below needs the same order of
      // operations.
      const double window = std::exp(-std::pow(std::abs(x - half) / half / 0.8, 8.0)) *
                            std::exp(-std::pow(std::abs(y - half) / half / 0.8, 8.0));
      windowSum += expectedWindow[y * p + x] = padded[y * p + x] * window;
    }
  for (int i = 0; i < p * p; ++i) ASSERT_EQ(windowed[i], expectedWindow[i] / windowSum) << i;

  std::vector<double> decimated(9 * 9);
  DecimateKernels(windowed.data(), decimated.data(), p, 1);
  // Keeps the even rows and columns, 17 becoming 9. The taps dropped are zero already, because
  // SparsifyKernels cleared the odd positions, so the kernel's sum is not changed.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(decimated[y * 9 + x], windowed[2 * y * p + 2 * x]);
}

// ---- The regularised inverse ---------------------------------------------------------------------------------

struct ResponseCase {
  const char* what;
  int w;
  double gain;
  bool shaping, fold, withRecord;
  int32_t model;
  uint32_t lensId;
  bool ringing;  // a transfer function that falls through 0 and rises again
};

// The lens's configuration rows of these tests: one lens with its own radius, shift and exponent.
constexpr uint32_t kTunedLens = 77;
const LensDesignTables::LensValue kRadius[] = {{kTunedLens, 0.28}};
const LensDesignTables::LensValue kShift[] = {{kTunedLens, 0.05}};
const LensDesignTables::LensValue kExponent[] = {{kTunedLens, 1.5}};

LensDesignTables TunedTables() {
  LensDesignTables t;
  t.lowFrequencyRadius = kRadius;
  t.strengthShift = kShift;
  t.lowExponent = kExponent;
  return t;
}

using Complex = std::complex<double>;

// The design, read step by step. Returns whether some plane's search stopped at the limit its gain asked
// for.
bool ReadingOfResponse(const ComplexStack& otf, const ResponseCase& c, const LensParameterRecord& record,
                       ComplexStack& out) {
  // centreX serves both axes below, so this works for square grids, the only kind RandomOtf makes.
  const int w = otf.width, h = otf.height, centreX = w / 2, cells = w * h;
  const bool tuned = c.lensId == kTunedLens;
  double gwMax = 2.3, gwMin = 1.2, lowMtf1 = 0.15, aRatio = 1.0, lowN = 0, ampShift = 0;
  if (c.withRecord) {
    gwMax = record.gwMax;
    gwMin = record.gwMin;
    lowMtf1 = record.lowMtf1;
    aRatio = record.aRatio;
    lowN = record.lowExponent;
    ampShift = record.strengthShift;
  }
  // The tables' entry for a lens comes before its parameter record; the strength shift on the next
  // line follows the same rule.
  if (tuned) lowN = 1.5;
  const double radiusThreshold = tuned ? 0.28 : 0.45, shift = tuned ? 0.05 : ampShift;
  const bool commonModel = c.model < 100 || c.model == 101 || c.model == 104;

  const auto foldAndNormalise = [&](const std::vector<Complex>& in) {
    std::vector<Complex> f(cells);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int xs = x - w / 2 >= 0 ? x - w / 2 : x - w / 2 + w, ys = y - h / 2 >= 0 ? y - h / 2 : y - h / 2 + h;
        f[y * w + x] = c.fold ? in[y * w + x] + in[y * w + xs] + in[ys * w + x] + in[ys * w + xs] : in[y * w + x];
      }
    const Complex v = f[(h / 2) * w + w / 2];
    // A zero centre would make the division undefined. With norm 1 all the quotients become 0
    // instead.
    double norm = v.real() * v.real() + v.imag() * v.imag();
    if (norm == 0) norm = 1;
    for (Complex& q : f)
      q = {(q.real() * v.real() + q.imag() * v.imag()) / norm, (q.imag() * v.real() - q.real() * v.imag()) / norm};
    return f;
  };
  // Also returns the largest magnitude after the division. The search below uses it as the gain a
  // response reaches.
  const auto divideByCentre = [&](std::vector<Complex>& r) {
    const Complex v = r[(h / 2) * w + w / 2];
    double norm = v.real() * v.real() + v.imag() * v.imag();
    if (norm == 0) norm = 1;
    double most = 0;
    for (Complex& q : r) {
      q = {(q.real() * v.real() + q.imag() * v.imag()) / norm, (q.imag() * v.real() - q.real() * v.imag()) / norm};
      most = std::max(most, std::sqrt(q.real() * q.real() + q.imag() * q.imag()));
    }
    return most;
  };
  const auto magnitude = [](Complex q) { return std::sqrt(q.real() * q.real() + q.imag() * q.imag()); };

  bool statusCleared = false;
  for (int p = 0; p < otf.planes; ++p) {
    std::vector<Complex> in(cells);
    for (int i = 0; i < cells; ++i) in[i] = {otf.rePlane(p)[i], otf.imPlane(p)[i]};
    const std::vector<Complex> H = foldAndNormalise(in);
    const auto m = [&](int x, int y) { return magnitude(H[y * w + x]); };

    // 999 means that no cell has met the condition. It lies far beyond any radius on the grid, so
    // the exponentials of it further down vanish and the minimum of two such radii still works.
    double minMag = 999, rho05 = 999, rhoLow = 999, rho50 = 999, rho20 = 999, rhoDip = 999;
    double m50 = 0, shape = 0, shapeLimit = 0, rel = 0, mHalf20 = 0, expected = 0;
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        // The halved offsets are truncated towards zero, so they name the cell about halfway to
        // the centre: X = -3 gives -1, and X = 1 gives the centre itself.
        const int X = x - centreX, Y = y - centreX, Xh = X / 2, Yh = Y / 2;
        const double rho = std::sqrt(double(X * X + Y * Y)) / centreX;
        const double rhoHalf = std::sqrt(double(Xh * Xh + Yh * Yh)) / centreX;
        const double mag = m(x, y), magHalf = m(centreX + Xh, centreX + Yh);
        minMag = std::min(minMag, mag);
        if (mag <= 0.05) rho05 = std::min(rho05, rho);
        if (mag <= lowMtf1) rhoLow = std::min(rhoLow, rho);
        // Looks for the cell nearest the centre with a magnitude of at most 0.5. Among equal radii
        // the largest magnitude wins, so the outcome does not hang on the scan order.
        if (mag <= 0.5 && (rho < rho50 || (rho == rho50 && mag > m50))) {
          m50 = mag;
          rho50 = rho;
          // Share of the total fall that happens in the outer half. For a straight fall it equals
          // rel: 0.75 halfway and 0.5 at the cell give 0.25 / 0.5 = 0.5. A larger value means that
          // the response holds up longer before falling.
          shape = (magHalf - mag) / (1 - mag);
          rel = (rho - rhoHalf) / rho;
          shapeLimit = rel * aRatio;
        }
        if (mag <= 0.2 && (rho < rho20 || (rho == rho20 && magHalf > mHalf20))) {
          rho20 = rho;
          mHalf20 = magHalf;
          // What a Gaussian passing through 0.2 at this radius would have at the halfway cell.
          // Exactly halfway that is 0.2^(1/4), about 0.67.
          expected = std::exp(rhoHalf * rhoHalf * std::log(0.2) / (rho * rho));
        }
        if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2) {
          // On the vertical axis X is 0 and the quotient infinite, which gives plus or minus 90
          // degrees. At the centre it is NaN, and all the comparisons fail. Both end in the last
          // branch, which compares the cells above and below.
          const double theta = std::atan(double(Y) / double(X)) * 180 / std::numbers::pi;
          double a, b;
          if (theta >= -22.5 && theta < 22.5) {
            a = m(x + 1, y), b = m(x - 1, y);
          } else if (theta >= 22.5 && theta < 67.5) {
            a = m(x + 1, y + 1), b = m(x - 1, y - 1);
          } else if (theta >= -67.5 && theta < -22.5) {
            a = m(x + 1, y - 1), b = m(x - 1, y + 1);
          } else {
            a = m(x, y + 1), b = m(x, y - 1);
          }
          // A dip is a cell whose two neighbours along the radius both exceed it by more than
          // 0.03, as where a ringing response touches zero and rises again.
          if (a > mag + 0.03 && b > mag + 0.03) rhoDip = std::min(rhoDip, rho);
        }
      }
    // rel is 1 when the halfway cell is the centre, so a response that reaches 0.5 right beside
    // the centre qualifies without the shape test.
    bool boost = c.shaping && rhoLow < radiusThreshold && (shape > shapeLimit || rel == 1);
    const double bandLimit = std::min(rho05, rhoDip);
    // A straight line from gwMin at a minimum magnitude of 0.05 to gwMax at 0.2. With the default
    // values, 0.125 gives 1.75. Below 0.05 it is held at gwMin, but above 0.2 it keeps rising.
    double gw = gwMin + (minMag - 0.05) * (gwMin - gwMax) / (0.05 - 0.2);
    if (gw < gwMin) gw = gwMin;
    // The request drops to 1 when rho50 equals the shift and approaches the full gain away from
    // it. With gain 6, shift 0 and rho50 = 0.3 it is 6 - 5 * exp(-2), about 5.32.
    const double requested = c.gain - (c.gain - 1) * std::exp(-std::pow(rho50 - shift, 2) / 0.045);
    double limit = requested;
    // Where the lens does worse halfway than the Gaussian, the cap rises by their ratio. A
    // response that never falls to 0.2 leaves mHalf20 at 0 and has no cap here.
    if (mHalf20 > 0 && (commonModel || c.withRecord)) limit = std::min(limit, std::max(1.0, expected / mHalf20) * gw);
    // Runs from 1 for a very small band limit down to 0.5 for a large one; at 0.4 it is about
    // 0.76.
    const double windowExponent = 0.5 + 0.5 * std::exp(-std::pow(bandLimit, 8) / 0.001);
    // The first form gives 2 for minima up to 0.05 and falls off quickly: 0.13 gives 2 * exp(-1),
    // about 0.74. An exponent of 0 makes the blend weight 1, which leaves the inverse unmixed.
    const double blendExponent = c.withRecord || commonModel
                                     ? 2 * std::exp(-std::pow(12.5 * (std::max(minMag, 0.05) - 0.05), 2))
                                 : (w == 32 && bandLimit <= 0.25) || (w == 64 && bandLimit <= 0.15625) ? 2.0
                                                                                                       : 0.0;
    const auto blend = [&](double mag) {
      double g = std::pow(mag, blendExponent);
      if (boost) g *= std::pow(minMag + 1 - mag, lowN);
      return g;
    };
    std::vector<Complex> R(cells);
    for (int i = 0; i < cells; ++i) {
      double power = H[i].real() * H[i].real() + H[i].imag() * H[i].imag();
      if (power == 0) power = 0.0001;
      const double g = blend(magnitude(H[i]));
      R[i] = g * std::conj(H[i]) / power + (1 - g);
    }
    // The peak gain of the inverse without regularisation. The search lowers its limit to this
    // value, since aiming higher could never succeed.
    const double bound = divideByCentre(R);
    if (!c.shaping) boost = false;

    const double K = -3 * std::log(10.0), D = std::sqrt(w * w / 4.0 + h * h / 4.0);
    double step = 1, base = 0, radius = 0, lastGain = 0;
    bool overshoot = false;
    // Searches for the window radius whose peak gain meets the limit, in at most 31 evaluations.
    // The step grows tenfold until the gain first overshoots; from then on each overshoot cuts it
    // to a tenth and retries from the last good radius. With an overshoot at 10, the next radius
    // is 1, and then 2 if that is still below the limit.
    for (int i = 0; i <= 30; ++i) {
      if (i > 0) {
        if (lastGain > limit) {
          overshoot = true;
          step *= 0.1;
        } else {
          base = radius;
          if (!overshoot) step *= 10;
        }
        radius = base + step;
      }
      std::vector<Complex> window(cells);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int X = x - centreX, Y = y - centreX;
          // K is the logarithm of 0.001, so the window has fallen to that at the distance D *
          // radius. Radius 0 is treated apart because the centre would compute 0 / 0.
          window[y * w + x] =
              radius == 0 || limit == 1
                  ? 0.0
                  : std::exp(K * std::pow(std::sqrt(double(X * X + Y * Y)) / (D * radius), windowExponent));
        }
      std::vector<double> V(cells);
      {
        std::vector<Complex> folded(cells);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int xs = x - w / 2 >= 0 ? x - w / 2 : x - w / 2 + w, ys = y - h / 2 >= 0 ? y - h / 2 : y - h / 2 + h;
            folded[y * w + x] = c.fold
                                    ? window[y * w + x] + window[y * w + xs] + window[ys * w + x] + window[ys * w + xs]
                                    : window[y * w + x];
          }
        const double centre = folded[(h / 2) * w + w / 2].real();
        // The all-zero window has a zero centre and must stay undivided, or V would be NaN.
        for (int j = 0; j < cells; ++j) V[j] = centre != 0 ? folded[j].real() / centre : folded[j].real();
      }
      for (int j = 0; j < cells; ++j) {
        const double mag = magnitude(H[j]);
        // With V = 0 the denominator mag * mag + t is simply mag, so the inverse has magnitude 1
        // and corrects only the phase; with V = 1 it is the full 1 / mag. For mag = 0.2 the gain
        // goes from 1 through 1.67 at V = 0.5 up to 5.
        const double t = mag == 0 ? 0.0001 : (1 - mag) * (1 - V[j]) * mag;
        const Complex inverse = std::conj(H[j]) / (mag * mag + t);
        const double g = blend(mag);
        R[j] = g * inverse + (1 - g);
      }
      lastGain = divideByCentre(R);
      limit = std::min(limit, bound);
      if (limit == 1 || (-0.01 < lastGain - limit && lastGain - limit < 0.01)) {
        // Met only if the final limit is still within 0.01 of the request, that is, if neither the
        // cap nor the bound lowered it noticeably. One such plane is enough to set the result.
        if (-0.01 < requested - limit && requested - limit < 0.01) statusCleared = true;
        break;
      }
    }
    double sum = 0;
    int count = 0;
    for (int j = 0; j < cells; ++j)
      if (magnitude(H[j]) > 0.2) {
        sum += magnitude(R[j]);
        ++count;
      }
    // If the mean gain over the cells above 0.2 is below 0.95, or there are no such cells, the
    // plane becomes the constant 1, which changes nothing in the image.
    const bool weak = (count == 0 ? 0.0 : sum / count) < 0.95;
    for (int j = 0; j < cells; ++j) {
      out.rePlane(p)[j] = weak ? 1.0 : R[j].real();
      out.imPlane(p)[j] = weak ? 0.0 : R[j].imag();
    }
  }
  return statusCleared;
}

// Per plane a blur of its own width and elongation, with a phase that is odd along the rows (a point
// spread lopsided vertically); or a ringing response whose magnitude falls through 0 and rises again.
ComplexStack RandomOtf(Random& random, int w, bool ringing) {
  ComplexStack otf(w, w, 3);
  const int c = w / 2;
  for (int p = 0; p < 3; ++p) {
    const double a = random.Uniform(0.5, 6), b = random.Uniform(0.5, 6), skew = random.Uniform(-0.6, 0.6);
    // Drawn for every plane, ringing or not, so both kinds use up the same number of random
    // values.
    const double period = random.Uniform(0.4, 0.9);
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < w; ++x) {
        const double X = double(x - c) / c, Y = double(y - c) / c;
        double magnitude = std::exp(-(a * X * X + b * Y * Y));
        if (ringing) {
          // The sine quotient first reaches zero at a radius equal to the period, which at 0.4 to
          // 0.9 lies well inside the grid. At the centre t is 0 and the limit value 1 is used.
          const double t = std::numbers::pi * std::sqrt(X * X + Y * Y) / period;
          magnitude = t == 0 ? 1.0 : std::sin(t) / t;
        }
        const double phase = skew * std::sin(std::numbers::pi * Y);
        otf.rePlane(p)[y * w + x] = magnitude * std::cos(phase);
        otf.imPlane(p)[y * w + x] = magnitude * std::sin(phase);
      }
  }
  return otf;
}

TEST(DesignReadings, RegularisedInverse) {
  const ResponseCase cases[] = {
      {"zone design, folded", 32, 6.0, true, true, true, 0, 0, false},
      {"beyond F/11, no record, a model with its own blend", 32, 3.0, false, false, false, 100, 0, false},
      {"beyond F/11, no record, an index past the known models", 32, 3.0, false, false, false, 120, 0, false},
      {"beyond F/11, no record, an index that reads as negative", 32, 3.0, false, false, false, -7, 0, false},
      {"a ringing lens", 32, 6.0, true, true, true, 0, 0, true},
      {"a ringing lens, model with its own blend", 32, 4.0, true, true, false, 102, 0, true},
      {"a ringing lens, an index past the known models", 32, 4.0, true, true, false, 130, 0, true},
      {"a tuned lens on the large grid", 64, 8.0, true, true, true, 101, kTunedLens, false},
      {"no gain asked for", 32, 1.0, true, true, true, 0, 0, false},
  };
  LensParameterRecord record;
  // These values differ from the defaults used without a record, so a design that ignored the
  // record would not match.
  record.gwMax = 3.0;
  record.gwMin = 1.1;
  record.lowMtf1 = 0.2;
  record.aRatio = 1.3;
  record.lowExponent = 0.7;
  record.strengthShift = 0.1;
  const LensDesignTables tables = TunedTables();
  Random random(7);
  for (const ResponseCase& c : cases)
    for (int trial = 0; trial < 3; ++trial) {
      const ComplexStack otf = RandomOtf(random, c.w, c.ringing);
      ResponseDesign design;
      design.gain = c.gain;
      design.lowFrequencyShaping = c.shaping;
      design.lensId = c.lensId;
      design.fold = c.fold;
      design.lensParameters = c.withRecord ? &record : nullptr;
      // The library looks the trait up by the signed index, while the second reading derives it
      // from the index itself; the models 100, 120, -7, 102, 130 and 101 check that the two agree.
      design.commonGainLimit = CameraTraitsOfSignedIndex(c.model).lens.commonGainLimit;
      ComplexStack library(c.w, c.w, 3), reading(c.w, c.w, 3);
      const bool met = DesignRecoveryResponse(otf, design, tables, DesignOverrides{}, library);
      // The return value is checked along with the planes, since a search could end on the right
      // response and still report its limit wrongly.
      EXPECT_EQ(met, ReadingOfResponse(otf, c, record, reading)) << c.what;
      for (size_t i = 0; i < reading.re.size(); ++i) {
        ASSERT_NEAR(library.re[i], reading.re[i], 1e-9) << c.what << " " << trial << " " << i;
        ASSERT_NEAR(library.im[i], reading.im[i], 1e-9) << c.what << " " << trial << " " << i;
      }
    }
}

}  // namespace
}  // namespace xel::lens
