// Numeric kernels of the recovery filter designs: the Legendre basis in which the lens data store their
// transfer functions, the diffraction-limited response of a circular aperture weighted over the colour
// channels' spectral sensitivities, and the separable form of a kernel through its singular values.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "lens/recovery_design.h"

namespace xel::lens {

double LegendrePolynomial(double x, int degree) {
  if (degree == 0) return 1.0;
  double previous = 1.0, current = x;
  for (int n = 1; n < degree; ++n) {
    const double next = ((2 * n + 1) * x * current - n * previous) / (n + 1);
    previous = current;
    current = next;
  }
  return current;
}

DoubleArray BuildLegendreBasis(int terms, int points, double s) {
  DoubleArray basis(static_cast<size_t>(terms) * points);
  const double first = 1 - 2 * s;
  for (int i = 0; i < points; ++i) {
    const double x = first + (1 - first) * i / (points - 1);
    for (int a = 0; a < terms; ++a) basis[static_cast<size_t>(i) * terms + a] = LegendrePolynomial(x, a);
  }
  return basis;
}

namespace {

// Relative spectral power of the D50 illuminant and the red, green and blue channel sensitivities, 400 to
// 700 nm in steps of 10 nm.
struct SpectralRow {
  double illuminant, red, green, blue;
};
constexpr std::array<SpectralRow, 31> kSpectralWeights{{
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
}};

}  // namespace

DoubleArray DiffractionResponseRgb(double fNumber, double halfPitchMm, int w) {
  const int c = w / 2;
  const size_t cells = static_cast<size_t>(w) * w;
  DoubleArray out(cells * 3);
  std::vector<double> mtf(cells);
  for (size_t k = 0; k < kSpectralWeights.size(); ++k) {
    const double wavelengthNm = 400.0 + 10.0 * static_cast<double>(k);
    // The response depends on the distance from the centre alone: each cell of the octant 0 <= Y <= X
    // gives the value of its eight mirror images that lie on the grid.
    for (int Y = 0; Y <= c; ++Y)
      for (int X = Y; X <= c; ++X) {
        const double radius = std::sqrt(static_cast<double>(X * X + Y * Y)) / c;
        const double nu = radius * 0.5 / halfPitchMm * wavelengthNm * fNumber * 1e-6;
        const double phi = std::acos(std::clamp(nu, -1.0, 1.0));
        const double value = (2 * phi - std::sin(2 * phi)) / std::numbers::pi;
        for (const auto& [dx, dy] : {std::pair{X, Y}, std::pair{Y, X}})
          for (const int x : {c - dx, c + dx})
            for (const int y : {c - dy, c + dy})
              if (x >= 0 && x < w && y >= 0 && y < w) mtf[static_cast<size_t>(y) * w + x] = value;
      }
    const double centre = mtf[static_cast<size_t>(c) * w + c];
    const SpectralRow& row = kSpectralWeights[k];
    const double weights[3] = {row.red * row.illuminant, row.green * row.illuminant, row.blue * row.illuminant};
    for (int p = 0; p < 3; ++p)
      for (size_t i = 0; i < cells; ++i) out[p * cells + i] += weights[p] * mtf[i] / centre;
  }
  for (int p = 0; p < 3; ++p) {
    const double centre = out[p * cells + static_cast<size_t>(c) * w + c];
    for (size_t i = 0; i < cells; ++i) out[p * cells + i] /= centre;
  }
  return out;
}

// One-sided Jacobi: plane rotations of column pairs, accumulated in V, until every pair is orthogonal to
// working precision; the singular values are then the column norms and U the normalised columns.
void SvdDecompose(double* a, int rows, int columns, double* w, double* v) {
  constexpr int kMostSweeps = 60;
  constexpr double kEpsilon = 1e-15;
  const auto A = [&](int r, int c) -> double& { return a[static_cast<size_t>(r) * columns + c]; };
  const auto V = [&](int r, int c) -> double& { return v[static_cast<size_t>(r) * columns + c]; };
  for (int r = 0; r < columns; ++r)
    for (int c = 0; c < columns; ++c) V(r, c) = r == c ? 1.0 : 0.0;
  for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
    bool rotated = false;
    for (int i = 0; i < columns - 1; ++i)
      for (int j = i + 1; j < columns; ++j) {
        double alpha = 0, beta = 0, gamma = 0;
        for (int r = 0; r < rows; ++r) {
          alpha += A(r, i) * A(r, i);
          beta += A(r, j) * A(r, j);
          gamma += A(r, i) * A(r, j);
        }
        if (gamma == 0 || std::abs(gamma) <= kEpsilon * std::sqrt(alpha * beta)) continue;
        rotated = true;
        const double zeta = (beta - alpha) / (2 * gamma);
        const double t = std::copysign(1.0, zeta) / (std::abs(zeta) + std::sqrt(1 + zeta * zeta));
        const double cs = 1 / std::sqrt(1 + t * t), sn = cs * t;
        for (int r = 0; r < rows; ++r) {
          const double x = A(r, i), y = A(r, j);
          A(r, i) = cs * x - sn * y;
          A(r, j) = sn * x + cs * y;
        }
        for (int r = 0; r < columns; ++r) {
          const double x = V(r, i), y = V(r, j);
          V(r, i) = cs * x - sn * y;
          V(r, j) = sn * x + cs * y;
        }
      }
    if (!rotated) break;
  }
  for (int c = 0; c < columns; ++c) {
    double norm = 0;
    for (int r = 0; r < rows; ++r) norm += A(r, c) * A(r, c);
    norm = std::sqrt(norm);
    w[c] = norm;
    if (norm > 0)
      for (int r = 0; r < rows; ++r) A(r, c) /= norm;
  }
}

void DecomposeKernelsSeparable(double* kernels, int n, double* out, int planes, int m) {
  constexpr int kComponents = 4;
  std::vector<double> w(n), v(static_cast<size_t>(n) * n);
  for (int p = 0; p < planes; ++p) {
    double* u = kernels + static_cast<size_t>(p) * n * n;
    SvdDecompose(u, n, n, w.data(), v.data());
    // The strongest components, largest first; a component missing for lack of positive values weighs 0.
    std::vector<int> order;
    std::vector<bool> taken(n, false);
    for (;;) {
      int best = -1;
      for (int i = 0; i < n; ++i)
        if (!taken[i] && w[i] > 0 && (best < 0 || w[i] > w[best])) best = i;
      if (best < 0) break;
      taken[best] = true;
      order.push_back(best);
    }
    double* form = out + static_cast<size_t>(p) * 9 * m;
    for (int k = 0; k < kComponents; ++k) {
      const bool present = k < static_cast<int>(order.size());
      const int c = present ? order[k] : 0;
      for (int j = 0; j < m; ++j) {
        form[8 * j + 2 * k] = present ? u[static_cast<size_t>(j) * n + c] : 0.0;
        form[8 * j + 2 * k + 1] = present ? v[static_cast<size_t>(j) * n + c] : 0.0;
      }
      form[8 * m + k] = present ? w[c] : 0.0;
    }
  }
}

}  // namespace xel::lens
