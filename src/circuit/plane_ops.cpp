/*
 * Smooths a plane with a separable five-tap filter, first down the columns into a row buffer and
 * then along the row. Rows run in parallel and read source rows up to two away, so the destination
 * must not share the source's memory.
 */
#include "circuit/plane_ops.h"

#include <cstring>
#include <vector>

#include "core/thread_pool.h"

namespace xel::circuit {
namespace {

// The weights sum to 16, so 16-bit inputs neither overflow the sum nor give a result above 65535.
// The shift drops the remainder: 10, 10, 11, 10, 10 sum to 166 and give 10.
inline uint32_t Binomial5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return (a + 4 * (b + d) + 6 * c + e) >> 4;
}

// The horizontal pass over one row of values; the two samples at each end take the source's.
template <class Value>
void SmoothRow5(const Value* values, const uint16_t* source, uint16_t* out, size_t width) {
  // End columns come from the source, not from the vertically smoothed values.
  out[0] = source[0];
  out[1] = source[1];
  for (size_t x = 2; x + 2 < width; ++x)
    out[x] = static_cast<uint16_t>(Binomial5(values[x - 2], values[x - 1], values[x], values[x + 1], values[x + 2]));
  out[width - 2] = source[width - 2];
  out[width - 1] = source[width - 1];
}

}  // namespace

void SmoothPlane5x5(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  const size_t width = source.width(), height = source.height();
  if (width < 5 || height < 5) {
    CopyPlane(source, destination);
    return;
  }
  ParallelFor(0, static_cast<int>(height), [&](int row) {
    const auto y = static_cast<size_t>(row);
    if (y < 2 || y + 2 >= height) {
      SmoothRow5(source.row(y), source.row(y), destination.row(y), width);
      return;
    }
    // Each thread keeps its buffer between rows, which saves an allocation per row; the loop below
    // refills all of it.
    thread_local std::vector<uint32_t> vertical;
    vertical.resize(width);
    const uint16_t *r0 = source.row(y - 2), *r1 = source.row(y - 1), *r2 = source.row(y), *r3 = source.row(y + 1),
                   *r4 = source.row(y + 2);
    for (size_t x = 0; x < width; ++x) vertical[x] = Binomial5(r0[x], r1[x], r2[x], r3[x], r4[x]);
    SmoothRow5(vertical.data(), source.row(y), destination.row(y), width);
  });
}

}  // namespace xel::circuit
