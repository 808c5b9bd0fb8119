#include "render/lookup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/fixed_point.h"

namespace xel::render {
namespace {

constexpr double kGridStep = 2048.0;
constexpr double kInverseGridStep = 0.00048828125;  // 1 / 2048

constexpr size_t GridIndex(int channel, int i, int j, int k) {
  return (static_cast<size_t>(i + kColourGrid * channel) * kColourGrid + static_cast<size_t>(j)) * kColourGrid +
         static_cast<size_t>(k);
}

struct Cell {
  int lower, upper;
  double fraction;
};

Cell LocateCell(double value) {
  const int cell = TruncateToInt32(value * kInverseGridStep);
  const int lower = std::clamp(cell, 0, kColourGrid - 1);
  return {lower, std::min(lower + 1, kColourGrid - 1), value - cell * kGridStep};
}

}  // namespace

Rgb Lut3dTetrahedral33(double x, double y, double z, const double* table) {
  const Cell cells[3] = {LocateCell(x), LocateCell(y), LocateCell(z)};
  // The tetrahedron follows the order of the fractions: from the lower corner, step the axis of the largest
  // fraction, then the two largest, then all three. On equal fractions the choice carries weight 0.
  auto before = [&](int a, int b) {
    return cells[a].fraction > cells[b].fraction || (cells[a].fraction == cells[b].fraction && a < b);
  };
  int order[3] = {0, 1, 2};
  if (before(order[1], order[0])) std::swap(order[0], order[1]);
  if (before(order[2], order[1])) std::swap(order[1], order[2]);
  if (before(order[1], order[0])) std::swap(order[0], order[1]);
  const double fLargest = cells[order[0]].fraction, fMiddle = cells[order[1]].fraction;
  const double fSmallest = cells[order[2]].fraction;
  const double weights[4] = {kGridStep - fLargest, fLargest - fMiddle, fMiddle - fSmallest, fSmallest};
  int index[3] = {cells[0].lower, cells[1].lower, cells[2].lower};
  size_t corners[4];
  for (int step = 0; step < 4; ++step) {
    if (step > 0) index[order[step - 1]] = cells[order[step - 1]].upper;
    corners[step] = GridIndex(0, index[0], index[1], index[2]);
  }
  double out[3];
  constexpr size_t kChannel = size_t{kColourGrid} * kColourGrid * kColourGrid;
  for (int c = 0; c < 3; ++c) {
    const double* channel = table + c * kChannel;
    const double sum = weights[0] * channel[corners[0]] + weights[1] * channel[corners[1]] +
                       weights[2] * channel[corners[2]] + weights[3] * channel[corners[3]];
    out[c] = sum * kInverseGridStep;
  }
  return {out[0], out[1], out[2]};
}

const double* BuiltinColourTable() {
  static const auto table = [] {
    std::array<double, kColourTableEntries> grid{};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kColourGrid; ++i)
        for (int j = 0; j < kColourGrid; ++j)
          for (int k = 0; k < kColourGrid; ++k) grid[GridIndex(c, i, j, k)] = kGridStep * (c == 0 ? i : c == 1 ? j : k);
    return grid;
  }();
  return table.data();
}

}  // namespace xel::render
