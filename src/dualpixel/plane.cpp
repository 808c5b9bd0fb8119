// The passes several dual-pixel stages share: the black-level offset, the B-half subtraction, threshold
// masks and the box mean.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/rows.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {

DualPixelPlane MakePlane(PlaneView<int16_t> data, int phaseX, int phaseY) {
  DualPixelPlane plane;
  plane.data = data;
  plane.phaseX = phaseX & 1;
  plane.phaseY = phaseY & 1;
  for (int c = 0; c < 4; ++c) plane.params.cmax[c] = 16383;
  return plane;
}

DualPixelPlane MakeOwnPlane(int width, int height, int phaseX, int phaseY) {
  Plane<int16_t> own = Plane<int16_t>::Create(static_cast<size_t>(width), static_cast<size_t>(height));
  DualPixelPlane plane = MakePlane(own.view(), phaseX, phaseY);
  plane.own = std::move(own);
  return plane;
}

template <class T>
void CopyRows(PlaneView<const T> from, PlaneView<T> to) {
  ForEachRow(static_cast<int>(from.height()), [&](int y) {
    std::memcpy(to.row(static_cast<size_t>(y)), from.row(static_cast<size_t>(y)), from.width() * sizeof(T));
  });
}
template void CopyRows<int16_t>(PlaneView<const int16_t>, PlaneView<int16_t>);
template void CopyRows<double>(PlaneView<const double>, PlaneView<double>);

Status ApplyBayerOffset(CXel4PartProgress* progress, std::initializer_list<OffsetPair> pairs, int phaseX, int phaseY,
                        const int32_t offset[4], bool clampAtZero) {
  if (pairs.size() == 0) return Status::kOk;
  const int width = static_cast<int>(pairs.begin()->src.width());
  const int32_t low = clampAtZero ? 0 : -32768;
  return ForEachRow(static_cast<int>(pairs.begin()->src.height()), progress, [&](int y) {
    const int32_t even = offset[BayerPhase(phaseX, y + phaseY)];
    const int32_t odd = offset[BayerPhase(phaseX + 1, y + phaseY)];
    for (const OffsetPair& pair : pairs) {
      const int16_t* in = pair.src.row(y);
      int16_t* out = pair.dst.row(y);
      Vectorised([&] {
        for (int x = 0; x < width; ++x) {
          const int32_t v = in[x] + ((x & 1) ? odd : even);
          out[x] = static_cast<int16_t>(std::clamp(v, low, 32767));
        }
      });
    }
  });
}

DualPixelPlane BuildSubtractedPlane(const DualPixelPlane& full, const DualPixelPlane& a, bool clipFull) {
  DualPixelPlane b = MakeOwnPlane(full.width(), full.height(), full.phaseX, full.phaseY);
  ForEachRow(full.height(), [&](int y) {
    const int16_t* f = full.data.row(y);
    const int16_t* h = a.data.row(y);
    int16_t* out = b.data.row(y);
    for (int x = 0; x < full.width(); ++x) {
      const int c = full.Phase(x, y);
      int32_t fv = f[x];
      if (clipFull) fv = std::min<int32_t>(fv, full.params.cmax[c]);
      out[x] = static_cast<int16_t>(fv - std::min<int32_t>(h[x], a.params.cmax[c]));
    }
  });
  return b;
}

PlaneView<uint8_t> BuildThresholdMask(DualPixelPlane& plane, const int32_t threshold[4]) {
  if (!plane.mask.empty()) return plane.mask;
  plane.ownMask = Plane<uint8_t>::Create(static_cast<size_t>(plane.width()), static_cast<size_t>(plane.height()));
  plane.mask = plane.ownMask.view();
  ForEachRow(plane.height(), [&](int y) {
    const int16_t* in = plane.data.row(y);
    uint8_t* out = plane.mask.row(y);
    const int32_t even = threshold[plane.Phase(0, y)];
    const int32_t odd = threshold[plane.Phase(1, y)];
    for (int x = 0; x < plane.width(); ++x) out[x] = in[x] < ((x & 1) ? odd : even) ? 1 : 0;
  });
  return plane.mask;
}

void CopyBoxMeanBorder(PlaneView<const double> in, PlaneView<double> out, int k) {
  const int width = static_cast<int>(in.width()), height = static_cast<int>(in.height());
  const int r = k / 2;
  if (k < 1 || width < k || height - 2 * r < 1) {
    CopyRows(in, out);
    return;
  }
  // Row by row over the pool: the first touch of a fresh plane is where its memory is cleared.
  ForEachRow(height, [&](int y) {
    const double* from = in.row(static_cast<size_t>(y));
    double* to = out.row(static_cast<size_t>(y));
    if (y < r || y >= height - r) {
      std::copy_n(from, width, to);
    } else {
      std::copy_n(from, r, to);
      std::copy(from + width - r, from + width, to + width - r);
    }
  });
}

void BoxMean(PlaneView<const double> in, PlaneView<double> out, int k, double tap) {
  const int width = static_cast<int>(in.width());
  const int height = static_cast<int>(in.height());
  const int r = k / 2;
  if (width < k || height < k) return;
  ForEachRowRange(PoolRows::Inside(height, r), [&](int firstRow, int endRow) {
    // Ring of the k horizontally filtered rows around the current one.
    Plane<double> ring = Plane<double>::Create(static_cast<size_t>(width), static_cast<size_t>(k));
    // Loops over x innermost, each sum still taken in tap order from 0.0.
    auto filterRow = [&](int y) {
      const double* src = in.row(static_cast<size_t>(y));
      double* dst = ring.row(static_cast<size_t>(y % k));
      Vectorised([&] {
        for (int x = r; x < width - r; ++x) dst[x] = 0.0;
        for (int j = 0; j < k; ++j)
          for (int x = r; x < width - r; ++x) dst[x] += src[x - r + j] * tap;
      });
    };
    for (int y = firstRow - r; y < firstRow + r; ++y) filterRow(y);
    for (int y = firstRow; y < endRow; ++y) {
      filterRow(y + r);
      double* o = out.row(static_cast<size_t>(y));
      Vectorised([&] {
        for (int x = r; x < width - r; ++x) o[x] = 0.0;
        for (int i = 0; i < k; ++i) {
          const double* h = ring.row(static_cast<size_t>((y - r + i) % k));
          for (int x = r; x < width - r; ++x) o[x] += h[x];
        }
      });
    }
  });
}

}  // namespace xel::dualpixel
