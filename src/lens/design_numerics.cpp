// Numeric kernels of the recovery filter designs: the Legendre basis in which the lens data store their
// transfer functions, the diffraction-limited response of a circular aperture weighted over the colour
// channels' spectral sensitivities, and the separable form of a kernel through its singular values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/thread_pool.h"
#include "lens/recovery_design.h"

namespace xel::lens {

// By the three-term recurrence (n + 1) P_(n+1) = (2n + 1) x P_n - n P_(n-1), within about 1e-15 of the
// true value up to degree 100. The sum of monomials is not: its coefficients alternate in sign and grow
// to 10^28 for P_100, and in doubles its error passes 1e-3 at degree 40 and the value itself by 50.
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

DoubleArray DiffractionResponse(double fNumber, double halfPitchMm, int w, uint8_t colours) {
  const int c = w / 2;
  const size_t cells = static_cast<size_t>(w) * w;
  // Each column of the table weighs by its share of the column's sum.
  SpectralRow sums{};
  for (const SpectralRow& row : kSpectralWeights) {
    sums.illuminant += row.illuminant;
    sums.red += row.red;
    sums.green += row.green;
    sums.blue += row.blue;
  }
  // The response depends on the distance from the centre alone: each cell of the octant 0 <= Y <= X gives
  // the value of its mirror images on the grid, the cells whose column and row lie X and Y (or Y and X)
  // from the centre. The octants of all wavelengths, each divided by its value at the centre, are made over
  // the pool, one wavelength an index. The weighted sum over the wavelengths, in their order, and its
  // division by the sum at the centre are the same for every mirror image of a cell, so they are taken
  // over the octant's cells and the grid then reads each cell's result from its octant cell.
  const int side = c + 1;
  const size_t octantCells = static_cast<size_t>(side) * side;  // [Y][X], X >= Y used, the rest 0
  DoubleArray octants(octantCells * kSpectralWeights.size());
  ParallelFor(0, static_cast<int>(kSpectralWeights.size()), [&](int k) {
    const double wavelengthNm = 400.0 + 10.0 * static_cast<double>(k);
    double* octant = octants.data() + static_cast<size_t>(k) * octantCells;
    for (int Y = 0; Y <= c; ++Y)
      for (int X = Y; X <= c; ++X) {
        const double radius = std::sqrt(static_cast<double>(X * X + Y * Y)) / c;
        const double nu = radius * 0.5 / halfPitchMm * wavelengthNm * fNumber * 1e-6;
        const double phi = std::acos(std::clamp(nu, -1.0, 1.0));
        octant[static_cast<size_t>(Y) * side + X] = (2 * phi - std::sin(2 * phi)) / std::numbers::pi;
      }
    const double centre = octant[0];
    for (size_t i = 0; i < octantCells; ++i) octant[i] /= centre;
  });
  int planes[3], count = 0;  // the colours made, red to blue
  for (int p = 0; p < 3; ++p)
    if (colours >> p & 1) planes[count++] = p;
  DoubleArray response(octantCells * static_cast<size_t>(count));
  for (size_t k = 0; k < kSpectralWeights.size(); ++k) {
    const double* octant = octants.data() + k * octantCells;
    const SpectralRow& row = kSpectralWeights[k];
    const double illuminant = row.illuminant / sums.illuminant;
    const double weights[3] = {row.red / sums.red * illuminant, row.green / sums.green * illuminant,
                               row.blue / sums.blue * illuminant};
    for (int p = 0; p < count; ++p)
      for (size_t i = 0; i < octantCells; ++i) response[p * octantCells + i] += weights[planes[p]] * octant[i];
  }
  DoubleArray out(cells * static_cast<size_t>(count));
  for (int p = 0; p < count; ++p) {
    double* sum = response.data() + p * octantCells;
    const double centre = sum[0];
    for (size_t i = 0; i < octantCells; ++i) sum[i] /= centre;
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < w; ++x) {
        const int dx = std::abs(x - c), dy = std::abs(y - c);
        out[p * cells + static_cast<size_t>(y) * w + x] =
            sum[static_cast<size_t>(std::min(dx, dy)) * side + std::max(dx, dy)];
      }
  }
  return out;
}

namespace {

// sqrt(a^2 + b^2) without overflow or needless underflow: the larger magnitude is factored out.
double Hypotenuse(double a, double b) {
  const double absA = std::abs(a), absB = std::abs(b);
  if (absA > absB) {
    const double ratio = absB / absA;
    return absA * std::sqrt(1 + ratio * ratio);
  }
  if (absB == 0) return 0;
  const double ratio = absA / absB;
  return absB * std::sqrt(1 + ratio * ratio);
}

// Turns columns `first` and `second` of a row-major matrix by the rotation (c, s):
// first' = first c + second s, second' = second c - first s.
void RotateColumns(double* matrix, int rows, int stride, int first, int second, double c, double s) {
  for (int r = 0; r < rows; ++r) {
    double* row = matrix + static_cast<size_t>(r) * stride;
    const double x = row[first], z = row[second];
    row[first] = x * c + z * s;
    row[second] = z * c - x * s;
  }
}

// |magnitude| with the sign of `sign`, zero counting as positive.
double WithSignOf(double magnitude, double sign) { return sign >= 0 ? std::abs(magnitude) : -std::abs(magnitude); }

}  // namespace

// Golub-Reinsch: Householder reflections bring the matrix to upper bidiagonal form (diagonal w, super-
// diagonal e), the reflections are accumulated into V and U, and implicit-shift QR sweeps then drive the
// superdiagonal to zero, one singular value at a time from the last. The work happens on a copy, so that
// a decomposition that does not converge leaves `a` as it was.
void SvdDecompose(double* a, int rows, int columns, double* w, double* v) {
  constexpr int kMostPasses = 30;  // convergence tests per singular value
  if (rows <= 0 || columns <= 0) return;
  const int m = rows, n = columns;
  const size_t cells = static_cast<size_t>(m) * n;
  Buffer<double> work = AllocateBuffer<double>(cells);
  Buffer<double> superdiagonal = AllocateBuffer<double>(n);
  std::copy_n(a, cells, work.get());
  double* e = superdiagonal.get();
  const auto U = [&](int r, int c) -> double& { return work[static_cast<size_t>(r) * n + c]; };
  const auto V = [&](int r, int c) -> double& { return v[static_cast<size_t>(r) * n + c]; };

  // 1. Householder reduction to bidiagonal form. Column i is reflected onto the diagonal, then row i onto
  //    the superdiagonal; each reflection is scaled by the sum of magnitudes it acts on.
  double g = 0, scale = 0, norm = 0;
  for (int i = 0; i < n; ++i) {
    const int next = i + 1;
    e[i] = scale * g;
    g = scale = 0;
    if (i < m) {
      for (int k = i; k < m; ++k) scale += std::abs(U(k, i));
      if (scale != 0) {
        double s = 0;
        for (int k = i; k < m; ++k) {
          U(k, i) /= scale;
          s += U(k, i) * U(k, i);
        }
        const double f = U(i, i);
        g = -WithSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        U(i, i) = f - g;
        for (int j = next; j < n; ++j) {
          double dot = 0;
          for (int k = i; k < m; ++k) dot += U(k, i) * U(k, j);
          const double factor = dot / h;
          for (int k = i; k < m; ++k) U(k, j) += factor * U(k, i);
        }
        for (int k = i; k < m; ++k) U(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = scale = 0;
    if (i < m && i != n - 1) {
      for (int k = next; k < n; ++k) scale += std::abs(U(i, k));
      if (scale != 0) {
        double s = 0;
        for (int k = next; k < n; ++k) {
          U(i, k) /= scale;
          s += U(i, k) * U(i, k);
        }
        const double f = U(i, next);
        g = -WithSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        U(i, next) = f - g;
        for (int k = next; k < n; ++k) e[k] = U(i, k) / h;
        for (int j = next; j < m; ++j) {
          double dot = 0;
          for (int k = next; k < n; ++k) dot += U(j, k) * U(i, k);
          for (int k = next; k < n; ++k) U(j, k) += dot * e[k];
        }
        for (int k = next; k < n; ++k) U(i, k) *= scale;
      }
    }
    norm = std::max(norm, std::abs(w[i]) + std::abs(e[i]));
  }

  // 2. Accumulation of the right-hand transformations into V, from the last row reflection back.
  for (int i = n - 1; i >= 0; --i) {
    const int next = i + 1;
    if (i < n - 1) {
      if (g != 0) {
        // Divided twice rather than by the product, which could underflow.
        for (int j = next; j < n; ++j) V(j, i) = (U(i, j) / U(i, next)) / g;
        for (int j = next; j < n; ++j) {
          double dot = 0;
          for (int k = next; k < n; ++k) dot += U(i, k) * V(k, j);
          for (int k = next; k < n; ++k) V(k, j) += dot * V(k, i);
        }
      }
      for (int j = next; j < n; ++j) V(i, j) = V(j, i) = 0;
    }
    V(i, i) = 1;
    g = e[i];
  }

  // 3. Accumulation of the left-hand transformations, in place: the work matrix becomes U.
  for (int i = std::min(m, n) - 1; i >= 0; --i) {
    const int next = i + 1;
    double diagonal = w[i];
    for (int j = next; j < n; ++j) U(i, j) = 0;
    if (diagonal != 0) {
      diagonal = 1 / diagonal;
      for (int j = next; j < n; ++j) {
        double dot = 0;
        for (int k = next; k < m; ++k) dot += U(k, i) * U(k, j);
        const double factor = (dot / U(i, i)) * diagonal;
        for (int k = i; k < m; ++k) U(k, j) += factor * U(k, i);
      }
      for (int j = i; j < m; ++j) U(j, i) *= diagonal;
    } else {
      for (int j = i; j < m; ++j) U(j, i) = 0;
    }
    U(i, i) += 1;
  }

  // 4. Diagonalisation of the bidiagonal form. A value counts as zero when adding it to the norm of the
  //    bidiagonal form leaves the norm unchanged.
  const auto negligible = [&](double value) { return std::abs(value) + norm == norm; };
  for (int k = n - 1; k >= 0; --k) {
    for (int pass = 1;; ++pass) {
      // The split: the largest l whose superdiagonal e[l] is negligible (e[0] always is), or whose
      // diagonal w[l - 1] is, in which case e[l] is first cancelled by rotations against row l - 1.
      int l = k;
      bool cancel = true;
      for (; l >= 0; --l) {
        if (l == 0 || negligible(e[l])) {
          cancel = false;
          break;
        }
        if (negligible(w[l - 1])) break;
      }
      if (cancel) {
        const int above = l - 1;
        double c = 0, s = 1;
        for (int i = l; i <= k; ++i) {
          const double f = s * e[i];
          e[i] = c * e[i];
          if (negligible(f)) break;
          const double diagonal = w[i];
          const double h = Hypotenuse(f, diagonal);
          w[i] = h;
          const double inverse = 1 / h;
          c = diagonal * inverse;
          s = -f * inverse;
          RotateColumns(work.get(), m, n, above, i, c, s);
        }
      }
      const double z = w[k];
      if (l == k) {  // converged: the value is made non-negative through V's column
        if (z < 0) {
          w[k] = -z;
          for (int r = 0; r < n; ++r) V(r, k) = -V(r, k);
        }
        break;
      }
      if (pass == kMostPasses) return;  // no convergence: `a` keeps its input, w and v as reached

      // One implicit-shift QR sweep over rows l..k, the shift from the trailing 2 x 2 minor.
      double x = w[l];
      const int before = k - 1;
      double y = w[before];
      g = e[before];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
      g = Hypotenuse(f, 1);
      f = ((x - z) * (x + z) + h * ((y / (f + WithSignOf(g, f))) - h)) / x;
      double c = 1, s = 1;
      for (int j = l; j <= before; ++j) {
        const int i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        double r = Hypotenuse(f, h);
        e[j] = r;
        c = f / r;
        s = h / r;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        RotateColumns(v, n, n, j, i, c, s);
        r = Hypotenuse(f, h);
        w[j] = r;
        if (r != 0) {
          const double inverse = 1 / r;
          c = f * inverse;
          s = h * inverse;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        RotateColumns(work.get(), m, n, j, i, c, s);
      }
      e[l] = 0;
      e[k] = f;
      w[k] = x;
    }
  }
  std::copy_n(work.get(), cells, a);
}

void DecomposeKernelsSeparable(double* kernels, int n, double* out, int planes, int m) {
  constexpr int kComponents = 4;
  const Buffer<double> w = AllocateBuffer<double>(n), v = AllocateBuffer<double>(static_cast<size_t>(n) * n);
  const Buffer<double> remaining = AllocateBuffer<double>(n);
  const Buffer<int> order = AllocateBuffer<int>(n);
  for (int p = 0; p < planes; ++p) {
    double* u = kernels + static_cast<size_t>(p) * n * n;
    SvdDecompose(u, n, n, w.get(), v.get());

    // The components by strength: the largest value still above 0 is taken and set aside, until none is
    // left. Values are not sorted by the decomposition, and a missing component weighs nothing.
    std::copy_n(w.get(), n, remaining.get());
    int found = 0;
    for (;;) {
      int best = -1;
      for (int i = 0; i < n; ++i)
        if (remaining[i] > 0 && (best < 0 || remaining[i] > remaining[best])) best = i;
      if (best < 0) break;
      remaining[best] = 0;
      order[found++] = best;
    }

    double* form = out + static_cast<size_t>(p) * 9 * m;
    for (int k = 0; k < kComponents; ++k) {
      const bool present = k < found;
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
