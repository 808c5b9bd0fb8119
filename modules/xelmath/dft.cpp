// Two-dimensional discrete Fourier transforms, row by row and then column by column: a radix-2 FFT for
// lengths that are powers of two, a direct sum otherwise. Sums run in double precision for both sample
// types.
#include <cmath>
#include <complex>
#include <vector>

#include "xelmath.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// One counts as a power of two, and so would 0, but Transform refuses lengths below 1. A line of
// length 1 goes to RunRadix2, where neither loop runs, and comes back unchanged.
bool IsPowerOfTwo(uint32_t n) { return (n & (n - 1)) == 0; }

// One transform of length n, reused for every line of that length.
class LineTransform {
 public:
  // Holds scratch state, so one object must not run two lines at once. Each line passed to Run
  // must have exactly n elements.
  LineTransform(uint32_t n, bool inverse) : n_(n), scratch_(n) {
    const double sign = inverse ? 1.0 : -1.0;
    twiddle_.resize(n);
    for (uint32_t k = 0; k < n; ++k) twiddle_[k] = std::polar(1.0, sign * 2.0 * kPi * k / n);
  }

  void Run(std::vector<Complex>& line) {
    if (IsPowerOfTwo(n_))
      RunRadix2(line);
    else
      RunDirect(line);
  }

 private:
  void RunRadix2(std::vector<Complex>& a) const {
    // Bit-reversal reordering, which the in-place butterflies below need. j is i with its bits
    // mirrored, counted up by carrying from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4,
    // 2, 6. The test i < j swaps each pair once; without it the second visit would undo the first.
    for (uint32_t i = 1, j = 0; i < n_; ++i) {
      uint32_t bit = n_ >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (uint32_t length = 2; length <= n_; length <<= 1) {
      // A block of this length needs the roots of unity of its own order, found by striding
      // through the full table: for n = 8 and length 4, k = 1 takes twiddle_[2], a quarter turn.
      const uint32_t stride = n_ / length;
      for (uint32_t start = 0; start < n_; start += length) {
        for (uint32_t k = 0; k < length / 2; ++k) {
          const Complex u = a[start + k];
          const Complex v = a[start + k + length / 2] * twiddle_[k * stride];
          a[start + k] = u + v;
          a[start + k + length / 2] = u - v;
        }
      }
    }
  }

  void RunDirect(std::vector<Complex>& a) {
    for (uint32_t k = 0; k < n_; ++k) {
      Complex sum = 0.0;
      // Runs as t * k in 64 bits, since the product can outgrow 32. The roots repeat after n_,
      // hence the remainder: n = 6, k = 4, t = 5 gives 20 % 6 = 2.
      uint64_t index = 0;
      for (uint32_t t = 0; t < n_; ++t, index += k) sum += a[t] * twiddle_[index % n_];
      scratch_[k] = sum;
    }
    // Every output needs all the inputs, so the sums go to scratch_ first. The swap hands them
    // over without a copy and leaves scratch_ at length n_ for the next line.
    a.swap(scratch_);
  }

  uint32_t n_;
  std::vector<Complex> twiddle_;
  std::vector<Complex> scratch_;
};

template <class T>
uint32_t Transform(const T* realIn, const T* imagIn, T* realOut, T* imagOut, int32_t signedWidth, int32_t signedHeight,
                   int32_t signedPlanes, bool inverse) {
  if (!realIn || !imagIn || !realOut || !imagOut || signedWidth < 1 || signedHeight < 1 || signedPlanes < 1) return 96;
  const auto width = static_cast<uint32_t>(signedWidth), height = static_cast<uint32_t>(signedHeight);
  const auto planes = static_cast<uint32_t>(signedPlanes);
  try {
    // Both tables are built once for all planes, and inside the try so that a failed allocation
    // becomes status 3.
    LineTransform rows(width, inverse), columns(height, inverse);
    std::vector<Complex> line;
    const double scale = inverse ? 1.0 / (double(width) * height) : 1.0;
    const size_t planeSize = size_t{width} * height;
    for (uint32_t p = 0; p < planes; ++p) {
      const size_t base = p * planeSize;
      line.resize(width);
      for (uint32_t y = 0; y < height; ++y) {
        const size_t row = base + size_t{y} * width;
        // The whole row is copied out before anything is written, which lets the output planes be
        // the input planes.
        for (uint32_t x = 0; x < width; ++x) line[x] = Complex(realIn[row + x], imagIn[row + x]);
        rows.Run(line);
        for (uint32_t x = 0; x < width; ++x) {
          realOut[row + x] = static_cast<T>(line[x].real());
          imagOut[row + x] = static_cast<T>(line[x].imag());
        }
      }
      line.resize(height);
      for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t y = 0; y < height; ++y) {
          const size_t at = base + size_t{y} * width + x;
          // The column pass reads the row pass's results from the output planes, so they have been
          // rounded to T in between.
          line[y] = Complex(realOut[at], imagOut[at]);
        }
        columns.Run(line);
        for (uint32_t y = 0; y < height; ++y) {
          const size_t at = base + size_t{y} * width + x;
          // The inverse scale covers both axes, so it is applied in this pass and not in the row
          // pass.
          realOut[at] = static_cast<T>(line[y].real() * scale);
          imagOut[at] = static_cast<T>(line[y].imag() * scale);
        }
      }
    }
  } catch (...) {
    return 3;
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t XelMathForwardDft(float* ri, float* ii, float* ro, float* io, int32_t w, int32_t h, int32_t n) {
  return Transform(ri, ii, ro, io, w, h, n, false);
}
uint32_t XelMathInverseDft(float* ri, float* ii, float* ro, float* io, int32_t w, int32_t h, int32_t n) {
  return Transform(ri, ii, ro, io, w, h, n, true);
}
uint32_t XelMathForwardDftD(double* ri, double* ii, double* ro, double* io, int32_t w, int32_t h, int32_t n) {
  return Transform(ri, ii, ro, io, w, h, n, false);
}
uint32_t XelMathInverseDftD(double* ri, double* ii, double* ro, double* io, int32_t w, int32_t h, int32_t n) {
  return Transform(ri, ii, ro, io, w, h, n, true);
}

}  // extern "C"
