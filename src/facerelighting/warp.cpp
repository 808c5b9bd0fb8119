// The template warp. The normal equations share one 3 x 3 inverse, found by Gauss-Jordan elimination with
// the single row exchange the fit has always made; a degenerate point set gives non-finite coefficients,
// whose positions never fall inside, so such a face warps to its fill values.
#include "facerelighting/warp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "core/fixed_point.h"
#include "core/thread_pool.h"
#include "facerelighting/six_tap.h"

namespace xel::facerelighting {

// Elimination turns the right half of `a` into the inverse; row i of it times the design rows
// gives the twelve weights of coefficient i, shared by u and v.
AffineMapping FitMapping12Points(const std::array<std::array<double, 3>, 12>& design,
                                 const std::array<double, 24>& targets) {
  double a[3][6] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double m = 0.0;
      for (int k = 0; k < 12; ++k) m += design[k][i] * design[k][j];
      a[i][j] = m;
    }
    a[i][3 + i] = 1.0;
  }
  // Compares truncated integers, so 0.9 against 0.2 is a tie and keeps the order. All six columns
  // move, since the identity half must follow its row for the result to be the inverse.
  if (std::abs(TruncateToInt32(a[1][0])) > std::abs(TruncateToInt32(a[0][0])))
    for (int j = 0; j < 6; ++j) std::swap(a[0][j], a[1][j]);
  for (int r = 0; r < 3; ++r) {
    const double pivot = a[r][r];
    if (pivot != 0.0)
      for (int j = 0; j < 6; ++j) a[r][j] /= pivot;
    for (int k = 0; k < 3; ++k) {
      if (k == r) continue;
      // After a nonzero pivot the divisor is 1 and f equals a[k][r]. A zero pivot skipped the
      // division above, so here it yields an infinity or NaN that spreads into the other rows.
      const double f = a[k][r] / a[r][r];
      for (int j = 0; j < 6; ++j) a[k][j] -= f * a[r][j];
    }
  }
  AffineMapping c{};
  for (int i = 0; i < 3; ++i) {
    double p[12];
    for (int k = 0; k < 12; ++k) p[k] = a[i][3] * design[k][0] + a[i][4] * design[k][1] + a[i][5] * design[k][2];
    double cu = 0.0, cv = 0.0;
    for (int k = 0; k < 12; ++k) cu += p[k] * targets[k];
    for (int k = 0; k < 12; ++k) cv += p[k] * targets[12 + k];
    c[i] = cu;
    c[3 + i] = cv;
  }
  return c;
}

namespace {

template <class T>
T StoreTruncated(double v) {
  // Clamps, then drops the fraction toward zero: as int16_t, -3.7 becomes -3 and 40000 becomes
  // 32767.
  constexpr double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return static_cast<T>(v > hi ? hi : v < lo ? lo : v);
}

template <class T>
T Interpolate(PlaneView<const T> plane, double x, double y) {
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  return StoreTruncated<T>(SixBySix(plane, int(fx0), int(fy0), x - fx0, y - fy0));
}

}  // namespace

// The pool splits rows, not sets: with heights 64 and 48 there are 64 indices, and those from 48
// on skip the second set.
void WarpSets(std::span<const TemplateWarp> warps) {
  int tallest = 0;
  for (const TemplateWarp& warp : warps) tallest = std::max(tallest, warp.out->height);
  // Row y of every set that has one.
  ParallelFor(0, tallest, [&](int y) {
    for (const TemplateWarp& warp : warps) {
      const FaceSet& source = *warp.source;
      FaceSet& out = *warp.out;
      if (y >= out.height) continue;
      const int width = out.width, height = out.height;
      const AffineMapping& c = *warp.mapping;
      const uint16_t fill0 = Saturate<uint16_t>(warp.fill[0]);
      const int16_t fill1 = Saturate<int16_t>(warp.fill[1]), fill2 = Saturate<int16_t>(warp.fill[2]);
      // An output with chroma keeps its old chroma samples when the source has none.
      const bool chroma = source.hasChroma() && out.hasChroma();
      const double sw = source.width, sh = source.height;
      for (int x = 0; x < width; ++x) {
        const double xc = x - width / 2.0, yc = y - height / 2.0;
        // With 100 output columns, 50 source columns, c0 = 0.5 and c1 = c2 = 0, x = 0 gives -50 *
        // 0.5 + 25 = 0 and x = 99 gives 49.5.
        const double u = c[0] * xc + c[1] * yc + c[2] + sw / 2;
        const double v = c[3] * xc + c[4] * yc + c[5] + sh / 2;
        // Upper bounds are exclusive; passing also keeps the floored position within int for
        // Interpolate.
        const bool inside = u >= 0 && u < sw && v >= 0 && v < sh;
        out.p0.row(y)[x] = inside ? Interpolate(source.p0.view(), u, v) : fill0;
        if (chroma) {
          out.p1.row(y)[x] = inside ? Interpolate(source.p1.view(), u, v) : fill1;
          out.p2.row(y)[x] = inside ? Interpolate(source.p2.view(), u, v) : fill2;
        }
      }
    }
  });
}

void WarpPlane16(const FaceSet& source, const AffineMapping& mapping, const std::array<int32_t, 3>& fill,
                 FaceSet* out) {
  const TemplateWarp warp{&source, fill, out, &mapping};
  WarpSets({&warp, 1});
}

bool ReadMappingPoints(const std::filesystem::path& path, std::array<std::array<double, 3>, 12>* design,
                       std::array<double, 24>* targets) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return false;  // the header
  std::array<std::array<double, 3>, 12> rows{};
  std::array<double, 24> uv{};
  for (int k = 0; k < 12; ++k) {
    double x, y, u, v;
    if (!std::getline(file, line) || std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &u, &v) != 4) return false;
    // The 1 is the column that yields c2 and c5. Points are stored unshifted while WarpSets
    // applies the fit to centred positions, so the file must already measure both frames from
    // their centres.
    rows[k] = {x, y, 1.0};
    uv[k] = u;
    uv[12 + k] = v;
  }
  *design = rows;
  *targets = uv;
  return true;
}

}  // namespace xel::facerelighting
