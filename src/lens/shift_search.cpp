// A one-dimensional block match along the radius: the colour block slides over green by whole steps, each
// step costs a gain-normalised sum of absolute differences over the edge mask, and the least cost is refined
// by a parabola. Matches that are ambiguous, poor, or move further than the colour differences allow are
// refused; a refused block contributes nothing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "lens/estimation.h"

namespace xel::lens {
namespace {

struct Costs {
  std::vector<double> cost;              // index k = shift + S; whole numbers
  std::vector<int32_t> least, greatest;  // of colour - green over the masked pixels that stay inside
};

// One shift's sums over one row of the block: the masked colour, and (given the gain) the cost and the
// range of colour - green over the masked pixels whose shifted position stays in columns [from, to).
struct RowSums {
  int64_t colour = 0;
  uint32_t cost = 0;
  int32_t least = std::numeric_limits<int16_t>::max(), greatest = std::numeric_limits<int16_t>::min();
};

void SumColourRow(const int16_t* colour, const uint16_t* mask, int width, RowSums& sums) {
  int64_t total = 0;
  for (int x = 0; x < width; ++x) total += colour[x] * mask[x];
  sums.colour += total;
}

void CostRow(const int16_t* green, const int16_t* colour, const uint16_t* mask, int width, double gain, bool rowInside,
             int from, int to, RowSums& sums) {
  uint32_t cost = 0;
  for (int x = 0; x < width; ++x) {
    const double term = green[x] * mask[x] - gain * colour[x] * mask[x];
    const int32_t whole = TruncateToInt32(term);
    cost += static_cast<uint32_t>(whole < 0 ? -whole : whole);
  }
  sums.cost += cost;
  if (!rowInside) return;
  int32_t least = sums.least, greatest = sums.greatest;
  for (int x = from; x < to; ++x) {
    const auto difference = static_cast<int16_t>(colour[x] - green[x]);
    least = std::min<int32_t>(least, mask[x] != 0 ? difference : least);
    greatest = std::max<int32_t>(greatest, mask[x] != 0 ? difference : greatest);
  }
  sums.least = least, sums.greatest = greatest;
}

Costs MatchCosts(const AberrationEstimationParams& params, const ShiftSearchBlocks& blocks, bool* usable) {
  const int bw = params.blockWidth, bh = params.blockHeight, span = params.blockMargin;
  const Step step = kRadialSteps[static_cast<size_t>(blocks.directionClass) % kRadialSteps.size()];
  const int shifts = 2 * span + 1;
  Costs costs{std::vector<double>(shifts), std::vector<int32_t>(shifts), std::vector<int32_t>(shifts)};

  int64_t greenSum = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) greenSum += blocks.green[y * blocks.stride + x] * blocks.mask[y * bw + x];

  *usable = true;
  Vectorised([&] {
    for (int s = -span; s <= span && *usable; ++s) {
      const int ox = s * step.dx, oy = s * step.dy;
      const int from = std::max(0, -ox), to = std::min(bw, bw - ox);
      RowSums sums;
      for (int y = 0; y < bh; ++y)
        SumColourRow(blocks.colour + (y + oy) * blocks.stride + ox, blocks.mask + y * bw, bw, sums);
      if (sums.colour == 0) {
        *usable = false;
        break;
      }
      const double gain = static_cast<double>(greenSum) / static_cast<double>(sums.colour);
      for (int y = 0; y < bh; ++y)
        CostRow(blocks.green + y * blocks.stride, blocks.colour + (y + oy) * blocks.stride + ox, blocks.mask + y * bw,
                bw, gain, y + oy >= 0 && y + oy < bh, from, to, sums);
      costs.cost[s + span] = sums.cost;
      costs.least[s + span] = sums.least;
      costs.greatest[s + span] = sums.greatest;
    }
  });
  return costs;
}

// Where a colour difference series f (over shifts -S..S) first rises by more than the threshold from its
// value at 0, scanning outward in direction `dir` (-1 or +1); +-S when it never does.
struct Series {
  const std::vector<double>& values;
  int span;
  double operator()(int s) const { return values[s + span]; }
};

// The crossing of `level` near shift s, where f(s) first passed it: on the line through the two inner
// values, or, where the two lines through the inner and the outer pairs meet between them, on the one that
// crosses first.
double CrossingPosition(const Series& f, int s, int dir, double level) {
  const int inner1 = s - dir, inner2 = s - 2 * dir;
  const double a2 = f(inner2), a1 = f(inner1), a0 = f(s);
  if (s == dir * f.span) return inner1 + dir * (level - a1) / (a0 - a1);
  const double am = f(s + dir);
  const double t = (3 * a0 - 2 * am - a2) / ((a1 - a2) - (am - a0));
  if (t > 1 && t < 2) {
    if (a2 + t * (a1 - a2) > level) return inner2 + dir * (level - a2) / (a1 - a2);
    return inner2 + dir * (level - (3 * a0 - 2 * am)) / (am - a0);
  }
  return inner1 + dir * (level - a1) / (a0 - a1);
}

double WindowEdge(const std::vector<double>& dmax, const std::vector<double>& negatedMin, int span, int dir,
                  double threshold) {
  const Series series[] = {{dmax, span}, {negatedMin, span}};
  for (int s = dir; s != dir * (span + 1); s += dir)
    for (const Series& f : series) {
      const double level = f(0) + threshold;
      if (f(s) > level) return CrossingPosition(f, s, dir, level);
    }
  return dir * span;
}

bool Unimodal(const std::vector<double>& c, int span, int reach) {
  const int last = 2 * span;
  const int g = static_cast<int>(std::min_element(c.begin(), c.end()) - c.begin());
  for (int j = g + 1; j <= std::min(g + reach, last); ++j)
    if (c[j] < c[j - 1]) return false;
  for (int j = std::max(g - reach, 0); j <= g - 1; ++j)
    if (c[j] < c[j + 1]) return false;
  if (g > span)
    for (int j = span; j <= g - 1; ++j)
      if (c[j] < c[j + 1]) return false;
  if (g < span)
    for (int j = g + 1; j <= span; ++j)
      if (c[j] < c[j - 1]) return false;
  const int mirror = last - g;
  for (int j = std::max(std::min(mirror, g), 1); j <= std::min(std::max(mirror, g), last - 1); ++j)
    if (j != g && c[j - 1] > c[j] && c[j] < c[j + 1]) return false;
  return true;
}

}  // namespace

bool SearchRadialShift(const AberrationEstimationParams& params, const ShiftSearchBlocks& blocks, double* shift) {
  const int span = params.blockMargin, last = 2 * span;
  bool usable = false;
  const Costs costs = MatchCosts(params, blocks, &usable);
  if (!usable || !(blocks.meanEdgeContrast != 0)) return false;
  const std::vector<double>& c = costs.cost;

  // The plausible window, in steps.
  std::vector<double> dmax(costs.greatest.begin(), costs.greatest.end()), negatedMin(c.size());
  for (size_t k = 0; k < c.size(); ++k) negatedMin[k] = -static_cast<double>(costs.least[k]);
  const double lo = WindowEdge(dmax, negatedMin, span, -1, params.shiftWindowThreshold);
  const double hi = WindowEdge(dmax, negatedMin, span, +1, params.shiftWindowThreshold);

  // The least cost in the window; a run of equal costs is a plateau, and of two separate minima the one
  // nearer to no shift wins.
  const int firstInWindow = TruncateToInt32(span + lo + 1.0), lastInWindow = TruncateToInt32(span + hi);
  double best = std::numeric_limits<int32_t>::max();
  int b = 0, plateau = 0;
  bool following = false;
  for (int k = 0; k <= last; ++k) {
    if (params.useShiftWindow && (k < firstInWindow || k > lastInWindow)) continue;
    if (c[k] < best) {
      best = c[k];
      b = k;
      plateau = 0;
      following = true;
    } else if (c[k] == best) {
      if (following) {
        ++plateau;
      } else if (b != 0 && std::abs(k - span) < std::abs(b - span)) {
        b = k;
        plateau = 0;
        following = true;
      }
    } else {
      following = false;
    }
  }

  if (params.checkResidual) {
    int masked = 0;
    for (int i = 0; i < params.blockWidth * params.blockHeight; ++i) masked += blocks.mask[i] != 0;
    if (best / masked / blocks.meanEdgeContrast > params.residualMax) return false;
  }
  if (params.checkUnimodal && !Unimodal(c, span, params.unimodalSpan)) return false;
  if (b == 0 || b + plateau == last) return false;

  auto vertex = [&](int k) { return k - (c[k + 1] - c[k - 1]) / (2 * (c[k - 1] - 2 * c[k] + c[k + 1])); };
  auto proper = [&](int k) { return c[k - 1] > c[k] && c[k] < c[k + 1]; };
  const double lowEdge = span + lo, highEdge = span + hi;
  const bool lowClose = lowEdge >= b - 1, highClose = b + 1 >= highEdge;
  double steps;
  if (plateau > 0) {
    steps = (b - span) + plateau * 0.5;
  } else {
    double position;
    if (!params.useShiftWindow || (!lowClose && !highClose)) {
      position = vertex(b);
    } else if (lowClose && highClose) {
      if (proper(b))
        position = c[b - 1] > c[b + 1] ? std::min(vertex(b), highEdge) : std::max(vertex(b), lowEdge);
      else if (b >= 2 && proper(b - 1))
        position = c[b - 2] <= c[b] ? lowEdge : std::max(vertex(b - 1), lowEdge);
      else if (b + 2 <= last && proper(b + 1))
        position = c[b] >= c[b + 2] ? highEdge : std::min(vertex(b + 1), highEdge);
      else
        position = c[b - 1] > c[b + 1] ? highEdge : lowEdge;
    } else if (lowClose) {
      if (proper(b))
        position = c[b - 1] > c[b + 1] ? vertex(b) : std::max(vertex(b), lowEdge);
      else if (b >= 2 && proper(b - 1) && c[b - 2] > c[b])
        position = std::max(vertex(b - 1), lowEdge);
      else
        position = lowEdge;
    } else {
      if (proper(b))
        position = c[b - 1] < c[b + 1] ? vertex(b) : std::min(vertex(b), highEdge);
      else if (b + 2 <= last && proper(b + 1) && c[b] < c[b + 2])
        position = std::min(vertex(b + 1), highEdge);
      else
        position = highEdge;
    }
    steps = position - span;
  }
  *shift = IsDiagonal(blocks.directionClass) ? steps * std::sqrt(2.0) : steps;
  return true;
}

}  // namespace xel::lens
