/*
 * Builds the identity colour table on the first call and returns the same static storage from then
 * on; callers arriving during the build wait for it.
 */
#include "render/lookup.h"

#include <array>

namespace xel::render {

const double* BuiltinColourTable() {
  using lookup_detail::GridIndex, lookup_detail::kGridStep;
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
