#include "render/lookup.h"

#include <algorithm>
#include <array>
#include <cmath>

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
  const Cell cx = LocateCell(x), cy = LocateCell(y), cz = LocateCell(z);
  const double fx = cx.fraction, fy = cy.fraction, fz = cz.fraction;
  // The tetrahedron is chosen by the order of the fractions: from the lower corner, step the axis of the
  // largest fraction, then the two largest, then all three.
  struct Step {
    bool x, y, z;
  };
  Step second, third;
  double fLargest, fMiddle, fSmallest;
  if (fx >= fy && fy >= fz) {
    second = {1, 0, 0}, third = {1, 1, 0}, fLargest = fx, fMiddle = fy, fSmallest = fz;
  } else if (fx >= fz && fz > fy) {
    second = {1, 0, 0}, third = {1, 0, 1}, fLargest = fx, fMiddle = fz, fSmallest = fy;
  } else if (fz > fx && fx >= fy) {
    second = {0, 0, 1}, third = {1, 0, 1}, fLargest = fz, fMiddle = fx, fSmallest = fy;
  } else if (fz > fy && fy > fx) {
    second = {0, 0, 1}, third = {0, 1, 1}, fLargest = fz, fMiddle = fy, fSmallest = fx;
  } else if (fy >= fz && fz > fx) {
    second = {0, 1, 0}, third = {0, 1, 1}, fLargest = fy, fMiddle = fz, fSmallest = fx;
  } else {
    second = {0, 1, 0}, third = {1, 1, 0}, fLargest = fy, fMiddle = fx, fSmallest = fz;
  }
  const double w0 = kGridStep - fLargest, w1 = fLargest - fMiddle, w2 = fMiddle - fSmallest, w3 = fSmallest;
  auto corner = [&](int channel, Step s) {
    return table[GridIndex(channel, s.x ? cx.upper : cx.lower, s.y ? cy.upper : cy.lower, s.z ? cz.upper : cz.lower)];
  };
  double out[3];
  for (int c = 0; c < 3; ++c) {
    const double sum =
        w0 * corner(c, {0, 0, 0}) + w1 * corner(c, second) + w2 * corner(c, third) + w3 * corner(c, {1, 1, 1});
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
