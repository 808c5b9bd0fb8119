// Plane resampling and blending. Every pass shares its rows out over the worker pool; a row depends on
// the source alone, so the result does not depend on the thread count.
#include "facerelighting/resample.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/memory.h"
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

// Source positions of a destination coordinate: luma is centre-aligned and clamped into the source,
// chroma corner-aligned.
template <class T>
double SourcePosition(int d, int destinationSize, int sourceSize) {
  if constexpr (std::is_unsigned_v<T>)
    return (d - (destinationSize - 1) / 2.0) * sourceSize / destinationSize + (sourceSize - 1) / 2.0;
  else
    return (d - destinationSize / 2.0) * sourceSize / destinationSize + sourceSize / 2.0;
}

template <class T>
int SourceIndex(double position, int sourceSize) {
  const int i = int(std::floor(position));
  if constexpr (std::is_unsigned_v<T>) return std::clamp(i, 0, sourceSize - 1);
  return i;
}

using lanes::F64x4;
template <class T>
using Four = std::conditional_t<std::is_unsigned_v<T>, lanes::U16x4, lanes::I16x4>;

// Four samples as doubles, and four doubles stored as StoreRounded stores each.
template <class T>
[[gnu::always_inline]] inline F64x4 LoadDoubles(const T* p) {
  // Through 32-bit lanes, which widen to doubles in one instruction.
  return __builtin_convertvector(__builtin_convertvector(lanes::Load<Four<T>>(p), lanes::I32x4), F64x4);
}
template <class T>
[[gnu::always_inline]] inline void StoreRoundedLanes(T* p, F64x4 v) {
  using I32x4 = lanes::I32x4;
  const double lo = std::is_unsigned_v<T> ? 0.0 : -32768.0, hi = std::is_unsigned_v<T> ? 65535.0 : 32767.0;
  v = v < lo ? F64x4{} + lo : (hi < v ? F64x4{} + hi : v);
  if constexpr (std::is_unsigned_v<T>)
    v = v + 0.5;
  else
    v = v > 0 ? v + 0.5 : v - 0.5;
  lanes::Store(p, __builtin_convertvector(__builtin_convertvector(v, I32x4), Four<T>));
}

// Destination rows [first, end): the kernel along x over six source rows, then along y. A source row's
// values along x are the same for every destination row that reads it, so each is formed once and kept in
// one of six slots. Four columns whose taps lie inside the source go through the kernel at once, in lanes
// with the same operations in the same order as one column alone.
//
// The source rows come from sourceRow(r), asked for in an order that never falls more than five rows
// behind the highest row asked for so far, and never below the first destination row's lowest tap.
template <class T, class SourceRows>
void ResampleRows(SourceRows& sourceRow, int h, Plane<T>& out, int first, int end, const std::vector<int>& ix,
                  const std::vector<double>& fx, const std::vector<uint8_t>& columnInside) {
  const int width = int(out.width()), height = int(out.height());
  const auto fourInside = [&](int x) {
    return (columnInside[x] & columnInside[x + 1] & columnInside[x + 2] & columnInside[x + 3]) != 0;
  };
  struct Slot {
    int row = -1;
    std::vector<double> values;
  };
  Slot slots[6];
  for (int y = first; y < end; ++y) {
    const double sy = SourcePosition<T>(y, height, h);
    const int iy = SourceIndex<T>(sy, h);
    const double fy = sy - iy;
    T* row = out.row(y);
    if (iy - 2 < 0 || iy + 3 > h - 1) {
      const T* nearest = sourceRow(iy);
      for (int x = 0; x < width; ++x) row[x] = StoreRounded<T>(double(nearest[ix[x]]));
      continue;
    }
    const double* along[6];
    for (int r = 0; r < 6; ++r) {
      const int tapRow = iy - 2 + r;
      Slot& slot = slots[tapRow % 6];
      if (slot.row != tapRow) {
        slot.row = tapRow;
        slot.values.resize(size_t(width));
        const T* in = sourceRow(slot.row);
        double* values = slot.values.data();
        const auto one = [&](int x) {
          if (!columnInside[x]) return;
          const T* p = in + ix[x] - 2;
          const double samples[6] = {double(p[0]), double(p[1]), double(p[2]),
                                     double(p[3]), double(p[4]), double(p[5])};
          values[x] = SixTap(samples, fx[x]);
        };
        int x = 0;
        for (; x + 4 <= width; x += 4) {
          if (!fourInside(x)) {
            for (int c = x; c < x + 4; ++c) one(c);
            continue;
          }
          const T *p0 = in + ix[x] - 2, *p1 = in + ix[x + 1] - 2, *p2 = in + ix[x + 2] - 2, *p3 = in + ix[x + 3] - 2;
          F64x4 samples[6];
          for (int k = 0; k < 6; ++k)
            samples[k] = __builtin_convertvector((lanes::I32x4{p0[k], p1[k], p2[k], p3[k]}), F64x4);
          lanes::Store(values + x, SixTap(samples, lanes::Load<F64x4>(fx.data() + x)));
        }
        for (; x < width; ++x) one(x);
      }
      along[r] = slot.values.data();
    }
    const T* nearest = sourceRow(iy);
    const auto one = [&](int x) {
      if (!columnInside[x]) {
        row[x] = StoreRounded<T>(double(nearest[ix[x]]));
        return;
      }
      const double column[6] = {along[0][x], along[1][x], along[2][x], along[3][x], along[4][x], along[5][x]};
      row[x] = StoreRounded<T>(SixTap(column, fy));
    };
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      if (!fourInside(x)) {
        for (int c = x; c < x + 4; ++c) one(c);
        continue;
      }
      F64x4 column[6];
      for (int r = 0; r < 6; ++r) column[r] = lanes::Load<F64x4>(along[r] + x);
      StoreRoundedLanes(row + x, SixTap(column, F64x4{} + fy));
    }
    for (; x < width; ++x) one(x);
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

// The nine-tap prefilter of one row over columns [4, w - 4); the four at each end are copied. Each
// column's sum runs over the taps in order, as the one-sample form below it.
template <class T>
void PrefilterAcross(const T* in, T* out, int w, const double* kernel) {
  for (int x = 0; x < std::min(w, 4); ++x) out[x] = in[x];
  int x = 4;
  for (; x + 4 <= w - 4; x += 4) {
    F64x4 sum{};
    for (int k = 0; k < 9; ++k) sum += LoadDoubles(in + x - 4 + k) * kernel[k];
    StoreRoundedLanes(out + x, sum / 2048);
  }
  for (; x < w - 4; ++x) {
    double sum = 0;
    for (int k = 0; k < 9; ++k) sum += in[x - 4 + k] * kernel[k];
    out[x] = StoreRounded<T>(sum / 2048);
  }
  for (x = std::max(x, 4); x < w; ++x) out[x] = in[x];
}

// The seven-tap prefilter down every column, from the seven rows centred on the output's.
template <class T>
void PrefilterDown(const T* const (&rows)[7], T* out, int w, const double* kernel) {
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    F64x4 sum{};
    for (int k = 0; k < 7; ++k) sum += LoadDoubles(rows[k] + x) * kernel[k];
    StoreRoundedLanes(out + x, sum / 1024);
  }
  for (; x < w; ++x) {
    double sum = 0;
    for (int k = 0; k < 7; ++k) sum += rows[k][x] * kernel[k];
    out[x] = StoreRounded<T>(sum / 1024);
  }
}

// The prefiltered rows of a source from a strip's lowest row on, formed in order as the strip's
// resampling asks for them: each source row is filtered across into a ring of seven, as many as the
// vertical taps reach, and down from there into a ring of eight, more than the five rows that the
// resampling may reach back by.
template <class T>
class PrefilteredRows {
 public:
  PrefilteredRows(PlaneView<const T> source, const double* across, const double* down, int lowest)
      : source_(source),
        across_(across),
        down_(down),
        w_(int(source.width())),
        h_(int(source.height())),
        next_(lowest),
        nextAcross_(std::max(lowest - 3, 0)),
        acrossRing_(AllocateBuffer<T>(7 * size_t(w_))),
        downRing_(AllocateBuffer<T>(8 * size_t(w_))) {}

  const T* operator()(int y) {
    for (; next_ <= y; ++next_) Filter(next_);
    return Down(y);
  }

 private:
  T* Across(int y) { return acrossRing_.get() + size_t(y % 7) * size_t(w_); }
  T* Down(int y) { return downRing_.get() + size_t(y % 8) * size_t(w_); }

  void Filter(int y) {
    for (; nextAcross_ <= std::min(y + 3, h_ - 1); ++nextAcross_)
      PrefilterAcross(source_.row(size_t(nextAcross_)), Across(nextAcross_), w_, across_);
    if (y < 3 || y >= h_ - 3) {
      std::copy_n(Across(y), w_, Down(y));
      return;
    }
    const T* const rows[7] = {Across(y - 3), Across(y - 2), Across(y - 1), Across(y),
                              Across(y + 1), Across(y + 2), Across(y + 3)};
    PrefilterDown(rows, Down(y), w_, down_);
  }

  PlaneView<const T> source_;
  const double *across_, *down_;
  int w_, h_;
  int next_;        // the next row to filter down
  int nextAcross_;  // the next source row to filter across
  Buffer<T> acrossRing_, downRing_;
};

// A plane of width x height resampled from a source of w x h, each thread through the kernel over its
// strip of rows. makeRows(lowest) gives a strip's source rows, from the lowest that its taps reach.
template <class T, class MakeRows>
Plane<T> ResampleFrom(int w, int h, int width, int height, const MakeRows& makeRows) {
  Plane<T> out = Plane<T>::Create(width, height);
  std::vector<int> ix(static_cast<size_t>(width));
  std::vector<double> fx(static_cast<size_t>(width));
  std::vector<uint8_t> columnInside(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    const double sx = SourcePosition<T>(x, width, w);
    ix[x] = SourceIndex<T>(sx, w);
    fx[x] = sx - ix[x];
    columnInside[x] = ix[x] - 2 >= 0 && ix[x] + 3 <= w - 1;
  }
  ParallelForRange(0, height, [&](int first, int end) {
    auto rows = makeRows(std::max(SourceIndex<T>(SourcePosition<T>(first, height, h), h) - 2, 0));
    Vectorised([&] { ResampleRows(rows, h, out, first, end, ix, fx, columnInside); });
  });
  return out;
}

}  // namespace

template <class T>
Plane<T> ResamplePlane(PlaneView<const T> source, int width, int height) {
  return ResampleFrom<T>(int(source.width()), int(source.height()), width, height,
                         [&](int) { return [&](int r) { return source.row(size_t(r)); }; });
}

// Both prefilter passes and the resampling in one, so that the full-size filtered plane is never held.
template <class T>
Plane<T> DownscalePlane(PlaneView<const T> source, int width, int height) {
  const int w = int(source.width()), h = int(source.height());
  const double* kh = PrefilterFor(width, w, kHalfH, kThirdH);
  const double* kv = PrefilterFor(height, h, kHalfV, kThirdV);
  if (kh == nullptr || kv == nullptr) return ResamplePlane(source, width, height);
  return ResampleFrom<T>(w, h, width, height, [&](int lowest) { return PrefilteredRows<T>(source, kh, kv, lowest); });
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

FaceSet ResampleFaceSet(const FaceSet& source, int width, int height) {
  FaceSet out;
  out.width = width;
  out.height = height;
  out.p0 = ResamplePlane(source.p0.view(), width, height);
  if (source.hasChroma()) {
    out.p1 = ResamplePlane(source.p1.view(), width, height);
    out.p2 = ResamplePlane(source.p2.view(), width, height);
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
  ParallelFor(0, height, [&](int y) {
    const T* in = large.row(std::min(y, ih - 1));
    T* to = out.row(y);
    for (int x = 0; x < width; ++x) to[x] = in[std::min(x, iw - 1)];
  });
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
  FaceSet out = AllocateFaceSet(a.width, a.height, a.hasChroma());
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

namespace {

template <class T>
Plane<T> ResizeBilinear(PlaneView<const T> source, int width, int height) {
  const size_t outWidth = size_t(std::max(width, 0)), outHeight = size_t(std::max(height, 0));
  // Nothing to read from: the plane stays zero rather than holding whatever its memory held.
  if (source.empty()) return Plane<T>::Zeroed(outWidth, outHeight);
  Plane<T> out = Plane<T>::Create(outWidth, outHeight);
  const double w = double(source.width()), h = double(source.height());
  // The source position of a destination coordinate and its two neighbours.
  struct Tap {
    size_t i0, i1;
    double f;
  };
  const auto tap = [](int d, int count, double n) {
    const double s = std::clamp((d - (count - 1) / 2.0) * n / count + (n - 1) / 2.0, 0.0, n - 1);
    const auto i0 = static_cast<size_t>(s);
    return Tap{i0, std::min(i0 + 1, static_cast<size_t>(n) - 1), s - static_cast<double>(i0)};
  };
  for (int y = 0; y < height; ++y) {
    const Tap ty = tap(y, height, h);
    const T *r0 = source.row(ty.i0), *r1 = source.row(ty.i1);
    T* d = out.row(size_t(y));
    for (int x = 0; x < width; ++x) {
      const Tap tx = tap(x, width, w);
      const double top = r0[tx.i0] + (double(r0[tx.i1]) - r0[tx.i0]) * tx.f;
      const double bottom = r1[tx.i0] + (double(r1[tx.i1]) - r1[tx.i0]) * tx.f;
      d[x] = static_cast<T>(top + (bottom - top) * ty.f + 0.5);
    }
  }
  return out;
}

}  // namespace

Plane<uint16_t> ResizePlane16(PlaneView<const uint16_t> source, int width, int height) {
  return ResizeBilinear(source, width, height);
}

Plane<uint8_t> ResizePlane8(PlaneView<const uint8_t> source, int width, int height) {
  return ResizeBilinear(source, width, height);
}

}  // namespace xel::facerelighting
