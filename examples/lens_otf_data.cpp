/*
 * Builds lens data in memory for a Gaussian blur with an optional skew. Each one-axis transfer
 * function is fitted with Legendre polynomials, and products of the two coefficient lists fill the
 * payload. Headers and axes are written big-endian, payload floats little-endian, whatever the
 * machine's own order.
 */
#include "lens_otf_data.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace xel::scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Legendre(double x, uint32_t degree) {
  double previous = 1, current = x;
  if (degree == 0) return 1;
  for (uint32_t n = 1; n < degree; ++n) {
    const double next = ((2 * n + 1) * x * current - n * previous) / (n + 1);
    previous = current;
    current = next;
  }
  return current;
}

// Solves the normal equations by Gaussian elimination with partial pivoting.
std::vector<double> Solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < n; ++r)
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (size_t r = col + 1; r < n; ++r) {
      const double factor = a[r][col] / a[col][col];
      for (size_t c = col; c < n; ++c) a[r][c] -= factor * a[col][c];
      b[r] -= factor * b[col];
    }
  }
  std::vector<double> x(n);
  // The test decrements before the body runs, so the unsigned index goes from n - 1 down to 0
  // without wrapping.
  for (size_t i = n; i-- > 0;) {
    double sum = b[i];
    for (size_t c = i + 1; c < n; ++c) sum -= a[i][c] * x[c];
    x[i] = sum / a[i][i];
  }
  return x;
}

// Least squares over 251 samples, so terms must not exceed 251 or the equations have no unique
// solution. Frequencies 0, 125 and 250 map to x = 1, 0 and -1. The polynomials are not exactly
// orthogonal on these samples, hence the full solve.
template <class Function>
std::vector<double> Fit(Function function, uint32_t terms) {
  std::vector<std::vector<double>> gram(terms, std::vector<double>(terms, 0.0));
  std::vector<double> rhs(terms, 0.0);
  for (int f = 0; f <= 250; ++f) {
    const double x = 1 - f / 125.0, y = function(static_cast<double>(f));
    for (uint32_t a = 0; a < terms; ++a) {
      rhs[a] += Legendre(x, a) * y;
      for (uint32_t b = 0; b < terms; ++b) gram[a][b] += Legendre(x, a) * Legendre(x, b);
    }
  }
  return Solve(gram, rhs);
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutBig64(std::vector<uint8_t>& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}
void PutLittleFloat(std::vector<uint8_t>& out, double v) {
  const float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

}  // namespace

std::vector<uint8_t> MakeGaussianLensOtfData(const GaussianLensOptions& options) {
  const uint32_t n = options.terms, m = options.zones;
  const double sigma = options.sigmaMm;
  // The Fourier transform of a Gaussian of deviation sigma: 0.0064 mm at 50 cycles per mm gives
  // about 0.13.
  const auto gaussian = [&](double f) { return std::exp(-2 * std::pow(kPi * sigma * f, 2)); };
  // Odd in f and zero at f = 0; a skew of 0 makes the imaginary payload zero.
  const auto skewed = [&](double f) { return options.skew * std::sin(2 * kPi * sigma * f) * gaussian(f); };
  const std::vector<double> g = Fit(gaussian, n);
  const std::vector<double> h = Fit(skewed, n);

  // Six floats per zone: three colours, real and imaginary. With 17 terms and 10 zones that is 289
  // x 10 x 24 = 69360 bytes.
  const uint32_t payloadBytes = n * n * m * 6 * 4;
  std::vector<uint8_t> out;
  for (uint32_t word : {0u, 1u, 32u, 1u, 0u, 0u, 0u, 0u}) PutBig32(out, word);  // file header
  // The 96 and 24 are the byte sizes of this 24-word entry and of the three doubles after it, so
  // they must change with them.
  const uint32_t entry[24] = {options.lensId, 0, options.extender, 96, 24, payloadBytes, 65, 250, n, m, 1, 1, 1, 1, 1};
  for (uint32_t word : entry) PutBig32(out, word);
  PutBig64(out, options.focalLengthMm);
  PutBig64(out, options.fNumber);
  PutBig64(out, options.focusDistance);
  // Row a is the horizontal frequency's term, column b the vertical one's.
  for (uint32_t a = 0; a < n; ++a)
    for (uint32_t b = 0; b < n; ++b) {
      for (uint32_t z = 0; z < m * 3; ++z) PutLittleFloat(out, g[a] * g[b]);
      // The imaginary block follows the whole real block of the same term pair; h enters only
      // through b, so the skew acts along the vertical axis.
      for (uint32_t z = 0; z < m * 3; ++z) PutLittleFloat(out, g[a] * h[b]);
    }
  return out;
}

}  // namespace xel::scene
