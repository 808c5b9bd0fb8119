// A second, deliberately plain rendering of face relighting's arithmetic for the tests: every formula
// written out step by step on simple vectors, with 64-bit images read through clamped coordinates, no row
// caches, no masks and no threads. The engine must agree with it sample for sample.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "facerelighting/face_set.h"

namespace xel::facerelighting::literal {

// Samples lie row by row with no padding, so (x, y) is p[y * w + x]. at() checks nothing: with w =
// 10, at(10, 0) reads the first sample of row 1, so callers clamp or skip coordinates beforehand.
template <class T>
struct Img {
  int w = 0, h = 0;
  std::vector<T> p;
  Img() = default;
  Img(int width, int height) : w(width), h(height), p(size_t(width) * height, T{}) {}
  T& at(int x, int y) { return p[size_t(y) * w + x]; }
  T at(int x, int y) const { return p[size_t(y) * w + x]; }
};

// Plane 0 unsigned, planes 1 and 2 signed; `chroma` false: planes 1 and 2 absent.
struct Set3 {
  // These repeat the size of the planes and nothing ties the two together, so code that resizes a
  // plane must change them too.
  int w = 0, h = 0;
  Img<uint16_t> p0;
  Img<int16_t> p1, p2;
  bool chroma = false;
};

template <class T>
Img<T> FromPlane(PlaneView<const T> v) {
  Img<T> out(int(v.width()), int(v.height()));
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.at(x, y) = v.row(size_t(y))[x];
  return out;
}

inline Set3 FromFaceSet(const FaceSet& s) {
  Set3 out;
  out.w = s.width;
  out.h = s.height;
  out.p0 = FromPlane(PlaneView<const uint16_t>(s.p0.view()));
  out.chroma = s.hasChroma();
  if (out.chroma) {
    out.p1 = FromPlane(PlaneView<const int16_t>(s.p1.view()));
    out.p2 = FromPlane(PlaneView<const int16_t>(s.p2.view()));
  }
  return out;
}

inline Set3 MakeSet3(int w, int h, bool chroma) {
  Set3 s;
  s.w = w;
  s.h = h;
  s.p0 = Img<uint16_t>(w, h);
  s.chroma = chroma;
  if (chroma) s.p1 = Img<int16_t>(w, h), s.p2 = Img<int16_t>(w, h);
  return s;
}

// ---- Shared integer helpers

inline int32_t BlendQ12(int32_t a, int32_t b, uint32_t d1, uint32_t d2) {
  // Two zero distances would divide by zero below and count as equal. One zero distance returns an
  // end exactly, without the blend's rounding.
  if (d1 + d2 == 0) d1 = d2 = 1;
  if (d1 == 0) return b;
  if (d2 == 0) return a;
  // d1 * 4096 is computed in 32 bits; at the limit of 262144 it is 2^30, which still fits. Both
  // distances shrink together so that their ratio is nearly kept.
  while (d1 > 262144) {
    d1 >>= 2;
    d2 >>= 2;
  }
  // d1 weighs a and d2 weighs b. With a = 100, b = 200, d1 = 1 and d2 = 3, t is 1024 and the
  // result 716800 / 4096 = 175.
  const int32_t t = int32_t((d1 * 4096) / (d1 + d2));
  return (t * a + (4096 - t) * b) / 4096;
}

// Sine scaled by 1024, from a quarter wave of rounded entries: 200 degrees gives -entry(20) =
// -350. Adding 360 keeps the remainder from going negative down to -360; anything lower returns -1
// instead of wrapping, and CosDeg does the same.
inline int32_t SinDeg(int32_t angle) {
  if (angle < -360) return -1;
  const int32_t r = (angle + 360) % 360;
  const auto entry = [](int i) { return int32_t(std::lround(1024 * std::sin(i * M_PI / 180))); };
  if (r <= 90) return entry(r);
  if (r <= 180) return entry(180 - r);
  if (r <= 270) return -entry(r - 180);
  return -entry(360 - r);
}

inline int32_t CosDeg(int32_t angle) {
  if (angle < -360) return -1;
  const int32_t r = (angle + 360) % 360;
  const auto entry = [](int i) { return int32_t(std::lround(1024 * std::cos(i * M_PI / 180))); };
  if (r <= 90) return entry(r);
  if (r <= 180) return -entry(180 - r);
  if (r <= 270) return -entry(r - 180);
  return entry(360 - r);
}

inline int32_t TanDeg(int32_t angle) {
  const int32_t s = SinDeg(angle), c = CosDeg(angle);
  // Where the cosine entry is 0 the division is left out. Both factors are rounded first, so 30
  // degrees gives 512 * 1024 / 887 = 591, not the rounded true tangent.
  return c == 0 ? s * 1024 : s * 1024 / c;
}

// ---- The six-by-six kernel

inline double Kernel6(const double p[6], double f) {
  // f runs from p[2] at 0 to p[3] at 1, and both ends come back exactly. Between them the result
  // can overshoot: 0, 0, 1, 1, 0, 0 at f = 0.5 gives 1.1875, which is why callers clamp before
  // storing.
  const double L2 = p[2] + (p[3] - p[2]) * f;
  const double L1 = p[1] + (p[4] - p[1]) * f;
  const double L0 = p[0] + (p[5] - p[0]) * f;
  return L2 + f * (1 - f) * (0.625 * (L2 - L1) - 0.125 * ((p[1] + p[4]) - (L0 + L2)));
}

// Columns ix - 2 .. ix + 3 and rows iy - 2 .. iy + 3, clamped into the image.
template <class T>
double Kernel6x6(const Img<T>& img, int ix, int iy, double fx, double fy) {
  double rows[6];
  for (int r = 0; r < 6; ++r) {
    const int y = std::clamp(iy - 2 + r, 0, img.h - 1);
    double p[6];
    for (int c = 0; c < 6; ++c) p[c] = img.at(std::clamp(ix - 2 + c, 0, img.w - 1), y);
    rows[r] = Kernel6(p, fx);
  }
  return Kernel6(rows, fy);
}

// ---- Fit and warp

inline std::array<double, 6> Fit12(const std::array<std::array<double, 3>, 12>& A, const std::array<double, 24>& t) {
  // Least squares by the normal equations: the left half takes A'A, the right half the identity,
  // and the elimination turns the right half into the inverse. Sums run in a fixed order because
  // the tests compare the doubles for equality.
  double a[3][6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double m = 0.0;
      for (int k = 0; k < 12; ++k) m = m + A[k][i] * A[k][j];
      a[i][j] = m;
      a[i][3 + j] = i == j ? 1.0 : 0.0;
    }
  const auto trunc32 = [](double v) { return std::abs(int64_t(std::trunc(v))); };
  // The one row exchange looks at the whole parts of the first two pivots' candidates only, so
  // 10.9 against 10.2 does not swap.
  if (trunc32(a[1][0]) > trunc32(a[0][0]))
    for (int j = 0; j < 6; ++j) std::swap(a[0][j], a[1][j]);
  for (int r = 0; r < 3; ++r) {
    const double d = a[r][r];
    if (d != 0.0)
      for (int j = 0; j < 6; ++j) a[r][j] = a[r][j] / d;
    for (int k = 0; k < 3; ++k) {
      if (k == r) continue;
      // f is taken before the inner loop, since that loop overwrites a[k][r] itself at j = r.
      const double f = a[k][r] / a[r][r];
      for (int j = 0; j < 6; ++j) a[k][j] = a[k][j] - f * a[r][j];
    }
  }
  double P[3][12];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 12; ++k) {
      double s = 0.0;
      for (int j = 0; j < 3; ++j) s = s + a[i][3 + j] * A[k][j];
      P[i][k] = s;
    }
  std::array<double, 6> c{};
  for (int i = 0; i < 3; ++i) {
    double u = 0.0, v = 0.0;
    for (int k = 0; k < 12; ++k) u = u + P[i][k] * t[k];
    for (int k = 0; k < 12; ++k) v = v + P[i][k] * t[12 + k];
    c[i] = u;
    c[3 + i] = v;
  }
  return c;
}

template <class T>
T Interpolate6x6(const Img<T>& img, double x, double y) {
  // floor, not truncation, keeps the fraction in 0 to 1 for negative positions too. The result is
  // clamped and then cut toward zero, not rounded: 99.9 is stored as 99.
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  const double v = Kernel6x6(img, ix, iy, x - ix, y - iy);
  const double lo = std::is_signed_v<T> ? -32768.0 : 0.0, hi = std::is_signed_v<T> ? 32767.0 : 65535.0;
  if (v > hi) return T(hi);
  if (v < lo) return T(lo);
  return T(v);
}

// `out` holds the destination size and which planes it has.
inline void Warp(const Set3& src, const std::array<double, 6>& c, const int fill[3], Set3* out) {
  const uint16_t f0 = uint16_t(std::clamp(fill[0], 0, 65535));
  const int16_t f1 = int16_t(std::clamp(fill[1], -32768, 32767)), f2 = int16_t(std::clamp(fill[2], -32768, 32767));
  for (int y = 0; y < out->h; ++y)
    for (int x = 0; x < out->w; ++x) {
      // The mapping goes from destination to source, each measured from its own middle. With the
      // identity, column 20 of 40 lands on column 14 of a source 28 wide.
      const double xc = double(x) - double(out->w) / 2, yc = double(y) - double(out->h) / 2;
      const double u = c[0] * xc + c[1] * yc + c[2] + double(src.w) / 2;
      const double v = c[3] * xc + c[4] * yc + c[5] + double(src.h) / 2;
      out->p0.at(x, y) = f0;
      if (out->chroma) out->p1.at(x, y) = f1, out->p2.at(x, y) = f2;
      // The upper bounds are exclusive, so floor gives a valid column and row. A position that is
      // not a number fails the test as well and keeps the fill.
      if (0 <= u && u < src.w && 0 <= v && v < src.h) {
        out->p0.at(x, y) = Interpolate6x6(src.p0, u, v);
        if (out->chroma)
          out->p1.at(x, y) = Interpolate6x6(src.p1, u, v), out->p2.at(x, y) = Interpolate6x6(src.p2, u, v);
      }
    }
}

// ---- Resampling

template <class T>
T StoreResampled(double v) {
  if constexpr (std::is_signed_v<T>) {
    v = std::clamp(v, -32768.0, 32767.0);
    // Halves move away from zero, so -256.5 becomes -257, while the unsigned branch rounds them
    // up. Clamping first keeps the added half from leaving the type's range.
    return T(v > 0 ? v + 0.5 : v - 0.5);
  } else {
    return T(std::clamp(v, 0.0, 65535.0) + 0.5);
  }
}

template <class T>
Img<T> Resample(const Img<T>& src, int W, int H) {
  const int w = src.w, h = src.h;
  Img<T> out(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double Sx, Sy;
      int ix, iy;
      if constexpr (std::is_signed_v<T>) {
        // Signed planes align by size / 2, unsigned ones by (size - 1) / 2. Halving 42 columns,
        // signed column 10 reads exactly column 20, whereas unsigned column 10 reads 20.5 and is
        // interpolated.
        Sy = (y - double(H) / 2) * h / H + double(h) / 2;
        Sx = (x - double(W) / 2) * w / W + double(w) / 2;
        iy = int(std::floor(Sy));
        ix = int(std::floor(Sx));
      } else {
        Sy = (y - (H - 1) / 2.0) * h / H + (h - 1) / 2.0;
        Sx = (x - (W - 1) / 2.0) * w / W + (w - 1) / 2.0;
        // Enlarging puts the first positions before the image: 4 columns to 8 starts at -0.25. The
        // signed form starts at 0 and needs no clamp.
        iy = std::clamp(int(std::floor(Sy)), 0, h - 1);
        ix = std::clamp(int(std::floor(Sx)), 0, w - 1);
      }
      const double fy = Sy - iy, fx = Sx - ix;
      double v;
      // The kernel runs only where all 36 samples lie inside; nearer the border the sample at (ix,
      // iy) is taken as it is.
      if (ix - 2 >= 0 && ix + 3 <= w - 1 && iy - 2 >= 0 && iy + 3 <= h - 1)
        v = Kernel6x6(src, ix, iy, fx, fy);
      else
        v = src.at(ix, iy);
      out.at(x, y) = StoreResampled<T>(v);
    }
  return out;
}

template <class T>
Img<T> Downscale(const Img<T>& src, int W, int H) {
  static const double halfH[9] = {1, -80, 0, 590, 1026, 590, 0, -80, 1};
  static const double halfV[7] = {-20, 0, 276, 512, 276, 0, -20};
  static const double thirdH[9] = {-21, -5, 181, 518, 702, 518, 181, -5, -21};
  static const double thirdV[7] = {-2, 74, 256, 368, 256, 74, -2};
  const int w = src.w, h = src.h;
  const double rx = double(W) / w, ry = double(H) / h;
  // Half must be exact, a third may be near: 46 to 15 counts (0.326), 31 to 10 does not (0.3226).
  // If either direction has no kernel, neither is prefiltered. The kernels sum to 2048 across and
  // 1024 down.
  const double* kx = 2 * W == w ? halfH : (0.3233333333333333 < rx && rx < 0.3433333333333333) ? thirdH : nullptr;
  const double* ky = 2 * H == h ? halfV : (0.3233333333333333 < ry && ry < 0.3433333333333333) ? thirdV : nullptr;
  if (kx == nullptr || ky == nullptr) return Resample(src, W, H);
  Img<T> a(w, h), b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x < 4 || x >= w - 4) {
        a.at(x, y) = src.at(x, y);
        continue;
      }
      double s = 0;
      for (int k = 0; k < 9; ++k) s += src.at(x - 4 + k, y) * kx[k];
      // The across pass is rounded to the sample type before the down pass reads it; carrying the
      // fraction on would change the results.
      a.at(x, y) = StoreResampled<T>(s / 2048);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y < 3 || y >= h - 3) {
        b.at(x, y) = a.at(x, y);
        continue;
      }
      double s = 0;
      for (int k = 0; k < 7; ++k) s += a.at(x, y - 3 + k) * ky[k];
      b.at(x, y) = StoreResampled<T>(s / 1024);
    }
  return Resample(b, W, H);
}

template <class T>
Img<T> ByFactor(const Img<T>& src, int factor, int W, int H) {
  // W and H must not exceed the enlarged size, because the copy below reads the enlarged image
  // without clamping.
  const int iw = factor * src.w, ih = factor * src.h;
  if (iw == W && ih == H) return Resample(src, W, H);
  const Img<T> big = Resample(src, iw, ih);
  Img<T> out(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out.at(x, y) = big.at(x, y);
  return out;
}

inline Set3 SetByFactor(const Set3& s, int factor, int W, int H) {
  Set3 out = MakeSet3(W, H, s.chroma);
  out.p0 = ByFactor(s.p0, factor, W, H);
  if (s.chroma) out.p1 = ByFactor(s.p1, factor, W, H), out.p2 = ByFactor(s.p2, factor, W, H);
  return out;
}

inline Set3 DownscaleSet(const Set3& s, int W, int H) {
  Set3 out = MakeSet3(W, H, s.chroma);
  out.p0 = Downscale(s.p0, W, H);
  if (s.chroma) out.p1 = Downscale(s.p1, W, H), out.p2 = Downscale(s.p2, W, H);
  return out;
}

// ---- Blend: shift, gain, offset, upper, lower

inline Set3 Blend(const Img<uint16_t>& m, const Set3& A, const Set3& B, const int32_t P[5]) {
  Set3 out = MakeSet3(A.w, A.h, true);
  for (int y = 0; y < A.h; ++y)
    for (int x = 0; x < A.w; ++x) {
      // With shift 0, gain 129 and offset 0, a weight sample of 255 gives 16320 * 129 >> 7 =
      // 16447, past the full 16384, so an upper bound of 16384 yields B alone. A sample of 0
      // yields A.
      const int32_t a = P[2] + ((((int32_t(m.at(x, y)) << 6) * P[1]) << P[0]) >> 7);
      const int32_t w = std::max(std::min(a, P[3]), P[4]);
      out.p0.at(x, y) = uint16_t(std::clamp((A.p0.at(x, y) * (16384 - w) + 8192 + B.p0.at(x, y) * w) >> 14, 0, 65535));
      const auto signedBlend = [&](int32_t ak, int32_t bk) {
        // The magnitude is rounded and the sign put back, so halves go away from zero: -3 against
        // 0 at weight 8192 gives -2, where a plain shift would give -1.
        const int32_t s = bk * w + ak * (16384 - w);
        const int32_t r = s > 0 ? (s + 8192) >> 14 : -((std::abs(s) + 8192) >> 14);
        return int16_t(std::clamp(r, -32768, 32767));
      };
      const int32_t a1 = A.chroma ? A.p1.at(x, y) : 0, a2 = A.chroma ? A.p2.at(x, y) : 0;
      const int32_t b1 = B.chroma ? B.p1.at(x, y) : 0, b2 = B.chroma ? B.p2.at(x, y) : 0;
      out.p1.at(x, y) = signedBlend(a1, b1);
      out.p2.at(x, y) = signedBlend(a2, b2);
    }
  return out;
}

// ---- The guided averaging filter, on 64-bit images

struct AsfRecord {
  // One chain's state: AsfLoad fills guides and sources, RunAsf writes the outputs, and AsfNext
  // turns these into sources for another RunAsf. The guides stay as loaded throughout.
  int width = 0, height = 0, threshold = 18, radius = 4, guideScale0 = 50, guideScale12 = 64, channelCount = 1;
  Img<int64_t> guides[3], sources[3], outputs[3];
};

inline int64_t Get(const Img<int64_t>& img, int x, int y) {
  return img.at(std::clamp(x, 0, img.w - 1), std::clamp(y, 0, img.h - 1));
}

inline int RadiusOfCode(int code) { return code == 3 ? 1 : code == 2 ? 2 : code == 1 ? 3 : 4; }

inline void AsfLoad(AsfRecord* r, const Set3& guides, int channels, const Set3& sources, int radiusCode,
                    int guideScale0, int guideScale12, int threshold) {
  const int w = guides.w, h = guides.h;
  r->width = w;
  r->height = h;
  r->radius = RadiusOfCode(radiusCode);
  r->threshold = threshold;
  r->guideScale0 = guideScale0;
  r->guideScale12 = guideScale12;
  r->channelCount = channels;
  // The sources are read at the guides' size, so both sets must match, and the guides need their
  // chroma planes even when one channel is filtered.
  for (int k = 0; k < 3; ++k) r->guides[k] = Img<int64_t>(w, h), r->sources[k] = Img<int64_t>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      r->guides[0].at(x, y) = int64_t(guides.p0.at(x, y)) * 65536;
      r->guides[1].at(x, y) = int64_t(guides.p1.at(x, y)) * 65536;
      r->guides[2].at(x, y) = int64_t(guides.p2.at(x, y)) * 65536;
      r->sources[0].at(x, y) = sources.p0.at(x, y);
      if (channels >= 2) r->sources[1].at(x, y) = sources.p1.at(x, y);
      if (channels >= 3) r->sources[2].at(x, y) = sources.p2.at(x, y);
    }
}

inline void AsfNext(AsfRecord* r, int radiusCode, int guideScale0, int guideScale12, int threshold) {
  for (int k = 0; k < 3; ++k) r->sources[k] = r->outputs[k];
  r->radius = RadiusOfCode(radiusCode);
  r->guideScale0 = guideScale0;
  r->guideScale12 = guideScale12;
  r->threshold = threshold;
}

inline void RunAsf(AsfRecord* r) {
  // Scaling works on copies; done on the record itself it would pile up from pass to pass.
  Img<int64_t> g[3] = {r->guides[0], r->guides[1], r->guides[2]};
  for (int y = 0; y < r->height; ++y)
    for (int x = 0; x < r->width; ++x) {
      g[0].at(x, y) = (g[0].at(x, y) >> 16) * r->guideScale0;
      g[1].at(x, y) = (g[1].at(x, y) >> 16) * r->guideScale12;
      g[2].at(x, y) = (g[2].at(x, y) >> 16) * r->guideScale12;
    }
  for (int k = 0; k < r->channelCount; ++k) r->outputs[k] = Img<int64_t>(r->width, r->height);
  const int R = r->radius;
  for (int y = 0; y < r->height; ++y)
    for (int x = 0; x < r->width; ++x) {
      const int64_t c0 = Get(g[0], x, y), c1 = Get(g[1], x, y), c2 = Get(g[2], x, y);
      int64_t n = 0, S[3] = {0, 0, 0};
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
          const int u = x + dx, v = y + dy;
          // Neighbours outside the image are left out, not repeated, so a corner at radius 4 draws
          // on 25 candidates instead of 81.
          if (u < 0 || u >= r->width || v < 0 || v >= r->height) continue;
          // Divides by 64 with rounding. At scale 50 a guide difference of 23 gives 18 and passes
          // a threshold of 18; 24 gives 19 and is refused.
          const int64_t d0 = (((Get(g[0], u, v) - c0) >> 5) + 1) >> 1;
          const int64_t d1 = (((Get(g[1], u, v) - c1) >> 5) + 1) >> 1;
          const int64_t d2 = (((Get(g[2], u, v) - c2) >> 5) + 1) >> 1;
          if (std::abs(d0) + std::abs(d1) + std::abs(d2) <= r->threshold) {
            ++n;
            S[0] += Get(r->sources[0], u, v);
            if (r->channelCount >= 2) S[1] += Get(r->sources[1], u, v);
            if (r->channelCount >= 3) S[2] += Get(r->sources[2], u, v);
          }
        }
      // The centre differs from itself by 0, so n is at least 1 unless the threshold is negative,
      // and then the output is 0. Halves round up: 5 / 2 gives 3, -5 / 2 gives -2.
      for (int k = 0; k < r->channelCount; ++k) r->outputs[k].at(x, y) = n > 0 ? ((2 * S[k]) / n + 1) >> 1 : 0;
    }
}

// Outputs to a set: plane 0 clamped unsigned, with three channels planes 1 and 2 clamped signed.
inline Set3 AsfToSet(const AsfRecord& r) {
  Set3 s = MakeSet3(r.width, r.height, r.channelCount >= 3);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      s.p0.at(x, y) = uint16_t(std::clamp<int64_t>(r.outputs[0].at(x, y), 0, 65535));
      if (s.chroma) {
        s.p1.at(x, y) = int16_t(std::clamp<int64_t>(r.outputs[1].at(x, y), -32768, 32767));
        s.p2.at(x, y) = int16_t(std::clamp<int64_t>(r.outputs[2].at(x, y), -32768, 32767));
      }
    }
  return s;
}

}  // namespace xel::facerelighting::literal
