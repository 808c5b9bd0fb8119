// The radial shift search against a plain reading of its description, on random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "lens/estimation.h"

namespace xel::lens {
namespace {

// A slow reference search scores each whole shift of a colour block along one direction by its
// gain-matched residual against green, narrows the shifts to a window, picks the cheapest, applies
// the refusals and refines the position below one step. The test builds synthetic blocks, gives
// the same ones to SearchRadialShift and to this reference, and demands the same verdict and
// bit-equal shifts. Arrays indexed by k hold shift k - S, so index S is no shift. The stages run
// in order, since the window limits the choice of minimum and the refinement needs both.
struct Found {
  bool accepted;
  double shift;
};

Found PlainSearch(const AberrationEstimationParams& p, const ShiftSearchBlocks& in) {
  const int S = p.blockMargin, bw = p.blockWidth, bh = p.blockHeight, W = in.stride, last = 2 * S;
  static const int steps[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  const int cls = in.directionClass >= 0 && in.directionClass < 8 ? in.directionClass : 7;
  const int sx = steps[cls][0], sy = steps[cls][1];
  // Samples widen to 64 bits before they are multiplied, so the products and block sums cannot
  // overflow. Negative x and y are valid for colour down to -S, because the pointers start inside
  // a margin.
  auto g = [&](int x, int y) { return int64_t{in.green[y * W + x]}; };
  auto col = [&](int x, int y) { return int64_t{in.colour[y * W + x]}; };
  auto m = [&](int x, int y) { return int64_t{in.mask[y * bw + x]}; };

  // 1. Costs and the range of colour - green per shift.
  int64_t sumA = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) sumA += g(x, y) * m(x, y);
  std::vector<double> cost(last + 1), dmin(last + 1), dmax(last + 1);
  for (int s = -S; s <= S; ++s) {
    int64_t sumC = 0;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) sumC += col(x + s * sx, y + s * sy) * m(x, y);
    if (sumC == 0) return {false, 0};  // no gain can be formed
    const double gain = double(sumA) / double(sumC);
    uint32_t c = 0;
    int least = 32767, greatest = -32768;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        // The scaled difference is truncated toward zero per pixel, then added to a 32-bit sum
        // that wraps. Rounding or a wider sum would change the costs.
        const double term = double(g(x, y) * m(x, y)) - gain * double(col(x + s * sx, y + s * sy)) * double(m(x, y));
        c += uint32_t(std::llabs(int64_t(std::trunc(term))));
        const int qx = x + s * sx, qy = y + s * sy;
        // The range takes only masked pixels whose shifted position stays inside the block, while
        // the cost above also reads the margin.
        if (m(x, y) != 0 && qx >= 0 && qx < bw && qy >= 0 && qy < bh) {
          const int d = int16_t(col(qx, qy) - g(x, y));
          least = std::min(least, d), greatest = std::max(greatest, d);
        }
      }
    cost[s + S] = c, dmin[s + S] = least, dmax[s + S] = greatest;
  }
  if (in.meanEdgeContrast == 0) return {false, 0};

  // 2. The plausible window.
  const double T = p.shiftWindowThreshold;
  std::vector<double> negMin(last + 1);
  // Negating the minima lets one test, rising above f(0) + T, catch both a growing maximum and a
  // falling minimum.
  for (int k = 0; k <= last; ++k) negMin[k] = -dmin[k];
  const std::vector<double>* series[2] = {&dmax, &negMin};
  double lo = -S, hi = S;
  // The walk goes outward from zero and stops at the first crossing, the maxima being tried first
  // at each shift. The lambda lets return leave both loops; without a crossing, lo stays -S.
  [&] {
    for (int s = -1; s >= -S; --s)
      for (const auto* fp : series) {
        auto f = [&](int v) { return (*fp)[v + S]; };
        const double L = f(0) + T;
        if (!(f(s) > L)) continue;
        const double a2 = f(s + 2), a1 = f(s + 1), a0 = f(s);
        // The outermost shift has no further sample, so f(s - 1) must not be read; a straight line
        // between the last two samples gives the crossing.
        if (s == -S) {
          lo = (s + 1) - (L - a1) / (a0 - a1);
          return;
        }
        const double am = f(s - 1);
        // Here t, counted outward from s + 2, is where the line through a2 and a1 meets the line
        // through a0 and am. With 0, 10, 100, 200 and L = 50, t is 1.11 and the knee lies at 11.1,
        // below L, so the outer line gives lo = s + 0.5. Parallel lines give an infinite t or NaN,
        // which fails the range test and falls back to plain interpolation.
        const double t = (3 * a0 - 2 * am - a2) / ((a1 - a2) - (am - a0));
        if (1 < t && t < 2)
          lo = a2 + t * (a1 - a2) > L ? (s + 2) - (L - a2) / (a1 - a2) : (s + 2) - (L - (3 * a0 - 2 * am)) / (am - a0);
        else
          lo = (s + 1) - (L - a1) / (a0 - a1);
        return;
      }
  }();
  // The upper bound mirrors the lower one, with shifts growing and the interpolated distance
  // added.
  [&] {
    for (int s = 1; s <= S; ++s)
      for (const auto* fp : series) {
        auto f = [&](int v) { return (*fp)[v + S]; };
        const double L = f(0) + T;
        if (!(f(s) > L)) continue;
        const double b2 = f(s - 2), b1 = f(s - 1), b0 = f(s);
        if (s == S) {
          hi = (s - 1) + (L - b1) / (b0 - b1);
          return;
        }
        const double bp = f(s + 1);
        const double t = (3 * b0 - 2 * bp - b2) / ((b1 - b2) - (bp - b0));
        if (1 < t && t < 2)
          hi = b2 + t * (b1 - b2) > L ? (s - 2) + (L - b2) / (b1 - b2) : (s - 2) + (L - (3 * b0 - 2 * bp)) / (bp - b0);
        else
          hi = (s - 1) + (L - b1) / (b0 - b1);
        return;
      }
  }();

  // 3. The minimum.
  double best = INT_MAX;
  int b = 0, plateau = 0;
  bool following = false;
  for (int k = 0; k <= last; ++k) {
    // Only steps strictly above the lower bound and up to the upper one count: with S = 8, lo =
    // -2.5 and hi = 3.2, k runs from 6 to 11.
    if (p.useShiftWindow && !(int(S + lo + 1.0) <= k && k <= int(S + hi))) continue;
    if (cost[k] < best) {
      best = cost[k], b = k, plateau = 0, following = true;
    } else if (cost[k] == best) {
      // Equal costs directly after the best lengthen its plateau. An equal cost after a rise
      // replaces the best only if it is nearer to zero shift: with S = 8, k = 10 replaces k = 4.
      if (following)
        ++plateau;
      else if (b != 0 && std::abs(k - S) < std::abs(b - S))
        b = k, plateau = 0, following = true;
    } else {
      following = false;
    }
  }

  // 4. Rejections.
  if (p.checkResidual) {
    // The count n cannot be zero here, since an empty mask makes sumC zero and has already
    // returned.
    int n = 0;
    for (int i = 0; i < bw * bh; ++i) n += in.mask[i] != 0;
    if (best / n / in.meanEdgeContrast > p.residualMax) return {false, 0};
  }
  if (p.checkUnimodal) {
    // This check uses the lowest cost over all shifts, ignoring the window, so gmin can differ
    // from b.
    int gmin = 0;
    for (int k = 1; k <= last; ++k)
      if (cost[k] < cost[gmin]) gmin = k;
    const int K = p.unimodalSpan;
    for (int j = gmin + 1; j <= std::min(gmin + K, last); ++j)
      if (cost[j] < cost[j - 1]) return {false, 0};
    for (int j = std::max(gmin - K, 0); j <= gmin - 1; ++j)
      if (cost[j] < cost[j + 1]) return {false, 0};
    if (gmin > S)
      for (int j = S; j <= gmin - 1; ++j)
        if (cost[j] < cost[j + 1]) return {false, 0};
    if (gmin < S)
      for (int j = gmin + 1; j <= S; ++j)
        if (cost[j] < cost[j - 1]) return {false, 0};
    // No second strict dip may lie between the minimum and its mirror about zero: with S = 8 and
    // gmin = 5, k = 6 to 11 are tested.
    const int mirror = last - gmin;
    for (int j = std::min(mirror, gmin); j <= std::max(mirror, gmin); ++j)
      if (j != gmin && j >= 1 && j + 1 <= last && cost[j - 1] > cost[j] && cost[j] < cost[j + 1]) return {false, 0};
  }
  // A minimum touching either end lacks a neighbour for the parabola; b = 0 also means that
  // nothing was chosen.
  if (b == 0 || b + plateau == last) return {false, 0};

  // 5. The position between the steps.
  const std::vector<double>& c = cost;
  // The vertex of the parabola through three costs: 120, 100, 110 gives k + 0.167.
  auto v = [&](int k) { return k - (c[k + 1] - c[k - 1]) / (2 * (c[k - 1] - 2 * c[k] + c[k + 1])); };
  auto proper = [&](int k) { return c[k - 1] > c[k] && c[k] < c[k + 1]; };
  const double Lw = S + lo, Hw = S + hi;
  double stepsMoved;
  if (plateau > 0) {
    stepsMoved = (b - S) + plateau * 0.5;
  } else {
    // A side is close when the neighbouring step lies on or past the window edge. That neighbour
    // may be cheaper than b, so the dip can sit at b - 1 or b + 1, and the result is then held to
    // the edge.
    const bool lowClose = Lw >= b - 1, highClose = b + 1 >= Hw;
    double P;
    if (!p.useShiftWindow || (!lowClose && !highClose)) {
      P = v(b);
    } else if (lowClose && highClose) {
      if (proper(b))
        P = c[b - 1] > c[b + 1] ? std::min(v(b), Hw) : std::max(v(b), Lw);
      else if (b >= 2 && proper(b - 1))
        P = c[b - 2] <= c[b] ? Lw : std::max(v(b - 1), Lw);
      else if (b + 2 <= last && proper(b + 1))
        P = c[b] >= c[b + 2] ? Hw : std::min(v(b + 1), Hw);
      else
        P = c[b - 1] > c[b + 1] ? Hw : Lw;
    } else if (lowClose) {
      if (proper(b))
        P = c[b - 1] > c[b + 1] ? v(b) : std::max(v(b), Lw);
      else if (b >= 2 && proper(b - 1) && c[b - 2] > c[b])
        P = std::max(v(b - 1), Lw);
      else
        P = Lw;
    } else {
      if (proper(b))
        P = c[b - 1] < c[b + 1] ? v(b) : std::min(v(b), Hw);
      else if (b + 2 <= last && proper(b + 1) && c[b] < c[b + 2])
        P = std::min(v(b + 1), Hw);
      else
        P = Hw;
    }
    stepsMoved = P - S;
  }
  // Odd classes step diagonally, so each step is the square root of 2 pixels long.
  return {true, cls % 2 == 1 ? stepsMoved * std::sqrt(2.0) : stepsMoved};
}

TEST(RadialShiftSearch, AgreesWithAPlainReadingOnRandomBlocks) {
  std::mt19937 random(173);
  AberrationEstimationParams defaults;
  AberrationEstimationParams noWindow = defaults, noChecks = defaults, narrow = defaults;
  noWindow.useShiftWindow = false;
  noChecks.checkUnimodal = noChecks.checkResidual = false;
  narrow.shiftWindowThreshold = 150;
  // These sizes must match the parameters' block size and margin, by which PlainSearch indexes the
  // buffers.
  const int bw = 64, bh = 64, margin = 8, stride = bw + 2 * margin;
  int accepted = 0, trials = 0;
  for (const AberrationEstimationParams* params : {&defaults, &noWindow, &noChecks, &narrow})
    for (int trial = 0; trial < 150; ++trial, ++trials) {
      // Green: a few blurred edges at random angles; colour: green moved by up to 3 pixels along a random
      // direction, with a gain and noise; the mask: a few random rectangles.
      std::uniform_real_distribution<double> unit(0, 1);
      struct Edge {
        double nx, ny, offset, height;
      };
      std::vector<Edge> edges(1 + random() % 4);
      for (Edge& e : edges) {
        const double angle = 6.2832 * unit(random);
        e = {std::cos(angle), std::sin(angle), 20 + 40 * unit(random), 2000 + 6000 * unit(random)};
      }
      auto scene = [&](double x, double y) {
        double v = 3000;
        for (const Edge& e : edges) v += e.height * (0.5 + 0.5 * std::erf((x * e.nx + y * e.ny - e.offset) / 1.5));
        return v;
      };
      const double moveX = 3 * (2 * unit(random) - 1), moveY = 3 * (2 * unit(random) - 1),
                   gain = 0.7 + 0.6 * unit(random);
      std::vector<int16_t> green(size_t(stride) * stride), colour(green.size());
      for (int y = 0; y < stride; ++y)
        for (int x = 0; x < stride; ++x) {
          // Several edges can add up past 16383; the cap also keeps the value within int16_t.
          green[y * stride + x] = int16_t(std::min(16383.0, scene(x, y) + 30 * unit(random)));
          colour[y * stride + x] = int16_t(std::min(16383.0, gain * scene(x - moveX, y - moveY) + 60 * unit(random)));
        }
      std::vector<uint16_t> mask(size_t(bw) * bh, 0);
      // The bound is drawn anew on each pass, giving one to five rectangles.
      for (int r = 0; r < 1 + int(random() % 5); ++r) {
        const int x0 = random() % bw, y0 = random() % bh, x1 = std::min(bw, x0 + 4 + int(random() % 30)),
                  y1 = std::min(bh, y0 + 4 + int(random() % 30));
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) mask[y * bw + x] = 1;
      }
      const ShiftSearchBlocks blocks{green.data() + margin * stride + margin,
                                     colour.data() + margin * stride + margin,
                                     mask.data(),
                                     stride,
                                     int(random() % 8),
                                     200 + 3000 * unit(random)};
      double shift = -99;
      const bool found = SearchRadialShift(*params, blocks, &shift);
      const Found plain = PlainSearch(*params, blocks);
      ASSERT_EQ(found, plain.accepted) << "trial " << trials;
      if (found) {
        ++accepted;
        // Equality is exact, so reordering the floating-point arithmetic in PlainSearch can break
        // the test.
        ASSERT_EQ(shift, plain.shift) << "trial " << trials;
      } else {
        ASSERT_EQ(shift, -99) << "a refused block leaves the shift";
      }
    }
  // Enough of both outcomes to have compared the refinement and the refusals.
  EXPECT_GT(accepted, trials / 5);
  EXPECT_LT(accepted, trials * 4 / 5);
}

}  // namespace
}  // namespace xel::lens
