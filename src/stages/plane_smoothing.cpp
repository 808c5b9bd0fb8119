/*
 * Filters and resizes 16-bit planes. The smoothings and the range filter work in two passes, down
 * the columns first and then along the row, and differ in how they treat edges and round. The 5x5,
 * 3x3, range and resizing functions read an unchanged source and write each output row on its own,
 * which lets rows run in parallel; the edge-weighted smoothing runs row by row and uses its input
 * plane as working space.
 */
#include "stages/plane_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/rows.h"

namespace xel::stages {
namespace {

// Weights 1, 4, 6, 4, 1 sum to 16, so the shift by 4 normalises them. The fraction is dropped, not
// rounded, and 16 x 65535 fits easily in 32 bits.
inline uint32_t Binomial5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return (a + 4 * (b + d) + 6 * c + e) >> 4;
}

// The horizontal pass over one row of values; the two samples at each end take the source's.
template <class Value>
void SmoothRow5(const Value* values, const uint16_t* source, uint16_t* out, size_t width) {
  // The fixed writes at both ends need a width of at least 4; SmoothPlane5x5 copies planes
  // narrower than 5 and never gets here with them.
  out[0] = source[0];
  out[1] = source[1];
  for (size_t x = 2; x + 2 < width; ++x)
    out[x] = static_cast<uint16_t>(Binomial5(values[x - 2], values[x - 1], values[x], values[x + 1], values[x + 2]));
  out[width - 2] = source[width - 2];
  out[width - 1] = source[width - 1];
}

}  // namespace

// The destination must not share samples with the source: each row reads its neighbours two above
// and below, which another run may have written already.
void SmoothPlane5x5(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  const size_t width = source.width(), height = source.height();
  if (width < 5 || height < 5) {
    CopyPlane(source, destination);
    return;
  }
  // Each thread takes the row of its vertical pass for this call only.
  const auto verticalRow = [&] { return AllocateBuffer<uint32_t>(width); };
  ForEachRun(RunsOfImage(width, height), verticalRow, [&](const Buffer<uint32_t>& vertical, int first, int end) {
    for (int row = first; row < end; ++row) {
      const auto y = static_cast<size_t>(row);
      // Two rows at the top and bottom lack a full column of five and get the horizontal pass
      // alone.
      if (y < 2 || y + 2 >= height) {
        SmoothRow5(source.row(y), source.row(y), destination.row(y), width);
        continue;
      }
      const uint16_t *r0 = source.row(y - 2), *r1 = source.row(y - 1), *r2 = source.row(y), *r3 = source.row(y + 1),
                     *r4 = source.row(y + 2);
      for (size_t x = 0; x < width; ++x) vertical[x] = Binomial5(r0[x], r1[x], r2[x], r3[x], r4[x]);
      // The middle samples come from the vertical sums, but the two at each end come from the
      // source row and so stay unsmoothed in both directions.
      SmoothRow5(vertical.get(), source.row(y), destination.row(y), width);
    }
  });
}

void SmoothPlane3x3(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  const size_t width = source.width(), height = source.height();
  if (width < 3 || height < 3) {
    CopyPlane(source, destination);
    return;
  }
  // Weights 1, 2, 1 with 2 added before the shift, so this kernel rounds to nearest where the 5x5
  // one truncates: 10, 11, 11 sum to 43, and 45 >> 2 gives 11 instead of 10. The first and last
  // sample keep the source's value.
  const auto smoothRow = [&](const auto* values, const uint16_t* own, uint16_t* out) {
    out[0] = own[0];
    for (size_t x = 1; x + 1 < width; ++x)
      out[x] = static_cast<uint16_t>((uint32_t(values[x - 1]) + 2 * uint32_t(values[x]) + values[x + 1] + 2) >> 2);
    out[width - 1] = own[width - 1];
  };
  const auto verticalRow = [&] { return AllocateBuffer<uint32_t>(width); };
  ForEachRun(RunsOfImage(width, height), verticalRow, [&](const Buffer<uint32_t>& vertical, int first, int end) {
    for (int row = first; row < end; ++row) {
      const auto y = static_cast<size_t>(row);
      // Tested before the neighbours are taken, since the first and last row have one missing.
      if (y == 0 || y + 1 == height) {
        smoothRow(source.row(y), source.row(y), destination.row(y));
        continue;
      }
      const uint16_t *above = source.row(y - 1), *own = source.row(y), *below = source.row(y + 1);
      for (size_t x = 0; x < width; ++x) vertical[x] = (uint32_t{above[x]} + 2u * own[x] + below[x] + 2) >> 2;
      smoothRow(vertical.get(), own, destination.row(y));
    }
  });
}

// Returns the smoothed plane and also overwrites the argument, which is left holding the result of
// the vertical pass alone. Border samples are smoothed too, with weights 2 and 1 over 3 in place
// of 1, 2, 1 over 4.
Plane<uint16_t> SmoothPlaneEdgeWeighted(PlaneView<uint16_t> plane) {
  const size_t width = plane.width(), height = plane.height();
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  // Down the columns into the result, then the result over the plane.
  for (size_t y = 0; y < height; ++y) {
    const uint16_t* own = plane.row(y);
    uint16_t* out = result.row(y);
    if (height < 2) {
      std::memcpy(out, own, width * sizeof(uint16_t));
      continue;
    }
    const uint16_t* above = plane.row(y == 0 ? 0 : y - 1);
    const uint16_t* below = plane.row(y + 1 == height ? y : y + 1);
    for (size_t x = 0; x < width; ++x) {
      const uint32_t c = own[x];
      out[x] = static_cast<uint16_t>(y == 0            ? (2 * c + below[x]) / 3
                                     : y + 1 == height ? (above[x] + 2 * c) / 3
                                                       : (above[x] + 2 * c + below[x]) >> 2);
    }
  }
  // The horizontal pass writes into the result while it still needs unmodified neighbours, so it
  // reads them from this copy.
  CopyPlane<uint16_t>(result, plane);
  for (size_t y = 0; y < height; ++y) {
    const uint16_t* in = plane.row(y);
    uint16_t* out = result.row(y);
    if (width < 2) {
      out[0] = in[0];
      continue;
    }
    // With 30 and 60 at the left end this gives (60 + 60) / 3 = 40.
    out[0] = static_cast<uint16_t>((2u * in[0] + in[1]) / 3);
    for (size_t x = 1; x + 1 < width; ++x)
      out[x] = static_cast<uint16_t>((uint32_t{in[x - 1]} + 2u * in[x] + in[x + 1]) >> 2);
    out[width - 1] = static_cast<uint16_t>((uint32_t{in[width - 2]} + 2u * in[width - 1]) / 3);
  }
  return result;
}

// Maps i to (i - offset) x scale / divisor, held between minimum and maximum. With offset 16,
// scale 3, divisor 4 and limits 2 to 40, entry 48 is 96 / 4 = 24, and entry 100 is 63, held to 40.
// A zero divisor gives the identity without limits, and must be caught before the division.
void BuildClampedLut256(const RangeFilterLevels& levels, int32_t* lut) {
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t v = WrapMul(WrapSub(i, levels.offset), levels.scale);
    if (levels.divisor == 0) {
      lut[i] = i;
      continue;
    }
    const int32_t q = WrapDiv(v, levels.divisor);
    lut[i] = q < levels.minimum ? levels.minimum : q > levels.maximum ? levels.maximum : q;
  }
}

// Averages, over seven samples in each direction, those whose difference from the centre is within
// a threshold looked up by the centre's high byte. Edges that differ by more than the threshold
// therefore stay sharp.
Plane<uint16_t> RangeFilterPlane(PlaneView<const uint16_t> source, const RangeFilterLevels& vertical,
                                 const RangeFilterLevels& horizontal) {
  const size_t width = source.width(), height = source.height();
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  int32_t verticalLut[256], horizontalLut[256];
  BuildClampedLut256(vertical, verticalLut);
  BuildClampedLut256(horizontal, horizontalLut);
  constexpr int64_t kReach = 3;
  ForEachRow(RunsOfImage(width, height), [&](int row) {
    const auto y = static_cast<int64_t>(row);
    const uint16_t* rows[2 * kReach + 1];
    // Rows beyond the image repeat the edge row, which then counts several times: at y = 0, row 0
    // is taken four times.
    for (int64_t k = -kReach; k <= kReach; ++k)
      rows[k + kReach] = source.row(size_t(std::clamp<int64_t>(y + k, 0, int64_t(height) - 1)));
    uint16_t* out = result.row(size_t(y));
    for (size_t x = 0; x < width; ++x) {
      const int32_t c = rows[kReach][x];
      // A table entry counts in steps of 256 levels here but of 32 in the horizontal pass: an
      // entry of 2 allows a difference of 512 or 64.
      const int32_t threshold = WrapShiftLeft(verticalLut[c >> 8], 8);
      uint32_t sum = 0, count = 0;
      for (const uint16_t* r : rows)
        if (std::abs(int32_t{r[x]} - c) <= threshold) {
          sum += r[x];
          ++count;
        }
      // The centre differs from itself by 0, so the count is zero only when the threshold is
      // negative; the sample is then kept.
      out[x] = static_cast<uint16_t>(count ? sum / count : uint32_t(c));
    }
    // In place: the samples to the left are already the filtered ones.
    for (size_t x = 0; x < width; ++x) {
      const int32_t c = out[x];
      const int32_t threshold = WrapShiftLeft(horizontalLut[c >> 8], 5);
      uint32_t sum = 0, count = 0;
      for (int64_t k = -kReach; k <= kReach; ++k) {
        // Samples to the right still hold the vertical pass's values, so the result depends on
        // going from left to right.
        const int32_t v = out[std::clamp<int64_t>(int64_t(x) + k, 0, int64_t(width) - 1)];
        if (std::abs(v - c) <= threshold) {
          sum += uint32_t(v);
          ++count;
        }
      }
      out[x] = static_cast<uint16_t>(count ? sum / count : uint32_t(c));
    }
  });
  return result;
}

// Each output sample is the truncated mean of a factor x factor block. A factor outside 1 to 32 or
// an empty source gives an empty plane, which the caller must expect.
Plane<uint16_t> BoxDownscalePlane(PlaneView<const uint16_t> source, size_t width, size_t height, int32_t factor) {
  if (factor < 1 || factor > 32 || source.empty()) return {};
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  const size_t f = size_t(factor);
  ForEachRow(RunsOfImage(width, height), [&](int row) {
    uint16_t* out = result.row(size_t(row));
    for (size_t c = 0; c < width; ++c) {
      int64_t sum = 0;
      for (size_t j = 0; j < f; ++j) {
        // Blocks that run past the source repeat its last row or column, so the divisor stays
        // factor squared.
        const uint16_t* in = source.row(std::min(size_t(row) * f + j, source.height() - 1));
        for (size_t i = 0; i < f; ++i) sum += in[std::min(c * f + i, source.width() - 1)];
      }
      out[c] = static_cast<uint16_t>(sum / int64_t(f * f));
    }
  });
  return result;
}

void ScalePlane16Bilinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  if (source.empty() || destination.empty()) return;
  // At the ratio 1 every fraction is 0 but the last cell's, whose fraction of 1 lands on the last sample
  // exactly: the samples are copied.
  if (source.width() == destination.width() && source.height() == destination.height()) {
    CopyPlane(source, destination);
    return;
  }
  // Positions are i x ratio with no half-sample shift, so the first samples coincide. Enlarging
  // 10, 20 to four samples gives positions 0, 0.5, 1, 1.5 and the values 10, 15, 20, 20.
  const double sx = double(source.width()) / double(destination.width());
  const double sy = double(source.height()) / double(destination.height());
  // The cell of an output position and the fraction within it.
  const auto cell = [](double position, size_t size, int64_t* first, double* fraction) {
    if (size < 2) {
      *first = 0;
      *fraction = 0.0;
      return;
    }
    *first = static_cast<int64_t>(std::trunc(position));
    *fraction = position - double(*first);
    if (*first < 0) {
      *first = 0;
      *fraction = 0.0;
    } else if (*first > int64_t(size) - 2) {
      *first = int64_t(size) - 2;
      *fraction = 1.0;
    }
  };
  // Every row reads the same columns: their cells are worked out once.
  struct Column {
    size_t left, right;
    double fraction;
  };
  const size_t width = destination.width();
  const Buffer<Column> columns = AllocateBuffer<Column>(width);
  for (size_t i = 0; i < width; ++i) {
    int64_t x0;
    double tx;
    cell(double(i) * sx, source.width(), &x0, &tx);
    // The limit on the right column matters only for a source one sample wide, where both sides
    // are column 0.
    columns[i] = {size_t(x0), size_t(std::min<int64_t>(x0 + 1, int64_t(source.width()) - 1)), tx};
  }
  ForEachRow(RunsOfImage(width, destination.height()), [&](int j) {
    int64_t y0;
    double ty;
    cell(j * sy, source.height(), &y0, &ty);
    const uint16_t* top = source.row(size_t(y0));
    const uint16_t* bottom = source.row(size_t(std::min<int64_t>(y0 + 1, int64_t(source.height()) - 1)));
    uint16_t* out = destination.row(size_t(j));
    for (size_t i = 0; i < width; ++i) {
      const Column& c = columns[i];
      const double tx = c.fraction;
      const int32_t p00 = top[c.left], p01 = top[c.right], p10 = bottom[c.left], p11 = bottom[c.right];
      // The bilinear formula multiplied out; the integer differences of 16-bit samples cannot
      // overflow 32 bits.
      const double v = (p11 - p01 - p10 + p00) * tx * ty + (p01 - p00) * tx + (p10 - p00) * ty + p00;
      out[i] = Saturate<uint16_t>(std::trunc(v));
    }
  });
}

}  // namespace xel::stages
