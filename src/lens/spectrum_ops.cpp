// The operations the recovery filter designs share on their way between the frequency domain (the lens's
// and sensor's transfer functions) and the spatial domain (point spreads and the final kernels). All work
// on stacks of planes of doubles; the grids are small (at most 129 x 129).
#include <algorithm>
#include <cmath>

#include "host/math_module.h"
#include "lens/recovery_design.h"

namespace xel::lens {

namespace {

size_t PlaneCells(int w, int h) { return static_cast<size_t>(w) * h; }

// Body receives the index of a plane's first cell, not the plane number, so it can add it straight
// to a base pointer. Planes are packed one after another without gaps.
template <class Body>
void ForEachPlane(int planes, size_t cells, Body&& body) {
  for (int p = 0; p < planes; ++p) body(p * cells);
}

// The maximum starts from 0, so a plane without positive cells gives 0 and thresholds derived from
// it collapse to 0.
double LargestOrZero(const double* plane, size_t cells) {
  double m = 0;
  for (size_t i = 0; i < cells; ++i) m = std::max(m, plane[i]);
  return m;
}

double Sum(const double* plane, size_t cells) {
  double s = 0;
  for (size_t i = 0; i < cells; ++i) s += plane[i];
  return s;
}

// The divisor is used unchecked, so it must not be zero. Callers pass a sum taken before the call,
// since the cells change as the loop runs.
void Divide(double* plane, size_t cells, double by) {
  for (size_t i = 0; i < cells; ++i) plane[i] /= by;
}

bool IsOdd(int v) { return (v & 1) != 0; }

}  // namespace

// a and b each hold a single plane, which is applied to every plane of the stack. The factor is
// real, so it scales the magnitude and leaves the phase alone unless it is negative. With skip
// set, neither array is read.
void ApplySensorResponses(const ComplexStack& in, const double* a, const double* b, ComplexStack& out, bool skip) {
  const size_t cells = in.planeSize();
  for (int p = 0; p < in.planes; ++p) {
    const double* re = in.rePlane(p);
    const double* im = in.imPlane(p);
    double* outRe = out.rePlane(p);
    double* outIm = out.imPlane(p);
    for (size_t i = 0; i < cells; ++i) {
      const double response = skip ? 1.0 : a[i] * b[i];
      outRe[i] = skip ? re[i] : re[i] * response;
      outIm[i] = skip ? im[i] : im[i] * response;
    }
  }
}

// Adds to each cell the cells half a period away in x, in y and in both, which is the aliasing
// caused by keeping every second sample in each direction. Each output cell needs input cells from
// elsewhere in the plane, so out must not share storage with in.
void FoldSpectrum(const ComplexStack& in, ComplexStack& out) {
  const int w = in.width, h = in.height;
  // The period is n - 1, because the first and last cells of an odd grid stand for the same
  // frequency. With n = 5, positions 0 1 2 3 4 map to 2 3 0 1 2, so both ends find the same
  // partner.
  const auto shifted = [](int v, int n) { return v - n / 2 >= 0 ? v - n / 2 : v - n / 2 + (n - 1); };
  for (int p = 0; p < in.planes; ++p) {
    for (const bool imaginary : {false, true}) {
      const double* src = imaginary ? in.imPlane(p) : in.rePlane(p);
      double* dst = imaginary ? out.imPlane(p) : out.rePlane(p);
      for (int y = 0; y < h; ++y) {
        const int y2 = shifted(y, h);
        for (int x = 0; x < w; ++x) {
          const int x2 = shifted(x, w);
          dst[y * w + x] = src[y * w + x] + src[y * w + x2] + src[y2 * w + x] + src[y2 * w + x2];
        }
      }
    }
  }
}

// out sets the size of the crop and must not be larger than in. When both sizes are odd the middle
// cell stays in the middle: from 129 to 65 the offset is 32, so cell 64 lands on 32.
void CropCentre(const ComplexStack& in, ComplexStack& out) {
  const int x0 = (in.width - out.width) / 2, y0 = (in.height - out.height) / 2;
  for (int p = 0; p < in.planes; ++p)
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const size_t from = static_cast<size_t>(y + y0) * in.width + x + x0;
        out.rePlane(p)[y * out.width + x] = in.rePlane(p)[from];
        out.imPlane(p)[y * out.width + x] = in.imPlane(p)[from];
      }
}

// Moves the centre cell w / 2, h / 2 to the origin, wrapping the rest around. For even sizes a
// second call restores the input. For odd sizes it does not: 0 1 2 3 4 becomes 2 3 4 0 1, and then
// 4 0 1 2 3. The two stacks must be distinct.
void SwapQuadrants(const ComplexStack& in, ComplexStack& out) {
  const int w = in.width, h = in.height;
  for (int p = 0; p < in.planes; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t from = static_cast<size_t>((y + h / 2) % h) * w + (x + w / 2) % w;
        out.rePlane(p)[y * w + x] = in.rePlane(p)[from];
        out.imPlane(p)[y * w + x] = in.imPlane(p)[from];
      }
}

// The transforms take the origin at cell 0, while the stacks keep it in the middle, hence a swap
// on either side. The transform runs in place on a private copy, so in is not altered by it.
void ConvertPsfOtf(const ComplexStack& in, ComplexStack& out, Transform direction) {
  ComplexStack work(in.width, in.height, in.planes);
  SwapQuadrants(in, work);
  if (direction == Transform::kPsfFromOtf)
    host::InverseDft(work.re.data(), work.im.data(), in.width, in.height, in.planes);
  else
    host::ForwardDft(work.re.data(), work.im.data(), in.width, in.height, in.planes);
  SwapQuadrants(work, out);
}

// Two passes over all planes; the second starts again from the first pass's result. A cell with both
// members of an opposite pair of neighbours at 0 and below 5 % of the peak is a speck and goes; other
// cells below 97 % of the peak are smoothed by a 3 x 3 kernel close to a Gaussian. The border copies are
// lopsided: near the left and top they land two cells outward and are overwritten by the later visits
// only on the right and bottom.
void CleanPsf(double* src, double* dst, int w, int h, int planes) {
  // The centre weight, four edge weights and four corner weights add up to 1, so smoothing leaves
  // a flat area at its level.
  constexpr double kCentreWeight = 0.725449248381924, kEdgeWeight = 0.063141918396597,
                   kCornerWeight = 0.005495769507922;
  const size_t cells = PlaneCells(w, h);
  for (int pass = 0; pass < 2; ++pass) {
    ForEachPlane(planes, cells, [&](size_t offset) {
      double* s = src + offset;
      double* d = dst + offset;
      // Here src serves as scratch space, and its original contents are lost. By now d has been
      // normalised, so the peak and the floor are measured afresh for the second pass.
      if (pass == 1) std::copy_n(d, cells, s);
      const double peak = LargestOrZero(s, cells);
      const double floor = peak * 4 / 16384;
      // Subtracting the floor from the surviving cells avoids a jump at the cut. The exact zeros
      // made here are what the test for isolated cells compares against.
      for (size_t i = 0; i < cells; ++i) s[i] = s[i] < floor ? 0.0 : s[i] - floor;
      const auto at = [&](int x, int y) { return s[static_cast<size_t>(y) * w + x]; };
      const auto put = [&](int x, int y, double v) { d[static_cast<size_t>(y) * w + x] = v; };
      // Neighbours are read from s and results go to d, so no cell sees an already smoothed one.
      // The ascending order matters to the border copies: columns 0 and 1 are finished before 2
      // and 3 write to them.
      for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
          double v = at(x, y);
          if (x >= 2 && x < w - 2 && y >= 2 && y < h - 2) {
            const bool isolated =
                (at(x - 1, y) == 0 && at(x + 1, y) == 0) || (at(x, y - 1) == 0 && at(x, y + 1) == 0) ||
                (at(x - 1, y - 1) == 0 && at(x + 1, y + 1) == 0) || (at(x + 1, y - 1) == 0 && at(x - 1, y + 1) == 0);
            if (isolated && v < 0.05 * peak) {
              // Empty cells stay empty, so the blur does not widen the spread, and the top of the
              // peak is not flattened. With a peak of 1, an isolated 0.04 is removed while an
              // isolated 0.2 is smoothed.
              v = 0;
            } else if (v > 0 && v < 0.97 * peak) {
              const double edges = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
              const double corners = at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
              v = kCentreWeight * v + kEdgeWeight * edges + kCornerWeight * corners;
            }
          }
          put(x, y, v);
          if (x == 2 || x == 3) put(x - 2, y, v);
          if (x == w - 4 || x == w - 3) put(x + 2, y, v);
          if (y == 2 || y == 3) put(x, y - 2, v);
          if (y == h - 4 || y == h - 3) put(x, y + 2, v);
        }
      }
      Divide(d, cells, Sum(d, cells));
    });
  }
}

// The sum is taken after the upper-left quadrant has been made symmetric and before the other quadrants
// are mirrored from it.
void SymmetriseKernels(double* kernels, int w, int h, int planes) {
  const size_t cells = PlaneCells(w, h);
  ForEachPlane(planes, cells, [&](size_t offset) {
    double* k = kernels + offset;
    const auto at = [&](int x, int y) -> double& { return k[static_cast<size_t>(y) * w + x]; };
    // Values below the diagonal replace those above it.
    for (int y = 0; y < h / 2; ++y)
      for (int x = y + 1; x < w / 2; ++x) at(x, y) = at(y, x);
    const double sum = Sum(k, cells);
    // The upper-left quadrant is only read here, so the mirroring order does not matter. With w =
    // 8, column 5 takes from 3 and column 7 from 1. Row h / 2 and column w / 2 keep their own
    // values.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x > w / 2) {
          if (y > h / 2) at(x, y) = at(w - x, h - y);
          if (y < h / 2) at(x, y) = at(w - x, y);
        } else if (x < w / 2 && y > h / 2) {
          at(x, y) = at(x, h - y);
        }
      }
    if (sum > 0 && sum != 1) Divide(k, cells, sum);
  });
}

void SparsifyKernels(double* kernels, int w, int h, int planes, bool evenOnly) {
  const size_t cells = PlaneCells(w, h);
  ForEachPlane(planes, cells, [&](size_t offset) {
    double* k = kernels + offset;
    // The threshold is 1/16384 of the largest positive value; smaller magnitudes of either sign
    // become 0.
    const double t = LargestOrZero(k, cells) * (1.0 / 1024) * (1.0 / 16);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double& v = k[static_cast<size_t>(y) * w + x];
        if ((v > -t && v < t) || (evenOnly && (IsOdd(x) || IsOdd(y)))) v = 0;
      }
    // Removing cells changes the total, so the remainder is scaled back to a sum of 1.
    Divide(k, cells, Sum(k, cells));
  });
}

// The extra last row and column stay zero and give an even-sized kernel a true middle: cell 4 of 8
// becomes the centre of 9. dst needs room for (w + 1) * (h + 1) cells per plane, and src is left
// unchanged.
void NormaliseAndPadKernels(const double* src, double* dst, int w, int h, int planes, bool evenOnly) {
  const size_t cells = PlaneCells(w, h), padded = PlaneCells(w + 1, h + 1);
  for (int p = 0; p < planes; ++p) {
    const double* s = src + p * cells;
    double* d = dst + p * padded;
    const auto kept = [&](int x, int y) { return !(evenOnly && (IsOdd(x) || IsOdd(y))); };
    double sum = 0;
    // Only the kept cells count towards the sum, so the output adds up to 1 with evenOnly as well.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (kept(x, y)) sum += s[static_cast<size_t>(y) * w + x];
    std::fill_n(d, padded, 0.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (kept(x, y)) d[static_cast<size_t>(y) * (w + 1) + x] = s[static_cast<size_t>(y) * w + x] / sum;
  }
}

void WindowKernels(const double* src, double* dst, int w, int h, double power, double reach, int planes) {
  // The half width serves both axes, so the planes are expected to be square, with w at least 2.
  const int half = w / 2;
  const auto factor = [&](int v) {
    // The factor is 1 at the centre and falls to exp(-1), about 0.37, at reach times the half
    // width. With w = 129, reach 0.5 and power 2, that is 32 cells out, and the edge gets exp(-4),
    // about 0.018.
    return std::exp(-std::pow(std::abs(v - half) / static_cast<double>(half) / reach, power));
  };
  const size_t cells = PlaneCells(w, h);
  for (int p = 0; p < planes; ++p) {
    const double* s = src + p * cells;
    double* d = dst + p * cells;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        d[static_cast<size_t>(y) * w + x] = s[static_cast<size_t>(y) * w + x] * (factor(x) * factor(y));
    Divide(d, cells, Sum(d, cells));
  }
}

// Keeps the cells with even x and y of square planes, the same ones that evenOnly spares above, so
// a kernel prepared that way keeps its sum without rescaling. A width of 129 gives 65, and the
// centre moves from 64 to 32.
void DecimateKernels(const double* src, double* dst, int w, int planes) {
  const int n = (w + 1) / 2;
  for (int p = 0; p < planes; ++p)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        dst[(static_cast<size_t>(p) * n + y) * n + x] = src[(static_cast<size_t>(p) * w + 2 * y) * w + 2 * x];
}

}  // namespace xel::lens
