// Plane resampling and blending. Every pass shares its rows out over the worker pool; a row depends on
// the source alone, so the result does not depend on the thread count.
#include "facerelighting/resample.h"

#include <cmath>
#include <type_traits>

#include "core/fixed_point.h"
#include "core/thread_pool.h"
#include "facerelighting/six_tap.h"

namespace xel::facerelighting {
namespace {

// Unsigned samples: clamp, then add a half and truncate. Signed ones round halves away from zero.
template <class T>
T StoreRounded(double v) {
  if constexpr (std::is_unsigned_v<T>) {
    v = std::clamp(v, 0.0, 65535.0);
    return static_cast<T>(v + 0.5);
  } else {
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<T>(v > 0 ? v + 0.5 : v - 0.5);
  }
}

// One destination row. Luma is centre-aligned and its position clamped into the source; chroma is
// corner-aligned.
template <class T>
void ResampleRow(PlaneView<const T> src, T* out, int y, int width, int height) {
  const int w = int(src.width()), h = int(src.height());
  double sy;
  if constexpr (std::is_unsigned_v<T>)
    sy = (y - (height - 1) / 2.0) * h / height + (h - 1) / 2.0;
  else
    sy = (y - height / 2.0) * h / height + h / 2.0;
  int iy = int(std::floor(sy));
  if constexpr (std::is_unsigned_v<T>) iy = std::clamp(iy, 0, h - 1);
  const double fy = sy - iy;
  const bool rowsInside = iy - 2 >= 0 && iy + 3 <= h - 1;
  const T* rows[6] = {};
  if (rowsInside)
    for (int r = 0; r < 6; ++r) rows[r] = src.row(size_t(iy - 2 + r));
  for (int x = 0; x < width; ++x) {
    double sx;
    if constexpr (std::is_unsigned_v<T>)
      sx = (x - (width - 1) / 2.0) * w / width + (w - 1) / 2.0;
    else
      sx = (x - width / 2.0) * w / width + w / 2.0;
    int ix = int(std::floor(sx));
    if constexpr (std::is_unsigned_v<T>) ix = std::clamp(ix, 0, w - 1);
    const double fx = sx - ix;
    const bool interior = rowsInside && ix - 2 >= 0 && ix + 3 <= w - 1;
    const double value = interior ? SixBySixInside(rows, ix, fx, fy) : double(src.row(size_t(iy))[ix]);
    out[x] = StoreRounded<T>(value);
  }
}

constexpr double kHalfH[9] = {1, -80, 0, 590, 1026, 590, 0, -80, 1};
constexpr double kHalfV[7] = {-20, 0, 276, 512, 276, 0, -20};
constexpr double kThirdH[9] = {-21, -5, 181, 518, 702, 518, 181, -5, -21};
constexpr double kThirdV[7] = {-2, 74, 256, 368, 256, 74, -2};

const double* PrefilterFor(int to, int from, const double* half, const double* third) {
  const double ratio = double(to) / from;
  if (2 * to == from) return half;
  if (ratio > 0.3233333333333333 && ratio < 0.3433333333333333) return third;
  return nullptr;
}

}  // namespace

template <class T>
Plane<T> ResamplePlane(PlaneView<const T> source, int width, int height) {
  Plane<T> out = Plane<T>::Create(width, height);
  ParallelFor(0, height, [&](int y) { ResampleRow(source, out.row(y), y, width, height); });
  return out;
}

template <class T>
Plane<T> DownscalePlane(PlaneView<const T> source, int width, int height) {
  const int w = int(source.width()), h = int(source.height());
  const double* kh = PrefilterFor(width, w, kHalfH, kThirdH);
  const double* kv = PrefilterFor(height, h, kHalfV, kThirdV);
  if (kh == nullptr || kv == nullptr) return ResamplePlane(source, width, height);
  Plane<T> across = Plane<T>::Create(w, h);
  ParallelFor(0, h, [&](int y) {
    const T* in = source.row(y);
    T* out = across.row(y);
    for (int x = 0; x < w; ++x) {
      if (x < 4 || x >= w - 4) {
        out[x] = in[x];
        continue;
      }
      double sum = 0;
      for (int k = 0; k < 9; ++k) sum += in[x - 4 + k] * kh[k];
      out[x] = StoreRounded<T>(sum / 2048);
    }
  });
  Plane<T> down = Plane<T>::Create(w, h);
  ParallelFor(0, h, [&](int y) {
    T* out = down.row(y);
    if (y < 3 || y >= h - 3) {
      std::copy_n(across.row(y), w, out);
      return;
    }
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int k = 0; k < 7; ++k) sum += across.row(y - 3 + k)[x] * kv[k];
      out[x] = StoreRounded<T>(sum / 1024);
    }
  });
  across = {};
  return ResamplePlane(PlaneView<const T>(down.view()), width, height);
}

template Plane<uint16_t> ResamplePlane(PlaneView<const uint16_t>, int, int);
template Plane<int16_t> ResamplePlane(PlaneView<const int16_t>, int, int);
template Plane<uint16_t> DownscalePlane(PlaneView<const uint16_t>, int, int);
template Plane<int16_t> DownscalePlane(PlaneView<const int16_t>, int, int);

FaceSet DownscaleFaceSet(const FaceSet& source, int width, int height) {
  FaceSet out;
  out.width = width;
  out.height = height;
  out.p0 = DownscalePlane(source.p0.view(), width, height);
  if (source.hasChroma()) {
    out.p1 = DownscalePlane(source.p1.view(), width, height);
    out.p2 = DownscalePlane(source.p2.view(), width, height);
  }
  return out;
}

namespace {

template <class T>
Plane<T> ByFactor(PlaneView<const T> source, int factor, int width, int height) {
  const int iw = factor * int(source.width()), ih = factor * int(source.height());
  if (iw == width && ih == height) return ResamplePlane(source, width, height);
  const Plane<T> large = ResamplePlane(source, iw, ih);
  Plane<T> out = Plane<T>::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.row(y)[x] = large.row(std::min(y, ih - 1))[std::min(x, iw - 1)];
  return out;
}

}  // namespace

FaceSet ResampleByFactor(const FaceSet& source, int factor, int width, int height) {
  FaceSet out;
  out.width = width;
  out.height = height;
  out.p0 = ByFactor(source.p0.view(), factor, width, height);
  if (source.hasChroma()) {
    out.p1 = ByFactor(source.p1.view(), factor, width, height);
    out.p2 = ByFactor(source.p2.view(), factor, width, height);
  }
  return out;
}

namespace {

inline int16_t BlendSigned(int32_t a, int32_t b, int32_t w) {
  const int64_t s = int64_t{b} * w + int64_t{a} * (16384 - w);
  const int64_t r = s > 0 ? (s + 8192) >> 14 : -((-s + 8192) >> 14);
  return Saturate<int16_t>(r);
}

}  // namespace

FaceSet BlendFaceSets(PlaneView<const uint16_t> weight, const FaceSet& a, const FaceSet& b, const BlendWeight& p) {
  FaceSet out = MakeFaceSet(a.width, a.height, a.hasChroma());
  ParallelFor(0, a.height, [&](int y) {
    const uint16_t* m = weight.row(y);
    for (int x = 0; x < a.width; ++x) {
      const int32_t raw = p.offset + ShiftRight(WrapShiftLeft(WrapMul(int32_t(m[x]) << 6, p.gain), p.shift), 7);
      const int32_t w = std::max(std::min(raw, p.upper), p.lower);
      const int64_t v = (int64_t{a.p0.row(y)[x]} * (16384 - w) + 8192 + int64_t{b.p0.row(y)[x]} * w) >> 14;
      out.p0.row(y)[x] = Saturate<uint16_t>(v);
      if (a.hasChroma()) {
        out.p1.row(y)[x] = BlendSigned(a.p1.row(y)[x], b.p1.row(y)[x], w);
        out.p2.row(y)[x] = BlendSigned(a.p2.row(y)[x], b.p2.row(y)[x], w);
      }
    }
  });
  return out;
}

}  // namespace xel::facerelighting
