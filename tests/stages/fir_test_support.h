// Records and planes the Bayer filter tests share.
#pragma once

#include <cstring>
#include <memory>
#include <random>

#include "core/plane.h"
#include "stages/fir_params.h"

namespace xel::stages::testing {

// Ranges that hold nothing: every lower bound 0, every upper bound 32767.
inline void OpenRanges(BayerFirParams* p) {
  for (BayerFirParams::SiteRanges& r : p->ranges) {
    r.rangeLow = {0, 0, 0, 0, 0, 0, 0, 0};
    r.rangeHigh = {0, 0, 32767, 32767, 32767, 0, 0, 0};
  }
}

// The defaults with separable kernels of n half-taps that pass the plane through, and open ranges.
inline std::unique_ptr<BayerFirParams> IdentityRecord(int halfTaps = 9) {
  auto p = std::make_unique<BayerFirParams>();
  SetBayerFirDefaults(p.get());
  for (int s = 0; s < 3; ++s) {
    FirKernelBlock& k = p->firKernels[s];
    std::memset(&k, 0, sizeof k);
    k.halfTaps = halfTaps;
    k.halfKernels[0][halfTaps - 1] = 16384;  // V0
    k.halfKernels[1][halfTaps - 1] = 16384;  // H0
    p->firTermWeight[s] = {16384, 0, 0, 0};
  }
  OpenRanges(p.get());
  return p;
}

inline Plane<int16_t> RandomPlane(size_t w, size_t h, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  Plane<int16_t> p = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = int16_t(d(rng));
  return p;
}

inline Plane<int16_t> FlatPlane(size_t w, size_t h, int16_t v) {
  Plane<int16_t> p = Plane<int16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = v;
  return p;
}

inline bool SamePlanes(PlaneView<const int16_t> a, PlaneView<const int16_t> b) {
  for (size_t y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), a.width() * 2) != 0) return false;
  return true;
}

}  // namespace xel::stages::testing
