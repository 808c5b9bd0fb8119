// The roughness maps: measuring, consensus, hole fill and mean.
#include "rawdev/roughness.h"

#include <algorithm>
#include <cmath>

#include "core/plane_bands.h"
#include "core/row_bands.h"

namespace xel::rawdev {
namespace {

// Population variance of three values.
double Variance(double s0, double s1, double s2) {
  const double m = (s0 + s1 + s2) / 3;
  return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) / 3;
}

struct Channels {
  double r, g, b;  // R - G, G, G - B
};

Channels At(const CandidateSet& c, size_t x, size_t y) {
  const int32_t g = c.g.row(y)[x];
  return {static_cast<double>(c.r.row(y)[x] - g), static_cast<double>(g), static_cast<double>(g - c.b.row(y)[x])};
}

int16_t Roughness(double sum) { return static_cast<int16_t>(std::min(std::trunc(std::sqrt(sum)), 32767.0)); }

// Spread of a candidate over (x - dx, y - dy), (x, y), (x + dx, y + dy).
void Variances(const CandidateSet& c, size_t x, size_t y, ptrdiff_t dx, ptrdiff_t dy, double* vr, double* vg,
               double* vb) {
  const Channels p0 =
      At(c, static_cast<size_t>(static_cast<ptrdiff_t>(x) - dx), static_cast<size_t>(static_cast<ptrdiff_t>(y) - dy));
  const Channels p1 = At(c, x, y);
  const Channels p2 =
      At(c, static_cast<size_t>(static_cast<ptrdiff_t>(x) + dx), static_cast<size_t>(static_cast<ptrdiff_t>(y) + dy));
  *vr = Variance(p0.r, p1.r, p2.r);
  *vg = Variance(p0.g, p1.g, p2.g);
  *vb = Variance(p0.b, p1.b, p2.b);
}

// The single-precision measure of the vector form: differences saturated to 16 bits, a third as the
// nearest float.
float VarianceSingle(float s0, float s1, float s2) {
  constexpr float kThird = 1.0f / 3.0f;
  const float m = (s0 + s1 + s2) * kThird;
  return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) * kThird;
}

struct ChannelsSingle {
  float r, g, b;
};

ChannelsSingle AtSingle(const CandidateSet& c, ptrdiff_t x, ptrdiff_t y) {
  const int32_t g = c.g.row(static_cast<size_t>(y))[x];
  const auto sat = [](int32_t v) { return static_cast<float>(std::clamp(v, -32768, 32767)); };
  return {sat(c.r.row(static_cast<size_t>(y))[x] - g), static_cast<float>(g),
          sat(g - c.b.row(static_cast<size_t>(y))[x])};
}

int16_t RoughnessSingle(const CandidateSet& c, size_t x, size_t y, ptrdiff_t dx, ptrdiff_t dy, bool blueFirst) {
  const auto px = static_cast<ptrdiff_t>(x), py = static_cast<ptrdiff_t>(y);
  const ChannelsSingle p0 = AtSingle(c, px - dx, py - dy), p1 = AtSingle(c, px, py), p2 = AtSingle(c, px + dx, py + dy);
  const float vr = VarianceSingle(p0.r, p1.r, p2.r), vg = VarianceSingle(p0.g, p1.g, p2.g);
  const float vb = VarianceSingle(p0.b, p1.b, p2.b);
  const float sum = blueFirst ? vb + (vr + vg) : (vr + vg) + vb;
  return static_cast<int16_t>(std::min(std::trunc(std::sqrt(sum)), 32767.0f));
}

void MeasureRow(const RoughnessInputs& in, const RoughnessMaps& maps, bool vectorRoundings, size_t y) {
  const size_t width = maps.vertical.width();
  // The columns the vector form takes in whole groups of eight from column 1, within 1 .. W - 3.
  const size_t groupEnd = vectorRoundings && width >= 11 ? 8 * ((width - 3) / 8) : 0;
  for (size_t x = 1; x <= groupEnd; ++x) {
    maps.vertical.row(y)[x] = RoughnessSingle(in.vertical, x, y, 0, 1, true);
    maps.horizontal.row(y)[x] = RoughnessSingle(in.horizontal, x, y, 1, 0, false);
    maps.mainDiagonal.row(y)[x] = RoughnessSingle(in.isotropic, x, y, 1, 1, false);
    maps.antiDiagonal.row(y)[x] = RoughnessSingle(in.isotropic, x, y, -1, 1, false);
  }
  for (size_t x = groupEnd + 1; x + 1 < width; ++x) {
    double vr, vg, vb;
    Variances(in.vertical, x, y, 0, 1, &vr, &vg, &vb);
    maps.vertical.row(y)[x] = Roughness(vb + (vr + vg));
    Variances(in.horizontal, x, y, 1, 0, &vr, &vg, &vb);
    maps.horizontal.row(y)[x] = Roughness((vr + vg) + vb);
    Variances(in.isotropic, x, y, 1, 1, &vr, &vg, &vb);
    maps.mainDiagonal.row(y)[x] = Roughness((vr + vg) + vb);
    Variances(in.isotropic, x, y, -1, 1, &vr, &vg, &vb);
    maps.antiDiagonal.row(y)[x] = Roughness((vr + vg) + vb);
  }
}

// Where the row-versus-column sign of a pixel is contradicted by at least `threshold` neighbours, a hole
// (0) in the plane of the direction it chose.
void ConsensusRow(const RoughnessMaps& maps, PlaneView<int16_t> a, PlaneView<int16_t> b, int radius, int16_t threshold,
                  size_t y) {
  const size_t width = maps.vertical.width(), k = static_cast<size_t>(radius);
  const auto sign = [&](size_t qx, size_t qy) {
    return static_cast<int16_t>(maps.vertical.row(qy)[qx] - maps.horizontal.row(qy)[qx]);
  };
  for (size_t x = k; x + k < width; ++x) {
    const int16_t c = sign(x, y);
    int countA = 0, countB = 0;
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const int16_t d = sign(qx, qy);
        countA += c > 0 && d < 0;
        countB += c < 0 && d >= 1;
      }
    const int16_t vertical = maps.vertical.row(y)[x], horizontal = maps.horizontal.row(y)[x];
    if (countA >= threshold) {
      a.row(y)[x] = 0, b.row(y)[x] = horizontal;
    } else if (countB < threshold) {
      a.row(y)[x] = vertical, b.row(y)[x] = horizontal;
    } else {
      a.row(y)[x] = vertical, b.row(y)[x] = 0;
    }
  }
}

// A zero of the source takes the mean of its non-zero neighbours, when it has any.
void FillHolesRow(PlaneView<const int16_t> source, PlaneView<int16_t> map, int radius, size_t y) {
  const size_t width = map.width(), k = static_cast<size_t>(radius);
  for (size_t x = k; x + k < width; ++x) {
    if (source.row(y)[x] != 0) continue;
    int32_t sum = 0;
    uint32_t count = 0;
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const int16_t s = source.row(qy)[qx];
        if ((qx != x || qy != y) && s != 0) sum += s, ++count;
      }
    if (count > 0) map.row(y)[x] = static_cast<int16_t>(static_cast<uint32_t>(sum) / count);
  }
}

void MeanRow(PlaneView<const int16_t> source, PlaneView<int16_t> map, size_t y) {
  const size_t width = map.width();
  const int16_t* rows[3] = {source.row(y - 1), source.row(y), source.row(y + 1)};
  int16_t* out = map.row(y);
  for (size_t x = 1; x + 1 < width; ++x) {
    int32_t sum = 4;
    for (const int16_t* row : rows) sum += row[x - 1] + row[x] + row[x + 1];
    out[x] = static_cast<int16_t>(sum / 9);
  }
}

void ForRows(size_t height, int kernelRows, const std::function<void(size_t)>& row) {
  ParallelRows(static_cast<int>(height), kernelRows, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y) row(y);
  });
}

}  // namespace

bool BuildDirectionRoughnessMaps(const RoughnessInputs& in, const RoughnessParams& params, const RoughnessMaps& maps,
                                 const RoughnessProgress& progress, CancelWord cancel) {
  constexpr double kPassStep = 15.0, kFinalStep = 100.0;
  const auto step = [&](double amount) { return !progress || progress(amount); };
  const size_t height = maps.vertical.height();

  ParallelRows(static_cast<int>(height), 3, 0, [&](const RowBandJob& band) {
    for (size_t y = band.firstRow; y <= band.lastRow; ++y) {
      if (cancel.IsSet()) return;
      MeasureRow(in, maps, params.vectorRoundings, y);
    }
  });
  if (!step(kPassStep)) return false;

  const int radius = params.consensus == Consensus::k3x3 ? 1 : params.consensus == Consensus::k5x5 ? 2 : 0;
  const int kernelRows = 2 * radius + 1;
  if (radius > 0)
    ForRows(height, kernelRows,
            [&](size_t y) { ConsensusRow(maps, in.scratchA, in.scratchB, radius, params.consensusThreshold, y); });
  if (!step(kPassStep)) return false;
  if (radius > 0) {
    ForRows(height, kernelRows, [&](size_t y) { FillHolesRow(in.scratchA, maps.vertical, radius, y); });
    ForRows(height, kernelRows, [&](size_t y) { FillHolesRow(in.scratchB, maps.horizontal, radius, y); });
  }
  if (!step(kPassStep)) return false;

  Plane<int16_t> copy = Plane<int16_t>::Create(maps.vertical.width(), height);
  const PlaneView<int16_t> order[] = {maps.vertical, maps.horizontal, maps.mainDiagonal, maps.antiDiagonal};
  for (size_t i = 0; i < 4; ++i) {
    CopyPlaneInBands<int16_t>(order[i], copy.view());
    ForRows(height, 3, [&](size_t y) { MeanRow(copy.view(), order[i], y); });
    if (i < 3 && !step(kPassStep)) return false;
  }
  return step(kFinalStep);
}

}  // namespace xel::rawdev
