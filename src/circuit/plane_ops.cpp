#include "circuit/plane_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/fixed_point.h"
#include "core/thread_pool.h"

namespace xel::circuit {
namespace {

inline uint32_t Binomial5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return (a + 4 * (b + d) + 6 * c + e) >> 4;
}

// The horizontal pass over one row of values; the two samples at each end take the source's.
template <class Value>
void SmoothRow5(const Value* values, const uint16_t* source, uint16_t* out, size_t width) {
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
    thread_local std::vector<uint32_t> vertical;
    vertical.resize(width);
    const uint16_t *r0 = source.row(y - 2), *r1 = source.row(y - 1), *r2 = source.row(y), *r3 = source.row(y + 1),
                   *r4 = source.row(y + 2);
    for (size_t x = 0; x < width; ++x) vertical[x] = Binomial5(r0[x], r1[x], r2[x], r3[x], r4[x]);
    SmoothRow5(vertical.data(), source.row(y), destination.row(y), width);
  });
}

namespace {

inline uint32_t Binomial3(uint32_t a, uint32_t b, uint32_t c) { return (a + 2 * b + c + 2) >> 2; }

template <class Value>
void SmoothRow3(const Value* values, const uint16_t* source, uint16_t* out, size_t width) {
  out[0] = source[0];
  for (size_t x = 1; x + 1 < width; ++x)
    out[x] = static_cast<uint16_t>(Binomial3(values[x - 1], values[x], values[x + 1]));
  out[width - 1] = source[width - 1];
}

std::array<int32_t, 256> ThresholdTable(const RangeFilterRecord& r) {
  std::array<int32_t, 256> lut{};
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t v = WrapMul(WrapSub(i, r.offset), r.scale);
    lut[static_cast<size_t>(i)] = r.divisor == 0 ? i : std::clamp(WrapDiv(v, r.divisor), r.minimum, r.maximum);
  }
  return lut;
}

// The mean of the samples within threshold of centre; centre itself when none is.
template <class Sample>
uint16_t MeanWithin(const Sample* samples, int count, int32_t centre, int64_t threshold) {
  uint32_t sum = 0, n = 0;
  for (int i = 0; i < count; ++i) {
    if (std::abs(int64_t{samples[i]} - centre) <= threshold) {
      sum += samples[i];
      ++n;
    }
  }
  return n == 0 ? static_cast<uint16_t>(centre) : static_cast<uint16_t>(sum / n);
}

}  // namespace

void SmoothPlane3x3(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  const size_t width = source.width(), height = source.height();
  if (width < 3 || height < 3) {
    CopyPlane(source, destination);
    return;
  }
  ParallelFor(0, static_cast<int>(height), [&](int row) {
    const auto y = static_cast<size_t>(row);
    if (y == 0 || y + 1 == height) {
      SmoothRow3(source.row(y), source.row(y), destination.row(y), width);
      return;
    }
    thread_local std::vector<uint32_t> vertical;
    vertical.resize(width);
    const uint16_t *above = source.row(y - 1), *centre = source.row(y), *below = source.row(y + 1);
    for (size_t x = 0; x < width; ++x) vertical[x] = Binomial3(above[x], centre[x], below[x]);
    SmoothRow3(vertical.data(), centre, destination.row(y), width);
  });
}

Plane<uint16_t> SmoothPlaneEdgeWeighted(PlaneView<uint16_t> plane) {
  const size_t width = plane.width(), height = plane.height();
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  auto weighted = [](size_t n, size_t i, uint32_t before, uint32_t c, uint32_t after) -> uint16_t {
    if (n == 1) return static_cast<uint16_t>(c);
    if (i == 0) return static_cast<uint16_t>((2 * c + after) / 3);
    if (i + 1 == n) return static_cast<uint16_t>((before + 2 * c) / 3);
    return static_cast<uint16_t>((before + 2 * c + after) >> 2);
  };
  for (size_t y = 0; y < height; ++y) {
    const uint16_t* above = plane.row(y == 0 ? 0 : y - 1);
    const uint16_t* centre = plane.row(y);
    const uint16_t* below = plane.row(y + 1 < height ? y + 1 : y);
    uint16_t* out = result.row(y);
    for (size_t x = 0; x < width; ++x) out[x] = weighted(height, y, above[x], centre[x], below[x]);
  }
  CopyPlane(PlaneView<const uint16_t>(result.view()), plane);
  for (size_t y = 0; y < height; ++y) {
    const uint16_t* in = plane.row(y);
    uint16_t* out = result.row(y);
    for (size_t x = 0; x < width; ++x)
      out[x] = weighted(width, x, in[x == 0 ? 0 : x - 1], in[x], in[x + 1 < width ? x + 1 : x]);
  }
  return result;
}

Plane<uint16_t> RangeFilterPlane(PlaneView<const uint16_t> source, const RangeFilterRecord& vertical,
                                 const RangeFilterRecord& horizontal) {
  const size_t width = source.width(), height = source.height();
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  const std::array<int32_t, 256> first = ThresholdTable(vertical), second = ThresholdTable(horizontal);
  const auto lastRow = static_cast<int64_t>(height) - 1, lastColumn = static_cast<int64_t>(width) - 1;
  ParallelFor(0, static_cast<int>(height), [&](int row) {
    uint16_t* out = result.row(size_t(row));
    for (size_t x = 0; x < width; ++x) {
      const int32_t c = source.row(size_t(row))[x];
      uint16_t column[7];
      for (int j = 0; j < 7; ++j) column[j] = source.row(size_t(std::clamp<int64_t>(row + j - 3, 0, lastRow)))[x];
      out[x] = MeanWithin(column, 7, c, int64_t{first[size_t(c) >> 8]} * 256);
    }
    for (size_t x = 0; x < width; ++x) {
      const int32_t c = out[x];
      uint16_t window[7];
      for (int i = 0; i < 7; ++i) window[i] = out[size_t(std::clamp<int64_t>(int64_t(x) + i - 3, 0, lastColumn))];
      out[x] = MeanWithin(window, 7, c, int64_t{second[size_t(c) >> 8]} * 32);
    }
  });
  return result;
}

Plane<uint16_t> BoxDownscalePlane(PlaneView<const uint16_t> source, size_t width, size_t height, int factor) {
  Plane<uint16_t> result = Plane<uint16_t>::Create(width, height);
  const auto f = static_cast<size_t>(std::clamp(factor, 1, 32));
  const size_t lastRow = source.height() - 1, lastColumn = source.width() - 1;
  ParallelFor(0, static_cast<int>(height), [&](int row) {
    uint16_t* out = result.row(size_t(row));
    for (size_t c = 0; c < width; ++c) {
      uint32_t sum = 0;
      for (size_t j = 0; j < f; ++j) {
        const uint16_t* in = source.row(std::min(size_t(row) * f + j, lastRow));
        for (size_t i = 0; i < f; ++i) sum += in[std::min(c * f + i, lastColumn)];
      }
      out[c] = static_cast<uint16_t>(sum / (f * f));
    }
  });
  return result;
}

void ScalePlane16Bilinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination) {
  const size_t sw = source.width(), sh = source.height();
  const double sx = double(sw) / double(destination.width()), sy = double(sh) / double(destination.height());
  // The cell of output index i along an axis of n source samples, and the fraction within it.
  auto cell = [](size_t i, double scale, size_t n, size_t* first, double* t) {
    const double f = double(i) * scale;
    auto p = static_cast<int64_t>(f);
    *t = f - double(p);
    if (p > int64_t(n) - 2) {
      p = std::max<int64_t>(int64_t(n) - 2, 0);
      *t = n < 2 ? 0.0 : 1.0;
    }
    *first = static_cast<size_t>(p);
  };
  for (size_t j = 0; j < destination.height(); ++j) {
    size_t y0;
    double ty;
    cell(j, sy, sh, &y0, &ty);
    const uint16_t* r0 = source.row(y0);
    const uint16_t* r1 = source.row(std::min(y0 + 1, sh - 1));
    uint16_t* out = destination.row(j);
    for (size_t i = 0; i < destination.width(); ++i) {
      size_t x0;
      double tx;
      cell(i, sx, sw, &x0, &tx);
      const size_t x1 = std::min(x0 + 1, sw - 1);
      const double p00 = r0[x0], p01 = r0[x1], p10 = r1[x0], p11 = r1[x1];
      const double v = (p11 - p01 - p10 + p00) * tx * ty + (p01 - p00) * tx + (p10 - p00) * ty + p00;
      out[i] = static_cast<uint16_t>(std::clamp(std::trunc(v), 0.0, 65535.0));
    }
  }
}

}  // namespace xel::circuit
